#include "convert/disc_apply.h"

#include <cstdio>

#include "console/markup.h"
#include "convert/disc_check.h"
#include "convert/disc_run.h"
#include "convert/report.h"

namespace {

// The shift a database found, and which one found it.
struct Found {
  const DatabaseKind* by = nullptr;
  int64_t further = 0;         // a further read offset of the run's
  const DatabaseKind* unsearched = nullptr;  // a row with nothing to look with (no sector-450 sums)
};

// The rows that find their shift without a pass (AccurateRip's sector-450
// sums), best of them first in the order of the rows.
int find_without_pass(DiscRun* run, Found* found) {
  for (const DatabaseCheck& check : run->checks) {
    if (!check.kind->find_shift) continue;
    Failure failure;
    int64_t further = 0;
    ShiftSearch s = check.kind->find_shift(check, shifted_audio(run), &further, &failure);
    if (s == SHIFT_READ_FAILED) {
      report_failure("Can NOT read", failure.name, failure.reason);
      return 1;
    }
    if (s == SHIFT_FOUND) {
      found->by = check.kind;
      found->further = further;
      return 0;
    }
    if (s == SHIFT_NO_SUMS) found->unsearched = check.kind;
  }
  return 0;
}

// The check whose shift only a pass finds (the CTDB's), or none.
DatabaseCheck* pass_check(DiscRun* run) {
  for (DatabaseCheck& check : run->checks)
    if (!check.kind->find_shift) return &check;
  return nullptr;
}

// The CTDB's shift, from a pass over the audio tracks that only sums: the
// run's own where they match there (or all that match do and the rest are
// damaged, which mending may answer), else the one most tracks match at.
int find_by_pass(DiscRun* run, Found* found) {
  DatabaseCheck* ctdb = pass_check(run);
  if (!ctdb) return 0;
  print_marked(0x07, "Reading the disc for the %s's shift ...... ", ctdb->kind->name);
  std::vector<TrackSums> sums;
  Failure failure;
  SumsAgain read = sums_at_shift(run, 0, &sums, &failure);
  if (read == SUMS_FAILED) {
    report_failure("Can NOT read", failure.name, failure.reason);
    return 1;
  }
  if (read == SUMS_BROKEN) {
    print_marked(0x07, "\r\n");
    print_marked(0x0F, "User Break!!~[0x07]\r\n");
    return 2;
  }
  print_marked(0x07, "done\r\n");
  // The sums stand where the check reads them; the writing pass starts them again.
  size_t k = 0;
  for (TrackJob& job : run->jobs)
    if (job.number > 0) job.sums = sums[k++];
  for (size_t t = 0; t < ctdb->tracks.size(); ++t) ctdb->kind->column(ctdb, t);
  Verdict verdict;
  verdict.kind = ctdb->kind;
  ctdb->kind->tally(ctdb, &verdict);
  ctdb->kind->search(ctdb, shifted_audio(run), SumsAtShift(), &verdict, &failure);
  for (TrackJob& job : run->jobs) sums_start(&job.sums, job.sums.position, job.to - job.from);
  if (verdict.finding == FINDING_ACCURATE || verdict.finding == FINDING_DAMAGED) {
    found->by = ctdb->kind;
    found->further = 0;
  } else if (verdict.finding == FINDING_SHIFTED && !verdict.shifts.empty()) {
    found->by = ctdb->kind;
    found->further = verdict.shifts.front().further;
  }
  return 0;
}

}  // namespace

int apply_found_shift(DiscRun* run) {
  Found found;
  int code = find_without_pass(run, &found);
  if (code == 0 && !found.by) code = find_by_pass(run, &found);
  if (code != 0) return code;
  // A file that has nothing to look with cannot show a shift: the run's own
  // is written, and kept only where the verdict finds it accurate.
  const char* done = (run->request->options & CHECK_ONLY) ? "checked" : "written";
  if (!found.by && found.unsearched && !pass_check(run)) {
    print_marked(0x07, "%s: its file has no sums to find a shift with: %s at the run's shift, kept if accurate\r\n",
                 found.unsearched->name, done);
    run->shift_reason += " (" + std::string(found.unsearched->name) + "'s file has no sums to find another with)";
    return 0;
  }
  if (!found.by) {
    print_marked(0x8C, "Nothing is written: neither database finds a shift at which the rip matches~[0x07]\r\n");
    return 2;
  }
  run->disc.source.read_offset += found.further;
  long shift = static_cast<long>(-run->disc.source.read_offset);
  char why[160];
  std::snprintf(why, sizeof why, "found by %s (-a): the rip matches when moved %+ld Bytes from the shift it had (%s)",
                found.by->name, static_cast<long>(-found.further), run->shift_reason.c_str());
  run->shift_reason = why;
  // -n -a checks there what -a would write.
  if (found.further == 0) {
    print_marked(0x07, "%s: the rip matches at its shift: %s at ~[0x0f]-s%+ld~\r\n", found.by->name, done, shift);
  } else {
    print_marked(0x07, "%s: the rip matches when moved ~[0x0f]%+ld~ Bytes (%+ld Samples): %s at ~[0x0f]-s%+ld~\r\n",
                 found.by->name, static_cast<long>(-found.further), static_cast<long>(-found.further / 4), done, shift);
  }
  return 0;
}

int apply_keep_or_drop(DiscRun* run, int code, bool broken) {
  if (code == 0 && !broken) return commit_held(&run->held) ? 0 : 1;
  for (auto& h : run->held.tracks) h.first->written = false;
  run->held.tracks.clear();  // their temporary files go with them
  if (broken)
    print_marked(0x8C, "Nothing is kept: the run was broken off before its verdict~[0x07]\r\n");
  else if (code == 2)
    print_marked(0x8C, "Nothing is kept: the rip is not accurate at the shift found~[0x07]\r\n");
  return code == 0 ? 2 : code;
}
