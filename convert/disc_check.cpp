#include "convert/disc_check.h"

#include <cstdlib>

#include "common/file_io.h"
#include "console/markup.h"
#include "verify/fetch.h"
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

namespace {

constexpr int64_t MOST_ANSWER_BYTES = 16 << 20;

// The audio tracks' sums and numbers, for the CTDB.
void audio_sums(DiscRun* run, std::vector<TrackSums*>* sums, std::vector<int>* numbers) {
  for (TrackJob& job : run->jobs) {
    if (job.number <= 0) continue;
    sums->push_back(&job.sums);
    numbers->push_back(job.number);
  }
}

// One answer given with -v or fetched: told by its content, and opened as
// the check of its kind (one of each).
bool open_answer(DiscRun* run, const std::string& file, Failure* failure) {
  std::string text;
  if (!read_small_file(file, MOST_ANSWER_BYTES, "it is too large for a database's answer for one disc", &text,
                       &failure->reason)) {
    failure->name = file;
    return false;
  }
  bool ctdb = is_ctdb_response(text);
  if (ctdb ? run->ctdb.active : !run->check.file.empty()) {
    *failure = {file, std::string("it is a second ") + (ctdb ? "CTDB response" : "AccurateRip file") +
                          ": -v takes one of each"};
    return false;
  }
  if (!ctdb) return ar_check_open(&run->check, file, text, &run->disc.toc, audio_tracks(run), failure);
  std::vector<TrackSums*> sums;
  std::vector<int> numbers;
  audio_sums(run, &sums, &numbers);
  return ctdb_check_open(&run->ctdb, file, text, sums, numbers, failure);
}

std::string variable_or(const char* name, const std::string& usual) {
  const char* value = std::getenv(name);
  return value && *value ? value : usual;
}

bool valid_accuraterip(const std::string& body, void* context, std::string* why) {
  std::vector<ArChunk> chunks;
  return ar_parse(body, &chunks, why) && ar_for_disc(chunks, *static_cast<std::string*>(context), why);
}

bool valid_ctdb(const std::string& body, void*, std::string* why) {
  std::vector<CtdbEntry> entries;
  if (is_ctdb_response(body)) return ctdb_parse(body, &entries, why);
  *why = "it is not a CTDB response";
  return false;
}

// -d: each database's answer for the disc, from the cache or fetched; a
// disc one of them does not have is a line, a failure is said and the run
// goes on with what it has. False when neither could be asked.
bool fetch_answers(DiscRun* run, std::vector<std::string>* files) {
  const DiscToc& toc = run->disc.toc;
  if (!toc_has_accuraterip_id(toc)) {
    report_failure("Can NOT fetch for", run->disc.sheet_name, "the disc has no identifier (its first track is data)");
    return false;
  }
  std::string id = accuraterip_id(toc);
  FetchRequest requests[2];
  requests[0].what = "AccurateRip";
  requests[0].url = accuraterip_address(id, variable_or("MORVAKE_ACCURATERIP_URL", ACCURATERIP_BASE));
  requests[0].cache_name = "dBAR-" + id + ".bin";
  requests[0].valid = valid_accuraterip;
  requests[0].context = &id;
  requests[1].what = "CTDB";
  requests[1].url = ctdb_lookup_address(toc, variable_or("MORVAKE_CTDB_URL", CTDB_BASE));
  requests[1].cache_name = "ctdb-" + ctdb_toc_id(toc) + ".xml";
  requests[1].valid = valid_ctdb;
  int answered = 0;
  for (int k = 0; k < 2; ++k) {
    const FetchRequest& r = requests[k];
    std::string path;
    Failure failure;
    FetchResult result = fetch_cached(r, &path, &failure);
    if (result == FETCH_FOUND) files->push_back(path);
    if (result == FETCH_MISSING)
      print_marked(0x07, "%s: ~[0x0f]not in the %s~\r\n", r.what, k == 0 ? "AccurateRip database" : "CTDB");
    if (result == FETCH_FAILED) report_failure("Can NOT fetch", failure.name, failure.reason);
    answered += result != FETCH_FAILED;
  }
  run->no_answer = files->empty();
  return answered > 0;
}

}  // namespace

bool checks_accuraterip(const DiscRun* run) { return !run->check.file.empty(); }
bool checks_ctdb(const DiscRun* run) { return run->ctdb.active; }

std::string check_columns(DiscRun* run, const TrackJob& job) {
  if (job.number <= 0) return "";
  std::string columns;
  if (checks_accuraterip(run)) columns = ar_check_column(&run->check, job.sums);
  if (!checks_ctdb(run)) return columns;
  if (checks_accuraterip(run)) columns.resize(18, ' ');
  size_t index = 0;
  for (const TrackJob& j : run->jobs) {
    if (&j == &job) break;
    index += j.number > 0;
  }
  return columns + ctdb_check_column(&run->ctdb, index);
}

// -v, -d: the answers, read and checked against this disc before any
// output; a check (-n) also looks for the AccurateRip file's shift, so that
// its pass takes the sums there too.
bool open_check(DiscRun* run) {
  std::vector<std::string> files;
  for (const char* f : {run->request->database, run->request->database2})
    if (f) files.push_back(f);
  if ((run->request->options & FETCH) && !fetch_answers(run, &files)) return false;
  Failure failure;
  for (const std::string& file : files) {
    if (open_answer(run, file, &failure)) continue;
    report_failure("Can NOT check against", failure.name, failure.reason);
    return false;
  }
  if (!(run->request->options & CHECK_ONLY) || !checks_accuraterip(run)) return true;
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

// The verdicts and, when not accurate, where the rip would be; the exit
// code: 0 when every audio track is accurate in one database at least.
int finish_check(DiscRun* run) {
  if (run->no_answer) {
    print_marked(0x8C, "Neither database has the disc: it cannot be checked~[0x07]\r\n");
    return 2;
  }
  ArVerdict verdict = AR_ACCURATE;
  std::string command = "";
  if (checks_accuraterip(run)) command += "-v " + shell_quoted(run->check.file) + " ";
  if (checks_ctdb(run)) command += "-v " + shell_quoted(run->ctdb.file) + " ";
  command += shell_quoted(run->disc.sheet_name);
  if (checks_accuraterip(run)) {
    SumsAtShift again;
    again.context = run;
    again.sums_at = sums_at_shift;
    Failure failure;
    verdict = ar_check_finish(&run->check, shifted_audio(run), again, command, run->disc.source.read_offset, &failure);
    if (verdict == AR_FAILED) {
      report_failure("Can NOT read", failure.name, failure.reason);
      return 1;
    }
  }
  if (!checks_ctdb(run)) return ar_verdict_exit_code(verdict);
  ctdb_check_finish(&run->ctdb, command, run->disc.source.read_offset);
  for (size_t t = 0; t < run->ctdb.matched.size(); ++t) {
    bool by_ar = checks_accuraterip(run) && t < run->check.matches.size() && run->check.matches[t].kind != 0;
    if (!by_ar && !ctdb_track_accurate(run->ctdb, t)) return 2;
  }
  return 0;
}
