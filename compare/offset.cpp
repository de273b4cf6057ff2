#include "compare/offset.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

#include "common/file_io.h"
#include "compare/block_diff.h"

namespace {

// A window: 64 sample frames, long enough to be unique in real audio and
// short enough to fit between the damaged bytes of a poor rip.
constexpr int64_t WINDOW_BYTES = 256;
// Places in file 1 looked at, and how many informative windows are enough.
constexpr int CANDIDATES = 64;
constexpr int WANTED_WINDOWS = 16;
constexpr int NEAR_START = 256;
constexpr int64_t NEAR_STEP_BYTES = 8 * 2352;
// Pieces of file 2 read at a time.
constexpr int64_t PIECE_BYTES = 1 << 20;

bool read_at(const AudioPart& part, unsigned char* buffer, int64_t count, int64_t at,
             Failure* error) {
  if (audio_input_read(part.input, at, buffer, count, &error->reason)) return true;
  error->name = part.input->name;
  return false;
}

// Where the window occurs in `two` between data positions `from` and `to`:
// 0, 1 or 2 (= more than one) occurrences; the first in *where.
int occurrences(const AudioPart& two, const unsigned char* window, int64_t from, int64_t to,
                unsigned char* piece, int64_t* where, Failure* error) {
  int found = 0;
  for (int64_t at = from; at + WINDOW_BYTES <= to;) {
    int64_t count = to - at < PIECE_BYTES ? to - at : PIECE_BYTES;
    if (!read_at(two, piece, count, at, error)) return -1;
    const unsigned char* p = piece;
    const unsigned char* end = piece + count;
    while (p + WINDOW_BYTES <= end) {
      const void* hit = memmem(p, static_cast<size_t>(end - p), window, WINDOW_BYTES);
      if (!hit) break;
      const unsigned char* h = static_cast<const unsigned char*>(hit);
      if (++found == 1) *where = at + (h - piece);
      if (found > 1) return 2;
      p = h + 1;
    }
    if (at + count >= to) break;
    at += count - WINDOW_BYTES + 1;  // the next piece overlaps so that no place is missed
  }
  return found;
}

}  // namespace

bool window_is_informative(const unsigned char* bytes, int64_t count) {
  // At least half of the frames must differ from each other; counted in a
  // small open-addressing table.
  const int wanted = static_cast<int>(count / 8);
  if (wanted < 1) return false;
  constexpr int SLOTS = 4096;
  uint32_t table[SLOTS];
  bool used[SLOTS] = {};
  int distinct = 0;
  for (int64_t i = 0; i + 4 <= count; i += 4) {
    uint32_t frame;
    std::memcpy(&frame, bytes + i, 4);
    uint32_t slot = (frame * 2654435761u) >> 20;
    while (used[slot] && table[slot] != frame) slot = (slot + 1) & (SLOTS - 1);
    if (!used[slot]) {
      used[slot] = true;
      table[slot] = frame;
      if (++distinct >= wanted) return true;
    }
  }
  return false;
}

namespace {

struct Vote {
  int64_t shift;
  int count;
};

// The k-th place to try a window of file 1 at, in [first, last]; -1 to skip
// it, -2 when there are no more. First places spread over the whole sound,
// from the middle out (the middle is least likely to be cut off by the
// shift); then, for sound that fills only a little of the data, places
// close together from its start.
int64_t window_place(int k, int64_t first, int64_t last) {
  if (k < CANDIDATES) {
    int step = (k + 1) / 2;
    int index = CANDIDATES / 2 + (k % 2 ? step : -step);
    if (index < 0 || index >= CANDIDATES) return -1;
    return first + (last - first) * index / (CANDIDATES - 1);
  }
  int64_t p = first + (k - CANDIDATES) * NEAR_STEP_BYTES;
  return p > last ? -2 : p;
}

void add_vote(std::vector<Vote>* votes, int64_t shift) {
  for (Vote& v : *votes) {
    if (v.shift != shift) continue;
    ++v.count;
    return;
  }
  votes->push_back({shift, 1});
}

// The shift that clearly wins: at least two votes, more than twice the next.
void count_votes(const std::vector<Vote>& votes, OffsetResult* result) {
  Vote best = {0, 0};
  int second = 0;
  for (const Vote& v : votes) {
    if (v.count > best.count) {
      second = best.count;
      best = v;
    } else if (v.count > second) {
      second = v.count;
    }
  }
  result->votes = best.count;
  if (best.count >= 2 && second * 2 < best.count) {
    result->found = true;
    result->shift = best.shift;
  }
}

}  // namespace

bool find_offset(const AudioPart& one, const AudioPart& two, int64_t range, OffsetResult* result,
                 Failure* error) {
  *result = OffsetResult();
  if (one.length < WINDOW_BYTES || two.length < WINDOW_BYTES) return true;
  std::unique_ptr<unsigned char[]> piece(new unsigned char[PIECE_BYTES]);
  unsigned char window[WINDOW_BYTES];
  std::vector<Vote> votes;
  // The windows are spread over file 1's sound, where the information is.
  int64_t first_start = one.sound_from;
  int64_t last_start = one.sound_to - WINDOW_BYTES;
  if (last_start > one.length - WINDOW_BYTES) last_start = one.length - WINDOW_BYTES;
  if (last_start < first_start) first_start = last_start < 0 ? 0 : last_start;
  std::vector<int64_t> tried;
  for (int k = 0; k < CANDIDATES + NEAR_START && result->windows < WANTED_WINDOWS; ++k) {
    int64_t p = window_place(k, first_start, last_start);
    if (p == -2) break;
    bool seen = p < 0;
    for (int64_t t : tried) seen = seen || t == p;
    if (seen) continue;
    tried.push_back(p);
    if (!read_at(one, window, WINDOW_BYTES, p, error)) return false;
    if (!window_is_informative(window, WINDOW_BYTES)) continue;
    ++result->windows;
    int64_t from = p - range < 0 ? 0 : p - range;
    int64_t to = p + WINDOW_BYTES + range;
    if (to > two.length) to = two.length;
    int64_t where = 0;
    int n = occurrences(two, window, from, to, piece.get(), &where, error);
    if (n < 0) return false;
    if (n == 1) add_vote(&votes, where - p);  // not there (damaged), or repeating: no vote
  }
  count_votes(votes, result);
  return true;
}

int64_t count_nonzero(const AudioPart& part, int64_t from, int64_t to, Failure* error) {
  static const unsigned char ZEROS[65536] = {};
  unsigned char buffer[sizeof ZEROS];
  int64_t count = 0;
  for (int64_t at = from; at < to;) {
    int64_t n = to - at < static_cast<int64_t>(sizeof buffer) ? to - at : sizeof buffer;
    if (!read_at(part, buffer, n, at, error)) return -1;
    count += count_differences(buffer, ZEROS, static_cast<size_t>(n));
    at += n;
  }
  return count;
}
