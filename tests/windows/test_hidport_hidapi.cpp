// The HID layer's Windows backend (src/usb/hidport_hidapi.cpp and
// hidport_windows.cpp) under Wine: why an open failed, read from the Win32
// error, for each error and for opens that really fail; what a
// listing makes of hidapi's records; places on the bus, from location paths
// and through the configuration manager; claims between processes and
// against names made first; reports that do not end; which window messages
// are news of devices.
#include <windows.h>

#include <dbt.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ui/uiservices.h"
#include "usb/hidport_hidapi.h"
#include "usb/hidport_windows.h"
#include "usb/usbcalls.h"

// The user-interface service the backend asks while a report waits: here
// the tests say when the user has asked the switch to stop.
std::atomic<bool> stopAsked{false};
bool uiStopRequested() { return stopAsked.load(); }

namespace {

TEST(WindowsOpenFailure, EachWin32ErrorHasItsCode)
{
    const struct {
        DWORD error;
        UsbError expected;
    } cases[] = {
        {ERROR_ACCESS_DENIED, AccessDenied},
        {ERROR_FILE_NOT_FOUND, NotFound},
        {ERROR_PATH_NOT_FOUND, NotFound},
        {ERROR_INVALID_NAME, NotFound},
        {ERROR_DEV_NOT_EXIST, NotFound},
        {ERROR_DEVICE_NOT_CONNECTED, NotFound},
        // The codes of a device that went away between the listing and
        // the open, or during it.
        {433ul, NotFound},  // ERROR_NO_SUCH_DEVICE
        {ERROR_DEVICE_REMOVED, NotFound},
        {ERROR_SHARING_VIOLATION, InUse},
        {ERROR_LOCK_VIOLATION, InUse},
        {ERROR_BUSY, InUse},
        {ERROR_GEN_FAILURE, CommError},
        {ERROR_NOT_SUPPORTED, CommError},
        {ERROR_INVALID_FUNCTION, CommError},
        {0xFFFFFFFFul, CommError},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hidPortWindowsOpenError(c.error), c.expected) << "error " << c.error;
}

// Opens that fail, through the backend's own open: the code comes from the
// error that Windows (here Wine) gave.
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

// The backend's open is the device's one writer. Wine 8.0's HID stack does
// not check share modes at all (tests/vm/wine shows it), so the open is shown
// here on a file, whose share modes Wine checks as Windows checks a HID
// collection's: a second writer of ours is refused, and so is any other
// writer; one that asks for no access (as hidapi's listing opens devices) is
// let in. Beside a holder that writes and shares (a game, Steam), only the
// open that may go beside it (the adapter's game collection) is let in, and
// then so is a second such one: there the place claim keeps ours apart.
TEST(WindowsOpen, OneWriterOfOursWhoeverHoldsTheDeviceBeside)
{
    wchar_t folder[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
    const std::wstring path =
        std::wstring(folder) + L"quenzel-open-" + std::to_wstring(GetCurrentProcessId()) + L".bin";
    HANDLE made = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);
    const auto openAs = [&](DWORD access, DWORD share) {
        return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    const DWORD readWrite = GENERIC_READ | GENERIC_WRITE;
    const DWORD both = FILE_SHARE_READ | FILE_SHARE_WRITE;
    constexpr DWORD nobody = ~0u;
    const struct {
        const char *what;
        DWORD access, share;  // of the holder there first (nobody: none)
        bool beside;
        bool oursOpens;
        bool secondOpens;  // a second open of ours, as the first
    } cases[] = {
        {"no one else", nobody, 0, false, true, false},
        {"no one else, an open that may go beside", nobody, 0, true, true, false},
        {"a program that only looks (no access)", 0, both, false, true, false},
        {"a program that writes and shares (a game)", readWrite, both, false, false, false},
        {"a program that writes and shares, an open that may go beside", readWrite, both, true, true, true},
        {"a program that writes and lets no one else write", readWrite, FILE_SHARE_READ, true, false, false},
    };
    for (const auto &c : cases) {
        HANDLE holder = c.access == nobody ? INVALID_HANDLE_VALUE : openAs(c.access, c.share);
        if (c.access != nobody) {
            ASSERT_NE(holder, INVALID_HANDLE_VALUE) << c.what;
        }
        HANDLE ours = hidPortWindowsOpenFile(path, c.beside);
        const DWORD error = GetLastError();
        EXPECT_EQ(ours != INVALID_HANDLE_VALUE, c.oursOpens) << c.what;
        if (ours == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(hidPortWindowsOpenError(error), InUse) << c.what << ": error " << error;
        } else {
            HANDLE second = hidPortWindowsOpenFile(path, c.beside);
            EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens) << c.what << ": the second open of ours";
            if (second != INVALID_HANDLE_VALUE)
                CloseHandle(second);
            HANDLE writer = openAs(readWrite, both);
            EXPECT_EQ(writer != INVALID_HANDLE_VALUE, c.secondOpens) << c.what << ": another writer";
            if (writer != INVALID_HANDLE_VALUE)
                CloseHandle(writer);
            HANDLE looker = openAs(0, both);
            EXPECT_NE(looker, INVALID_HANDLE_VALUE) << c.what << ": a listing would not see it";
            if (looker != INVALID_HANDLE_VALUE)
                CloseHandle(looker);
            CloseHandle(ours);
        }
        if (holder != INVALID_HANDLE_VALUE)
            CloseHandle(holder);
    }
    DeleteFileW(path.c_str());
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

// A listing for some IDs asks hidapi for those alone, which reads no other
// device's strings: every entry has one of the pairs, each device once
// however often its pair is asked for. (Wine lists HID devices of its own.)
TEST(WindowsListing, AListingForSomeIdsHasOnlyThem)
{
    std::vector<HidPortEntry> all;
    hidPortEnumerate(&all);
    ASSERT_FALSE(all.empty()) << "Wine lists no HID device of its own here";
    const UsbIds some = {all.front().vendorId, all.front().productId};
    size_t withThem = 0;
    bool others = false;
    for (const HidPortEntry &e : all) {
        const bool same = e.vendorId == some.vendorId && e.productId == some.productId;
        withThem += same;
        others = others || !same;
    }
    const UsbIds wanted[] = {some, {0x16C0, 0x05DF}, some};
    std::vector<HidPortEntry> listed;
    hidPortEnumerate(&listed, wanted, int(std::size(wanted)));
    EXPECT_EQ(listed.size(), withThem);
    for (const HidPortEntry &e : listed) {
        EXPECT_EQ(e.vendorId, some.vendorId) << e.path;
        EXPECT_EQ(e.productId, some.productId) << e.path;
    }
    const UsbIds bootloader = {0x16C0, 0x05DF};
    std::vector<HidPortEntry> none;
    hidPortEnumerate(&none, &bootloader, 1);
    EXPECT_TRUE(none.empty()) << none.size() << " devices listed for IDs no device has";
    if (!others)
        std::printf("note: Wine lists devices of one pair of IDs only, %04X:%04X\n", some.vendorId,
                    some.productId);
}

TEST(WindowsPlace, TheUsbDevicesFirstUsbLocationPathWithoutItsInterface)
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
        {"an ACPI path first, the USB one second",
         L"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS03)\0PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)\0\0",
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"},
        {"an ACPI path, then a composite device's interface",
         L"ACPI(_SB_)#ACPI(PCI0)\0PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)#USBMI(1)\0\0",
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)"},
        {"no USB port named", L"PCIROOT(0)#PCI(1F03)\0ACPI(_SB_)#ACPI(PCI0)\0\0", ""},
        {"an empty list", L"\0\0", ""},
        {"no list", nullptr, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hidPortWindowsPlaceOf(c.paths), c.place) << c.what;
}

// The reading of places through the configuration manager, on the made-up
// devices of the tests' cfgmgr32.dll (tests/wine/cfgmgr32_places.c): from the
// HID interface up its parents to the first node with a USB location path.
// The two interfaces of one composite device are one place, so one claim.
std::string madeUpInterface(const char *name)
{
    return std::string("\\\\?\\HID#QUENZEL_TEST&") + name + "#1#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

// A USB device of the bootloader's IDs at a place, whether or not its HID
// interface is there yet (Windows installs its driver the first time): the
// made-up tree holds one at the place of the ACPIFIRST device, none
// elsewhere, and composite interfaces are no USB devices of their own.
TEST(WindowsPlace, AUsbDeviceAtAPlaceIsSeenBeforeItsHidInterface)
{
    const std::string port3 = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)";
    const std::string composite = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)";
    EXPECT_EQ(hidPortUsbPresent(port3, 0x16C0, 0x05DF), 1) << "the bootloader at port 3";
    EXPECT_EQ(hidPortUsbPresent(port3, 0x16C0, 0x27DC), 1) << "the adapter at port 3";
    EXPECT_EQ(hidPortUsbPresent(composite, 0x16C0, 0x05DF), 0) << "no bootloader at the composite's";
    EXPECT_EQ(hidPortUsbPresent(composite, 0x16C0, 0x27DC), 1) << "the composite device itself";
    EXPECT_EQ(hidPortUsbPresent("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(9)", 0x16C0, 0x05DF), 0)
        << "a port with nothing";
    EXPECT_EQ(usbDeviceAtPlace(port3, 0x16C0, 0x05DF), 1);
    EXPECT_EQ(usbDeviceAtPlace("", 0x16C0, 0x05DF), -1) << "no place: not known";
}

TEST(WindowsPlace, ReadFromTheDeviceTreeUpToTheUsbDevice)
{
    const struct {
        const char *what;
        const char *name;
        const char *place;
    } cases[] = {
        {"an ACPI location path first", "ACPIFIRST", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"},
        {"interface 0 of a composite device", "COMPOSITE0", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)"},
        {"interface 1 of the same device", "COMPOSITE1", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)"},
        {"no USB port above it", "NOUSB", ""},
        {"an interface the system does not know", "NOSUCHDEVICE", ""},
    };
    for (const auto &c : cases) {
        std::string path = madeUpInterface(c.name);
        hid_device_info info{};
        info.path = &path[0];
        EXPECT_EQ(hidapiPlaceOf(info), c.place) << c.what;
    }

    const std::string first = madeUpInterface("COMPOSITE0");
    const std::string second = madeUpInterface("COMPOSITE1");
    hid_device_info one{}, other{};
    std::string firstPath = first, secondPath = second;
    one.path = &firstPath[0];
    other.path = &secondPath[0];
    UsbClaim claim = nullptr, again = nullptr;
    ASSERT_EQ(usbClaimDevice(&claim, hidapiPlaceOf(one), first), UsbSuccess);
    EXPECT_EQ(usbClaimDevice(&again, hidapiPlaceOf(other), second), InUse)
        << "the other interface of the device claimed";
    usbReleaseClaim(claim);
    EXPECT_EQ(usbClaimDevice(&again, hidapiPlaceOf(other), second), UsbSuccess);
    usbReleaseClaim(again);
}

// ---- claims ----

// What a claim of key K is named in the session's namespace, and the name a
// squatter tries in the namespace of every session.
std::wstring claimObject(const wchar_t *space, const std::string &key)
{
    return std::wstring(space) + L"com.vadrell.Quenzel.claim." + std::wstring(key.begin(), key.end());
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

// The child process of the claim tests holds, until it is ended, one of
// these under the name of the claim of the key in claimChildKey:
constexpr char claimChildKey[] = "QUENZEL_CLAIM_CHILD";
constexpr char claimChildHolds[] = "QUENZEL_CLAIM_CHILD_HOLDS";
enum class Holds {
    Claim,          // our claim, taken as the program takes it
    LockedMutex,    // a mutex that no one else may open (another user's)
    ForeignMutex,   // a mutex anyone may open, owned by LocalSystem
    Event,          // an object of another kind
};

// The event by which the child process says that it holds what it holds.
std::wstring childReadyEvent(const std::string &key)
{
    return L"Local\\quenzel-test-claim-ready-" + std::wstring(key.begin(), key.end());
}

// A mutex of `descriptor` (SDDL) named `name`, or null.
HANDLE mutexWith(const wchar_t *descriptor, const std::wstring &name)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor, SDDL_REVISION_1, &sd, nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, sd, FALSE};
    HANDLE mutex = CreateMutexW(&attributes, FALSE, name.c_str());
    LocalFree(sd);
    return mutex;
}

// Run by the tests below in a process of their own: makes what the
// environment names, says so through a named event and waits to be ended.
// A squatter makes its object under the claim's name in both namespaces, the
// session's (Local) and every session's (Global).
TEST(WindowsClaimChild, HoldsTheClaimUntilEnded)
{
    const char *key = std::getenv(claimChildKey);
    const char *holds = std::getenv(claimChildHolds);
    if (!key || !holds)
        GTEST_SKIP() << "the child half of the WindowsClaim tests";
    UsbClaim claim = nullptr;
    for (const wchar_t *space : {L"Local\\", L"Global\\"}) {
        const std::wstring name = claimObject(space, key);
        switch (static_cast<Holds>(std::atoi(holds))) {
        case Holds::Claim:
            if (space == std::wstring(L"Local\\")) {
                ASSERT_EQ(hidPortClaim(key, &claim), UsbSuccess);
            }
            break;
        case Holds::LockedMutex:
            // Owned by the maker, with a DACL that grants no one anything.
            ASSERT_NE(mutexWith(L"D:", name), nullptr);
            break;
        case Holds::ForeignMutex:
            ASSERT_NE(mutexWith(L"O:SYD:(A;;GA;;;WD)", name), nullptr);
            break;
        case Holds::Event:
            ASSERT_NE(CreateEventW(nullptr, TRUE, FALSE, name.c_str()), nullptr);
            break;
        }
    }
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, childReadyEvent(key).c_str());
    ASSERT_NE(ready, nullptr);
    SetEvent(ready);
    Sleep(INFINITE);
}

// A child process of this test program that holds `holds` for `key`; ended
// by the destructor.
struct ClaimChild {
    PROCESS_INFORMATION process{};
    HANDLE ready = nullptr;
    bool holding = false;

    ClaimChild(const std::string &key, Holds holds)
    {
        ready = CreateEventW(nullptr, TRUE, FALSE, childReadyEvent(key).c_str());
        char self[MAX_PATH];
        if (!ready || GetModuleFileNameA(nullptr, self, MAX_PATH) == 0)
            return;
        SetEnvironmentVariableA(claimChildKey, key.c_str());
        SetEnvironmentVariableA(claimChildHolds, std::to_string(int(holds)).c_str());
        std::string command = std::string("\"") + self + "\" --gtest_filter=WindowsClaimChild.*";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                            nullptr, &startup, &process);
        SetEnvironmentVariableA(claimChildKey, nullptr);
        SetEnvironmentVariableA(claimChildHolds, nullptr);
        if (!started)
            return;
        HANDLE either[] = {ready, process.hProcess};
        holding = WaitForMultipleObjects(2, either, FALSE, 60000) == WAIT_OBJECT_0;
    }
    // Ends the child; true once it has gone.
    bool end()
    {
        if (!process.hProcess)
            return true;
        TerminateProcess(process.hProcess, 9);
        const bool gone = WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0;
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        process = PROCESS_INFORMATION{};
        return gone;
    }
    ~ClaimChild()
    {
        end();
        if (ready)
            CloseHandle(ready);
    }
};

TEST(WindowsClaim, AnotherProcessIsRefusedUntilTheHolderEnds)
{
    const std::string key = "place child-" + std::to_string(GetCurrentProcessId());
    ClaimChild child(key, Holds::Claim);
    ASSERT_TRUE(child.holding) << "the child ended, or took a minute, without holding the claim";
    UsbClaim claim = nullptr;
    EXPECT_EQ(hidPortClaim(key, &claim), InUse);
    EXPECT_TRUE(child.end());
    // The system closed the dead process's handles, and the mutex with them.
    EXPECT_EQ(hidPortClaim(key, &claim), UsbSuccess);
    hidPortReleaseClaim(claim);
}

// A name made first by a process that is not a program of ours taking its
// claim blocks nothing. Wine has one user and one session, so "another user"
// is shown by what such a user's object looks like to us: a mutex we may not
// open, or one whose owner is not us; what Wine cannot show is a process of
// another session, whose Local names this session never sees at all.
TEST(WindowsClaim, ANameMadeFirstByAnotherUserOrKindDoesNotBlock)
{
    const struct {
        const char *what;
        Holds holds;
    } cases[] = {
        {"a mutex no one else may open (another user's)", Holds::LockedMutex},
        {"a mutex owned by another user that anyone may open", Holds::ForeignMutex},
        {"an event under the name", Holds::Event},
    };
    int round = 0;
    for (const auto &c : cases) {
        const std::string key =
            "place squatted-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++round);
        ClaimChild squatter(key, c.holds);
        ASSERT_TRUE(squatter.holding) << c.what << ": the child did not make its object";
        UsbClaim claim = nullptr;
        EXPECT_EQ(hidPortClaim(key, &claim), UsbSuccess) << c.what;
        hidPortReleaseClaim(claim);
    }
}

// ---- reports with a bound ----

// A named pipe plays a device that does not answer: a read from it waits
// until someone writes.
struct SilentDevice {
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE client = INVALID_HANDLE_VALUE;
    SilentDevice()
    {
        const std::wstring name =
            L"\\\\.\\pipe\\quenzel-test-silent-" + std::to_wstring(GetCurrentProcessId());
        server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
        client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~SilentDevice()
    {
        CloseHandle(client);
        CloseHandle(server);
    }
};

BOOL startPipeRead(HANDLE file, HidPortWindowsRequest *r)
{
    return ReadFile(file, r->buffer.data(), DWORD(r->buffer.size()), nullptr, &r->overlapped);
}

BOOL startRefused(HANDLE, HidPortWindowsRequest *)
{
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
}

TEST(WindowsReports, ACallThatDoesNotEndIsCancelledAtItsBound)
{
    SilentDevice device;
    ASSERT_NE(device.server, INVALID_HANDLE_VALUE);
    ASSERT_NE(device.client, INVALID_HANDLE_VALUE);
    std::vector<unsigned char> result{0xEE};
    DWORD bytes = 77;

    // The program's own bound, measured.
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(hidPortWindowsBoundedCall(device.server, std::vector<unsigned char>(8), startPipeRead,
                                        hidPortWindowsReportTimeout, &result, &bytes),
              CommError);
    const ULONGLONG took = GetTickCount64() - before;
    EXPECT_GE(took, hidPortWindowsReportTimeout - 100);
    EXPECT_LT(took, hidPortWindowsReportTimeout + 2000);
    EXPECT_EQ(result, std::vector<unsigned char>{0xEE}) << "something stored for a call that failed";
    EXPECT_EQ(bytes, 77u);

    // The call was cancelled, not left waiting: what the device sends now
    // goes to the next call.
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(device.client, "abc", 3, &written, nullptr));
    ASSERT_EQ(hidPortWindowsBoundedCall(device.server, std::vector<unsigned char>(8), startPipeRead, 1000,
                                        &result, &bytes),
              UsbSuccess);
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(std::string(result.begin(), result.begin() + 3), "abc");

    // A call the system refuses at once.
    EXPECT_EQ(hidPortWindowsBoundedCall(device.server, std::vector<unsigned char>(8), startRefused, 1000,
                                        &result, &bytes),
              CommError);
}

// A stalled call ends soon after the user asks the switch to stop (a second
// Ctrl-C on the terminal), cancelled as at its bound; a call that ends
// within the first look goes through even then.
TEST(WindowsReports, AStalledCallEndsWhenTheUserAsksToStop)
{
    SilentDevice device;
    ASSERT_NE(device.server, INVALID_HANDLE_VALUE);
    ASSERT_NE(device.client, INVALID_HANDLE_VALUE);
    std::vector<unsigned char> result{0xEE};
    DWORD bytes = 77;

    stopAsked = false;
    std::thread user([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stopAsked = true;
    });
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(hidPortWindowsBoundedCall(device.server, std::vector<unsigned char>(8), startPipeRead,
                                        hidPortWindowsReportTimeout, &result, &bytes),
              CommError);
    const ULONGLONG took = GetTickCount64() - before;
    user.join();
    EXPECT_GE(took, 450u) << "ended before the user asked";
    EXPECT_LT(took, 1500u) << "went on waiting after the user asked to stop";
    EXPECT_EQ(result, std::vector<unsigned char>{0xEE});

    // Cancelled: what the device sends now is the next call's, and a call
    // that is answered at once still gets its answer.
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(device.client, "abc", 3, &written, nullptr));
    ASSERT_EQ(hidPortWindowsBoundedCall(device.server, std::vector<unsigned char>(8), startPipeRead, 1000,
                                        &result, &bytes),
              UsbSuccess);
    EXPECT_EQ(std::string(result.begin(), result.begin() + 3), "abc");
    stopAsked = false;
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
