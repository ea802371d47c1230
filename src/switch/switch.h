// The switch: puts the chosen HEX file into the selected device. The
// window's SWITCH! command (SwitchDevice) and the command line share its
// device sequence (switchSelectedDevice).
#pragma once

#include <string>

#include "firmware/devices.h"
#include "firmware/hexfile.h"
#include "usb/usbcalls.h"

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
    // One past the last result: the number of results.
    SwitchResultCount = 11,
};

// What each front end makes of a result: one row per SwitchResult, in the
// order of their values.
struct SwitchOutcome {
    int result;             // the SwitchResult of the row
    const char *status;     // the window's status afterwards (statusDone or statusFailed)
    bool touchedDevice;     // the switch may have touched a device: the list is read again
    int exitCode;           // quenzel-cli's exit code (CliExit in cli/cli.h; cli.cpp holds them to it)
    const char *batchText;  // why it failed, in a few words, for a batch's line; null for done
};

constexpr const char *batchUploadFailedText = "the upload failed; it waits in its bootloader";

// A file refused, a device gone or in use: no device was sent anything. A
// stop (exit code 8) is a Ctrl-C before anything was sent (130) when the
// terminal saw the interrupt before the device was busy; the command line
// tells the two apart.
constexpr SwitchOutcome switchOutcomes[] = {
    {SwitchDone, statusDone, true, 0, nullptr},
    {SwitchFileRefused, statusFailed, false, 3, batchUploadFailedText},
    {SwitchDeviceGone, statusFailed, false, 4, "the device is no longer connected"},
    {SwitchInUse, statusFailed, false, 7, "another Quenzel is writing it"},
    {SwitchAccessDenied, statusFailed, true, 5, "access denied"},
    {SwitchNoBootloader, statusFailed, true, 6, "it did not restart into its bootloader"},
    {SwitchUploadFailed, statusFailed, true, 1, batchUploadFailedText},
    {SwitchStopped, statusFailed, true, 8, "stopped; it waits in its bootloader"},
    {SwitchBadChecksums, statusFailed, false, 3, batchUploadFailedText},
    {SwitchSeveralBootloaders, statusFailed, true, 4,
     "several devices wait in the bootloader; unplug the others"},
    {SwitchBootloaderInUse, statusFailed, true, 7, "another program holds its bootloader"},
};
static_assert(sizeof switchOutcomes / sizeof switchOutcomes[0] == SwitchResultCount,
              "one row per SwitchResult");

// The row of `result` (a SwitchResult); a value that is none gives the row
// of SwitchUploadFailed.
constexpr const SwitchOutcome &switchOutcome(int result)
{
    return result >= 0 && result < SwitchResultCount && switchOutcomes[result].result == result
               ? switchOutcomes[result]
               : switchOutcomes[SwitchUploadFailed];
}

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

// The device a switch works on, as the front end chose it (the window's
// row, the command line's options): its strings and IDs as listed, the IDs
// as numbers, where it is opened and where it sits on the bus (`path` and
// `place` say which device it is), and what it is.
struct SelectedDevice {
    std::string vendor;   // manufacturer string
    std::string product;  // product string
    std::string vendorIdText;
    std::string productIdText;
    int vendorId = 0;
    int productId = 0;
    std::string path;
    std::string place;
    DeviceKind kind = DeviceOther;
};

// Copies row `row` of `table` into *device, reading its IDs as numbers and
// telling what it is. Returns false, changing nothing, when there is no such
// row.
bool switchSelectRow(const DeviceTable &table, int row, SelectedDevice *device);

// Whether a switch that ended so may have touched a device: then the list is
// out of date and is rebuilt (switchOutcome's touchedDevice).
bool switchTouchedDevice(int result);

// The device sequence of a switch, on `device` with the file at `file`:
//  1. reads and checks the file into the image (switchLoadFile); nothing
//     else happens when it is refused;
//  2. claims the row's place (or path), so that no other program of ours
//     takes it meanwhile, and opens the row's device by its path, only if
//     it still is the row's device at the row's place; the open locks it
//     against every other writer;
//  3. for an adapter (kind DeviceAdapter): status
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
// The file is read into `image` (the caller's) and written from it.
// Every failure is said in a box (owner `window`) where it is seen; status
// and progress go to `window`'s status field and bar. Returns a SwitchResult.
int switchSelectedDevice(QWidget *window, const SelectedDevice &device, const std::string &file,
                         FirmwareImage *image);

// Step 1 alone: resets `image` and loads the file at `file` into it, taking bad
// checksums as `checksumPolicy` says (a HexChecksumPolicy). Returns
// SwitchDone; SwitchFileRefused after the loader's box; or, with
// HexRefuseBadChecksums, SwitchBadChecksums for a file refused for its
// checksum errors alone, after a "Warning" per record and with no box to say
// it was refused: the caller, who chose to refuse it, says so. The image is
// empty after every refusal.
int switchLoadFile(QWidget *window, const std::string &file, FirmwareImage *image,
                   int checksumPolicy = HexWarnBadChecksums);

// Steps 2 to 4 alone, on `device`, writing `image` as it is (a batch loads its file once
// and writes it into one device after the other). Returns a SwitchResult.
int switchLoadedImage(QWidget *window, const SelectedDevice &device, const FirmwareImage &image);

// The window's SWITCH! command: reads the selected row and the path field of
// `window`, checks them, locks the controls, runs the device sequence and
// ends with the list rebuilt (when a device was touched), the controls
// unlocked and "Done!" or "Failed!". Returns 0 when the status ended
// "Done!", 1 otherwise (including a check that stopped it before it began).
int SwitchDevice(QWidget *window);
