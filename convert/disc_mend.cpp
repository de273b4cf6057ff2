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
  if (!(run->request->options & CHECK_ONLY)) {
    report_failure("Can NOT mend", run->disc.sheet_name,
                   "this version says what the recovery data would mend (-n -p<file>), and writes nothing mended yet");
    return false;
  }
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

bool disc_mend_report(DiscRun* run) {
  DiscMend* m = run->mend.get();
  if (!m) return true;
  MendOutcome& o = m->outcome;
  mend_finish(m->pass, m->data, &o);
  const CtdbEntry& e = *m->data.entry;
  print_marked(0x07, "CTDB: recovery data of entry %s (confidence %d, npar %d)\r\n", markup_literal(e.id).c_str(),
               e.confidence, m->data.npar);
  // The words mended, track by track: how many, from where to where.
  for (size_t k = 0; k < o.patches.size();) {
    const TrackJob* job = track_at(run, m->disc_from + 2 * o.patches[k].word);
    size_t end = k;
    while (end < o.patches.size() && track_at(run, m->disc_from + 2 * o.patches[end].word) == job) ++end;
    if (job) {
      int64_t first = m->disc_from + 2 * o.patches[k].word - job->from;
      int64_t last = m->disc_from + 2 * o.patches[end - 1].word - job->from;
      print_marked(0x07, "CTDB: %s ~[0x0f]%zu~ %s in track %02d (%s to %s)\r\n",
                   run->request->options & CHECK_ONLY ? "would mend" : "mended", end - k,
                   end - k == 1 ? "word" : "words", job->number, msf_of(first).c_str(), msf_of(last).c_str());
    }
    k = end;
  }
  if (!o.unmended.empty())
    print_marked(0x8C, "CTDB: %zu codewords cannot be mended: the damage is past what npar %d mends~[0x07]\r\n",
                 o.unmended.size(), m->data.npar);
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", e.crc32);
  if (o.matches) {
    print_marked(0x07, "CTDB: the mended disc matches entry %s (crc32 %s)\r\n", markup_literal(e.id).c_str(), crc);
    return true;
  }
  print_marked(0x8C, "CTDB: the mended disc would not match entry %s (crc32 %s): nothing is mended~[0x07]\r\n",
               markup_literal(e.id).c_str(), crc);
  return false;
}
