// One track file written from the engine, the same way for a single file
// and for each track of a disc: its name checked, then open, begin, copy
// and finish, each step said where it fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/engine.h"
#include "convert/sink.h"

// What one track's writing ended with.
enum TrackOutcome {
  TRACK_DONE,    // written whole (or committed shorter after ESC: see `broken`)
  TRACK_BROKEN,  // ESC: kept shorter (or left as it was); the run ends
  TRACK_FAILED,  // said; the run ends with 1
};

struct TrackWriter {
  TrackSink sink;
  std::string path;
  bool line_open = false;  // a progress line stands open: a message begins a new one
  int level = 5;           // a compressing format's level
  std::vector<std::string> tags;  // "NAME=value", for a format that carries them
  const Picture* picture = nullptr;  // the front cover, for a format that carries one
  JobResult result;        // of the copy
};

// A disc's track files: those written but not yet committed (of a decoded
// source, held till its end checks have passed), and the numbers of those
// that replaced a file, which an ending signal says on its way out.
struct HeldTracks {
  std::vector<std::pair<TrackJob*, std::unique_ptr<TrackWriter>>> tracks;
  // The tracks committed so far, as " 01 02": those that replaced a file,
  // and those that are new. A signal says both on its way out.
  std::string replaced;
  std::string kept;
};

// Says why the file could not be made or kept: its name taken (on a line
// of its own), or the step, the file and the reason. TRACK_FAILED.
TrackOutcome track_say_trouble(const TrackWriter* w, SinkResult result, const std::string& reason);

// track_finish for a disc's track: noted in `held`, as a file it replaced
// or a new one.
TrackOutcome track_commit(TrackWriter* writer, const TrackJob& job, HeldTracks* held);

// Commits the held tracks in order (each job's `written` then set); false
// after a failure, said, with the rest dropped.
bool commit_held(HeldTracks* held);

// Whether `path` may be written: nothing there, or a file, link or folder
// that `may_replace` allows to replace; else says why.
bool track_name_free(const std::string& path, bool may_replace);

// Creates the temporary file for `path`.
TrackOutcome track_open(TrackWriter* writer, const std::string& path, bool may_replace, const OutputFormat& format);
// Begins the format for `data_bytes` of audio.
TrackOutcome track_begin(TrackWriter* writer, int64_t data_bytes);
// Copies the engine's next job into the file: TRACK_DONE or TRACK_BROKEN
// (not committed yet), or TRACK_FAILED with the temporary file removed.
TrackOutcome track_copy(TrackWriter* writer, Engine* engine, TrackJob* job);
// Ends and commits the file (after ESC: a new one kept shorter, a replaced
// one left as it was).
TrackOutcome track_finish(TrackWriter* writer);
