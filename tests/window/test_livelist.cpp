// The list follows the devices: news of a device coming or going (the
// simulated bus tells of each attach and detach, as udev or Windows' device
// messages do) rebuilds it once the news has settled, the selection staying
// on the device that was selected; never while a switch runs.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "switch/globals.h"
#include "window/mainwindow.h"
#include "firmware/devices.h"
#include "resource.h"
#include "sim/adapter.h"
#include "sim/simhid.h"
#include "window/uiqt.h"
#include "ui/uiservices.h"

namespace {

using Rows = std::vector<std::string>;

// How long a test waits at most for the list to follow: the settle time and
// room for a slow machine (a sanitizer build, Wine).
constexpr int followWaitMs = deviceSettleMs + 5000;

SimDevice pad(const std::string &path, unsigned short productId, const char *product,
              const std::string &place)
{
    SimDevice d = simDevice(path, 0x16C0, productId, simUtf16(adapterVendorString), simUtf16(product));
    d.place = place;
    return d;
}

SimDevice bootloader(const std::string &path, const std::string &place)
{
    SimDevice d = simDevice(path, bootloaderVendorId, bootloaderProductId,
                            simUtf16(bootloaderVendorString), simUtf16(bootloaderProductString));
    d.place = place;
    return d;
}

class LiveList : public ::testing::Test {
protected:
    void SetUp() override
    {
        simClear();
        uiSetBoxHook([this](const BoxCall &call) {
            boxes.push_back(call.text);
            return boxResultOk;
        });
    }
    void TearDown() override
    {
        window.reset();
        uiSetBoxHook({});
        uiSetPauseHook({});
        simClear();
    }

    void open()
    {
        window.reset(createMainWindow());
        window->show();
        list = qobject_cast<QListWidget *>(uiControl(window.get(), IDC_LIST_PRODUCT));
        ASSERT_NE(list, nullptr);
        // Every rebuild of the list empties it first.
        QObject::connect(list->model(), &QAbstractItemModel::modelReset, [this] { ++rebuilds; });
    }

    Rows rows() const
    {
        Rows out;
        for (int i = 0; i < listCount(window.get(), IDC_LIST_PRODUCT); ++i)
            out.push_back(listRowText(window.get(), IDC_LIST_PRODUCT, i));
        return out;
    }
    std::string selectedPath() const
    {
        const int row = listSelection(window.get(), IDC_LIST_PRODUCT);
        return row < 0 || row >= int(deviceTable.path.size()) ? "" : deviceTable.path[size_t(row)];
    }

    // Runs the event loop until the list has been rebuilt `count` more times
    // than now, or followWaitMs have gone; then once more for as long as the
    // settle time, so that a rebuild too many shows too. Returns the
    // milliseconds until the last rebuild awaited.
    long awaitRebuilds(int count)
    {
        const int target = rebuilds + count;
        QElapsedTimer clock;
        clock.start();
        const QDeadlineTimer deadline(followWaitMs);
        while (rebuilds < target && !deadline.hasExpired())
            QTest::qWait(5);
        const long took = long(clock.elapsed());
        QTest::qWait(deviceSettleMs + 100);
        return took;
    }

    std::unique_ptr<QDialog> window;
    QListWidget *list = nullptr;
    int rebuilds = 0;
    std::vector<std::string> boxes;
};

// Devices that come and go while the window is open, and where the
// selection is afterwards.
struct ChangeCase {
    const char *name;
    std::vector<SimDevice> before;  // attached when the window opens
    std::string selectBefore;       // the path of the row the user selects
    std::function<void()> change;   // what comes and goes
    Rows after;                     // the list once it has followed
    std::string selectedAfter;      // the path of the selected row then, "" for none
};

void PrintTo(const ChangeCase &c, std::ostream *out) { *out << c.name; }

class LiveListChange : public LiveList, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(LiveListChange, FollowsOnceAndKeepsTheSelectedDevice)
{
    const ChangeCase &c = GetParam();
    for (const SimDevice &d : c.before)
        simAttach(d);
    open();
    for (int i = 0; i < int(deviceTable.path.size()); ++i)
        if (deviceTable.path[size_t(i)] == c.selectBefore)
            listSelect(window.get(), IDC_LIST_PRODUCT, i);
    ASSERT_EQ(selectedPath(), c.selectBefore);
    const Rows rowsBefore = rows();

    c.change();
    // Not on the news itself: the news of a burst is taken together.
    QCoreApplication::processEvents();
    EXPECT_EQ(rows(), rowsBefore) << "the list was rebuilt before the news had settled";

    const long took = awaitRebuilds(1);
    EXPECT_EQ(rebuilds, 1) << "the list was rebuilt " << rebuilds << " times";
    EXPECT_GE(took, deviceSettleMs * 9 / 10) << "rebuilt before the settle time";
    EXPECT_EQ(rows(), c.after);
    EXPECT_EQ(deviceTable.product, c.after);
    EXPECT_EQ(selectedPath(), c.selectedAfter);
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveListChange,
    ::testing::Values(
        ChangeCase{"OnePluggedIn",
                   {pad("a", 0x27DC, "Pad A", "1-1")},
                   "a",
                   [] { simAttach(pad("b", 0x27DA, "Pad B", "1-2")); },
                   {"Pad A", "Pad B"},
                   "a"},
        ChangeCase{"OneUnplugged",
                   {pad("a", 0x27DC, "Pad A", "1-1"), pad("b", 0x27DA, "Pad B", "1-2")},
                   "a",
                   [] { simDetach("b"); },
                   {"Pad A"},
                   "a"},
        ChangeCase{"TheSelectedOneUnplugged",
                   {pad("a", 0x27DC, "Pad A", "1-1"), pad("b", 0x27DA, "Pad B", "1-2")},
                   "b",
                   [] { simDetach("b"); },
                   {"Pad A"},
                   "a"},
        ChangeCase{"TheLastOneUnplugged",
                   {pad("a", 0x27DC, "Pad A", "1-1")},
                   "a",
                   [] { simDetach("a"); },
                   {},
                   ""},
        // The bootloader is listed first: the selected row moves down, and
        // the selection with it.
        ChangeCase{"AnotherPluggedInAboveTheSelectedRow",
                   {pad("a", 0x27DC, "Pad A", "1-1"), pad("b", 0x27DA, "Pad B", "1-2")},
                   "b",
                   [] { simAttach(bootloader("boot", "1-3")); },
                   {"HIDBoot", "Pad A", "Pad B"},
                   "b"},
        // A device restarting: gone, and back on the same port with another
        // node; its bootloader too, as an adapter restarting into it is.
        ChangeCase{"TheSelectedOneRestartsIntoItsBootloader",
                   {pad("a", 0x27DC, "Pad A", "1-1"), pad("b", 0x27DA, "Pad B", "1-2")},
                   "b",
                   [] {
                       simDetach("b");
                       simAttach(bootloader("boot", "1-2"));
                   },
                   {"HIDBoot", "Pad A"},
                   "boot"},
        // Where the system cannot tell the place, the path says which
        // device it is.
        ChangeCase{"WithoutPlacesThePathDecides",
                   {pad("a", 0x27DC, "Pad A", ""), pad("b", 0x27DA, "Pad B", "")},
                   "b",
                   [] { simAttach(bootloader("boot", "")); },
                   {"HIDBoot", "Pad A", "Pad B"},
                   "b"},
        // A node's name passed on to another device (at another place): not
        // the device that was selected.
        ChangeCase{"AnotherDeviceAtTheSelectedPath",
                   {bootloader("boot", "1-3"), pad("a", 0x27DC, "Pad A", "1-1")},
                   "a",
                   [] {
                       simDetach("a");
                       simAttach(pad("a", 0x27DC, "Pad C", "1-4"));
                   },
                   {"HIDBoot", "Pad C"},
                   "boot"},
        // An adapter with two HID interfaces: two nodes at one place. The
        // second one stays selected when another device comes.
        ChangeCase{"TheSecondInterfaceAtOnePlace",
                   {pad("a0", 0x27DC, "Pad A", "1-1"), pad("a1", 0x27DC, "Pad A", "1-1")},
                   "a1",
                   [] { simAttach(pad("b", 0x27DA, "Pad B", "1-2")); },
                   {"Pad A", "Pad A", "Pad B"},
                   "a1"}),
    [](const ::testing::TestParamInfo<ChangeCase> &info) { return info.param.name; });

// A burst of news (a device restarting gives several, here 100 ms apart, in
// all longer than the settle time): one rebuild, after the last of them.
TEST_F(LiveList, ABurstOfNewsIsOneRebuildAfterTheLast)
{
    simAttach(pad("a", 0x27DC, "Pad A", "1-1"));
    simAttach(pad("b", 0x27DA, "Pad B", "1-2"));
    open();
    listSelect(window.get(), IDC_LIST_PRODUCT, 1);
    const std::function<void()> burst[] = {
        [] { simDetach("b"); },
        [] { simAttach(pad("b", 0x27DA, "Pad B", "1-2")); },
        [] { simDetach("b"); },
        [] { simAttach(bootloader("boot", "1-2")); },
        [] { simDetach("boot"); },
        [] { simAttach(pad("b2", 0x27DA, "Pad B", "1-2")); },
    };
    for (const auto &news : burst) {
        news();
        QTest::qWait(100);
    }
    ASSERT_GT(100 * int(std::size(burst)), deviceSettleMs);
    awaitRebuilds(1);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(rows(), (Rows{"Pad A", "Pad B"}));
    EXPECT_EQ(selectedPath(), "b2") << "the selection left the device on port 1-2";
}

// News that comes as a native message of the window's event loop (as
// Windows' device messages do) is taken as well.
TEST_F(LiveList, NewsInANativeMessageIsTaken)
{
    open();
    simSetDeviceNews(false);
    simAttach(pad("a", 0x27DC, "Pad A", "1-1"));
    simSetDeviceNews(true);
    awaitRebuilds(0);
    EXPECT_EQ(rebuilds, 0) << "unannounced, and yet listed";

    qintptr result = 0;
    QAbstractEventDispatcher::instance()->filterNativeEvent(simDeviceChangeMessage, nullptr, &result);
    awaitRebuilds(1);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(rows(), Rows{"Pad A"});
}

// ---- during a switch ----

const std::string firmwareHex = std::string(QUENZEL_FIXTURES) + "/hex/table_m328.hex";

// Three 16-byte records, the third with a bad checksum: the switch shows one
// "Warning" box and goes on.
const std::string checksumWarningHex = std::string(QUENZEL_FIXTURES) + "/boxes/checksum_warning.hex";

class LiveListSwitch : public LiveList {
protected:
    void SetUp() override
    {
        LiveList::SetUp();
        adapter = simMakeAdapter(128, 32768);
        adapter->rebootDelay = 300;
        adapter->place = "1-1";
        simAttachAdapter(adapter);
        simAttach(pad("other", 0x27DA, "Other pad", "1-2"));
        // Each pause of the switch: what the list shows then, and the
        // simulated time moving on.
        uiSetPauseHook([this](int ms) {
            shownDuringSwitch.push_back(rows());
            rebuildsDuringSwitch.push_back(rebuilds);
            if (duringPause)
                duringPause(ms);
            simAdvance(ms);
        });
    }

    std::shared_ptr<SimAdapter> adapter;
    std::vector<Rows> shownDuringSwitch;
    std::vector<int> rebuildsDuringSwitch;
    std::function<void(int)> duringPause;
};

// The adapter restarting into its bootloader and back is news during the
// switch, and so is a device plugged in meanwhile: the list shows what it
// showed before until the switch's own scan at its end, and follows the
// news once, after it.
TEST_F(LiveListSwitch, NewsDuringASwitchIsTakenOnceAtItsEnd)
{
    open();
    ASSERT_EQ(rows(), (Rows{simAdapterProductString, "Other pad"}));
    listSelect(window.get(), IDC_LIST_PRODUCT, 0);
    textSet(window.get(), IDC_PATH, firmwareHex);
    bool plugged = false;
    duringPause = [&](int ms) {
        if (ms == 1000 && !plugged) {  // the pause after the upload
            plugged = true;
            simAttach(bootloader("stray", "1-7"));
            // The event loop runs, as it does when the switch shows a box.
            QTest::qWait(deviceSettleMs + 100);
        }
    };

    DialogProc(window.get(), DialogCommand, IDC_SWITCH);

    EXPECT_EQ(textGet(window.get(), IDC_STATUS), "Done!");
    ASSERT_TRUE(plugged);
    ASSERT_FALSE(shownDuringSwitch.empty());
    for (const Rows &shown : shownDuringSwitch)
        EXPECT_EQ(shown, (Rows{simAdapterProductString, "Other pad"})) << "the list changed during the switch";
    for (int count : rebuildsDuringSwitch)
        EXPECT_EQ(count, 0);
    // The switch's own scan, which selects row 0 as every switch's end does,
    // then the news taken once, keeping that selection.
    EXPECT_EQ(rebuilds, 2);
    EXPECT_EQ(rows(), (Rows{"HIDBoot", simAdapterProductString, "Other pad"}));
    EXPECT_EQ(selectedPath(), "stray");
    awaitRebuilds(0);
    EXPECT_EQ(rebuilds, 2) << "news of the switch was taken again after it";
}

// A box that the switch shows runs an event loop of its own: news that
// settles while the box is up, and news that comes meanwhile, leave the list
// alone until the switch is over.
TEST_F(LiveListSwitch, NewsSettlingInsideABoxOfTheSwitchWaitsForItsEnd)
{
    open();
    textSet(window.get(), IDC_PATH, checksumWarningHex);
    // The real box, answered by the user well after the settle time.
    uiSetBoxHook({});
    Rows shownInBox;
    int rebuildsInBox = -1;
    QElapsedTimer boxUp;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (!boxUp.isValid()) {
            boxUp.start();
            simAttach(bootloader("stray", "1-7"));  // news while the box is up
        }
        if (boxUp.elapsed() < 3 * deviceSettleMs)
            return;
        shownInBox = rows();
        rebuildsInBox = rebuilds;
        box->accept();
    });
    user.start(20);
    // News just before SWITCH!: it settles while the box is up.
    simAttach(pad("late", 0x27DA, "Late pad", "1-3"));

    DialogProc(window.get(), DialogCommand, IDC_SWITCH);

    EXPECT_EQ(textGet(window.get(), IDC_STATUS), "Done!");
    EXPECT_EQ(rebuildsInBox, 0) << "the list was rebuilt inside the box";
    EXPECT_EQ(shownInBox, (Rows{simAdapterProductString, "Other pad"}));
    EXPECT_EQ(rebuilds, 2);
    EXPECT_EQ(rows(), (Rows{"HIDBoot", simAdapterProductString, "Other pad", "Late pad"}));
    EXPECT_EQ(selectedPath(), "stray");
}

// A switch that stops at its checks, before it runs, takes news as usual;
// one that ends without touching a device (its file refused) has no scan of
// its own and takes the news that came during it once.
TEST_F(LiveListSwitch, NewsDuringASwitchThatTouchedNoDeviceIsTakenOnce)
{
    open();
    listSelect(window.get(), IDC_LIST_PRODUCT, 1);
    textSet(window.get(), IDC_PATH, "/nonexistent/file.hex");
    uiSetBoxHook([this](const BoxCall &call) {
        boxes.push_back(call.text);
        simAttach(bootloader("stray", "1-7"));  // while the box is up
        return boxResultOk;
    });

    DialogProc(window.get(), DialogCommand, IDC_SWITCH);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(textGet(window.get(), IDC_STATUS), "Failed!");
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(rows(), (Rows{"HIDBoot", simAdapterProductString, "Other pad"}));
    EXPECT_EQ(selectedPath(), "other");
}

}  // namespace
