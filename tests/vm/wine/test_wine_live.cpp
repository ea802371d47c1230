// The Windows backend's news of devices coming and going under Wine in the
// guest: a window watched through the HID layer (usbWatchDevices, whose
// backend registers a message-only window of its own for the HID interface
// class) while a gadget is plugged in and unplugged, every WM_DEVICECHANGE
// that Wine sends to either window recorded with its time, and what the
// layer made of it (usbWatchMessage for the watched window's messages, as
// the window's native event filter hands them over). The gadget plays a plain
// device of another scan-table pair (16C0:27DA), which no other test uses.
// What it sees it prints as "wine-live: ..." lines.
#include <gtest/gtest.h>
#include <hidapi.h>

#include <windows.h>

#include <dbt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "switch/scan.h"
#include "usb/hidport_windows.h"
#include "usb/usbcalls.h"
#include "wineclient.h"

namespace {

constexpr unsigned short plainVendorId = 0x16C0;
constexpr unsigned short plainProductId = 0x27DA;
const std::string plainCommand = "plain;vid=0x16C0;pid=0x27DA;manufacturer=Someone;product=Live pad";
// After the first message, how long more of a burst is waited for.
constexpr DWORD burstMs = 3000;
constexpr GUID hidClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

struct Seen {
    DWORD at;  // GetTickCount
    WPARAM event;
    DWORD deviceType;  // of the broadcast header, 0 without one
    bool hidClass;
    std::string name;  // dbcc_name, narrowed
};
std::vector<Seen> seen;
int news = 0;
void countNews() { ++news; }

std::string eventName(WPARAM event)
{
    switch (event) {
    case DBT_DEVICEARRIVAL: return "DBT_DEVICEARRIVAL";
    case DBT_DEVICEREMOVECOMPLETE: return "DBT_DEVICEREMOVECOMPLETE";
    case DBT_DEVNODES_CHANGED: return "DBT_DEVNODES_CHANGED";
    case DBT_DEVICEQUERYREMOVE: return "DBT_DEVICEQUERYREMOVE";
    case DBT_DEVICEREMOVEPENDING: return "DBT_DEVICEREMOVEPENDING";
    default: return "event " + std::to_string(event);
    }
}

// Records one WM_DEVICECHANGE, wherever it came.
void record(WPARAM w, LPARAM l)
{
    Seen s{GetTickCount(), w, 0, false, ""};
    if (const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(l)) {
        s.deviceType = header->dbch_devicetype;
        if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            const auto *d = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W *>(header);
            s.hidClass = IsEqualGUID(d->dbcc_classguid, hidClass);
            for (const wchar_t *c = d->dbcc_name; *c; ++c)
                s.name.push_back(*c < 128 ? char(*c) : '?');
        }
    }
    seen.push_back(s);
}

// The layer's own window for the notifications it registers for
// (hidPortWindowsNewsWindow), watched too: its procedure is wrapped by one
// that records what comes, then hands it on unchanged.
WNDPROC layerProcedure = nullptr;
LRESULT CALLBACK layerWindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_DEVICECHANGE)
        record(w, l);
    return CallWindowProcW(layerProcedure, window, message, w, l);
}

void watchTheLayersWindow()
{
    HWND news = hidPortWindowsNewsWindow();
    ASSERT_NE(news, nullptr) << "the layer registered no window for the notifications";
    const auto wrapper = reinterpret_cast<LONG_PTR>(layerWindowProcedure);
    if (GetWindowLongPtrW(news, GWLP_WNDPROC) != wrapper)
        layerProcedure = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(news, GWLP_WNDPROC, wrapper));
}

// The window procedure: records WM_DEVICECHANGE and hands every message to
// the layer, as Qt's native event filter does ("windows_generic_MSG").
LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_DEVICECHANGE)
        record(w, l);
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = w;
    msg.lParam = l;
    usbWatchMessage("windows_generic_MSG", &msg);
    return DefWindowProcW(window, message, w, l);
}

// The hidraw nodes in the guest's /dev, through Wine's Z: drive.
std::set<std::wstring> hidrawNodes()
{
    std::set<std::wstring> nodes;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"Z:\\dev\\hidraw*", &found);
    if (search == INVALID_HANDLE_VALUE)
        return nodes;
    do
        nodes.insert(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return nodes;
}

bool plainListed()
{
    hid_device_info *all = hid_enumerate(plainVendorId, plainProductId);
    const bool listed = all != nullptr;
    hid_free_enumeration(all);
    return listed;
}

// What one plug or unplug gave, in ms from the command's reply: the node
// appearing or going, hidapi listing the device or not, the layer's first
// news; -1 for what did not happen within wineSettleMs.
struct Timing {
    long node = -1;
    long listed = -1;
    long news = -1;
};

// Pumps the thread's messages while the gadget comes (`present`) or goes,
// until the node, hidapi and the news all have, and burstMs more after the
// first news; or until wineSettleMs.
Timing pumpWhile(bool present, DWORD start, const std::set<std::wstring> &nodesBefore)
{
    Timing t;
    const int newsBefore = news;
    DWORD lastPoll = 0;
    for (;;) {
        const DWORD now = GetTickCount();
        if (now - start > DWORD(wineSettleMs))
            break;
        if (t.news >= 0 && t.node >= 0 && t.listed >= 0 && now - start > DWORD(t.news) + burstMs)
            break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (t.news < 0 && news > newsBefore)
            t.news = long(GetTickCount() - start);
        if (t.node < 0 && (hidrawNodes() != nodesBefore))
            t.node = long(GetTickCount() - start);
        if (t.listed < 0 && GetTickCount() - lastPoll > 100) {
            lastPoll = GetTickCount();
            if (plainListed() == present)
                t.listed = long(GetTickCount() - start);
        }
    }
    return t;
}

void say(const std::string &line)
{
    std::printf("wine-live: %s\n", line.c_str());
    std::fflush(stdout);
}

void saySeen(size_t from, DWORD start)
{
    for (size_t i = from; i < seen.size(); ++i) {
        const Seen &s = seen[i];
        say("  +" + std::to_string(long(s.at - start)) + " ms " + eventName(s.event) +
            (s.deviceType == DBT_DEVTYP_DEVICEINTERFACE
                 ? std::string(" device interface") + (s.hidClass ? " (HID class) " : " (other class) ") + s.name
                 : s.deviceType ? " device type " + std::to_string(s.deviceType) : std::string(" no data")));
    }
}

HWND makeWindow(HWND parent, DWORD style)
{
    static const ATOM windowClass = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = windowProcedure;
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = L"QuenzelWineLive";
        return RegisterClassW(&c);
    }();
    if (!windowClass)
        return nullptr;
    return CreateWindowExW(0, L"QuenzelWineLive", L"Quenzel live list", style, 0, 0, 100, 100, parent,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

// One plug and unplug of the gadget with `window` watched; the counts of
// news and of what Wine sent (to `window` and to the layer's own window),
// per direction.
struct Round {
    Timing plugged, unplugged;
    int newsPlugged = 0, newsUnplugged = 0;
    int hidArrivals = 0, hidRemovals = 0, nodeChanges = 0;
};

// `registered` false: the layer is told of no window (nothing registered
// for notifications), and hears only what Wine broadcasts.
Round plugAndUnplug(HWND window, const char *what, bool registered = true)
{
    Round r;
    EXPECT_EQ(usbWatchDevices(registered ? window : nullptr, countNews), -1);
    if (registered)
        watchTheLayersWindow();
    for (const bool present : {true, false}) {
        const std::set<std::wstring> nodes = hidrawNodes();
        const size_t from = seen.size();
        const int newsBefore = news;
        const DWORD start = GetTickCount();
        const std::string reply = vmCommand(vmFirstDevice, present ? plainCommand : "off");
        EXPECT_EQ(reply.rfind("ok", 0), 0u) << reply;
        const Timing t = pumpWhile(present, start, nodes);
        (present ? r.plugged : r.unplugged) = t;
        (present ? r.newsPlugged : r.newsUnplugged) = news - newsBefore;
        say(std::string(what) + (present ? ", plugged in: " : ", unplugged: ") + "node " +
            std::to_string(t.node) + " ms, hidapi " + std::to_string(t.listed) + " ms, first news " +
            std::to_string(t.news) + " ms, " + std::to_string(news - newsBefore) + " news in " +
            std::to_string(seen.size() - from) + " WM_DEVICECHANGE:");
        saySeen(from, start);
        for (size_t i = from; i < seen.size(); ++i) {
            r.hidArrivals += seen[i].event == DBT_DEVICEARRIVAL && seen[i].hidClass;
            r.hidRemovals += seen[i].event == DBT_DEVICEREMOVECOMPLETE && seen[i].hidClass;
            r.nodeChanges += seen[i].event == DBT_DEVNODES_CHANGED;
        }
        EXPECT_GE(t.listed, 0) << "hidapi did not " << (present ? "list" : "drop") << " the gadget";
    }
    usbWatchDevices(nullptr, nullptr);
    return r;
}

void gadgetOff()
{
    ASSERT_EQ(vmCommand(vmFirstDevice, "off").rfind("ok", 0), 0u);
    ASSERT_TRUE(wineWaitListed(plainVendorId, plainProductId, false, wineSettleMs));
}

// What the window's rescan costs under Wine in the guest: every pair of the
// scan table listed through the layer, which asks hidapi for that pair's
// devices alone (hidapi still opens every HID device Wine has, its own
// virtual ones too, to read its IDs, but reads the strings of matches only).
TEST(WineLive, ARescanCosts)
{
    ASSERT_NO_FATAL_FAILURE(gadgetOff());
    ASSERT_EQ(vmCommand(vmFirstDevice, plainCommand).rfind("ok", 0), 0u);
    ASSERT_TRUE(wineWaitListed(plainVendorId, plainProductId, true, wineSettleMs));
    std::vector<DWORD> took;
    for (int run = 0; run < 5; ++run) {
        const DWORD start = GetTickCount();
        DeviceTable table;
        for (const ScanEntry &e : scanTable)
            usbListDevice(&table, e.vendorId, e.productId);
        took.push_back(GetTickCount() - start);
        EXPECT_EQ(table.productId, std::vector<std::string>{"27DA"});
    }
    std::sort(took.begin(), took.end());
    say("rescan through the layer (the four scan-table pairs): median " + std::to_string(took[2]) +
        " ms, longest " + std::to_string(took.back()) + " ms");
}

// A foreign HID device that is slow to answer: IDs of no scan-table pair,
// on the third gadget, waiting slowMs before each answer on ep0. Under Wine
// in the guest nothing of a listing reaches a device: winebus.sys answers
// the HID string requests from what it read of sysfs when it added the
// device (main.c, hid_get_device_string), and the kernel read the USB
// strings at enumeration. What the device's slowness costs there is its
// plugging in: the kernel's probe waits for the report descriptor and
// SET_IDLE.
constexpr int slowDevice = 2;
constexpr unsigned short slowVendorId = 0x1209;
constexpr unsigned short slowProductId = 0x0001;
constexpr long slowMs = 1500;
const std::string foreignCommand = "plain;vid=0x1209;pid=0x0001;manufacturer=Elsewhere;product=Slow pad";

// Five of the window's rescans (scanDevices, one listing of the scan
// table), each expected to list our device alone; their median and longest,
// and how many HID devices Wine has.
struct Rescans {
    DWORD median = 0, longest = 0;
    int devices = 0;
};
Rescans timeRescans()
{
    int devices = 0;
    hid_device_info *all = hid_enumerate(0, 0);
    for (const hid_device_info *d = all; d; d = d->next)
        ++devices;
    hid_free_enumeration(all);
    std::vector<DWORD> took;
    for (int run = 0; run < 5; ++run) {
        DeviceTable table;
        const DWORD start = GetTickCount();
        scanDevices(&table);
        took.push_back(GetTickCount() - start);
        EXPECT_EQ(table.productId, std::vector<std::string>{"27DA"});
    }
    std::sort(took.begin(), took.end());
    return {took[2], took.back(), devices};
}

// Binds the foreign device (`slow` ms before each answer) and waits until
// Wine lists it; the ms that took, and the requests it was asked meanwhile
// (as "type/request/value").
DWORD plugForeign(long slow, std::string *asked)
{
    const long mark = vmLogMark(slowDevice);
    const DWORD start = GetTickCount();
    const std::string reply = vmCommand(slowDevice, foreignCommand + ";slow=" + std::to_string(slow));
    EXPECT_EQ(reply.rfind("ok plain", 0), 0u) << reply;
    EXPECT_TRUE(wineWaitListed(slowVendorId, slowProductId, true, wineSettleMs + 4 * int(slowMs)))
        << "Wine did not list the foreign device";
    const DWORD took = GetTickCount() - start;
    // Whatever the probe still asks is answered by now.
    Sleep(DWORD(2 * slow + 200));
    for (const VmSetup &s : vmSetupsSince(slowDevice, mark)) {
        char one[40];
        std::snprintf(one, sizeof one, " %02x/%02x/%04x", s.requestType, s.request, s.value);
        *asked += one;
    }
    return took;
}

// The window's rescan with the slow foreign device attached: it lists our
// device and sends the slow one nothing. Prints what the rescan takes
// without the foreign device and with it, and what plugging it in takes
// fast and slow.
TEST(WineLive, ARescanPassesOverASlowForeignDevice)
{
    if (vmDeviceCount() <= slowDevice)
        GTEST_SKIP() << "the guest has no third gadget for the slow device";
    ASSERT_NO_FATAL_FAILURE(gadgetOff());
    ASSERT_EQ(vmCommand(slowDevice, "off").rfind("ok", 0), 0u);
    ASSERT_TRUE(wineWaitListed(slowVendorId, slowProductId, false, wineSettleMs));
    ASSERT_EQ(vmCommand(vmFirstDevice, plainCommand).rfind("ok", 0), 0u);
    ASSERT_TRUE(wineWaitListed(plainVendorId, plainProductId, true, wineSettleMs));
    const Rescans alone = timeRescans();

    std::string askedFast, askedSlow;
    const DWORD plugFast = plugForeign(0, &askedFast);
    const Rescans withFast = timeRescans();
    ASSERT_EQ(vmCommand(slowDevice, "off").rfind("ok", 0), 0u);
    ASSERT_TRUE(wineWaitListed(slowVendorId, slowProductId, false, wineSettleMs));
    const DWORD plugSlow = plugForeign(slowMs, &askedSlow);
    say("foreign device listed by Wine " + std::to_string(plugFast) + " ms after its bind when it answers at once, " +
        std::to_string(plugSlow) + " ms when it takes " + std::to_string(slowMs) +
        " ms an answer; it was asked" + (askedSlow.empty() ? " nothing" : askedSlow));
    // Its log holds what the host asks of it, and the waits are real.
    EXPECT_FALSE(askedSlow.empty()) << "the slow device's log holds no request of its probe";
    EXPECT_GE(long(plugSlow), slowMs);

    const long mark = vmLogMark(slowDevice);
    const Rescans withSlow = timeRescans();
    // A request that a rescan started would be answered and logged by now.
    Sleep(DWORD(slowMs + 500));
    const std::vector<VmSetup> asksDuringRescans = vmSetupsSince(slowDevice, mark);
    const auto figures = [](const Rescans &r) {
        return "median " + std::to_string(r.median) + " ms, longest " + std::to_string(r.longest) + " ms (" +
               std::to_string(r.devices) + " HID devices in Wine)";
    };
    say("rescan (scanDevices) with our device alone: " + figures(alone));
    say("rescan with the foreign device attached, answering at once: " + figures(withFast));
    say("rescan with the foreign device attached, " + std::to_string(slowMs) + " ms an answer: " +
        figures(withSlow) + ", " + std::to_string(asksDuringRescans.size()) + " requests to it");
    EXPECT_TRUE(asksDuringRescans.empty()) << "the rescans asked the slow device " << asksDuringRescans.size()
                                           << " times";

    EXPECT_EQ(vmCommand(slowDevice, "off").rfind("ok", 0), 0u);
    EXPECT_TRUE(wineWaitListed(slowVendorId, slowProductId, false, wineSettleMs));
}

TEST(WineLive, AMessageOnlyWindowHearsOfTheGadgetComingAndGoing)
{
    ASSERT_NO_FATAL_FAILURE(gadgetOff());
    // A message-only window gets no broadcast and needs no display; the
    // notifications the layer registered for come to the layer's own
    // message-only window.
    HWND window = makeWindow(HWND_MESSAGE, 0);
    ASSERT_NE(window, nullptr) << "error " << GetLastError();
    const Round r = plugAndUnplug(window, "message-only window");
    DestroyWindow(window);
    EXPECT_GE(r.newsPlugged, 1) << "no news of the gadget plugged in";
    EXPECT_GE(r.newsUnplugged, 1) << "no news of the gadget unplugged";
    EXPECT_GE(r.hidArrivals, 1);
    EXPECT_GE(r.hidRemovals, 1);
}

// The program's window is a top-level one, which the guest's Wine does not
// make on its own desktop: there is no X display, and a process that has
// found no display driver refuses top-level windows for good ("no driver
// could be loaded"). A process of its own (the child test below) makes one
// on a desktop of its own, whose explorer runs Wine's null display driver
// (HKCU\Software\Wine\Drivers, Graphics "null", set for the while): there
// the window hears what Wine's plugplay service broadcasts to every
// top-level window besides what it registered for.
constexpr char childKey[] = "QUENZEL_WINE_LIVE_CHILD";

TEST(WineLiveChild, ATopLevelWindowOnADesktopOfTheNullDriver)
{
    if (!std::getenv(childKey))
        GTEST_SKIP() << "the child half of WineLive.ATopLevelWindowHearsTheBroadcastsToo";
    HDESK desktop = CreateDesktopW(L"QuenzelLive", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    ASSERT_NE(desktop, nullptr) << "error " << GetLastError();
    ASSERT_TRUE(SetThreadDesktop(desktop)) << "error " << GetLastError();
    HWND window = makeWindow(nullptr, WS_OVERLAPPEDWINDOW);
    ASSERT_NE(window, nullptr) << "no top-level window on a desktop of the null driver: error "
                               << GetLastError();
    const Round r = plugAndUnplug(window, "top-level window");
    EXPECT_GE(r.newsPlugged, 1);
    EXPECT_GE(r.newsUnplugged, 1);
    EXPECT_GE(r.hidArrivals, 1);
    EXPECT_GE(r.hidRemovals, 1);
    EXPECT_GE(r.nodeChanges, 2) << "no DBT_DEVNODES_CHANGED broadcast";
    // Registered for nothing: what every top-level window is sent.
    const Round broadcast = plugAndUnplug(window, "top-level window, registered for nothing", false);
    DestroyWindow(window);
    EXPECT_GE(broadcast.newsPlugged, 1);
    EXPECT_GE(broadcast.newsUnplugged, 1);
    EXPECT_GE(broadcast.nodeChanges, 2) << "no DBT_DEVNODES_CHANGED broadcast";
}

TEST(WineLive, ATopLevelWindowHearsTheBroadcastsToo)
{
    ASSERT_NO_FATAL_FAILURE(gadgetOff());
    HKEY drivers = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &drivers, nullptr),
              ERROR_SUCCESS);
    wchar_t before[64] = L"";
    DWORD size = sizeof before;
    const bool hadValue = RegQueryValueExW(drivers, L"Graphics", nullptr, nullptr,
                                           reinterpret_cast<BYTE *>(before), &size) == ERROR_SUCCESS;
    const wchar_t null[] = L"null";
    RegSetValueExW(drivers, L"Graphics", 0, REG_SZ, reinterpret_cast<const BYTE *>(null), sizeof null);

    char self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    std::string command = std::string("\"") + self + "\" --gtest_color=no --gtest_filter=WineLiveChild.*";
    // The child's output goes to a file, and comes into this test's output
    // line by line after it has ended, each marked as the child's (its
    // gtest summary is not this program's).
    char folder[MAX_PATH];
    char outputPath[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    ASSERT_NE(GetTempFileNameA(folder, "qlv", 0, outputPath), 0u);
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output = CreateFileA(outputPath, GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(output, INVALID_HANDLE_VALUE);
    SetEnvironmentVariableA(childKey, "1");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION child{};
    const BOOL started =
        CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableA(childKey, nullptr);
    CloseHandle(output);
    DWORD exitCode = 1;
    if (started) {
        if (WaitForSingleObject(child.hProcess, 4 * wineSettleMs + 60000) != WAIT_OBJECT_0)
            TerminateProcess(child.hProcess, 9);
        GetExitCodeProcess(child.hProcess, &exitCode);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    if (FILE *said = std::fopen(outputPath, "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, said)) {
            const std::string text(line);
            // Its own figures as they are; the rest marked as the child's.
            if (text.rfind("wine-live:", 0) == 0)
                std::fputs(line, stdout);
            else
                std::printf("  child: %s", line);
        }
        std::fclose(said);
        std::fflush(stdout);
    }
    DeleteFileA(outputPath);
    if (hadValue)
        RegSetValueExW(drivers, L"Graphics", 0, REG_SZ, reinterpret_cast<const BYTE *>(before), size);
    else
        RegDeleteValueW(drivers, L"Graphics");
    RegCloseKey(drivers);
    ASSERT_TRUE(started) << "error " << GetLastError();
    EXPECT_EQ(exitCode, 0u) << "the child's test failed (its output above)";
}

}  // namespace
