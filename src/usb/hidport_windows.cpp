// What the Windows backend does the Windows way: the device's open and its
// reports, where a device sits on the bus, how a device is claimed. hidapi
// lists the devices (hidport_hidapi.cpp); everything else is done here on
// handles of our own.
//
// The open: CreateFileW for reading and writing with a share mode that lets
// others read but not write (FILE_SHARE_READ), so that while we hold a
// device, every later open for writing is refused (ERROR_SHARING_VIOLATION,
// InUse), whoever asks: another program of ours, in this session or another,
// of this user or another. Listing still works: hidapi lists with handles
// that ask for no access. hidapi 0.13.1 opens with FILE_SHARE_READ |
// FILE_SHARE_WRITE and retries a failed open with access 0, both of which
// let a second writer in; neither is done here.
//
// A game, Steam or a controller tool may hold the running adapter's game
// controller collection open for writing, sharing it; our open is then
// refused for its share mode. For such a collection (any usage page but a
// vendor-defined one) the open is made once more allowing others to write
// too (FILE_SHARE_READ | FILE_SHARE_WRITE): the adapter only gets the reboot
// request, and the place claim keeps our programs of this session apart
// there. A vendor-defined collection, the bootloader's, where the firmware
// is written, is never opened so: there the system alone makes one writer,
// across sessions and users too. (A switch whose adapter is held so by
// another user's program of ours in another session may send a second
// reboot request; the bootloader it restarts into is still written once.)
//
// Reports: DeviceIoControl with IOCTL_HID_SET_FEATURE / IOCTL_HID_GET_FEATURE
// (WriteFile and ReadFile for output and input reports), each overlapped
// and waited for at most hidPortWindowsReportTimeout, then cancelled
// (CancelIoEx): a device that stops answering gives CommError, as Linux's
// kernel gives one after its own 5 s. A request still waiting when the user
// asks the switch to stop (uiStopRequested: a second Ctrl-C on the terminal)
// is cancelled then, as the upload stops between blocks. Reports sent are padded to the
// collection's report length, as Windows wants; a feature report read asks
// for the caller's buffer, as hidapi's read does.
//
// The place on the bus is the location path of the USB device that the HID
// interface belongs to ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)":
// port 4 of the hub on port 2 of the root hub), read through the
// configuration manager: it stays when the device restarts on the same port.
// A node may have several location paths (an ACPI one first, say); the first
// one that names a USB port is taken. cfgmgr32's functions are looked up at
// run time, as hidapi does, so that the program starts on any Windows (and
// under Wine, whose cfgmgr32 lacks some of them), from System32's
// cfgmgr32.dll alone; without them no place is known.
//
// A claim is a named mutex in the session's own namespace (Local\): a user
// of another session cannot make or see it, so cannot block a switch here.
// Windows removes it when the last handle to it closes, also when its holder
// dies; only its existence counts. A name that is there but is not one of
// ours (made by another user of this session, whose mutex we may not open,
// or whose owner is not us, or an object of another kind) does not block:
// the claim then holds nothing, and the device's open, which refuses a
// second writer, still keeps the device one program's.
//
// Devices coming and going: a message-only window of the backend's own,
// made when the program's window is first watched, registers for the
// notifications of the HID device interface class
// (RegisterDeviceNotification), which come to it as WM_DEVICECHANGE with
// DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE. Being ours, it is never made
// anew by Qt, as the program's window may be, which would lose a
// registration made there. Some systems send only DBT_DEVNODES_CHANGED, to
// every top-level window (so to the program's window, not to a message-only
// one), and that counts too.
#include <windows.h>

#include <aclapi.h>
#include <cfgmgr32.h>
#include <dbt.h>
#include <devpropdef.h>
#include <hidclass.h>
#include <hidusage.h>
#include <hidpi.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <vector>

#include "ui/uiservices.h"
#include "usb/hidport_hidapi.h"
#include "usb/hidport_windows.h"

struct UsbDeviceHandle {
    HANDLE file;
    // The collection's report lengths, report-ID byte included.
    USHORT featureLength;
    USHORT inputLength;
    USHORT outputLength;
};

// mutex: null for a claim that holds nothing (a name that is not ours).
struct UsbClaimHandle {
    HANDLE mutex;
};

namespace {

// ---- why an open failed ----

// ERROR_NO_SUCH_DEVICE, which MinGW-w64's winerror.h lacks.
constexpr DWORD noSuchDeviceError = 433;

struct Win32OpenError {
    DWORD error;
    UsbError code;
};
// On Windows access is denied where Windows keeps the collection for itself
// (a keyboard or a mouse), a filter driver or security software guards it,
// or the device is being removed; the device's own open never asks for
// less than writing, so a holder of ours is a sharing violation, not this.
// A device that went away between the listing and the open (or during it)
// gives any of the NotFound codes.
constexpr Win32OpenError win32OpenErrors[] = {
    {ERROR_ACCESS_DENIED, AccessDenied},
    {ERROR_FILE_NOT_FOUND, NotFound},
    {ERROR_PATH_NOT_FOUND, NotFound},
    {ERROR_INVALID_NAME, NotFound},
    {ERROR_DEV_NOT_EXIST, NotFound},
    {ERROR_DEVICE_NOT_CONNECTED, NotFound},
    {noSuchDeviceError, NotFound},
    {ERROR_DEVICE_REMOVED, NotFound},
    {ERROR_SHARING_VIOLATION, InUse},
    {ERROR_LOCK_VIOLATION, InUse},
    {ERROR_BUSY, InUse},
};

// ---- text ----

std::wstring wideOf(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(units > 0 ? units : 0), L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], units);
    return wide;
}

std::string utf8Of(const std::wstring &wide)
{
    if (wide.empty())
        return std::string();
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(size_t(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &text[0], bytes, nullptr,
                            nullptr);
    return text;
}

// ---- the place on the bus, through the configuration manager ----

// The two device properties read (devpkey.h; defined here, as hidapi
// defines its own copies of such keys).
constexpr DEVPROPKEY instanceIdKey = {
    {0x78c34fc8, 0x104a, 0x4aca, {0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57}}, 256};
constexpr DEVPROPKEY locationPathsKey = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 37};
// From the HID interface's node up to its USB device: the HID collection's
// parent is the USB device, or the interface of a composite device below it.
constexpr int usbAncestorsTried = 3;
constexpr wchar_t compositeInterfaceSegment[] = L"#USBMI(";
constexpr wchar_t usbPortSegment[] = L"#USB(";

using InterfacePropertyCall = CONFIGRET(WINAPI *)(LPCWSTR, const DEVPROPKEY *, DEVPROPTYPE *,
                                                  PBYTE, PULONG, ULONG);
using LocateCall = CONFIGRET(WINAPI *)(PDEVINST, DEVINSTID_W, ULONG);
using ParentCall = CONFIGRET(WINAPI *)(PDEVINST, DEVINST, ULONG);
using NodePropertyCall = CONFIGRET(WINAPI *)(DEVINST, const DEVPROPKEY *, DEVPROPTYPE *, PBYTE,
                                             PULONG, ULONG);

struct ConfigManager {
    InterfacePropertyCall interfaceProperty = nullptr;
    LocateCall locate = nullptr;
    ParentCall parent = nullptr;
    NodePropertyCall nodeProperty = nullptr;
    bool ready() const { return interfaceProperty && locate && parent && nodeProperty; }
};

template <typename Call>
Call lookUp(HMODULE library, const char *name)
{
    return reinterpret_cast<Call>(reinterpret_cast<void *>(GetProcAddress(library, name)));
}

const ConfigManager &configManager()
{
    static const ConfigManager calls = [] {
        ConfigManager c;
        if (HMODULE library = LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            c.interfaceProperty =
                lookUp<InterfacePropertyCall>(library, "CM_Get_Device_Interface_PropertyW");
            c.locate = lookUp<LocateCall>(library, "CM_Locate_DevNodeW");
            c.parent = lookUp<ParentCall>(library, "CM_Get_Parent");
            c.nodeProperty = lookUp<NodePropertyCall>(library, "CM_Get_DevNode_PropertyW");
        }
        return c;
    }();
    return calls;
}

// A string (list) property read whole into wide characters; empty when it
// cannot be read. `read(type, buffer, size)` is one configuration-manager
// call.
template <typename Read>
std::vector<wchar_t> property(Read read)
{
    DEVPROPTYPE type = 0;
    ULONG bytes = 0;
    if (read(&type, nullptr, &bytes) != CR_BUFFER_SMALL || bytes == 0)
        return {};
    std::vector<wchar_t> value(bytes / sizeof(wchar_t) + 2, L'\0');
    if (read(&type, reinterpret_cast<PBYTE>(value.data()), &bytes) != CR_SUCCESS)
        return {};
    return value;
}

}  // namespace

std::string hidPortWindowsPlaceOfInterface(const std::string &path)
{
    const ConfigManager &cm = configManager();
    if (!cm.ready())
        return std::string();
    const std::wstring interfacePath = wideOf(path);
    std::vector<wchar_t> instance = property([&](DEVPROPTYPE *type, PBYTE buffer, PULONG size) {
        return cm.interfaceProperty(interfacePath.c_str(), &instanceIdKey, type, buffer, size, 0);
    });
    DEVINST node = 0;
    if (instance.empty() || cm.locate(&node, instance.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS)
        return std::string();
    for (int up = 0; up < usbAncestorsTried; ++up) {
        DEVINST parent = 0;
        if (cm.parent(&parent, node, 0) != CR_SUCCESS)
            return std::string();
        node = parent;
        std::vector<wchar_t> paths = property([&](DEVPROPTYPE *type, PBYTE buffer, PULONG size) {
            return cm.nodeProperty(node, &locationPathsKey, type, buffer, size, 0);
        });
        if (paths.empty())
            continue;
        const std::string place = hidPortWindowsPlaceOf(paths.data());
        if (!place.empty())
            return place;
    }
    return std::string();
}

namespace {

// ---- claims ----

constexpr wchar_t claimPrefix[] = L"Local\\com.vadrell.Quenzel.claim.";
// Object names may be up to MAX_PATH long; a longer key is hashed.
constexpr size_t longestClaimKey = 200;

std::wstring claimName(const std::string &key)
{
    std::wstring name = wideOf(key);
    if (name.size() > longestClaimKey) {
        unsigned long long hash = 0xcbf29ce484222325ull;  // FNV-1a
        for (unsigned char c : key)
            hash = (hash ^ c) * 0x100000001b3ull;
        wchar_t text[24];
        std::swprintf(text, std::size(text), L"#%016llx", hash);
        name = text;
    }
    // A backslash would name a namespace.
    for (wchar_t &c : name)
        if (c == L'\\')
            c = L'/';
    return claimPrefix + name;
}

// One SID of this process's token (TokenUser or TokenOwner), as bytes;
// empty when it cannot be read.
std::vector<unsigned char> tokenSid(TOKEN_INFORMATION_CLASS which)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD bytes = 0;
    GetTokenInformation(token, which, nullptr, 0, &bytes);
    std::vector<unsigned char> info(bytes);
    std::vector<unsigned char> sid;
    if (bytes && GetTokenInformation(token, which, info.data(), bytes, &bytes)) {
        PSID found = which == TokenUser ? reinterpret_cast<TOKEN_USER *>(info.data())->User.Sid
                                        : reinterpret_cast<TOKEN_OWNER *>(info.data())->Owner;
        if (found && IsValidSid(found)) {
            const auto *first = static_cast<const unsigned char *>(found);
            sid.assign(first, first + GetLengthSid(found));
        }
    }
    CloseHandle(token);
    return sid;
}

// Whether the object behind `handle` is owned by this process's user (or by
// the owner its token gives new objects: the Administrators group when
// elevated), as a mutex that a program of ours made is.
bool ownedByUs(HANDLE handle)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return true;  // cannot tell: taken as ours, as the safer guess
    // No owner at all (Wine gives its objects none): cannot tell either.
    bool ours = !owner;
    for (TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
        std::vector<unsigned char> sid = tokenSid(which);
        if (!sid.empty() && owner && EqualSid(owner, sid.data()))
            ours = true;
    }
    LocalFree(descriptor);
    return ours;
}

// ---- reports ----

// How long a request cancelled after its time may still take to end.
constexpr DWORD cancelledRequestWait = 1000;
// How often a request that is still waiting looks whether the user asked
// the switch to stop (a second Ctrl-C on the terminal).
constexpr DWORD stopLookInterval = 100;

// Waits for the request's event at most `milliseconds`, in steps of
// stopLookInterval; true when it ended, false when the time ran out or the
// user asked to stop after a step.
bool awaitRequest(HANDLE event, DWORD milliseconds)
{
    for (DWORD waited = 0;; waited += stopLookInterval) {
        const DWORD step = std::min(stopLookInterval, milliseconds - waited);
        if (WaitForSingleObject(event, step) == WAIT_OBJECT_0)
            return true;
        if (waited + step >= milliseconds || uiStopRequested())
            return false;
    }
}

BOOL startSetFeature(HANDLE file, HidPortWindowsRequest *r)
{
    return DeviceIoControl(file, IOCTL_HID_SET_FEATURE, r->buffer.data(), DWORD(r->buffer.size()),
                           nullptr, 0, nullptr, &r->overlapped);
}

BOOL startGetFeature(HANDLE file, HidPortWindowsRequest *r)
{
    return DeviceIoControl(file, IOCTL_HID_GET_FEATURE, r->buffer.data(), DWORD(r->buffer.size()),
                           r->buffer.data(), DWORD(r->buffer.size()), nullptr, &r->overlapped);
}

BOOL startWrite(HANDLE file, HidPortWindowsRequest *r)
{
    return WriteFile(file, r->buffer.data(), DWORD(r->buffer.size()), nullptr, &r->overlapped);
}

BOOL startRead(HANDLE file, HidPortWindowsRequest *r)
{
    return ReadFile(file, r->buffer.data(), DWORD(r->buffer.size()), nullptr, &r->overlapped);
}

// `length` bytes of `data`, padded with zeros to `reportLength` where they
// are fewer (Windows refuses a shorter buffer).
std::vector<unsigned char> padded(const unsigned char *data, int length, USHORT reportLength)
{
    std::vector<unsigned char> buffer(data, data + length);
    if (buffer.size() < reportLength)
        buffer.resize(reportLength, 0);
    return buffer;
}

// Sends `length` bytes of `buffer` (report ID first) through `start`, padded
// to the device's `reportLength`; UsbSuccess, or CommError once the bound of
// a report has passed or the user asked the switch to stop.
UsbError sendPadded(UsbDevice device, const unsigned char *buffer, int length,
                    USHORT reportLength, HidPortWindowsStart start)
{
    if (length < 1)
        return CommError;
    std::vector<unsigned char> done;
    DWORD bytes = 0;
    return hidPortWindowsBoundedCall(device->file, padded(buffer, length, reportLength), start,
                                     hidPortWindowsReportTimeout, &done, &bytes);
}

// ---- the open ----

// Usage pages from here up are the device maker's own (HID Usage Tables).
constexpr USHORT firstVendorUsagePage = 0xFF00;

// The HID calls of the open, from the system's hid.dll (System32 only, so
// that no hid.dll beside the program is loaded).
using PreparsedDataCall = BOOLEAN(WINAPI *)(HANDLE, PHIDP_PREPARSED_DATA *);
using FreePreparsedDataCall = BOOLEAN(WINAPI *)(PHIDP_PREPARSED_DATA);
using CapsCall = NTSTATUS(WINAPI *)(PHIDP_PREPARSED_DATA, PHIDP_CAPS);
using ValueCapsCall = NTSTATUS(WINAPI *)(HIDP_REPORT_TYPE, PHIDP_VALUE_CAPS, PUSHORT,
                                         PHIDP_PREPARSED_DATA);
using ButtonCapsCall = NTSTATUS(WINAPI *)(HIDP_REPORT_TYPE, PHIDP_BUTTON_CAPS, PUSHORT,
                                          PHIDP_PREPARSED_DATA);

struct HidCalls {
    PreparsedDataCall preparsedData = nullptr;
    FreePreparsedDataCall freePreparsedData = nullptr;
    CapsCall caps = nullptr;
    // For what a listing tells of feature reports only.
    ValueCapsCall valueCaps = nullptr;
    ButtonCapsCall buttonCaps = nullptr;
    bool ready() const { return preparsedData && freePreparsedData && caps; }
};

const HidCalls &hidCalls()
{
    static const HidCalls calls = [] {
        HidCalls c;
        if (HMODULE library = LoadLibraryExW(L"hid.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            c.preparsedData = lookUp<PreparsedDataCall>(library, "HidD_GetPreparsedData");
            c.freePreparsedData = lookUp<FreePreparsedDataCall>(library, "HidD_FreePreparsedData");
            c.caps = lookUp<CapsCall>(library, "HidP_GetCaps");
            c.valueCaps = lookUp<ValueCapsCall>(library, "HidP_GetValueCaps");
            c.buttonCaps = lookUp<ButtonCapsCall>(library, "HidP_GetButtonCaps");
        }
        return c;
    }();
    return calls;
}

// The report lengths of the HID collection open as `file`; false (with
// GetLastError() set where the system set it) when it is none.
bool reportLengths(HANDLE file, UsbDeviceHandle *device)
{
    const HidCalls &hid = hidCalls();
    if (!hid.ready()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    PHIDP_PREPARSED_DATA data = nullptr;
    if (!hid.preparsedData(file, &data))
        return false;
    HIDP_CAPS caps{};
    const bool read = hid.caps(data, &caps) == HIDP_STATUS_SUCCESS;
    hid.freePreparsedData(data);
    if (!read) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    device->featureLength = caps.FeatureReportByteLength;
    device->inputLength = caps.InputReportByteLength;
    device->outputLength = caps.OutputReportByteLength;
    return true;
}

// Whether the HID collection at `path` is one that games and controller
// tools hold open (any but a vendor-defined one, such as the bootloader's),
// read through a handle that asks for no access. Leaves GetLastError() at
// ERROR_SHARING_VIOLATION.
bool heldByGames(const std::wstring &path)
{
    bool games = false;
    HANDLE look = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    const HidCalls &hid = hidCalls();
    PHIDP_PREPARSED_DATA data = nullptr;
    if (look != INVALID_HANDLE_VALUE && hid.ready() && hid.preparsedData(look, &data)) {
        HIDP_CAPS caps{};
        games = hid.caps(data, &caps) == HIDP_STATUS_SUCCESS && caps.UsagePage < firstVendorUsagePage;
        hid.freePreparsedData(data);
    }
    if (look != INVALID_HANDLE_VALUE)
        CloseHandle(look);
    SetLastError(ERROR_SHARING_VIOLATION);
    return games;
}

// Whether a feature field of the collection lies in a numbered report:
// false too when the field capabilities cannot be read.
// Whether one of the `count` feature capabilities that `read` (HidP_GetValueCaps
// or HidP_GetButtonCaps) gives has a report ID.
template <typename Caps, typename Read>
bool anyNumbered(Read read, USHORT count, PHIDP_PREPARSED_DATA data)
{
    std::vector<Caps> fields(count);
    USHORT got = count;
    if (count == 0 || read(HidP_Feature, fields.data(), &got, data) != HIDP_STATUS_SUCCESS)
        return false;
    for (USHORT i = 0; i < got && i < fields.size(); ++i)
        if (fields[i].ReportID != 0)
            return true;
    return false;
}

bool numberedFeatureFields(const HidCalls &hid, PHIDP_PREPARSED_DATA data, const HIDP_CAPS &caps)
{
    if (!hid.valueCaps || !hid.buttonCaps)
        return false;
    return anyNumbered<HIDP_VALUE_CAPS>(hid.valueCaps, caps.NumberFeatureValueCaps, data) ||
           anyNumbered<HIDP_BUTTON_CAPS>(hid.buttonCaps, caps.NumberFeatureButtonCaps, data);
}

// What the collection at `path` says of its feature reports, through a
// handle that asks for no access: FeatureReportByteLength counts the ID
// byte, so an unnumbered report with data is at least 2 bytes.
int featureReportsAt(const std::wstring &path)
{
    const HidCalls &hid = hidCalls();
    if (!hid.ready() || !hid.valueCaps || !hid.buttonCaps)
        return UsbFeatureUnknown;
    HANDLE look = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (look == INVALID_HANDLE_VALUE)
        return UsbFeatureUnknown;
    int kind = UsbFeatureUnknown;
    PHIDP_PREPARSED_DATA data = nullptr;
    if (hid.preparsedData(look, &data)) {
        HIDP_CAPS caps{};
        if (hid.caps(data, &caps) == HIDP_STATUS_SUCCESS) {
            if (numberedFeatureFields(hid, data, caps))
                kind = UsbFeatureNumbered;
            else
                kind = caps.FeatureReportByteLength >= 2 ? UsbFeatureUnnumbered : UsbFeatureNone;
        }
        hid.freePreparsedData(data);
    }
    CloseHandle(look);
    return kind;
}

HANDLE openForWriting(const std::wstring &path, DWORD share)
{
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

// ---- devices coming and going ----

// The HID device interface class (HidD_GetHidGuid gives the same).
constexpr GUID hidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// What Qt calls a message that the system hands to a window's procedure.
constexpr const char *windowMessageType = "windows_generic_MSG";

// The layer's own window for the notifications: a message-only window of
// the thread that watches, made once, and its registration. Qt may make the
// program's native window anew at any time (a change of flags, screen or
// parent), and a registration goes with the window it names; this one stays.
constexpr wchar_t newsWindowClass[] = L"QuenzelDeviceNews";
HWND newsWindow = nullptr;
HDEVNOTIFY watchRegistration = nullptr;

// Whether a WM_DEVICECHANGE's wParam and lParam tell of a HID device.
bool isHidDeviceChange(WPARAM event, LPARAM data)
{
    if (event == DBT_DEVNODES_CHANGED)
        return true;
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE)
        return false;
    const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(data);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return false;
    const auto *device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W *>(header);
    return std::memcmp(&device->dbcc_classguid, &hidInterfaceClass, sizeof(GUID)) == 0;
}

// The procedure of the news window: the system sends it WM_DEVICECHANGE
// (from its own thread, handled here when the watching thread's event loop
// takes messages).
LRESULT CALLBACK newsWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE && isHidDeviceChange(wParam, lParam))
        hidPortDevicesChanged();
    return DefWindowProcW(window, message, wParam, lParam);
}

// Makes the news window and registers it for the HID interface class, once;
// false when the system refused either.
bool registerNewsWindow()
{
    if (watchRegistration)
        return true;
    const HINSTANCE module = GetModuleHandleW(nullptr);
    if (!newsWindow) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = newsWindowProc;
        windowClass.hInstance = module;
        windowClass.lpszClassName = newsWindowClass;
        if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return false;
        newsWindow = CreateWindowExW(0, newsWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     module, nullptr);
        if (!newsWindow)
            return false;
    }
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = hidInterfaceClass;
    watchRegistration = RegisterDeviceNotificationW(newsWindow, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    return watchRegistration != nullptr;
}

// Ends the registration and the news window.
void unregisterNewsWindow()
{
    if (watchRegistration)
        UnregisterDeviceNotification(watchRegistration);
    watchRegistration = nullptr;
    if (newsWindow)
        DestroyWindow(newsWindow);
    newsWindow = nullptr;
}

constexpr const char *accessHelp =
    "Windows did not let Quenzel open the adapter for writing. A tool that hides or remaps "
    "game controllers, anti-cheat or security software, or a policy for USB devices can cause "
    "this, and so can an adapter that is being unplugged. Close such tools, then unplug the "
    "adapter and plug it in again.";

}  // namespace

UsbError hidPortWindowsOpenError(DWORD error)
{
    for (const Win32OpenError &known : win32OpenErrors)
        if (known.error == error)
            return known.code;
    return CommError;
}

std::string hidPortWindowsPlaceOf(const wchar_t *locationPaths)
{
    if (!locationPaths)
        return std::string();
    for (const wchar_t *at = locationPaths; *at; at += std::wcslen(at) + 1) {
        std::wstring path(at);
        const size_t composite = path.rfind(compositeInterfaceSegment);
        if (composite != std::wstring::npos && path.find(L'#', composite + 1) == std::wstring::npos)
            path.erase(composite);
        if (path.find(usbPortSegment) != std::wstring::npos)
            return utf8Of(path);
    }
    return std::string();
}

std::string hidapiPlaceOf(const hid_device_info &device)
{
    return device.path ? hidPortWindowsPlaceOfInterface(device.path) : std::string();
}

int hidapiFeatureReportsOf(const hid_device_info &device)
{
    return device.path ? featureReportsAt(wideOf(device.path)) : UsbFeatureUnknown;
}

namespace {

// The present USB device nodes, from the configuration manager.
using IdListSizeCall = CONFIGRET(WINAPI *)(PULONG, PCWSTR, ULONG);
using IdListCall = CONFIGRET(WINAPI *)(PCWSTR, PWCHAR, ULONG, ULONG);
constexpr wchar_t usbEnumerator[] = L"USB";
constexpr ULONG presentUsbNodes = CM_GETIDLIST_FILTER_ENUMERATOR | CM_GETIDLIST_FILTER_PRESENT;
// A USB device's instance ID begins so (an interface of a composite device
// has "&MI_nn" before the backslash, so it does not match).
constexpr const wchar_t *usbDeviceIdPrefix = L"USB\\VID_%04X&PID_%04X\\";

}  // namespace

// The USB device node with those IDs whose location path is the place, found
// whether or not Windows has made its HID collection yet (it installs the
// driver in between).
int hidPortUsbPresent(const std::string &place, int vendor, int product)
{
    const ConfigManager &cm = configManager();
    HMODULE library = cm.ready() ? GetModuleHandleW(L"cfgmgr32.dll") : nullptr;
    const auto listSize = library ? lookUp<IdListSizeCall>(library, "CM_Get_Device_ID_List_SizeW") : nullptr;
    const auto list = library ? lookUp<IdListCall>(library, "CM_Get_Device_ID_ListW") : nullptr;
    if (!listSize || !list)
        return -1;
    ULONG size = 0;
    if (listSize(&size, usbEnumerator, presentUsbNodes) != CR_SUCCESS)
        return -1;
    std::vector<wchar_t> ids(size_t(size) + 2, L'\0');
    if (list(usbEnumerator, ids.data(), size, presentUsbNodes) != CR_SUCCESS)
        return -1;
    wchar_t prefix[40];
    std::swprintf(prefix, sizeof prefix / sizeof prefix[0], usbDeviceIdPrefix, unsigned(vendor) & 0xFFFF,
                  unsigned(product) & 0xFFFF);
    const size_t prefixLength = std::wcslen(prefix);
    for (wchar_t *at = ids.data(); *at; at += std::wcslen(at) + 1) {
        if (std::wcslen(at) < prefixLength || _wcsnicmp(at, prefix, prefixLength) != 0)
            continue;
        DEVINST node = 0;
        if (cm.locate(&node, at, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS)
            continue;
        std::vector<wchar_t> paths = property([&](DEVPROPTYPE *type, PBYTE buffer, PULONG bytes) {
            return cm.nodeProperty(node, &locationPathsKey, type, buffer, bytes, 0);
        });
        if (!paths.empty() && hidPortWindowsPlaceOf(paths.data()) == place)
            return 1;
    }
    return 0;
}

const char *hidPortAccessHelp() { return accessHelp; }

UsbError hidPortWindowsBoundedCall(HANDLE file, std::vector<unsigned char> buffer,
                                   HidPortWindowsStart start, DWORD milliseconds,
                                   std::vector<unsigned char> *result, DWORD *bytes)
{
    auto request = std::make_unique<HidPortWindowsRequest>();
    request->overlapped = OVERLAPPED{};
    request->buffer = std::move(buffer);
    request->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!request->overlapped.hEvent)
        return CommError;
    const HANDLE event = request->overlapped.hEvent;
    if (!start(file, request.get()) && GetLastError() != ERROR_IO_PENDING) {
        CloseHandle(event);
        return CommError;
    }
    if (!awaitRequest(event, milliseconds)) {
        CancelIoEx(file, &request->overlapped);
        if (WaitForSingleObject(event, cancelledRequestWait) != WAIT_OBJECT_0) {
            // The system still holds the request: its event and buffer stay
            // with it.
            request.release();
            return CommError;
        }
        DWORD ignored = 0;
        GetOverlappedResult(file, &request->overlapped, &ignored, FALSE);
        CloseHandle(event);
        return CommError;
    }
    DWORD moved = 0;
    const BOOL done = GetOverlappedResult(file, &request->overlapped, &moved, FALSE);
    CloseHandle(event);
    if (!done)
        return CommError;
    *result = std::move(request->buffer);
    *bytes = moved;
    return UsbSuccess;
}

HANDLE hidPortWindowsOpenFile(const std::wstring &path, bool beside)
{
    HANDLE file = openForWriting(path, FILE_SHARE_READ);
    if (file == INVALID_HANDLE_VALUE && beside && GetLastError() == ERROR_SHARING_VIOLATION)
        file = openForWriting(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    return file;
}

UsbError hidPortOpen(const std::string &path, UsbDevice *device)
{
    const std::wstring wide = wideOf(path);
    HANDLE file = hidPortWindowsOpenFile(wide, false);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION &&
        heldByGames(wide))
        file = hidPortWindowsOpenFile(wide, true);
    if (file == INVALID_HANDLE_VALUE)
        return hidPortWindowsOpenError(GetLastError());
    UsbDeviceHandle opened{file, 0, 0, 0};
    if (!reportLengths(file, &opened)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return hidPortWindowsOpenError(error);
    }
    *device = new UsbDeviceHandle(opened);
    return UsbSuccess;
}

void hidPortClose(UsbDevice device)
{
    if (!device)
        return;
    CloseHandle(device->file);
    delete device;
}

UsbError hidPortSendFeature(UsbDevice device, const unsigned char *buffer, int length)
{
    return sendPadded(device, buffer, length, device->featureLength, startSetFeature);
}

UsbError hidPortGetFeature(UsbDevice device, unsigned char *buffer, int *length)
{
    if (*length < 1)
        return CommError;
    std::vector<unsigned char> got;
    DWORD bytes = 0;
    const UsbError result =
        hidPortWindowsBoundedCall(device->file, std::vector<unsigned char>(buffer, buffer + *length),
                                  startGetFeature, hidPortWindowsReportTimeout, &got, &bytes);
    if (result != UsbSuccess)
        return result;
    std::copy(got.begin(), got.begin() + *length, buffer);
    // For an unnumbered report Windows counts only what the device sent, not
    // the report-ID byte in front of it.
    if (buffer[0] == 0)
        ++bytes;
    *length = int(std::min<DWORD>(bytes, DWORD(*length)));
    return UsbSuccess;
}

UsbError hidPortWrite(UsbDevice device, const unsigned char *buffer, int length)
{
    return sendPadded(device, buffer, length, device->outputLength, startWrite);
}

UsbError hidPortRead(UsbDevice device, unsigned char *buffer, int *length)
{
    if (*length < 1)
        return CommError;
    std::vector<unsigned char> got;
    DWORD bytes = 0;
    const size_t size = std::max<size_t>(size_t(*length), device->inputLength);
    const UsbError result =
        hidPortWindowsBoundedCall(device->file, std::vector<unsigned char>(size, 0), startRead,
                                  hidPortWindowsReportTimeout, &got, &bytes);
    if (result != UsbSuccess)
        return result;
    bytes = std::min<DWORD>(bytes, DWORD(*length));
    std::copy(got.begin(), got.begin() + bytes, buffer);
    *length = int(bytes);
    return UsbSuccess;
}

UsbError hidPortClaim(const std::string &key, UsbClaim *claim)
{
    const std::wstring name = claimName(key);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (!mutex) {
        // Another user's mutex that we may not open, or an object of
        // another kind under the name: not a claim of ours.
        if (error != ERROR_ACCESS_DENIED && error != ERROR_INVALID_HANDLE)
            return CommError;
        *claim = new UsbClaimHandle{nullptr};
        return UsbSuccess;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        const bool ours = ownedByUs(mutex);
        CloseHandle(mutex);
        if (ours)
            return InUse;
        *claim = new UsbClaimHandle{nullptr};
        return UsbSuccess;
    }
    *claim = new UsbClaimHandle{mutex};
    return UsbSuccess;
}

void hidPortReleaseClaim(UsbClaim claim)
{
    if (!claim)
        return;
    if (claim->mutex)
        CloseHandle(claim->mutex);
    delete claim;
}

int hidPortWatch(void *nativeWindow)
{
    // The program's window itself gets DBT_DEVNODES_CHANGED, which the
    // system sends to every top-level window (hidPortWatchMessage); the
    // notifications of HID interfaces go to the layer's own window.
    if (!nativeWindow) {
        unregisterNewsWindow();
        return -1;
    }
    // Refused: DBT_DEVNODES_CHANGED still comes.
    registerNewsWindow();
    return -1;
}

HWND hidPortWindowsNewsWindow() { return watchRegistration ? newsWindow : nullptr; }

// Windows has no descriptor to read.
void hidPortWatchRead() {}

void hidPortWatchMessage(const char *eventType, void *message)
{
    if (!eventType || !message || std::strcmp(eventType, windowMessageType) != 0)
        return;
    const MSG *msg = static_cast<const MSG *>(message);
    if (msg->message == WM_DEVICECHANGE && isHidDeviceChange(msg->wParam, msg->lParam))
        hidPortDevicesChanged();
}
