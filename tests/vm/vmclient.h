// The guest tests' side of the device daemons (vmdeviced.cpp): commands, the
// log of control requests the gadget saw, the flash it wrote, and waiting
// for the kernel to list or drop a device.
#pragma once

#include <string>
#include <vector>

#include "vmlog.h"

// The two gadgets of the guest, on dummy_udc.0 and dummy_udc.1.
constexpr int vmFirstDevice = 0;
constexpr int vmSecondDevice = 1;

// Sends one command line to the daemon of `device`; returns its reply line
// ("ok ..." or "error ..."), or "error ..." when the daemon can't be reached.
std::string vmCommand(int device, const std::string &line);

// Position at the end of the daemon's log now.
long vmLogMark(int device);
// Lines and control requests logged since `mark`.
std::vector<std::string> vmLogSince(int device, long mark);
// (vmSetupsSince and vmReportsSince: vmlog.h)

// Waits up to `timeoutMs` until a hidraw device with these IDs and, when
// given, this manufacturer string is listed (`present`) or gone (!present).
// Returns whether that happened.
bool vmWaitDevice(int vendorId, int productId, const char *manufacturer, bool present,
                  int timeoutMs);

// The flash the daemon's bootloader wrote out at its last leave report
// (empty if none).
std::vector<unsigned char> vmFlash(int device);
// Deletes that file, so that a test sees only its own leave.
void vmForgetFlash(int device);

// The reference image of a fixture HEX file, flattened by srec_cat on the
// host: `size` bytes from address 0, 0xFF where the file has no data.
std::vector<unsigned char> vmReferenceImage(const std::string &hexName, long size);
