// The hidapi backend of the platform seam: hidport_hidapi.cpp holds what
// Windows and macOS share (the listing), and the system's files what differs
// between them (hidport_windows.cpp; hidport_macos.cpp with
// hidport_hidapi_io.cpp, hidapi's open and reports). This header is their
// common ground and what their tests may call besides the seam of
// usb/hidport.h; hidport_windows.h has the Windows file's own.
#pragma once

#include <string>

#include <hidapi.h>

#include "usb/hidport.h"

// ---- given by the system's file to hidport_hidapi.cpp ----

// The place on the bus of the device that hidapi listed as `device`, kept
// across a restart on the same port; empty where the system cannot tell.
std::string hidapiPlaceOf(const hid_device_info &device);

// What the report descriptor of the device that hidapi listed as `device`
// says of its feature reports (UsbFeatureReports); UsbFeatureUnknown where
// the system does not tell.
int hidapiFeatureReportsOf(const hid_device_info &device);

// ---- given by hidport_hidapi.cpp ----

// Whether hid_init() succeeded (it runs once, on the first call).
bool hidapiReady();

// For its tests:

// What enumeration makes of one hidapi record. A string hidapi could not
// read is null, or empty (hidapi 0.13.1's Windows backend stores "" when
// HidD_GetManufacturerString or HidD_GetProductString fails): either is
// taken as not read, as no device the program lists has an empty string.
HidPortEntry hidapiEntryOf(const hid_device_info &device);

// ---- given by hidport_macos.cpp to hidport_hidapi_io.cpp ----

// Why the hid_open_path(path) that just returned null failed.
UsbError hidapiOpenFailure(const std::string &path);
