// HID device access layer over the platform seam (usb/hidport.h).
#include "usb/usbcalls.h"

#include <cstdio>
#include <set>
#include <vector>

#include "usb/hidport.h"

namespace {

// Attached devices in enumeration order, one entry per path.
std::vector<HidPortEntry> enumerateDevices()
{
    std::vector<HidPortEntry> all;
    hidPortEnumerate(&all);
    std::vector<HidPortEntry> unique;
    std::set<std::string> seen;
    for (HidPortEntry &e : all)
        if (seen.insert(e.path).second)
            unique.push_back(std::move(e));
    return unique;
}

std::string hex4(unsigned short value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

char unknownErrorText[80];

}  // namespace

std::string usbNarrowString(const std::u16string &units)
{
    std::string text;
    for (size_t i = 0; i < units.size() && i < static_cast<size_t>(usbMaxStringUnits); ++i) {
        char16_t u = units[i];
        if (u == 0)
            break;
        text.push_back(u < 256 ? static_cast<char>(u) : '?');
    }
    return text;
}

UsbError usbOpenDevice(UsbDevice *device, int vendor, const char *vendorName, int product,
                       const char *productName)
{
    UsbError result = NotFound;
    for (const HidPortEntry &e : enumerateDevices()) {
        if (e.vendorId != vendor || e.productId != product)
            continue;
        if (vendorName && productName) {
            if (!e.manufacturerRead) {
                result = CommError;
                continue;
            }
            if (usbNarrowString(e.manufacturer) != vendorName) {
                result = NotFound;
                continue;
            }
            if (!e.productRead) {
                result = CommError;
                continue;
            }
            if (usbNarrowString(e.product) != productName) {
                result = NotFound;
                continue;
            }
        }
        UsbDevice opened = nullptr;
        result = hidPortOpen(e.path, &opened);
        if (result == UsbSuccess) {
            *device = opened;
            return UsbSuccess;
        }
    }
    return result;
}

int usbListDevice(const DeviceTable &table, int vendor, int product)
{
    int count = 0;
    for (const HidPortEntry &e : enumerateDevices()) {
        if (e.vendorId != vendor || e.productId != product)
            continue;
        ++count;
        if (!e.manufacturerRead || !e.productRead)
            continue;
        listAppend(table.window, table.manufacturerList, usbNarrowString(e.manufacturer));
        listAppend(table.window, table.productList, usbNarrowString(e.product));
        listAppend(table.window, table.vendorIdList, hex4(e.vendorId));
        listAppend(table.window, table.productIdList, hex4(e.productId));
    }
    return count;
}

UsbError usbSetReport(UsbDevice device, int reportType, const unsigned char *buffer, int length)
{
    switch (reportType) {
    case Output:
        return hidPortWrite(device, buffer, length);
    case Feature:
        return hidPortSendFeature(device, buffer, length);
    default:
        return CommError;
    }
}

UsbError usbGetReport(UsbDevice device, int reportType, int reportId, unsigned char *buffer,
                      int *length)
{
    if (reportType != Input && reportType != Feature)
        return CommError;
    buffer[0] = static_cast<unsigned char>(reportId);
    if (reportType == Input)
        return hidPortRead(device, buffer, length);
    return hidPortGetFeature(device, buffer, length);
}

void usbCloseDevice(UsbDevice device)
{
    if (device)
        hidPortClose(device);
}

const char *usbAccessHelp() { return hidPortAccessHelp(); }

const char *usbErrorMessage(UsbError code)
{
    switch (code) {
    case UsbSuccess:
        return "";
    case AccessDenied:
        return "Access to device denied";
    case NotFound:
        return "The specified device was not found";
    case CommError:
        return "Communication error with device";
    case InUse:
        return "The device is used by another application";
    default:
        std::snprintf(unknownErrorText, sizeof unknownErrorText, "Unknown USB error %d", code);
        return unknownErrorText;
    }
}
