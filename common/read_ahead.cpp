/*
 * Passes filled buffers in order from one producing thread to one consumer. `produced` and
 * `consumed` only grow, and their remainder by RING_BUFFERS picks the slot; both change under
 * `lock`, and one condition variable wakes either side. Without a thread, ring_next fills buffer 0
 * itself.
 */
#include "common/read_ahead.h"

#include "common/signals.h"

namespace {

void fill_ring(ReadAheadRing* r) {
  bool more = true;
  while (more) {
    int slot;
    {
      std::unique_lock<std::mutex> held(r->lock);
      // With 6 produced and 3 consumed, slots 3, 0 and 1 are taken and slot 2 is next; at 7 and 3
      // the thread waits.
      r->changed.wait(held, [r] { return r->stop || r->produced - r->consumed < RING_BUFFERS; });
      if (r->stop) break;
      slot = static_cast<int>(r->produced % RING_BUFFERS);
    }
    RingPiece piece;
    // Filled without the lock, so that the consumer can go on meanwhile.
    more = r->fill(r->buffers[slot].get(), &piece) && !piece.failed;
    std::lock_guard<std::mutex> held(r->lock);
    r->pieces[slot] = std::move(piece);
    ++r->produced;
    r->changed.notify_all();
  }
  std::lock_guard<std::mutex> held(r->lock);
  r->ended = true;
  r->changed.notify_all();
}

}  // namespace

void ring_start(ReadAheadRing* ring, int64_t buffer_bytes, RingFill fill, bool inline_fill) {
  ring->fill = std::move(fill);
  ring->inline_fill = inline_fill;
  if (inline_fill) {
    ring->buffers[0].reset(new unsigned char[buffer_bytes]);
    return;
  }
  for (auto& buffer : ring->buffers) buffer.reset(new unsigned char[buffer_bytes]);
  ring->thread = start_thread_without_signals(fill_ring, ring);
}

const RingPiece* ring_next(ReadAheadRing* r, unsigned char** buffer) {
  if (r->inline_fill) {
    if (r->ended) return nullptr;
    r->pieces[0] = RingPiece();
    r->ended = !r->fill(r->buffers[0].get(), &r->pieces[0]) || r->pieces[0].failed;
    *buffer = r->buffers[0].get();
    return &r->pieces[0];
  }
  std::unique_lock<std::mutex> held(r->lock);
  // Given back only now, so that the buffer is not refilled while the caller still reads it.
  if (r->holding) {
    ++r->consumed;
    r->holding = false;
    r->changed.notify_all();
  }
  r->changed.wait(held, [r] { return r->produced > r->consumed || r->ended; });
  // Pieces filled before the end are handed out first.
  if (r->produced == r->consumed) return nullptr;
  int slot = static_cast<int>(r->consumed % RING_BUFFERS);
  r->holding = true;
  *buffer = r->buffers[slot].get();
  return &r->pieces[slot];
}

void ring_stop(ReadAheadRing* r) {
  {
    std::lock_guard<std::mutex> held(r->lock);
    r->stop = true;
    r->changed.notify_all();
  }
  if (r->thread.joinable()) r->thread.join();
}

ReadAheadRing::~ReadAheadRing() { ring_stop(this); }
