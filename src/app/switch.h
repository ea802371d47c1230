// The switch: puts the chosen HEX file into the selected device. The
// window's SWITCH! command (SwitchDevice) and the command line share its
// device sequence (switchSelectedDevice).
#pragma once

class QWidget;

// Status texts of the switch.
constexpr const char *statusRequesting = "Requesting HIDboot...";
constexpr const char *statusSwitching = "Switching...";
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
};

// Whether a switch that ended so touched a device: then the list is out of
// date and is rebuilt. (The other ends sent nothing to anyone.)
bool switchTouchedDevice(int result);

// The device sequence of a switch, on the selected row (_vendor, _device,
// vid, pid, _path, _place of app/globals.h) with the file _filename:
//  1. reads and checks the file into the image; nothing else happens when it
//     is refused;
//  2. claims the row's device, so that no other program of ours writes it
//     meanwhile, and opens it by its path (it must still be the row's
//     device);
//  3. for an adapter (manufacturer adapterVendorString): status
//     "Requesting HIDboot...", the reboot request, and the wait for its
//     bootloader at the adapter's place on the bus; for any other row the
//     row's own device is the bootloader;
//  4. status "Switching...", the upload, and the pause while the device
//     restarts.
// Every failure is said in a box (owner `window`) where it is seen; status
// and progress go to `window`'s status field and bar. Returns a SwitchResult.
int switchSelectedDevice(QWidget *window);

// The window's SWITCH! command: reads the selected row and the path field of
// `window`, checks them, locks the controls, runs the device sequence and
// ends with the list rebuilt (when a device was touched), the controls
// unlocked and "Done!" or "Failed!". Returns 0 when the status ended
// "Done!", 1 otherwise (including a check that stopped it before it began).
int SwitchDevice(QWidget *window);
