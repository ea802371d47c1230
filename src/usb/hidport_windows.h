// What hidport_windows.cpp offers its tests besides the seam of
// usb/hidport.h: the pieces of the Windows backend that a test can drive on
// their own, without a device (Windows builds only).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "usb/usbcalls.h"

// The layer's code for a Win32 error of a device's open (GetLastError()
// right after CreateFileW, or after a HID call on the new handle):
// ERROR_ACCESS_DENIED is AccessDenied; ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME, ERROR_DEV_NOT_EXIST,
// ERROR_DEVICE_NOT_CONNECTED, ERROR_NO_SUCH_DEVICE (433) and
// ERROR_DEVICE_REMOVED (a device that went away) are NotFound; ERROR_SHARING_VIOLATION,
// ERROR_LOCK_VIOLATION and ERROR_BUSY are InUse; any other, CommError.
UsbError hidPortWindowsOpenError(DWORD error);

// Opens `path` for reading and writing as the backend opens a device, with
// FILE_FLAG_OVERLAPPED, letting others read but not write. With `beside`,
// where that meets a holder that writes and lets others write
// (ERROR_SHARING_VIOLATION), once more letting others write too: then
// beside that holder, and beside a second such open of ours. Returns the
// handle, or INVALID_HANDLE_VALUE with GetLastError() set.
HANDLE hidPortWindowsOpenFile(const std::wstring &path, bool beside);

// The place on the bus made of the location paths of a USB device node
// (DEVPKEY_Device_LocationPaths: zero-terminated strings, the list ending
// with an empty one), as UTF-8: the first path that names a USB port,
// without a trailing "#USBMI(n)" (the interface of a composite device sits
// where its device sits). Empty for a null or empty list, or one that names
// no USB port.
std::string hidPortWindowsPlaceOf(const wchar_t *locationPaths);

// The place on the bus of the HID interface at `path`, read through the
// configuration manager; empty where it cannot be told.
std::string hidPortWindowsPlaceOfInterface(const std::string &path);

// How long one report may take before it is given up: the kernel's limit
// for a control request, which Linux applies by itself.
constexpr DWORD hidPortWindowsReportTimeout = 5000;

// One overlapped request on a handle, with its event and its buffer. Kept on
// the heap: a request that does not end even once cancelled is left to the
// system with both, never freed while the system may still write to them.
struct HidPortWindowsRequest {
    OVERLAPPED overlapped;
    std::vector<unsigned char> buffer;
};

// Issues the request: DeviceIoControl, ReadFile or WriteFile on `file` with
// request->overlapped and request->buffer; returns what that call returned
// (FALSE with GetLastError() ERROR_IO_PENDING while it goes on).
using HidPortWindowsStart = BOOL (*)(HANDLE file, HidPortWindowsRequest *request);

// Runs one request on `file` (opened with FILE_FLAG_OVERLAPPED) with
// `buffer` as its buffer, and waits at most `milliseconds` for it; past that
// it is cancelled (CancelIoEx). A call still waiting is also cancelled when
// the user has asked the switch to stop (uiStopRequested(), looked at every
// 100 ms of the wait). Returns 0 and stores the buffer as the call left it in
// *result and the bytes it moved in *bytes; CommError when the call failed,
// took too long or was stopped (nothing stored).
UsbError hidPortWindowsBoundedCall(HANDLE file, std::vector<unsigned char> buffer,
                                   HidPortWindowsStart start, DWORD milliseconds,
                                   std::vector<unsigned char> *result, DWORD *bytes);

// The window whose procedure the system sends the notifications of HID
// devices to, as hidPortWatch registered them; null when none is registered.
HWND hidPortWindowsNewsWindow();
