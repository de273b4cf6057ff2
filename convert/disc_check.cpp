#include "convert/disc_check.h"

#include <sys/stat.h>

#include "common/clock.h"
#include "common/file_io.h"
#include "console/markup.h"
#include "convert/check_report.h"
#include "convert/disc_mend.h"
#include "convert/disc_names.h"
#include "convert/report.h"
#include "verify/ctdb.h"
#include "verify/fetch.h"

namespace {

constexpr int64_t MOST_ANSWER_BYTES = 16 << 20;

// The verification's view of the run's shifted audio.
bool read_shifted(void* context, int64_t q, unsigned char* buffer, int64_t n, Failure* failure) {
  return source_read(&static_cast<DiscRun*>(context)->disc.source, q, buffer, n, failure);
}

// A check's "write": the bytes go to every database's tap.
int64_t write_checked(void* to, const unsigned char* data, int64_t count, std::string*) {
  DiscRun* run = static_cast<DiscRun*>(to);
  int64_t at = run->jobs[run->job].from + run->done;
  for (DatabaseCheck& check : run->checks)
    if (check.kind->tap) check.kind->tap(&check, at, data, count);
  disc_mend_tap(run, at, data, count);
  run->done += count;
  return count;
}

// The audio tracks as the verification sees them.
std::vector<CheckTrack> audio_tracks(DiscRun* run) {
  std::vector<CheckTrack> tracks;
  for (TrackJob& job : run->jobs)
    if (job.number > 0) tracks.push_back({job.number, job.from, job.to, job.sums.position, &job.sums});
  return tracks;
}

}  // namespace

SumsAgain sums_at_shift(void* context, int64_t further, std::vector<TrackSums>* sums, Failure* failure) {
  DiscRun* run = static_cast<DiscRun*>(context);
  std::vector<TrackJob> jobs;
  for (const TrackJob& job : run->jobs)
    if (job.number > 0) jobs.push_back(job);
  JobResult r = engine_sums_again(&run->disc.source, jobs, further, console_progress(&run->progress),
                                run->request->threads, sums);
  *failure = r.failure;
  return r.failed ? SUMS_FAILED : r.broken ? SUMS_BROKEN : SUMS_WHOLE;
}

namespace {

// An answer to check against: given with -v (read from its file), or
// fetched (its text at hand: a file of the cache is not read again).
struct Answer {
  std::string file;
  std::string text;
  bool read = false;
  const DatabaseKind* kind = nullptr;  // of a fetched answer
  std::string from;                    // and its address
};

// When a file was last written, in UTC ("2027-01-04T16:40:00Z"): when a
// cached answer was fetched.
std::string file_time_text(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  return utc_time_text(st.st_mtime);
}

// One answer given with -v (read here) or fetched: told by its content, and
// opened as the check of its database (one of each).
bool open_answer(DiscRun* run, Answer* answer, Failure* failure) {
  const std::string& file = answer->file;
  std::string& text = answer->text;
  if (!answer->read && !read_small_file(file, MOST_ANSWER_BYTES, "it is too large for a database's answer for one disc",
                                       &text, &failure->reason)) {
    failure->name = file;
    return false;
  }
  const DatabaseKind* kind = database_of_answer(text);
  for (const DatabaseCheck& check : run->checks) {
    if (check.kind != kind) continue;
    *failure = {file, std::string("it is a second ") + kind->answer_kind + ": -v takes one of each"};
    return false;
  }
  DatabaseCheck check;
  if (!database_open(&check, kind, file, text, &run->disc.toc, audio_tracks(run), failure)) return false;
  if (check.solved_data_sectors > 0) report_solved_data_track(check.solved_data_sectors);
  // The checks stand in the order of the databases' rows, whatever the order given.
  auto at = run->checks.begin();
  while (at != run->checks.end() && at->kind < kind) ++at;
  run->checks.insert(at, std::move(check));
  return true;
}

// One database's answer for the disc, from the cache or fetched, added to
// `answers` where found; each step said. The check's own rule decides what
// is taken and kept: an answer it would refuse is said as a failed fetch.
FetchResult fetch_answer(DiscRun* run, const DatabaseKind& kind, std::vector<Answer>* answers) {
  FetchRequest request;
  if (!kind.fetch_request(run->disc.toc, run->request->places, &request)) {
    report_failure("Can NOT fetch for", run->disc.sheet_name, "the disc has no identifier (its first track is data)");
    return FETCH_FAILED;
  }
  request.valid = [run, &kind, own = request.valid](const std::string& body, std::string* why) {
    if (own && !own(body, why)) return false;
    DatabaseCheck probe;
    DiscToc probe_toc = run->disc.toc;
    Failure refused;
    if (database_open(&probe, &kind, "", body, &probe_toc, audio_tracks(run), &refused)) return true;
    *why = refused.reason;
    return false;
  };
  FetchAnswer answer;
  FetchResult result = fetch_and_say(request, run->request->fetch, &answer);
  if (result == FETCH_FOUND) answers->push_back({answer.path, answer.body, true, &kind, request.url});
  if (result == FETCH_MISSING) report_not_in_database(kind);
  return result;
}

// An Enhanced CD whose sheet leaves the data track out is not in
// AccurateRip under its audio-only id: the CTDB's answer has the whole
// table of contents. Its data track added, AccurateRip is asked again; the
// disc keeps the data track where it has the disc.
void ask_again_as_enhanced(DiscRun* run, const std::vector<Answer>& answers, std::vector<Answer>* found) {
  const Answer* ctdb = nullptr;
  for (const Answer& a : answers)
    if (a.kind == &DATABASES[CTDB_ROW]) ctdb = &a;
  std::vector<CtdbEntry> entries;
  std::string why;
  int64_t length = 0;
  if (!ctdb || !ctdb_parse(ctdb->text, &entries, &why) || !ctdb_data_track(entries, run->disc.toc, &length)) return;
  DiscToc audio_only = run->disc.toc;
  toc_add_data_session(&run->disc.toc, run->disc.toc.tracks.back().number + 1, length);
  report_data_track_from_ctdb(length);
  if (fetch_answer(run, DATABASES[ACCURATERIP_ROW], found) != FETCH_FOUND) run->disc.toc = audio_only;
}

// -d: each database's answer for the disc; a disc one of them does not
// have is a line, a failure is said and the run goes on with what it has.
// False when none could be asked.
bool fetch_answers(DiscRun* run, std::vector<Answer>* answers) {
  std::vector<Answer> found;
  std::vector<FetchResult> results;
  int answered = 0;
  for (size_t k = 0; k < DATABASE_COUNT; ++k) {
    results.push_back(fetch_answer(run, DATABASES[k], &found));
    answered += results.back() != FETCH_FAILED;
  }
  if (results[ACCURATERIP_ROW] == FETCH_MISSING) {
    std::vector<Answer> again;
    ask_again_as_enhanced(run, found, &again);
    found.insert(found.begin(), again.begin(), again.end());
  }
  answers->insert(answers->end(), found.begin(), found.end());
  run->no_answer = answers->empty();
  return answered > 0;
}

// "-f8 -t -w -v 'dBAR-003.bin' -v 'ctdb.xml' 'disc.cue' out": every option
// and name of the run that changes what is written, -w where the run wrote
// tracks (the corrected ones replace them), the answers and the sheet, as
// the command that corrects the rip gives them.
std::string command_tail(const DiscRun* run) {
  const ConvertRequest& r = *run->request;
  std::string command;
  if (!(r.options & DO_CONVERT)) command += "-os ";
  if (!(r.options & DO_SHIFT)) command += "-ow ";
  if (r.flac_level >= 0) command += r.flac_level == 5 ? "-f " : "-f" + std::to_string(r.flac_level) + " ";
  if (r.titles) command += "-t ";
  if (r.repair) command += r.recovery_file ? "-p" + shell_quoted(r.recovery_file) + " " : "-p ";
  if ((r.options & OVERWRITE) || !(r.options & CHECK_ONLY)) command += "-w ";
  for (const DatabaseCheck& check : run->checks) command += "-v " + shell_quoted(check.file) + " ";
  command += shell_quoted(run->disc.sheet_name);
  if (r.output && !(r.options & CHECK_ONLY)) command += " " + shell_quoted(r.output);
  return command;
}

// The format of a cover's bytes, told by its first ones: JPEG or PNG, else none.
const char* image_type(const std::string& bytes) {
  if (bytes.compare(0, 3, "\xff\xd8\xff") == 0) return "image/jpeg";
  if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return "image/png";
  return nullptr;
}

// -d: the metadata's first primary cover, fetched through the cache as the
// answers are (16 MB at most), kept where its bytes are a JPEG or PNG file.
// A cover that cannot be had is said, and the run goes on without it.
void fetch_cover(DiscRun* run, const CtdbMetadata& m) {
  const CtdbCover* cover = nullptr;
  for (const CtdbCover& c : m.covers)
    if (c.primary && !cover) cover = &c;
  if (!cover || cover->uri.empty()) return;
  FetchRequest request;
  request.what = "Cover";
  request.url = cover->uri;
  request.cache_name = "cover-" + ctdb_toc_id(run->disc.toc);
  request.valid = [](const std::string& body, std::string* why) {
    if (image_type(body)) return true;
    *why = "it is neither a JPEG nor a PNG image";
    return false;
  };
  FetchAnswer answer;
  if (fetch_and_say(request, run->request->fetch, &answer) != FETCH_FOUND) {
    print_marked(0x07, "The tracks are written without a cover\r\n");
    return;
  }
  run->cover.mime = image_type(answer.body);
  run->cover.data = std::move(answer.body);
}

// The CTDB answer's metadata: what the sheet lacks of names and tags, from
// the element chosen; a line names its source.
void take_names(DiscRun* run) {
  std::vector<CtdbEntry> entries;
  std::vector<CtdbMetadata> all;
  std::string why;
  std::vector<int> numbers;
  for (const TrackJob& job : run->jobs)
    if (job.number > 0) numbers.push_back(job.number);
  CtdbMetadata chosen;
  if (!ctdb_parse(run->ctdb_answer, &entries, &why, &all) ||
      !ctdb_choose_metadata(all, static_cast<int>(numbers.size()), &chosen))
    return;
  if (run->request->options & FETCH) fetch_cover(run, chosen);
  if (!take_metadata(&run->disc.sheet, numbers, chosen, &run->disc.tags)) return;
  run->names = chosen;
  std::string words = metadata_source_name(chosen.source);
  if (!chosen.id.empty()) words += " " + chosen.id;
  print_marked(0x07, "Names and tags from the CTDB's metadata: ~[0x0f]%s~%s\r\n", markup_literal(words).c_str(),
               chosen.tracks.empty() ? " (its track list is not this disc's: the album's alone)" : "");
}

}  // namespace

ShiftedAudio shifted_audio(DiscRun* run) {
  ShiftedAudio audio;
  audio.context = run;
  audio.read = read_shifted;
  audio.tear = (run->disc.source.read_offset % SAMPLE_BYTES + SAMPLE_BYTES) % SAMPLE_BYTES;
  return audio;
}

std::vector<std::string> check_headings(const DiscRun* run) {
  std::vector<std::string> names;
  for (const DatabaseCheck& check : run->checks) names.push_back(check.kind->name);
  return names;
}

std::string check_columns(DiscRun* run, const TrackJob& job) {
  if (job.number <= 0) return "";
  size_t index = 0;
  for (const TrackJob& j : run->jobs) {
    if (&j == &job) break;
    index += j.number > 0;
  }
  std::string columns;
  std::vector<std::string>& kept = run->columns[job.number];
  kept.clear();
  for (DatabaseCheck& check : run->checks) {
    if (!columns.empty()) columns.resize(CHECK_COLUMN_WIDTH, ' ');
    kept.push_back(check.kind->column(&check, index));
    columns += kept.back();
  }
  return columns;
}

// -v, -d: the answers, read and checked against this disc before any
// output.
bool open_check(DiscRun* run) {
  std::vector<Answer> answers;
  for (const char* f : {run->request->database, run->request->database2})
    if (f) answers.push_back({f, "", false, nullptr, ""});
  if ((run->request->options & FETCH) && !fetch_answers(run, &answers)) return false;
  Failure failure;
  const std::string* ctdb_text = nullptr;
  for (Answer& answer : answers) {
    if (open_answer(run, &answer, &failure)) {
      const DatabaseKind* kind = database_of_answer(answer.text);
      run->answers_used.push_back({kind->name, answer.from.empty() ? answer.file : answer.from,
                                   answer.kind ? file_time_text(answer.file) : "given with -v"});
      if (kind == &DATABASES[CTDB_ROW]) ctdb_text = &answer.text;
      continue;
    }
    report_failure("Can NOT check against", failure.name, failure.reason);
    return false;
  }
  if (ctdb_text) {
    run->ctdb_answer = *ctdb_text;
    // Names and a cover only for what is written.
    if (!(run->request->options & CHECK_ONLY)) take_names(run);
  }
  if (run->request->repair && !ctdb_text) {
    report_failure("Can NOT mend", run->disc.sheet_name, "the recovery data belongs to the disc's CTDB answer (-d, or -v with it)");
    return false;
  }
  if (run->request->repair && !disc_mend_open(run, *ctdb_text)) return false;
  return true;
}

bool prepare_check_pass(DiscRun* run) {
  if (!(run->request->options & CHECK_ONLY)) return true;
  Failure failure;
  for (DatabaseCheck& check : run->checks) {
    if (!check.kind->before_pass ||
        check.kind->before_pass(&check, shifted_audio(run), run->jobs.front().from, run->jobs.back().to, &failure))
      continue;
    report_failure("Can NOT read", failure.name, failure.reason);
    return false;
  }
  return true;
}

bool check_after_pass(DiscRun* run) {
  Failure failure;
  for (DatabaseCheck& check : run->checks) {
    if (!check.kind->after_pass || check.kind->after_pass(&check, shifted_audio(run), &failure)) continue;
    report_failure("Can NOT read", failure.name, failure.reason);
    return false;
  }
  return true;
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

// Each database's verdict and, when not accurate, where the rip would be;
// the exit code: 0 when every audio track is accurate in one database at
// least, 2 when not, 1 when the search could not read.
int finish_check(DiscRun* run) {
  if (run->no_answer) {
    print_marked(0x8C, "Neither database has the disc: it cannot be checked~[0x07]\r\n");
    return 2;
  }
  SumsAtShift again;
  again.context = run;
  again.sums_at = sums_at_shift;
  std::string tail = command_tail(run);
  run->verdicts.clear();
  for (DatabaseCheck& check : run->checks) {
    Verdict verdict;
    verdict.kind = check.kind;
    check.kind->tally(&check, &verdict);
    report_tally(verdict);
    Failure failure;
    if (!check.kind->search(&check, shifted_audio(run), again, &verdict, &failure)) {
      report_failure("Can NOT read", failure.name, failure.reason);
      return 1;
    }
    report_search(verdict, tail, run->disc.source.read_offset);
    run->verdicts.push_back(verdict);
  }
  // -n -p: what the recovery data would mend; nothing is written.
  disc_mend_report(run);
  disc_mend_unreached(run);
  return verdicts_exit_code(run->verdicts);
}
