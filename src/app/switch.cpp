// The SWITCH! command: restarts the selected adapter into its HID bootloader,
// waits for the bootloader, loads the chosen HEX file and uploads it.
#include "app/switch.h"

#include <cstdlib>
#include <string>

#include "app/globals.h"
#include "app/mainwindow.h"
#include "firmware/hexfile.h"
#include "firmware/settings.h"
#include "firmware/upload.h"
#include "resource.h"
#include "ui/uiservices.h"
#include "usb/usbcalls.h"

namespace {

// The reboot request to the adapter's running firmware: a feature report
// without report ID (byte 0 is 0), carrying the character "Z".
constexpr unsigned char rebootRequest[] = {0x00, 0x5A};
constexpr int rebootRequestLength = 2;
static_assert(sizeof rebootRequest == rebootRequestLength, "the reboot request is 2 bytes");

// Waiting for the bootloader: this many attempts to open it, with a pause
// after each failed one but the last (about four seconds in all).
constexpr int bootloaderAttempts = 41;
constexpr int bootloaderPollMs = 100;
// Pause after the upload, before the list is rebuilt: the bootloader leaves
// and the device comes back with its new firmware.
constexpr int afterUploadMs = 1000;

constexpr const char *errorCaption = "Error";
constexpr const char *noDeviceText = "No connected device selected!";
constexpr const char *noFileText = "No new functionality selected!";
constexpr const char *noBootloaderText =
    "Adapter did not respond to HIDboot request.\n"
    "Please invoke manual request by holding button 1 while connecting USB adapter.";
constexpr const char *accessDeniedText =
    "Access to device denied\n"
    "See \"Permissions on Linux\" in the README for the udev rule that gives you access "
    "to the adapter.";

// The controls that take no input while a switch runs; "Cancel" stays usable.
constexpr int lockedControls[] = {IDC_SWITCH, IDC_RESCAN, IDC_ABOUT,
                                  IDC_SELECT, IDC_LIST_PRODUCT, IDC_PATH};

void lockControls(QWidget *window, bool locked)
{
    for (int id : lockedControls)
        controlEnable(window, id, !locked);
    // Disabling the focused "SWITCH!" moved the focus on to "Cancel", where
    // the next Enter would end the program; Enter belongs to the default
    // button, so the focus goes back to it.
    if (!locked)
        controlFocus(window, IDC_SWITCH);
}

void setStatus(QWidget *window, const char *text) { textSet(window, IDC_STATUS, text); }

// The end of a switch that did not get to the upload: the list rebuilt, the
// controls unlocked, "Failed!".
int endFailed(QWidget *window)
{
    ScanUSB(window);
    lockControls(window, false);
    setStatus(window, statusFailed);
    return 1;
}

// Asks the adapter in _vendor/_device/vid/pid to restart into its bootloader.
// Returns the code of opening it; the request's own result is not looked at.
UsbError requestBootloader()
{
    UsbDevice adapter = nullptr;
    const UsbError opened = usbOpenDevice(&adapter, vid, _vendor.c_str(), pid, _device.c_str());
    if (opened != UsbSuccess)
        return opened;
    usbSetReport(adapter, Feature, rebootRequest, rebootRequestLength);
    usbCloseDevice(adapter);
    return UsbSuccess;
}

// Tries to open the bootloader up to bootloaderAttempts times. Returns true
// when it opened (it is closed again at once).
bool waitForBootloader()
{
    for (int attempt = 1; attempt <= bootloaderAttempts; ++attempt) {
        UsbDevice boot = nullptr;
        if (usbOpenDevice(&boot, bootloaderVendorId, bootloaderVendorString, bootloaderProductId,
                          bootloaderProductString) == UsbSuccess) {
            usbCloseDevice(boot);
            return true;
        }
        if (attempt < bootloaderAttempts)
            pause(bootloaderPollMs);
    }
    return false;
}

}  // namespace

int SwitchDevice(QWidget *window)
{
    // The whole path: a shortened one would name a different file.
    _filename = textGet(window, IDC_PATH);

    const int row = listSelection(window, IDC_LIST_PRODUCT);
    if (row < 0) {
        warningBox(window, noDeviceText, errorCaption);
        return 1;
    }
    _vendor = listRowText(window, IDC_LIST_MANUFACTURER, row);
    _device = listRowText(window, IDC_LIST_PRODUCT, row);
    _vid = listRowText(window, IDC_LIST_VID, row);
    _pid = listRowText(window, IDC_LIST_PID, row);
    if (_device.empty()) {
        warningBox(window, noDeviceText, errorCaption);
        return 1;
    }
    if (_filename.empty()) {
        warningBox(window, noFileText, errorCaption);
        return 1;
    }
    vid = int(std::strtol(_vid.c_str(), nullptr, 16));
    pid = int(std::strtol(_pid.c_str(), nullptr, 16));

    progressSetPos(window, IDC_PROGRESS, 0);
    lockControls(window, true);
    controlShow(window, IDC_STATUS);

    if (_vendor == adapterVendorString) {
        setStatus(window, statusRequesting);
        // A device the user may not open would only show up four seconds
        // later as an adapter that did not answer; say what is wrong now.
        if (requestBootloader() == AccessDenied) {
            warningBox(window, accessDeniedText, errorCaption);
            return endFailed(window);
        }
        if (!waitForBootloader()) {
            warningBox(window, noBootloaderText, errorCaption);
            return endFailed(window);
        }
    }

    setStatus(window, statusSwitching);
    resetImage();
    const int loaded = parseIntelHex(window, _filename.c_str());
    // A file that was not read to its end leaves nothing to write: the upload
    // then only sends the leave report, and the device restarts its old,
    // untouched firmware.
    if (loaded != 0)
        resetImage();
    const int uploaded = uploadData(window, startAddress, endAddress);
    pause(afterUploadMs);
    ScanUSB(window);
    lockControls(window, false);
    const bool done = loaded == 0 && uploaded == 0;
    setStatus(window, done ? statusDone : statusFailed);
    return done ? 0 : 1;
}
