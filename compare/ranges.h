// A long comparison of two plain files split over threads: each compares
// chunks of blocks by itself (reading both files at their places), and the
// engine takes the blocks' results in order, so that its key test, its
// progress line and the first difference are as one thread gives them.
#pragma once

#include <cstdint>
#include <memory>

#include "common/audio_input.h"
#include "common/failure.h"

// From this many bytes on a comparison gains from more threads.
constexpr int64_t RANGES_FROM_BYTES = 64 << 20;

// One block's outcome: its differing pairs, the first of them (-1: none).
struct BlockResult {
  int64_t count = 0;
  int64_t first = -1;
};

struct RangeCompare;
// Stops and joins the threads, and frees what they used.
struct RangeCompareEnd {
  void operator()(RangeCompare* r) const;
};
using RangeComparePtr = std::unique_ptr<RangeCompare, RangeCompareEnd>;

// Whether the pair is compared in ranges on `threads` threads: plain files
// (a decoded one is decoded in order), large enough, more than one thread.
bool ranges_apply(const AudioInput& a, const AudioInput& b, int64_t common_bytes, int threads);

// Starts the threads over the `common_bytes` pairs from each file's read
// place (`position`), in blocks of `block_bytes`.
RangeComparePtr ranges_start(AudioInput* a, AudioInput* b, int64_t common_bytes, int64_t block_bytes,
                                           int threads);

// Block `index`'s result, waiting for it; false after a read failure there
// (`error` names the file).
bool ranges_block(RangeCompare* r, int64_t index, BlockResult* result, Failure* error);
