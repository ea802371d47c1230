// The window during a switch on the real stack: its event loop keeps running
// through the wait for the bootloader, the upload over hidraw and the pause
// after it, so that the desktop never takes it for hung. A timer of the
// window's thread ticks every 10 ms; the longest gap between two ticks is
// the longest the window went without handling an event. Pauses are real.
#include <QDialog>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "switch/globals.h"
#include "window/mainwindow.h"
#include "switch/switch.h"
#include "resource.h"
#include "vmtest.h"

namespace {

// Far below the 5 s after which Windows calls a window "Not Responding",
// with room for an emulated guest.
constexpr qint64 longestSilenceMs = 500;

}  // namespace

TEST(VmWindow, AnswersThroughoutASwitch)
{
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    // A bootloader that takes 5 ms per block, as a real one erasing and
    // writing its flash does.
    vmBringAdapter(vmFirstDevice, ";page=128;flash=32768;reboot=1300;blockdelay=5");
    std::unique_ptr<QDialog> window(createMainWindow());
    window->show();
    VmBoxes boxes;
    auto *bar = qobject_cast<QProgressBar *>(uiControl(window.get(), IDC_PROGRESS));
    ASSERT_NE(bar, nullptr);
    const int row = vmRowAt(vmPlaceOf(vmFirstDevice));
    ASSERT_GE(row, 0);
    listSelect(window.get(), IDC_LIST_PRODUCT, row);
    textSet(window.get(), IDC_PATH, vmFixture("table_m328"));

    QElapsedTimer clock;
    // From the press of SWITCH! (the clock's start) to the first tick, from
    // tick to tick, and from the last one to the end.
    qint64 last = 0, longest = 0, longestInUpload = 0;
    bool lastInUpload = false;
    int ticks = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The switch's last text is set with the controls free again.
        if (!switchRunning || textGet(window.get(), IDC_STATUS) == statusDone)
            return;
        const qint64 now = clock.elapsed();
        const bool inUpload = bar->value() > bar->minimum() && bar->value() < bar->maximum();
        longest = std::max(longest, now - last);
        if (inUpload && lastInUpload)
            longestInUpload = std::max(longestInUpload, now - last);
        last = now;
        lastInUpload = inUpload;
        ++ticks;
    });
    tick.start(10);
    clock.start();

    DialogProc(window.get(), DialogCommand, IDC_SWITCH);
    const qint64 ended = clock.elapsed();
    tick.stop();
    longest = std::max(longest, ended - last);

    EXPECT_EQ(textGet(window.get(), IDC_STATUS), statusDone);
    EXPECT_TRUE(boxes.calls.empty()) << boxes.texts();
    vmExpectFlashIs("table_m328", 32768);
    EXPECT_LT(longest, longestSilenceMs) << "the window went " << longest << " ms without an event";
    EXPECT_GT(ticks, 100) << "a switch of several seconds";
    std::printf("vm-window: a switch of %lld ms, %d ticks; the window's longest silence %lld ms, "
                "%lld ms during the upload\n",
                static_cast<long long>(ended), ticks, static_cast<long long>(longest),
                static_cast<long long>(longestInUpload));
}
