// The device sequence of a switch: the file, the claim, the reboot request,
// the wait for the bootloader and the upload. Shared by the window and the
// command line; it speaks to the user only through the user-interface
// services.
#include "switch/switch.h"

#include <cstdlib>
#include <string>

#include "firmware/hexfile.h"
#include "firmware/devices.h"
#include "firmware/upload.h"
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
// While the bootloader's USB device is at the adapter's place but its HID
// interface is not there (the system installs its driver, which can take
// Windows many seconds the first time), the wait goes on to this many
// attempts in all (about 30 s), and says so once that has lasted this many
// attempts in a row (about a second; a system that has the driver makes the
// interface within milliseconds).
constexpr int driverInstallAttempts = 301;
constexpr int driverInstallNoticeAttempts = 10;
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
constexpr const char *severalBootloadersText =
    "More than one device waits in the HID bootloader, and this system cannot tell which of "
    "them is the adapter's.\nUnplug the other devices that wait in the bootloader, then try "
    "again.";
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

// What waitForBootloader gives when the user asked to stop, and when it saw
// more bootloaders than it can tell apart.
constexpr int waitStopped = -2;
constexpr int waitSeveral = -3;

// The bootloaders listed now, by their IDs and strings, anywhere on the bus.
int listedBootloaders()
{
    DeviceTable table;
    usbListDevice(&table, bootloaderVendorId, bootloaderProductId);
    int count = 0;
    for (int row = 0; row < usbTableRows(table); ++row)
        if (table.manufacturer[size_t(row)] == bootloaderVendorString &&
            table.product[size_t(row)] == bootloaderProductString)
            ++count;
    return count;
}

// Where the system cannot tell places, an adapter's bootloader is told from
// others only by being the one there is: the box when it is not.
void severalBootloadersBox(QWidget *window)
{
    warningBox(window, severalBootloadersText, errorCaption);
}

// One attempt to open the bootloader at `place` (anywhere when the place is
// not known, and then only while it is the only one listed). One that is
// open elsewhere (InUse) is passed over. Returns 0 with the opened device in
// *boot and its path in *path, waitSeveral, or the code of the attempt.
int openBootloader(const std::string &place, UsbDevice *boot, std::string *path)
{
    if (place.empty() && listedBootloaders() > 1)
        return waitSeveral;
    UsbDevice opened = nullptr;
    const UsbError code = usbOpenAtPlace(&opened, path, place, bootloaderVendorId,
                                         bootloaderVendorString, bootloaderProductId,
                                         bootloaderProductString, UsbFeatureNumbered);
    if (code != UsbSuccess)
        return code;
    // Another one may have come while this one was opened.
    if (place.empty() && listedBootloaders() > 1) {
        usbCloseDevice(opened);
        return waitSeveral;
    }
    *boot = opened;
    return UsbSuccess;
}

// Tries to open the bootloader at `place` on the bus up to bootloaderAttempts
// times (driverInstallAttempts while its USB device is there without its HID
// interface, saying so in `window`'s status), pausing after each failed
// attempt but the last, and taking a stop the user asks for before each.
// Returns 0 once it opened, the device kept open in *boot and its path in
// *path; AccessDenied as soon as it has refused to be opened for
// accessDeniedAttempts attempts in a row, or at the last attempt;
// waitStopped when the user asked to stop; waitSeveral when the place is not
// known and more than one bootloader is listed; else the code of the last
// attempt.
int waitForBootloader(QWidget *window, const std::string &place, UsbDevice *boot,
                      std::string *path)
{
    int code = NotFound;
    int deniedInARow = 0;
    int installingInARow = 0;
    for (int attempt = 1;; ++attempt) {
        if (uiStopRequested())
            return waitStopped;
        code = openBootloader(place, boot, path);
        if (code == UsbSuccess || code == waitSeveral)
            return code;
        deniedInARow = code == AccessDenied ? deniedInARow + 1 : 0;
        if (deniedInARow == accessDeniedAttempts)
            return code;
        const bool installing =
            code == NotFound &&
            usbDeviceAtPlace(place, bootloaderVendorId, bootloaderProductId) == 1;
        installingInARow = installing ? installingInARow + 1 : 0;
        if (installingInARow == driverInstallNoticeAttempts)
            setStatus(window, statusInstallingDriver);
        if (attempt >= (installing ? driverInstallAttempts : bootloaderAttempts))
            return code;
        uiPause(bootloaderPollMs);
    }
}

// The upload of `image` into the opened bootloader, which is closed here.
int uploadInto(QWidget *window, UsbDevice boot, const FirmwareImage &image)
{
    setStatus(window, statusSwitching);
    const int uploaded = uploadDevice(window, boot, image, image.start, image.end);
    usbCloseDevice(boot);
    if (uploaded == uploadStopped)
        return SwitchStopped;
    return uploaded == 0 ? SwitchDone : SwitchUploadFailed;
}

// The reboot request to the opened adapter, the wait for its bootloader and
// the upload of `image`. The bootloader is waited for at `place`, the
// adapter's. The adapter's handle, and with it its lock, is kept until the
// bootloader is opened (or the wait has given up), so that the device is
// held by this program throughout.
int restartAndUpload(QWidget *window, UsbDevice adapter, const std::string &place,
                     const FirmwareImage &image)
{
    usbSetReport(adapter, Feature, rebootRequest, rebootRequestLength);
    UsbDevice boot = nullptr;
    std::string bootloaderPath;
    const int waited = waitForBootloader(window, place, &boot, &bootloaderPath);
    usbCloseDevice(adapter);
    if (waited == waitStopped)
        return SwitchStopped;
    if (waited == waitSeveral) {
        severalBootloadersBox(window);
        return SwitchSeveralBootloaders;
    }
    // The adapter did restart when its bootloader is there but may not be
    // opened: its node needs the same rights, so say that, not that the
    // adapter did not answer.
    if (waited == AccessDenied) {
        accessDeniedBox(window);
        return SwitchAccessDenied;
    }
    // There to the end, but held by another program: say so.
    if (waited == InUse) {
        warningBox(window, usbErrorMessage(InUse), errorCaption);
        return SwitchBootloaderInUse;
    }
    if (waited != UsbSuccess) {
        warningBox(window, noBootloaderText, errorCaption);
        return SwitchNoBootloader;
    }
    return uploadInto(window, boot, image);
}

// Everything from the open of the selected device to the end of the upload,
// with the place claimed: `device`, writing `image`.
int switchClaimedDevice(QWidget *window, const SelectedDevice &device, const FirmwareImage &image)
{
    const bool isAdapter = device.kind == DeviceAdapter;
    if (isAdapter)
        setStatus(window, statusRequesting);

    // Where places are not known, the bootloader the adapter restarts into
    // can be told from another only while there is no other.
    if (isAdapter && device.place.empty() && listedBootloaders() > 0) {
        severalBootloadersBox(window);
        return SwitchSeveralBootloaders;
    }

    // The selected row's device, and no other: opened (and so locked) by its
    // path, only if it still is what the row showed there, at the row's
    // place.
    UsbDevice opened = nullptr;
    const UsbError found = usbOpenPath(&opened, device.path, device.place, device.vendorId,
                                       device.vendor.c_str(), device.productId,
                                       device.product.c_str());
    if (found != UsbSuccess)
        return openFailed(window, found);
    // Busy first, then the last look at a stop: an interrupt from here on
    // finds the device busy, and one before it stops the switch here, before
    // anything is sent.
    uiDeviceBusy(true);
    int result = SwitchStopped;
    if (uiStopRequested())
        usbCloseDevice(opened);
    else
        result = isAdapter ? restartAndUpload(window, opened, device.place, image)
                           : uploadInto(window, opened, image);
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

bool switchSelectRow(const DeviceTable &table, int row, SelectedDevice *device)
{
    if (row < 0 || row >= usbTableRows(table))
        return false;
    const size_t r = size_t(row);
    SelectedDevice d;
    d.vendor = table.manufacturer[r];
    d.product = table.product[r];
    d.vendorIdText = table.vendorId[r];
    d.productIdText = table.productId[r];
    d.path = table.path[r];
    d.place = table.place[r];
    d.vendorId = int(std::strtol(d.vendorIdText.c_str(), nullptr, 16));
    d.productId = int(std::strtol(d.productIdText.c_str(), nullptr, 16));
    d.kind = deviceKind(d.vendorId, d.productId, d.vendor, d.product);
    *device = d;
    return true;
}

bool switchTouchedDevice(int result) { return switchOutcome(result).touchedDevice; }

int switchLoadFile(QWidget *window, const std::string &file, FirmwareImage *image, int checksumPolicy)
{
    resetImage(image);
    switch (parseIntelHex(window, file.c_str(), image, checksumPolicy)) {
    case HexLoaded:
        return SwitchDone;
    case HexBadChecksum:
        return SwitchBadChecksums;
    default:
        return SwitchFileRefused;
    }
}

int switchLoadedImage(QWidget *window, const SelectedDevice &device, const FirmwareImage &image)
{
    UsbClaim claim = nullptr;
    const UsbError claimed = usbClaimDevice(&claim, device.place, device.path);
    if (claimed != UsbSuccess) {
        // InUse: another program of ours is writing this device.
        warningBox(window, usbErrorMessage(claimed), errorCaption);
        return SwitchInUse;
    }
    const int result = switchClaimedDevice(window, device, image);
    usbReleaseClaim(claim);
    if (result == SwitchDone || result == SwitchUploadFailed)
        uiPause(afterUploadMs);
    return result;
}

int switchSelectedDevice(QWidget *window, const SelectedDevice &device, const std::string &file,
                         FirmwareImage *image)
{
    // The file first: a file that cannot be written leaves every device as
    // it is. The upload writes the image read here.
    const int loaded = switchLoadFile(window, file, image);
    return loaded == SwitchDone ? switchLoadedImage(window, device, *image) : loaded;
}
