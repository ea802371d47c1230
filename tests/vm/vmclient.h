// The guest tests' side of the device daemons (vmdeviced.cpp): commands, the
// log of control requests the gadget saw, the flash it wrote, and waiting
// for the kernel to list or drop a device.
#pragma once

#include <string>
#include <vector>

#include "vmlog.h"

// The gadgets of the guest: gadget N is on dummy_udc.N, whose host side is
// dummy_hcd.N, a bus of its own. guest.sh makes them; these tests use three.
constexpr int vmFirstDevice = 0;
constexpr int vmSecondDevice = 1;
constexpr int vmThirdDevice = 2;

// How many gadgets guest.sh made (QUENZEL_VM_GADGETS); 0 when it does not say.
int vmDeviceCount();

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

// Where the kernel has the USB device of `device` now: the sysfs name of the
// device on its controller's bus ("2-1"), read from sysfs, or "" while the
// gadget is off the bus.
std::string vmPlaceOf(int device);

// The hidraw node of the HID device of `device`'s USB device now
// ("/dev/hidraw3"), found through sysfs, or "" when there is none.
std::string vmHidrawOf(int device);

// Waits up to `timeoutMs` until `device` is on the bus with these IDs and,
// when given, this manufacturer string (its USB device's attributes in
// sysfs), and its hidraw node is there. Returns whether that happened.
bool vmWaitGadget(int device, int vendorId, int productId, const char *manufacturer,
                  int timeoutMs);

// Waits up to `timeoutMs` until the kernel has dropped the USB device of
// `device` (and with it its HID device and hidraw node). Returns whether it
// has.
bool vmWaitOffTheBus(int device, int timeoutMs);

// The flash the daemon's bootloader wrote out at its last leave report
// (empty if none).
std::vector<unsigned char> vmFlash(int device);
// Deletes that file, so that a test sees only its own leave.
void vmForgetFlash(int device);

// The reference image of a fixture HEX file, flattened by srec_cat on the
// host: `size` bytes from address 0, 0xFF where the file has no data.
std::vector<unsigned char> vmReferenceImage(const std::string &hexName, long size);
