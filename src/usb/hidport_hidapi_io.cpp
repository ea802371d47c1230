// Platform seam on macOS: the device's open and its reports through
// hidapi's. (Windows opens the device itself, in hidport_windows.cpp.)
#include <cerrno>

#include "usb/hidport_hidapi.h"

// Owns one open hidapi device from hidPortOpen until hidPortClose; the report functions only
// borrow it.
struct UsbDeviceHandle {
    hid_device *device;
};

UsbError hidPortOpen(const std::string &path, UsbDevice *device)
{
    if (!hidapiReady())
        return CommError;
    // Cleared so that an errno seen after a failed open was set during it, not left by an earlier
    // call.
    errno = 0;
    hid_device *opened = hid_open_path(path.c_str());
    if (!opened)
        return hidapiOpenFailure(path);
    *device = new UsbDeviceHandle{opened};
    return UsbSuccess;
}

void hidPortClose(UsbDevice device)
{
    if (!device)
        return;
    // Close first: the struct holds the pointer that hid_close needs.
    hid_close(device->device);
    delete device;
}

UsbError hidPortSendFeature(UsbDevice device, const unsigned char *buffer, int length)
{
    // Checked before the cast, which would turn -1 into the largest size_t.
    if (length < 0)
        return CommError;
    int sent = hid_send_feature_report(device->device, buffer, static_cast<size_t>(length));
    return sent < 0 ? CommError : UsbSuccess;
}

UsbError hidPortGetFeature(UsbDevice device, unsigned char *buffer, int *length)
{
    // At least one byte is needed, as buffer[0] carries the report ID in.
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
    // Only a negative result fails; a short count still returns UsbSuccess.
    return hid_write(device->device, buffer, static_cast<size_t>(length)) < 0 ? CommError
                                                                             : UsbSuccess;
}

UsbError hidPortRead(UsbDevice device, unsigned char *buffer, int *length)
{
    if (*length < 0)
        return CommError;
    int got = hid_read(device->device, buffer, static_cast<size_t>(*length));
    // On failure *length keeps the caller's size.
    if (got < 0)
        return CommError;
    *length = got;
    return UsbSuccess;
}
