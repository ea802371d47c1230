// Simulated HID bootloader: the report model, and its glue to the simulated
// bus. Only simAttachBootloader touches the bus; everything above it works on
// report bytes alone.
#include "sim/bootloader.h"

#include <algorithm>
#include <cstring>

#include "firmware/devices.h"
#include "sim/simhid.h"
#include "usb/usbcalls.h"

namespace {

// The bootloader's side of its reports.
constexpr int infoReportId = 1;    // GET: device information
constexpr int dataReportId = 2;    // SET: one data block
constexpr int leaveReportId = 1;   // SET: start the firmware
constexpr int infoFieldsSize = 7;  // ID, page size (2), flash size (4)
constexpr int blockSize = 128;
constexpr int dataReportSize = 4 + blockSize;  // ID, 24-bit address, data
constexpr std::uint32_t largestFlash = std::uint32_t(1) << 24;  // what a 24-bit address reaches
constexpr unsigned char erased = 0xFF;

// Keeps a copy of the report, so the host may reuse its buffer. An address of -1 marks a report
// that carries none, and a count of 0 leaves `bytes` empty whatever `length` says.
void record(SimBootloader &boot, bool get, int reportId, std::int32_t address, int length,
            const unsigned char *bytes, int count)
{
    SimReport r;
    r.get = get;
    r.reportId = reportId;
    r.address = address;
    r.length = length;
    if (count > 0)
        r.bytes.assign(bytes, bytes + count);
    boot.received.push_back(std::move(r));
}

// Number of data-block reports received so far, the current one included.
int dataBlocksReceived(const SimBootloader &boot)
{
    // Refused blocks count too, since a report is recorded before it is judged. The record
    // outlives a reboot of the adapter, so the numbering runs on through later sessions.
    return int(std::count_if(boot.received.begin(), boot.received.end(), [](const SimReport &r) {
        return !r.get && r.reportId == dataReportId;
    }));
}

int writeBlock(SimBootloader &boot, const unsigned char *data, int length, std::int32_t address)
{
    if (length != dataReportSize)
        return CommError;
    // failBlock counts from 1: with 3, the third data report fails and the flash keeps its old
    // bytes there. This relies on the caller having recorded the current report first.
    if (boot.failBlock > 0 && dataBlocksReceived(boot) == boot.failBlock)
        return boot.failBlockError;
    // The length check above guarantees that the address was decoded, so it is not -1 here. With
    // 32768 bytes of flash, a block at 32640 just fits (32640 + 128 = 32768) and one at 32641 is
    // refused.
    if (std::int64_t(address) + blockSize > std::int64_t(boot.flash.size()))
        return CommError;
    std::memcpy(boot.flash.data() + address, data + 4, blockSize);
    ++boot.blocksWritten;
    return UsbSuccess;
}

}  // namespace

std::shared_ptr<SimBootloader> simMakeBootloader(int pageSize, std::uint32_t flashSize)
{
    auto boot = std::make_shared<SimBootloader>();
    boot->pageSize = pageSize;
    boot->flashSize = flashSize;
    // Only the storage is capped, at 16 MiB; the information report still gives the full
    // flashSize.
    boot->flash.assign(size_t(std::min(flashSize, largestFlash)), erased);
    return boot;
}

bool bootloaderGone(const SimBootloader &boot)
{
    // Both GETs and SETs count towards vanishAfterReports, refused ones included; 0 or less turns
    // it off.
    return boot.left ||
           (boot.vanishAfterReports > 0 && int(boot.received.size()) >= boot.vanishAfterReports);
}

int bootloaderSetFeature(SimBootloader &boot, const unsigned char *data, int length)
{
    if (bootloaderGone(boot))
        return CommError;
    if (length < 1) {
        record(boot, false, -1, -1, length, data, 0);
        return CommError;
    }
    const int id = data[0];
    std::int32_t address = -1;
    // Low byte first: 0x80, 0x3F, 0x00 gives 0x3F80, which is 16256. A data report too short to
    // hold an address is recorded with -1.
    if (id == dataReportId && length >= 4)
        address = std::int32_t(data[1]) | std::int32_t(data[2]) << 8 | std::int32_t(data[3]) << 16;
    record(boot, false, id, address, length, data, length);

    if (id == dataReportId)
        return writeBlock(boot, data, length, address);
    if (id == leaveReportId) {
        // Set even when leaveError makes the host see a failure, so the firmware starts either
        // way.
        boot.left = true;
        return boot.leaveError;
    }
    return CommError;
}

int bootloaderGetFeature(SimBootloader &boot, unsigned char *buffer, int *length)
{
    if (bootloaderGone(boot))
        return CommError;
    const int id = buffer[0];
    const int asked = *length;
    // A failed GET is recorded without bytes and leaves the caller's buffer and length as they
    // were.
    if (id != infoReportId || boot.infoError != 0) {
        record(boot, true, id, -1, asked, buffer, 0);
        return id != infoReportId ? CommError : boot.infoError;
    }
    unsigned char info[infoFieldsSize];
    const std::uint32_t flash = boot.flashSize;
    info[0] = static_cast<unsigned char>(infoReportId);
    info[1] = static_cast<unsigned char>(boot.pageSize);
    info[2] = static_cast<unsigned char>(boot.pageSize >> 8);
    for (int i = 0; i < 4; ++i)
        info[3 + i] = static_cast<unsigned char>(flash >> (8 * i));

    // An infoLength below 7 cuts the answer short, which uploadDevice refuses; one above 7 pads it
    // with zeros, up to what the host asked for.
    const int sent = std::max(0, std::min(boot.infoLength, asked));
    for (int i = 0; i < sent; ++i)
        buffer[i] = i < infoFieldsSize ? info[i] : 0;
    *length = sent;
    record(boot, true, id, -1, asked, buffer, sent);
    return UsbSuccess;
}

void simAttachBootloader(const std::string &path, const std::shared_ptr<SimBootloader> &boot,
                         std::function<void()> onLeave, const std::string &place)
{
    SimDevice device;
    device.path = path;
    device.place = place;
    device.vendorId = static_cast<unsigned short>(bootloaderVendorId);
    device.productId = static_cast<unsigned short>(bootloaderProductId);
    device.manufacturer = simUtf16(bootloaderVendorString);
    device.product = simUtf16(bootloaderProductString);

    // After each report: off the bus once the model says so; the leave
    // report also starts the firmware.
    auto afterReport = [path, boot, onLeave](int result) {
        // A device already off the bus is skipped, so onLeave runs once per attachment, and not at
        // all when the bootloader vanished without a leave report.
        if (bootloaderGone(*boot) && simAttached(path)) {
            simDetach(path);
            if (boot->left && onLeave)
                onLeave();
        }
        return result;
    };
    device.feature.set = [boot, afterReport](const unsigned char *data, int length) {
        return afterReport(bootloaderSetFeature(*boot, data, length));
    };
    device.feature.get = [boot, afterReport](unsigned char *buffer, int *length) {
        return afterReport(bootloaderGetFeature(*boot, buffer, length));
    };
    simAttach(device);
}

void simWatchDataBlocks(SimDevice *device, std::function<void(int block)> watch)
{
    if (!device)
        return;
    // Copies of a std::function copy its captures, so the count is shared to stay single. It
    // starts at 0 with this wrapping, apart from the count failBlock uses.
    auto blocks = std::make_shared<int>(0);
    auto set = device->feature.set;
    device->feature.set = [set, watch, blocks](const unsigned char *data, int length) {
        const int result = set ? set(data, length) : CommError;
        if (length > 0 && data[0] == dataReportId)
            watch(++*blocks);
        return result;
    };
}
