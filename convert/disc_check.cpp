#include "convert/disc_check.h"

#include "console/markup.h"
#include "convert/report.h"

namespace {

// The verification's view of the run's shifted audio.
bool read_shifted(void* context, int64_t q, unsigned char* buffer, int64_t n, Failure* failure) {
  return source_read(&static_cast<DiscRun*>(context)->disc.source, q, buffer, n, failure);
}

// A check's "write": the bytes go to the verification's tap.
int64_t write_checked(void* to, const unsigned char* data, int64_t count, std::string*) {
  DiscRun* run = static_cast<DiscRun*>(to);
  ar_check_tap(&run->check, run->jobs[run->job].from + run->done, data, count);
  run->done += count;
  return count;
}

// The audio tracks as the verification sees them.
std::vector<ArTrack> audio_tracks(const DiscRun* run) {
  std::vector<ArTrack> tracks;
  for (const TrackJob& job : run->jobs)
    if (job.number > 0) tracks.push_back({job.number, job.from, job.to, job.sums.position});
  return tracks;
}

// The audio tracks' sums at a further shift, read again for it.
SumsAgain sums_at_shift(void* context, int64_t further, std::vector<TrackSums>* sums, Failure* failure) {
  DiscRun* run = static_cast<DiscRun*>(context);
  std::vector<TrackJob> jobs;
  for (const TrackJob& job : run->jobs)
    if (job.number > 0) jobs.push_back(job);
  JobResult r = engine_sums_again(&run->disc.source, jobs, further, console_progress(&run->progress), sums);
  *failure = r.failure;
  return r.failed ? SUMS_FAILED : r.broken ? SUMS_BROKEN : SUMS_WHOLE;
}

}  // namespace

ShiftedAudio shifted_audio(DiscRun* run) {
  ShiftedAudio audio;
  audio.context = run;
  audio.read = read_shifted;
  return audio;
}

// -v: the database file, read and checked against this disc before any
// output; a check (-n) also looks for the database's shift, so that its
// pass takes the sums there too.
bool open_check(DiscRun* run) {
  Failure failure;
  if (!ar_check_open(&run->check, run->request->database, &run->disc.toc, audio_tracks(run), &failure)) {
    report_failure("Can NOT check against", failure.name, failure.reason);
    return false;
  }
  if (!(run->request->options & CHECK_ONLY)) return true;
  if (ar_check_before_pass(&run->check, shifted_audio(run), run->jobs.front().from, run->jobs.back().to, &failure))
    return true;
  report_failure("Can NOT read", failure.name, failure.reason);
  return false;
}

// -n: the track is read, shifted and summed, and written nowhere.
TrackOutcome check_track(DiscRun* run, Engine* engine, TrackJob* job) {
  print_marked(0x07, "Track ~[0x0f]%02d~  ...... ", job->number);
  run->job = static_cast<size_t>(job - run->jobs.data());
  run->done = 0;
  JobResult result = engine_copy_job(engine, job, write_checked, run);
  if (result.failed) {
    report_failure("Can NOT read", result.failure.name, result.failure.reason);
    return TRACK_FAILED;
  }
  print_marked(0x07, "\r\n");
  if (result.broken) return TRACK_BROKEN;
  job->written = true;
  return TRACK_DONE;
}

// The verdict and, when not accurate, where the rip would be; the exit code.
int finish_check(DiscRun* run) {
  SumsAtShift again;
  again.context = run;
  again.sums_at = sums_at_shift;
  Failure failure;
  ArVerdict verdict = ar_check_finish(&run->check, shifted_audio(run), again, run->disc.sheet_name,
                                      run->disc.source.read_offset, &failure);
  if (verdict == AR_FAILED) report_failure("Can NOT read", failure.name, failure.reason);
  return ar_verdict_exit_code(verdict);
}
