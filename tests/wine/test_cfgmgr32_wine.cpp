// The cfgmgr32.dll for Wine test runs (cfgmgr32_wine.c), checked under Wine:
// it is reached the way hidapi reaches it (LoadLibraryW and GetProcAddress),
// it answers DEVPKEY_Device_InstanceId like Windows for a device interface
// that Wine's setupapi knows, and hidapi's hid_init() then succeeds.
#include <windows.h>
#include <initguid.h>
#include <cfgmgr32.h>
#include <devpkey.h>
#include <setupapi.h>

#include <gtest/gtest.h>
#include <hidapi.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

using GetInterfaceProperty = CONFIGRET(WINAPI *)(LPCWSTR, const DEVPROPKEY *, DEVPROPTYPE *, PBYTE, PULONG, ULONG);

// An interface class of our own, so that no device of Wine's is touched.
// {5b1f4d8e-3c2a-4f61-9d7e-2a0c6b9e4f13}
const GUID testInterfaceClass = {0x5b1f4d8e, 0x3c2a, 0x4f61, {0x9d, 0x7e, 0x2a, 0x0c, 0x6b, 0x9e, 0x4f, 0x13}};
// 27 characters, so 28 with the terminator. The trailing 0000 is the instance number, given in
// full because SetupDiCreateDeviceInfoW is called without DICD_GENERATE_ID.
const wchar_t testInstanceId[] = L"ROOT\\QUENZEL_SHIM_TEST\\0000";

// Loaded on the first call and never freed, so function pointers taken from it stay valid for
// every test. A failed load is kept as null too and is not tried again.
HMODULE cfgmgr32()
{
    static HMODULE module = LoadLibraryW(L"cfgmgr32.dll");
    return module;
}

// Null when the DLL lacks the export, so callers assert on the result before calling it. The step
// through void * keeps compilers from warning about a cast between unrelated function types.
GetInterfaceProperty getInterfaceProperty()
{
    return reinterpret_cast<GetInterfaceProperty>(
        reinterpret_cast<void *>(GetProcAddress(cfgmgr32(), "CM_Get_Device_Interface_PropertyW")));
}

// A registered (not present) device with one interface of testInterfaceClass,
// removed again at the end; Wine keeps it in the run's registry.
class TestDevice {
public:
    // Any step that fails returns early and leaves path_ empty; nothing is thrown, so the
    // destructor still runs and undoes what was done. Tests must therefore check path() before
    // they use the device.
    TestDevice()
    {
        set_ = SetupDiCreateDeviceInfoList(&testInterfaceClass, nullptr);
        if (set_ == INVALID_HANDLE_VALUE)
            return;
        device_.cbSize = sizeof(device_);
        if (!SetupDiCreateDeviceInfoW(set_, testInstanceId, &testInterfaceClass, nullptr, nullptr, 0, &device_) ||
            !SetupDiRegisterDeviceInfo(set_, &device_, 0, nullptr, nullptr, nullptr))
            return;
        // Set before the interface is made, so that a failure further down still gets the device
        // removed from the registry.
        registered_ = true;
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof(iface);
        if (!SetupDiCreateDeviceInterfaceW(set_, &device_, &testInterfaceClass, nullptr, 0, &iface))
            return;
        DWORD size = 0;
        // With no buffer this call is expected to fail; only the size it stores matters, which is
        // why its result is ignored and size is checked instead.
        SetupDiGetDeviceInterfaceDetailW(set_, &iface, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
            return;
        std::vector<BYTE> buffer(size);
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(buffer.data());
        // cbSize is the size of the fixed structure, not of the whole buffer with the path behind
        // it; setupapi refuses the call otherwise.
        detail->cbSize = sizeof(*detail);
        if (SetupDiGetDeviceInterfaceDetailW(set_, &iface, detail, size, nullptr, nullptr))
            path_ = detail->DevicePath;
    }
    ~TestDevice()
    {
        // Removal needs both the set and the device element in it, so it comes before the set is
        // destroyed.
        if (registered_)
            SetupDiRemoveDevice(set_, &device_);
        if (set_ != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(set_);
    }
    // A copy would remove the same device and destroy the same set a second time.
    TestDevice(const TestDevice &) = delete;
    TestDevice &operator=(const TestDevice &) = delete;

    const std::wstring &path() const { return path_; }

private:
    HDEVINFO set_ = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA device_{};
    bool registered_ = false;
    std::wstring path_;
};

TEST(WineCfgmgr32, HasEveryFunctionHidapiLooksUp)
{
    ASSERT_NE(cfgmgr32(), nullptr);
    // EXPECT rather than ASSERT, so one run names every function that is missing.
    for (const char *name : {"CM_Locate_DevNodeW", "CM_Get_Parent", "CM_Get_DevNode_PropertyW",
                             "CM_Get_Device_Interface_PropertyW", "CM_Get_Device_Interface_List_SizeW",
                             "CM_Get_Device_Interface_ListW"})
        EXPECT_NE(GetProcAddress(cfgmgr32(), name), nullptr) << name;
}

TEST(WineCfgmgr32, InstanceIdOfAnInterfaceInTwoCalls)
{
    TestDevice device;
    ASSERT_FALSE(device.path().empty()) << "Wine's setupapi did not make the test device";
    GetInterfaceProperty get = getInterfaceProperty();
    ASSERT_NE(get, nullptr);

    // The size is in bytes and includes the terminator: (27 + 1) * 2 = 56.
    const ULONG expectedBytes = ULONG((wcslen(testInstanceId) + 1) * sizeof(wchar_t));
    DEVPROPTYPE type = DEVPROP_TYPE_EMPTY;
    ULONG size = 0;
    // A null buffer is accepted only together with size 0. As 0 is less than 56, the call reports
    // the type and the needed size without copying.
    ASSERT_EQ(get(device.path().c_str(), &DEVPKEY_Device_InstanceId, &type, nullptr, &size, 0), CONFIGRET(CR_BUFFER_SMALL));
    EXPECT_EQ(type, DEVPROPTYPE(DEVPROP_TYPE_STRING));
    // Fatal on a mismatch, because the buffer below is sized from this value.
    ASSERT_EQ(size, expectedBytes);

    // One character short: still too small, and nothing is written.
    std::vector<wchar_t> value(size / sizeof(wchar_t), L'#');
    // 56 - 2 = 54 bytes. A separate variable, because the call overwrites it with the needed size,
    // while size must stay 56 for the call that succeeds.
    ULONG shortSize = size - sizeof(wchar_t);
    EXPECT_EQ(get(device.path().c_str(), &DEVPKEY_Device_InstanceId, &type, reinterpret_cast<PBYTE>(value.data()),
                  &shortSize, 0),
              CONFIGRET(CR_BUFFER_SMALL));
    EXPECT_EQ(shortSize, expectedBytes);
    EXPECT_EQ(value.front(), L'#');

    // Reset, so that the check below shows that this call set the type and not an earlier one.
    type = DEVPROP_TYPE_EMPTY;
    ASSERT_EQ(get(device.path().c_str(), &DEVPKEY_Device_InstanceId, &type, reinterpret_cast<PBYTE>(value.data()), &size,
                  0),
              CONFIGRET(CR_SUCCESS));
    EXPECT_EQ(type, DEVPROPTYPE(DEVPROP_TYPE_STRING));
    EXPECT_EQ(size, expectedBytes);
    EXPECT_EQ(value.back(), L'\0');
    // Device instance IDs are compared without regard to case.
    EXPECT_EQ(_wcsicmp(value.data(), testInstanceId), 0);
}

TEST(WineCfgmgr32, RefusesWhatWindowsRefuses)
{
    TestDevice device;
    ASSERT_FALSE(device.path().empty());
    GetInterfaceProperty get = getInterfaceProperty();
    ASSERT_NE(get, nullptr);
    const wchar_t *path = device.path().c_str();
    wchar_t buffer[64];
    DEVPROPTYPE type;

    // withType and withSize choose between a real address and null, since the variables pointed to
    // are supplied by the loop and not by the table.
    struct Case {
        const char *what;
        const wchar_t *path;
        const DEVPROPKEY *key;
        bool withType;
        PBYTE buffer;
        ULONG size;
        bool withSize;
        ULONG flags;
        CONFIGRET expected;
    };
    // Each row spoils one argument and leaves the others acceptable, so the expected code can come
    // from that argument alone. The other property needs a path that exists: the interface is
    // looked up before the key is compared, and an unknown path would give
    // CR_NO_SUCH_DEVICE_INTERFACE first.
    const Case cases[] = {
        {"unknown interface", L"\\\\?\\root#quenzel_shim_test#9999#{00000000-0000-0000-0000-000000000000}",
         &DEVPKEY_Device_InstanceId, true, nullptr, 0, true, 0, CR_NO_SUCH_DEVICE_INTERFACE},
        {"other property", path, &DEVPKEY_Device_FriendlyName, true, nullptr, 0, true, 0, CR_NO_SUCH_VALUE},
        {"flags", path, &DEVPKEY_Device_InstanceId, true, nullptr, 0, true, 1, CR_INVALID_FLAG},
        {"no size", path, &DEVPKEY_Device_InstanceId, true, nullptr, 0, false, 0, CR_INVALID_POINTER},
        {"no type", path, &DEVPKEY_Device_InstanceId, false, nullptr, 0, true, 0, CR_INVALID_POINTER},
        {"size without buffer", path, &DEVPKEY_Device_InstanceId, true, nullptr, sizeof(buffer), true, 0,
         CR_INVALID_POINTER},
        {"no key", path, nullptr, true, reinterpret_cast<PBYTE>(buffer), sizeof(buffer), true, 0, CR_INVALID_POINTER},
        {"no path", nullptr, &DEVPKEY_Device_InstanceId, true, reinterpret_cast<PBYTE>(buffer), sizeof(buffer), true,
         0, CR_INVALID_POINTER},
    };
    for (const Case &c : cases) {
        ULONG size = c.size;
        EXPECT_EQ(get(c.path, c.key, c.withType ? &type : nullptr, c.buffer, c.withSize ? &size : nullptr, c.flags),
                  c.expected)
            << c.what;
    }
}

using GetListSize = CONFIGRET(WINAPI *)(PULONG, LPGUID, DEVINSTID_W, ULONG);
using GetList = CONFIGRET(WINAPI *)(LPGUID, DEVINSTID_W, PZZWSTR, ULONG, ULONG);

// The list functions, which Wine 8.0 has only as stubs: the paths of a
// class's interfaces as strings ended by an empty one, the size first.
TEST(WineCfgmgr32, ListsTheInterfacesOfAClass)
{
    TestDevice device;
    ASSERT_FALSE(device.path().empty());
    auto size = reinterpret_cast<GetListSize>(
        reinterpret_cast<void *>(GetProcAddress(cfgmgr32(), "CM_Get_Device_Interface_List_SizeW")));
    auto list = reinterpret_cast<GetList>(
        reinterpret_cast<void *>(GetProcAddress(cfgmgr32(), "CM_Get_Device_Interface_ListW")));
    ASSERT_NE(size, nullptr);
    ASSERT_NE(list, nullptr);
    // A copy, because the list functions take a pointer to a non-const GUID.
    GUID interfaceClass = testInterfaceClass;

    // The test device is registered, not present: listed only with ALL_DEVICES.
    ULONG length = 0;
    ASSERT_EQ(size(&length, &interfaceClass, nullptr, CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES),
              CONFIGRET(CR_SUCCESS));
    // Lengths here count characters, not bytes as in the property call.
    ASSERT_EQ(length, ULONG(device.path().size() + 2)) << "one path, its terminator, the list's";
    // Filled with a visible character, so that the two terminators checked below must have been
    // written by the call.
    std::vector<wchar_t> paths(length, L'#');
    ASSERT_EQ(list(&interfaceClass, nullptr, paths.data(), length, CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES),
              CONFIGRET(CR_SUCCESS));
    // The comparison stops at the first terminator, so it sees just the first path of the list.
    EXPECT_EQ(_wcsicmp(paths.data(), device.path().c_str()), 0);
    EXPECT_EQ(paths[length - 2], L'\0');
    EXPECT_EQ(paths[length - 1], L'\0');
    EXPECT_EQ(list(&interfaceClass, nullptr, paths.data(), length - 1, CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES),
              CONFIGRET(CR_BUFFER_SMALL));

    // The same class without the flag for absent devices: an empty list still has length 1, not 0.
    ULONG present = 0;
    ASSERT_EQ(size(&present, &interfaceClass, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT), CONFIGRET(CR_SUCCESS));
    EXPECT_EQ(present, 1u) << "only the list's own terminator";
    EXPECT_EQ(size(nullptr, &interfaceClass, nullptr, 0), CONFIGRET(CR_INVALID_POINTER));
    EXPECT_EQ(size(&length, &interfaceClass, nullptr, 0x100), CONFIGRET(CR_INVALID_FLAG));
    // A length of 0 is refused as invalid data, unlike a length that is merely too short, which
    // gives CR_BUFFER_SMALL.
    EXPECT_EQ(list(&interfaceClass, nullptr, paths.data(), 0, 0), CONFIGRET(CR_INVALID_DATA));
}

TEST(WineCfgmgr32, HidapiStartsAndLists)
{
    // Called explicitly, although hid_enumerate would initialise hidapi by itself, so that a
    // failure shows here and not as an empty list.
    const int initialised = hid_init();
    // Read straight after hid_init, before another hidapi call can replace the message.
    const wchar_t *error = hid_error(nullptr);
    ASSERT_EQ(initialised, 0) << "hid_init failed: " << (error ? error : L"");
    // Wine has no HID devices here: the listing runs and may well be empty,
    // but every entry it gives has a path.
    hid_device_info *devices = hid_enumerate(0, 0);
    // A null list, meaning no devices, skips the loop and passes.
    for (hid_device_info *d = devices; d; d = d->next)
        EXPECT_NE(d->path, nullptr);
    hid_free_enumeration(devices);
    EXPECT_EQ(hid_exit(), 0);
}

}  // namespace
