// The HID layer's Windows backend (src/usb/hidport_hidapi.cpp and
// hidport_windows.cpp) under Wine: why an open failed, read from hidapi's
// record of the Win32 error, for recorded texts and for opens that really
// fail; what a listing makes of hidapi's records; places on the bus; claims
// between processes; which window messages are news of devices.
#include <windows.h>

#include <dbt.h>

#include <gtest/gtest.h>

#include <cstdlib>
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

// hidapi 0.13.1 stores "" for a string that HidD_GetManufacturerString or
// HidD_GetProductString could not read: such a device must not become a blank
// row, and opening it by its strings is a communication error, as on Linux.
TEST(WindowsListing, AnEmptyStringFromHidapiIsAStringNotRead)
{
    wchar_t empty[] = L"";
    wchar_t vendor[] = L"Vadrell";
    wchar_t product[] = L"Controller Adapter";
    char path[] = "\\\\?\\hid#vid_16c0&pid_27dc#1";
    const struct {
        const char *what;
        wchar_t *manufacturer;
        wchar_t *product;
        bool manufacturerRead;
        bool productRead;
    } cases[] = {
        {"both read", vendor, product, true, true},
        {"empty manufacturer", empty, product, false, true},
        {"empty product", vendor, empty, true, false},
        {"no manufacturer at all", nullptr, product, false, true},
        {"no product at all", vendor, nullptr, true, false},
    };
    for (const auto &c : cases) {
        hid_device_info info{};
        info.path = path;
        info.vendor_id = 0x16C0;
        info.product_id = 0x27DC;
        info.manufacturer_string = c.manufacturer;
        info.product_string = c.product;
        const HidPortEntry e = hidapiEntryOf(info);
        EXPECT_EQ(e.path, path) << c.what;
        EXPECT_EQ(e.vendorId, 0x16C0) << c.what;
        EXPECT_EQ(e.manufacturerRead, c.manufacturerRead) << c.what;
        EXPECT_EQ(e.productRead, c.productRead) << c.what;
        EXPECT_EQ(usbNarrowString(e.manufacturer), c.manufacturerRead ? "Vadrell" : "") << c.what;
        EXPECT_EQ(usbNarrowString(e.product), c.productRead ? "Controller Adapter" : "") << c.what;
    }
}

TEST(WindowsPlace, TheUsbDevicesFirstLocationPathWithoutItsInterface)
{
    const struct {
        const char *what;
        const wchar_t *paths;  // zero-separated, ending with an empty string
        const char *place;
    } cases[] = {
        {"a device on a root port", L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)\0\0",
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"},
        {"behind a hub", L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)\0ACPI(_SB_)#USB(4)\0\0",
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)"},
        {"the interface of a composite device",
         L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USBMI(0)\0\0",
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"},
        {"no USB port named", L"PCIROOT(0)#PCI(1F03)\0\0", ""},
        {"an empty list", L"\0\0", ""},
        {"no list", nullptr, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hidPortWindowsPlaceOf(c.paths), c.place) << c.what;
}

constexpr char claimChildKey[] = "QUENZEL_CLAIM_CHILD";

// The event by which the child process below says that it holds the claim.
std::wstring childReadyEvent(const std::string &key)
{
    return L"Local\\quenzel-test-claim-ready-" + std::wstring(key.begin(), key.end());
}

// A claim by this process: a second one of the same key is refused; another
// key, or the same once given up, is taken.
TEST(WindowsClaim, OneHolderAtATime)
{
    const std::string key = "place test-" + std::to_string(GetCurrentProcessId());
    UsbClaim first = nullptr, second = nullptr;
    ASSERT_EQ(hidPortClaim(key, &first), UsbSuccess);
    EXPECT_EQ(hidPortClaim(key, &second), InUse);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(hidPortClaim(key + "\\other", &second), UsbSuccess);
    hidPortReleaseClaim(second);
    hidPortReleaseClaim(first);
    ASSERT_EQ(hidPortClaim(key, &second), UsbSuccess);
    hidPortReleaseClaim(second);
}

// Run by the next test in a process of its own: takes the claim named in the
// environment, says so through a named event and waits to be ended.
TEST(WindowsClaimChild, HoldsTheClaimUntilEnded)
{
    const char *key = std::getenv(claimChildKey);
    if (!key)
        GTEST_SKIP() << "the child half of WindowsClaim.AnotherProcessIsRefusedUntilTheHolderEnds";
    UsbClaim claim = nullptr;
    ASSERT_EQ(hidPortClaim(key, &claim), UsbSuccess);
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, childReadyEvent(key).c_str());
    ASSERT_NE(ready, nullptr);
    SetEvent(ready);
    Sleep(INFINITE);
}

TEST(WindowsClaim, AnotherProcessIsRefusedUntilTheHolderEnds)
{
    const std::string key = "place child-" + std::to_string(GetCurrentProcessId());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, childReadyEvent(key).c_str());
    ASSERT_NE(ready, nullptr);
    char self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    ASSERT_TRUE(SetEnvironmentVariableA(claimChildKey, key.c_str()));
    std::string command = std::string("\"") + self + "\" --gtest_filter=WindowsClaimChild.*";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const BOOL started =
        CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableA(claimChildKey, nullptr);
    ASSERT_TRUE(started) << "error " << GetLastError();
    HANDLE either[] = {ready, child.hProcess};
    EXPECT_EQ(WaitForMultipleObjects(2, either, FALSE, 60000), WAIT_OBJECT_0)
        << "the child ended, or took a minute, without holding the claim";

    UsbClaim claim = nullptr;
    EXPECT_EQ(hidPortClaim(key, &claim), InUse);
    TerminateProcess(child.hProcess, 9);
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 10000), WAIT_OBJECT_0);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    CloseHandle(ready);
    // The system closed the dead process's handles, and the mutex with them.
    EXPECT_EQ(hidPortClaim(key, &claim), UsbSuccess);
    hidPortReleaseClaim(claim);
}

// ---- news of devices coming and going ----

int newsCalls = 0;
void countNews() { ++newsCalls; }

// A device-interface notification as Windows sends it with WM_DEVICECHANGE.
DEV_BROADCAST_DEVICEINTERFACE_W interfaceBroadcast(const GUID &interfaceClass)
{
    DEV_BROADCAST_DEVICEINTERFACE_W b{};
    b.dbcc_size = sizeof b;
    b.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    b.dbcc_classguid = interfaceClass;
    return b;
}

// The HID interface class, and the USB device class (news of a USB device
// that may be no HID device at all).
constexpr GUID hidClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
constexpr GUID usbDeviceClass = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// The messages of the window's event loop that tell of a HID device coming
// or going, as Qt hands them over ("windows_generic_MSG": a message to a
// window's procedure), and those that do not.
TEST(WindowsDeviceNews, HidInterfaceArrivalsRemovalsAndNodeChanges)
{
    // No window is registered here (on the offscreen platform Wine makes
    // none); the VM suite registers one and plugs devices in under Wine.
    HWND window = nullptr;
    EXPECT_EQ(usbWatchDevices(window, countNews), -1) << "Windows has no descriptor to watch";
    DEV_BROADCAST_DEVICEINTERFACE_W hid = interfaceBroadcast(hidClass);
    DEV_BROADCAST_DEVICEINTERFACE_W usb = interfaceBroadcast(usbDeviceClass);
    DEV_BROADCAST_HDR volume{};
    volume.dbch_size = sizeof volume;
    volume.dbch_devicetype = DBT_DEVTYP_VOLUME;
    const auto data = [](const void *p) { return reinterpret_cast<LPARAM>(p); };
    const struct {
        const char *what;
        const char *eventType;
        UINT message;
        WPARAM event;
        LPARAM data;
        int news;
    } cases[] = {
        {"a HID device arrived", "windows_generic_MSG", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, data(&hid), 1},
        {"a HID device left", "windows_generic_MSG", WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, data(&hid), 1},
        {"device nodes changed", "windows_generic_MSG", WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0, 1},
        {"a USB device arrived", "windows_generic_MSG", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, data(&usb), 0},
        {"a volume arrived", "windows_generic_MSG", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, data(&volume), 0},
        {"a HID device may be removed", "windows_generic_MSG", WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, data(&hid), 0},
        {"an arrival without its data", "windows_generic_MSG", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0, 0},
        {"another message", "windows_generic_MSG", WM_PAINT, DBT_DEVNODES_CHANGED, data(&hid), 0},
        {"another kind of message", "windows_dispatcher_MSG", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, data(&hid), 0},
    };
    for (const auto &c : cases) {
        MSG message{};
        message.hwnd = window;
        message.message = c.message;
        message.wParam = c.event;
        message.lParam = c.data;
        newsCalls = 0;
        usbWatchMessage(c.eventType, &message);
        EXPECT_EQ(newsCalls, c.news) << c.what;
    }
    newsCalls = 0;
    usbWatchMessage("windows_generic_MSG", nullptr);
    usbWatchMessage(nullptr, nullptr);
    EXPECT_EQ(newsCalls, 0);

    // No one to tell: nothing is called.
    usbWatchDevices(window, nullptr);
    MSG arrival{};
    arrival.hwnd = window;
    arrival.message = WM_DEVICECHANGE;
    arrival.wParam = DBT_DEVICEARRIVAL;
    arrival.lParam = data(&hid);
    usbWatchMessage("windows_generic_MSG", &arrival);
    EXPECT_EQ(newsCalls, 0);
}

}  // namespace
