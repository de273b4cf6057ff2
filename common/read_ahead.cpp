/*
 * Passes pieces from a fill callback to one consumer, through a one-worker ordered ring that fills
 * ahead or, inline, by calling the callback into a single buffer at each request.
 */
#include "common/read_ahead.h"

#include <cstdint>

void ring_start(ReadAheadRing* ring, int64_t buffer_bytes, RingFill fill, bool inline_fill) {
  ring->fill = std::move(fill);
  ring->inline_fill = inline_fill;
  if (inline_fill) {
    ring->buffers[0].reset(new unsigned char[buffer_bytes]);
    return;
  }
  for (auto& buffer : ring->buffers) buffer.reset(new unsigned char[buffer_bytes]);
  // One worker fills the pieces in order, until the fill says the last.
  ordered_start(&ring->work, INT64_MAX, RING_BUFFERS, 1, 1, [ring](int, int64_t item, int slot) {
    RingPiece& piece = ring->pieces[slot];
    piece = RingPiece();
    bool more = ring->fill(ring->buffers[slot].get(), &piece) && !piece.failed;
    // The limit keeps this piece, so a failed one still reaches the consumer: with item 5 last,
    // the wait for 6 gives null.
    if (!more) ordered_limit(&ring->work, item + 1);
  });
}

const RingPiece* ring_next(ReadAheadRing* r, unsigned char** buffer) {
  if (r->inline_fill) {
    if (r->ended) return nullptr;
    r->pieces[0] = RingPiece();
    r->ended = !r->fill(r->buffers[0].get(), &r->pieces[0]) || r->pieces[0].failed;
    *buffer = r->buffers[0].get();
    return &r->pieces[0];
  }
  if (r->holding) {
    // `next` is already past the held piece: holding 2, it is 3, which releases 2.
    ordered_release(&r->work, 0, r->next);
    r->holding = false;
  }
  int slot = 0;
  if (!ordered_wait(&r->work, 0, r->next, &slot)) return nullptr;
  r->holding = true;
  ++r->next;
  *buffer = r->buffers[slot].get();
  return &r->pieces[slot];
}

void ring_stop(ReadAheadRing* r) { ordered_stop(&r->work); }

// Joins the thread before the buffers it fills are destroyed.
ReadAheadRing::~ReadAheadRing() { ring_stop(this); }
