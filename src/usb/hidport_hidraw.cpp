// Platform seam on Linux: the kernel's hidraw nodes, listed through libudev.
//
// Listing reads udev's view of sysfs and opens nothing, so a device whose
// node the user may not open is listed all the same. A device that leaves
// the bus while it is being listed (the adapter does exactly that while the
// switch polls for its bootloader) makes libudev hand back null for its
// attributes; such a device is left out. Opening is one open() of the node;
// reports are the hidraw ioctls and read()/write() on it.
//
// A device's place on the bus is the name of its USB device in sysfs
// ("3-1.4": bus 3, port 1 of the root hub, port 4 of the hub there), which
// stays when the device restarts on the same port.
//
// Two locks keep a second writer off a device, both flock() locks, which
// the kernel drops when their holder ends, however it ends:
//  - the node lock: every open of a node is followed by flock(LOCK_EX |
//    LOCK_NB) on its descriptor. It sits on the node's inode, so it holds in
//    every namespace, and only a process that may open the node can take it.
//    Two descriptions of one node conflict in one process as well.
//  - the claim of a place, which covers the seconds in which the adapter has
//    left the bus and its bootloader is not there yet: a lock file in the
//    user's own runtime folder ($XDG_RUNTIME_DIR, else /run/user/<euid>),
//    each taken only if the user owns it and no one else may write it; root
//    without one uses a folder of its own under /run. Another user cannot
//    create names there, so cannot block a switch; between users the node
//    lock alone keeps their writes apart. Without such a folder the claim is
//    skipped. The lock files stay (the runtime folder goes at logout).
//
// Devices coming and going are heard from udev's own netlink broadcasts (the
// "udev" source), which udevd sends once its rules have run and the node has
// its permissions, not from the kernel's, which come before the rules: a node
// opened right after a kernel event may still be root's. One monitor, opened
// at the first watch and kept for the program's run, hears the hidraw
// subsystem alone. Without udevd (a container, a bare initramfs) it hears
// nothing, and the list is read again only when the user asks.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libudev.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "usb/hiddescriptor.h"
#include "usb/hidport.h"

struct UsbDeviceHandle {
    int fd;
};

struct UsbClaimHandle {
    int fd;  // -1: no private folder, the claim was skipped
};

namespace {

constexpr const char *hidrawSubsystem = "hidraw";
constexpr const char *hidSubsystem = "hid";
constexpr const char *usbSubsystem = "usb";
constexpr const char *usbDeviceType = "usb_device";
constexpr unsigned usbBus = 3;  // BUS_USB, the first field of HID_ID
// The kernel takes at most this many bytes in one report (HID_MAX_BUFFER_SIZE).
constexpr int largestReport = 16384;

// Owns one udev object of type T, released with `unref`.
template <typename T, T *(*unref)(T *)>
struct UdevRef {
    T *p;
    explicit UdevRef(T *object) : p(object) {}
    ~UdevRef()
    {
        if (p)
            unref(p);
    }
    UdevRef(const UdevRef &) = delete;
    UdevRef &operator=(const UdevRef &) = delete;
};
using Udev = UdevRef<udev, udev_unref>;
using UdevEnumerate = UdevRef<udev_enumerate, udev_enumerate_unref>;
using UdevDevice = UdevRef<udev_device, udev_device_unref>;

// The monitor of hidPortWatch and its context, kept for the program's run.
udev *watchContext = nullptr;
udev_monitor *watchMonitor = nullptr;
constexpr const char *udevEventSource = "udev";

// ioctl, open, read and write, taken up again when a signal interrupts them.
template <typename Call>
long retrying(Call call)
{
    long result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

// A string attribute as UTF-16 code units; false when it can't be read (the
// device has gone, or never had that string).
bool readString(udev_device *device, const char *attribute, std::u16string *units)
{
    const char *value = udev_device_get_sysattr_value(device, attribute);
    if (!value)
        return false;
    std::string text(value);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    *units = hidPortUtf16(text);
    return true;
}

// A 16-bit hexadecimal ID attribute ("16c0"); false when it can't be read.
bool readId(udev_device *device, const char *attribute, unsigned short *id)
{
    const char *value = udev_device_get_sysattr_value(device, attribute);
    if (!value)
        return false;
    char *end = nullptr;
    const unsigned long number = std::strtoul(value, &end, 16);
    if (end == value || number > 0xFFFF)
        return false;
    *id = static_cast<unsigned short>(number);
    return true;
}

// The kernel's copy of the report descriptor, a sysfs file of the hid
// device that anyone may read (HID_MAX_DESCRIPTOR_SIZE bytes at most).
constexpr const char *reportDescriptorFile = "/report_descriptor";
constexpr size_t largestDescriptor = 4096;

// What the hid device's report descriptor says of its feature reports
// (UsbFeatureReports); UsbFeatureUnknown when it cannot be read.
int featureReportsOf(udev_device *hid)
{
    const char *syspath = udev_device_get_syspath(hid);
    if (!syspath)
        return UsbFeatureUnknown;
    const std::string file = std::string(syspath) + reportDescriptorFile;
    const int fd = static_cast<int>(retrying([&] { return long(open(file.c_str(), O_RDONLY | O_CLOEXEC)); }));
    if (fd < 0)
        return UsbFeatureUnknown;
    unsigned char bytes[largestDescriptor];
    size_t size = 0;
    for (;;) {
        const long got = retrying([&] { return long(read(fd, bytes + size, sizeof bytes - size)); });
        if (got < 0) {
            close(fd);
            return UsbFeatureUnknown;
        }
        if (got == 0 || (size += size_t(got)) == sizeof bytes)
            break;
    }
    close(fd);
    return size == 0 ? UsbFeatureUnknown : hidDescriptorFeatureReports(bytes, size);
}

// Whether `entry` has IDs of the `count` pairs of `wanted` (any, without).
bool isWanted(const HidPortEntry &entry, const UsbIds *wanted, int count)
{
    if (!wanted)
        return true;
    for (int i = 0; i < count; ++i)
        if (entry.vendorId == wanted[i].vendorId && entry.productId == wanted[i].productId)
            return true;
    return false;
}

// One hidraw device of the listing; false when it is to be left out. The
// report descriptor is read only for a wanted device.
bool describe(udev *context, const char *syspath, const UsbIds *wanted, int count,
              HidPortEntry *entry)
{
    UdevDevice raw(udev_device_new_from_syspath(context, syspath));
    if (!raw.p)
        return false;  // gone since the listing began
    const char *node = udev_device_get_devnode(raw.p);
    // Parents belong to the child: they are not released here.
    udev_device *hid = udev_device_get_parent_with_subsystem_devtype(raw.p, hidSubsystem, nullptr);
    if (!node || !hid)
        return false;
    const char *hidId = udev_device_get_property_value(hid, "HID_ID");
    unsigned bus = 0, vendor = 0, product = 0;
    if (!hidId || std::sscanf(hidId, "%x:%x:%x", &bus, &vendor, &product) != 3)
        return false;
    entry->path = node;
    if (bus == usbBus) {
        udev_device *usb =
            udev_device_get_parent_with_subsystem_devtype(raw.p, usbSubsystem, usbDeviceType);
        if (!usb || !readId(usb, "idVendor", &entry->vendorId) ||
            !readId(usb, "idProduct", &entry->productId))
            return false;
        entry->manufacturerRead = readString(usb, "manufacturer", &entry->manufacturer);
        entry->productRead = readString(usb, "product", &entry->product);
        if (const char *place = udev_device_get_sysname(usb))
            entry->place = place;
    } else {
        // Bluetooth, I2C and the like: no manufacturer string; the kernel's
        // name of the device stands for the product.
        entry->vendorId = static_cast<unsigned short>(vendor);
        entry->productId = static_cast<unsigned short>(product);
        const char *name = udev_device_get_property_value(hid, "HID_NAME");
        entry->manufacturerRead = true;
        entry->productRead = name != nullptr;
        if (name)
            entry->product = hidPortUtf16(name);
    }
    if (isWanted(*entry, wanted, count))
        entry->featureReports = featureReportsOf(hid);
    return true;
}

// The layer's code for the errno of a failed open() of a node.
UsbError openFailure(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return AccessDenied;
    case EBUSY:
        return InUse;
    default:
        // ENOENT, ENODEV, ENXIO: the node or its device has gone.
        return NotFound;
    }
}

// The rule that gives the user at the machine access to the adapters' nodes
// (packaging/udev/), where the package installs it and where a rule
// installed by hand goes.
constexpr const char *accessHelp =
    "On Linux the adapter's device node is root's until a udev rule gives you access.\n"
    "The Quenzel package installs the rule as /usr/lib/udev/rules.d/70-quenzel.rules and "
    "applies it at once.\n"
    "A rule installed by hand goes to /etc/udev/rules.d/70-quenzel.rules; these two commands "
    "apply it at once, without unplugging the adapter:\n"
    "    sudo udevadm control --reload-rules\n"
    "    sudo udevadm trigger --action=change --subsystem-match=hidraw";


bool reportLengthFits(int length) { return length >= 1 && length <= largestReport; }

// Takes the lock of an opened descriptor without waiting. Returns 0, InUse
// (another description holds it) or CommError.
UsbError lockDescriptor(int fd)
{
    const long locked = retrying([&] { return long(flock(fd, LOCK_EX | LOCK_NB)); });
    if (locked == 0)
        return UsbSuccess;
    return errno == EWOULDBLOCK ? InUse : CommError;
}

// Where the claims live: the user's runtime folder, or root's own folder.
constexpr const char *runtimeFolderVariable = "XDG_RUNTIME_DIR";
constexpr const char *userRuntimeFolders = "/run/user/";
constexpr const char *rootClaimFolder = "/run/quenzel";
constexpr const char *claimFilePrefix = "/quenzel-claim-";
constexpr const char *claimFileSuffix = ".lock";

// Whether `folder` is a folder that the effective user owns and no one else
// may write to.
bool isPrivateFolder(const std::string &folder)
{
    struct stat info {};
    if (folder.empty() || folder[0] != '/' || stat(folder.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder for claims, or "" when the user has no private one.
std::string claimFolder()
{
    if (const char *runtime = std::getenv(runtimeFolderVariable))
        if (isPrivateFolder(runtime))
            return runtime;
    const std::string user = userRuntimeFolders + std::to_string(geteuid());
    if (isPrivateFolder(user))
        return user;
    if (geteuid() == 0) {
        mkdir(rootClaimFolder, 0700);  // only root may create names in /run
        if (isPrivateFolder(rootClaimFolder))
            return rootClaimFolder;
    }
    return std::string();
}

// The lock file's name for a key: keys hold "/", spaces and more, so a hash.
std::string claimFile(const std::string &folder, const std::string &key)
{
    std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
    for (unsigned char c : key)
        hash = (hash ^ c) * 0x100000001b3u;
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return folder + claimFilePrefix + text + claimFileSuffix;
}

}  // namespace

// Every device, whatever is wanted: the strings and the report descriptors
// (of wanted devices) come from sysfs, with no request to the device.
void hidPortEnumerate(std::vector<HidPortEntry> *entries, const UsbIds *wanted, int count)
{
    Udev context(udev_new());
    if (!context.p)
        return;
    UdevEnumerate listing(udev_enumerate_new(context.p));
    if (!listing.p || udev_enumerate_add_match_subsystem(listing.p, hidrawSubsystem) < 0 ||
        udev_enumerate_scan_devices(listing.p) < 0)
        return;
    // udev lists the devices sorted by their sysfs paths.
    for (udev_list_entry *item = udev_enumerate_get_list_entry(listing.p); item;
         item = udev_list_entry_get_next(item)) {
        const char *syspath = udev_list_entry_get_name(item);
        HidPortEntry entry;
        if (syspath && describe(context.p, syspath, wanted, count, &entry))
            entries->push_back(std::move(entry));
    }
}

// A USB device by its sysfs name, which is its place: udev's usb_device of
// that name and those IDs, whether or not a hid driver has bound it.
int hidPortUsbPresent(const std::string &place, int vendor, int product)
{
    Udev context(udev_new());
    if (!context.p)
        return -1;
    UdevDevice usb(udev_device_new_from_subsystem_sysname(context.p, usbSubsystem, place.c_str()));
    if (!usb.p)
        return 0;
    const char *type = udev_device_get_devtype(usb.p);
    unsigned short vendorId = 0, productId = 0;
    if (!type || std::strcmp(type, usbDeviceType) != 0 || !readId(usb.p, "idVendor", &vendorId) ||
        !readId(usb.p, "idProduct", &productId))
        return 0;
    return vendorId == vendor && productId == product ? 1 : 0;
}

const char *hidPortAccessHelp() { return accessHelp; }

// Nothing is listed for lack of rights (listing opens nothing), but a device
// that is listed and then refused needs the rule all the same.
const char *hidPortNoDeviceHelp() { return accessHelp; }

// The node's permission bits for this user, as access() reads them: no open,
// so no device is taken from anyone and no program of ours is kept out.
UsbError hidPortMayOpen(const std::string &path)
{
    if (access(path.c_str(), R_OK | W_OK) == 0)
        return UsbSuccess;
    return openFailure(errno);
}

UsbError hidPortOpen(const std::string &path, UsbDevice *device)
{
    const int fd = static_cast<int>(retrying([&] { return long(open(path.c_str(), O_RDWR | O_CLOEXEC)); }));
    if (fd < 0)
        return openFailure(errno);
    const UsbError locked = lockDescriptor(fd);
    if (locked != UsbSuccess) {
        close(fd);
        return locked;
    }
    *device = new UsbDeviceHandle{fd};
    return UsbSuccess;
}

void hidPortClose(UsbDevice device)
{
    if (!device)
        return;
    close(device->fd);
    delete device;
}

UsbError hidPortSendFeature(UsbDevice device, const unsigned char *buffer, int length)
{
    if (!reportLengthFits(length))
        return CommError;
    // The kernel refuses fewer than two bytes itself, and sends nothing.
    const long sent = retrying([&] {
        return long(ioctl(device->fd, HIDIOCSFEATURE(length), const_cast<unsigned char *>(buffer)));
    });
    return sent < 0 ? CommError : UsbSuccess;
}

UsbError hidPortGetFeature(UsbDevice device, unsigned char *buffer, int *length)
{
    if (!reportLengthFits(*length))
        return CommError;
    // The reply's true length, report-ID byte included; the rest of the
    // buffer is left as it was.
    const long got = retrying([&] { return long(ioctl(device->fd, HIDIOCGFEATURE(*length), buffer)); });
    if (got < 0)
        return CommError;
    *length = static_cast<int>(got);
    return UsbSuccess;
}

UsbError hidPortClaim(const std::string &key, UsbClaim *claim)
{
    const std::string folder = claimFolder();
    if (folder.empty()) {
        *claim = new UsbClaimHandle{-1};
        return UsbSuccess;
    }
    const std::string file = claimFile(folder, key);
    const int fd = static_cast<int>(retrying([&] {
        return long(open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    }));
    if (fd < 0)
        return CommError;
    const UsbError locked = lockDescriptor(fd);
    if (locked != UsbSuccess) {
        close(fd);
        return locked;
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

UsbError hidPortWrite(UsbDevice device, const unsigned char *buffer, int length)
{
    if (!reportLengthFits(length))
        return CommError;
    const long written = retrying([&] { return long(write(device->fd, buffer, size_t(length))); });
    return written < 0 ? CommError : UsbSuccess;
}

UsbError hidPortRead(UsbDevice device, unsigned char *buffer, int *length)
{
    if (!reportLengthFits(*length))
        return CommError;
    const long got = retrying([&] { return long(read(device->fd, buffer, size_t(*length))); });
    if (got < 0)
        return CommError;
    *length = static_cast<int>(got);
    return UsbSuccess;
}

int hidPortWatch(void *)
{
    if (watchMonitor)
        return udev_monitor_get_fd(watchMonitor);
    if (!watchContext)
        watchContext = udev_new();
    if (!watchContext)
        return -1;
    udev_monitor *monitor = udev_monitor_new_from_netlink(watchContext, udevEventSource);
    if (!monitor)
        return -1;
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor, hidrawSubsystem, nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        udev_monitor_unref(monitor);
        return -1;
    }
    // libudev opens the socket non-blocking already; a read must never wait.
    const int fd = udev_monitor_get_fd(monitor);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        udev_monitor_unref(monitor);
        return -1;
    }
    watchMonitor = monitor;
    return fd;
}

void hidPortWatchRead()
{
    if (!watchMonitor)
        return;
    // Every message waiting, each a hidraw device added, removed or changed
    // (the filter lets no other subsystem through).
    bool changed = false;
    while (udev_device *device = udev_monitor_receive_device(watchMonitor)) {
        changed = true;
        udev_device_unref(device);
    }
    if (changed)
        hidPortDevicesChanged();
}

// Linux tells of devices through the descriptor alone.
void hidPortWatchMessage(const char *, void *) {}
