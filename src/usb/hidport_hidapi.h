// The hidapi backend of the platform seam: hidport_hidapi.cpp holds what
// Windows and macOS share, and one file per system (hidport_windows.cpp,
// hidport_macos.cpp) what differs between them. This header is their common
// ground and what their tests may call besides the seam of usb/hidport.h.
#pragma once

#include <string>

#include <hidapi.h>

#include "usb/hidport.h"

// ---- given by the system's file to hidport_hidapi.cpp ----

// Why the hid_open_path(path) that just returned null failed.
UsbError hidapiOpenFailure(const std::string &path);

// The place on the bus of the device that hidapi listed as `device`, kept
// across a restart on the same port; empty where the system cannot tell.
std::string hidapiPlaceOf(const hid_device_info &device);

// ---- given by hidport_hidapi.cpp, for its tests ----

// What enumeration makes of one hidapi record. A string hidapi could not
// read is null, or empty (hidapi 0.13.1's Windows backend stores "" when
// HidD_GetManufacturerString or HidD_GetProductString fails): either is
// taken as not read, as no device the program lists has an empty string.
HidPortEntry hidapiEntryOf(const hid_device_info &device);

// ---- given by hidport_windows.cpp, for its tests ----

// On Windows: the layer's code for a failed hid_open_path, from the error
// text hidapi recorded for it (hid_error(nullptr)), "<step>: (0x<8 hex
// digits>) <the system's text>", whose number is the Win32 error of the step
// that failed; for the open itself that is GetLastError() right after
// CreateFile. ERROR_ACCESS_DENIED is AccessDenied; ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME, ERROR_DEV_NOT_EXIST and
// ERROR_DEVICE_NOT_CONNECTED are NotFound; ERROR_SHARING_VIOLATION,
// ERROR_LOCK_VIOLATION and ERROR_BUSY are InUse; any other number, and a text
// without one (null included), CommError.
UsbError hidPortWindowsOpenFailure(const wchar_t *hidapiError);

// On Windows: the place on the bus made of the location paths of a USB
// device node (DEVPKEY_Device_LocationPaths: zero-terminated strings, the
// list ending with an empty one), as UTF-8: the first path, without a
// trailing "#USBMI(n)" (the interface of a composite device sits where its
// device sits). Empty for an empty list or one that names no USB port.
std::string hidPortWindowsPlaceOf(const wchar_t *locationPaths);
