// The switch: puts the chosen HEX file into the selected device. The
// window's SWITCH! command (SwitchDevice) and the command line share its
// device sequence (switchSelectedDevice).
#pragma once

#include <string>

#include "firmware/hexfile.h"

class QWidget;

// Status texts of the switch.
constexpr const char *statusRequesting = "Requesting HIDboot...";
constexpr const char *statusSwitching = "Switching...";
// While the adapter's bootloader is on the bus but the system has not yet
// made its HID interface (Windows installs its driver the first time).
constexpr const char *statusInstallingDriver = "Installing the bootloader's driver...";
constexpr const char *statusDone = "Done!";
constexpr const char *statusFailed = "Failed!";

// How the device sequence ended.
enum SwitchResult : int {
    SwitchDone = 0,
    SwitchFileRefused = 1,    // the file could not be read, held no data or data above 64 KiB
    SwitchDeviceGone = 2,     // the selected device is no longer connected
    SwitchInUse = 3,          // another program holds the device
    SwitchAccessDenied = 4,   // the system did not let the program open it
    SwitchNoBootloader = 5,   // the adapter did not come back as the bootloader
    SwitchUploadFailed = 6,   // the bootloader refused the image or a block failed
    SwitchStopped = 7,        // the user stopped it (uiStopRequested)
    SwitchBadChecksums = 8,   // the file has checksum errors, and they were refused (switchLoadFile)
    // Where the system tells no places on the bus: more than one device
    // waits in the bootloader (before the reboot request: any), so the
    // adapter's own cannot be told; nothing was written.
    SwitchSeveralBootloaders = 9,
    // The adapter restarted, but another program held its bootloader to the
    // end of the wait; nothing was written.
    SwitchBootloaderInUse = 10,
};

// What to check when no device of ours is listed, for either front end:
// the cable, the button that starts the bootloader, and what the platform
// adds (on Linux the udev rule). Plain text of a few lines, without a
// trailing line break.
std::string switchNoDeviceAdvice();

// How the front end tells the user to list the devices again, the second
// line of the box for a selected device that is no longer connected
// (without a trailing line break). The window's, which names its "ReScan..."
// button, holds until a front end sets its own; null gives the window's back.
void switchSetRescanHint(const char *hint);

// Copies row `row` of the device table (app/globals.h) into the switch's
// fields (_vendor, _device, _vid, _pid, _path, _place) and reads its IDs
// into vid and pid. Returns false, changing nothing, when there is no such
// row.
bool switchSelectRow(int row);

// Whether a switch that ended so may have touched a device: then the list is
// out of date and is rebuilt. (A file refused, a device gone or in use: no
// device was sent anything.)
bool switchTouchedDevice(int result);

// The device sequence of a switch, on the selected row (_vendor, _device,
// vid, pid, _path, _place of app/globals.h) with the file _filename:
//  1. reads and checks the file into the image (switchLoadFile); nothing
//     else happens when it is refused;
//  2. claims the row's place (or path), so that no other program of ours
//     takes it meanwhile, and opens the row's device by its path, only if
//     it still is the row's device at the row's place; the open locks it
//     against every other writer;
//  3. for an adapter (manufacturer adapterVendorString): status
//     "Requesting HIDboot...", the reboot request, and the wait for its
//     bootloader at the adapter's place on the bus, which opens (and so
//     locks) the bootloader, passing over one that another program holds,
//     and keeps it open for the upload; the adapter's handle is kept until
//     then. While a USB device with the bootloader's IDs is at that place
//     but its HID interface is not there yet, the wait goes on for up to
//     about 30 s instead of 4, with the status "Installing the bootloader's
//     driver..." once that has lasted a second. Where no place is known, a bootloader is taken only while it is
//     the only one listed (SwitchSeveralBootloaders otherwise, also when one
//     is listed before the request). For any other row the row's own device
//     is the bootloader;
//  4. status "Switching...", the upload into the opened bootloader, and the
//     pause while the device restarts.
// From the open of step 2 to the end of the upload the device is busy
// (uiDeviceBusy). A stop the user asks for (uiStopRequested) is taken once
// the device is busy and before the reboot request (or the upload of a
// bootloader row), between attempts to find the bootloader and between
// blocks; one asked for before the busy mark is taken at the first of these.
// Every failure is said in a box (owner `window`) where it is seen; status
// and progress go to `window`'s status field and bar. Returns a SwitchResult.
int switchSelectedDevice(QWidget *window);

// Step 1 alone: resets the image and loads _filename into it, taking bad
// checksums as `checksumPolicy` says (a HexChecksumPolicy). Returns
// SwitchDone; SwitchFileRefused after the loader's box; or, with
// HexRefuseBadChecksums, SwitchBadChecksums for a file refused for its
// checksum errors alone, after a "Warning" per record and with no box to say
// it was refused: the caller, who chose to refuse it, says so. The image is
// empty after every refusal.
int switchLoadFile(QWidget *window, int checksumPolicy = HexWarnBadChecksums);

// Steps 2 to 4 alone, with the image as it is (a batch loads its file once
// and writes it into one device after the other). Returns a SwitchResult.
int switchLoadedImage(QWidget *window);

// The window's SWITCH! command: reads the selected row and the path field of
// `window`, checks them, locks the controls, runs the device sequence and
// ends with the list rebuilt (when a device was touched), the controls
// unlocked and "Done!" or "Failed!". Returns 0 when the status ended
// "Done!", 1 otherwise (including a check that stopped it before it began).
int SwitchDevice(QWidget *window);
