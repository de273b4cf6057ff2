// A ring of a few buffers that a thread of its own fills in order, ahead of
// the one consumer: the comparison's second file and the conversion's
// source are read (and summed) while the main thread compares or writes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/failure.h"
#include "common/ordered_work.h"

constexpr int RING_BUFFERS = 4;

// One filled buffer: how many bytes it holds, or why it could not be filled.
struct RingPiece {
  int64_t bytes = 0;
  bool failed = false;
  Failure failure;     // the file that failed, and the system's reason
};

// Fills `buffer` (of the ring's buffer size) with the next piece; returns
// false when no piece follows this one (the last, or a failed one).
using RingFill = std::function<bool(unsigned char* buffer, RingPiece* piece)>;

struct ReadAheadRing {
  std::unique_ptr<unsigned char[]> buffers[RING_BUFFERS];
  RingPiece pieces[RING_BUFFERS];      // each the filling thread's until filled, then the consumer's
  // The consumer's alone.
  int64_t next = 0;                    // the piece it takes next
  bool holding = false;                // it holds the piece before `next`
  bool ended = false;                  // inline: the last piece was filled
  bool inline_fill = false;            // no thread: the consumer fills one buffer itself
  RingFill fill;                       // set before the thread starts
  OrderedWork work;                    // one worker, the pieces in order
  ReadAheadRing() = default;
  ReadAheadRing(const ReadAheadRing&) = delete;
  ReadAheadRing& operator=(const ReadAheadRing&) = delete;
  ~ReadAheadRing();  // stops and joins the thread, wherever the consumer ends
};

// Starts filling buffers of `buffer_bytes` on a thread that takes no signal;
// or, `inline_fill`, has ring_next fill a single buffer on the caller's
// thread (a plain copy gains nothing from a second thread, and its memory
// stays one buffer).
void ring_start(ReadAheadRing* ring, int64_t buffer_bytes, RingFill fill, bool inline_fill = false);

// Gives back the piece held, then waits for the next one; its bytes are at
// *buffer until the next call. Null when no piece follows (the filling
// ended), so that a consumer never waits for one that cannot come.
const RingPiece* ring_next(ReadAheadRing* ring, unsigned char** buffer);

// Stops the filling thread and waits for it.
void ring_stop(ReadAheadRing* ring);
