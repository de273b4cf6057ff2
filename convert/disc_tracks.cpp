#include "convert/disc_tracks.h"

#include <cstdint>

#include "common/threads.h"
#include "console/markup.h"
#include "convert/disc_check.h"
#include "common/file_io.h"
#include "convert/output_file.h"
#include "convert/report.h"
#include "convert/sheet_out.h"
#include "convert/track_pool.h"

namespace {

void print_track_line(const TrackJob& job) {
  print_marked(0x07, "Track ~[0x0f]%02d~  %s ...... ", job.number, markup_literal(job.name).c_str());
}

TrackOutcome write_track(DiscRun* run, Engine* engine, TrackJob* job) {
  if (run->request->options & CHECK_ONLY) return check_track(run, engine, job);
  print_track_line(*job);
  std::unique_ptr<TrackWriter> writer(new TrackWriter);
  writer->line_open = true;
  writer->level = run->request->flac_level;
  writer->tags = track_tags(run->disc, job->number);
  writer->picture = run->cover.data.empty() ? nullptr : &run->cover;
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

// The sheet's data tracks before track `number`, said as skipped; then,
// before a track, its line.
void say_data_tracks(DiscRun* run, int number) {
  const std::vector<TrackPlace>& places = run->disc.layout.tracks;
  for (; run->place < places.size() && places[run->place].number < number; ++run->place)
    if (!places[run->place].audio) print_marked(0x07, "Track ~[0x0f]%02d~ is data: skipped\r\n", places[run->place].number);
}

void pool_heading(void* context, const TrackJob& job) {
  say_data_tracks(static_cast<DiscRun*>(context), job.number);
  print_track_line(job);
}

// A format whose writing is costly, of a source read cheaply at any place:
// the tracks are written on as many threads as there are cores.
int pool_tracks(DiscRun* run, int threads) {
  TrackPool pool;
  pool.source = &run->disc.source;
  pool.jobs = &run->jobs;
  pool.format = run->format;
  pool.may_replace = (run->request->options & OVERWRITE) != 0;
  pool.level = run->request->flac_level;
  for (const TrackJob& job : run->jobs) pool.tags.push_back(track_tags(run->disc, job.number));
  pool.picture = run->cover.data.empty() ? nullptr : &run->cover;
  pool.threads = threads;
  pool.progress = console_progress(&run->progress);
  pool.heading = pool_heading;
  pool.context = run;
  pool.held = &run->held;
  pool.hold = run->hold_commits;
  return pool_write_tracks(pool);
}

// The tracks through the engine, one after another.
int engine_tracks(DiscRun* run) {
  Engine engine;
  engine.threads = run->request->threads;
  engine_start(&engine, &run->disc.source, &run->jobs, console_progress(&run->progress),
               (run->request->options & CHECK_ONLY) != 0);
  int code = 0;
  for (TrackJob& job : run->jobs) {
    say_data_tracks(run, job.number);
    TrackOutcome result = write_track(run, &engine, &job);
    if (result != TRACK_DONE) {
      code = result == TRACK_FAILED ? 1 : -1;
      break;
    }
  }
  engine_stop(&engine);
  return code;
}

}  // namespace

// Writes the tracks in the sheet's order, the data tracks said as skipped;
// 0, 1 after a failure, or -1 after ESC.
int write_tracks(DiscRun* run) {
  // A decoded source's tracks wait for its end checks; those of -a for the verdict.
  bool decoded = source_decoded(run->disc.source);
  run->hold_commits = decoded || run->request->apply;
  int threads = run->request->threads;
  bool pooled = run->format->costly && !decoded && threads > 1 && !(run->request->options & CHECK_ONLY);
  int code = pooled ? pool_tracks(run, threads) : engine_tracks(run);
  if (code == 0) say_data_tracks(run, INT32_MAX);
  // Nothing is kept, or checked, of a source whose end checks fail; after
  // ESC what was written is kept, as it stands (the end was never read).
  Failure failure;
  if (code == 0 && !source_finish(&run->disc.source, &failure)) {
    report_failure("Can NOT read", failure.name, failure.reason);
    return 1;
  }
  if (code != 1 && !run->request->apply && !commit_held(&run->held)) return 1;
  if (code == 0 && !check_after_pass(run)) return 1;
  return code;
}

bool write_sheet(DiscRun* run) {
  const char* type = run->format == &RAW_FORMAT ? "BINARY" : "WAVE";
  std::string text = tracks_sheet(run->disc.sheet, run->disc.layout, run->jobs, type);
  return write_beside(run->sheet_path, text, (run->request->options & OVERWRITE) != 0, "Cue sheet");
}

bool write_cover(DiscRun* run) {
  return run->cover.data.empty() ||
         write_beside(run->cover_path, run->cover.data, (run->request->options & OVERWRITE) != 0, "Cover");
}

bool write_beside(const std::string& path, const std::string& text, bool may_replace, const char* what) {
  std::string reason;
  OutputFile out;
  if (!output_create(path, may_replace, &out, &reason)) {
    if (out.taken) report_exists(path);
    else report_failure("Can NOT create", path, reason);
    return false;
  }
  if (!write_full(out.fd, text.data(), static_cast<int64_t>(text.size()))) {
    report_failure("Can NOT write", path, errno_text(errno));
    return false;  // the temporary file goes with `out`
  }
  if (!output_commit(&out, &reason)) {
    if (out.taken) report_exists(path);
    else report_failure("Can NOT create", path, reason);
    return false;
  }
  print_marked(0x07, "%s ~[0x0f]%s~ written\r\n", what, markup_literal(base_name(path)).c_str());
  return true;
}
