#include "verify/ctdb_check.h"

#include <cstdio>
#include <libdeflate.h>
#include <map>
#include <unordered_map>
#include <zlib.h>

namespace {

constexpr int64_t EDGE = CTDB_EDGE_SAMPLES;

uint32_t joined(uint32_t crc, uint32_t next, int64_t next_bytes) {
  return static_cast<uint32_t>(crc32_combine(crc, next, static_cast<z_off_t>(next_bytes)));
}

// The CRC-32 of a kept piece's samples [i, j).
uint32_t piece_crc(const std::vector<unsigned char>& bytes, int64_t i, int64_t j) {
  if (j <= i) return 0;
  return libdeflate_crc32(0, bytes.data() + 4 * i, static_cast<size_t>(4 * (j - i)));
}

using Tracks = std::vector<const TrackSums*>;

int64_t disc_samples(const Tracks& tracks) {
  int64_t total = 0;
  for (const TrackSums* s : tracks) total += s->samples;
  return total;
}

// The CRC of the track's own samples [from, to), or false where the range
// cuts into the part kept only as a CRC, or the pass did not reach its end.
bool own_range(const TrackSums& s, int64_t from, int64_t to, uint32_t* crc) {
  const CtdbPieces& c = s.ctdb;
  int64_t length = s.samples, head = c.head_bytes / 4, tail_from = length - c.tail_bytes / 4;
  if (static_cast<int64_t>(c.head.size()) != c.head_bytes || static_cast<int64_t>(c.tail.size()) != c.tail_bytes ||
      (tail_from > head && !c.tail_marked))
    return false;
  if (from < 0 || to > length || from > to) return false;
  bool core = tail_from > head;
  if (core && ((from > head && from < tail_from) || (to > head && to < tail_from))) return false;
  uint32_t r = piece_crc(c.head, from < head ? from : head, to < head ? to : head);
  if (core && from <= head && to >= tail_from)
    r = joined(r, ctdb_core_crc(c, 4 * length), 4 * (tail_from - head));
  if (to > tail_from && c.tail_bytes > 0) {
    int64_t at = from > tail_from ? from - tail_from : 0;
    r = joined(r, piece_crc(c.tail, at, to - tail_from), 4 * (to - tail_from - at));
  }
  *crc = r;
  return true;
}

// Track `t`'s CTDB window moved by `shift` samples: its own samples, and
// its neighbours' where the shift reaches into them.
bool window_crc(const Tracks& tracks, size_t t, int64_t shift, uint32_t* crc) {
  int64_t length = tracks[t]->samples;
  int64_t from = (t == 0 ? EDGE : 0) + shift;
  int64_t to = (t + 1 == tracks.size() ? length - EDGE - disc_samples(tracks) % EDGE : length) + shift;
  if (shift < -EDGE || shift > EDGE || to <= from) return false;
  uint32_t r = 0, part = 0;
  if (from < 0) {
    if (t == 0) return false;
    int64_t before = tracks[t - 1]->samples;
    if (!own_range(*tracks[t - 1], before + from, before, &part)) return false;
    r = part;
  }
  int64_t own_from = from < 0 ? 0 : from, own_to = to > length ? length : to;
  if (!own_range(*tracks[t], own_from, own_to, &part)) return false;
  r = joined(r, part, 4 * (own_to - own_from));
  if (to > length) {
    if (t + 1 == tracks.size() || !own_range(*tracks[t + 1], 0, to - length, &part)) return false;
    r = joined(r, part, 4 * (to - length));
  }
  *crc = r;
  return true;
}

using Confidences = std::vector<std::unordered_map<uint32_t, int64_t>>;

int64_t confidence_at(const Confidences& per, const Tracks& tracks, size_t t, int64_t shift) {
  uint32_t crc = 0;
  if (!window_crc(tracks, t, shift, &crc)) return 0;
  auto found = per[t].find(crc);
  return found == per[t].end() ? 0 : found->second;
}

// The track's own samples [from, to) as they are, from its head or its
// tail; false where they lie in neither (or the pass did not keep them).
bool own_bytes(const TrackSums& s, int64_t from, int64_t to, std::vector<unsigned char>* out) {
  const CtdbPieces& c = s.ctdb;
  int64_t length = s.samples, head = c.head_bytes / 4, tail_from = length - c.tail_bytes / 4;
  if (from < 0 || to > length) return false;
  if (to <= head && static_cast<int64_t>(c.head.size()) >= 4 * to) {
    out->insert(out->end(), c.head.begin() + 4 * from, c.head.begin() + 4 * to);
    return true;
  }
  if (from >= tail_from && static_cast<int64_t>(c.tail.size()) == c.tail_bytes) {
    out->insert(out->end(), c.tail.begin() + 4 * (from - tail_from), c.tail.begin() + 4 * (to - tail_from));
    return true;
  }
  return false;
}

// The samples of the disc [from, to) around track t's place `at` (its start
// or its end): from the track before or after where they reach into it.
bool strip(const Tracks& tracks, size_t t, int64_t from, int64_t to, std::vector<unsigned char>* out) {
  int64_t length = tracks[t]->samples;
  if (from < 0) {
    if (t == 0) return false;
    int64_t before = tracks[t - 1]->samples;
    if (!own_bytes(*tracks[t - 1], before + from, before, out)) return false;
    from = 0;
  }
  if (!own_bytes(*tracks[t], from, to < length ? to : length, out)) return false;
  return to <= length || (t + 1 < tracks.size() && own_bytes(*tracks[t + 1], 0, to - length, out));
}

}  // namespace

bool ctdb_track_crcs(const std::vector<const TrackSums*>& tracks, size_t t, std::vector<uint32_t>* crcs,
                     int bytes_on) {
  int64_t length = tracks[t]->samples;
  int64_t a = t == 0 ? EDGE : 0, b = t + 1 == tracks.size() ? length - EDGE - disc_samples(tracks) % EDGE : length;
  // The bytes that leave the window as it moves on, and those that come in.
  std::vector<unsigned char> leaving, coming;
  uint32_t crc = 0;
  if (b <= a || !strip(tracks, t, a - EDGE, a + EDGE, &leaving) || !strip(tracks, t, b - EDGE, b + EDGE, &coming) ||
      !window_crc(tracks, t, -EDGE, &crc))
    return false;
  // A CRC-32 window moved on by one byte: the byte that comes in is added,
  // and the one that leaves taken out by its weight across the window.
  uint32_t out_of[256];
  for (unsigned v = 0; v < 256; ++v) {
    unsigned char byte = static_cast<unsigned char>(v);
    out_of[v] = joined(libdeflate_crc32(0, &byte, 1), 0, 4 * (b - a));
  }
  // After byte k the window has moved k + 1 bytes: shift i is kept once it
  // has moved 4 i + bytes_on.
  crcs->assign(static_cast<size_t>(2 * EDGE + (bytes_on == 0 ? 1 : 0)), 0);
  if (bytes_on == 0) (*crcs)[0] = crc;
  for (size_t k = 0; k < leaving.size(); ++k) {
    crc = libdeflate_crc32(crc, &coming[k], 1) ^ out_of[leaving[k]];
    size_t moved = k + 1;
    if (moved % 4 == static_cast<size_t>(bytes_on) % 4 && (moved - bytes_on) / 4 < crcs->size())
      (*crcs)[(moved - bytes_on) / 4] = crc;
  }
  return true;
}

namespace {

// Each track's CRC at every shift within 5880 samples either way, where it
// can move (the sliding CRCs, worked out once for every search).
struct ShiftCrcs {
  std::vector<std::vector<uint32_t>> crcs;
  std::vector<bool> movable;
};

ShiftCrcs shift_crcs(const CtdbCheck& check, int bytes_on) {
  ShiftCrcs at;
  at.crcs.resize(check.tracks.size());
  at.movable.resize(check.tracks.size());
  for (size_t t = 0; t < at.crcs.size(); ++t) at.movable[t] = ctdb_track_crcs(check.tracks, t, &at.crcs[t], bytes_on);
  return at;
}

// The shift, within 5880 samples either way, at which most tracks match
// (the nearest of those that tie); its count in `best`, the tracks that do
// not match there in `missing`.
int64_t best_shift(const CtdbCheck& check, const ShiftCrcs& at, const Confidences& per, int bytes_on, int* best,
                   std::vector<int>* missing) {
  const std::vector<std::vector<uint32_t>>& crcs = at.crcs;
  const std::vector<bool>& movable = at.movable;
  auto matches = [&](size_t t, int64_t s) {
    if (!movable[t]) return s == 0 && bytes_on == 0 && check.matched[t] > 0;
    auto found = per[t].find(crcs[t][static_cast<size_t>(s + EDGE)]);
    return found != per[t].end() && found->second > 0;
  };
  int64_t shift = 0;
  *best = -1;
  for (int64_t step = 0; step <= EDGE; ++step) {
    for (int64_t s : {step, -step}) {
      if ((step == 0 && s < 0) || (bytes_on != 0 && s == EDGE)) continue;
      int count = 0;
      for (size_t t = 0; t < crcs.size(); ++t) count += matches(t, s);
      if (count > *best) *best = count, shift = s;
    }
  }
  missing->clear();
  for (size_t t = 0; t < crcs.size(); ++t)
    if (!matches(t, shift)) missing->push_back(check.numbers[t]);
  return shift;
}

}  // namespace

bool ctdb_check_open(CtdbCheck* check, const std::string& file, const std::string& text,
                     std::vector<TrackSums*> sums, std::vector<int> numbers, Failure* failure, const DiscToc* toc) {
  check->file = file;
  std::vector<CtdbEntry> entries;
  std::string reason;
  if (!ctdb_parse(text, &entries, &reason)) {
    *failure = {file, reason};
    return false;
  }
  check->entries.clear();
  check->total = 0;
  bool counted = false;  // an entry of this many tracks, whatever their places
  for (const CtdbEntry& e : entries) {
    if (e.track_crcs.size() != sums.size()) continue;  // an entry for another layout
    counted = true;
    if (toc && !ctdb_entry_fits(e, *toc)) continue;    // the same count, other places
    check->entries.push_back(e);
    check->total += e.confidence;
  }
  if (!entries.empty() && check->entries.empty()) {
    std::string tracks = std::to_string(sums.size()) + " audio tracks";
    *failure = {file, counted ? "none of its entries has this disc's places of its " + tracks
                              : "none of its entries is for a disc of " + tracks};
    return false;
  }
  check->tracks.clear();
  for (TrackSums* s : sums) {
    s->ctdb.wanted = true;
    check->tracks.push_back(s);
  }
  check->numbers = numbers;
  check->matched.assign(sums.size(), 0);
  check->confidences.assign(sums.size(), {});
  for (const CtdbEntry& e : check->entries)
    for (size_t t = 0; t < sums.size(); ++t) check->confidences[t][e.track_crcs[t]] += e.confidence;
  check->active = true;
  return true;
}

bool ctdb_track_crc(const std::vector<const TrackSums*>& tracks, size_t track, int64_t shift, uint32_t* crc) {
  return window_crc(tracks, track, shift, crc);
}

std::string ctdb_check_column(CtdbCheck* check, size_t index) {
  check->matched[index] = confidence_at(check->confidences, check->tracks, index, 0);
  std::string of = std::to_string(check->matched[index]) + "/" + std::to_string(check->total);
  return check->matched[index] > 0 ? of : "no match (" + of + ")";
}

bool ctdb_track_accurate(const CtdbCheck& check, size_t index) { return check.matched[index] > 0; }

void ctdb_check_tally(const CtdbCheck& check, Verdict* verdict) {
  std::vector<bool> accurate;
  for (size_t t = 0; t < check.matched.size(); ++t) accurate.push_back(ctdb_track_accurate(check, t));
  verdict_count(verdict, check.numbers, accurate, check.matched, check.total);
  verdict->search_samples = static_cast<int>(EDGE);
  if (check.entries.empty()) verdict->finding = FINDING_NOT_IN_DATABASE;
}

namespace {

// Accurate: the entries that match whole at a shift of their own too, one
// line a shift (their confidences summed), best first.
void entries_also(const CtdbCheck& check, int bytes_on, Verdict* verdict) {
  ShiftCrcs crcs = shift_crcs(check, bytes_on);
  std::map<int64_t, int64_t> at;  // further shift: confidence
  for (const CtdbEntry& e : check.entries) {
    Confidences one(check.tracks.size());
    for (size_t t = 0; t < one.size(); ++t) one[t][e.track_crcs[t]] = e.confidence;
    int best = 0;
    std::vector<int> missing;
    int64_t shift = best_shift(check, crcs, one, bytes_on, &best, &missing);
    int64_t further = 4 * shift + bytes_on;
    if (further != 0 && missing.empty()) at[further] += e.confidence;
  }
  for (const auto& a : at) {
    ShiftFound line;
    line.further = a.first;
    line.confidence = a.second;
    verdict->also.push_back(line);
  }
  verdict_order_shifts(&verdict->also);
}

}  // namespace

void ctdb_check_search(const CtdbCheck& check, int tear, Verdict* verdict) {
  // Whole samples of the audio lie (4 - tear) bytes on from the run's torn ones.
  int bytes_on = tear == 0 ? 0 : 4 - tear;
  if (verdict->finding == FINDING_ACCURATE) entries_also(check, bytes_on, verdict);
  if (verdict->finding != FINDING_UNSEARCHED) return;
  ShiftFound found;
  int best = 0;
  int64_t shift = best_shift(check, shift_crcs(check, bytes_on), check.confidences, bytes_on, &best, &found.missing);
  int64_t further = 4 * shift + bytes_on;
  if (further != 0 && best > verdict->accurate) {
    found.further = further;
    verdict->shifts.push_back(found);
    verdict->finding = FINDING_SHIFTED;
    return;
  }
  // Tracks that fail where the others match are damaged; else the rip
  // differs as a whole.
  verdict->finding = verdict->accurate > 0 ? FINDING_DAMAGED : FINDING_DIFFERS;
  if (verdict->accurate > 0) verdict->damaged = verdict->missing;
}
