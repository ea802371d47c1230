// The SWITCH! command driven through the real window over simulated devices:
// an adapter that restarts into the bootloader, the bootloader itself, and
// their faults. Pauses move the simulated clock instead of sleeping.
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/mainwindow.h"
#include "app/switch.h"
#include "firmware/hexfile.h"
#include "firmware/settings.h"
#include "firmware/upload.h"
#include "resource.h"
#include "sim/adapter.h"
#include "sim/bootloader.h"
#include "sim/simhid.h"
#include "ui/uiservices.h"
#include "usb/usbcalls.h"

namespace {

// An ATmega328P program built by avr-gcc and avr-objcopy (28,956 bytes from
// address 0), and the same file turned into a flat binary by srec_cat:
//   srec_cat tests/fixtures/hex/table_m328.hex -intel -o table_m328.bin -binary
const std::string firmwareHex = std::string(QUENZEL_FIXTURES) + "/hex/table_m328.hex";
const std::string firmwareBin = std::string(QUENZEL_SWITCH_FIXTURES) + "/table_m328.bin";

const std::string deviceBox = "No connected device selected!";
const std::string fileBox = "No new functionality selected!";
const std::string noBootloaderBox =
    "Adapter did not respond to HIDboot request.\n"
    "Please invoke manual request by holding button 1 while connecting USB adapter.";

constexpr int lockedIds[] = {IDC_SWITCH, IDC_RESCAN, IDC_ABOUT,
                             IDC_SELECT, IDC_LIST_PRODUCT, IDC_PATH};

std::vector<unsigned char> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// The flash a bootloader holds after the program was written into erased
// flash of `size` bytes.
std::vector<unsigned char> flashWith(const std::vector<unsigned char> &program, size_t size)
{
    std::vector<unsigned char> flash(size, 0xFF);
    std::copy(program.begin(), program.end(), flash.begin());
    return flash;
}

// Records every text the status field shows, at the moment it is painted.
class StatusWatch : public QObject {
public:
    StatusWatch(QLabel *label, std::vector<std::string> *timeline)
        : label_(label), timeline_(timeline)
    {
        label_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == label_ && event->type() == QEvent::Paint) {
            const std::string text = label_->text().toStdString();
            if (text != last_)
                timeline_->push_back("status " + text);
            last_ = text;
        }
        return false;
    }

private:
    QLabel *label_;
    std::vector<std::string> *timeline_;
    std::string last_;
};

class SwitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        simClear();
        uiSetBoxHook([this](const BoxCall &box) {
            boxes.push_back(box);
            timeline.push_back("box " + box.caption);
            return boxResultOk;
        });
        uiSetPauseHook([this](int ms) {
            timeline.push_back("pause " + std::to_string(ms));
            pauseLocks.push_back(lockState());
            simAdvance(ms);
        });
    }

    void TearDown() override
    {
        watch.reset();
        delete window;
        uiSetBoxHook({});
        uiSetPauseHook({});
        simClear();
    }

    // Builds the window over what is attached now, shown (offscreen) so
    // that paints happen as on a screen.
    void openWindow()
    {
        window = createMainWindow();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        status = qobject_cast<QLabel *>(uiControl(window, IDC_STATUS));
        ASSERT_NE(status, nullptr);
        watch = std::make_unique<StatusWatch>(status, &timeline);
    }

    std::shared_ptr<SimAdapter> attachAdapter(long rebootDelay)
    {
        auto adapter = simMakeAdapter(128, 32768);
        adapter->rebootDelay = rebootDelay;
        simAttachAdapter(adapter);
        return adapter;
    }

    // A device of another scan-table row, attached after the window's first
    // scan: it is listed only if the switch rebuilds the list.
    void attachLateDevice()
    {
        SimDevice other;
        other.path = "sim/late";
        other.vendorId = 0x16C0;
        other.productId = 0x27DA;
        other.manufacturer = simUtf16("Someone");
        other.product = simUtf16("Late device");
        simAttach(other);
    }

    void setPath(const std::string &path) { textSet(window, IDC_PATH, path); }
    void pressSwitch() { DialogProc(window, DialogCommand, IDC_SWITCH); }

    // "locked": the six controls disabled and Cancel enabled; "free": all
    // enabled; anything else is "mixed".
    std::string lockState() const
    {
        int disabled = 0;
        for (int id : lockedIds)
            disabled += uiControl(window, id)->isEnabled() ? 0 : 1;
        const bool cancel = uiControl(window, IDC_CANCEL)->isEnabled();
        if (cancel && disabled == int(std::size(lockedIds)))
            return "locked";
        if (cancel && disabled == 0)
            return "free";
        return "mixed";
    }

    std::vector<std::string> productRows() const
    {
        std::vector<std::string> rows;
        for (int i = 0; i < listCount(window, IDC_LIST_PRODUCT); ++i)
            rows.push_back(listRowText(window, IDC_LIST_PRODUCT, i));
        return rows;
    }

    int pauses(int ms) const
    {
        return int(std::count(timeline.begin(), timeline.end(), "pause " + std::to_string(ms)));
    }

    // Fills the image with a pattern no loader would leave.
    void markImage()
    {
        for (int i = 0; i < imageSize; ++i)
            dataBuffer[i] = static_cast<unsigned char>(i * 7 + 3);
        startAddress = 0x1234;
        endAddress = 0x2345;
    }
    bool imageMarked() const
    {
        for (int i = 0; i < imageSize; ++i)
            if (dataBuffer[i] != static_cast<unsigned char>(i * 7 + 3))
                return false;
        return startAddress == 0x1234 && endAddress == 0x2345;
    }

    QDialog *window = nullptr;
    QLabel *status = nullptr;
    std::unique_ptr<StatusWatch> watch;
    std::vector<BoxCall> boxes;
    std::vector<std::string> timeline;
    std::vector<std::string> pauseLocks;
};

// The reports an upload of `program` (from address 0, 128-byte pages) sends:
// the information request, one block per 128 bytes, the leave report.
void expectUploadReports(const SimBootloader &boot, const std::vector<unsigned char> &program)
{
    const size_t blocks = (program.size() + 127) / 128;
    ASSERT_EQ(boot.received.size(), blocks + 2);
    EXPECT_TRUE(boot.received[0].get);
    EXPECT_EQ(boot.received[0].reportId, 1);
    EXPECT_EQ(boot.received[0].length, 132);
    const std::vector<unsigned char> image = flashWith(program, blocks * 128);
    for (size_t b = 0; b < blocks; ++b) {
        const SimReport &r = boot.received[1 + b];
        SCOPED_TRACE("block " + std::to_string(b));
        EXPECT_FALSE(r.get);
        ASSERT_EQ(r.length, 132);
        std::vector<unsigned char> expected = {2, static_cast<unsigned char>(b * 128),
                                               static_cast<unsigned char>(b * 128 >> 8), 0};
        expected.insert(expected.end(), image.begin() + long(b * 128),
                        image.begin() + long(b * 128 + 128));
        EXPECT_EQ(r.bytes, expected);
    }
    const SimReport &leave = boot.received.back();
    EXPECT_FALSE(leave.get);
    EXPECT_EQ(leave.reportId, 1);
    EXPECT_EQ(leave.length, 7);
}

TEST_F(SwitchTest, AdapterRowSwitchesThroughTheBootloader)
{
    auto adapter = attachAdapter(300);  // on the bus at the 4th attempt
    // The controls as each device sees them when its reports arrive.
    std::vector<std::string> reportLocks;
    auto recordLocks = [&](SimDevice *device) {
        ASSERT_NE(device, nullptr);
        auto set = device->feature.set;
        device->feature.set = [&, set](const unsigned char *data, int length) {
            reportLocks.push_back(lockState());
            return set(data, length);
        };
    };
    adapter->onBootloaderAttached = recordLocks;
    recordLocks(simFind(adapter->path));
    openWindow();
    attachLateDevice();
    ASSERT_EQ(productRows(), std::vector<std::string>{simAdapterProductString});
    ASSERT_EQ(listSelection(window, IDC_LIST_PRODUCT), 0);
    setPath(firmwareHex);
    // Before the switch the locked controls take input.
    ASSERT_EQ(lockState(), "free");
    ASSERT_FALSE(status->isVisible());

    // The button itself, as the user presses it.
    qobject_cast<QPushButton *>(uiControl(window, IDC_SWITCH))->click();

    EXPECT_EQ(timeline, (std::vector<std::string>{
                            "status Requesting HIDboot...", "pause 100", "pause 100",
                            "pause 100", "status Switching...", "pause 1000", "status Done!"}));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(pauseLocks, std::vector<std::string>(4, "locked"));
    // The reboot request, 227 blocks and the leave report.
    EXPECT_EQ(reportLocks, std::vector<std::string>(1 + 227 + 1, "locked"));
    EXPECT_EQ(lockState(), "free");
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(textGet(window, IDC_STATUS), "Done!");

    // The copies of the selected row and the path.
    EXPECT_EQ(_filename, firmwareHex);
    EXPECT_EQ(_vendor, adapterVendorString);
    EXPECT_EQ(_device, simAdapterProductString);
    EXPECT_EQ(_vid, "16C0");
    EXPECT_EQ(_pid, "27DC");
    EXPECT_EQ(vid, 0x16C0);
    EXPECT_EQ(pid, 0x27DC);

    // The adapter got exactly the reboot request; {0x00, 0x5A} arrives
    // without its report-ID byte.
    EXPECT_EQ(adapter->received, (std::vector<std::vector<unsigned char>>{{0x5A}}));
    EXPECT_EQ(adapter->reboots, 1);
    const std::vector<unsigned char> program = readFile(firmwareBin);
    ASSERT_GT(program.size(), 128u * 3);
    expectUploadReports(*adapter->bootloader, program);
    EXPECT_EQ(adapter->bootloader->flash, flashWith(program, 32768));

    // The adapter came back running the new image; the list was rebuilt.
    EXPECT_EQ(adapter->restarts, 1);
    EXPECT_EQ(adapter->firmware, adapter->bootloader->flash);
    EXPECT_TRUE(simAttached(adapter->path));
    EXPECT_FALSE(simAttached(adapter->bootloaderPath));
    EXPECT_EQ(productRows(), (std::vector<std::string>{simAdapterProductString, "Late device"}));
    EXPECT_EQ(listSelection(window, IDC_LIST_PRODUCT), 0);
    EXPECT_EQ(simOpenHandles(), 0);
    auto *bar = qobject_cast<QProgressBar *>(uiControl(window, IDC_PROGRESS));
    EXPECT_EQ(bar->value(), 227 * 128);  // the rounded end of the data
}

TEST_F(SwitchTest, BootloaderRowGoesStraightToTheUpload)
{
    auto boot = simMakeBootloader(128, 32768);
    simAttachBootloader("sim/boot", boot);
    auto adapter = attachAdapter(300);
    openWindow();
    ASSERT_EQ(productRows(), (std::vector<std::string>{"HIDBoot", simAdapterProductString}));
    setPath(firmwareHex);

    pressSwitch();

    EXPECT_EQ(timeline, (std::vector<std::string>{"status Switching...", "pause 1000",
                                                  "status Done!"}));
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(adapter->received.empty());
    const std::vector<unsigned char> program = readFile(firmwareBin);
    expectUploadReports(*boot, program);
    EXPECT_EQ(boot->flash, flashWith(program, 32768));
    EXPECT_EQ(productRows(), std::vector<std::string>{simAdapterProductString});
    EXPECT_EQ(lockState(), "free");
}

TEST_F(SwitchTest, BootloaderAlreadyWaitingIsFoundAtTheFirstAttempt)
{
    auto waiting = simMakeBootloader(128, 32768);
    simAttachBootloader("sim/boot", waiting);
    auto adapter = attachAdapter(300);
    openWindow();
    ASSERT_EQ(productRows(), (std::vector<std::string>{"HIDBoot", simAdapterProductString}));
    listSelect(window, IDC_LIST_PRODUCT, 1);
    setPath(firmwareHex);

    pressSwitch();

    // The request still goes to the adapter, but nobody waits for it: the
    // device already in the bootloader takes the image.
    EXPECT_EQ(timeline, (std::vector<std::string>{"status Requesting HIDboot...",
                                                  "status Switching...", "pause 1000",
                                                  "status Done!"}));
    EXPECT_EQ(adapter->received, (std::vector<std::vector<unsigned char>>{{0x5A}}));
    EXPECT_EQ(waiting->flash, flashWith(readFile(firmwareBin), 32768));
    EXPECT_TRUE(adapter->bootloader->received.empty());
}

TEST_F(SwitchTest, BootloaderOnTheLastAttemptIsTaken)
{
    auto adapter = attachAdapter(4000);  // after the 40th pause
    openWindow();
    setPath(firmwareHex);

    pressSwitch();

    EXPECT_EQ(pauses(100), 40);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(textGet(window, IDC_STATUS), "Done!");
    EXPECT_EQ(adapter->bootloader->flash, flashWith(readFile(firmwareBin), 32768));
    EXPECT_EQ(adapter->restarts, 1);
}

// The bootloader does not come: after 40 pauses the box, a new list, the
// controls unlocked, "Failed!", and the image as it was.
struct NoBootloaderCase {
    const char *name;
    long rebootDelay;
    bool ignoresRequest;
    int openError;
    size_t requestsReceived;
    bool adapterListedAfter;
};

class NoBootloaderTest : public SwitchTest,
                         public ::testing::WithParamInterface<NoBootloaderCase> {};

TEST_P(NoBootloaderTest, EndsWithTheBoxAndFailed)
{
    const NoBootloaderCase &c = GetParam();
    auto adapter = attachAdapter(c.rebootDelay);
    adapter->ignoresRequest = c.ignoresRequest;
    adapter->openError = c.openError;
    simAttachAdapter(adapter);
    openWindow();
    attachLateDevice();
    setPath(firmwareHex);
    markImage();

    pressSwitch();

    std::vector<std::string> expected = {"status Requesting HIDboot..."};
    expected.insert(expected.end(), 40, "pause 100");
    expected.insert(expected.end(), {"box Error", "status Failed!"});
    EXPECT_EQ(timeline, expected);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, noBootloaderBox);
    EXPECT_EQ(boxes[0].icon, BoxIconWarning);
    EXPECT_EQ(boxes[0].owner, window);
    EXPECT_EQ(pauseLocks, std::vector<std::string>(40, "locked"));
    EXPECT_EQ(lockState(), "free");
    EXPECT_TRUE(imageMarked());
    EXPECT_EQ(adapter->received.size(), c.requestsReceived);
    EXPECT_TRUE(adapter->bootloader->received.empty());
    std::vector<std::string> rows;
    if (c.adapterListedAfter)
        rows.push_back(simAdapterProductString);
    rows.push_back("Late device");
    EXPECT_EQ(productRows(), rows);
    EXPECT_EQ(simOpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NoBootloaderTest,
    ::testing::Values(NoBootloaderCase{"NeverComes", -1, false, 0, 1, false},
                      NoBootloaderCase{"OneAttemptTooLate", 4001, false, 0, 1, false},
                      NoBootloaderCase{"RequestIgnored", 300, true, 0, 1, true},
                      NoBootloaderCase{"AdapterInUse", 300, false, InUse, 0, true}),
    [](const ::testing::TestParamInfo<NoBootloaderCase> &info) { return info.param.name; });

TEST_F(SwitchTest, AccessDeniedSaysSoAtOnce)
{
    auto adapter = attachAdapter(300);
    adapter->openError = AccessDenied;
    simAttachAdapter(adapter);
    openWindow();
    attachLateDevice();
    setPath(firmwareHex);
    markImage();

    pressSwitch();

    EXPECT_EQ(timeline, (std::vector<std::string>{"status Requesting HIDboot...", "box Error",
                                                  "status Failed!"}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind("Access to device denied\n", 0), 0u) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("udev rule"), std::string::npos);
    EXPECT_NE(boxes[0].text.find("\"Permissions on Linux\""), std::string::npos);
    EXPECT_NE(boxes[0].text.find("README"), std::string::npos);
    EXPECT_EQ(boxes[0].icon, BoxIconWarning);
    EXPECT_TRUE(adapter->received.empty());
    EXPECT_TRUE(imageMarked());
    EXPECT_EQ(lockState(), "free");
    EXPECT_EQ(productRows(), (std::vector<std::string>{simAdapterProductString, "Late device"}));
}

// The checks before the switch begins: one box, and nothing else changes.
struct CheckCase {
    const char *name;
    bool attachDevice;
    const char *product;
    bool deselect;
    bool withPath;
    const char *box;
};

class CheckTest : public SwitchTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTest, ShowsOneBoxAndChangesNothing)
{
    const CheckCase &c = GetParam();
    std::shared_ptr<SimAdapter> adapter;
    if (c.attachDevice) {
        adapter = simMakeAdapter(128, 32768);
        adapter->product = c.product;
        simAttachAdapter(adapter);
    }
    openWindow();
    if (c.deselect)
        qobject_cast<QListWidget *>(uiControl(window, IDC_LIST_PRODUCT))->clearSelection();
    if (c.withPath)
        setPath(firmwareHex);
    progressSetRange(window, IDC_PROGRESS, 0, 100);
    progressSetPos(window, IDC_PROGRESS, 42);
    const std::vector<std::string> rowsBefore = productRows();
    const int selectionBefore = listSelection(window, IDC_LIST_PRODUCT);
    markImage();
    const int opensBefore = simOpenCount();

    pressSwitch();

    EXPECT_EQ(timeline, std::vector<std::string>{"box Error"});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.box);
    EXPECT_EQ(boxes[0].icon, BoxIconWarning);
    EXPECT_EQ(boxes[0].owner, window);
    EXPECT_FALSE(status->isVisible());
    EXPECT_EQ(qobject_cast<QProgressBar *>(uiControl(window, IDC_PROGRESS))->value(), 42);
    EXPECT_EQ(lockState(), "free");
    EXPECT_EQ(productRows(), rowsBefore);
    EXPECT_EQ(listSelection(window, IDC_LIST_PRODUCT), selectionBefore);
    EXPECT_TRUE(imageMarked());
    EXPECT_EQ(simOpenCount(), opensBefore);
    if (adapter) {
        EXPECT_TRUE(adapter->received.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, CheckTest,
    ::testing::Values(
        CheckCase{"EmptyList", false, "", false, true, "No connected device selected!"},
        CheckCase{"NoRowSelected", true, simAdapterProductString, true, true,
                  "No connected device selected!"},
        CheckCase{"EmptyProductText", true, "", false, true, "No connected device selected!"},
        CheckCase{"EmptyProductBeforeNoFile", true, "", false, false,
                  "No connected device selected!"},
        CheckCase{"NoFile", true, simAdapterProductString, false, false,
                  "No new functionality selected!"}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return info.param.name; });

// A file that is not read to its end leaves nothing to write: only the leave
// report goes out, the adapter keeps its old firmware, and the switch fails.
struct BadFileCase {
    const char *name;
    const char *hexText;  // null: a file that does not exist
};

class BadFileTest : public SwitchTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadFileTest, SendsOnlyTheLeaveReportAndFails)
{
    const BadFileCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/firmware.hex";
    if (c.hexText)
        std::ofstream(path) << c.hexText;
    auto adapter = attachAdapter(300);
    openWindow();
    setPath(path);

    pressSwitch();

    ASSERT_EQ(boxes.size(), 1u);  // the loader's own box
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_NE(boxes[0].text.find(path), std::string::npos) << boxes[0].text;
    EXPECT_EQ(textGet(window, IDC_STATUS), "Failed!");
    EXPECT_EQ(timeline.back(), "status Failed!");
    EXPECT_EQ(pauses(1000), 1);
    ASSERT_EQ(adapter->bootloader->received.size(), 1u);
    EXPECT_EQ(adapter->bootloader->received[0].reportId, 1);
    EXPECT_EQ(adapter->bootloader->received[0].length, 7);
    EXPECT_EQ(adapter->bootloader->flash, std::vector<unsigned char>(32768, 0xFF));
    EXPECT_EQ(startAddress, imageSize);
    EXPECT_EQ(endAddress, 0);
    EXPECT_EQ(adapter->restarts, 1);
    EXPECT_EQ(lockState(), "free");
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTest,
    ::testing::Values(BadFileCase{"Missing", nullptr},
                      // Read to the end without a data record: nothing to
                      // write, which must not end "Done!".
                      BadFileCase{"Empty", ""},
                      BadFileCase{"TextFile", "New firmware for the adapter, see readme.txt\r\n"},
                      BadFileCase{"OnlyEndOfFileRecord", ":00000001FF\n"},
                      // 16 bytes at 0, then data in the second 64 KiB.
                      BadFileCase{"AboveSixtyFourKiB",
                                  ":10000000000102030405060708090A0B0C0D0E0F78\n"
                                  ":020000040001F9\n"
                                  ":10000000000102030405060708090A0B0C0D0E0F78\n"
                                  ":00000001FF\n"}),
    [](const ::testing::TestParamInfo<BadFileCase> &info) { return info.param.name; });

TEST_F(SwitchTest, FailedUploadFailsAndTheBootloaderRowFinishesTheJob)
{
    auto adapter = attachAdapter(300);
    adapter->bootloader->failBlock = 3;
    openWindow();
    setPath(firmwareHex);

    pressSwitch();

    EXPECT_EQ(textGet(window, IDC_STATUS), "Failed!");
    ASSERT_EQ(boxes.size(), 1u);  // the upload's
    EXPECT_EQ(adapter->restarts, 0);
    // Still in the bootloader: listed as "HIDBoot", row 0 selected.
    ASSERT_EQ(productRows(), std::vector<std::string>{"HIDBoot"});
    EXPECT_EQ(lockState(), "free");

    adapter->bootloader->failBlock = 0;
    timeline.clear();
    pressSwitch();

    EXPECT_EQ(timeline, (std::vector<std::string>{"status Switching...", "pause 1000",
                                                  "status Done!"}));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(adapter->received.size(), 1u);  // the one reboot request of the first switch
    EXPECT_EQ(adapter->bootloader->flash, flashWith(readFile(firmwareBin), 32768));
    EXPECT_EQ(adapter->restarts, 1);
    EXPECT_EQ(productRows(), std::vector<std::string>{simAdapterProductString});
}

TEST_F(SwitchTest, BootloaderUnpluggedBeforeTheSwitchFails)
{
    auto boot = simMakeBootloader(128, 32768);
    simAttachBootloader("sim/boot", boot);
    openWindow();
    ASSERT_EQ(productRows(), std::vector<std::string>{"HIDBoot"});
    simDetach("sim/boot");
    setPath(firmwareHex);

    pressSwitch();

    EXPECT_EQ(timeline.front(), "status Switching...");
    EXPECT_EQ(timeline.back(), "status Failed!");
    EXPECT_EQ(pauses(1000), 1);
    EXPECT_TRUE(boot->received.empty());
    EXPECT_TRUE(productRows().empty());
    EXPECT_EQ(lockState(), "free");
}

TEST_F(SwitchTest, PathLongerThan249CharactersIsUsedWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string folder = dir.path().toStdString();
    while (folder.size() < 300)
        folder += "/" + std::string(60, 'd');
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string path = folder + "/table_m328.hex";
    ASSERT_TRUE(QFile::copy(QString::fromStdString(firmwareHex), QString::fromStdString(path)));
    // The same path cut at 249 characters names no file.
    ASSERT_FALSE(QFile::exists(QString::fromStdString(path.substr(0, 249))));
    auto adapter = attachAdapter(300);
    openWindow();
    setPath(path);

    pressSwitch();

    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(_filename, path);
    EXPECT_EQ(textGet(window, IDC_STATUS), "Done!");
    EXPECT_EQ(adapter->bootloader->flash, flashWith(readFile(firmwareBin), 32768));
}

}  // namespace
