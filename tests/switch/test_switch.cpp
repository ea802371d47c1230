// The SWITCH! command driven through the real window over simulated devices:
// an adapter that restarts into the bootloader, the bootloader itself, and
// their faults. Pauses move the simulated clock instead of sleeping.
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "switch/globals.h"
#include "window/mainwindow.h"
#include "switch/switch.h"
#include "firmware/hexfile.h"
#include "firmware/devices.h"
#include "firmware/upload.h"
#include "resource.h"
#include "sim/adapter.h"
#include "sim/bootloader.h"
#include "sim/simhid.h"
#include "window/uiqt.h"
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
const std::string goneBox =
    "The selected device is no longer connected.\nReconnect it and press \"ReScan...\".";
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
        window = nullptr;
        boxes.clear();
        timeline.clear();
        pauseLocks.clear();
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

    // An adapter on port `port` of the simulated bus, its bootloader at the
    // same place; every one alike in IDs and strings.
    std::shared_ptr<SimAdapter> attachAdapterOnPort(int port, long rebootDelay = 300)
    {
        auto adapter = simMakeAdapterOnPort(port);
        adapter->rebootDelay = rebootDelay;
        simAttachAdapter(adapter);
        return adapter;
    }

    // Whether the image holds the switch's file (table_m328: 28,956 bytes
    // from address 0).
    bool imageHoldsTheFile() const
    {
        const std::vector<unsigned char> program = readFile(firmwareBin);
        return switchImage.start == 0 && switchImage.end == int(program.size()) &&
               std::equal(program.begin(), program.end(), switchImage.bytes);
    }

    // A device of another scan-table row, attached after the window's first
    // scan without the system telling of it: it is listed only if the switch
    // rebuilds the list.
    void attachLateDevice()
    {
        SimDevice other;
        other.path = "sim/late";
        other.vendorId = 0x16C0;
        other.productId = 0x27DA;
        other.manufacturer = simUtf16("Someone");
        other.product = simUtf16("Late device");
        simSetDeviceNews(false);
        simAttach(other);
        simSetDeviceNews(true);
    }

    void setPath(const std::string &path) { textSet(window, IDC_PATH, path); }
    void pressSwitch() { DialogProc(window, DialogCommand, IDC_SWITCH); }

    // "locked": the six controls and Cancel disabled; "free": all enabled;
    // anything else is "mixed".
    std::string lockState() const
    {
        int disabled = 0;
        for (int id : lockedIds)
            disabled += uiControl(window, id)->isEnabled() ? 0 : 1;
        const bool cancel = uiControl(window, IDC_CANCEL)->isEnabled();
        if (!cancel && disabled == int(std::size(lockedIds)))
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
            switchImage.bytes[i] = static_cast<unsigned char>(i * 7 + 3);
        switchImage.start = 0x1234;
        switchImage.end = 0x2345;
    }
    bool imageMarked() const
    {
        for (int i = 0; i < imageSize; ++i)
            if (switchImage.bytes[i] != static_cast<unsigned char>(i * 7 + 3))
                return false;
        return switchImage.start == 0x1234 && switchImage.end == 0x2345;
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
    EXPECT_EQ(selectedFile, firmwareHex);
    EXPECT_EQ(selectedDevice.vendor, adapterVendorString);
    EXPECT_EQ(selectedDevice.product, simAdapterProductString);
    EXPECT_EQ(selectedDevice.vendorIdText, "16C0");
    EXPECT_EQ(selectedDevice.productIdText, "27DC");
    EXPECT_EQ(selectedDevice.vendorId, 0x16C0);
    EXPECT_EQ(selectedDevice.productId, 0x27DC);
    EXPECT_EQ(selectedDevice.kind, DeviceAdapter);
    EXPECT_EQ(selectedDevice.path, adapter->path);
    EXPECT_EQ(selectedDevice.place, adapter->place);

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

// The bar as the status field shows each text: value and range.
class BarAtStatus : public QObject {
public:
    BarAtStatus(QLabel *label, QProgressBar *bar) : label_(label), bar_(bar)
    {
        label_->installEventFilter(this);
    }
    struct Seen {
        std::string status;
        int value, minimum, maximum;
    };
    std::vector<Seen> seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == label_ && event->type() == QEvent::Paint &&
            (seen.empty() || seen.back().status != label_->text().toStdString()))
            seen.push_back({label_->text().toStdString(), bar_->value(), bar_->minimum(),
                            bar_->maximum()});
        return false;
    }

private:
    QLabel *label_;
    QProgressBar *bar_;
};

// Each switch starts with an empty bar, also after an image whose range did
// not start at 0 (a boot section at 0x7800): Qt's bar ignores a position
// outside its range, which left the last bar full, and the next upload's
// first step wrapping round.
TEST_F(SwitchTest, EverySwitchStartsWithAnEmptyBar)
{
    auto adapter = simMakeAdapter(128, 65536);
    adapter->rebootDelay = 300;
    simAttachAdapter(adapter);
    std::vector<int> barAtBlock;
    openWindow();
    auto *bar = qobject_cast<QProgressBar *>(uiControl(window, IDC_PROGRESS));
    adapter->onBootloaderAttached = [&](SimDevice *device) {
        ASSERT_NE(device, nullptr);
        simWatchDataBlocks(device, [&](int) { barAtBlock.push_back(bar->value()); });
    };
    setPath(std::string(QUENZEL_FIXTURES) + "/hex/boot_m328.hex");
    BarAtStatus watch(status, bar);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("switch " + std::to_string(round));
        watch.seen.clear();
        barAtBlock.clear();
        pressSwitch();
        ASSERT_EQ(textGet(window, IDC_STATUS), statusDone);
        int checked = 0;
        for (const BarAtStatus::Seen &s : watch.seen) {
            if (s.status == statusRequesting || s.status == statusSwitching) {
                ++checked;
                EXPECT_EQ(s.value, s.minimum) << s.status << ": the bar is not empty (range "
                                              << s.minimum << ".." << s.maximum << ")";
            }
        }
        EXPECT_EQ(checked, 2) << "both texts seen before the upload";
        // 0x7800..0x78AC: two blocks, the bar one step in at the first.
        EXPECT_EQ(barAtBlock, (std::vector<int>{0x7800 + 128, 0x7800 + 256}));
    }
}

// Posts what an impatient user does while the switch blocks the window: a
// click and a space on every control, Enter and Esc on the window, arrows in
// the list, typing in the path field. The events wait in the queue, as a
// platform's input does while nothing reads it.
void postUserInput(QWidget *window)
{
    auto post = [](QWidget *target, QEvent *event) { QCoreApplication::postEvent(target, event); };
    auto key = [&](QWidget *target, int code, const QString &text = QString()) {
        post(target, new QKeyEvent(QEvent::KeyPress, code, Qt::NoModifier, text));
        post(target, new QKeyEvent(QEvent::KeyRelease, code, Qt::NoModifier, text));
    };
    for (int id : {IDC_SWITCH, IDC_CANCEL, IDC_RESCAN, IDC_ABOUT, IDC_SELECT, IDC_LIST_PRODUCT,
                   IDC_PATH}) {
        QWidget *control = uiControl(window, id);
        ASSERT_NE(control, nullptr) << id;
        QWidget *target = control;
        if (auto *list = qobject_cast<QListWidget *>(control))
            target = list->viewport();
        const QPointF at = QPointF(target->rect().center());
        const QPointF global = QPointF(target->mapToGlobal(target->rect().center()));
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            post(target, new QMouseEvent(type, at, global, Qt::LeftButton,
                                         type == QEvent::MouseButtonPress ? Qt::LeftButton
                                                                          : Qt::NoButton,
                                         Qt::NoModifier));
        key(control, Qt::Key_Space, QStringLiteral(" "));
    }
    key(uiControl(window, IDC_LIST_PRODUCT), Qt::Key_Down);
    key(uiControl(window, IDC_LIST_PRODUCT), Qt::Key_Up);
    key(uiControl(window, IDC_PATH), Qt::Key_X, QStringLiteral("x"));
    key(window, Qt::Key_Return, QStringLiteral("\r"));
    key(window, Qt::Key_Escape);
}

// Keys and clicks given during a switch do nothing once it has ended: no
// second switch (the one thing the program must never do unasked), no
// ended window, no box, no file dialog, the list and the path as they were.
struct InputCase {
    const char *name;
    int failBlock;  // 0: the upload succeeds
    const char *status;
};

class InputDuringSwitchTest : public SwitchTest,
                              public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputDuringSwitchTest, IsDroppedWhenItEnds)
{
    const InputCase &c = GetParam();
    auto adapter = attachAdapter(300);
    adapter->bootloader->failBlock = c.failBlock;
    int blocks = 0;
    adapter->onBootloaderAttached = [&](SimDevice *device) {
        ASSERT_NE(device, nullptr);
        simWatchDataBlocks(device, [&](int block) {
            blocks = block;
            if (block == 5)
                postUserInput(window);
        });
    };
    openWindow();
    setPath(firmwareHex);
    // A file dialog opened by a stray click would block the test: close it
    // and note that it was opened.
    int dialogs = 0;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != window) {
            ++dialogs;
            modal->close();
        }
    });
    guard.start(10);

    pressSwitch();
    ASSERT_EQ(blocks >= 5, true) << "the input was posted during the upload";
    const size_t boxesAfterSwitch = boxes.size();
    const size_t reportsAfterSwitch = adapter->bootloader->received.size();
    const std::string statusAfterSwitch = textGet(window, IDC_STATUS);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QTest::qWait(50);

    EXPECT_EQ(statusAfterSwitch, c.status);
    EXPECT_EQ(textGet(window, IDC_STATUS), c.status);
    EXPECT_EQ(adapter->reboots, 1) << "a second switch was started";
    EXPECT_EQ(adapter->bootloader->received.size(), reportsAfterSwitch);
    EXPECT_TRUE(window->isVisible()) << "the window was ended";
    EXPECT_EQ(window->result(), 0);
    EXPECT_EQ(boxes.size(), boxesAfterSwitch) << "a box was opened";
    EXPECT_EQ(dialogs, 0) << "a dialog was opened";
    EXPECT_EQ(textGet(window, IDC_PATH), firmwareHex);
    EXPECT_EQ(listSelection(window, IDC_LIST_PRODUCT), 0);
    EXPECT_EQ(lockState(), "free");
    // The window takes input again: a click on SWITCH! now is a new switch.
    QTest::mouseClick(uiControl(window, IDC_SWITCH), Qt::LeftButton);
    EXPECT_GT(adapter->bootloader->received.size(), reportsAfterSwitch);
}

INSTANTIATE_TEST_SUITE_P(Ends, InputDuringSwitchTest,
                         ::testing::Values(InputCase{"Done", 0, statusDone},
                                           InputCase{"Failed", 10, statusFailed}),
                         [](const ::testing::TestParamInfo<InputCase> &info) {
                             return info.param.name;
                         });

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

// A device that already waits in the bootloader elsewhere on the bus is no
// business of a switch of the adapter: only the bootloader that comes up at
// the adapter's place is written. Where the system cannot tell places (both
// without one), the adapter's bootloader could not be told from the other:
// the switch refuses before it sends anything.
struct StrayCase {
    const char *name;
    const char *adapterPlace;
    const char *strayPlace;
    bool refused;
};

const std::string severalBox =
    "More than one device waits in the HID bootloader, and this system cannot tell which of them "
    "is the adapter's.\nUnplug the other devices that wait in the bootloader, then try again.";

class StrayBootloaderTest : public SwitchTest, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(StrayBootloaderTest, OnlyTheAdaptersOwnIsWrittenWherePlacesAreKnown)
{
    const StrayCase &c = GetParam();
    auto stray = simMakeBootloader(128, 32768);
    simAttachBootloader("sim/stray", stray, {}, c.strayPlace);
    auto adapter = simMakeAdapter(128, 32768);
    adapter->rebootDelay = 300;
    adapter->place = c.adapterPlace;
    simAttachAdapter(adapter);
    openWindow();
    ASSERT_EQ(productRows(), (std::vector<std::string>{"HIDBoot", simAdapterProductString}));
    listSelect(window, IDC_LIST_PRODUCT, 1);
    setPath(firmwareHex);

    pressSwitch();

    const std::vector<unsigned char> written = flashWith(readFile(firmwareBin), 32768);
    if (c.refused) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, severalBox);
        EXPECT_EQ(textGet(window, IDC_STATUS), "Failed!");
        EXPECT_TRUE(adapter->received.empty()) << "the adapter was restarted";
        EXPECT_TRUE(stray->received.empty()) << "a bootloader that may not be the adapter's was written";
        EXPECT_EQ(pauses(100) + pauses(1000), 0);
        EXPECT_EQ(simOpenHandles(), 0);
    } else {
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(textGet(window, IDC_STATUS), "Done!");
        EXPECT_EQ(adapter->received, (std::vector<std::vector<unsigned char>>{{0x5A}}));
        EXPECT_TRUE(stray->received.empty()) << "a bootloader elsewhere on the bus was written";
        EXPECT_EQ(adapter->bootloader->flash, written);
        EXPECT_EQ(adapter->restarts, 1);
        EXPECT_EQ(pauses(100), 3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, StrayBootloaderTest,
    ::testing::Values(StrayCase{"ElsewhereOnTheBus", "sim-1", "sim-2", false},
                      StrayCase{"WithoutAPlace", "sim-1", "", false},
                      StrayCase{"NoPlacesKnown", "", "", true}),
    [](const ::testing::TestParamInfo<StrayCase> &info) { return info.param.name; });

// No places known, and nothing else in the bootloader when the switch
// starts: the bootloader that comes is the adapter's, unless another comes
// with it; then no bootloader is written. One that another program holds
// is passed over.
struct NoPlaceCase {
    const char *name;
    bool secondComes;   // another bootloader appears with the adapter's
    bool secondHeld;    // ... held by another program of ours
    bool refused;
};

class NoPlaceTest : public SwitchTest, public ::testing::WithParamInterface<NoPlaceCase> {};

TEST_P(NoPlaceTest, TheOnlyBootloaderIsWrittenAndTwoAreRefused)
{
    const NoPlaceCase &c = GetParam();
    auto adapter = simMakeAdapter(128, 32768);
    adapter->rebootDelay = 300;
    adapter->place = "";
    auto second = simMakeBootloader(128, 32768);
    adapter->onBootloaderAttached = [&](SimDevice *) {
        if (!c.secondComes)
            return;
        simAttachBootloader("sim/second", second, {}, "");
        if (c.secondHeld) {
            ASSERT_TRUE(simHoldNode("sim/second"));
        }
    };
    simAttachAdapter(adapter);
    openWindow();
    setPath(firmwareHex);

    pressSwitch();

    EXPECT_TRUE(second->received.empty()) << "a bootloader that may not be the adapter's was written";
    EXPECT_EQ(adapter->received, (std::vector<std::vector<unsigned char>>{{0x5A}}));
    if (c.refused) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, severalBox);
        EXPECT_EQ(textGet(window, IDC_STATUS), "Failed!");
        EXPECT_TRUE(adapter->bootloader->received.empty());
    } else {
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(textGet(window, IDC_STATUS), "Done!");
        EXPECT_EQ(adapter->bootloader->flash, flashWith(readFile(firmwareBin), 32768));
    }
    EXPECT_EQ(simOpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    NoPlaces, NoPlaceTest,
    ::testing::Values(NoPlaceCase{"Alone", false, false, false},
                      NoPlaceCase{"AnotherComesWithIt", true, false, true},
                      NoPlaceCase{"AnotherHeldComesWithIt", true, true, true}),
    [](const ::testing::TestParamInfo<NoPlaceCase> &info) { return info.param.name; });

// What another program of ours holds is passed over or refused, whoever
// holds what: the place's claim, the adapter's node, the bootloader's node
// (the row's own, or the one the adapter restarts into, for the whole wait
// or part of it). Nothing it holds receives a report.
struct HeldCase {
    const char *name;
    bool bootloaderRow;
    bool claimHeld;
    bool adapterHeld;
    bool bootloaderHeld;
    long releasedAtMs;  // 0: held to the end; else the hold ends then (simulated)
    bool done;
};

class HeldTest : public SwitchTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldTest, IsPassedOverOrRefusedAndReceivesNothing)
{
    const HeldCase &c = GetParam();
    // No news of devices (Linux without udevd): only the switch's own
    // reading of the list shows what is there afterwards.
    simSetDeviceNews(false);
    auto adapter = attachAdapterOnPort(1);
    std::shared_ptr<SimBootloader> waiting;
    if (c.bootloaderRow) {
        simDetach(adapter->path);
        waiting = simMakeBootloader(128, 32768);
        simAttachBootloader("sim/boot1", waiting, {}, "sim-1");
        if (c.bootloaderHeld) {
            ASSERT_TRUE(simHoldNode("sim/boot1"));
        }
    }
    if (c.claimHeld) {
        ASSERT_TRUE(simHoldClaim("place sim-1"));
    }
    if (c.adapterHeld) {
        ASSERT_TRUE(simHoldNode(adapter->path));
    }
    int bootloaderReportsWhileHeld = 0;
    bool held = false;
    if (!c.bootloaderRow && c.bootloaderHeld) {
        adapter->onBootloaderAttached = [&](SimDevice *device) {
            ASSERT_TRUE(simHoldNode(device->path));
            held = true;
            simWatchDataBlocks(device, [&](int) { bootloaderReportsWhileHeld += held ? 1 : 0; });
            if (c.releasedAtMs > 0)
                simAfter(c.releasedAtMs - simNow(), [&, path = device->path] {
                    simReleaseNode(path);
                    held = false;
                });
        };
    }
    openWindow();
    setPath(firmwareHex);

    pressSwitch();

    EXPECT_EQ(bootloaderReportsWhileHeld, 0);
    EXPECT_EQ(simOpenHandles(), 0);
    if (c.done) {
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(textGet(window, IDC_STATUS), "Done!");
        EXPECT_EQ(adapter->bootloader->flash, flashWith(readFile(firmwareBin), 32768));
        return;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The device is used by another application");
    EXPECT_EQ(textGet(window, IDC_STATUS), "Failed!");
    EXPECT_TRUE(adapter->bootloader->received.empty());
    if (waiting) {
        EXPECT_TRUE(waiting->received.empty());
    }
    if (c.claimHeld || c.adapterHeld) {
        EXPECT_TRUE(adapter->received.empty());
    }
    // The list shows what is there now: an adapter that restarted into a
    // bootloader held by another program is listed as that bootloader; where
    // nothing was sent, the row is as it was.
    ASSERT_EQ(listCount(window, IDC_LIST_PRODUCT), 1);
    const bool restarted = !c.bootloaderRow && c.bootloaderHeld;
    EXPECT_EQ(listRowText(window, IDC_LIST_PRODUCT, 0),
              restarted || c.bootloaderRow ? "HIDBoot" : simAdapterProductString);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HeldTest,
    ::testing::Values(HeldCase{"PlaceClaimed", false, true, false, false, 0, false},
                      HeldCase{"AdapterNode", false, false, true, false, 0, false},
                      HeldCase{"BootloaderRowNode", true, false, false, true, 0, false},
                      HeldCase{"AdaptersBootloaderNode", false, false, false, true, 0, false},
                      HeldCase{"AdaptersBootloaderNodeForAWhile", false, false, false, true, 800,
                               true}),
    [](const ::testing::TestParamInfo<HeldCase> &info) { return info.param.name; });

// The row's path, but not the row's device: an adapter alike in IDs and
// strings at another place took the path, before the switch or between the
// layer's look at the path and its open. Nothing is sent to either.
class ChangedAdapterTest : public SwitchTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ChangedAdapterTest, AtTheRowsPathButAnotherPlaceIsNotTheRowsDevice)
{
    const bool atTheOpen = GetParam();
    auto adapter = attachAdapterOnPort(1);
    auto impostor = simMakeAdapterOnPort(9);
    impostor->path = adapter->path;
    openWindow();
    setPath(firmwareHex);
    auto swap = [&] {
        simSetDeviceNews(false);
        simAttachAdapter(impostor);
        simSetDeviceNews(true);
    };
    if (atTheOpen)
        simSetOpenHook([&](const std::string &path) {
            if (path != adapter->path)
                return;
            simSetOpenHook({});
            swap();
        });
    else
        swap();

    pressSwitch();

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, goneBox);
    EXPECT_TRUE(impostor->received.empty()) << "an adapter at another place was restarted";
    EXPECT_TRUE(impostor->bootloader->received.empty());
    EXPECT_TRUE(adapter->received.empty());
    EXPECT_EQ(simOpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Moments, ChangedAdapterTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "BetweenTheCheckAndTheOpen" : "BeforeTheSwitch";
                         });

// The bootloader the wait found is the one written: it is opened once and
// kept, so a device alike in IDs and strings that takes its path a moment
// later, at another place, is never opened.
TEST_F(SwitchTest, TheBootloaderTheWaitOpenedIsKeptForTheUpload)
{
    auto adapter = attachAdapterOnPort(1);
    auto impostor = simMakeBootloader(128, 32768);
    int bootloaderOpens = 0;
    simSetOpenHook([&](const std::string &path) {
        if (path != "sim/boot1")
            return;
        if (++bootloaderOpens == 2)
            simAttachBootloader("sim/boot1", impostor, {}, "sim-9");
    });
    openWindow();
    setPath(firmwareHex);

    pressSwitch();

    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(textGet(window, IDC_STATUS), "Done!");
    EXPECT_EQ(bootloaderOpens, 1);
    EXPECT_TRUE(impostor->received.empty());
    EXPECT_EQ(adapter->bootloader->flash, flashWith(readFile(firmwareBin), 32768));
}

// "Access denied" ends the wait only after that many refusals in a row: a
// bootloader that refuses, goes, and comes back refusing a while more is
// waited out.
TEST_F(SwitchTest, RefusalsAreCountedInARowNotInAll)
{
    auto adapter = attachAdapter(300);  // there at the 4th attempt (300 ms)
    adapter->onBootloaderAttached = [&](SimDevice *device) {
        device->openError = AccessDenied;
        SimDevice again = *device;
        const std::string path = device->path;
        // Refuses at 300..800 (6 attempts), gone at 900..1100, back refusing
        // at 1200..1700 (6 attempts), open at 1800: 12 refusals, 6 in a row.
        simAfter(550, [path] { simDetach(path); });
        simAfter(850, [again] { simAttach(again); });
        simAfter(1450, [path] {
            if (SimDevice *d = simFind(path))
                d->openError = 0;
        });
    };
    openWindow();
    setPath(firmwareHex);

    pressSwitch();

    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(textGet(window, IDC_STATUS), "Done!");
    EXPECT_EQ(pauses(100), 18);
    EXPECT_EQ(adapter->bootloader->flash, flashWith(readFile(firmwareBin), 32768));
}

// Two adapters alike in IDs and strings: the row the user selected is the
// one restarted and written, the other receives nothing.
TEST_F(SwitchTest, TheSelectedOfTwoIdenticalAdaptersIsTheOneSwitched)
{
    for (int selected : {0, 1}) {
        SCOPED_TRACE("row " + std::to_string(selected));
        SetUp();
        auto first = attachAdapterOnPort(1);
        auto second = attachAdapterOnPort(2);
        openWindow();
        ASSERT_EQ(productRows(),
                  (std::vector<std::string>{simAdapterProductString, simAdapterProductString}));
        listSelect(window, IDC_LIST_PRODUCT, selected);
        setPath(firmwareHex);

        pressSwitch();

        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(textGet(window, IDC_STATUS), "Done!");
        SimAdapter &chosen = selected == 0 ? *first : *second;
        SimAdapter &other = selected == 0 ? *second : *first;
        EXPECT_EQ(chosen.received, (std::vector<std::vector<unsigned char>>{{0x5A}}));
        EXPECT_EQ(chosen.bootloader->flash, flashWith(readFile(firmwareBin), 32768));
        EXPECT_EQ(chosen.restarts, 1);
        EXPECT_TRUE(other.received.empty());
        EXPECT_TRUE(other.bootloader->received.empty());
        EXPECT_EQ(other.reboots, 0);
        TearDown();
    }
}

// The selected row's device cannot be had: it was unplugged (another device
// perhaps in its place, or a bootloader elsewhere on the bus), or it is in
// use. One box, "Failed!", nothing sent to anyone, and the list left as it
// was, so that the next SWITCH! does not go to another row.
struct SelectedCase {
    const char *name;
    bool bootloaderRow;   // the selected row is a device waiting in the bootloader
    bool unplug;          // the selected device leaves before SWITCH!
    bool strayBootloader; // another device waits in the bootloader elsewhere
    bool replaced;        // another device takes the selected one's path
    int openError;
    std::string box;
};


class SelectedDeviceTest : public SwitchTest,
                           public ::testing::WithParamInterface<SelectedCase> {};

TEST_P(SelectedDeviceTest, ThatCannotBeHadFailsAtOnceSendingNothing)
{
    const SelectedCase &c = GetParam();
    auto stray = simMakeBootloader(128, 32768);
    if (c.strayBootloader)
        simAttachBootloader("sim/stray", stray, {}, "sim-7");
    auto other = attachAdapterOnPort(2);
    std::shared_ptr<SimBootloader> waiting;
    std::shared_ptr<SimAdapter> adapter;
    std::string selectedPath;
    if (c.bootloaderRow) {
        waiting = simMakeBootloader(128, 32768);
        simAttachBootloader("sim/boot1", waiting, {}, "sim-1");
        selectedPath = "sim/boot1";
    } else {
        adapter = attachAdapterOnPort(1);
        adapter->openError = c.openError;
        simAttachAdapter(adapter);
        selectedPath = adapter->path;
    }
    openWindow();
    int row = -1;
    for (int i = 0; i < usbTableRows(deviceTable); ++i)
        if (deviceTable.path[size_t(i)] == selectedPath)
            row = i;
    ASSERT_GE(row, 0);
    listSelect(window, IDC_LIST_PRODUCT, row);
    // Unannounced, so that the list still shows the device (where the system
    // tells, the list follows it: tests/window's live list).
    simSetDeviceNews(false);
    if (c.unplug)
        simDetach(selectedPath);
    if (c.replaced) {
        // The node's name now belongs to another device with other strings.
        SimDevice newcomer = simDevice(selectedPath, 0x16C0, 0x27DC, simUtf16(adapterVendorString),
                                       simUtf16("Another Adapter"));
        newcomer.place = "sim-9";
        simAttach(newcomer);
    }
    simSetDeviceNews(true);
    const std::vector<std::string> rowsBefore = productRows();
    setPath(firmwareHex);

    pressSwitch();

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.box);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(textGet(window, IDC_STATUS), "Failed!");
    EXPECT_EQ(pauses(100) + pauses(1000), 0);
    EXPECT_TRUE(stray->received.empty());
    EXPECT_TRUE(other->received.empty());
    EXPECT_TRUE(other->bootloader->received.empty());
    if (adapter) {
        EXPECT_TRUE(adapter->received.empty());
        EXPECT_TRUE(adapter->bootloader->received.empty());
    }
    if (waiting) {
        EXPECT_TRUE(waiting->received.empty());
    }
    EXPECT_EQ(productRows(), rowsBefore);
    EXPECT_EQ(listSelection(window, IDC_LIST_PRODUCT), row);
    EXPECT_EQ(lockState(), "free");
    EXPECT_EQ(simOpenHandles(), 0);
    EXPECT_FALSE(simClaimed("place sim-1")) << "the claim outlived the switch";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SelectedDeviceTest,
    ::testing::Values(
        SelectedCase{"AdapterUnplugged", false, true, false, false, 0, goneBox},
        SelectedCase{"AdapterUnpluggedBootloaderElsewhere", false, true, true, false, 0, goneBox},
        SelectedCase{"AdapterReplacedAtItsPath", false, true, true, true, 0, goneBox},
        SelectedCase{"BootloaderRowUnplugged", true, true, true, false, 0, goneBox},
        SelectedCase{"AdapterBusy", false, false, false, false, InUse,
                     "The device is used by another application"}),
    [](const ::testing::TestParamInfo<SelectedCase> &info) { return info.param.name; });

// One writer per device: a second switch of the same device, from another
// window (as another copy of the program would), while the first one waits
// for the bootloader or uploads, is refused with "in use" and writes
// nothing; the first one ends "Done!" with its image in flash.
struct SecondWriterCase {
    const char *name;
    bool duringUpload;  // else while the first waits for the bootloader
    const char *row;    // what the second window's row shows
};

class SecondWriterTest : public SwitchTest,
                         public ::testing::WithParamInterface<SecondWriterCase> {};

TEST_P(SecondWriterTest, IsRefusedAndWritesNothing)
{
    const SecondWriterCase &c = GetParam();
    auto adapter = attachAdapterOnPort(1);
    std::unique_ptr<QDialog> second;
    std::string secondStatus;
    bool started = false;
    auto switchFromTheSecondWindow = [&] {
        started = true;
        second.reset(createMainWindow());  // its own scan of the bus now
        ASSERT_EQ(listRowText(second.get(), IDC_LIST_PRODUCT, 0), c.row);
        textSet(second.get(), IDC_PATH, firmwareHex);
        DialogProc(second.get(), DialogCommand, IDC_SWITCH);
        secondStatus = textGet(second.get(), IDC_STATUS);
    };
    adapter->onBootloaderAttached = [&](SimDevice *device) {
        ASSERT_NE(device, nullptr);
        simWatchDataBlocks(device, [&](int block) {
            if (c.duringUpload && block == 5)
                switchFromTheSecondWindow();
        });
    };
    openWindow();
    setPath(firmwareHex);
    if (!c.duringUpload) {
        // The second window lists the adapter before the first switch starts,
        // and its user presses SWITCH! during the first one's wait.
        second.reset(createMainWindow());
        ASSERT_EQ(listRowText(second.get(), IDC_LIST_PRODUCT, 0), c.row);
        uiSetPauseHook([&](int ms) {
            timeline.push_back("pause " + std::to_string(ms));
            if (!started && ms == 100) {
                started = true;
                textSet(second.get(), IDC_PATH, firmwareHex);
                DialogProc(second.get(), DialogCommand, IDC_SWITCH);
                secondStatus = textGet(second.get(), IDC_STATUS);
            }
            simAdvance(ms);
        });
    }

    pressSwitch();

    ASSERT_TRUE(started);
    EXPECT_EQ(secondStatus, "Failed!");
    std::vector<std::string> secondBoxes, firstBoxes;
    for (const BoxCall &box : boxes)
        (box.owner == window ? firstBoxes : secondBoxes).push_back(box.text);
    EXPECT_EQ(secondBoxes, std::vector<std::string>{"The device is used by another application"});
    EXPECT_TRUE(firstBoxes.empty());
    EXPECT_EQ(textGet(window, IDC_STATUS), "Done!");
    EXPECT_EQ(adapter->received, (std::vector<std::vector<unsigned char>>{{0x5A}}))
        << "the second switch sent a reboot request";
    // Exactly one upload's reports reached the bootloader: the first's.
    expectUploadReports(*adapter->bootloader, readFile(firmwareBin));
    EXPECT_EQ(adapter->bootloader->flash, flashWith(readFile(firmwareBin), 32768));
    EXPECT_EQ(adapter->restarts, 1);
    EXPECT_FALSE(simClaimed("place sim-1"));
}

INSTANTIATE_TEST_SUITE_P(
    Claims, SecondWriterTest,
    ::testing::Values(SecondWriterCase{"AdapterRowDuringTheWait", false, simAdapterProductString},
                      SecondWriterCase{"BootloaderRowDuringTheUpload", true, "HIDBoot"}),
    [](const ::testing::TestParamInfo<SecondWriterCase> &info) { return info.param.name; });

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
// controls unlocked, "Failed!"; the file was read before the request, and
// nothing was written.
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
    EXPECT_TRUE(imageHoldsTheFile());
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
                      NoBootloaderCase{"RequestIgnored", 300, true, 0, 1, true}),
    [](const ::testing::TestParamInfo<NoBootloaderCase> &info) { return info.param.name; });

// A device the user may not open: the adapter itself (said at once), or its
// bootloader once the adapter has restarted (said as soon as it has refused
// for about a second; udev gives access to a new node a moment after the
// kernel made it, so a refusal that soon ends is waited out).
struct AccessCase {
    const char *name;
    bool adapterDenied;
    long bootloaderDeniedMs;  // 0: never; -1: always; else until then (simulated ms)
    int pausesOf100;
    const char *status;
};

class AccessTest : public SwitchTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessTest, SaysSoWithWhatToDo)
{
    const AccessCase &c = GetParam();
    auto adapter = attachAdapter(300);  // the bootloader is there at the 4th attempt
    if (c.adapterDenied) {
        adapter->openError = AccessDenied;
        simAttachAdapter(adapter);
    }
    if (c.bootloaderDeniedMs != 0) {
        adapter->onBootloaderAttached = [&](SimDevice *device) {
            ASSERT_NE(device, nullptr);
            device->openError = AccessDenied;
            if (c.bootloaderDeniedMs > 0)
                simAfter(c.bootloaderDeniedMs - simNow(), [path = device->path] {
                    if (SimDevice *d = simFind(path))
                        d->openError = 0;
                });
        };
    }
    openWindow();
    attachLateDevice();
    setPath(firmwareHex);
    markImage();

    pressSwitch();

    EXPECT_EQ(pauses(100), c.pausesOf100);
    EXPECT_EQ(textGet(window, IDC_STATUS), c.status);
    EXPECT_EQ(lockState(), "free");
    if (std::string(c.status) == statusDone) {
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(adapter->bootloader->flash, flashWith(readFile(firmwareBin), 32768));
        return;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(timeline.end()[-2], "box Error");
    EXPECT_EQ(boxes[0].text, std::string("Access to device denied\n") + usbAccessHelp());
    EXPECT_FALSE(std::string(usbAccessHelp()).empty());
    EXPECT_EQ(boxes[0].icon, BoxIconWarning);
    EXPECT_EQ(adapter->reboots, c.adapterDenied ? 0 : 1);
    EXPECT_TRUE(adapter->bootloader->received.empty());
    EXPECT_TRUE(imageHoldsTheFile());
    std::vector<std::string> rows;
    if (c.adapterDenied)
        rows.push_back(simAdapterProductString);
    else
        rows.push_back(bootloaderProductString);  // listing needs no rights
    rows.push_back("Late device");
    EXPECT_EQ(productRows(), rows);
    EXPECT_EQ(simOpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rights, AccessTest,
    ::testing::Values(AccessCase{"Adapter", true, 0, 0, statusFailed},
                      // 3 pauses before it is there, 10 more while it refuses.
                      AccessCase{"BootloaderDuringTheWait", false, -1, 13, statusFailed},
                      AccessCase{"BootloaderUntilUdevCatchesUp", false, 500, 5, statusDone}),
    [](const ::testing::TestParamInfo<AccessCase> &info) { return info.param.name; });

// The checks before the switch begins: one box, and nothing else changes.
struct CheckCase {
    const char *name;
    bool attachDevice;
    const char *product;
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
    if (c.attachDevice) {
        EXPECT_EQ(boxes[0].text, c.box);
    } else {
        // Nothing listed: what to check comes with it, the About note's words
        // and the platform's.
        EXPECT_EQ(boxes[0].text.rfind(std::string(c.box) + "\n\n", 0), 0u) << boxes[0].text;
        EXPECT_NE(boxes[0].text.find("reconnect it while holding button 1.\nIt will then be shown "
                                     "as \"HIDboot\"."),
                  std::string::npos)
            << boxes[0].text;
        EXPECT_NE(boxes[0].text.find(usbNoDeviceHelp()), std::string::npos) << boxes[0].text;
    }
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
        CheckCase{"EmptyList", false, "", true, "No connected device selected!"},
        CheckCase{"EmptyProductText", true, "", true, "No connected device selected!"},
        CheckCase{"EmptyProductBeforeNoFile", true, "", false,
                  "No connected device selected!"},
        CheckCase{"NoFile", true, simAdapterProductString, false,
                  "No new functionality selected!"}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return info.param.name; });

// A file that cannot be written is refused before any device is touched:
// its box, "Failed!", no report to any device, the adapter still running its
// old firmware, and the list and its selection as they were.
struct BadFileCase {
    const char *name;
    const char *hexText;  // null: a file that does not exist
};

class BadFileTest : public SwitchTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadFileTest, IsRefusedBeforeAnyDeviceIsTouched)
{
    const BadFileCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/firmware.hex";
    if (c.hexText)
        std::ofstream(path) << c.hexText;
    auto waiting = simMakeBootloader(128, 32768);
    simAttachBootloader("sim/boot", waiting, {}, "sim-2");
    auto adapter = attachAdapter(300);
    openWindow();
    listSelect(window, IDC_LIST_PRODUCT, 1);
    const std::vector<std::string> rowsBefore = productRows();
    const int opensBefore = simOpenCount();

    for (int row : {1, 0}) {  // the adapter's row, then the bootloader's
        SCOPED_TRACE("row " + std::to_string(row));
        boxes.clear();
        timeline.clear();
        listSelect(window, IDC_LIST_PRODUCT, row);
        setPath(path);

        pressSwitch();

        ASSERT_EQ(boxes.size(), 1u);  // the loader's own box
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_NE(boxes[0].text.find(path), std::string::npos) << boxes[0].text;
        // The box, then "Failed!" (not painted anew the second time).
        const std::vector<std::string> refused = {"box Error", "status Failed!"};
        EXPECT_EQ(timeline, row == 1 ? refused : std::vector<std::string>{"box Error"});
        EXPECT_EQ(textGet(window, IDC_STATUS), "Failed!");
        EXPECT_EQ(simOpenCount(), opensBefore) << "a device was opened";
        EXPECT_TRUE(adapter->received.empty());
        EXPECT_TRUE(adapter->bootloader->received.empty());
        EXPECT_TRUE(waiting->received.empty());
        EXPECT_TRUE(simAttached(adapter->path));
        EXPECT_EQ(switchImage.start, imageSize);
        EXPECT_EQ(switchImage.end, 0);
        EXPECT_EQ(productRows(), rowsBefore);
        EXPECT_EQ(listSelection(window, IDC_LIST_PRODUCT), row);
        EXPECT_EQ(lockState(), "free");
    }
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
    // The pause after the upload, failed or not: the device may be restarting.
    EXPECT_EQ(pauses(1000), 1);
    EXPECT_EQ(timeline.end()[-2], "pause 1000");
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

// Three 16-byte records, the third with a bad checksum: the switch shows one
// "Warning" box and goes on.
const std::string checksumWarningHex = std::string(QUENZEL_FIXTURES) + "/boxes/checksum_warning.hex";

// The close box clicked during a switch ends the window once the switch is
// over, also when a box of the switch came between: a box's own loop drops a
// close request for the window it blocks. The request is queued as the
// platform queues the close box's (QWindowSystemInterface, as the window
// system plugins do), and read by whatever loop runs next.
TEST_F(SwitchTest, CloseRequestedBeforeABoxEndsTheWindowOnceTheSwitchIsOver)
{
    auto adapter = attachAdapter(300);
    openWindow();
    setPath(checksumWarningHex);
    // The real box, answered by the user a moment after it appears.
    uiSetBoxHook({});
    std::string boxText;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxText = box->text().toStdString();
            box->accept();
        }
    });
    user.start(20);
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window->windowHandle());

    pressSwitch();

    EXPECT_EQ(boxText, "Checksum error between address 0x20 and 0x30");
    EXPECT_EQ(textGet(window, IDC_STATUS), "Done!") << "the switch did not run to its end";
    EXPECT_EQ(adapter->restarts, 1);
    EXPECT_EQ(adapter->bootloader->flash[0x21], 0x21);
    EXPECT_FALSE(window->isVisible()) << "the close request was lost";
    EXPECT_EQ(window->result(), 0);
}

// A path of more than 249 characters (over 300 here) is used whole. Linux
// and Wine open it. Windows opens a path over MAX_PATH (260 characters) only
// where the system allows long paths (LongPathsEnabled, Windows 10 1607 and
// later; the program's manifest is long-path aware); where it does not, the
// whole path is still what the switch tries to open and names in its box.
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
    std::FILE *probe = std::fopen(path.c_str(), "rb");
    const bool systemOpensIt = probe != nullptr;
    if (probe)
        std::fclose(probe);
    auto adapter = attachAdapter(300);
    openWindow();
    setPath(path);

    pressSwitch();

    EXPECT_EQ(selectedFile, path);
    if (systemOpensIt) {
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(textGet(window, IDC_STATUS), "Done!");
        EXPECT_EQ(adapter->bootloader->flash, flashWith(readFile(firmwareBin), 32768));
    } else {
        ASSERT_EQ(boxes.size(), 1u) << "the system opens no path this long, and the switch said nothing";
        EXPECT_EQ(boxes[0].text.rfind("error opening " + path + ": ", 0), 0u) << boxes[0].text;
        EXPECT_EQ(textGet(window, IDC_STATUS), "Failed!");
    }
}

}  // namespace

namespace {

// A bootloader that Windows gives its HID interface only once it has
// installed its driver, the first time it appears on a port: its USB device
// is at the adapter's place 1.5 s after the request, its HID interface at
// 8 s.
constexpr long lateBootloaderUsb = 1500;
constexpr long lateBootloaderHid = 8000;

}  // namespace

TEST_F(SwitchTest, TheWaitGoesOnWhileTheBootloadersDriverIsInstalled)
{
    auto adapter = attachAdapter(lateBootloaderUsb);
    adapter->driverInstallDelay = lateBootloaderHid - lateBootloaderUsb;
    openWindow();
    setPath(firmwareHex);

    pressSwitch();

    EXPECT_TRUE(boxes.empty());
    // Every status in order; the driver's is shown once the USB device has
    // been there without its HID interface for a second.
    std::vector<std::string> statuses;
    for (const std::string &event : timeline)
        if (event.rfind("status ", 0) == 0)
            statuses.push_back(event);
    EXPECT_EQ(statuses, (std::vector<std::string>{"status Requesting HIDboot...",
                                                  "status Installing the bootloader's driver...",
                                                  "status Switching...", "status Done!"}));
    EXPECT_EQ(pauses(100), int(lateBootloaderHid / 100));
    EXPECT_EQ(adapter->bootloader->flash, flashWith(readFile(firmwareBin), 32768));
    EXPECT_EQ(adapter->restarts, 1);
}

TEST_F(SwitchTest, WithoutTheBootloadersUsbDeviceTheWaitEndsAsBefore)
{
    // The HID interface at 8 s, and nothing at the place before it.
    auto adapter = attachAdapter(lateBootloaderHid);
    openWindow();
    setPath(firmwareHex);

    pressSwitch();

    EXPECT_EQ(pauses(100), 40);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, noBootloaderBox);
    EXPECT_EQ(textGet(window, IDC_STATUS), "Failed!");
    EXPECT_EQ(std::count(timeline.begin(), timeline.end(),
                         "status Installing the bootloader's driver..."),
              0);
    EXPECT_EQ(adapter->bootloader->blocksWritten, 0);
}

TEST_F(SwitchTest, ADriverThatNeverComesEndsTheWaitAfterThirtySeconds)
{
    auto adapter = attachAdapter(lateBootloaderUsb);
    adapter->driverInstallDelay = 60000;
    openWindow();
    setPath(firmwareHex);

    pressSwitch();

    EXPECT_EQ(pauses(100), 300);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, noBootloaderBox);
    EXPECT_EQ(textGet(window, IDC_STATUS), "Failed!");
}

// An adapter whose firmware has two top-level collections (two paths at one
// place, the numbered one listed first) is one row, and its reboot request
// goes to the collection with the unnumbered feature report.
TEST_F(SwitchTest, AnAdapterWithTwoCollectionsIsOneRowAndTakesTheRequestWhereItFits)
{
    auto adapter = simMakeAdapter(128, 32768);
    adapter->rebootDelay = 300;
    adapter->secondCollectionPath = "sim/adapter-config";
    simAttachAdapter(adapter);
    ASSERT_EQ(simFind(adapter->secondCollectionPath)->place, adapter->place);
    openWindow();
    EXPECT_EQ(productRows(), std::vector<std::string>{simAdapterProductString});
    setPath(firmwareHex);

    pressSwitch();

    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(selectedDevice.path, adapter->path);
    EXPECT_EQ(adapter->received, (std::vector<std::vector<unsigned char>>{{0x5A}}));
    EXPECT_EQ(adapter->secondCollectionSets, 0);
    EXPECT_EQ(textGet(window, IDC_STATUS), "Done!");
    EXPECT_EQ(adapter->bootloader->flash, flashWith(readFile(firmwareBin), 32768));
    // Back with its new firmware: one row again.
    EXPECT_EQ(productRows(), std::vector<std::string>{simAdapterProductString});
}

// Where the system does not tell what the descriptors say, every path is a
// row of its own, as before.
TEST_F(SwitchTest, CollectionsOfUnknownDescriptorsStayRowsOfTheirOwn)
{
    auto adapter = simMakeAdapter(128, 32768);
    adapter->secondCollectionPath = "sim/adapter-config";
    adapter->descriptorsKnown = false;
    simAttachAdapter(adapter);
    openWindow();
    EXPECT_EQ(productRows(),
              (std::vector<std::string>{simAdapterProductString, simAdapterProductString}));
}

// Every result of the switch has exactly one row in the front ends' table,
// and it sits at its own value, so that switchOutcome finds it; only done
// says "Done!" and has no failure text for a batch.
TEST(SwitchOutcomeTable, EveryResultHasExactlyOneRow)
{
    ASSERT_EQ(int(std::size(switchOutcomes)), int(SwitchResultCount));
    for (int result = SwitchDone; result < SwitchResultCount; ++result) {
        SCOPED_TRACE(result);
        int rows = 0;
        for (const SwitchOutcome &row : switchOutcomes)
            rows += row.result == result ? 1 : 0;
        EXPECT_EQ(rows, 1);
        const SwitchOutcome &row = switchOutcome(result);
        EXPECT_EQ(row.result, result);
        EXPECT_STREQ(row.status, result == SwitchDone ? statusDone : statusFailed);
        EXPECT_EQ(row.batchText == nullptr, result == SwitchDone);
    }
    // A value that is no result reads as a failed upload.
    EXPECT_EQ(switchOutcome(SwitchResultCount).result, SwitchUploadFailed);
    EXPECT_EQ(switchOutcome(-1).result, SwitchUploadFailed);
}
