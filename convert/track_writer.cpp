/*
 * Carries one track file through open, begin, copy and finish over a TrackSink, turning each
 * step's result into a TrackOutcome once any trouble has been reported. track_open comes first,
 * because it stores the path and the settings that later steps and messages use. track_copy leaves
 * its JobResult in the writer, and track_finish reads `broken` from it to end the file. For a
 * disc, track_commit wraps track_finish and keeps the lists from which the ending signal's message
 * is built.
 */
#include "convert/track_writer.h"

#include <cstdio>
#include <sys/stat.h>

#include "common/signals.h"

#include "console/markup.h"
#include "convert/report.h"

TrackOutcome track_say_trouble(const TrackWriter* w, SinkResult result, const std::string& reason) {
  if (result == SINK_TAKEN) {
    if (w->line_open) print_marked(0x07, "\r\n");
    report_exists(w->path);
  } else {
    report_failure(w->sink.failed_step, w->sink.failed_name, reason);
  }
  return TRACK_FAILED;
}

TrackOutcome track_commit(TrackWriter* w, const TrackJob& job, HeldTracks* held) {
  SignalHold hold;  // a signal sees the file and the note of it together
  // Read before track_finish, so that the choice of list below does not depend on what finishing
  // does to sink.out.
  bool replaces = w->sink.out.replaces;
  // A new track broken off before any of its audio was written is not kept:
  // an empty file would pass for a track.
  if (w->result.broken && !replaces && w->sink.data_bytes == 0) {
    // The name is copied first, so the message can still give it whatever output_abandon does to
    // temp_path.
    std::string temp = w->sink.out.temp_path, reason;
    if (!output_abandon(&w->sink.out, &reason)) report_failure("Can NOT remove", temp, reason);
    return TRACK_BROKEN;
  }
  TrackOutcome outcome = track_finish(w);
  // A broken or failed track leaves here without being noted, so the signal's message names only
  // tracks finished whole.
  if (outcome != TRACK_DONE) return outcome;
  (replaces ? held->replaced : held->kept) += track_numbers_text({job.number});
  // The message is rebuilt from both lists at each commit: with new tracks 1 and 2 done, `kept` is
  // " 01 02" and the text ends "and kept: 01 02".
  std::string words;
  if (!held->replaced.empty())
    words += "\nReplaced by this run:" + held->replaced + "; the other tracks are as they were before it";
  if (!held->kept.empty()) words += "\nWritten whole by this run and kept:" + held->kept;
  words += "\n";
  signals_say_on_end(words.c_str());
  return outcome;
}

bool commit_held(HeldTracks* held) {
  for (auto& h : held->tracks) {
    TrackOutcome outcome = track_commit(h.second.get(), *h.first, held);
    if (outcome == TRACK_FAILED) return false;
    h.first->written = outcome == TRACK_DONE;
  }
  held->tracks.clear();
  return true;
}

bool track_name_free(const std::string& path, bool may_replace) {
  struct stat st;
  // lstat looks at the link itself, so a link that points to nothing still counts as a name taken.
  if (lstat(path.c_str(), &st) != 0) return true;
  // Tested before `may_replace`, so a device, FIFO or socket is refused even where replacing is
  // allowed.
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
    report_failure("Can NOT replace", path, "it is not a regular file");
    return false;
  }
  if (may_replace) return true;
  report_exists(path);
  return false;
}

TrackOutcome track_open(TrackWriter* w, const std::string& path, bool may_replace, const OutputFormat& format) {
  w->path = path;
  w->sink.level = w->level;
  w->sink.tags = w->tags;
  w->sink.picture = w->picture;
  std::string reason;
  SinkResult opened = sink_open(&w->sink, path, may_replace, format, &reason);
  return opened == SINK_OK ? TRACK_DONE : track_say_trouble(w, opened, reason);
}

TrackOutcome track_begin(TrackWriter* w, int64_t data_bytes) {
  std::string reason;
  SinkResult begun = sink_begin(&w->sink, data_bytes, &reason);
  return begun == SINK_OK ? TRACK_DONE : track_say_trouble(w, begun, reason);
}

TrackOutcome track_copy(TrackWriter* w, Engine* engine, TrackJob* job) {
  w->result = engine_copy_job(engine, job, sink_job_write, &w->sink);
  const JobResult& r = w->result;
  // After ESC the temporary file stays open: track_finish still has to decide what becomes of it.
  if (!r.failed) return r.broken ? TRACK_BROKEN : TRACK_DONE;
  report_failure(r.on_input ? "Can NOT read" : "Can NOT write", r.on_input ? r.failure.name : w->path, r.failure.reason);
  std::string temp = w->sink.out.temp_path, reason;
  if (!output_abandon(&w->sink.out, &reason)) report_failure("Can NOT remove", temp, reason);
  return TRACK_FAILED;
}

TrackOutcome track_finish(TrackWriter* w) {
  std::string reason;
  SinkResult finished = sink_finish(&w->sink, w->result.broken, &reason);
  if (finished == SINK_TAKEN || finished == SINK_FAILED) return track_say_trouble(w, finished, reason);
  return w->result.broken ? TRACK_BROKEN : TRACK_DONE;
}
