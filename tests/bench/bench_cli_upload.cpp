// Host time per data block of an upload on quenzel-cli's terminal, against
// the window's (bench_upload): the same 64 KiB image and simulated
// bootloader, with the terminal's front end of the user-interface services.
//
//   build/tests/bench/bench_cli_upload
//
// The variants: a terminal (the bar redrawn as it moves, into a file that
// stands for the terminal) and a pipe (no bar).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "ui/uiservices.h"
#include "cli/uiterminal.h"
#include "uploads.h"

namespace {

void runOnTerminal(benchmark::State &state, bool terminal)
{
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    uiTerminalSetStreams(out, err, terminal);
    runUploads(state, nullptr);
    uiTerminalSetStreams(stdout, stderr, false);
    std::fclose(out);
    std::fclose(err);
}

void BM_UploadTerminalWithBar(benchmark::State &state) { runOnTerminal(state, true); }
BENCHMARK(BM_UploadTerminalWithBar)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_UploadPipe(benchmark::State &state) { runOnTerminal(state, false); }
BENCHMARK(BM_UploadPipe)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
