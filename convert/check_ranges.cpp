/*
 * Worker threads read chunks into a fixed set of slots and sum them there, while one consumer
 * takes the slots back in chunk order. check_ranges_start hands read_chunk to the ordered work,
 * and check_ranges_next releases the previous slot before it waits for the next.
 */
#include "convert/check_ranges.h"

#include "common/ordered_work.h"

namespace {

constexpr int SLOTS_AHEAD = 2;  // chunks done beyond one a worker, at most

}  // namespace

struct CheckRanges {
  // Set before the work starts, read-only after.
  AudioSource* source = nullptr;
  std::vector<CheckChunk> chunks;
  SumParts parts = 0;
  // Each slot: the worker's while it reads its chunk, the engine's once done.
  std::vector<CheckedChunk> slots;
  OrderedWork work;
  // The engine's alone: the chunk it takes next.
  int64_t next = 0;
};

void CheckRangesEnd::operator()(CheckRanges* r) const {
  // The workers write through a raw pointer to this object, so they are stopped before it is
  // deleted.
  ordered_stop(&r->work);
  delete r;
}

namespace {

void read_chunk(CheckRanges* r, int64_t k, CheckedChunk* slot) {
  const CheckChunk& c = r->chunks[static_cast<size_t>(k)];
  slot->failed = false;
  slot->bytes.resize(static_cast<size_t>(c.bytes));
  if (!source_read(r->source, c.from, slot->bytes.data(), c.bytes, &slot->failure)) {
    slot->failed = true;
    return;
  }
  // The part field is set only for a summed chunk that was read; otherwise it keeps what the slot
  // held before.
  if (!c.summed) return;
  slot->part = TrackSums();
  sums_range_start(&slot->part, c.start, c.offset, r->parts);
  sums_add(&slot->part, slot->bytes.data(), slot->bytes.size(), r->parts);
}

}  // namespace

bool check_ranges_apply(const AudioSource& source, int threads) {
  if (threads < 3) return false;
  for (const AudioInput& file : source.files)
    if (audio_input_decoded(file) || file.swap) return false;
  return true;
}

CheckRangesPtr check_ranges_start(AudioSource* source, std::vector<CheckChunk> chunks, SumParts parts, int workers) {
  CheckRangesPtr r(new CheckRanges);
  r->source = source;
  r->chunks = std::move(chunks);
  r->parts = parts;
  // Sized before the workers start, since they write into its elements: 4 workers get 6 slots.
  r->slots.resize(static_cast<size_t>(workers + SLOTS_AHEAD));
  CheckRanges* p = r.get();
  ordered_start(&r->work, static_cast<int64_t>(r->chunks.size()), workers + SLOTS_AHEAD, 1, workers,
                [p](int, int64_t k, int slot) { read_chunk(p, k, &p->slots[static_cast<size_t>(slot)]); });
  return r;
}

const CheckedChunk* check_ranges_next(CheckRanges* r) {
  // The chunk returned last may be overwritten from here on, so its pointer must not be used after
  // this call.
  ordered_release(&r->work, 0, r->next);
  int slot = 0;
  if (!ordered_wait(&r->work, 0, r->next, &slot)) return nullptr;
  ++r->next;
  return &r->slots[static_cast<size_t>(slot)];
}
