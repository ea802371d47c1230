// The device sequence of a switch: the file, the claim, the reboot request,
// the wait for the bootloader and the upload. Shared by the window and the
// command line; it speaks to the user only through the user-interface
// services.
#include "app/switch.h"

#include <cstdlib>
#include <string>

#include "app/globals.h"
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
constexpr const char *noBootloaderText =
    "Adapter did not respond to HIDboot request.\n"
    "Please invoke manual request by holding button 1 while connecting USB adapter.";
constexpr const char *goneText = "The selected device is no longer connected.";
constexpr const char *windowRescanHint = "Reconnect it and press \"ReScan...\".";
const char *rescanHint = windowRescanHint;

// Said when nothing of ours is listed, with the words of the About box's note.
constexpr const char *noDeviceAdvice =
    "Check that the adapter is plugged in, directly or through another cable or port.\n"
    "If your controller is not listed or not responding, disconnect the USB adapter and "
    "reconnect it while holding button 1.\nIt will then be shown as \"HIDboot\".";

void setStatus(QWidget *window, const char *text) { textSet(window, IDC_STATUS, text); }

// The box for a device the user may not open, and what to do about it.
void accessDeniedBox(QWidget *window)
{
    warningBox(window, std::string(usbErrorMessage(AccessDenied)) + "\n" + usbAccessHelp(),
               errorCaption);
}

// The box for a failed open of the selected row's device, and how the
// switch ends for it. InUse is another program writing the device.
int openFailed(QWidget *window, UsbError code)
{
    switch (code) {
    case AccessDenied:
        accessDeniedBox(window);
        return SwitchAccessDenied;
    case InUse:
        warningBox(window, usbErrorMessage(InUse), errorCaption);
        return SwitchInUse;
    default:
        warningBox(window, std::string(goneText) + "\n" + rescanHint, errorCaption);
        return SwitchDeviceGone;
    }
}

// What waitForBootloader gives when the user asked to stop.
constexpr int waitStopped = -2;

// Tries to open the bootloader at `place` on the bus (anywhere when the
// system cannot tell places) up to bootloaderAttempts times, pausing after
// each failed attempt but the last. Returns 0 once it opened (it is closed
// again at once) with its path in *path; AccessDenied as soon as it has
// refused to be opened for accessDeniedAttempts attempts in a row, or at the
// last attempt; waitStopped when the user asked to stop; else the code of
// the last attempt.
int waitForBootloader(const std::string &place, std::string *path)
{
    UsbError code = NotFound;
    int deniedInARow = 0;
    for (int attempt = 1; attempt <= bootloaderAttempts; ++attempt) {
        if (uiStopRequested())
            return waitStopped;
        UsbDevice boot = nullptr;
        code = usbOpenAtPlace(&boot, path, place, bootloaderVendorId, bootloaderVendorString,
                              bootloaderProductId, bootloaderProductString);
        if (code == UsbSuccess) {
            usbCloseDevice(boot);
            return code;
        }
        deniedInARow = code == AccessDenied ? deniedInARow + 1 : 0;
        if (deniedInARow == accessDeniedAttempts)
            return code;
        if (attempt < bootloaderAttempts)
            uiPause(bootloaderPollMs);
    }
    return code;
}

// The reboot request, the wait and the upload, with the adapter opened (and
// closed here) or the bootloader row's device known to be there; the device
// is busy meanwhile.
int writeDevice(QWidget *window, UsbDevice adapter)
{
    std::string bootloaderPath = _path;
    if (adapter) {
        usbSetReport(adapter, Feature, rebootRequest, rebootRequestLength);
        usbCloseDevice(adapter);
        // The adapter did restart when its bootloader is there but may not
        // be opened: its node needs the same rights, so say that, not that
        // the adapter did not answer.
        const int waited = waitForBootloader(_place, &bootloaderPath);
        if (waited == waitStopped)
            return SwitchStopped;
        if (waited == AccessDenied) {
            accessDeniedBox(window);
            return SwitchAccessDenied;
        }
        if (waited != UsbSuccess) {
            warningBox(window, noBootloaderText, errorCaption);
            return SwitchNoBootloader;
        }
    }
    setStatus(window, statusSwitching);
    const int uploaded = uploadData(window, bootloaderPath, startAddress, endAddress);
    if (uploaded == uploadStopped)
        return SwitchStopped;
    return uploaded == 0 ? SwitchDone : SwitchUploadFailed;
}

// Everything from the open of the selected device to the end of the upload,
// with the claim held.
int switchClaimedDevice(QWidget *window)
{
    const bool isAdapter = _vendor == adapterVendorString;
    if (isAdapter)
        setStatus(window, statusRequesting);

    // The selected row's device, and no other: an adapter opened by its
    // path, only if it still is what the row showed; any other row's device
    // must still be listed so, and the upload opens it by its path.
    UsbDevice device = nullptr;
    const UsbError found =
        isAdapter ? usbOpenPath(&device, _path, _place, vid, _vendor.c_str(), pid, _device.c_str())
                  : usbCheckPath(_path, _place, vid, _vendor.c_str(), pid, _device.c_str());
    if (found != UsbSuccess)
        return openFailed(window, found);
    // The last moment at which a stop leaves every device as it was.
    if (uiStopRequested()) {
        usbCloseDevice(device);
        return SwitchStopped;
    }
    uiDeviceBusy(true);
    const int result = writeDevice(window, device);
    uiDeviceBusy(false);
    return result;
}

}  // namespace

std::string switchNoDeviceAdvice()
{
    const std::string platform = usbNoDeviceHelp();
    return platform.empty() ? noDeviceAdvice : std::string(noDeviceAdvice) + "\n" + platform;
}

void switchSetRescanHint(const char *hint) { rescanHint = hint ? hint : windowRescanHint; }

bool switchSelectRow(int row)
{
    if (row < 0 || row >= usbTableRows(deviceTable))
        return false;
    const size_t r = size_t(row);
    _vendor = deviceTable.manufacturer[r];
    _device = deviceTable.product[r];
    _vid = deviceTable.vendorId[r];
    _pid = deviceTable.productId[r];
    _path = deviceTable.path[r];
    _place = deviceTable.place[r];
    vid = int(std::strtol(_vid.c_str(), nullptr, 16));
    pid = int(std::strtol(_pid.c_str(), nullptr, 16));
    return true;
}

bool switchTouchedDevice(int result)
{
    return result != SwitchFileRefused && result != SwitchBadChecksums && result != SwitchDeviceGone &&
           result != SwitchInUse;
}

int switchLoadFile(QWidget *window, int checksumPolicy)
{
    resetImage();
    switch (parseIntelHex(window, _filename.c_str(), checksumPolicy)) {
    case HexLoaded:
        return SwitchDone;
    case HexBadChecksum:
        return SwitchBadChecksums;
    default:
        return SwitchFileRefused;
    }
}

int switchLoadedImage(QWidget *window)
{
    UsbClaim claim = nullptr;
    const UsbError claimed = usbClaimDevice(&claim, _place, _path);
    if (claimed != UsbSuccess) {
        // InUse: another program of ours is writing this device.
        warningBox(window, usbErrorMessage(claimed), errorCaption);
        return SwitchInUse;
    }
    const int result = switchClaimedDevice(window);
    usbReleaseClaim(claim);
    if (result == SwitchDone || result == SwitchUploadFailed)
        uiPause(afterUploadMs);
    return result;
}

int switchSelectedDevice(QWidget *window)
{
    // The file first: a file that cannot be written leaves every device as
    // it is. The upload writes the image read here.
    const int loaded = switchLoadFile(window);
    return loaded == SwitchDone ? switchLoadedImage(window) : loaded;
}
