#include "common/read_ahead.h"

#include "common/signals.h"

namespace {

void fill_ring(ReadAheadRing* r) {
  bool more = true;
  while (more) {
    int slot;
    {
      std::unique_lock<std::mutex> held(r->lock);
      r->changed.wait(held, [r] { return r->stop || r->produced - r->consumed < RING_BUFFERS; });
      if (r->stop) break;
      slot = static_cast<int>(r->produced % RING_BUFFERS);
    }
    RingPiece piece;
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

void ring_start(ReadAheadRing* ring, int64_t buffer_bytes, RingFill fill) {
  for (auto& buffer : ring->buffers) buffer.reset(new unsigned char[buffer_bytes]);
  ring->fill = std::move(fill);
  ring->thread = start_thread_without_signals(fill_ring, ring);
}

const RingPiece* ring_next(ReadAheadRing* r, unsigned char** buffer) {
  std::unique_lock<std::mutex> held(r->lock);
  if (r->holding) {
    ++r->consumed;
    r->holding = false;
    r->changed.notify_all();
  }
  r->changed.wait(held, [r] { return r->produced > r->consumed || r->ended; });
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
