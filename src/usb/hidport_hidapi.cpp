// Platform seam over hidapi (hidraw backend on Linux; the same source builds
// against hidapi on Windows and macOS).
//
// On Linux the attached devices are listed from sysfs here rather than by
// hid_enumerate: hidapi 0.13.1 dereferences a null uevent when a device
// leaves the bus while it enumerates, which is exactly what the adapter does
// while the switch polls for its bootloader. Opening, reports and closing
// stay hidapi's.
#include <cerrno>
#include <cwchar>

#include <hidapi.h>

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "usb/hidport.h"

struct UsbDeviceHandle {
    hid_device *device;
};

namespace {

bool hidapiReady()
{
    static const bool ready = hid_init() == 0;
    return ready;
}

#if !defined(__linux__)
// hidapi's wide strings are UTF-32 where wchar_t has 32 bits (Linux, macOS)
// and UTF-16 on Windows; the layer works on UTF-16 code units.
std::u16string toUtf16(const wchar_t *text)
{
    std::u16string units;
    for (; *text; ++text) {
        if (sizeof(wchar_t) > 2)
            hidPortAppendUtf16(&units, static_cast<char32_t>(*text));
        else
            units.push_back(static_cast<char16_t>(*text));
    }
    return units;
}
#endif

// Why opening `path` failed, from the error number that open() left.
UsbError openFailure(const std::string &path, int error)
{
    switch (error) {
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
#if !defined(_WIN32)
    // hidapi may have called something that changed errno after the failed
    // open(); ask the file system once more.
    if (access(path.c_str(), R_OK | W_OK) != 0) {
        if (errno == EACCES || errno == EPERM)
            return AccessDenied;
        if (errno == ENOENT)
            return NotFound;
    }
#else
    (void)path;
#endif
    return NotFound;
}

#if defined(__linux__)

const char *const hidrawClass = "/sys/class/hidraw";
constexpr unsigned usbBus = 3;  // BUS_USB in HID_ID

// The whole of a small sysfs file; false when it cannot be read (the device
// has gone, or never had that attribute).
bool readAttribute(const std::string &path, std::string *text)
{
    std::FILE *file = std::fopen(path.c_str(), "re");
    if (!file)
        return false;
    char buffer[4096];
    const size_t length = std::fread(buffer, 1, sizeof buffer, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return false;
    text->assign(buffer, length);
    return true;
}

// A string attribute: its text without the line end sysfs adds.
bool readStringAttribute(const std::string &path, std::string *text)
{
    if (!readAttribute(path, text))
        return false;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
        text->pop_back();
    return true;
}

// The value of `key`=... in a uevent file's text, or empty.
std::string ueventValue(const std::string &uevent, const char *key)
{
    const std::string prefix = std::string(key) + "=";
    size_t at = 0;
    while (at < uevent.size()) {
        size_t end = uevent.find('\n', at);
        if (end == std::string::npos)
            end = uevent.size();
        if (uevent.compare(at, prefix.size(), prefix) == 0)
            return uevent.substr(at + prefix.size(), end - at - prefix.size());
        at = end + 1;
    }
    return std::string();
}

// The USB device above a HID device's sysfs directory: the first ancestor
// with an idVendor attribute.
std::string usbDeviceDirectory(std::string directory)
{
    while (directory.size() > 1) {
        const size_t slash = directory.rfind('/');
        if (slash == std::string::npos || slash == 0)
            break;
        directory.erase(slash);
        if (access((directory + "/idVendor").c_str(), F_OK) == 0)
            return directory;
    }
    return std::string();
}

// Lists the hidraw nodes in the order of their sysfs paths, as udev lists
// them. A device that goes away half way through is left out, not misread.
void enumerateSysfs(std::vector<HidPortEntry> *entries)
{
    std::vector<std::pair<std::string, std::string>> nodes;  // sysfs path, node name
    if (DIR *dir = opendir(hidrawClass)) {
        while (const dirent *e = readdir(dir)) {
            if (std::strncmp(e->d_name, "hidraw", 6) != 0)
                continue;
            char real[PATH_MAX];
            const std::string link = std::string(hidrawClass) + "/" + e->d_name;
            if (realpath(link.c_str(), real))
                nodes.emplace_back(real, e->d_name);
        }
        closedir(dir);
    }
    std::sort(nodes.begin(), nodes.end());

    for (const auto &[sysfsPath, name] : nodes) {
        std::string uevent;
        if (!readAttribute(sysfsPath + "/device/uevent", &uevent))
            continue;
        unsigned bus = 0, vendor = 0, product = 0;
        if (std::sscanf(ueventValue(uevent, "HID_ID").c_str(), "%x:%x:%x", &bus, &vendor,
                        &product) != 3)
            continue;
        HidPortEntry e;
        e.path = "/dev/" + name;
        e.vendorId = static_cast<unsigned short>(vendor);
        e.productId = static_cast<unsigned short>(product);
        std::string text;
        if (bus == usbBus) {
            char real[PATH_MAX];
            const std::string usb = realpath((sysfsPath + "/device").c_str(), real)
                                        ? usbDeviceDirectory(real)
                                        : std::string();
            e.manufacturerRead = !usb.empty() && readStringAttribute(usb + "/manufacturer", &text);
            if (e.manufacturerRead)
                e.manufacturer = hidPortUtf16(text);
            e.productRead = !usb.empty() && readStringAttribute(usb + "/product", &text);
            if (e.productRead)
                e.product = hidPortUtf16(text);
        } else {
            // Bluetooth, I2C and the like: no manufacturer string; the
            // kernel's name of the device stands for the product.
            e.manufacturerRead = true;
            e.productRead = true;
            e.product = hidPortUtf16(ueventValue(uevent, "HID_NAME"));
        }
        entries->push_back(std::move(e));
    }
}

// Opens the node once ourselves before hidapi does: the error number of our
// own open() tells a missing right from a vanished device, and a node that
// no longer answers as a hidraw device is not handed to hid_open_path, which
// in hidapi 0.13.1 writes into freed memory on that path.
UsbError checkNode(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return openFailure(path, errno);
    int size = 0;
    const bool answers = ioctl(fd, HIDIOCGRDESCSIZE, &size) >= 0;
    close(fd);
    return answers ? UsbSuccess : NotFound;
}

#endif

}  // namespace

void hidPortEnumerate(std::vector<HidPortEntry> *entries)
{
#if defined(__linux__)
    enumerateSysfs(entries);
#else
    if (!hidapiReady())
        return;
    hid_device_info *all = hid_enumerate(0, 0);
    for (const hid_device_info *d = all; d; d = d->next) {
        HidPortEntry e;
        e.path = d->path ? d->path : "";
        e.vendorId = d->vendor_id;
        e.productId = d->product_id;
        e.manufacturerRead = d->manufacturer_string != nullptr;
        if (e.manufacturerRead)
            e.manufacturer = toUtf16(d->manufacturer_string);
        e.productRead = d->product_string != nullptr;
        if (e.productRead)
            e.product = toUtf16(d->product_string);
        entries->push_back(std::move(e));
    }
    hid_free_enumeration(all);
#endif
}

UsbError hidPortOpen(const std::string &path, UsbDevice *device)
{
    if (!hidapiReady())
        return CommError;
#if defined(__linux__)
    if (UsbError checked = checkNode(path); checked != UsbSuccess)
        return checked;
#endif
    errno = 0;
    hid_device *opened = hid_open_path(path.c_str());
    const int error = errno;
    if (!opened)
        return openFailure(path, error);
    *device = new UsbDeviceHandle{opened};
    return UsbSuccess;
}

void hidPortClose(UsbDevice device)
{
    if (!device)
        return;
    hid_close(device->device);
    delete device;
}

UsbError hidPortSendFeature(UsbDevice device, const unsigned char *buffer, int length)
{
    if (length < 0)
        return CommError;
    int sent = hid_send_feature_report(device->device, buffer, static_cast<size_t>(length));
    return sent < 0 ? CommError : UsbSuccess;
}

UsbError hidPortGetFeature(UsbDevice device, unsigned char *buffer, int *length)
{
    if (*length < 1)
        return CommError;
    int got = hid_get_feature_report(device->device, buffer, static_cast<size_t>(*length));
    if (got < 0)
        return CommError;
    *length = got;
    return UsbSuccess;
}

UsbError hidPortWrite(UsbDevice device, const unsigned char *buffer, int length)
{
    if (length < 0)
        return CommError;
    return hid_write(device->device, buffer, static_cast<size_t>(length)) < 0 ? CommError
                                                                             : UsbSuccess;
}

UsbError hidPortRead(UsbDevice device, unsigned char *buffer, int *length)
{
    if (*length < 0)
        return CommError;
    int got = hid_read(device->device, buffer, static_cast<size_t>(*length));
    if (got < 0)
        return CommError;
    *length = got;
    return UsbSuccess;
}
