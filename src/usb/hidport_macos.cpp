// What the hidapi backend does the macOS way: why an open failed, where a
// device sits on the bus, how a device is claimed. (Not built or tried here:
// our machines run Debian.)
//
// No place on the bus is read on macOS (the IOHIDDevice's location ID would
// give it), so the switch follows the adapter into its bootloader by its IDs
// and strings alone there, and only while one bootloader is listed. A claim
// is flock() on a lock file in the user's own temporary folder (the one
// confstr(_CS_DARWIN_USER_TEMP_DIR) names, or $TMPDIR), taken only if the
// user owns it and no one else may write it, never in the shared /tmp, so
// that no other user can create the name first; the system drops the lock
// when its holder ends. Without such a folder the claim is skipped. The
// device itself is opened by hidapi, which on macOS seizes it (an exclusive
// open) by default, so a second writer's open is refused.
//
// Devices coming and going: I/O Kit's notifications of IOHIDDevice services
// that appear and terminate, on a notification port whose run-loop source
// sits in the main run loop, which Qt's event loop runs on macOS (also in
// its modal loops: common modes). Nothing is opened, so no permission is
// asked for.
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/hid/IOHIDKeys.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "usb/hidport_hidapi.h"

struct UsbClaimHandle {
    int fd;  // -1: no private folder, the claim was skipped
};

namespace {

constexpr const char *temporaryFolderVariable = "TMPDIR";
constexpr const char *claimFilePrefix = "com.vadrell.Quenzel.claim.";

// Whether `folder` is a folder that the effective user owns and no one else
// may write to.
bool isPrivateFolder(const std::string &folder)
{
    struct stat info {};
    if (folder.empty() || folder[0] != '/' || stat(folder.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The user's own temporary folder, without its trailing "/", or "" when
// there is none that passes isPrivateFolder.
std::string claimFolder()
{
    std::string candidates[2];
    char folder[1024];
    const size_t length = confstr(_CS_DARWIN_USER_TEMP_DIR, folder, sizeof folder);
    if (length > 0 && length <= sizeof folder)
        candidates[0] = folder;
    if (const char *temporary = std::getenv(temporaryFolderVariable))
        candidates[1] = temporary;
    for (std::string &candidate : candidates) {
        while (candidate.size() > 1 && candidate.back() == '/')
            candidate.pop_back();
        if (isPrivateFolder(candidate))
            return candidate;
    }
    return std::string();
}

constexpr const char *accessHelp =
    "The system did not let Quenzel open the adapter. Close any other program that uses it, "
    "then unplug the adapter and plug it in again. macOS may ask you to allow Quenzel "
    "Input Monitoring in System Settings.";

// The notification port of hidPortWatch, made once for the program's run.
IONotificationPortRef watchPort = nullptr;
io_iterator_t appearing = 0;
io_iterator_t terminating = 0;

// Takes every service the iterator holds, which arms its notification for
// the next; returns whether there was one.
bool drain(io_iterator_t services)
{
    bool any = false;
    while (io_object_t service = IOIteratorNext(services)) {
        any = true;
        IOObjectRelease(service);
    }
    return any;
}

void servicesChanged(void *, io_iterator_t services)
{
    if (drain(services))
        hidPortDevicesChanged();
}

// Asks for `notification` (kIOFirstMatchNotification, kIOTerminatedNotification)
// of HID devices into *services and arms it; false when I/O Kit refuses.
bool notify(const io_name_t notification, io_iterator_t *services)
{
    // The matching dictionary is consumed by the call.
    CFMutableDictionaryRef matching = IOServiceMatching(kIOHIDDeviceKey);
    if (!matching)
        return false;
    if (IOServiceAddMatchingNotification(watchPort, notification, matching, servicesChanged, nullptr,
                                         services) != KERN_SUCCESS)
        return false;
    // The devices there now are not news: the list was read at the start.
    drain(*services);
    return true;
}

}  // namespace

int hidPortWatch(void *)
{
    if (watchPort)
        return -1;
    // MACH_PORT_NULL: the default main port, under any name the SDK gives it.
    watchPort = IONotificationPortCreate(MACH_PORT_NULL);
    if (!watchPort)
        return -1;
    CFRunLoopAddSource(CFRunLoopGetMain(), IONotificationPortGetRunLoopSource(watchPort),
                       kCFRunLoopCommonModes);
    notify(kIOFirstMatchNotification, &appearing);
    notify(kIOTerminatedNotification, &terminating);
    return -1;
}

// The news comes through the run loop, as calls of servicesChanged.
void hidPortWatchRead() {}
void hidPortWatchMessage(const char *, void *) {}

UsbError hidapiOpenFailure(const std::string &path)
{
    switch (errno) {
    case EACCES:
    case EPERM:
        return AccessDenied;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return NotFound;
    case EBUSY:
        return InUse;
    default:
        break;
    }
    // hidapi may have called something that changed errno after the failed
    // open(); ask the file system once more.
    if (access(path.c_str(), R_OK | W_OK) != 0) {
        if (errno == EACCES || errno == EPERM)
            return AccessDenied;
        if (errno == ENOENT)
            return NotFound;
    }
    return NotFound;
}

std::string hidapiPlaceOf(const hid_device_info &) { return std::string(); }

const char *hidPortAccessHelp() { return accessHelp; }

UsbError hidPortClaim(const std::string &key, UsbClaim *claim)
{
    const std::string folder = claimFolder();
    if (folder.empty()) {
        *claim = new UsbClaimHandle{-1};
        return UsbSuccess;
    }
    std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a: keys hold "/" and more
    for (unsigned char c : key)
        hash = (hash ^ c) * 0x100000001b3u;
    char name[48];
    std::snprintf(name, sizeof name, "%s%016llx.lock", claimFilePrefix,
                  static_cast<unsigned long long>(hash));
    const std::string path = folder + "/" + name;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return CommError;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? InUse : CommError;
    }
    *claim = new UsbClaimHandle{fd};
    return UsbSuccess;
}

void hidPortReleaseClaim(UsbClaim claim)
{
    if (!claim)
        return;
    if (claim->fd >= 0)
        close(claim->fd);
    delete claim;
}

// The report descriptor is not read here: one row per path, as hidapi lists them.
int hidapiFeatureReportsOf(const hid_device_info &) { return UsbFeatureUnknown; }

// The USB device without its HID interface is not looked for here.
int hidPortUsbPresent(const std::string &, int, int) { return -1; }
