// Host time per data block of an upload in the window: a full 64 KiB image
// (512 blocks) sent to a simulated bootloader that answers at once, so that
// everything measured is the program's own work (reports, HID layer,
// progress bar). bench_cli_upload measures the same on the terminal.
//
//   QT_QPA_PLATFORM=offscreen build/tests/bench/bench_upload
//
// per_block is the wall-clock time of one block. The variants: the main
// window shown (the bar repainted per block), the main window hidden (bar
// kept, nothing painted), and no window at all (reports and HID layer only).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QProgressBar>

#include <memory>

#include "window/mainwindow.h"
#include "uploads.h"

namespace {

// The real main window, shown: the bar is repainted after every step.
void BM_UploadShownMainWindow(benchmark::State &state)
{
    std::unique_ptr<QDialog> window(createMainWindow());
    window->show();
    QApplication::processEvents();
    runUploads(state, window.get());
}
BENCHMARK(BM_UploadShownMainWindow)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The real main window, hidden: progress is kept but nothing is painted.
void BM_UploadHiddenMainWindow(benchmark::State &state)
{
    std::unique_ptr<QDialog> window(createMainWindow());
    runUploads(state, window.get());
}
BENCHMARK(BM_UploadHiddenMainWindow)->Unit(benchmark::kMicrosecond)->UseRealTime();

// No window: reports and the HID layer alone.
void BM_UploadNoWindow(benchmark::State &state) { runUploads(state, nullptr); }
BENCHMARK(BM_UploadNoWindow)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
