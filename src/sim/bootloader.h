// Simulated HID bootloader: a flash array behind the bootloader's three
// feature reports (device information, data block, leave), with faults to
// inject. The model works on report bytes only, so the same code can serve a
// real USB gadget; simAttachBootloader puts it on the simulated bus.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SimDevice;

// One report as the bootloader received it (or was asked for).
struct SimReport {
    bool get = false;       // true: a GET (information request), false: a SET
    int reportId = 0;       // byte 0 as the host passed it (-1 for an empty SET)
    std::int32_t address = -1;  // data blocks: the 24-bit address, else -1
    int length = 0;         // bytes passed, report-ID byte included; GET: the host's buffer size
    std::vector<unsigned char> bytes;  // all of them, byte 0 included; GET: the reply sent
};

struct SimBootloader {
    int pageSize = 128;                // reported as 16 bits
    std::uint32_t flashSize = 32768;   // reported as 32 bits
    // The flash array: flashSize bytes, at most the 16 MiB a 24-bit block
    // address reaches; 0xFF where nothing was written. A block that does not
    // lie wholly inside it fails with CommError.
    std::vector<unsigned char> flash;

    // Faults. 0 means "does not happen".
    int infoError = 0;           // UsbError the information request fails with
    int infoLength = 7;          // bytes of the information reply (fewer than 7: short)
    int failBlock = 0;           // 1-based number of the data block whose send fails ...
    int failBlockError = 5;      // ... with this UsbError (CommError)
    int vanishAfterReports = 0;  // detaches from the bus after receiving this many reports
    int leaveError = 0;          // UsbError the leave report returns (it still leaves)

    std::vector<SimReport> received;  // every report, in order
    int blocksWritten = 0;
    bool left = false;               // the leave report arrived
};

// A bootloader with `flashSize` bytes of erased (0xFF) flash.
std::shared_ptr<SimBootloader> simMakeBootloader(int pageSize, std::uint32_t flashSize);

// Model: handles a SET feature report of `length` bytes: a data block (ID 2,
// exactly 132 bytes, written to flash) or the leave report (ID 1, any length;
// sets `left`). Anything else fails with CommError. Returns a UsbError.
// Once the bootloader has left or vanished it records nothing more and
// answers CommError, as a device that is gone.
int bootloaderSetFeature(SimBootloader &boot, const unsigned char *data, int length);
// Model: handles a GET feature report; buffer[0] holds the report ID asked
// for, *length in: the host's buffer size, out: bytes sent. Only ID 1 (device
// information) is answered: page size at bytes 1-2, flash size at 3-6, both
// little-endian, then zeros, infoLength bytes in all (at most the host's
// size). Returns a UsbError.
int bootloaderGetFeature(SimBootloader &boot, unsigned char *buffer, int *length);

// Model: whether the device is off the bus now, because the leave report
// arrived or vanishAfterReports reports have been received. A transport
// detaches the device once this turns true.
bool bootloaderGone(const SimBootloader &boot);

// Attaches `boot` to the simulated bus at `path` with the bootloader's IDs
// and strings (manufacturer bootloaderVendorString, product "HIDBoot").
// After the leave report the bootloader detaches itself and `onLeave` runs
// (an adapter model uses it to come back with the new firmware); both happen
// at once, inside the host's send of the leave report. The vanish fault
// detaches it the same way, right after the report that sets it off, without
// running `onLeave`.
// `place` is its place on the bus.
void simAttachBootloader(const std::string &path, const std::shared_ptr<SimBootloader> &boot,
                         std::function<void()> onLeave = {}, const std::string &place = "");

// Has `watch` run each time a data block reaches the bootloader whose record
// on the bus is `device` (as simAttachBootloader makes it, or as an
// adapter's onBootloaderAttached receives it), once the bootloader has
// taken it: `block` counts the data blocks this record has received, this
// one included (1 for the first). Other reports pass as they were. A null
// device is ignored.
void simWatchDataBlocks(SimDevice *device, std::function<void(int block)> watch);
