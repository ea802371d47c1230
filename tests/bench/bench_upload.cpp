// Host time per data block of an upload: a full 64 KiB image (512 blocks)
// sent to a simulated bootloader that answers at once, so that everything
// measured is the program's own work (reports, HID layer, progress bar).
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

#include "app/mainwindow.h"
#include "firmware/hexfile.h"
#include "firmware/upload.h"
#include "resource.h"
#include "sim/bootloader.h"
#include "sim/simhid.h"
#include "ui/uiservices.h"

namespace {

constexpr int imageEnd = 65536;
constexpr int blocksPerUpload = imageEnd / 128;
const char *const bootPath = "/sim/hidboot";

void fillImage()
{
    for (int a = 0; a < imageSize; ++a)
        dataBuffer[a] = a < imageEnd ? static_cast<unsigned char>(a * 13 + 1) : 0xFF;
}

// Uploads the image again and again into the same bootloader, attaching it
// afresh (outside the timing) after each leave report.
void runUploads(benchmark::State &state, QWidget *owner)
{
    simClear();
    fillImage();
    auto boot = simMakeBootloader(128, 0x20000);
    for (auto _ : state) {
        state.PauseTiming();
        boot->received.clear();
        boot->received.reserve(blocksPerUpload + 2);
        boot->left = false;
        boot->blocksWritten = 0;
        simAttachBootloader(bootPath, boot);
        progressSetPos(owner, IDC_PROGRESS, 0);
        state.ResumeTiming();

        const int result = uploadData(owner, bootPath, 0, imageEnd);
        benchmark::DoNotOptimize(result);
        if (result != 0 || boot->blocksWritten != blocksPerUpload) {
            state.SkipWithError("upload failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * blocksPerUpload);
    state.counters["per_block"] = benchmark::Counter(
        double(state.iterations() * blocksPerUpload),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    simClear();
}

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
