// What the hidapi backend does the Windows way: why an open failed, where a
// device sits on the bus, how a device is claimed.
//
// The place on the bus is the location path of the USB device that the HID
// interface belongs to ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)":
// port 4 of the hub on port 2 of the root hub), read through the
// configuration manager: it stays when the device restarts on the same port.
// cfgmgr32's functions are looked up at run time, as hidapi does, so that
// the program starts on any Windows (and under Wine, whose cfgmgr32 lacks
// some of them); without them no place is known.
//
// A claim is a named mutex in the Global namespace: every session sees it,
// and Windows removes it when the last handle to it closes, also when its
// holder dies. Only its existence counts: a second program finds it there.
//
// Devices coming and going: the window registers for the notifications of
// the HID device interface class (RegisterDeviceNotification), which come as
// WM_DEVICECHANGE with DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE; some
// systems send only DBT_DEVNODES_CHANGED, to every top-level window, and that
// counts too.
#include <windows.h>

#include <cfgmgr32.h>
#include <dbt.h>
#include <devpropdef.h>

#include <cstring>
#include <cwchar>
#include <iterator>
#include <vector>

#include "usb/hidport_hidapi.h"

struct UsbClaimHandle {
    HANDLE mutex;
};

namespace {

// ---- why an open failed ----

// hid_open_path (hidapi 0.13.1, windows/hid.c) opens the path with
// CreateFileW for reading and writing and, when that fails, once more
// without access rights (enough for feature reports, which is all the
// program sends), and records the second open's error as
// "open_device: (0x%08X) <text>" straight after it; a later step that
// fails (the device is no HID device, or went away) is recorded the same
// way. GetLastError() itself is not to be relied on once hid_open_path has
// returned: FormatMessageW, calloc, free and CloseHandle(INVALID_HANDLE_VALUE)
// run after the failed call, and none of them promises to leave it alone.
constexpr wchar_t errorNumberStart[] = L": (0x";
constexpr int errorNumberDigits = 8;

struct Win32OpenError {
    unsigned long error;
    UsbError code;
};
constexpr Win32OpenError win32OpenErrors[] = {
    {ERROR_ACCESS_DENIED, AccessDenied},
    {ERROR_FILE_NOT_FOUND, NotFound},
    {ERROR_PATH_NOT_FOUND, NotFound},
    {ERROR_INVALID_NAME, NotFound},
    {ERROR_DEV_NOT_EXIST, NotFound},
    {ERROR_DEVICE_NOT_CONNECTED, NotFound},
    {ERROR_SHARING_VIOLATION, InUse},
    {ERROR_LOCK_VIOLATION, InUse},
    {ERROR_BUSY, InUse},
};

int hexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// The Win32 error in hidapi's error text; false when it holds none.
bool win32ErrorOf(const wchar_t *text, unsigned long *error)
{
    const wchar_t *at = text ? std::wcsstr(text, errorNumberStart) : nullptr;
    if (!at)
        return false;
    at += std::size(errorNumberStart) - 1;
    unsigned long value = 0;
    for (int i = 0; i < errorNumberDigits; ++i) {
        const int digit = hexDigit(at[i]);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<unsigned long>(digit);
    }
    if (at[errorNumberDigits] != L')')
        return false;
    *error = value;
    return true;
}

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
        if (HMODULE library = LoadLibraryW(L"cfgmgr32.dll")) {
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

std::string placeOfInterface(const std::string &path)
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

// ---- claims ----

constexpr wchar_t claimPrefix[] = L"Global\\com.vadrell.Quenzel.claim.";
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

// ---- devices coming and going ----

// The HID device interface class (HidD_GetHidGuid gives the same).
constexpr GUID hidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// What Qt calls a message that the system hands to a window's procedure.
constexpr const char *windowMessageType = "windows_generic_MSG";

// The registration of the watched window, replaced when another is watched.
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

constexpr const char *accessHelp =
    "The system did not let Quenzel open the adapter. Close any other program that uses it, "
    "then unplug the adapter and plug it in again.";

}  // namespace

UsbError hidPortWindowsOpenFailure(const wchar_t *hidapiError)
{
    unsigned long error = 0;
    if (!win32ErrorOf(hidapiError, &error))
        return CommError;
    for (const Win32OpenError &known : win32OpenErrors)
        if (known.error == error)
            return known.code;
    return CommError;
}

std::string hidPortWindowsPlaceOf(const wchar_t *locationPaths)
{
    if (!locationPaths || !*locationPaths)
        return std::string();
    std::wstring first(locationPaths);
    const size_t composite = first.rfind(compositeInterfaceSegment);
    if (composite != std::wstring::npos && first.find(L'#', composite + 1) == std::wstring::npos)
        first.erase(composite);
    if (first.find(usbPortSegment) == std::wstring::npos)
        return std::string();
    return utf8Of(first);
}

UsbError hidapiOpenFailure(const std::string &) { return hidPortWindowsOpenFailure(hid_error(nullptr)); }

std::string hidapiPlaceOf(const hid_device_info &device)
{
    return device.path ? placeOfInterface(device.path) : std::string();
}

const char *hidPortAccessHelp() { return accessHelp; }

UsbError hidPortClaim(const std::string &key, UsbClaim *claim)
{
    const std::wstring name = claimName(key);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (!mutex)
        // Held by a program of another user, whose mutex this one may not open.
        return error == ERROR_ACCESS_DENIED ? InUse : CommError;
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return InUse;
    }
    *claim = new UsbClaimHandle{mutex};
    return UsbSuccess;
}

void hidPortReleaseClaim(UsbClaim claim)
{
    if (!claim)
        return;
    CloseHandle(claim->mutex);
    delete claim;
}

int hidPortWatch(void *nativeWindow)
{
    const HWND window = static_cast<HWND>(nativeWindow);
    if (watchRegistration)
        UnregisterDeviceNotification(watchRegistration);
    watchRegistration = nullptr;
    if (!window)
        return -1;
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = hidInterfaceClass;
    // Refused (no such window, say): DBT_DEVNODES_CHANGED still comes.
    watchRegistration = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    return -1;
}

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
