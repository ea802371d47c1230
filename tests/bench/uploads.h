// The upload loop the upload benchmarks share: a full 64 KiB image (512
// blocks) sent again and again to a simulated bootloader that answers at
// once, with the progress bar of `owner` (a window, or the terminal's).
#pragma once

#include <benchmark/benchmark.h>

class QWidget;

// Uploads the image once per iteration of `state`, attaching the bootloader
// afresh (outside the timing) after each leave report; reports per_block,
// the wall-clock time of one block.
void runUploads(benchmark::State &state, QWidget *owner);
