// The whole SWITCH! through the real window (offscreen) and the hidraw
// backend: the reboot request, the real wait for the bootloader, the upload
// and the rescan, with the gadget doing what the devices do. Pauses are real.
#include <QDialog>
#include <QWidget>
#include <chrono>
#include <memory>
#include <thread>

#include "app/globals.h"
#include "app/mainwindow.h"
#include "app/switch.h"
#include "resource.h"
#include "vmtest.h"

namespace {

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

bool rebootRequestSent(long mark)
{
    for (const VmSetup &r : vmReportsSince(vmFirstDevice, mark, 0))
        if (r.value == 0x0300 && r.data == std::vector<unsigned char>{adapterRebootByte})
            return true;
    return false;
}

void expectFlashIs(const char *hex, long flashSize, int device = vmFirstDevice)
{
    const std::vector<unsigned char> reference = vmReferenceImage(hex, flashSize);
    const std::vector<unsigned char> flash = vmFlash(device);
    ASSERT_EQ(reference.size(), size_t(flashSize));
    ASSERT_EQ(flash.size(), size_t(flashSize)) << "the bootloader wrote no flash";
    EXPECT_TRUE(flash == reference) << "the flash differs from srec_cat's image of " << hex;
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
    expectFlashIs("table_m328", 32768);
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
    expectFlashIs("blink_m8", 8192);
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
    expectFlashIs("table_m328", 32768);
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
    expectFlashIs("blink_m8", 8192);
}

TEST(VmSwitch, AdapterSwitchedWhileAnotherBootloaderWaitsWritesThatOne)
{
    // The first attempt to open the bootloader finds the one that already
    // waits; the adapter's own bootloader comes later and stays unwritten.
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    vmForgetFlash(vmSecondDevice);
    vmBringAdapter(vmFirstDevice, ";reboot=1300");
    vmBringBootloader(vmSecondDevice, ";page=64;flash=8192");
    std::unique_ptr<QDialog> window(createMainWindow());
    VmBoxes boxes;
    StatusTrail trail(window.get());

    EXPECT_EQ(switchRow(window.get(), simAdapterProductString, "blink_m8"), statusDone);
    EXPECT_TRUE(boxes.calls.empty()) << boxes.texts();
    expectFlashIs("blink_m8", 8192, vmSecondDevice);
    EXPECT_TRUE(vmWaitDevice(bootloaderVendorId, bootloaderProductId, bootloaderVendorString, true,
                             vmSettleMs));
    EXPECT_EQ(vmCommand(vmFirstDevice, "state"), "ok bootloader reboots=1 restarts=0 blocks=0");
    EXPECT_TRUE(vmFlash(vmFirstDevice).empty());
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
    expectFlashIs("uart_m168_32", 16384);
    EXPECT_EQ(listRowText(window.get(), IDC_LIST_PRODUCT, 0), simAdapterProductString);
}
