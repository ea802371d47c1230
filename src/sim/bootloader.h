// Simulated HID bootloader: a flash array behind the bootloader's three
// feature reports (device information, data block, leave), with faults to
// inject. The model works on report bytes only, so the same code can serve a
// real USB gadget; simAttachBootloader puts it on the simulated bus.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One report as the bootloader received it (or was asked for).
struct SimReport {
    bool get = false;       // true: a GET (information request), false: a SET
    int reportId = 0;       // byte 0 as the host passed it
    long address = -1;      // data blocks: the 24-bit address, else -1
    int length = 0;         // bytes passed, report-ID byte included
    std::vector<unsigned char> bytes;  // all of them, byte 0 included
};

struct SimBootloader {
    int pageSize = 128;
    long flashSize = 32768;
    std::vector<unsigned char> flash;  // flashSize bytes; 0xFF where nothing was written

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
std::shared_ptr<SimBootloader> simMakeBootloader(int pageSize, long flashSize);

// Model: handles a SET feature report of `length` bytes. Returns a UsbError.
int bootloaderSetFeature(SimBootloader &boot, const unsigned char *data, int length);
// Model: handles a GET feature report; buffer[0] holds the report ID asked
// for, *length in: the host's buffer size, out: bytes sent. Returns a UsbError.
int bootloaderGetFeature(SimBootloader &boot, unsigned char *buffer, int *length);

// Attaches `boot` to the simulated bus at `path` with the bootloader's IDs
// and strings (manufacturer bootloaderVendorString, product "HIDBoot").
// After the leave report the bootloader detaches itself and `onLeave` runs
// (an adapter model uses it to come back with the new firmware).
void simAttachBootloader(const std::string &path, const std::shared_ptr<SimBootloader> &boot,
                         std::function<void()> onLeave = {});
