// A pass that only reads and sums (a check) over a plain source, whose
// bytes are read at any place cheaply: its chunks are read and summed in
// ranges by worker threads, and taken in order by the engine, which joins
// each chunk's sums to its track's. What the engine does with them (ESC, the
// counter, the database's tap) is as a pass read on one thread gives it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/failure.h"
#include "convert/source.h"
#include "verify/checksum.h"

// One chunk of a track: its bytes of the shifted audio, and the track's
// sums as they stood at the track's start (summed: the chunk is summed).
struct CheckChunk {
  int64_t from = 0, bytes = 0;
  int64_t offset = 0;  // within its track
  bool summed = false;
  TrackSums start;
};

// A chunk read and summed: its bytes, and its sums as a range of its track.
struct CheckedChunk {
  bool failed = false;
  Failure failure;
  std::vector<unsigned char> bytes;
  TrackSums part;
};

struct CheckRanges;
struct CheckRangesEnd {
  void operator()(CheckRanges* ranges) const;
};
using CheckRangesPtr = std::unique_ptr<CheckRanges, CheckRangesEnd>;

// Whether a check of `source` gains from ranges on `threads` threads: plain
// files read as they are (not decoded, not swapped), and three threads or more.
bool check_ranges_apply(const AudioSource& source, int threads);

// Starts `workers` threads reading and summing `chunks` (their `parts`).
CheckRangesPtr check_ranges_start(AudioSource* source, std::vector<CheckChunk> chunks, SumParts parts, int workers);

// The next chunk, in order, waiting for it; the one before is let go.
// Null when the work was stopped.
const CheckedChunk* check_ranges_next(CheckRanges* ranges);
