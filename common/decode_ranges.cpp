#include "common/decode_ranges.h"

#include <cstring>
#include <vector>

// The low-level MD5 of OpenSSL: its x86-64 code is the fastest there is,
// and the MD5 of a whole decode is the slowest part of a pass in ranges.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "common/ordered_work.h"
#include "common/signals.h"

namespace {

constexpr int64_t RANGE_BYTES = 1 << 20;
constexpr int RANGES_AHEAD = 2;  // ranges decoded beyond one a worker, at most
constexpr int READER = 0, HASHER = 1;

// One slot of the ring; its buffer is kept from range to range.
struct RangeSlot {
  bool failed = false;       // `reason` says why
  bool seek_failed = false;  // the seek could not be made: the pass goes on in order
  std::string reason;
  std::vector<unsigned char> pcm;
};

}  // namespace

struct RangePool {
  // Set before the work starts, read-only after.
  const DecoderRow* row = nullptr;
  int fd = -1;
  int64_t bytes = 0, ranges = 0;
  bool hash = false;  // the header has an MD5: it is taken
  // Each worker's own opening of the file, and each slot: the worker's while
  // it decodes the slot's range, the readers' once it is done.
  std::vector<DecodedAudio> openings;
  std::vector<RangeSlot> slots;
  OrderedWork work;
  // Written by the MD5 thread only, read by the reader once it is joined.
  MD5_CTX md5;
  bool hash_failed = false;
  int64_t hash_stopped = 0;  // the range it stopped at
  std::thread hasher;
  ~RangePool() {
    ordered_stop(&work);
    if (hasher.joinable()) hasher.join();
  }
};

void RangePoolEnd::operator()(RangePool* pool) const { delete pool; }

namespace {

// Decodes range `k` into its slot with the worker's own decoder.
void decode_range(RangePool* p, int worker, int64_t k, int slot) {
  RangeSlot& r = p->slots[static_cast<size_t>(slot)];
  DecodedAudio& w = p->openings[static_cast<size_t>(worker)];
  r.failed = r.seek_failed = false;
  r.reason.clear();
  // Opened on the worker's first range, on its own thread.
  if (!w.decoder && !decoded_open(&w, p->fd, p->row, &r.reason)) {
    w.decoder.reset();
    r.failed = true;
    return;
  }
  int64_t start = k * RANGE_BYTES, end = start + RANGE_BYTES < p->bytes ? start + RANGE_BYTES : p->bytes;
  r.pcm.resize(static_cast<size_t>(end - start));
  bool seeks_failed = w.decoder->seeks_fail;
  if (!decoded_read(&w, start, r.pcm.data(), end - start, &r.reason)) r.failed = true;
  // A wrong seek table: every range would be decoded from the start.
  if (!seeks_failed && w.decoder->seeks_fail) r.seek_failed = true, r.failed = false;
}

// The MD5 of the whole audio, range after range as they are decoded.
void hash_ranges(RangePool* p) {
  for (int64_t k = 0; k < p->ranges; ++k) {
    int slot = 0;
    if (!ordered_wait(&p->work, HASHER, k, &slot)) return;
    const RangeSlot& r = p->slots[static_cast<size_t>(slot)];
    if (r.failed || r.seek_failed) {
      p->hash_failed = true;
      p->hash_stopped = k;
      return;
    }
    if (p->hash) MD5_Update(&p->md5, r.pcm.data(), r.pcm.size());
    ordered_release(&p->work, HASHER, k + 1);
  }
}

void start_pool(DecodePass* pass, DecodedAudio* audio, int threads) {
  pass->pool.reset(new RangePool);
  RangePool* p = pass->pool.get();
  p->row = audio->row;
  p->fd = audio->decoder->fd;
  p->bytes = audio->bytes;
  p->ranges = (audio->bytes + RANGE_BYTES - 1) / RANGE_BYTES;
  p->hash = decoded_has_md5(*audio);
  p->openings.resize(static_cast<size_t>(threads));
  p->slots.resize(static_cast<size_t>(threads + RANGES_AHEAD));
  MD5_Init(&p->md5);
  ordered_start(&p->work, p->ranges, threads + RANGES_AHEAD, 2, threads,
                [p](int worker, int64_t k, int slot) { decode_range(p, worker, k, slot); });
  p->hasher = start_thread_without_signals(hash_ranges, p);
}

// The end of a pass in ranges: every range decoded and hashed, and the
// audio's MD5 that of the header.
bool pool_end(DecodePass* pass, DecodedAudio* audio, std::string* err) {
  RangePool* p = pass->pool.get();
  ordered_release(&p->work, READER, p->ranges);  // the reader needs no more of them
  p->hasher.join();
  if (p->hash_failed) {
    int slot = static_cast<int>(p->hash_stopped % p->work.slots);
    const RangeSlot& r = p->slots[static_cast<size_t>(slot)];
    *err = r.reason;
    // A wrong seek table: the file's own decoder goes on.
    if (r.seek_failed) audio->decoder->seeks_fail = true;
    pass->pool.reset();
    return false;
  }
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_Final(digest, &p->md5);
  bool hashed = p->hash;
  pass->pool.reset();
  if (hashed && std::memcmp(audio->decoder->header_md5, digest, sizeof digest) != 0) {
    *err = "its audio does not match the MD5 checksum of its header: the file is damaged";
    return false;
  }
  audio->decoder->end_checked = true;
  return true;
}

}  // namespace

void decode_pass_begin(DecodePass* pass, DecodedAudio* audio, int threads) {
  // Worth its threads from a few ranges on (a file read to its end before
  // has its checks again, on the way).
  if (threads < 2 || audio->bytes < 16 * RANGE_BYTES || audio->decoder->seeks_fail) return;
  pass->pool.reset();
  pass->threads = threads < MOST_DECODERS ? threads : MOST_DECODERS;
}

bool decode_pass_read(DecodePass* pass, DecodedAudio* audio, int64_t offset, unsigned char* buffer, int64_t n,
                      bool* served, std::string* err) {
  *served = false;
  // A pass in ranges begins at its first read, so that the files of a disc
  // are decoded one after another.
  if (pass->threads > 1 && !pass->pool && !audio->decoder->seeks_fail) start_pool(pass, audio, pass->threads);
  pass->threads = 0;
  RangePool* p = pass->pool.get();
  if (!p || offset / RANGE_BYTES < p->work.released[READER]) return true;
  *served = true;
  for (int64_t end = offset + n; offset < end;) {
    int64_t k = offset / RANGE_BYTES;
    ordered_release(&p->work, READER, k);
    int slot = 0;
    if (!ordered_wait(&p->work, READER, k, &slot)) {
      *err = "the decoding was stopped";
      return false;
    }
    const RangeSlot& r = p->slots[static_cast<size_t>(slot)];
    if (r.seek_failed) {
      // A wrong seek table: from the start again, decoding on, where the
      // file's own decoder keeps the MD5 check.
      pass->pool.reset();
      audio->decoder->seeks_fail = true;
      *served = false;
      return true;
    }
    if (r.failed) {
      *err = r.reason;
      return false;
    }
    int64_t at = offset - k * RANGE_BYTES;
    int64_t count = std::min(static_cast<int64_t>(r.pcm.size()) - at, end - offset);
    std::memcpy(buffer, r.pcm.data() + at, static_cast<size_t>(count));
    buffer += count;
    offset += count;
  }
  if (offset == audio->bytes) return pool_end(pass, audio, err);
  return true;
}

bool decode_pass_finish(DecodePass* pass, DecodedAudio* audio, std::string* err) {
  if (audio->decoder->end_checked) return true;
  if (pass->pool) {
    std::string reason;
    if (pool_end(pass, audio, &reason)) return true;
    if (!audio->decoder->seeks_fail) {
      *err = reason;
      return false;
    }
    audio->decoder->pending.clear();  // decoded on from the start, below
    audio->decoder->position = 0;
  }
  return decoded_finish(audio, err);
}
