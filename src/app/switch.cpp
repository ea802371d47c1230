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
// A bootloader that is there but may not be opened is reported once this
// many attempts in a row (about a second) found it so: udev gives the user
// access to a new node a moment after the kernel has made it.
constexpr int accessDeniedAttempts = 11;
// Pause after the upload, before the list is rebuilt: the bootloader leaves
// and the device comes back with its new firmware.
constexpr int afterUploadMs = 1000;

constexpr const char *errorCaption = "Error";
constexpr const char *noDeviceText = "No connected device selected!";
constexpr const char *noFileText = "No new functionality selected!";
constexpr const char *noBootloaderText =
    "Adapter did not respond to HIDboot request.\n"
    "Please invoke manual request by holding button 1 while connecting USB adapter.";

// The controls that take no input while a switch runs; "Cancel" stays usable.
constexpr int lockedControls[] = {IDC_SWITCH, IDC_RESCAN, IDC_ABOUT,
                                  IDC_SELECT, IDC_LIST_PRODUCT, IDC_PATH};

void lockControls(QWidget *window, bool locked)
{
    // Keys and clicks the user gave while the switch kept the window
    // blocked are still queued; on a control that is enabled again they
    // would act now (a space meant for "Cancel" would press "SWITCH!" and
    // flash the adapter a second time). They are dropped first.
    if (!locked)
        discardPendingInput(window);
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

// The box for a device the user may not open, and what to do about it.
void accessDeniedBox(QWidget *window)
{
    warningBox(window, std::string(usbErrorMessage(AccessDenied)) + "\n" + usbAccessHelp(),
               errorCaption);
}

// Tries to open the bootloader up to bootloaderAttempts times, pausing after
// each failed attempt but the last. Returns 0 once it opened (it is closed
// again at once); AccessDenied as soon as it has refused to be opened for
// accessDeniedAttempts attempts in a row, or at the last attempt; else the
// code of the last attempt.
UsbError waitForBootloader()
{
    UsbError code = NotFound;
    int deniedInARow = 0;
    for (int attempt = 1; attempt <= bootloaderAttempts; ++attempt) {
        UsbDevice boot = nullptr;
        code = usbOpenDevice(&boot, bootloaderVendorId, bootloaderVendorString, bootloaderProductId,
                             bootloaderProductString);
        if (code == UsbSuccess) {
            usbCloseDevice(boot);
            return code;
        }
        deniedInARow = code == AccessDenied ? deniedInARow + 1 : 0;
        if (deniedInARow == accessDeniedAttempts)
            return code;
        if (attempt < bootloaderAttempts)
            pause(bootloaderPollMs);
    }
    return code;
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
            accessDeniedBox(window);
            return endFailed(window);
        }
        // The adapter did restart when its bootloader is there but may not
        // be opened: its node needs the same rights, so say that, not that
        // the adapter did not answer.
        const UsbError waited = waitForBootloader();
        if (waited == AccessDenied) {
            accessDeniedBox(window);
            return endFailed(window);
        }
        if (waited != UsbSuccess) {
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
