#include "compare/ranges.h"

#include <cstring>
#include <vector>

#include "common/ordered_work.h"
#include "compare/block_diff.h"

namespace {

constexpr int64_t CHUNK_BLOCKS = 100;  // 1 MB of each file a chunk
constexpr int SLOTS_PER_THREAD = 2;    // chunks done ahead of the engine, at most
// More threads than this only wait for each other: the memory's bandwidth
// and the engine's taking of the blocks are then the limit.
constexpr int MOST_THREADS = 8;

// One chunk's outcome; a slot keeps its room from chunk to chunk.
struct ChunkSlot {
  bool failed = false;
  Failure failure;
  std::vector<BlockResult> blocks;
};

}  // namespace

struct RangeCompare {
  // Set before the work starts, read-only after.
  AudioInput *a = nullptr, *b = nullptr;
  int64_t from_a = 0, from_b = 0, bytes = 0, block = 0, chunks = 0;
  // Each worker's two buffers, and each slot: the worker's while it compares
  // the slot's chunk, the engine's once it is done.
  std::vector<std::vector<unsigned char>> buffers;
  std::vector<ChunkSlot> slots;
  OrderedWork work;
  // The engine's alone: the chunk it reads its blocks from, and its slot.
  int64_t current = -1;
  int current_slot = 0;
};

namespace {

// Compares chunk `c` into `slot`, with the worker's own buffers.
void compare_chunk(RangeCompare* r, int worker, int64_t c, ChunkSlot* slot) {
  int64_t at = c * CHUNK_BLOCKS * r->block;
  int64_t n = r->bytes - at < CHUNK_BLOCKS * r->block ? r->bytes - at : CHUNK_BLOCKS * r->block;
  unsigned char* x = r->buffers[static_cast<size_t>(2 * worker)].data();
  unsigned char* y = r->buffers[static_cast<size_t>(2 * worker + 1)].data();
  slot->blocks.clear();
  slot->failed = false;
  if (!audio_input_read(r->a, r->from_a + at, x, n, &slot->failure.reason)) {
    slot->failed = true;
    slot->failure.name = r->a->name;
    return;
  }
  if (!audio_input_read(r->b, r->from_b + at, y, n, &slot->failure.reason)) {
    slot->failed = true;
    slot->failure.name = r->b->name;
    return;
  }
  for (int64_t k = 0; k < n; k += r->block) {
    int64_t length = n - k < r->block ? n - k : r->block;
    BlockResult result;
    if (std::memcmp(x + k, y + k, static_cast<size_t>(length)) != 0) {
      result.count = count_differences(x + k, y + k, static_cast<size_t>(length));
      result.first = first_difference(x + k, y + k, static_cast<size_t>(length));
    }
    slot->blocks.push_back(result);
  }
}

}  // namespace

bool ranges_apply(const AudioInput& a, const AudioInput& b, int64_t common_bytes, int threads) {
  return threads > 1 && common_bytes >= RANGES_FROM_BYTES && !audio_input_decoded(a) && !audio_input_decoded(b) &&
         !a.swap && !b.swap;
}

RangeComparePtr ranges_start(AudioInput* a, AudioInput* b, int64_t common_bytes, int64_t block_bytes, int threads) {
  RangeComparePtr r(new RangeCompare);
  r->a = a;
  r->b = b;
  r->from_a = a->position;
  r->from_b = b->position;
  r->bytes = common_bytes;
  r->block = block_bytes;
  r->chunks = (common_bytes + CHUNK_BLOCKS * block_bytes - 1) / (CHUNK_BLOCKS * block_bytes);
  if (threads > MOST_THREADS) threads = MOST_THREADS;
  r->buffers.assign(static_cast<size_t>(2 * threads), std::vector<unsigned char>(static_cast<size_t>(CHUNK_BLOCKS * block_bytes)));
  r->slots.resize(static_cast<size_t>(threads * SLOTS_PER_THREAD));
  RangeCompare* p = r.get();
  ordered_start(&r->work, r->chunks, threads * SLOTS_PER_THREAD, 1, threads, [p](int worker, int64_t c, int slot) {
    compare_chunk(p, worker, c, &p->slots[static_cast<size_t>(slot)]);
  });
  return r;
}

bool ranges_block(RangeCompare* r, int64_t index, BlockResult* result, Failure* error) {
  int64_t c = index / CHUNK_BLOCKS;
  if (c != r->current) {
    // The chunks before are finished with: their slots are free.
    ordered_release(&r->work, 0, c);
    if (!ordered_wait(&r->work, 0, c, &r->current_slot)) {
      *error = {r->a->name, "the comparison was stopped"};
      return false;
    }
    r->current = c;
  }
  // The slot stays the engine's until it moves to a later chunk.
  const ChunkSlot& slot = r->slots[static_cast<size_t>(r->current_slot)];
  if (slot.failed) {
    *error = slot.failure;
    return false;
  }
  *result = slot.blocks[static_cast<size_t>(index % CHUNK_BLOCKS)];
  return true;
}

void RangeCompareEnd::operator()(RangeCompare* r) const {
  ordered_stop(&r->work);
  delete r;
}
