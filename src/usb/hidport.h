// The platform seam under the HID layer. One source file per platform
// implements it: hidport_hidapi.cpp for real devices, the simulated bus for
// tests and the demo. usbcalls.cpp is its only caller; every function returns
// the layer's own codes, converted from the platform's errors here at the
// edge.
#pragma once

#include <string>
#include <vector>

#include "usb/usbcalls.h"

// What enumeration knows of one attached HID device without opening it.
struct HidPortEntry {
    std::string path;
    unsigned short vendorId = 0;
    unsigned short productId = 0;
    bool manufacturerRead = false;  // false: the string could not be read
    std::u16string manufacturer;    // UTF-16 code units
    bool productRead = false;
    std::u16string product;
};

// Appends every attached HID device to *entries in the platform's order. A
// path may appear more than once; the caller keeps the first.
void hidPortEnumerate(std::vector<HidPortEntry> *entries);

// Opens the device at `path`. Returns 0 and stores the handle, or
// AccessDenied (no rights), NotFound (gone), InUse, CommError.
UsbError hidPortOpen(const std::string &path, UsbDevice *device);

// Releases a handle from hidPortOpen.
void hidPortClose(UsbDevice device);

// Sends a feature report: `length` bytes, byte 0 the report ID (0 for an
// unnumbered report). Returns 0 or CommError.
UsbError hidPortSendFeature(UsbDevice device, const unsigned char *buffer, int length);

// Reads the feature report whose ID is in buffer[0]; *length in: the buffer's
// size, out: bytes received including byte 0. Returns 0 or CommError.
UsbError hidPortGetFeature(UsbDevice device, unsigned char *buffer, int *length);

// Writes an output report (byte 0 the report ID). Returns 0 or CommError.
UsbError hidPortWrite(UsbDevice device, const unsigned char *buffer, int length);

// Reads one input report, blocking; *length in: size, out: bytes read.
// Returns 0 or CommError.
UsbError hidPortRead(UsbDevice device, unsigned char *buffer, int *length);
