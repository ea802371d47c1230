// Platform seam on Windows and macOS, over hidapi: what the two share.
// (Linux has its own, hidport_hidraw.cpp.) Why an open failed, where a
// device sits on the bus and how a device is claimed differ between the two
// and live in hidport_windows.cpp and hidport_macos.cpp.
#include <cerrno>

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

// hidapi's wide strings are UTF-32 where wchar_t has 32 bits (macOS) and
// UTF-16 on Windows; the layer works on UTF-16 code units.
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

// A device string as hidapi gives it; false when it was not read.
bool readString(const wchar_t *text, std::u16string *units)
{
    if (!text || !*text)
        return false;
    *units = toUtf16(text);
    return true;
}

}  // namespace

HidPortEntry hidapiEntryOf(const hid_device_info &d)
{
    HidPortEntry e;
    e.path = d.path ? d.path : "";
    e.vendorId = d.vendor_id;
    e.productId = d.product_id;
    e.manufacturerRead = readString(d.manufacturer_string, &e.manufacturer);
    e.productRead = readString(d.product_string, &e.product);
    e.place = hidapiPlaceOf(d);
    return e;
}

void hidPortEnumerate(std::vector<HidPortEntry> *entries)
{
    if (!hidapiReady())
        return;
    hid_device_info *all = hid_enumerate(0, 0);
    for (const hid_device_info *d = all; d; d = d->next)
        entries->push_back(hidapiEntryOf(*d));
    hid_free_enumeration(all);
}

UsbError hidPortOpen(const std::string &path, UsbDevice *device)
{
    if (!hidapiReady())
        return CommError;
    errno = 0;
    hid_device *opened = hid_open_path(path.c_str());
    if (!opened)
        return hidapiOpenFailure(path);
    *device = new UsbDeviceHandle{opened};
    return UsbSuccess;
}

// hidapi has no way to ask without opening: the device is opened as the
// switch opens it and closed at once. An open by someone else shares the
// device, so nobody is kept out; a device the system keeps for itself (a
// keyboard on Windows) or another program holds alone is refused, as the
// switch would be.
UsbError hidPortMayOpen(const std::string &path)
{
    UsbDevice device = nullptr;
    const UsbError code = hidPortOpen(path, &device);
    if (code == UsbSuccess)
        hidPortClose(device);
    return code;
}

// Windows and macOS list a device without opening it and need no rule for
// it: the general advice is all there is.
const char *hidPortNoDeviceHelp() { return ""; }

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
