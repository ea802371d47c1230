// The Windows tests' side of the guest, under Wine: the device daemons'
// commands over loopback TCP (Wine 8.0's sockets have no AF_UNIX), their
// logs and flash files and the reference images through Wine's Z: drive, and
// the HID devices as hidapi's Windows backend lists them through Wine's HID
// stack (winebus.sys over the guest's hidraw nodes).
#pragma once

#include <string>
#include <vector>

#include "vmlog.h"

// The two gadgets of the guest, on dummy_udc.0 and dummy_udc.1.
constexpr int vmFirstDevice = 0;
constexpr int vmSecondDevice = 1;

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
// Control requests logged since `mark`.
std::vector<VmSetup> vmSetupsSince(int device, long mark);
// The HID class requests among them, waiting up to two seconds for at least
// `atLeast` (the daemon logs a request once it has answered it).
std::vector<VmSetup> vmReportsSince(int device, long mark, size_t atLeast);

// The flash the daemon's bootloader wrote at its last leave report (empty if
// none), and forgetting it.
std::vector<unsigned char> vmFlash(int device);
void vmForgetFlash(int device);

// srec_cat's image of a fixture HEX file: `size` bytes from address 0, 0xFF
// where the file has no data (empty if there is none).
std::vector<unsigned char> vmReferenceImage(const std::string &hexName, long size);

// One HID device as hid_enumerate() lists it.
struct WineHid {
    std::string path;
    unsigned short vendorId = 0;
    unsigned short productId = 0;
    unsigned short release = 0;
    unsigned short usagePage = 0;
    unsigned short usage = 0;
    std::wstring manufacturer;
    std::wstring product;
};

// The devices with these IDs, in hidapi's order.
std::vector<WineHid> wineList(unsigned short vendorId, unsigned short productId);
// Waits up to `timeoutMs` until a device with these IDs is listed
// (`present`) or none is (!present). Returns whether that happened.
bool wineWaitListed(unsigned short vendorId, unsigned short productId, bool present, int timeoutMs);

// The name the guest's kernel gave the HID device with these IDs (HID_NAME
// of its uevent in sysfs, read through Z:), or empty when it has none.
std::string kernelHidName(unsigned short vendorId, unsigned short productId);
