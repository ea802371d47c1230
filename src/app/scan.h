// Which devices the program lists, and in what order: the window's list and
// the command line's show the same rows.
#pragma once

#include "usb/usbcalls.h"

// Vendor and product IDs that a scan lists, in this order. The first pair
// is the HID bootloader's, written through its numbered feature reports; an
// adapter's row goes to the HID device that takes the reboot request, an
// unnumbered feature report.
using ScanEntry = UsbIds;
constexpr ScanEntry scanTable[] = {
    {0x16C0, 0x05DF, UsbFeatureNumbered},
    {0x16C0, 0x27DC, UsbFeatureUnnumbered},
    {0x0810, 0xE501, UsbFeatureUnnumbered},
    {0x16C0, 0x27DA, UsbFeatureUnnumbered},
};

// Empties `table` and lists the attached devices into it, scan-table row by
// row, each in enumeration order, from one enumeration. Returns the number of devices whose IDs
// matched, listed or not (a device whose strings cannot be read is counted
// but gets no row).
int scanDevices(DeviceTable *table);
