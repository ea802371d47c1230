// The upload loop of the upload benchmarks (uploads.h).
#include "uploads.h"

#include "firmware/hexfile.h"
#include "firmware/upload.h"
#include "resource.h"
#include "sim/bootloader.h"
#include "sim/simhid.h"
#include "ui/uiservices.h"

namespace {

// The image each upload writes (static: it is 64 KiB).
FirmwareImage hexImage;

constexpr int imageEnd = 65536;
constexpr int blocksPerUpload = imageEnd / 128;
const char *const bootPath = "/sim/hidboot";

void fillImage()
{
    // Bytes wrap at 256: address 20 gives 261, stored as 5. Anything past imageEnd stays 0xFF.
    for (int a = 0; a < imageSize; ++a)
        hexImage.bytes[a] = a < imageEnd ? static_cast<unsigned char>(a * 13 + 1) : 0xFF;
}

}  // namespace

void runUploads(benchmark::State &state, QWidget *owner)
{
    simClear();
    fillImage();
    // 0x20000 is 128 KiB of flash, twice the image, so its last block at 0xFF80 fits.
    auto boot = simMakeBootloader(128, 0x20000);
    for (auto _ : state) {
        state.PauseTiming();
        boot->received.clear();
        // Reserved outside the timing for 512 blocks plus the leave report, so that recording them
        // does not reallocate while the clock runs.
        boot->received.reserve(blocksPerUpload + 2);
        boot->left = false;
        boot->blocksWritten = 0;
        // The previous upload's leave report took the bootloader off the bus, so each iteration
        // needs it attached again.
        simAttachBootloader(bootPath, boot);
        progressSetPos(owner, IDC_PROGRESS, 0);
        state.ResumeTiming();

        const int result = uploadData(owner, bootPath, hexImage, 0, imageEnd);
        benchmark::DoNotOptimize(result);
        if (result != 0 || boot->blocksWritten != blocksPerUpload) {
            state.SkipWithError("upload failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * blocksPerUpload);
    // Inverted rate, seconds per block: 5,120 blocks in 0.512 s give 100 µs.
    state.counters["per_block"] = benchmark::Counter(
        double(state.iterations() * blocksPerUpload),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    simClear();
}
