// Platform seam on Windows and macOS, over hidapi. (Linux has its own,
// hidport_hidraw.cpp.)
#include <cerrno>
#include <cwchar>

#include <hidapi.h>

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

constexpr const char *accessHelp =
    "The system did not let Quenzel open the adapter. Close any other program that uses it, "
    "then unplug the adapter and plug it in again.";

}  // namespace

const char *hidPortAccessHelp() { return accessHelp; }

void hidPortEnumerate(std::vector<HidPortEntry> *entries)
{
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
}

UsbError hidPortOpen(const std::string &path, UsbDevice *device)
{
    if (!hidapiReady())
        return CommError;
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
