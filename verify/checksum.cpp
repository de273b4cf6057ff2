#include "verify/checksum.h"

#include <cstdio>
#include <cstring>
#include <libdeflate.h>
#include <zlib.h>

#include "common/cd_audio.h"
#include "common/threads.h"

#if CD_AUDIO_X86
#include <immintrin.h>
#endif

namespace {

constexpr int64_t SKIPPED_SAMPLES = 5 * SAMPLES_PER_SECTOR;  // five sectors

#if CD_AUDIO_X86
// The sums of the low and the high halves of m * v over `count` samples (a
// multiple of 8) numbered on from `m`, eight at a time.
__attribute__((target("avx2"))) void products_avx2(const unsigned char* bytes, int64_t count, uint32_t m,
                                                   uint32_t* low, uint32_t* high) {
  const __m256i mask = _mm256_set1_epi64x(0xFFFFFFFF);
  const __m256i step = _mm256_set1_epi64x(8);
  // Even samples sit in the low halves of the 64-bit lanes, odd ones in the high.
  __m256i m_even = _mm256_setr_epi64x(m, m + 2, m + 4, m + 6);
  __m256i m_odd = _mm256_setr_epi64x(m + 1, m + 3, m + 5, m + 7);
  __m256i sum_low = _mm256_setzero_si256(), sum_high = _mm256_setzero_si256();
  for (int64_t i = 0; i < count; i += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 4 * i));
    __m256i even = _mm256_mul_epu32(v, m_even);
    __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(v, 32), m_odd);
    sum_low = _mm256_add_epi64(sum_low, _mm256_and_si256(even, mask));
    sum_low = _mm256_add_epi64(sum_low, _mm256_and_si256(odd, mask));
    sum_high = _mm256_add_epi64(sum_high, _mm256_srli_epi64(even, 32));
    sum_high = _mm256_add_epi64(sum_high, _mm256_srli_epi64(odd, 32));
    m_even = _mm256_add_epi64(m_even, step);
    m_odd = _mm256_add_epi64(m_odd, step);
  }
  // Only the sums modulo 2^32 matter: the 64-bit lanes never lose a carry into them.
  alignas(32) uint64_t l[4], h[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(l), sum_low);
  _mm256_store_si256(reinterpret_cast<__m256i*>(h), sum_high);
  *low = static_cast<uint32_t>(l[0] + l[1] + l[2] + l[3]);
  *high = static_cast<uint32_t>(h[0] + h[1] + h[2] + h[3]);
}
#endif

// Adds whole samples, numbered on from `first` (1 for a track's first).
// v1 sums m * v, v2 the low and high halves of the 64-bit product.
void add_samples(TrackSums* s, const unsigned char* bytes, size_t samples, int64_t first) {
  int64_t from = 1, to = INT64_MAX;  // the samples that count, both included
  if (s->position & TRACK_FIRST) from = SKIPPED_SAMPLES;
  if (s->position & TRACK_LAST) to = s->samples - SKIPPED_SAMPLES;
  uint32_t ar1 = s->ar1, ar2 = s->ar2;
  int64_t begin = from > first ? from - first : 0;
  int64_t end = to - first + 1 < static_cast<int64_t>(samples) ? to - first + 1 : static_cast<int64_t>(samples);
#if CD_AUDIO_X86
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  if (has_avx2 && end - begin >= 8) {
    int64_t whole = (end - begin) / 8 * 8;
    uint32_t low = 0, high = 0;
    products_avx2(bytes + 4 * begin, whole, static_cast<uint32_t>(first + begin), &low, &high);
    ar1 += low;
    ar2 += low + high;
    begin += whole;
  }
#endif
  for (int64_t i = begin; i < end; ++i) {
    uint32_t v;
    std::memcpy(&v, bytes + 4 * i, 4);
    uint64_t product = static_cast<uint64_t>(static_cast<uint32_t>(first + i)) * v;
    ar1 += static_cast<uint32_t>(product);
    ar2 += static_cast<uint32_t>(product) + static_cast<uint32_t>(product >> 32);
  }
  s->ar1 = ar1;
  s->ar2 = ar2;
}

}  // namespace

void sums_start(TrackSums* sums, int position, int64_t total_bytes) {
  bool ctdb = sums->ctdb.wanted;
  *sums = TrackSums();
  sums->position = position;
  sums->samples = total_bytes / 4;
  sums->crc = 0;
  CtdbPieces& c = sums->ctdb;
  c.wanted = ctdb;
  c.head_bytes = (position & TRACK_FIRST ? 2 : 1) * CTDB_EDGE_BYTES;
  c.tail_bytes = (position & TRACK_LAST ? 3 : 1) * CTDB_EDGE_BYTES;
  if (total_bytes <= c.head_bytes + c.tail_bytes) {
    c.head_bytes = total_bytes;
    c.tail_bytes = 0;
  }
}

namespace {

// The zlib CRC-32, computed with the processor's carry-less multiply where
// it has one.
void add_crc(TrackSums* s, const unsigned char* bytes, size_t count) {
  s->crc = libdeflate_crc32(s->crc, bytes, count);
}

#if CD_AUDIO_X86
// The first 16-bit value at or after byte i (of values from byte `i` on)
// that is zero (`zero`) or not; `end` (an even distance from i) when none is.
__attribute__((target("avx2"))) size_t next_value_avx2(const unsigned char* p, size_t i, size_t end, bool zero) {
  const __m256i zeros = _mm256_setzero_si256();
  while (i + 32 <= end) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, zeros)));
    if (!zero) mask = ~mask;
    if (mask) return i + static_cast<size_t>(__builtin_ctz(mask));
    i += 32;
  }
  for (; i < end; i += 2)
    if ((p[i] == 0 && p[i + 1] == 0) == zero) return i;
  return end;
}
#endif

size_t next_value_plain(const unsigned char* p, size_t i, size_t end, bool zero) {
  for (; i < end; i += 2)
    if ((p[i] == 0 && p[i + 1] == 0) == zero) return i;
  return end;
}

size_t next_value(const unsigned char* p, size_t i, size_t end, bool zero) {
#if CD_AUDIO_X86
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  if (has_avx2) return next_value_avx2(p, i, end, zero);
#endif
  return next_value_plain(p, i, end, zero);
}

// The CRC-32 of the non-zero 16-bit values: runs between zero values go to
// the CRC whole.
void add_crc_nonzero(TrackSums* s, const unsigned char* bytes, size_t count) {
  size_t i = 0;
  if (s->has_half && count > 0) {
    unsigned char value[2] = {s->half, bytes[0]};
    if (value[0] != 0 || value[1] != 0) {
      s->crc_nonzero = libdeflate_crc32(s->crc_nonzero, value, 2);
      s->crc_nonzero_bytes += 2;
    }
    s->has_half = false;
    i = 1;
  }
  size_t end = i + ((count - i) & ~static_cast<size_t>(1));
  while (i < end) {
    size_t run_end = next_value(bytes, i, end, true);
    if (run_end > i) {
      s->crc_nonzero = libdeflate_crc32(s->crc_nonzero, bytes + i, run_end - i);
      s->crc_nonzero_bytes += static_cast<int64_t>(run_end - i);
    }
    i = next_value(bytes, run_end, end, false);
  }
  if (end < count) {
    s->half = bytes[end];
    s->has_half = true;
  }
}

void add_sample_sums(TrackSums* s, const unsigned char* bytes, size_t count) {
  int64_t next = s->bytes / 4 + 1;  // the number of the next whole sample
  size_t at = 0;
  if (s->carried > 0) {
    while (s->carried < 4 && at < count) s->carry[s->carried++] = bytes[at++];
    if (s->carried < 4) {
      s->bytes += static_cast<int64_t>(count);
      return;
    }
    add_samples(s, s->carry, 1, next++);
    s->carried = 0;
  }
  size_t whole = (count - at) / 4;
  add_samples(s, bytes + at, whole, next);
  at += whole * 4;
  while (at < count) s->carry[s->carried++] = bytes[at++];
  s->bytes += static_cast<int64_t>(count);
}

}  // namespace

namespace {

// Both CRCs in one pass where the zero 16-bit values are few (as in music):
// each run between them is summed once, and zlib's crc32_combine joins the
// runs into the CRC-32 and the non-zero runs into the CRC without zeros.
// Where they are many (a dithered silence), two plain passes cost less.
void add_crc_runs(TrackSums* s, const unsigned char* bytes, size_t count) {
  constexpr int MOST_RUNS = 64;
  struct Run {
    size_t from, to;
    bool zero;
  } runs[2 * MOST_RUNS + 2];
  int n = 0;
  size_t i = 0;
  bool whole_values = !s->has_half && count % 2 == 0;
  while (whole_values && i < count && n < 2 * MOST_RUNS) {
    size_t end = next_value(bytes, i, count, true);
    if (end > i) runs[n++] = {i, end, false};
    i = next_value(bytes, end, count, false);
    if (i > end) runs[n++] = {end, i, true};
  }
  if (!whole_values || i < count) {
    add_crc(s, bytes, count);
    add_crc_nonzero(s, bytes, count);
    return;
  }
  for (int r = 0; r < n; ++r) {
    size_t length = runs[r].to - runs[r].from;
    uint32_t crc = libdeflate_crc32(0, bytes + runs[r].from, length);
    s->crc = static_cast<uint32_t>(crc32_combine(s->crc, crc, static_cast<z_off_t>(length)));
    if (!runs[r].zero) {
      s->crc_nonzero = static_cast<uint32_t>(crc32_combine(s->crc_nonzero, crc, static_cast<z_off_t>(length)));
      s->crc_nonzero_bytes += static_cast<int64_t>(length);
    }
  }
}

// The CRCs, and where a CTDB check is made their state at the ends of the
// track's CTDB head and tail, so that the CRC between costs no pass of its own.
void add_crcs(TrackSums* s, const unsigned char* bytes, size_t count) {
  CtdbPieces& c = s->ctdb;
  size_t i = 0;
  while (c.wanted && !c.tail_marked) {
    bool head = !c.head_marked;
    int64_t mark = head ? c.head_bytes : s->samples * 4 - c.tail_bytes;
    int64_t at = s->crc_bytes + static_cast<int64_t>(i);
    if (mark > at + static_cast<int64_t>(count - i)) break;
    if (mark > at) add_crc_runs(s, bytes + i, static_cast<size_t>(mark - at));
    i += static_cast<size_t>(mark > at ? mark - at : 0);
    (head ? c.crc_after_head : c.crc_before_tail) = s->crc;
    (head ? c.head_marked : c.tail_marked) = true;
  }
  add_crc_runs(s, bytes + i, count - i);
  s->crc_bytes += static_cast<int64_t>(count);
}

// The CTDB pieces: the bytes of the head and the tail kept.
void add_ctdb(TrackSums* s, const unsigned char* bytes, size_t count) {
  CtdbPieces& c = s->ctdb;
  if (!c.wanted) return;
  int64_t total = s->samples * 4, tail_from = total - c.tail_bytes;
  int64_t n = static_cast<int64_t>(count);
  for (int64_t i = 0; i < n;) {
    int64_t at = c.at + i;
    int64_t upto = at < c.head_bytes ? c.head_bytes : at < tail_from ? tail_from : total;
    int64_t take = upto - at < n - i ? upto - at : n - i;
    if (take <= 0) break;  // more than the track's length: nothing is kept of it
    if (at < c.head_bytes) c.head.insert(c.head.end(), bytes + i, bytes + i + take);
    if (at >= tail_from) c.tail.insert(c.tail.end(), bytes + i, bytes + i + take);
    i += take;
  }
  c.at += n;
}

}  // namespace

const SumPart SUM_PARTS[SUM_PART_COUNT] = {
    {"CRC32 and CRC w/o 0", add_crcs, false},
    {"AccurateRip v1 and v2", add_sample_sums, true},
    {"CTDB pieces", add_ctdb, false},
};

uint32_t ctdb_core_crc(const CtdbPieces& c, int64_t total_bytes) {
  int64_t core = total_bytes - c.tail_bytes - c.head_bytes;
  if (core <= 0) return 0;
  return c.crc_before_tail ^ static_cast<uint32_t>(crc32_combine(c.crc_after_head, 0, static_cast<z_off_t>(core)));
}

void sums_add(TrackSums* sums, const unsigned char* bytes, size_t count, SumParts parts) {
  for (int p = 0; p < SUM_PART_COUNT; ++p)
    if (parts & sum_part(p)) SUM_PARTS[p].add(sums, bytes, count);
}

void sums_range_start(TrackSums* range, const TrackSums& track, int64_t offset, SumParts parts) {
  range->position = track.position;
  range->samples = track.samples;
  if (parts & sum_part(SUM_CRCS)) {
    range->crc = range->crc_nonzero = 0;
    range->crc_nonzero_bytes = 0;
    range->has_half = false;
    range->crc_bytes = track.crc_bytes + offset;
    // The CTDB marks that fall in the range are noted as CRCs of the range alone.
    const CtdbPieces& c = track.ctdb;
    range->ctdb.wanted = c.wanted;
    range->ctdb.head_bytes = c.head_bytes;
    range->ctdb.tail_bytes = c.tail_bytes;
    range->ctdb.head_marked = c.head_marked;
    range->ctdb.tail_marked = c.tail_marked;
  }
  if (parts & sum_part(SUM_ACCURATERIP)) {
    range->ar1 = range->ar2 = 0;
    range->carried = 0;
    range->bytes = track.bytes + offset;
  }
}

void sums_join(TrackSums* t, const TrackSums& r, SumParts parts) {
  if (parts & sum_part(SUM_CRCS)) {
    CtdbPieces& c = t->ctdb;
    const CtdbPieces& rc = r.ctdb;
    // A mark in the range: the track's CRC to the mark is the CRC so far
    // joined with the range's to the mark.
    auto to_mark = [&](uint32_t range_crc, int64_t mark) {
      return static_cast<uint32_t>(crc32_combine(t->crc, range_crc, static_cast<z_off_t>(mark - t->crc_bytes)));
    };
    int64_t tail_mark = t->samples * 4 - c.tail_bytes;
    if (rc.head_marked && !c.head_marked) {
      c.crc_after_head = to_mark(rc.crc_after_head, c.head_bytes > t->crc_bytes ? c.head_bytes : t->crc_bytes);
      c.head_marked = true;
    }
    if (rc.tail_marked && !c.tail_marked) {
      c.crc_before_tail = to_mark(rc.crc_before_tail, tail_mark > t->crc_bytes ? tail_mark : t->crc_bytes);
      c.tail_marked = true;
    }
    int64_t length = r.crc_bytes - t->crc_bytes;
    t->crc = static_cast<uint32_t>(crc32_combine(t->crc, r.crc, static_cast<z_off_t>(length)));
    t->crc_nonzero = static_cast<uint32_t>(
        crc32_combine(t->crc_nonzero, r.crc_nonzero, static_cast<z_off_t>(r.crc_nonzero_bytes)));
    t->crc_nonzero_bytes += r.crc_nonzero_bytes;
    t->crc_bytes = r.crc_bytes;
    t->half = r.half;
    t->has_half = r.has_half;
  }
  if (parts & sum_part(SUM_ACCURATERIP)) {
    t->ar1 += r.ar1;
    t->ar2 += r.ar2;
    t->bytes = r.bytes;
    t->carried = r.carried;
    std::memcpy(t->carry, r.carry, sizeof t->carry);
  }
}

void sums_add_dealt(TrackSums* s, const unsigned char* bytes, size_t count, SumParts parts, Crew* crew) {
  // Ranges large enough that joining them costs nothing beside their sums.
  constexpr size_t MIN_RANGE_BYTES = 128 * 1024;
  constexpr int MOST_RANGES = 16;
  SumParts ranged = parts & ~sum_part(SUM_CTDB);
  int n = crew ? crew_size(*crew) : 1;
  if (static_cast<size_t>(n) > count / MIN_RANGE_BYTES) n = static_cast<int>(count / MIN_RANGE_BYTES);
  if (n > MOST_RANGES) n = MOST_RANGES;
  // A value or sample cut by the last buffer's end is joined on one thread.
  bool cut = ((parts & sum_part(SUM_CRCS)) && s->has_half) || ((parts & sum_part(SUM_ACCURATERIP)) && s->carried);
  if (n < 2 || !ranged || cut) {
    sums_add(s, bytes, count, parts);
    return;
  }
  size_t step = count / static_cast<size_t>(n) / 4 * 4;
  TrackSums ranges[MOST_RANGES];
  crew_run(crew, n, [&](int k) {
    size_t from = static_cast<size_t>(k) * step, to = k == n - 1 ? count : from + step;
    sums_range_start(&ranges[k], *s, static_cast<int64_t>(from), ranged);
    sums_add(&ranges[k], bytes + from, to - from, ranged);
  });
  for (int k = 0; k < n; ++k) sums_join(s, ranges[k], ranged);
  if (parts & sum_part(SUM_CTDB)) sums_add(s, bytes, count, sum_part(SUM_CTDB));
}
