#include "convert/disc_mend.h"

#include <cstdio>

#include "common/cd_audio.h"
#include "common/file_io.h"
#include "console/markup.h"
#include "convert/cue.h"
#include "convert/disc_run.h"
#include "convert/report.h"

namespace {

// Recovery data is at most 16 values of each codeword.
constexpr int64_t MOST_RECOVERY_BYTES = 16 * 23520;

// A place in a track as mm:ss:ff.
std::string msf_of(int64_t bytes) { return frames_text(bytes / SECTOR_BYTES); }

// The audio track a byte of the shifted audio lies in, or nullptr.
const TrackJob* track_at(const DiscRun* run, int64_t at) {
  for (const TrackJob& job : run->jobs)
    if (job.number > 0 && at >= job.from && at < job.to) return &job;
  return nullptr;
}

}  // namespace

bool disc_mend_open(DiscRun* run, const std::string& ctdb_text) {
  auto mend = std::make_shared<DiscMend>();
  std::vector<CtdbEntry> all;
  std::string why;
  ctdb_parse(ctdb_text, &all, &why);
  for (const CtdbEntry& e : all)
    if (ctdb_entry_fits(e, run->disc.toc) && !e.syndrome.empty()) mend->entries.push_back(e);
  const char* file = run->request->recovery_file;
  if (!file) {
    report_failure("Can NOT mend", run->disc.sheet_name,
                   "the recovery data is not fetched by this version: give the file saved from the entry's address as -p<file>");
    return false;
  }
  std::string data;
  if (!read_small_file(file, MOST_RECOVERY_BYTES, "it is too large for recovery data", &data, &why)) {
    report_failure("Can NOT read", file, why);
    return false;
  }
  if (!mend_data_of_file(data, mend->entries, &mend->data, &why)) {
    report_failure("Can NOT mend with", file, why);
    return false;
  }
  bool first = true;
  for (const TrackJob& job : run->jobs) {
    if (job.number <= 0) continue;
    if (first) mend->disc_from = job.from;
    first = false;
    mend->disc_to = job.to;
  }
  if (!mend_pass_start(&mend->pass, mend->disc_to - mend->disc_from, mend->data.npar, &why)) {
    report_failure("Can NOT mend with", file, why);
    return false;
  }
  run->mend = mend;
  return true;
}

void disc_mend_tap(DiscRun* run, int64_t at, const unsigned char* data, int64_t n) {
  DiscMend* m = run->mend.get();
  if (!m) return;
  int64_t a = at > m->disc_from ? at : m->disc_from, b = at + n < m->disc_to ? at + n : m->disc_to;
  if (a < b) mend_pass_add(&m->pass, data + (a - at), b - a);
}

namespace {

// Every codeword mended where it can be, and said: the damaged tracks and
// the entry, the words mended in each track and where, what cannot be
// mended, and whether the mended disc is the entry's (returned).
bool mend_and_say(DiscRun* run, bool writing) {
  DiscMend* m = run->mend.get();
  MendOutcome& o = m->outcome;
  mend_finish(m->pass, m->data, &o);
  const CtdbEntry& e = *m->data.entry;
  std::string id = markup_literal(e.id);
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", e.crc32);
  if (o.patches.empty() && o.matches) {
    print_marked(0x07, "CTDB: nothing to mend: the disc is entry %s's (crc32 %s)\r\n", id.c_str(), crc);
    return true;
  }
  // The tracks the patches fall in, each with its first and last.
  struct Span {
    const TrackJob* job;
    size_t count;
    int64_t first, last;
  };
  std::vector<Span> spans;
  for (const MendPatch& p : o.patches) {
    int64_t at = m->disc_from + 2 * p.word;
    const TrackJob* job = track_at(run, at);
    if (!job) continue;
    if (spans.empty() || spans.back().job != job) spans.push_back({job, 0, at - job->from, at - job->from});
    ++spans.back().count;
    spans.back().last = at - job->from;
  }
  std::vector<int> numbers;
  for (const Span& s : spans) numbers.push_back(s.job->number);
  bool one = numbers.size() == 1;
  if (!numbers.empty())
    print_marked(0x07, "CTDB: %s%s %s damaged; mending with entry %s (confidence %d, recovery data npar %d)\r\n",
                 one ? "track" : "tracks", track_numbers_text(numbers).c_str(), one ? "is" : "are", id.c_str(),
                 e.confidence, m->data.npar);
  for (const Span& s : spans)
    print_marked(0x07, "CTDB: %s ~[0x0f]%zu~ %s in track %02d (%s to %s)\r\n", writing ? "mended" : "would mend", s.count,
                 s.count == 1 ? "word" : "words", s.job->number, msf_of(s.first).c_str(), msf_of(s.last).c_str());
  if (!o.unmended.empty())
    print_marked(0x8C, "CTDB: %zu codewords cannot be mended: the damage is past what npar %d mends~[0x07]\r\n",
                 o.unmended.size(), m->data.npar);
  if (o.matches) {
    print_marked(0x07, "CTDB: the mended disc matches entry %s (crc32 %s)\r\n", id.c_str(), crc);
    return true;
  }
  print_marked(0x8C, "CTDB: the mended disc would not match entry %s (crc32 %s): %s~[0x07]\r\n", id.c_str(), crc,
               writing ? "nothing is written" : "it cannot be mended");
  return false;
}

}  // namespace

void disc_mend_report(DiscRun* run) {
  if (run->mend && (run->request->options & CHECK_ONLY)) mend_and_say(run, false);
}

int disc_mend_before_writing(DiscRun* run) {
  DiscMend* m = run->mend.get();
  if (!m || (run->request->options & CHECK_ONLY)) return 0;
  constexpr int64_t CHUNK = 4 << 20;
  std::vector<unsigned char> buffer(static_cast<size_t>(CHUNK));
  for (int64_t at = m->disc_from; at < m->disc_to; at += CHUNK) {
    int64_t n = m->disc_to - at < CHUNK ? m->disc_to - at : CHUNK;
    Failure failure;
    if (!source_read(&run->disc.source, at, buffer.data(), n, &failure)) {
      report_failure("Can NOT read", failure.name, failure.reason);
      return 1;
    }
    disc_mend_tap(run, at, buffer.data(), n);
  }
  if (!mend_and_say(run, true)) return 2;
  std::vector<SourcePatch>& patches = run->disc.source.patches;
  patches.clear();
  for (const MendPatch& p : m->outcome.patches) {
    int64_t at = m->disc_from + 2 * p.word;
    patches.push_back({at, static_cast<unsigned char>(p.value)});
    patches.push_back({at + 1, static_cast<unsigned char>(p.value >> 8)});
  }
  // The tap has done its work: the pass that writes is not taken again.
  run->mend.reset();
  return 0;
}
