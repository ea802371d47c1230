// Throughput of the Intel HEX loader on a full 64 KiB image: 4,096 records of
// 16 bytes, 180 KB of text (tests/fixtures/hex/full64k.hex, made by srec_cat).
// Run: build-dir/tests/bench/bench_hexfile; bytes_per_second is file text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "firmware/hexfile.h"
#include "ui/uiservices.h"

namespace {

// The image the tests load and upload (static: it is 64 KiB).
FirmwareImage hexImage;

const std::string fullImage = std::string(QUENZEL_FIXTURES) + "/hex/full64k.hex";

void loadFile(benchmark::State &state, const std::string &path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        state.SkipWithError(("cannot find " + path).c_str());
        return;
    }
    int boxes = 0;
    uiSetBoxHook([&boxes](const BoxCall &) {
        ++boxes;
        return boxResultOk;
    });
    for (auto _ : state) {
        resetImage(&hexImage);
        const int result = parseIntelHex(nullptr, path.c_str(), &hexImage);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(hexImage.bytes);
    }
    uiSetBoxHook({});
    if (boxes != 0 || hexImage.start != 0 || hexImage.end != 0x10000)
        state.SkipWithError("the file did not load as a clean 64 KiB image");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(info.st_size));
}

void BM_LoadFull64k(benchmark::State &state) { loadFile(state, fullImage); }
BENCHMARK(BM_LoadFull64k)->Unit(benchmark::kMicrosecond);

// The reset alone, which every load above includes.
void BM_ResetImage(benchmark::State &state)
{
    for (auto _ : state) {
        resetImage(&hexImage);
        benchmark::DoNotOptimize(hexImage.bytes);
    }
}
BENCHMARK(BM_ResetImage)->Unit(benchmark::kMicrosecond);

// The same once the process has started a thread, as the program has (Qt
// starts some): from then on the C library locks every stream access.
void BM_LoadFull64kThreaded(benchmark::State &state)
{
    std::thread([] {}).join();
    loadFile(state, fullImage);
}
BENCHMARK(BM_LoadFull64kThreaded)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
