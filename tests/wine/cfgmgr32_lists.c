/*
 * The two CM_* list functions that hidapi's hid_enumerate() calls, for the
 * cfgmgr32.dll of the tests under Wine (cfgmgr32_wine.c has the one Wine 8.0
 * lacks altogether, CM_Get_Device_Interface_PropertyW). Test-only: real
 * Windows has all three.
 *
 * Wine 8.0 has neither in working form: its setupapi's
 * CM_Get_Device_Interface_List_SizeW is a stub that returns CR_FAILURE
 * (dlls/setupapi/stubs.c), and CM_Get_Device_Interface_ListW is a "@ stub"
 * spec entry (dlls/setupapi/setupapi.spec, dlls/cfgmgr32/cfgmgr32.spec) that
 * raises an exception when called. Forwarded there, hid_enumerate() lists no
 * device at all, whatever winebus.sys has found. Here both are built from
 * SetupDiGetClassDevs and friends, which Wine implements: the device paths of
 * every interface of the class (present ones, unless
 * CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES), of one device when an instance
 * ID is given, as a list of strings ended by an empty one.
 */
#define _CFGMGR32_
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

/* Writes the list into `out` (up to `size` characters, when `out` is given)
 * and sets *needed to its length in characters, final terminator included. */
static CONFIGRET interface_paths(LPGUID interface_class, DEVINSTID_W device_id, ULONG flags,
                                 PWCHAR out, ULONG size, ULONG *needed)
{
    const DWORD present = (flags & CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) ? 0 : DIGCF_PRESENT;
    HDEVINFO set = SetupDiGetClassDevsW(interface_class, device_id, NULL, DIGCF_DEVICEINTERFACE | present);
    SP_DEVICE_INTERFACE_DATA interface_data;
    DWORD index;
    ULONG used = 0;

    if (set == INVALID_HANDLE_VALUE)
        return device_id ? CR_INVALID_DEVICE_ID : CR_FAILURE;
    interface_data.cbSize = sizeof(interface_data);
    for (index = 0; SetupDiEnumDeviceInterfaces(set, NULL, interface_class, index, &interface_data); ++index) {
        DWORD detail_size = 0;
        SP_DEVICE_INTERFACE_DETAIL_DATA_W *detail;

        SetupDiGetDeviceInterfaceDetailW(set, &interface_data, NULL, 0, &detail_size, NULL);
        if (detail_size < sizeof(*detail))
            continue;
        detail = (SP_DEVICE_INTERFACE_DETAIL_DATA_W *)HeapAlloc(GetProcessHeap(), 0, detail_size);
        if (!detail) {
            SetupDiDestroyDeviceInfoList(set);
            return CR_OUT_OF_MEMORY;
        }
        detail->cbSize = sizeof(*detail);
        if (SetupDiGetDeviceInterfaceDetailW(set, &interface_data, detail, detail_size, NULL, NULL)) {
            const ULONG chars = (ULONG)lstrlenW(detail->DevicePath) + 1;
            if (out && used + chars < size)
                CopyMemory(out + used, detail->DevicePath, chars * sizeof(WCHAR));
            used += chars;
        }
        HeapFree(GetProcessHeap(), 0, detail);
    }
    SetupDiDestroyDeviceInfoList(set);

    *needed = used + 1;
    if (!out)
        return CR_SUCCESS;
    if (*needed > size) {
        if (size > 0)
            out[0] = 0;
        return CR_BUFFER_SMALL;
    }
    out[used] = 0;
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW(PULONG pulLen, LPGUID InterfaceClassGuid,
                                                    DEVINSTID_W pDeviceID, ULONG ulFlags)
{
    if (!pulLen || !InterfaceClassGuid)
        return CR_INVALID_POINTER;
    if (ulFlags & ~CM_GET_DEVICE_INTERFACE_LIST_BITS)
        return CR_INVALID_FLAG;
    *pulLen = 0;
    return interface_paths(InterfaceClassGuid, pDeviceID, ulFlags, NULL, 0, pulLen);
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID InterfaceClassGuid, DEVINSTID_W pDeviceID,
                                               PZZWSTR Buffer, ULONG BufferLen, ULONG ulFlags)
{
    ULONG needed = 0;

    if (!Buffer || !InterfaceClassGuid)
        return CR_INVALID_POINTER;
    if (BufferLen == 0)
        return CR_INVALID_DATA;
    if (ulFlags & ~CM_GET_DEVICE_INTERFACE_LIST_BITS)
        return CR_INVALID_FLAG;
    return interface_paths(InterfaceClassGuid, pDeviceID, ulFlags, Buffer, BufferLen, &needed);
}
