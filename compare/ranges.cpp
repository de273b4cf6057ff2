#include "compare/ranges.h"

#include <cstring>

#include "common/signals.h"
#include "common/threads.h"
#include "compare/engine.h"

namespace {

constexpr int64_t CHUNK_BLOCKS = 100;  // 1 MB of each file a chunk
constexpr int SLOTS_PER_THREAD = 2;    // chunks done ahead of the engine, at most
// More threads than this only wait for each other: the memory's bandwidth
// and the engine's taking of the blocks are then the limit.
constexpr int MOST_THREADS = 8;

}  // namespace

struct RangeCompare {
  AudioInput *a = nullptr, *b = nullptr;
  int64_t from_a = 0, from_b = 0, bytes = 0, block = 0, chunks = 0;
  std::mutex lock;
  std::condition_variable changed;
  struct Slot {
    int64_t chunk = -1;  // the chunk whose results it holds
    bool failed = false;
    Failure failure;
    std::vector<BlockResult> blocks;
  };
  std::vector<Slot> slots;
  int64_t next = 0;      // the next chunk a thread takes
  int64_t taken = 0;     // chunks the engine has finished with
  int64_t current = -1;  // the chunk the engine reads its blocks from (its slot is the engine's)
  bool stop = false;
  std::vector<std::thread> threads;
};

namespace {

// Compares chunk `c` into `slot` (outside the lock).
void compare_chunk(RangeCompare* r, int64_t c, RangeCompare::Slot* slot, std::vector<unsigned char>* buffers) {
  int64_t at = c * CHUNK_BLOCKS * r->block;
  int64_t n = r->bytes - at < CHUNK_BLOCKS * r->block ? r->bytes - at : CHUNK_BLOCKS * r->block;
  unsigned char* x = buffers[0].data();
  unsigned char* y = buffers[1].data();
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

void work(RangeCompare* r) {
  std::vector<unsigned char> buffers[2];
  for (auto& b : buffers) b.resize(static_cast<size_t>(CHUNK_BLOCKS * r->block));
  std::unique_lock<std::mutex> hold(r->lock);
  for (;;) {
    int64_t slots = static_cast<int64_t>(r->slots.size());
    r->changed.wait(hold, [r, slots] { return r->stop || r->next >= r->chunks || r->next < r->taken + slots; });
    if (r->stop || r->next >= r->chunks) return;
    int64_t c = r->next++;
    RangeCompare::Slot* slot = &r->slots[static_cast<size_t>(c % slots)];
    slot->chunk = -1;
    hold.unlock();
    RangeCompare::Slot done;
    compare_chunk(r, c, &done, buffers);
    hold.lock();
    *slot = std::move(done);
    slot->chunk = c;
    r->changed.notify_all();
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
  r->slots.resize(static_cast<size_t>(threads * SLOTS_PER_THREAD));
  for (int t = 0; t < threads; ++t) r->threads.push_back(start_thread_without_signals(work, r.get()));
  return r;
}

bool ranges_block(RangeCompare* r, int64_t index, BlockResult* result, Failure* error) {
  int64_t c = index / CHUNK_BLOCKS;
  RangeCompare::Slot* slot = &r->slots[static_cast<size_t>(c % static_cast<int64_t>(r->slots.size()))];
  if (c != r->current) {
    std::unique_lock<std::mutex> hold(r->lock);
    if (c > r->taken) {
      r->taken = c;  // the chunks before are finished with: their slots are free
      r->changed.notify_all();
    }
    r->changed.wait(hold, [slot, c] { return slot->chunk == c; });
    r->current = c;
  }
  // The slot stays the engine's until it moves to a later chunk.
  if (slot->failed) {
    *error = slot->failure;
    return false;
  }
  *result = slot->blocks[static_cast<size_t>(index % CHUNK_BLOCKS)];
  return true;
}

void RangeCompareEnd::operator()(RangeCompare* r) const {
  stop_threads(&r->lock, &r->changed, &r->stop, &r->threads);
  delete r;
}
