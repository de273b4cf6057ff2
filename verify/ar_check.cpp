#include "verify/ar_check.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "common/cd_audio.h"

namespace {

// Adds the bytes [at, at + n) to the shifted tracks they belong to.
void feed_shifted(ArCheck* check, int64_t at, const unsigned char* data, int64_t n) {
  for (auto& c : check->shifted.at) {
    for (size_t k = 0; k < check->tracks.size(); ++k) {
      int64_t from = check->tracks[k].from + c.further, to = check->tracks[k].to + c.further;
      int64_t a = at > from ? at : from, b = at + n < to ? at + n : to;
      if (a < b) sums_add(&c.sums[k], data + (a - at), static_cast<size_t>(b - a), sum_part(SUM_ACCURATERIP));
    }
  }
}

// The parts of the shifted tracks that lie outside what the pass reads:
// before its first byte, or after its last.
bool feed_outside(ArCheck* check, const ShiftedAudio& audio, bool before, Failure* failure) {
  int64_t start = check->shifted.pass_from, end = check->shifted.pass_to;
  int64_t first = start, last = end;
  for (const auto& c : check->shifted.at) {
    first = check->tracks.front().from + c.further < first ? check->tracks.front().from + c.further : first;
    last = check->tracks.back().to + c.further > last ? check->tracks.back().to + c.further : last;
  }
  int64_t from = before ? first : end;
  int64_t to = before ? start : last;
  if (to <= from) return true;
  std::vector<unsigned char> bytes(static_cast<size_t>(to - from));
  if (!audio.read(audio.context, from, bytes.data(), to - from, failure)) return false;
  feed_shifted(check, from, bytes.data(), to - from);
  return true;
}

// The pressings whose shift is looked for: those of the highest confidence,
// MOST_SEARCHED at most, so that a file of thousands of pressings each at
// another shift costs no more than a real one.
std::vector<size_t> pressings_to_search(const ArCheck& check) {
  std::vector<std::pair<int, size_t>> order;
  for (size_t p = 0; p < check.database.size(); ++p) {
    int best = 0;
    for (const ArEntry& e : check.database[p].entries) best = e.confidence > best ? e.confidence : best;
    order.push_back({best, p});
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<size_t> searched;
  for (size_t k = 0; k < order.size() && k < static_cast<size_t>(AR_MOST_SEARCHED); ++k) searched.push_back(order[k].second);
  return searched;
}

// The audio as a shift of whole samples reads it: the run's, `back` bytes
// back. (A shift the run gave that tears every sample matches nowhere.)
struct WholeSamples {
  ShiftedAudio run;
  int64_t back = 0;
};

bool read_whole_samples(void* context, int64_t q, unsigned char* buffer, int64_t n, Failure* failure) {
  const WholeSamples* w = static_cast<WholeSamples*>(context);
  return w->run.read(w->run.context, q - w->back, buffer, n, failure);
}

// The shift at which `chunks` match, as a further read offset of the run's
// (0 only with `own_too`). A run
// whose shift tears the samples is searched at whole samples of the audio,
// from the whole shift just before its own and, where that finds nothing
// (the search leaves out its own place), from the one just after.
ShiftSearch chunks_shift(const ArCheck& check, const ShiftedAudio& audio, const std::vector<ArChunk>& chunks,
                         int64_t* further, Failure* failure, bool own_too) {
  if (audio.tear == 0) return find_database_shift(audio, check.tracks, chunks, further, failure, own_too);
  for (int64_t back : {audio.tear, audio.tear - SAMPLE_BYTES}) {
    WholeSamples whole{audio, back};
    ShiftedAudio view;
    view.context = &whole;
    view.read = read_whole_samples;
    ShiftSearch found = find_database_shift(view, check.tracks, chunks, further, failure, own_too);
    if (found == SHIFT_FOUND) *further -= back;
    if (found != SHIFT_NOT_FOUND) return found;
  }
  return SHIFT_NOT_FOUND;
}

// Each pressing's shift, where its sector-450 sums show one (0 for none),
// as a further read offset of the run's (a whole-sample read offset of the
// audio with the run's own); false after a read failure.
bool pressing_shifts(ArCheck* check, const ShiftedAudio& audio, std::vector<int64_t>* shifts, Failure* failure) {
  // A check looked before its pass; the windows are not read again.
  if (check->shifted.searched) {
    *shifts = check->shifted.pressings;
    return true;
  }
  shifts->assign(check->database.size(), 0);
  for (size_t p : pressings_to_search(*check)) {
    int64_t further = 0;
    ShiftSearch found = chunks_shift(*check, audio, {check->database[p]}, &further, failure, false);
    if (found == SHIFT_READ_FAILED) return false;
    if (found == SHIFT_FOUND) (*shifts)[p] = further;
  }
  check->shifted.pressings = *shifts;
  check->shifted.searched = true;
  return true;
}

// Every audio track's sums at a further shift: taken in the pass already by
// a check, else read again. SUMS_WHOLE, or how the reading ended.
SumsAgain sums_at(ArCheck* check, const SumsAtShift& again, int64_t further, std::vector<TrackSums>* sums,
                  Failure* failure) {
  for (const auto& c : check->shifted.at) {
    if (!check->shifted.active || c.further != further) continue;
    *sums = c.sums;
    return SUMS_WHOLE;
  }
  return again.sums_at(again.context, further, sums, failure);
}

// The pressings that match at the shifts `found`, whose sums are `read`:
// each chunk at its own shift; one without sector-450 sums (a v2 chunk) at
// the first found shift where it matches. The chunks that match at one
// shift are one pressing (its v1 and v2 chunks): one line, whose
// confidence is the check's at that shift.
std::vector<ShiftFound> pressings_found(const ArCheck& check, const std::vector<int64_t>& shifts,
                                        const std::vector<int64_t>& found,
                                        const std::map<int64_t, std::vector<TrackSums>>& read) {
  std::vector<ShiftFound> lines;
  std::map<int64_t, std::vector<ArChunk>> pressing_at;
  for (size_t p = 0; p < shifts.size(); ++p) {
    for (int64_t further : found) {
      if (shifts[p] != 0 && shifts[p] != further) continue;
      const std::vector<ArChunk> chunk = {check.database[p]};
      const std::vector<TrackSums>& sums = read.at(further);
      bool matches = false;
      for (size_t k = 0; k < check.tracks.size() && k < sums.size() && !matches; ++k)
        matches = ar_match(chunk, k, sums[k].ar1, sums[k].ar2).kind != 0;
      if (!matches) continue;
      pressing_at[further].push_back(check.database[p]);
      break;
    }
  }
  for (int64_t further : found) {
    auto at = pressing_at.find(further);
    if (at == pressing_at.end()) continue;
    ShiftFound line;
    line.further = further;
    const std::vector<TrackSums>& sums = read.at(further);
    for (size_t k = 0; k < check.tracks.size() && k < sums.size(); ++k) {
      ArMatch m = ar_match(at->second, k, sums[k].ar1, sums[k].ar2);
      line.confidence = m.confidence > line.confidence ? m.confidence : line.confidence;
      if (m.kind == 0) line.missing.push_back(check.tracks[k].number);
    }
    lines.push_back(line);
  }
  return lines;
}

// What the search found, from the shifts at which a pressing matches: best
// confidence first. No other shift matches: without sector-450 sums nothing
// could be looked for; tracks that fail where the others match are damaged;
// else the rip differs as a whole.
void tell_finding(const ArCheck& check, Verdict* verdict) {
  verdict_order_shifts(&verdict->shifts);
  if (!verdict->shifts.empty())
    verdict->finding = FINDING_SHIFTED;
  else if (searchable_tracks(check.tracks, check.database) == 0)
    verdict->finding = FINDING_NO_SUMS;
  else if (verdict->accurate > 0)
    verdict->finding = FINDING_DAMAGED;
  else
    verdict->finding = FINDING_DIFFERS;
  if (verdict->finding == FINDING_DAMAGED) verdict->damaged = verdict->missing;
}

// Not accurate at the run's shift: is the rip only shifted? For each
// pressing, looks for the shift at which its sector-450 checksums match,
// then checks the whole tracks there; every pressing that matches is a
// shift found, best confidence first. False after a read failure.
bool search_shift(ArCheck* check, const ShiftedAudio& audio, const SumsAtShift& again, Verdict* verdict,
                  Failure* failure) {
  std::vector<int64_t> shifts;
  if (!pressing_shifts(check, audio, &shifts, failure)) return false;
  // The shifts found, in the order of the pressings that show them.
  std::vector<int64_t> found;
  for (int64_t further : shifts)
    if (further != 0 && std::find(found.begin(), found.end(), further) == found.end()) found.push_back(further);
  std::map<int64_t, std::vector<TrackSums>> read;
  for (int64_t further : found) {
    // A reading that does not end whole decides nothing: the tracks it did
    // not reach were never checked.
    std::vector<TrackSums> sums;
    SumsAgain got = sums_at(check, again, further, &sums, failure);
    if (got == SUMS_FAILED) return false;
    if (got == SUMS_BROKEN) {
      verdict->finding = FINDING_BROKEN;
      return true;
    }
    read.emplace(further, sums);
  }
  verdict->shifts = pressings_found(*check, shifts, found, read);
  tell_finding(*check, verdict);
  int pressings = static_cast<int>(check->database.size());
  verdict->unsearched = pressings > AR_MOST_SEARCHED ? pressings - AR_MOST_SEARCHED : 0;
  verdict->most_searched = AR_MOST_SEARCHED;
  return true;
}

}  // namespace

bool solve_data_track(const ArChunk& chunk, DiscToc* toc) {
  if (toc->tracks.empty() || !toc->tracks.back().audio || chunk.tracks != static_cast<int>(toc->tracks.size()))
    return false;
  // id1 sums the audio tracks' starts and the lead-out: the data track's
  // start and length follow from it, its start from the session gap.
  uint32_t starts = 0;
  for (const TocTrack& t : toc->tracks) starts += static_cast<uint32_t>(t.start);
  int64_t leadout = static_cast<int64_t>(static_cast<uint32_t>(chunk.id1 - starts));
  int64_t length = leadout - (toc->leadout + SESSION_GAP_FRAMES);
  if (length <= 0 || length > 100 * 60 * FRAMES_PER_SECOND) return false;
  DiscToc enhanced = *toc;
  toc_add_data_session(&enhanced, toc->tracks.back().number + 1, length);
  char id[64];
  std::snprintf(id, sizeof id, "%03d-%08x-%08x-%08x", chunk.tracks, chunk.id1, chunk.id2, chunk.freedb);
  if (accuraterip_id(enhanced) != id) return false;
  *toc = enhanced;
  return true;
}

bool ar_check_open(ArCheck* check, const std::string& file, const std::string& data, DiscToc* toc,
                   std::vector<ArTrack> tracks, Failure* failure) {
  failure->name = file;
  check->file = file;
  if (!toc_has_accuraterip_id(*toc)) {
    failure->reason = "this disc has no AccurateRip identifier (a data track first)";
    return false;
  }
  check->tracks = std::move(tracks);
  if (!ar_parse_file(data, &check->database, &failure->reason)) return false;
  if (ar_for_disc(check->database, accuraterip_id(*toc), &failure->reason)) return true;
  if (!solve_data_track(check->database.front(), toc) || !ar_for_disc(check->database, accuraterip_id(*toc), &failure->reason))
    return false;
  check->solved_data_sectors = toc->tracks.back().length;
  return true;
}

ShiftSearch ar_check_find_shift(const ArCheck& check, const ShiftedAudio& audio, int64_t* further, Failure* failure) {
  if (searchable_tracks(check.tracks, check.database) == 0) return SHIFT_NO_SUMS;
  return chunks_shift(check, audio, check.database, further, failure, true);
}

bool ar_check_before_pass(ArCheck* check, const ShiftedAudio& audio, int64_t pass_from, int64_t pass_to,
                          Failure* failure) {
  auto& c = check->shifted;
  c.pass_from = pass_from;
  c.pass_to = pass_to;
  std::vector<int64_t> shifts;
  if (!pressing_shifts(check, audio, &shifts, failure)) return false;
  for (int64_t further : shifts) {
    bool known = further == 0;
    for (const auto& at : c.at) known = known || at.further == further;
    if (known) continue;
    ArCheck::Shifted at;
    at.further = further;
    for (const ArTrack& track : check->tracks) {
      TrackSums sums;
      sums_start(&sums, track.position, track.to - track.from);
      at.sums.push_back(sums);
    }
    c.at.push_back(at);
  }
  c.active = !c.at.empty();
  return !c.active || feed_outside(check, audio, true, failure);
}

void ar_check_tap(ArCheck* check, int64_t at, const unsigned char* data, int64_t n) {
  if (check->shifted.active) feed_shifted(check, at, data, n);
}

bool ar_check_after_pass(ArCheck* check, const ShiftedAudio& audio, Failure* failure) {
  return !check->shifted.active || feed_outside(check, audio, false, failure);
}

std::string ar_check_column(ArCheck* check, const TrackSums& sums) {
  ArMatch m = ar_match(check->database, check->matches.size(), sums.ar1, sums.ar2);
  check->numbers.push_back(check->matches.size() < check->tracks.size()
                               ? check->tracks[check->matches.size()].number
                               : static_cast<int>(check->matches.size()) + 1);
  check->matches.push_back(m);
  return ar_match_text(m);
}

void ar_check_tally(const ArCheck& check, Verdict* verdict) {
  std::vector<bool> accurate;
  std::vector<int64_t> confidences;
  int total = 0;
  for (const ArMatch& m : check.matches) {
    accurate.push_back(m.kind != 0);
    confidences.push_back(m.confidence);
    total = m.total > total ? m.total : total;
  }
  verdict_count(verdict, check.numbers, accurate, confidences, total);
  verdict->search_samples = static_cast<int>(AR_SEARCH_SAMPLES);
}

bool ar_check_search(ArCheck* check, const ShiftedAudio& audio, const SumsAtShift& again, Verdict* verdict,
                     Failure* failure) {
  if (verdict->finding != FINDING_ACCURATE) return search_shift(check, audio, again, verdict, failure);
  // Accurate: the pressings that match at a shift of their own too (it may
  // be the drive's offset that is wrong), from the sums the pass took at
  // their shifts; an accurate rip is not read again for them.
  if (!check->shifted.active) return true;
  std::vector<int64_t> shifts = check->shifted.pressings, found;
  std::map<int64_t, std::vector<TrackSums>> read;
  for (const auto& c : check->shifted.at) {
    found.push_back(c.further);
    read[c.further] = c.sums;
  }
  verdict->also = pressings_found(*check, shifts, found, read);
  verdict_order_shifts(&verdict->also);
  return true;
}
