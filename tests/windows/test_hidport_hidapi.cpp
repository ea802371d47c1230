// The HID layer's Windows backend (src/usb/hidport_hidapi.cpp) under Wine:
// why an open failed, read from hidapi's record of the Win32 error, for
// recorded texts and for opens that really fail.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <iterator>
#include <string>

#include "usb/hidport_hidapi.h"
#include "usb/usbcalls.h"

namespace {

// hidapi's record of a failed Win32 call (windows/hid.c,
// register_winapi_error_to_buffer).
std::wstring recorded(const wchar_t *step, unsigned long error, const wchar_t *text)
{
    wchar_t buffer[256];
    std::swprintf(buffer, std::size(buffer), L"%ls: (0x%08X) %ls", step, static_cast<unsigned>(error), text);
    return buffer;
}

TEST(WindowsOpenFailure, EachRecordedErrorHasItsCode)
{
    const struct {
        unsigned long error;
        UsbError expected;
    } cases[] = {
        {ERROR_ACCESS_DENIED, AccessDenied},
        {ERROR_FILE_NOT_FOUND, NotFound},
        {ERROR_PATH_NOT_FOUND, NotFound},
        {ERROR_INVALID_NAME, NotFound},
        {ERROR_DEV_NOT_EXIST, NotFound},
        {ERROR_DEVICE_NOT_CONNECTED, NotFound},
        {ERROR_SHARING_VIOLATION, InUse},
        {ERROR_LOCK_VIOLATION, InUse},
        {ERROR_BUSY, InUse},
        {ERROR_GEN_FAILURE, CommError},
        {ERROR_NOT_SUPPORTED, CommError},
        {ERROR_INVALID_FUNCTION, CommError},
        {0xFFFFFFFFul, CommError},
    };
    for (const auto &c : cases) {
        for (const wchar_t *step : {L"open_device", L"get preparsed data"}) {
            const std::wstring text = recorded(step, c.error, L"The system's text.");
            EXPECT_EQ(hidPortWindowsOpenFailure(text.c_str()), c.expected)
                << "error " << c.error << " in \"" << std::string(text.begin(), text.end()) << "\"";
        }
    }
}

TEST(WindowsOpenFailure, TextWithoutAnErrorNumberIsCommError)
{
    const struct {
        const char *what;
        const wchar_t *text;
        UsbError expected;
    } cases[] = {
        {"no text", nullptr, CommError},
        {"hidapi's text for no error", L"Success", CommError},
        {"a step without a Win32 error", L"HidP_GetCaps", CommError},
        {"seven digits", L"open_device: (0x0000005) Access is denied.", CommError},
        {"nine digits", L"open_device: (0x000000050) Access is denied.", CommError},
        {"no closing parenthesis", L"open_device: (0x00000005 Access is denied.", CommError},
        {"not hexadecimal", L"open_device: (0x0000000G) ", CommError},
        // Lower-case digits are still hexadecimal: 0x48f is ERROR_DEVICE_NOT_CONNECTED.
        {"lower-case digits", L"open_device: (0x0000048f) ", NotFound},
        {"the system's text in another language", L"open_device: (0x00000005) Zugriff verweigert.", AccessDenied},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hidPortWindowsOpenFailure(c.text), c.expected) << c.what;
}

// Opens that fail inside hid_open_path, through the backend's own open: the
// code comes from the error that Windows (here Wine) gave.
TEST(WindowsOpenFailure, RealFailedOpensHaveTheirCodes)
{
    const struct {
        const char *what;
        const char *path;
        UsbError expected;
    } cases[] = {
        {"a HID interface that is not there (ERROR_FILE_NOT_FOUND)",
         "\\\\?\\hid#vid_16c0&pid_05df#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", NotFound},
        {"a folder that is not there (ERROR_PATH_NOT_FOUND)", "C:\\no such folder\\device", NotFound},
        {"a folder, which CreateFile does not open as a file (ERROR_ACCESS_DENIED)", "C:\\windows", AccessDenied},
        {"a file, not a HID device (HidD_SetNumInputBuffers fails)", "C:\\windows\\win.ini", CommError},
    };
    char untouched = 0;
    const UsbDevice before = reinterpret_cast<UsbDevice>(&untouched);
    for (const auto &c : cases) {
        UsbDevice device = before;
        EXPECT_EQ(hidPortOpen(c.path, &device), c.expected) << c.what;
        EXPECT_EQ(device, before) << c.what << ": a handle was stored";
    }
}

}  // namespace
