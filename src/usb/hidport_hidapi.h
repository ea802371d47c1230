// What the hidapi backend (hidport_hidapi.cpp) offers its own tests beyond
// the seam of usb/hidport.h.
#pragma once

#include "usb/hidport.h"

// On Windows: the layer's code for a failed hid_open_path, from the error
// text hidapi recorded for it (hid_error(nullptr)), "<step>: (0x<8 hex
// digits>) <the system's text>", whose number is the Win32 error of the step that failed;
// for the open itself that is GetLastError() right after CreateFile.
// ERROR_ACCESS_DENIED is AccessDenied; ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME, ERROR_DEV_NOT_EXIST and
// ERROR_DEVICE_NOT_CONNECTED are NotFound;
// ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION and ERROR_BUSY are InUse;
// any other number, and a text without one (null included), CommError.
UsbError hidPortWindowsOpenFailure(const wchar_t *hidapiError);
