/*
 * Where devices sit on the bus, for the cfgmgr32.dll of the tests under Wine
 * (cfgmgr32_wine.c): CM_Locate_DevNodeW, CM_Get_Parent and
 * CM_Get_DevNode_PropertyW. Test-only.
 *
 * Wine 8.0 has the first two only as stubs that fail, and its winebus.sys
 * devices have no USB hub or port above them and no location paths, so the
 * program's reading of places (src/usb/hidport_windows.cpp) would never run
 * there. Here a few made-up HID interfaces stand in a device tree of their
 * own, with the location paths that Windows gives such devices; every other
 * device and node goes to Wine's setupapi as before. The made-up interfaces
 * are only ever named by a test: no listing shows them.
 *
 *   \\?\HID#QUENZEL_TEST&ACPIFIRST#1#{4d1e55b2-...}: a device whose USB node
 *     has an ACPI location path first and its USB one second;
 *   ...&COMPOSITE0, ...&COMPOSITE1: the two interfaces (MI_00, MI_01) of one
 *     composite device, whose interface nodes' paths end in #USBMI(n);
 *   ...&NOUSB: a device with no USB port above it (ACPI and PCI paths only).
 *
 * CM_Get_Device_ID_List(_Size)W list the made-up USB device nodes for the
 * "USB" enumerator, among them a bootloader (16C0:05DF) at the place of the
 * first device with no HID interface yet, as while Windows installs its
 * driver. Wine 8.0 has both only as stubs.
 */
#define _CFGMGR32_
#include <windows.h>
#include <cfgmgr32.h>
#include <devpkey.h>

#include "cfgmgr32_places.h"

struct test_node {
    const WCHAR *instance_id;
    int parent;                   /* index in test_nodes, or -1 */
    const WCHAR *location_paths;  /* a list of strings ended by an empty one, or NULL */
    ULONG location_paths_chars;   /* its length with every terminator */
};

#define PATHS(list) list, (ULONG)(sizeof(list) / sizeof(WCHAR))
#define ACPI_PORT L"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS03)"

static const struct test_node test_nodes[] = {
    /* 0 */ {L"USB\\VID_16C0&PID_27DC\\PORT3", -1,
             PATHS(ACPI_PORT L"\0PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)\0")},
    /* 1 */ {L"HID\\QUENZEL_TEST&ACPIFIRST\\1", 0, NULL, 0},
    /* 2 */ {L"USB\\VID_16C0&PID_27DC\\COMPOSITE", -1,
             PATHS(ACPI_PORT L"\0PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)\0")},
    /* 3 */ {L"USB\\VID_16C0&PID_27DC&MI_00\\COMPOSITE", 2,
             PATHS(L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)#USBMI(0)\0")},
    /* 4 */ {L"USB\\VID_16C0&PID_27DC&MI_01\\COMPOSITE", 2,
             PATHS(L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)#USBMI(1)\0")},
    /* 5 */ {L"HID\\QUENZEL_TEST&COMPOSITE0\\1", 3, NULL, 0},
    /* 6 */ {L"HID\\QUENZEL_TEST&COMPOSITE1\\1", 4, NULL, 0},
    /* 7 */ {L"ACPI\\PNP0A08\\0", -1, PATHS(L"PCIROOT(0)#PCI(1F03)\0")},
    /* 8 */ {L"ACPI\\QUENZEL_TEST\\0", 7, PATHS(L"ACPI(_SB_)#ACPI(PCI0)\0")},
    /* 9 */ {L"HID\\QUENZEL_TEST&NOUSB\\1", 8, NULL, 0},
    /* 10 */ {L"USB\\VID_16C0&PID_05DF\\PORT3", -1,
              PATHS(ACPI_PORT L"\0PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)\0")},
};

/* The made-up interfaces: the "HID#QUENZEL_TEST&<name>#1" part of the path,
 * and the node of each. */
static const struct {
    const WCHAR *name;
    int node;
} test_interfaces[] = {
    {L"ACPIFIRST", 1},
    {L"COMPOSITE0", 5},
    {L"COMPOSITE1", 6},
    {L"NOUSB", 9},
};

static const WCHAR interface_prefix[] = L"\\\\?\\HID#QUENZEL_TEST&";
static const DEVINST first_test_node = 0x51ED0000;
#define TEST_NODES (sizeof(test_nodes) / sizeof(test_nodes[0]))

static int node_of(DEVINST node)
{
    return node >= first_test_node && node < first_test_node + TEST_NODES ? (int)(node - first_test_node) : -1;
}

const WCHAR *test_place_instance_id(LPCWSTR interface_path)
{
    const int prefix = lstrlenW(interface_prefix);
    size_t i;
    if (CompareStringOrdinal(interface_path, prefix, interface_prefix, prefix, TRUE) != CSTR_EQUAL)
        return NULL;
    for (i = 0; i < sizeof(test_interfaces) / sizeof(test_interfaces[0]); ++i) {
        const int name = lstrlenW(test_interfaces[i].name);
        if (CompareStringOrdinal(interface_path + prefix, name, test_interfaces[i].name, name, TRUE) == CSTR_EQUAL &&
            interface_path[prefix + name] == L'#')
            return test_nodes[test_interfaces[i].node].instance_id;
    }
    return NULL;
}

/* Wine's own function of that name, in its setupapi. */
static FARPROC wine_function(const char *name)
{
    HMODULE setupapi = LoadLibraryW(L"setupapi.dll");
    return setupapi ? GetProcAddress(setupapi, name) : NULL;
}

typedef CONFIGRET(WINAPI *locate_call)(PDEVINST, DEVINSTID_W, ULONG);
typedef CONFIGRET(WINAPI *parent_call)(PDEVINST, DEVINST, ULONG);
typedef CONFIGRET(WINAPI *node_property_call)(DEVINST, const DEVPROPKEY *, DEVPROPTYPE *, PBYTE, PULONG, ULONG);

CONFIGRET WINAPI CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags)
{
    size_t i;
    if (pdnDevInst && pDeviceID)
        for (i = 0; i < TEST_NODES; ++i)
            if (lstrcmpiW(pDeviceID, test_nodes[i].instance_id) == 0) {
                *pdnDevInst = first_test_node + (DEVINST)i;
                return CR_SUCCESS;
            }
    {
        locate_call wine = (locate_call)(void *)wine_function("CM_Locate_DevNodeW");
        return wine ? wine(pdnDevInst, pDeviceID, ulFlags) : CR_FAILURE;
    }
}

CONFIGRET WINAPI CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags)
{
    const int node = node_of(dnDevInst);
    if (node >= 0) {
        if (!pdnDevInst)
            return CR_INVALID_POINTER;
        if (test_nodes[node].parent < 0)
            return CR_NO_SUCH_DEVNODE;
        *pdnDevInst = first_test_node + (DEVINST)test_nodes[node].parent;
        return CR_SUCCESS;
    }
    {
        parent_call wine = (parent_call)(void *)wine_function("CM_Get_Parent");
        return wine ? wine(pdnDevInst, dnDevInst, ulFlags) : CR_FAILURE;
    }
}

/* Same contract as Windows': with a buffer too small (or none) it returns
 * CR_BUFFER_SMALL and sets the type and the size in bytes that is needed. */
CONFIGRET WINAPI CM_Get_DevNode_PropertyW(DEVINST dnDevInst, const DEVPROPKEY *PropertyKey,
                                          DEVPROPTYPE *PropertyType, PBYTE PropertyBuffer,
                                          PULONG PropertyBufferSize, ULONG ulFlags)
{
    const int node = node_of(dnDevInst);
    if (node >= 0) {
        ULONG bytes;
        if (!PropertyKey || !PropertyType || !PropertyBufferSize)
            return CR_INVALID_POINTER;
        if (!IsEqualGUID(&PropertyKey->fmtid, &DEVPKEY_Device_LocationPaths.fmtid) ||
            PropertyKey->pid != DEVPKEY_Device_LocationPaths.pid || !test_nodes[node].location_paths)
            return CR_NO_SUCH_VALUE;
        bytes = test_nodes[node].location_paths_chars * (ULONG)sizeof(WCHAR);
        *PropertyType = DEVPROP_TYPE_STRING_LIST;
        if (!PropertyBuffer || *PropertyBufferSize < bytes) {
            *PropertyBufferSize = bytes;
            return CR_BUFFER_SMALL;
        }
        CopyMemory(PropertyBuffer, test_nodes[node].location_paths, bytes);
        *PropertyBufferSize = bytes;
        return CR_SUCCESS;
    }
    {
        node_property_call wine = (node_property_call)(void *)wine_function("CM_Get_DevNode_PropertyW");
        return wine ? wine(dnDevInst, PropertyKey, PropertyType, PropertyBuffer, PropertyBufferSize, ulFlags)
                    : CR_FAILURE;
    }
}

/* The made-up USB device nodes ("USB\\..." instance IDs), one string after
 * another and an empty one last, into `buffer` when it is given (`size`
 * characters); returns the characters the list needs. */
static ULONG usb_node_list(WCHAR *buffer, ULONG size)
{
    ULONG needed = 1;
    size_t i;
    for (i = 0; i < TEST_NODES; ++i) {
        const WCHAR *id = test_nodes[i].instance_id;
        const ULONG length = (ULONG)lstrlenW(id) + 1;
        if (CompareStringOrdinal(id, 4, L"USB\\", 4, TRUE) != CSTR_EQUAL)
            continue;
        if (buffer && needed - 1 + length < size)
            CopyMemory(buffer + needed - 1, id, length * sizeof(WCHAR));
        needed += length;
    }
    if (buffer && needed <= size)
        buffer[needed - 1] = L'\0';
    return needed;
}

static BOOL lists_usb_nodes(PCWSTR filter, ULONG flags)
{
    return (flags & CM_GETIDLIST_FILTER_ENUMERATOR) && filter && lstrcmpiW(filter, L"USB") == 0;
}

CONFIGRET WINAPI CM_Get_Device_ID_List_SizeW(PULONG pulLen, PCWSTR pszFilter, ULONG ulFlags)
{
    if (!pulLen)
        return CR_INVALID_POINTER;
    *pulLen = lists_usb_nodes(pszFilter, ulFlags) ? usb_node_list(NULL, 0) : 1;
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_ID_ListW(PCWSTR pszFilter, PWCHAR Buffer, ULONG BufferLen, ULONG ulFlags)
{
    if (!Buffer || BufferLen == 0)
        return CR_INVALID_POINTER;
    if (!lists_usb_nodes(pszFilter, ulFlags)) {
        Buffer[0] = L'\0';
        return CR_SUCCESS;
    }
    if (usb_node_list(NULL, 0) > BufferLen)
        return CR_BUFFER_SMALL;
    usb_node_list(Buffer, BufferLen);
    return CR_SUCCESS;
}
