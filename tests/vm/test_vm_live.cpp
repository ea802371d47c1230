// The list follows the cable, on the real stack: the window (offscreen) over
// the hidraw backend, whose udev monitor hears systemd-udevd's broadcasts as
// gadgets come and go. guest.sh runs these tests in a phase of their own,
// with udevd running (VmLive.*); no other guest test has udevd. What they
// measure they print as "vm-live: ..." lines and keep as test properties.
#include <sys/inotify.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QListWidget>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "switch/globals.h"
#include "window/mainwindow.h"
#include "switch/switch.h"
#include "resource.h"
#include "vmtest.h"

namespace {

// The figure the issue asks for: a row within a second of its node.
constexpr long rowWithinMs = 1000;
// How long a test waits for the list at most (an emulated guest is slow).
constexpr int listWaitMs = 10000;
constexpr const char *latePadProduct = "Late pad";

// Runs the event loop for `ms`, as a box or a wait of the program would.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Says a figure: on the test log and as a property of the test's XML.
void figure(const std::string &name, long value, const char *unit)
{
    std::printf("vm-live: %s %ld %s\n", name.c_str(), value, unit);
    std::fflush(stdout);
    ::testing::Test::RecordProperty(name, std::to_string(value) + " " + unit);
}

// The window whose list follows the devices, and what happened to its list
// and to the hidraw nodes in /dev, each with the time it happened (ms on one
// clock).
class LiveWindow {
public:
    LiveWindow()
    {
        clock_.start();
        window_.reset(createMainWindow());
        list_ = qobject_cast<QListWidget *>(uiControl(window_.get(), IDC_LIST_PRODUCT));
        QObject::connect(list_->model(), &QAbstractItemModel::modelReset, [this] { ++rebuilds_; });
        // Every row appended is a rebuild's; the list as it stands then.
        QObject::connect(list_->model(), &QAbstractItemModel::rowsInserted, [this] {
            shown_.push_back({clock_.elapsed(), rows()});
        });
        // The nodes the kernel makes and removes in devtmpfs: the moment a
        // device appears for the system, before udev has run its rules.
        nodes_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (nodes_ >= 0 && inotify_add_watch(nodes_, "/dev", IN_CREATE | IN_DELETE) >= 0) {
            notifier_ = std::make_unique<QSocketNotifier>(nodes_, QSocketNotifier::Read);
            QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readNodes(); });
        }
    }
    ~LiveWindow()
    {
        notifier_.reset();
        if (nodes_ >= 0)
            close(nodes_);
    }

    QWidget *window() const { return window_.get(); }
    bool watchingNodes() const { return notifier_ != nullptr; }
    int rebuilds() const { return rebuilds_; }
    long now() const { return clock_.elapsed(); }

    std::vector<std::string> rows() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < list_->count(); ++i)
            out.push_back(list_->item(i)->text().toStdString());
        return out;
    }

    // Runs the event loop until `done` holds or `ms` have gone, noting the
    // list whenever it changed (an emptied list adds no row to be seen by);
    // whether it holds.
    template <typename Done>
    bool runUntil(Done done, int ms)
    {
        const QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired()) {
            spin(2);
            if (shown_.empty() || shown_.back().rows != rows())
                shown_.push_back({clock_.elapsed(), rows()});
        }
        return done();
    }

    // Runs the event loop until no news has come for twice the settle time:
    // what earlier tests did to the gadgets has reached this window.
    void quiet()
    {
        int seen = -1;
        while (seen != rebuilds_) {
            seen = rebuilds_;
            spin(2 * deviceSettleMs + 200);
        }
    }

    // The time the list first showed a row `product` (or, with `present`
    // false, first showed none) after `since`; -1 if it did not.
    long rowTime(const std::string &product, bool present, long since) const
    {
        for (const auto &s : shown_) {
            const bool has = std::count(s.rows.begin(), s.rows.end(), product) > 0;
            if (s.at >= since && has == present)
                return s.at;
        }
        return -1;
    }
    // The time after `since` of the first node `name` made (or removed).
    long nodeTime(const std::string &name, bool made, long since) const
    {
        for (const auto &n : nodeEvents_)
            if (n.at >= since && n.made == made && n.name == name)
                return n.at;
        return -1;
    }
private:
    void readNodes()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = read(nodes_, buffer, sizeof buffer);
            if (got <= 0)
                return;
            for (char *p = buffer; p < buffer + got;) {
                const auto *e = reinterpret_cast<const inotify_event *>(p);
                if (e->len > 0 && std::strncmp(e->name, "hidraw", 6) == 0)
                    nodeEvents_.push_back({clock_.elapsed(), (e->mask & IN_CREATE) != 0,
                                           "/dev/" + std::string(e->name)});
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

    struct Shown {
        long at;
        std::vector<std::string> rows;
    };
    struct Node {
        long at;
        bool made;
        std::string name;
    };
    QElapsedTimer clock_;
    std::unique_ptr<QDialog> window_;
    QListWidget *list_ = nullptr;
    int rebuilds_ = 0;
    std::vector<Shown> shown_;
    int nodes_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<Node> nodeEvents_;
};

// A gadget bound while the window is open is listed without "ReScan...",
// within a second of its hidraw node appearing; unbound, it leaves the list.
TEST(VmLive, AGadgetPluggedInIsListedAndUnpluggedLeaves)
{
    vmAllOff();
    LiveWindow live;
    ASSERT_TRUE(live.watchingNodes());
    live.quiet();
    ASSERT_TRUE(live.rows().empty());
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const long plugged = live.now();
        ASSERT_EQ(vmCommand(vmFirstDevice, "adapter").rfind("ok", 0), 0u);
        ASSERT_TRUE(live.runUntil([&] { return live.rowTime(simAdapterProductString, true, plugged) >= 0; },
                                  listWaitMs))
            << "the adapter was not listed without ReScan...";
        const std::string node = vmHidrawOf(vmFirstDevice);
        ASSERT_FALSE(node.empty());
        const long nodeAt = live.nodeTime(node, true, plugged);
        ASSERT_GE(nodeAt, 0) << "no IN_CREATE of " << node;
        const long rowAt = live.rowTime(simAdapterProductString, true, plugged);
        figure("node-to-row-ms-" + std::to_string(round), rowAt - nodeAt, "ms");
        EXPECT_LT(rowAt - nodeAt, rowWithinMs) << node << " at " << nodeAt << " ms, the row at " << rowAt;
        EXPECT_GE(rowAt - nodeAt, deviceSettleMs * 9 / 10) << "listed before the news had settled";
        EXPECT_EQ(deviceTable.place, std::vector<std::string>{vmPlaceOf(vmFirstDevice)});

        const long unplugged = live.now();
        ASSERT_EQ(vmCommand(vmFirstDevice, "off").rfind("ok", 0), 0u);
        ASSERT_TRUE(live.runUntil([&] { return live.rowTime(simAdapterProductString, false, unplugged) >= 0; },
                                  listWaitMs))
            << "the adapter stayed listed after it was unplugged";
        const long goneAt = live.nodeTime(node, false, unplugged);
        ASSERT_GE(goneAt, 0) << "no IN_DELETE of " << node;
        figure("node-gone-to-row-gone-ms-" + std::to_string(round),
               live.rowTime(simAdapterProductString, false, unplugged) - goneAt, "ms");
        EXPECT_TRUE(live.rows().empty());
        EXPECT_EQ(listSelection(live.window(), IDC_LIST_PRODUCT), -1);
    }
}

// What a rescan costs with three devices attached: the scan of every
// scan-table row through udev and sysfs, the table and the list rebuilt.
TEST(VmLive, ARescanCosts)
{
    vmAllOff();
    vmBringAdapter(vmFirstDevice);
    vmBringAdapter(vmSecondDevice);
    vmBringBootloader(vmThirdDevice);
    LiveWindow live;
    live.quiet();
    ASSERT_EQ(live.rows().size(), 3u);
    constexpr int runs = 20;
    std::vector<long> took;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        ScanUSBKeepingSelection(live.window());
        took.push_back(long(clock.nsecsElapsed() / 1000));
    }
    std::sort(took.begin(), took.end());
    figure("rescan-three-devices-median-us", took[runs / 2], "us");
    figure("rescan-three-devices-max-us", took.back(), "us");
    EXPECT_EQ(live.rows().size(), 3u);
}

// Another gadget appearing, listed above the selected one: the selection
// stays on the selected gadget's place on the bus.
TEST(VmLive, TheSelectionStaysOnItsGadgetWhenAnotherAppears)
{
    vmAllOff();
    vmBringAdapter(vmFirstDevice);
    vmBringAdapter(vmSecondDevice);
    LiveWindow live;
    live.quiet();
    const std::string second = vmPlaceOf(vmSecondDevice);
    ASSERT_EQ(live.rows().size(), 2u);
    ASSERT_GE(vmRowAt(second), 0);
    listSelect(live.window(), IDC_LIST_PRODUCT, vmRowAt(second));
    const int before = live.rebuilds();

    ASSERT_EQ(vmCommand(vmThirdDevice, "bootloader").rfind("ok", 0), 0u);
    ASSERT_TRUE(live.runUntil([&] { return live.rows().size() == 3u; }, listWaitMs));
    live.quiet();

    EXPECT_EQ(live.rows().front(), bootloaderProductString) << "the bootloader is listed first";
    const int selected = listSelection(live.window(), IDC_LIST_PRODUCT);
    ASSERT_GE(selected, 0);
    EXPECT_EQ(deviceTable.place.at(size_t(selected)), second) << "the selection left the second gadget";
    EXPECT_EQ(selected, vmRowAt(second));
    EXPECT_GE(live.rebuilds() - before, 1);
}

// During a switch the list does not change, though the event loop runs
// (here in every pause of the switch, as it does in a box the switch shows)
// and the news comes: the adapter restarting into its bootloader and back,
// and another gadget plugged in meanwhile. It follows once the switch has
// ended.
TEST(VmLive, DuringASwitchTheListWaitsForItsEnd)
{
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    vmBringAdapter(vmFirstDevice, ";page=128;flash=32768;reboot=1300");
    LiveWindow live;
    live.quiet();
    ASSERT_EQ(live.rows(), std::vector<std::string>{simAdapterProductString});
    const std::vector<std::string> before = live.rows();
    const int rebuildsBefore = live.rebuilds();
    std::vector<std::vector<std::string>> shownDuring;
    std::vector<int> rebuildsDuring;
    bool plugged = false;
    uiSetPauseHook([&](int ms) {
        if (!plugged) {
            plugged = true;
            EXPECT_EQ(vmCommand(vmSecondDevice, std::string("plain;vid=0x16C0;pid=0x27DA;manufacturer=Someone;product=") +
                                                    latePadProduct)
                          .rfind("ok", 0),
                      0u);
        }
        spin(ms);  // the event loop, where a pause would sleep
        shownDuring.push_back(live.rows());
        rebuildsDuring.push_back(live.rebuilds());
    });
    VmBoxes boxes;
    textSet(live.window(), IDC_PATH, vmFixture("table_m328"));
    listSelect(live.window(), IDC_LIST_PRODUCT, 0);

    DialogProc(live.window(), DialogCommand, IDC_SWITCH);
    uiSetPauseHook({});
    // Before the event loop runs again: what the switch's end did itself.
    const int rebuildsAtTheEnd = live.rebuilds() - rebuildsBefore;
    const std::vector<std::string> rowsAtTheEnd = live.rows();

    EXPECT_EQ(textGet(live.window(), IDC_STATUS), statusDone) << boxes.texts();
    ASSERT_TRUE(plugged);
    ASSERT_GE(shownDuring.size(), 14u) << "the bootloader's 1.3 s and the pause after the upload";
    for (size_t i = 0; i < shownDuring.size(); ++i) {
        EXPECT_EQ(shownDuring[i], before) << "pause " << i << ": the list changed during the switch";
        EXPECT_EQ(rebuildsDuring[i], rebuildsBefore) << "pause " << i;
    }
    // The switch's own scan, and the news of the switch taken once after it.
    EXPECT_EQ(rebuildsAtTheEnd, 2);
    EXPECT_EQ(rowsAtTheEnd, (std::vector<std::string>{simAdapterProductString, latePadProduct}));
    live.quiet();
    EXPECT_EQ(live.rows(), (std::vector<std::string>{simAdapterProductString, latePadProduct}));
    ASSERT_EQ(vmCommand(vmSecondDevice, "off").rfind("ok", 0), 0u);
}

}  // namespace
