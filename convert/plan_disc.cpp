#include "convert/plan_disc.h"

#include <cstdio>
#include <vector>

#include "common/file_io.h"
#include "console/markup.h"
#include "convert/disc_input.h"
#include "convert/disc_folder.h"
#include "convert/engine.h"
#include "convert/paths.h"
#include "convert/progress.h"
#include "convert/report.h"
#include "convert/track_writer.h"
#include "verify/ar_check.h"

namespace {

// What one disc's run works with.
struct DiscRun {
  const ConvertRequest* request;
  DiscInput disc;
  const OutputFormat* format = &WAV_FORMAT;
  std::vector<TrackJob> jobs;
  ArCheck check;  // -v
  ConsoleProgress progress;
  bool hold_commits = false;  // a decoded source: tracks wait for its end checks
  HeldTracks held;
  size_t job = 0;  // a check's job being read, and its bytes so far
  int64_t done = 0;
};

// The disc's line and the mode; false when the run has nothing to do or
// the shift is larger than the disc.
bool show_disc(DiscRun* run, int* code) {
  const ConvertRequest& req = *run->request;
  const DiscLayout& layout = run->disc.layout;
  report_disc(run->disc);
  bool convert = (req.options & DO_CONVERT) != 0, shift = (req.options & DO_SHIFT) != 0;
  run->format = !convert ? &RAW_FORMAT : req.flac_level >= 0 ? &FLAC_FORMAT : &WAV_FORMAT;
  run->disc.source.read_offset = shift ? req.read_offset : 0;
  *code = 0;
  if (req.options & CHECK_ONLY) {
    report_check_mode(run->disc.source.read_offset);
  } else {
    report_mode(convert, shift, run->disc.source.read_offset, true);
    if (!convert && !shift) return false;  // neither mode: nothing to do
  }
  int64_t magnitude = run->disc.source.read_offset < 0 ? -run->disc.source.read_offset : run->disc.source.read_offset;
  if (magnitude > layout.audio_bytes) {
    report_shift_too_large(magnitude, run->disc.sheet_name, layout.audio_bytes);
    *code = 1;
    return false;
  }
  return true;
}

std::string track_name(const DiscRun* run, int number) {
  return track_file_name(run->disc, number, run->request->titles);
}

// One job per audio track, from its INDEX 01 to the next audio track's,
// and one for the hidden track where the audio before track 1 has sound.
bool plan_jobs(DiscRun* run) {
  const DiscLayout& layout = run->disc.layout;
  bool hidden_sound = false;
  Failure failure;
  if (layout.hidden_bytes > 0 && !source_any_sound(&run->disc.source, 0, layout.hidden_bytes, &hidden_sound, &failure)) {
    report_failure("Can NOT read", failure.name, failure.reason);
    return false;
  }
  if (hidden_sound) {
    TrackJob hidden;
    hidden.to = layout.hidden_bytes;
    run->jobs.push_back(hidden);
  }
  size_t first = run->jobs.size();
  for (const TrackPlace& place : layout.tracks) {
    if (!place.audio) continue;
    TrackJob job;
    job.number = place.number;
    job.from = place.audio_start;
    job.to = place.audio_end;
    job.disc_frames = place.disc_frames;
    run->jobs.push_back(job);
  }
  bool counting = !(run->request->options & (HIDE_BREAK_HINT | HIDE_COUNT));
  for (size_t j = 0; j < run->jobs.size(); ++j) {
    TrackJob& job = run->jobs[j];
    job.counted = job.to - job.from;
    job.show_counter = counting;
    job.summed = true;
    job.sums.position = (j == first ? TRACK_FIRST : 0) | (j + 1 == run->jobs.size() ? TRACK_LAST : 0);
    job.name = track_name(run, job.number) + run->format->extension;
    // A check writes nothing, so only a written track is held to a WAV file's size.
    bool written = !(run->request->options & CHECK_ONLY);
    if (written && job.to - job.from > run->format->max_data_bytes) {
      print_marked(0x8C, "Track ~[0x0f]%02d~ of ~[0x0f]%s~ is too large for a %s file (%ld Bytes, at most %ld) !!~[0x07]\r\n",
                   job.number, markup_literal(run->disc.sheet_name).c_str(), run->format->name,
                   static_cast<long>(job.to - job.from), static_cast<long>(run->format->max_data_bytes));
      return false;
    }
  }
  return true;
}

// Every track's name is checked before anything is written, and the room
// the tracks need.
bool check_names(DiscRun* run) {
  for (TrackJob& job : run->jobs)
    job.path = join_path({run->request->output ? run->request->output : run->disc.folder, track_name(run, job.number),
                          run->format->extension});
  return check_track_files(run->jobs, *run->format, (run->request->options & OVERWRITE) != 0, run->request->output,
                           run->disc.folder);
}

// The verification's view of the run's shifted audio.
bool read_shifted(void* context, int64_t q, unsigned char* buffer, int64_t n, Failure* failure) {
  return source_read(&static_cast<DiscRun*>(context)->disc.source, q, buffer, n, failure);
}

ShiftedAudio shifted_audio(DiscRun* run) {
  ShiftedAudio audio;
  audio.context = run;
  audio.read = read_shifted;
  return audio;
}

// A check's "write": the bytes go to the verification's tap.
int64_t write_checked(void* to, const unsigned char* data, int64_t count, std::string*) {
  DiscRun* run = static_cast<DiscRun*>(to);
  ar_check_tap(&run->check, run->jobs[run->job].from + run->done, data, count);
  run->done += count;
  return count;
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

TrackOutcome write_track(DiscRun* run, Engine* engine, TrackJob* job) {
  if (run->request->options & CHECK_ONLY) return check_track(run, engine, job);
  print_marked(0x07, "Track ~[0x0f]%02d~  %s ...... ", job->number, markup_literal(job->name).c_str());
  std::unique_ptr<TrackWriter> writer(new TrackWriter);
  writer->line_open = true;
  writer->level = run->request->flac_level;
  writer->tags = track_tags(run->disc, job->number);
  TrackOutcome outcome = track_open(writer.get(), job->path, (run->request->options & OVERWRITE) != 0, *run->format);
  if (outcome == TRACK_DONE) outcome = track_begin(writer.get(), job->to - job->from);
  if (outcome == TRACK_DONE) outcome = track_copy(writer.get(), engine, job);
  if (outcome != TRACK_FAILED && run->hold_commits) {
    print_marked(0x07, "\r\n");
    writer->line_open = false;
    run->held.tracks.emplace_back(job, std::move(writer));
    return outcome;
  }
  if (outcome != TRACK_FAILED) outcome = track_commit(writer.get(), *job, &run->held);
  if (outcome == TRACK_FAILED) return outcome;
  print_marked(0x07, "\r\n");
  job->written = outcome == TRACK_DONE;
  return outcome;
}



// Writes the tracks in the sheet's order, the data tracks said as skipped;
// 0, 1 after a failure, or -1 after ESC.
int write_tracks(DiscRun* run) {
  run->hold_commits = source_decoded(run->disc.source);
  Engine engine;
  engine_start(&engine, &run->disc.source, &run->jobs, console_progress(&run->progress),
               (run->request->options & CHECK_ONLY) != 0);
  int code = 0;
  bool broken = false;
  size_t next = 0;
  for (const TrackPlace& place : run->disc.layout.tracks) {
    // The hidden track comes before the first listed track.
    while (next < run->jobs.size() && run->jobs[next].number <= place.number && !broken && code == 0) {
      TrackOutcome result = write_track(run, &engine, &run->jobs[next++]);
      if (result == TRACK_FAILED) code = 1;
      if (result == TRACK_BROKEN) broken = true;
    }
    if (broken || code != 0) break;
    if (!place.audio) print_marked(0x07, "Track ~[0x0f]%02d~ is data: skipped\r\n", place.number);
  }
  engine_stop(&engine);
  // Nothing is kept, or checked, of a source whose end checks fail; after
  // ESC what was written is kept, as it stands.
  Failure failure;
  if (code == 0 && !broken && !source_finish(&run->disc.source, &failure)) {
    report_failure("Can NOT read", failure.name, failure.reason);
    return 1;
  }
  if (code == 0 && !commit_held(&run->held)) return 1;
  if (code == 0 && !broken && !ar_check_after_pass(&run->check, shifted_audio(run), &failure)) {
    report_failure("Can NOT read", failure.name, failure.reason);
    return 1;
  }
  return code != 0 ? code : broken ? -1 : 0;
}

// The audio tracks as the verification sees them.
std::vector<ArTrack> audio_tracks(const DiscRun* run) {
  std::vector<ArTrack> tracks;
  for (const TrackJob& job : run->jobs)
    if (job.number > 0) tracks.push_back({job.number, job.from, job.to, job.sums.position});
  return tracks;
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

// The checksum table and the AccurateRip identifier of a whole disc, with
// -v each track's match in its column.
void print_table(DiscRun* run, bool all) {
  bool verify = (run->request->options & VERIFY) != 0;
  print_marked(0x07, "\r\n");
  print_sums_heading(verify);
  for (const TrackJob& job : run->jobs) {
    if (!job.written) continue;
    char number[8];
    std::snprintf(number, sizeof number, "%02d", job.number);
    std::string verdict = verify && job.number > 0 ? ar_check_column(&run->check, job.sums) : "";
    print_sums_row(number, job.disc_frames, job.to - job.from, job.sums, verify ? verdict.c_str() : nullptr);
  }
  if (all) ar_print_identifier(run->disc.toc, run->disc.sheet.discid);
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

}  // namespace

int convert_disc(const ConvertRequest& request) {
  DiscRun run;
  run.request = &request;
  if (!open_disc(request.input, &run.disc)) return 1;
  int code = 0;
  if (!show_disc(&run, &code)) return code;
  FileHandle lock;
  bool writes = !(request.options & CHECK_ONLY);
  if (writes && !hold_output_folder(request.output, run.disc.folder, &lock)) return 1;
  if (!plan_jobs(&run) || (writes && !check_names(&run))) return 1;
  if ((request.options & VERIFY) && !open_check(&run)) return 1;
  if (!(request.options & HIDE_BREAK_HINT)) print_marked(0x07, "\r\nHit ~[0x8f][ESC]~ to break\r\n");
  code = write_tracks(&run);
  if (code > 0) return code;
  if (code < 0) print_marked(0x0F, "User Break!!~[0x07]\r\n");
  print_table(&run, code == 0);
  bool verdict = code == 0 && (request.options & VERIFY) && toc_has_accuraterip_id(run.disc.toc);
  code = verdict ? finish_check(&run) : 0;
  if (code == 1) return 1;
  print_marked(0x07, "DONE !");
  return code;
}
