// Windows hands a key to whichever window has the focus when the key is
// read, not when it was pressed: a Return pressed while the switch kept the
// window busy, still queued when a box of the switch opens, would answer
// that box before the user saw it. Under Wine on the `windows` platform,
// with the real box and a real key in the thread's input queue.
#include <windows.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "window/mainwindow.h"
#include "resource.h"
#include "sim/adapter.h"
#include "sim/simhid.h"
#include "ui/uiservices.h"

namespace {

// How long a box must stay open to count as seen by the user.
constexpr int seenMs = 500;

TEST(BoxInput, AKeyPressedBeforeABoxOfTheSwitchLeavesItOpen)
{
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        GTEST_SKIP() << "needs the windows platform, not " << QGuiApplication::platformName().toStdString();
    simClear();
    uiSetPauseHook([](int ms) { simAdvance(ms); });
    auto adapter = simMakeAdapter(128, 32768);
    adapter->rebootDelay = 300;
    simAttachAdapter(adapter);
    // The third record's checksum is wrong: the switch shows one "Warning".
    const std::string path = std::string(QUENZEL_FIXTURES) + "/boxes/checksum_warning.hex";
    std::unique_ptr<QDialog> window(createMainWindow());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    SetForegroundWindow(reinterpret_cast<HWND>(window->winId()));
    textSet(window.get(), IDC_PATH, path);

    // How long the box stays open, measured by the user who answers it.
    QElapsedTimer shown;
    qint64 openMs = -1;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (!shown.isValid())
            shown.start();
        if (shown.elapsed() >= seenMs) {
            openMs = shown.elapsed();
            box->accept();
        }
    });
    user.start(20);

    // Return, pressed on the keyboard, waits in the input queue of the
    // window's thread; SWITCH! runs before anything reads it.
    INPUT keys[2] = {};
    for (INPUT &key : keys) {
        key.type = INPUT_KEYBOARD;
        key.ki.wVk = VK_RETURN;
    }
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(2, keys, sizeof(INPUT)), 2u);
    DialogProc(window.get(), DialogCommand, IDC_SWITCH);

    EXPECT_GE(openMs, seenMs) << "the box was answered by the key pressed before it appeared";
    EXPECT_EQ(textGet(window.get(), IDC_STATUS), "Done!");
    EXPECT_EQ(adapter->restarts, 1);
    uiSetPauseHook({});
    simClear();
}

}  // namespace
