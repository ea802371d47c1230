// Platform seam on Windows and macOS, over hidapi: what the two share, the
// listing. (Linux has its own, hidport_hidraw.cpp.) Where a device sits on
// the bus and how a device is claimed differ between the two and live in
// hidport_windows.cpp and hidport_macos.cpp; so do the open and the reports:
// macOS goes through hidapi's (hidport_hidapi_io.cpp), Windows opens the
// device itself (hidport_windows.cpp).
#include "usb/hidport_hidapi.h"

bool hidapiReady()
{
    static const bool ready = hid_init() == 0;
    return ready;
}

namespace {

// hidapi's wide strings are UTF-32 where wchar_t has 32 bits (macOS) and
// UTF-16 on Windows; the layer works on UTF-16 code units.
std::u16string toUtf16(const wchar_t *text)
{
    std::u16string units;
    for (; *text; ++text) {
        if (sizeof(wchar_t) > 2)
            hidPortAppendUtf16(&units, static_cast<char32_t>(*text));
        else
            units.push_back(static_cast<char16_t>(*text));
    }
    return units;
}

// A device string as hidapi gives it; false when it was not read.
bool readString(const wchar_t *text, std::u16string *units)
{
    if (!text || !*text)
        return false;
    *units = toUtf16(text);
    return true;
}

}  // namespace

HidPortEntry hidapiEntryOf(const hid_device_info &d)
{
    HidPortEntry e;
    e.path = d.path ? d.path : "";
    e.vendorId = d.vendor_id;
    e.productId = d.product_id;
    e.manufacturerRead = readString(d.manufacturer_string, &e.manufacturer);
    e.productRead = readString(d.product_string, &e.product);
    e.place = hidapiPlaceOf(d);
    e.featureReports = hidapiFeatureReportsOf(d);
    return e;
}

void hidPortEnumerate(std::vector<HidPortEntry> *entries, const UsbIds *wanted, int count)
{
    if (!hidapiReady())
        return;
    // hidapi reads a device's strings only once its IDs match those asked
    // for (0 for any): one listing per wanted pair, so that no other
    // device's strings are read.
    std::vector<UsbIds> pairs;
    for (int i = 0; wanted && i < count; ++i) {
        bool again = false;
        for (const UsbIds &p : pairs)
            again = again || (p.vendorId == wanted[i].vendorId && p.productId == wanted[i].productId);
        if (!again)
            pairs.push_back(wanted[i]);
    }
    if (!wanted)
        pairs.push_back({0, 0});
    for (const UsbIds &p : pairs) {
        hid_device_info *listed = hid_enumerate(static_cast<unsigned short>(p.vendorId),
                                                static_cast<unsigned short>(p.productId));
        for (const hid_device_info *d = listed; d; d = d->next)
            entries->push_back(hidapiEntryOf(*d));
        hid_free_enumeration(listed);
    }
}

// hidapi has no way to ask without opening: the device is opened as the
// switch opens it and closed at once, which keeps nobody out for longer than
// that; a device the system keeps for itself (a keyboard on Windows) or
// another program holds alone is refused, as the switch would be.
UsbError hidPortMayOpen(const std::string &path)
{
    UsbDevice device = nullptr;
    const UsbError code = hidPortOpen(path, &device);
    if (code == UsbSuccess)
        hidPortClose(device);
    return code;
}

// Windows and macOS list a device without opening it and need no rule for
// it: the general advice is all there is.
const char *hidPortNoDeviceHelp() { return ""; }
