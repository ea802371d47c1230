// The window during a switch: it keeps answering (its event loop runs in the
// waits, the upload and the pause) while its input is dropped and a close
// request waits for the switch's end; "Cancel" is disabled meanwhile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "switch/globals.h"
#include "window/mainwindow.h"
#include "firmware/devices.h"
#include "resource.h"
#include "sim/adapter.h"
#include "sim/bootloader.h"
#include "sim/simhid.h"
#include "window/uiqt.h"
#include "ui/uiservices.h"

namespace {

const std::string firmwareHex = std::string(QUENZEL_FIXTURES) + "/hex/table_m328.hex";
constexpr int firmwareBlocks = 227;  // 0x0000..0x711C in 128-byte blocks

// The longest the window may go without handling an event during a switch:
// far below the 5 s after which Windows calls a window "Not Responding", and
// room for a sanitizer build on a busy machine.
constexpr qint64 longestSilenceMs = 300;

// What the bootloader takes to write one block, spent without handling
// anything, as a real one's feature report blocks the caller.
constexpr int blockWriteMs = 4;

// Runs `delivered` when an event reaches it.
class EventProbe : public QObject {
public:
    explicit EventProbe(std::function<void()> delivered) : delivered_(std::move(delivered)) {}
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        delivered_();
        return true;
    }

private:
    std::function<void()> delivered_;
};

class BusyWindow : public ::testing::Test {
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
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        textSet(window.get(), IDC_PATH, firmwareHex);
    }
    // Posts a click on control `id` and Return and Esc on the window, as the
    // window system hands a user's input over.
    void postInput(int id)
    {
        QWidget *target = uiControl(window.get(), id);
        const QPointF at = QPointF(target->rect().center());
        const QPointF global = QPointF(target->mapToGlobal(target->rect().center()));
        QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                            Qt::LeftButton, Qt::LeftButton,
                                                            Qt::NoModifier));
        QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                            Qt::LeftButton, Qt::NoButton,
                                                            Qt::NoModifier));
        for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
            QCoreApplication::postEvent(window.get(), new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
            QCoreApplication::postEvent(window.get(), new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
        }
    }
    bool enabled(int id) const { return uiControl(window.get(), id)->isEnabled(); }

    std::unique_ptr<QDialog> window;
    std::vector<std::string> boxes;
};

// A switch from the bootloader's row with the program's own pause (no hook):
// a timer of the window's thread ticks through the upload and the second's
// pause after it, never silent for longer than longestSilenceMs. Clicks and
// keys handed over meanwhile are taken from the queue during the switch and
// do nothing: no second switch, the window still there.
TEST_F(BusyWindow, AnswersThroughTheUploadAndThePause)
{
    auto boot = simMakeBootloader(128, 32768);
    simAttachBootloader("sim/boot", boot, {}, "1-1");
    int blocks = 0;
    // Posted behind the input: the block count when it is delivered says
    // when the queue was read.
    int probeDeliveredAt = -1;
    EventProbe probe([&] { probeDeliveredAt = blocks; });
    simWatchDataBlocks(simFind("sim/boot"), [&](int block) {
        blocks = block;
        if (block == firmwareBlocks / 2) {
            postInput(IDC_SWITCH);
            postInput(IDC_CANCEL);
            QCoreApplication::postEvent(&probe, new QEvent(QEvent::User));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(blockWriteMs));
    });
    open();

    QElapsedTimer clock;
    // From the press of SWITCH! (the clock's start) to the first tick, from
    // tick to tick, and from the last one to the end.
    qint64 last = 0, longest = 0;
    int ticks = 0;
    int ticksInUpload = 0, ticksAfterUpload = 0;
    std::vector<std::string> statuses;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The switch's last text is set with the controls free again.
        if (!switchRunning || textGet(window.get(), IDC_STATUS) == "Done!")
            return;
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
        ++ticks;
        const std::string status = textGet(window.get(), IDC_STATUS);
        if (statuses.empty() || statuses.back() != status)
            statuses.push_back(status);
        if (blocks > 0 && blocks < firmwareBlocks)
            ++ticksInUpload;
        if (blocks == firmwareBlocks)
            ++ticksAfterUpload;
        // Every control, "Cancel" too, locked throughout.
        for (int id : {IDC_SWITCH, IDC_CANCEL, IDC_RESCAN, IDC_ABOUT, IDC_SELECT, IDC_LIST_PRODUCT, IDC_PATH})
            EXPECT_FALSE(enabled(id)) << "control " << id << " enabled during the switch";
    });
    tick.start(10);
    clock.start();

    DialogProc(window.get(), DialogCommand, IDC_SWITCH);
    const qint64 ended = clock.elapsed();
    tick.stop();

    EXPECT_EQ(textGet(window.get(), IDC_STATUS), "Done!");
    EXPECT_EQ(blocks, firmwareBlocks);
    ASSERT_GT(ticks, 0) << "the window handled nothing during the switch";
    longest = std::max(longest, ended - last);
    EXPECT_LT(longest, longestSilenceMs) << "the window went " << longest << " ms without an event";
    EXPECT_GT(ticksInUpload, 10) << "the upload of " << firmwareBlocks << " blocks";
    EXPECT_GT(ticksAfterUpload, 10) << "the pause after the upload";
    EXPECT_GE(ended, 1000) << "the pause after the upload was cut short";
    EXPECT_EQ(statuses, std::vector<std::string>{"Switching..."});
    EXPECT_GT(probeDeliveredAt, 0) << "the input was still queued after the upload";
    EXPECT_LT(probeDeliveredAt, firmwareBlocks) << "the input was still queued after the upload";
    EXPECT_TRUE(boxes.empty());
    // Nothing of the input acted: one upload, the window still open.
    EXPECT_EQ(boot->blocksWritten, firmwareBlocks);
    EXPECT_EQ(std::count_if(boot->received.begin(), boot->received.end(),
                            [](const SimReport &r) { return !r.get && r.reportId == 1; }),
              1) << "one leave report";
    EXPECT_TRUE(window->isVisible());
    for (int id : {IDC_SWITCH, IDC_CANCEL, IDC_PATH})
        EXPECT_TRUE(enabled(id)) << id;
}

// A close request (the close box, through the window system's queue) given
// while the switch waits for the bootloader is taken at once and kept: at
// every later point of the switch (each wait, each block, the pause after
// the upload) the window is still open, and it closes once the switch has
// ended, after "Done!".
TEST_F(BusyWindow, ACloseRequestWaitsForTheSwitchsEnd)
{
    auto adapter = simMakeAdapter(128, 32768);
    adapter->rebootDelay = 300;
    adapter->place = "1-1";
    std::vector<std::string> seen;  // where, and whether the window was open then
    auto note = [&](const std::string &where) {
        seen.push_back(where + (window->isVisible() ? " open" : " closed") +
                       (closeRequested ? ", close kept" : ""));
    };
    adapter->onBootloaderAttached = [&](SimDevice *device) {
        simWatchDataBlocks(device, [&](int block) {
            if (block == 1 || block == firmwareBlocks)
                note("block " + std::to_string(block));
        });
    };
    simAttachAdapter(adapter);
    open();
    bool asked = false;
    uiSetPauseHook([&](int ms) {
        if (!asked) {
            asked = true;
            QWindowSystemInterface::handleCloseEvent(window->windowHandle());
        }
        // The window's own wait, as the demo's real pause makes it.
        uiWindowPause(ms / 10);
        note("pause " + std::to_string(ms));
        simAdvance(ms);
    });

    DialogProc(window.get(), DialogCommand, IDC_SWITCH);

    ASSERT_TRUE(asked);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "pause 100 open, close kept", "pause 100 open, close kept",
                        "pause 100 open, close kept", "block 1 open, close kept",
                        "block 227 open, close kept", "pause 1000 open, close kept"}));
    EXPECT_FALSE(window->isVisible()) << "the window stayed after the switch";
    EXPECT_EQ(window->result(), 0);
    EXPECT_EQ(textGet(window.get(), IDC_STATUS), "Done!");
    EXPECT_EQ(adapter->reboots, 1);
}

// "Cancel" is disabled while the switch runs, and enabled again after it,
// also after a switch that failed; before it and after it, it ends the
// window.
TEST_F(BusyWindow, CancelIsDisabledDuringTheSwitch)
{
    auto adapter = simMakeAdapter(128, 32768);
    adapter->rebootDelay = 300;
    adapter->place = "1-1";
    adapter->ignoresRequest = true;  // the switch fails: no bootloader
    simAttachAdapter(adapter);
    open();
    std::vector<bool> cancelDuring;
    uiSetPauseHook([&](int ms) {
        cancelDuring.push_back(enabled(IDC_CANCEL));
        simAdvance(ms);
    });

    DialogProc(window.get(), DialogCommand, IDC_SWITCH);

    EXPECT_EQ(textGet(window.get(), IDC_STATUS), "Failed!");
    ASSERT_EQ(cancelDuring.size(), 40u);
    EXPECT_EQ(std::count(cancelDuring.begin(), cancelDuring.end(), true), 0);
    EXPECT_TRUE(enabled(IDC_CANCEL));
    EXPECT_TRUE(window->isVisible());
    QTest::mouseClick(uiControl(window.get(), IDC_CANCEL), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
