// The switch's own time beyond the waits it must make: a whole SWITCH! from
// an adapter row with a 32 KiB HEX file, against a simulated adapter that
// comes back as the bootloader after a set delay.
//
//   cmake --build build --target bench_switch
//   QT_QPA_PLATFORM=offscreen build/tests/bench/bench_switch
//
// The program's pauses move the simulated clock and do not sleep, so the
// measured wall time of a switch is all its own work: the reboot request, the
// polls, reading the file, the upload with the bar repainted per block, the
// rescan. The prescribed waits are accounted in simulated time: the wait for
// the bootloader in 100 ms polls (at most one poll interval of latency beyond
// the device's delay) and the final 1,000 ms.
//   overhead_ms     wall time of one switch (the figure to keep under 5 ms)
//   waited_ms       simulated time the switch paused for
//   poll_latency_ms waited_ms less the device's delay and the final 1,000 ms:
//                   the latency of the polls, between 0 and 100
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "window/mainwindow.h"
#include "switch/switch.h"
#include "resource.h"
#include "sim/adapter.h"
#include "sim/simhid.h"
#include "ui/uiservices.h"

namespace {

constexpr int imageBytes = 32 * 1024;
constexpr long flashBytes = 64 * 1024;  // room for 32 KiB below flash size - 2,047
constexpr long finalPauseMs = 1000;

// A 32 KiB Intel HEX file of 16-byte records from address 0.
void writeHex(const std::string &path)
{
    std::ofstream out(path);
    char line[64];
    for (int address = 0; address < imageBytes; address += 16) {
        unsigned sum = 16 + (address >> 8) + (address & 0xFF);
        int n = std::snprintf(line, sizeof line, ":10%04X00", address);
        for (int i = 0; i < 16; ++i) {
            const unsigned byte = unsigned(address + i) * 37u & 0xFFu;
            sum += byte;
            n += std::snprintf(line + n, sizeof line - size_t(n), "%02X", byte);
        }
        std::snprintf(line + n, sizeof line - size_t(n), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out << line;
    }
    out << ":00000001FF\n";
}

// state.range(0): the adapter's delay from the reboot request to the
// bootloader on the bus, in ms; state.range(1): 1 with the window shown (every
// status and progress step painted), 0 with it hidden (nothing painted).
void BM_SwitchFromAdapter(benchmark::State &state)
{
    const long rebootDelay = state.range(0);
    const bool shown = state.range(1) != 0;
    QTemporaryDir dir;
    const std::string hex = dir.path().toStdString() + "/image.hex";
    writeHex(hex);

    simClear();
    auto adapter = simMakeAdapter(128, flashBytes);
    adapter->rebootDelay = rebootDelay;
    simAttachAdapter(adapter);

    long waited = 0;
    uiSetPauseHook([&waited](int ms) {
        waited += ms;
        simAdvance(ms);
    });
    bool boxShown = false;
    uiSetBoxHook([&boxShown](const BoxCall &) {
        boxShown = true;
        return boxResultOk;
    });

    std::unique_ptr<QDialog> window(createMainWindow());
    if (shown) {
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            state.SkipWithError("window not exposed");
    }
    textSet(window.get(), IDC_PATH, hex);

    long totalWaited = 0;
    for (auto _ : state) {
        state.PauseTiming();
        adapter->received.clear();
        adapter->bootloader->received.clear();
        adapter->bootloader->received.reserve(imageBytes / 128 + 2);
        waited = 0;
        state.ResumeTiming();

        const int result = SwitchDevice(window.get());

        state.PauseTiming();
        totalWaited += waited;
        if (result != 0 || boxShown || adapter->bootloader->blocksWritten == 0) {
            state.SkipWithError("switch failed");
            break;
        }
        adapter->bootloader->blocksWritten = 0;
        state.ResumeTiming();
    }

    const double switches = double(state.iterations());
    state.counters["overhead_ms"] =
        benchmark::Counter(switches / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["waited_ms"] = switches > 0 ? double(totalWaited) / switches : 0;
    state.counters["poll_latency_ms"] =
        switches > 0 ? double(totalWaited) / switches - double(rebootDelay + finalPauseMs) : 0;
    window.reset();
    uiSetPauseHook({});
    uiSetBoxHook({});
    simClear();
}
BENCHMARK(BM_SwitchFromAdapter)
    ->ArgNames({"delay_ms", "shown"})
    ->Args({1500, 1})
    ->Args({1550, 1})
    ->Args({0, 1})
    ->Args({1500, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
