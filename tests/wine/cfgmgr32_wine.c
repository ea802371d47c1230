/*
 * cfgmgr32.dll for test runs under Wine, never for shipping.
 *
 * hidapi's Windows backend (windows/hid.c, 0.13.1) does not link cfgmgr32: it
 * calls LoadLibraryW(L"cfgmgr32.dll") and GetProcAddress() for six CM_*
 * functions, and hid_init() fails when any one is missing. Wine 8.0's
 * cfgmgr32 lacks CM_Get_Device_Interface_PropertyW; Windows has it since
 * Windows 8. Since the lookup is dynamic, a function of that name linked into
 * the test program would never be seen. This DLL is therefore placed beside the
 * test programs, and scripts/windows/wine-run.sh tells Wine to prefer it to its
 * own cfgmgr32 (WINEDLLOVERRIDES=cfgmgr32=n,b) when it finds it there.
 *
 * The two list functions, which Wine 8.0 has only as stubs, are
 * cfgmgr32_lists.c's; the three of the device tree go to Wine's setupapi but
 * for a few made-up devices with places on the bus (cfgmgr32_places.c).
 * The missing one is built here from SetupDiGetClassDevs and friends, which
 * Wine has. hidapi asks it for one property only, DEVPKEY_Device_InstanceId,
 * so that is the one answered; any other property is CR_NO_SUCH_VALUE.
 */
#include <windows.h>
#include <initguid.h>
#include <cfgmgr32.h>
#include <devpkey.h>
#include <objbase.h>
#include <setupapi.h>

#include "cfgmgr32_places.h"

static BOOL same_key(const DEVPROPKEY *a, const DEVPROPKEY *b)
{
    return IsEqualGUID(&a->fmtid, &b->fmtid) && a->pid == b->pid;
}

/* The interface class of a device interface path: the "{...}" at its end. */
static BOOL class_of(LPCWSTR interface_path, GUID *guid)
{
    const WCHAR *brace = NULL;
    const WCHAR *p;
    for (p = interface_path; *p; ++p)
        if (*p == L'{')
            brace = p;
    return brace && lstrlenW(brace) == 38 && IIDFromString(brace, guid) == S_OK;
}

/* The instance ID of the device that owns the interface path, as a newly
 * allocated string, or NULL with *cr set. Wine 8.0's SetupDiOpenDeviceInterfaceW
 * finds no interface by its path, so this goes through every interface of the
 * path's class, present or not (as Windows answers for both), and compares. */
static WCHAR *instance_id_of(LPCWSTR interface_path, ULONG *chars, CONFIGRET *cr)
{
    WCHAR *id = NULL;
    GUID interface_class;
    HDEVINFO set;
    SP_DEVICE_INTERFACE_DATA interface_data;
    SP_DEVINFO_DATA device_data;
    DWORD index;
    DWORD needed = 0;

    *cr = CR_NO_SUCH_DEVICE_INTERFACE;
    if (!class_of(interface_path, &interface_class))
        return NULL;
    set = SetupDiGetClassDevsW(&interface_class, NULL, NULL, DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return NULL;

    interface_data.cbSize = sizeof(interface_data);
    for (index = 0; SetupDiEnumDeviceInterfaces(set, NULL, &interface_class, index, &interface_data); ++index) {
        DWORD detail_size = 0;
        SP_DEVICE_INTERFACE_DETAIL_DATA_W *detail;
        BOOL same;

        SetupDiGetDeviceInterfaceDetailW(set, &interface_data, NULL, 0, &detail_size, NULL);
        if (detail_size < sizeof(*detail))
            continue;
        detail = (SP_DEVICE_INTERFACE_DETAIL_DATA_W *)HeapAlloc(GetProcessHeap(), 0, detail_size);
        if (!detail) {
            *cr = CR_OUT_OF_MEMORY;
            break;
        }
        detail->cbSize = sizeof(*detail);
        device_data.cbSize = sizeof(device_data);
        same = SetupDiGetDeviceInterfaceDetailW(set, &interface_data, detail, detail_size, NULL, &device_data) &&
               lstrcmpiW(detail->DevicePath, interface_path) == 0;
        HeapFree(GetProcessHeap(), 0, detail);
        if (!same)
            continue;

        SetupDiGetDeviceInstanceIdW(set, &device_data, NULL, 0, &needed);
        if (needed == 0)
            break;
        id = (WCHAR *)HeapAlloc(GetProcessHeap(), 0, needed * sizeof(WCHAR));
        if (!id) {
            *cr = CR_OUT_OF_MEMORY;
            break;
        }
        if (!SetupDiGetDeviceInstanceIdW(set, &device_data, id, needed, NULL)) {
            HeapFree(GetProcessHeap(), 0, id);
            id = NULL;
            break;
        }
        *chars = lstrlenW(id) + 1;
        *cr = CR_SUCCESS;
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return id;
}

/* The instance ID of one of cfgmgr32_places.c's made-up interfaces, as
 * instance_id_of gives one, or NULL for any other path. */
static WCHAR *test_interface_instance_id(LPCWSTR interface_path, ULONG *chars, CONFIGRET *cr)
{
    const WCHAR *made_up = test_place_instance_id(interface_path);
    WCHAR *id;
    if (!made_up)
        return NULL;
    *chars = (ULONG)lstrlenW(made_up) + 1;
    id = (WCHAR *)HeapAlloc(GetProcessHeap(), 0, *chars * sizeof(WCHAR));
    if (!id) {
        *cr = CR_OUT_OF_MEMORY;
        return NULL;
    }
    CopyMemory(id, made_up, *chars * sizeof(WCHAR));
    return id;
}

/* Same contract as Windows': with a buffer too small (or none) it returns
 * CR_BUFFER_SMALL and sets the type and the size in bytes that is needed. */
__declspec(dllexport) CONFIGRET WINAPI CM_Get_Device_Interface_PropertyW(
    LPCWSTR pszDeviceInterface, const DEVPROPKEY *PropertyKey, DEVPROPTYPE *PropertyType,
    PBYTE PropertyBuffer, PULONG PropertyBufferSize, ULONG ulFlags)
{
    CONFIGRET cr;
    ULONG chars = 0;
    ULONG bytes;
    WCHAR *id;

    if (!pszDeviceInterface || !PropertyKey || !PropertyType || !PropertyBufferSize)
        return CR_INVALID_POINTER;
    if (ulFlags != 0)
        return CR_INVALID_FLAG;
    if (!PropertyBuffer && *PropertyBufferSize != 0)
        return CR_INVALID_POINTER;

    id = test_interface_instance_id(pszDeviceInterface, &chars, &cr);
    if (!id)
        id = instance_id_of(pszDeviceInterface, &chars, &cr);
    if (!id)
        return cr;
    if (!same_key(PropertyKey, &DEVPKEY_Device_InstanceId)) {
        HeapFree(GetProcessHeap(), 0, id);
        return CR_NO_SUCH_VALUE;
    }

    bytes = chars * (ULONG)sizeof(WCHAR);
    *PropertyType = DEVPROP_TYPE_STRING;
    if (*PropertyBufferSize < bytes) {
        *PropertyBufferSize = bytes;
        cr = CR_BUFFER_SMALL;
    } else {
        CopyMemory(PropertyBuffer, id, bytes);
        *PropertyBufferSize = bytes;
        cr = CR_SUCCESS;
    }
    HeapFree(GetProcessHeap(), 0, id);
    return cr;
}
