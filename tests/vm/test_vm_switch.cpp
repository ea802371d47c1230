// The whole SWITCH! through the real window (offscreen) and the hidraw
// backend: the reboot request, the real wait for the bootloader, the upload
// and the rescan, with the gadget doing what the devices do. Pauses are real.
#include <unistd.h>

#include <QDialog>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "switch/globals.h"
#include "window/mainwindow.h"
#include "switch/switch.h"
#include "resource.h"
#include "vmtest.h"

namespace {

const char *const noLongerConnectedBox =
    "The selected device is no longer connected.\nReconnect it and press \"ReScan...\".";

const char *const noBootloaderBox =
    "Adapter did not respond to HIDboot request.\n"
    "Please invoke manual request by holding button 1 while connecting USB adapter.";

// The status text at every pause of the switch, in order, with no repeats;
// the pauses themselves still sleep.
struct StatusTrail {
    std::vector<std::string> seen;
    explicit StatusTrail(QWidget *window)
    {
        uiSetPauseHook([this, window](int milliseconds) {
            const std::string status = textGet(window, IDC_STATUS);
            if (seen.empty() || seen.back() != status)
                seen.push_back(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        });
    }
    ~StatusTrail() { uiSetPauseHook({}); }
};

// Counts the pauses of the switch instead of sleeping them.
struct PauseCount {
    int pauses = 0;
    PauseCount()
    {
        uiSetPauseHook([this](int) { ++pauses; });
    }
    ~PauseCount() { uiSetPauseHook({}); }
};

// Selects the row whose product text is `product` and presses SWITCH! with
// `hex` in the path field. Returns the status text at the end.
std::string switchRow(QWidget *window, const std::string &product, const std::string &hex)
{
    int row = -1;
    for (int i = 0; i < listCount(window, IDC_LIST_PRODUCT); ++i)
        if (listRowText(window, IDC_LIST_PRODUCT, i) == product)
            row = i;
    EXPECT_GE(row, 0) << "no row " << product;
    listSelect(window, IDC_LIST_PRODUCT, row);
    textSet(window, IDC_PATH, vmFixture(hex));
    DialogProc(window, DialogCommand, IDC_SWITCH);
    return textGet(window, IDC_STATUS);
}

// Selects the row of the device at `place` on the bus and presses SWITCH!
// with `hexPath` in the path field. Returns the status text at the end.
std::string switchRowAt(QWidget *window, const std::string &place, const std::string &hexPath)
{
    const int row = vmRowAt(place);
    EXPECT_GE(row, 0) << "no row at " << place;
    listSelect(window, IDC_LIST_PRODUCT, row);
    textSet(window, IDC_PATH, hexPath);
    DialogProc(window, DialogCommand, IDC_SWITCH);
    return textGet(window, IDC_STATUS);
}

bool rebootRequestSent(long mark, int device = vmFirstDevice)
{
    for (const VmSetup &r : vmReportsSince(device, mark, 0))
        if (r.value == 0x0300 && r.data == std::vector<unsigned char>{adapterRebootByte})
            return true;
    return false;
}

}  // namespace

TEST(VmSwitch, FromTheAdapterRowEndsDone)
{
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    // Boards take 1.2 to 1.5 s to come back as the bootloader.
    vmBringAdapter(vmFirstDevice, ";page=128;flash=32768;reboot=1300");
    std::unique_ptr<QDialog> window(createMainWindow());
    VmBoxes boxes;
    StatusTrail trail(window.get());
    const long mark = vmLogMark(vmFirstDevice);

    EXPECT_EQ(switchRow(window.get(), simAdapterProductString, "table_m328"), statusDone);
    EXPECT_TRUE(boxes.calls.empty()) << boxes.texts();
    EXPECT_TRUE(rebootRequestSent(mark));
    EXPECT_EQ(trail.seen, (std::vector<std::string>{statusRequesting, statusSwitching}));
    vmExpectFlashIs("table_m328", 32768);
    EXPECT_EQ(vmCommand(vmFirstDevice, "state"), "ok adapter reboots=1 restarts=1 blocks=227");
    // The rescan after the upload lists the adapter with its new firmware.
    EXPECT_EQ(listCount(window.get(), IDC_LIST_PRODUCT), 1);
    EXPECT_EQ(deviceTable.manufacturer.at(0), adapterVendorString);
    EXPECT_TRUE(uiControl(window.get(), IDC_SWITCH)->isEnabled());
}

TEST(VmSwitch, FromTheHidBootRowEndsDoneWithoutRebootRequest)
{
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    vmBringBootloader(vmFirstDevice, ";page=64;flash=8192");
    std::unique_ptr<QDialog> window(createMainWindow());
    VmBoxes boxes;
    StatusTrail trail(window.get());
    const long mark = vmLogMark(vmFirstDevice);

    EXPECT_EQ(switchRow(window.get(), bootloaderProductString, "blink_m8"), statusDone);
    EXPECT_TRUE(boxes.calls.empty()) << boxes.texts();
    EXPECT_FALSE(rebootRequestSent(mark));
    EXPECT_EQ(trail.seen, (std::vector<std::string>{statusSwitching}));
    vmExpectFlashIs("blink_m8", 8192);
    EXPECT_EQ(listRowText(window.get(), IDC_LIST_PRODUCT, 0), simAdapterProductString);
}

TEST(VmSwitch, FailingUploadEndsFailedAndARetryFromTheHidBootRowSucceeds)
{
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    vmBringAdapter(vmFirstDevice, ";page=128;flash=32768;reboot=1300;failblock=3");
    std::unique_ptr<QDialog> window(createMainWindow());
    VmBoxes boxes;

    EXPECT_EQ(switchRow(window.get(), simAdapterProductString, "table_m328"), statusFailed);
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, "Error uploading data block: Communication error with device\n");
    EXPECT_TRUE(vmFlash(vmFirstDevice).empty()) << "no leave report after a failed block";
    // The device stayed in its bootloader, and the rescan lists it.
    ASSERT_EQ(listCount(window.get(), IDC_LIST_PRODUCT), 1);
    EXPECT_EQ(listRowText(window.get(), IDC_LIST_PRODUCT, 0), bootloaderProductString);

    boxes.calls.clear();
    const long mark = vmLogMark(vmFirstDevice);
    EXPECT_EQ(switchRow(window.get(), bootloaderProductString, "table_m328"), statusDone);
    EXPECT_TRUE(boxes.calls.empty()) << boxes.texts();
    EXPECT_FALSE(rebootRequestSent(mark));
    vmExpectFlashIs("table_m328", 32768);
    EXPECT_EQ(listRowText(window.get(), IDC_LIST_PRODUCT, 0), simAdapterProductString);
}

TEST(VmSwitch, AdapterThatIgnoresTheRequestEndsFailedThenManualBootloaderSucceeds)
{
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    vmBringAdapter(vmFirstDevice, ";ignore=1");
    std::unique_ptr<QDialog> window(createMainWindow());
    VmBoxes boxes;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(switchRow(window.get(), simAdapterProductString, "blink_m8"), statusFailed);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, noBootloaderBox);
    // 40 real pauses of 100 ms.
    EXPECT_GE(waited, std::chrono::milliseconds(4000));
    EXPECT_TRUE(vmFlash(vmFirstDevice).empty());

    // The user holds button 1 while plugging in: the bootloader is there.
    vmBringBootloader(vmFirstDevice, ";page=64;flash=8192");
    DialogProc(window.get(), DialogCommand, IDC_RESCAN);
    boxes.calls.clear();
    EXPECT_EQ(switchRow(window.get(), bootloaderProductString, "blink_m8"), statusDone);
    EXPECT_TRUE(boxes.calls.empty()) << boxes.texts();
    vmExpectFlashIs("blink_m8", 8192);
}

TEST(VmSwitch, AdapterSwitchedWhileAnotherBootloaderWaitsWritesItsOwn)
{
    // A bootloader already waits on another port, listed before the adapter's
    // own comes: the wait takes only a bootloader at the adapter's place, and
    // the one that waited receives nothing at all.
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    vmForgetFlash(vmSecondDevice);
    vmBringBootloader(vmFirstDevice, ";page=64;flash=8192");
    vmBringAdapter(vmSecondDevice, ";reboot=1300");
    std::unique_ptr<QDialog> window(createMainWindow());
    VmBoxes boxes;
    StatusTrail trail(window.get());
    const long strayMark = vmLogMark(vmFirstDevice);
    const long mark = vmLogMark(vmSecondDevice);

    EXPECT_EQ(switchRowAt(window.get(), vmPlaceOf(vmSecondDevice), vmFixture("blink_m8")),
              statusDone);
    EXPECT_TRUE(boxes.calls.empty()) << boxes.texts();
    EXPECT_EQ(trail.seen, (std::vector<std::string>{statusRequesting, statusSwitching}));
    EXPECT_TRUE(rebootRequestSent(mark, vmSecondDevice));
    vmExpectFlashIs("blink_m8", 32768, vmSecondDevice);
    EXPECT_EQ(vmCommand(vmSecondDevice, "state").rfind("ok adapter reboots=1 restarts=1 ", 0), 0u);
    EXPECT_TRUE(vmReportsSince(vmFirstDevice, strayMark, 0).empty())
        << "the bootloader on another port was sent a report";
    EXPECT_EQ(vmCommand(vmFirstDevice, "state"), "ok bootloader reboots=0 restarts=0 blocks=0");
    EXPECT_TRUE(vmFlash(vmFirstDevice).empty());
}

// Two adapters alike (IDs and strings): the row selected is the one
// restarted and written; the first one listed receives nothing.
TEST(VmSwitch, TheSecondOfTwoIdenticalAdaptersIsTheOneSwitched)
{
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    vmForgetFlash(vmSecondDevice);
    vmBringAdapter(vmFirstDevice);
    vmBringAdapter(vmSecondDevice);
    std::unique_ptr<QDialog> window(createMainWindow());
    ASSERT_EQ(deviceTable.product,
              (std::vector<std::string>{simAdapterProductString, simAdapterProductString}));
    ASSERT_EQ(vmRowAt(vmPlaceOf(vmSecondDevice)), 1) << "row 2 is the second gadget";
    VmBoxes boxes;
    const long firstMark = vmLogMark(vmFirstDevice);
    const long mark = vmLogMark(vmSecondDevice);

    listSelect(window.get(), IDC_LIST_PRODUCT, 1);
    textSet(window.get(), IDC_PATH, vmFixture("table_m328"));
    DialogProc(window.get(), DialogCommand, IDC_SWITCH);

    EXPECT_EQ(textGet(window.get(), IDC_STATUS), statusDone);
    EXPECT_TRUE(boxes.calls.empty()) << boxes.texts();
    EXPECT_TRUE(rebootRequestSent(mark, vmSecondDevice));
    vmExpectFlashIs("table_m328", 32768, vmSecondDevice);
    EXPECT_EQ(vmCommand(vmSecondDevice, "state"), "ok adapter reboots=1 restarts=1 blocks=227");
    EXPECT_TRUE(vmReportsSince(vmFirstDevice, firstMark, 0).empty())
        << "the adapter of row 1 was sent a report";
    EXPECT_EQ(vmCommand(vmFirstDevice, "state"), "ok adapter reboots=0 restarts=0 blocks=0");
    EXPECT_TRUE(vmFlash(vmFirstDevice).empty());
}

// The selected device was unplugged and the list not rebuilt; an adapter
// alike it and a bootloader are attached elsewhere. The switch says so at
// once, ends "Failed!" and sends nothing to anyone; the list stays as it was.
TEST(VmSwitch, SelectedDeviceUnpluggedFailsAtOnceSendingNothing)
{
    struct Case {
        const char *what;
        bool bootloaderRow;  // the selected row is a device in its bootloader
    };
    for (const Case &c : {Case{"the adapter's row", false}, Case{"a HIDBoot row", true}}) {
        SCOPED_TRACE(c.what);
        vmAllOff();
        for (int device : {vmFirstDevice, vmSecondDevice, vmThirdDevice})
            vmForgetFlash(device);
        if (c.bootloaderRow)
            vmBringBootloader(vmFirstDevice);
        else
            vmBringAdapter(vmFirstDevice);
        vmBringAdapter(vmSecondDevice);
        vmBringBootloader(vmThirdDevice);
        std::unique_ptr<QDialog> window(createMainWindow());
        const int row = vmRowAt(vmPlaceOf(vmFirstDevice));
        ASSERT_GE(row, 0);
        listSelect(window.get(), IDC_LIST_PRODUCT, row);
        const std::vector<std::string> rowsBefore = deviceTable.product;
        ASSERT_EQ(vmCommand(vmFirstDevice, "off").rfind("ok", 0), 0u);
        ASSERT_TRUE(vmWaitOffTheBus(vmFirstDevice, vmSettleMs));
        VmBoxes boxes;
        PauseCount counted;
        long marks[3];
        for (int device : {vmFirstDevice, vmSecondDevice, vmThirdDevice})
            marks[device] = vmLogMark(device);

        textSet(window.get(), IDC_PATH, vmFixture("blink_m8"));
        DialogProc(window.get(), DialogCommand, IDC_SWITCH);

        EXPECT_EQ(textGet(window.get(), IDC_STATUS), statusFailed);
        ASSERT_EQ(boxes.calls.size(), 1u) << boxes.texts();
        EXPECT_EQ(boxes.calls[0].text, noLongerConnectedBox);
        EXPECT_EQ(boxes.calls[0].caption, "Error");
        EXPECT_EQ(counted.pauses, 0) << "no wait for a bootloader, no pause after an upload";
        usleep(300 * 1000);
        for (int device : {vmFirstDevice, vmSecondDevice, vmThirdDevice})
            EXPECT_TRUE(vmReportsSince(device, marks[device], 0).empty())
                << "gadget " << device << " was sent a report";
        EXPECT_EQ(vmCommand(vmSecondDevice, "state"), "ok adapter reboots=0 restarts=0 blocks=0");
        EXPECT_EQ(vmCommand(vmThirdDevice, "state"), "ok bootloader reboots=0 restarts=0 blocks=0");
        EXPECT_TRUE(vmFlash(vmThirdDevice).empty());
        EXPECT_EQ(deviceTable.product, rowsBefore) << "the list is not rebuilt";
        EXPECT_EQ(listSelection(window.get(), IDC_LIST_PRODUCT), row);
    }
}

// A file that cannot be written, with the adapter selected: the loader's box
// and "Failed!", and no device receives a report (a bootloader waits on
// another port too).
TEST(VmSwitch, BadFileIsRefusedBeforeAnyReport)
{
    char dirTemplate[] = "/tmp/vmswitch.XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string missing = dir + "/missing.hex";
    // 16 bytes at 0, then an extended linear address record for the second
    // 64 KiB and 16 bytes there.
    const std::string above = dir + "/above64k.hex";
    std::ofstream(above) << ":10000000000102030405060708090A0B0C0D0E0F78\n"
                            ":020000040001F9\n"
                            ":10000000000102030405060708090A0B0C0D0E0F78\n"
                            ":00000001FF\n";
    struct Case {
        std::string path;
        std::string boxStart;
    };
    const Case cases[] = {
        {missing, "error opening " + missing + ": No such file or directory"},
        {above, "Line 2 of " + above + " holds an extended linear address record (type 04)"},
    };
    vmAllOff();
    vmBringAdapter(vmFirstDevice);
    vmBringBootloader(vmSecondDevice);
    std::unique_ptr<QDialog> window(createMainWindow());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        VmBoxes boxes;
        PauseCount counted;
        const long marks[2] = {vmLogMark(vmFirstDevice), vmLogMark(vmSecondDevice)};

        EXPECT_EQ(switchRowAt(window.get(), vmPlaceOf(vmFirstDevice), c.path), statusFailed);

        ASSERT_EQ(boxes.calls.size(), 1u) << boxes.texts();
        EXPECT_EQ(boxes.calls[0].text.rfind(c.boxStart, 0), 0u) << boxes.texts();
        EXPECT_EQ(boxes.calls[0].caption, "Error");
        EXPECT_EQ(counted.pauses, 0);
        usleep(300 * 1000);
        EXPECT_TRUE(vmReportsSince(vmFirstDevice, marks[0], 0).empty())
            << "the adapter was sent a report";
        EXPECT_TRUE(vmReportsSince(vmSecondDevice, marks[1], 0).empty())
            << "the bootloader was sent a report";
        EXPECT_EQ(vmCommand(vmFirstDevice, "state"), "ok adapter reboots=0 restarts=0 blocks=0");
        EXPECT_EQ(listRowText(window.get(), IDC_LIST_PRODUCT,
                              listSelection(window.get(), IDC_LIST_PRODUCT)),
                  simAdapterProductString);
    }
    std::remove(above.c_str());
    rmdir(dir.c_str());
}

TEST(VmSwitch, LeaveReportLostInTheDisconnectStillEndsDone)
{
    // The leave report's own result is not looked at: a bootloader that
    // starts the firmware before answering it is a success.
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    vmBringAdapter(vmFirstDevice, ";page=128;flash=16384;reboot=1300;cutleave=1");
    std::unique_ptr<QDialog> window(createMainWindow());
    VmBoxes boxes;
    const long mark = vmLogMark(vmFirstDevice);
    EXPECT_EQ(switchRow(window.get(), simAdapterProductString, "uart_m168_32"), statusDone);
    EXPECT_TRUE(boxes.calls.empty()) << boxes.texts();
    const std::vector<VmSetup> reports = vmReportsSince(vmFirstDevice, mark, 1);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().outcome, "cut");
    vmExpectFlashIs("uart_m168_32", 16384);
    EXPECT_EQ(listRowText(window.get(), IDC_LIST_PRODUCT, 0), simAdapterProductString);
}
