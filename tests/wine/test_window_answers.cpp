// Windows calls a window "Not Responding" (ghosts it and offers to end the
// program) when its thread has not read its messages for 5 s. During a
// switch the window keeps reading them: another thread's
// SendMessageTimeout(WM_NULL), which returns only once the window's thread
// has taken the message, comes back within a second at every moment of the
// wait for the bootloader, the upload and the pause after it. Under Wine on
// the `windows` platform (skipped on offscreen).
#include <windows.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "window/mainwindow.h"
#include "resource.h"
#include "sim/adapter.h"
#include "sim/bootloader.h"
#include "sim/simhid.h"
#include "window/uiqt.h"
#include "ui/uiservices.h"

namespace {

// The longest a message may wait: a fifth of Windows' 5 s.
constexpr UINT answerWithinMs = 1000;
// What the bootloader takes to write one block, spent inside the report as
// a real one's is.
constexpr int blockWriteMs = 4;
constexpr int firmwareBlocks = 227;  // table_m328.hex in 128-byte blocks

TEST(WindowAnswers, SendMessageTimeoutReturnsThroughoutASwitch)
{
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        GTEST_SKIP() << "needs the windows platform, not " << QGuiApplication::platformName().toStdString();
    simClear();
    // Real time passes in the waits, as in the demo.
    uiSetPauseHook([](int ms) {
        uiWindowPause(ms);
        simAdvance(ms);
    });
    auto adapter = simMakeAdapter(128, 32768);
    adapter->rebootDelay = 300;
    std::atomic<int> blocks{0};
    adapter->onBootloaderAttached = [&](SimDevice *device) {
        simWatchDataBlocks(device, [&](int block) {
            blocks = block;
            std::this_thread::sleep_for(std::chrono::milliseconds(blockWriteMs));
        });
    };
    simAttachAdapter(adapter);
    std::unique_ptr<QDialog> window(createMainWindow());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    textSet(window.get(), IDC_PATH, std::string(QUENZEL_FIXTURES) + "/hex/table_m328.hex");
    const HWND hwnd = reinterpret_cast<HWND>(window->winId());

    // Another thread asks the window, one message at a time, for as long
    // as the switch runs.
    std::atomic<bool> switchOver{false};
    std::atomic<int> sent{0}, timedOut{0}, duringUpload{0};
    std::atomic<long long> longestMs{0};
    std::thread asker([&] {
        while (!switchOver) {
            const auto start = std::chrono::steady_clock::now();
            DWORD_PTR result = 0;
            const LRESULT answered =
                SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, answerWithinMs, &result);
            const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count();
            if (switchOver)
                break;
            ++sent;
            if (!answered)
                ++timedOut;
            if (blocks > 0 && blocks < firmwareBlocks)
                ++duringUpload;
            longestMs = std::max<long long>(longestMs, took);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    DialogProc(window.get(), DialogCommand, IDC_SWITCH);
    switchOver = true;
    asker.join();

    EXPECT_EQ(textGet(window.get(), IDC_STATUS), "Done!");
    EXPECT_EQ(blocks.load(), firmwareBlocks);
    EXPECT_EQ(timedOut.load(), 0) << "of " << sent << " messages, the longest waited " << longestMs << " ms";
    EXPECT_GE(sent.load(), 20) << "the switch is a few seconds long";
    EXPECT_GE(duringUpload.load(), 5);
    std::printf("WM_NULL during the switch: %d sent, the longest answered after %lld ms\n", int(sent),
                static_cast<long long>(longestMs));
    uiSetPauseHook({});
    simClear();
}

}  // namespace
