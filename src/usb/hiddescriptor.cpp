// Report descriptors: short items (a prefix byte, 0 to 4 bytes of data) and
// long items (0xFE, a data size, a tag), of which only the short ones say
// anything of reports.
#include "usb/hiddescriptor.h"

#include <cstdint>
#include <vector>

#include "usb/usbcalls.h"

namespace {

// Item prefixes with their size bits (the low two) masked off.
constexpr unsigned char itemTagMask = 0xFC;
constexpr unsigned char featureItem = 0xB0;      // main: Feature
constexpr unsigned char reportSizeItem = 0x74;   // global: Report Size (bits per field)
constexpr unsigned char reportIdItem = 0x84;     // global: Report ID
constexpr unsigned char reportCountItem = 0x94;  // global: Report Count
constexpr unsigned char pushItem = 0xA4;         // global: Push
constexpr unsigned char popItem = 0xB4;          // global: Pop
constexpr unsigned char longItem = 0xFE;

// The global items that matter here, as Push and Pop keep them.
struct Globals {
    std::uint32_t reportId = 0;
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
};

}  // namespace

int hidDescriptorFeatureReports(const unsigned char *bytes, size_t size)
{
    Globals now;
    std::vector<Globals> pushed;
    std::uint64_t unnumberedBits = 0;
    bool numbered = false;
    size_t at = 0;
    while (at < size) {
        const unsigned char prefix = bytes[at];
        if (prefix == longItem) {
            if (at + 2 >= size || at + 3 + bytes[at + 1] > size)
                return UsbFeatureUnknown;
            at += 3 + bytes[at + 1];
            continue;
        }
        const size_t dataSize = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (at + 1 + dataSize > size)
            return UsbFeatureUnknown;
        std::uint32_t value = 0;
        for (size_t i = 0; i < dataSize; ++i)
            value |= std::uint32_t(bytes[at + 1 + i]) << (8 * i);
        at += 1 + dataSize;
        switch (prefix & itemTagMask) {
        case reportIdItem:
            now.reportId = value;
            break;
        case reportSizeItem:
            now.reportSize = value;
            break;
        case reportCountItem:
            now.reportCount = value;
            break;
        case pushItem:
            pushed.push_back(now);
            break;
        case popItem:
            if (!pushed.empty()) {
                now = pushed.back();
                pushed.pop_back();
            }
            break;
        case featureItem:
            if (now.reportId != 0)
                numbered = true;
            else
                unnumberedBits += std::uint64_t(now.reportSize) * now.reportCount;
            break;
        default:
            break;
        }
    }
    if (numbered)
        return UsbFeatureNumbered;
    return unnumberedBits >= 8 ? UsbFeatureUnnumbered : UsbFeatureNone;
}
