// The Windows tests' side of the guest, under Wine: the device daemons'
// commands over loopback TCP (Wine 8.0's sockets have no AF_UNIX), their
// logs and flash files, the reference images and the fixture HEX files
// through Wine's Z: drive, and waiting for hidapi, which the HID layer's
// Windows backend (usb/hidport_hidapi.cpp) calls, to see a gadget come or go
// through Wine's HID stack (winebus.sys over the guest's hidraw nodes).
#pragma once

#include <string>
#include <vector>

#include "vmlog.h"

// The gadgets of the guest: gadget N is on dummy_udc.N. These tests use the
// first two; the Linux ones may leave any of them on the bus.
constexpr int vmFirstDevice = 0;
constexpr int vmSecondDevice = 1;

// How many gadgets guest.sh made (QUENZEL_VM_GADGETS); 0 when it does not say.
int vmDeviceCount();

// How long Wine may take to list a gadget that was just bound, or to drop
// one that was unbound: the kernel, systemd-udevd and winebus.sys in turn,
// all emulated.
constexpr int wineSettleMs = 20000;

// Sends one command line to the daemon of `device` (vmdeviced.cpp); returns
// its reply line ("ok ..." or "error ..."), or "error ..." when it can't be
// reached.
std::string vmCommand(int device, const std::string &line);

// Position at the end of the daemon's log now.
long vmLogMark(int device);
// (vmSetupsSince and vmReportsSince: vmlog.h)

// The flash the daemon's bootloader wrote at its last leave report (empty if
// none), and forgetting it.
std::vector<unsigned char> vmFlash(int device);
void vmForgetFlash(int device);

// srec_cat's image of a fixture HEX file: `size` bytes from address 0, 0xFF
// where the file has no data (empty if there is none).
std::vector<unsigned char> vmReferenceImage(const std::string &hexName, long size);

// The fixture HEX file `hexName` (tests/fixtures/hex) as a path on Z:.
std::string wineFixture(const std::string &hexName);

// Waits up to `timeoutMs` until hidapi, under the HID layer's Windows
// backend, lists a device with these IDs (`present`) or none (!present).
// Returns whether that happened. It asks hidapi for these IDs alone, so that
// only matching devices are opened and read: under Wine in the guest that
// takes 0.15 to 0.3 s, the layer's listing of every HID device (Wine's own
// virtual ones too) about 1 s.
bool wineWaitListed(unsigned short vendorId, unsigned short productId, bool present, int timeoutMs);

// Waits up to `timeoutMs` until hidapi lists exactly `count` devices with
// these IDs. Returns whether that happened.
bool wineWaitCount(unsigned short vendorId, unsigned short productId, int count, int timeoutMs);

// The name the guest's kernel gave the HID device with these IDs (HID_NAME
// of its uevent in sysfs, read through Z:), or empty when it has none.
std::string kernelHidName(unsigned short vendorId, unsigned short productId);
