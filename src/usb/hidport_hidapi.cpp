// Platform seam on Windows and macOS, over hidapi. (Linux has its own,
// hidport_hidraw.cpp.)
//
// Why an open failed is told differently on the two: hidapi's Windows
// backend never sets errno, but records the Win32 error of the step that
// failed in its error text; on macOS errno is what is left.
#include <cerrno>
#include <cwchar>
#include <iterator>

#include <hidapi.h>

#if defined(_WIN32)
#include <winerror.h>
#else
#include <unistd.h>
#endif

#include "usb/hidport_hidapi.h"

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

#if defined(_WIN32)

// hid_open_path (hidapi 0.13.1, windows/hid.c) opens the path with
// CreateFileW for reading and writing and, when that fails, once more
// without access rights (enough for feature reports, which is all the
// program sends), and records the second open's error as
// "open_device: (0x%08X) <text>" straight after it; a later step that
// fails (the device is no HID device, or went away) is recorded the same
// way. GetLastError() itself is not to be relied on once hid_open_path has
// returned: FormatMessageW, calloc, free and CloseHandle(INVALID_HANDLE_VALUE)
// run after the failed call, and none of them promises to leave it alone.
constexpr wchar_t errorNumberStart[] = L": (0x";
constexpr int errorNumberDigits = 8;

struct Win32OpenError {
    unsigned long error;
    UsbError code;
};
constexpr Win32OpenError win32OpenErrors[] = {
    {ERROR_ACCESS_DENIED, AccessDenied},
    {ERROR_FILE_NOT_FOUND, NotFound},
    {ERROR_PATH_NOT_FOUND, NotFound},
    {ERROR_INVALID_NAME, NotFound},
    {ERROR_DEV_NOT_EXIST, NotFound},
    {ERROR_DEVICE_NOT_CONNECTED, NotFound},
    {ERROR_SHARING_VIOLATION, InUse},
    {ERROR_LOCK_VIOLATION, InUse},
    {ERROR_BUSY, InUse},
};

int hexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// The Win32 error in hidapi's error text; false when it holds none.
bool win32ErrorOf(const wchar_t *text, unsigned long *error)
{
    const wchar_t *at = text ? std::wcsstr(text, errorNumberStart) : nullptr;
    if (!at)
        return false;
    at += std::size(errorNumberStart) - 1;
    unsigned long value = 0;
    for (int i = 0; i < errorNumberDigits; ++i) {
        const int digit = hexDigit(at[i]);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<unsigned long>(digit);
    }
    if (at[errorNumberDigits] != L')')
        return false;
    *error = value;
    return true;
}

// Why the hid_open_path just returned failed.
UsbError openFailure(const std::string &) { return hidPortWindowsOpenFailure(hid_error(nullptr)); }

#else

// Why opening `path` failed, from the error number that open() left.
UsbError openFailure(const std::string &path)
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

#endif

constexpr const char *accessHelp =
    "The system did not let Quenzel open the adapter. Close any other program that uses it, "
    "then unplug the adapter and plug it in again.";

}  // namespace

const char *hidPortAccessHelp() { return accessHelp; }

#if defined(_WIN32)
UsbError hidPortWindowsOpenFailure(const wchar_t *hidapiError)
{
    unsigned long error = 0;
    if (!win32ErrorOf(hidapiError, &error))
        return CommError;
    for (const Win32OpenError &known : win32OpenErrors)
        if (known.error == error)
            return known.code;
    return CommError;
}
#endif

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
    if (!opened)
        return openFailure(path);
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
