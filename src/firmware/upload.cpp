// Bootloader upload: the HID bootloader's three feature reports and the
// block-by-block write of the image.
#include "firmware/upload.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/hexfile.h"
#include "firmware/devices.h"
#include "ui/uiservices.h"
#include "usb/usbcalls.h"

namespace {

// Reports. All are feature reports; byte 0 is the report ID, wider numbers
// are little-endian.
constexpr int infoReportId = 1;   // read: page size (bytes 1-2), flash size (3-6)
constexpr int dataReportId = 2;   // sent: 24-bit address (1-3), one block (4-131)
constexpr int leaveReportId = 1;  // sent: start the firmware
constexpr int blockSize = 128;
constexpr int blockAddressSize = 3;
constexpr int reportSize = 1 + blockAddressSize + blockSize;  // 132: every report fits
constexpr int infoMinimumLength = 7;
constexpr int leaveReportLength = 7;
// The data must end below the flash size minus this; the top of the flash
// holds the bootloader itself.
constexpr int flashReserve = 2047;
// Pages smaller than a block are rounded as if they were a block.
constexpr int smallestRoundingMask = blockSize - 1;
constexpr unsigned char erasedByte = 0xFF;

const char *const errorCaption = "Error";
const char *const openErrorText = "Error opening HIDBoot device: %s\n";
const char *const infoErrorText = "Error reading page size: %s\n";
const char *const infoShortText = "Not enough bytes in device info report (%d instead of %d)\n";
const char *const tooLargeText = "Data (%d bytes) exceeds remaining flash size!\n";
const char *const blockErrorText = "Error uploading data block: %s\n";

// Fills the data-block report for the block at `address`: the image's bytes
// where the block overlaps the image, erased bytes wherever it lies outside.
void fillDataBlock(unsigned char *report, const FirmwareImage &image, std::int64_t address)
{
    report[0] = static_cast<unsigned char>(dataReportId);
    report[1] = static_cast<unsigned char>(address);
    report[2] = static_cast<unsigned char>(address >> 8);
    report[3] = static_cast<unsigned char>(address >> 16);
    unsigned char *data = report + 1 + blockAddressSize;
    const std::int64_t first = address;
    const std::int64_t last = first + blockSize;  // one past
    const std::int64_t from = first < 0 ? 0 : first;
    const std::int64_t to = last > imageSize ? imageSize : last;
    if (from >= to) {
        std::memset(data, erasedByte, blockSize);
        return;
    }
    std::memset(data, erasedByte, size_t(from - first));
    std::memcpy(data + (from - first), image.bytes + from, size_t(to - from));
    std::memset(data + (to - first), erasedByte, size_t(last - to));
}

// Tells the bootloader to start the firmware; its answer is not looked at.
void sendLeave(UsbDevice device, unsigned char *report)
{
    std::memset(report, 0, leaveReportLength);
    report[0] = static_cast<unsigned char>(leaveReportId);
    usbSetReport(device, Feature, report, leaveReportLength);
}

}  // namespace

int uploadDevice(QWidget *owner, UsbDevice device, const FirmwareImage &image, int start, int end)
{
    unsigned char report[reportSize] = {};

    if (end <= start) {
        sendLeave(device, report);
        return 0;
    }

    int length = reportSize;
    UsbError code = usbGetReport(device, Feature, infoReportId, report, &length);
    if (code != UsbSuccess) {
        warningBox(owner, formatText(infoErrorText, usbErrorMessage(code)), errorCaption);
        return code;
    }
    if (length < infoMinimumLength) {
        warningBox(owner, formatText(infoShortText, length, infoMinimumLength), errorCaption);
        return -1;
    }
    const int pageSize = report[1] | report[2] << 8;
    const std::int32_t flashSize = static_cast<std::int32_t>(
        std::uint32_t(report[3]) | std::uint32_t(report[4]) << 8 | std::uint32_t(report[5]) << 16 |
        std::uint32_t(report[6]) << 24);

    // Exact arithmetic: a flash size near the bottom of the signed range
    // must not wrap round into acceptance.
    if (std::int64_t(end) >= std::int64_t(flashSize) - flashReserve) {
        warningBox(owner, formatText(tooLargeText, end), errorCaption);
        return -1;
    }

    // Whole pages: start rounded down, end rounded up. 64 bits, so that no
    // end handed in can overflow on the way up.
    const std::int64_t mask = pageSize < blockSize ? smallestRoundingMask : pageSize - 1;
    const std::int64_t first = std::int64_t(start) & ~mask;
    const std::int64_t last = (std::int64_t(end) + mask) & ~mask;

    progressSetRange(owner, IDC_PROGRESS, int(first), int(std::min<std::int64_t>(last, INT32_MAX)));
    progressSetStep(owner, IDC_PROGRESS, blockSize);

    for (std::int64_t address = first; address < last; address += blockSize) {
        if (uiStopRequested())
            return uploadStopped;
        fillDataBlock(report, image, address);
        progressStep(owner, IDC_PROGRESS);
        code = usbSetReport(device, Feature, report, reportSize);
        if (code != UsbSuccess) {
            warningBox(owner, formatText(blockErrorText, usbErrorMessage(code)), errorCaption);
            return code;
        }
    }

    sendLeave(device, report);
    return 0;
}

int uploadData(QWidget *owner, const std::string &path, const std::string &place,
               const FirmwareImage &image, int start, int end)
{
    UsbDevice device = nullptr;
    UsbError code = usbOpenPath(&device, path, place, bootloaderVendorId, bootloaderVendorString,
                                bootloaderProductId, bootloaderProductString);
    if (code != UsbSuccess) {
        std::string text = formatText(openErrorText, usbErrorMessage(code));
        if (code == AccessDenied)
            text += std::string(usbAccessHelp()) + "\n";
        warningBox(owner, text, errorCaption);
        return code;
    }
    const int result = uploadDevice(owner, device, image, start, end);
    usbCloseDevice(device);
    return result;
}

int uploadData(QWidget *owner, const std::string &path, const FirmwareImage &image, int start,
               int end)
{
    return uploadData(owner, path, std::string(), image, start, end);
}
