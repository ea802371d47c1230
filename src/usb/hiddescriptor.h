// What a HID report descriptor says of its feature reports, read from its
// short and long items, as devices send them. For backends whose
// system hands out the descriptor's bytes (Linux: sysfs).
#pragma once

#include <cstddef>

// The UsbFeatureReports (usb/usbcalls.h) of the `size` bytes of a report
// descriptor at `bytes`: UsbFeatureNumbered when a Feature main item lies in a
// numbered report (a Report ID item before it), UsbFeatureUnnumbered when the
// Feature items outside any numbered report carry at least one byte,
// UsbFeatureNone when neither, UsbFeatureUnknown for items that run past the
// end (a descriptor that cannot be read whole).
int hidDescriptorFeatureReports(const unsigned char *bytes, size_t size);
