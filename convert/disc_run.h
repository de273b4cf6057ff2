// What one disc's run works with: shared by its planner, the writing of its
// tracks and its check against the database.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "convert/disc_input.h"
#include "convert/engine.h"
#include "convert/options.h"
#include "convert/progress.h"
#include "convert/sink.h"
#include "convert/track_writer.h"
#include "verify/database.h"
#include "verify/verdict.h"

struct DiscMend;

// What one disc's run works with.
struct DiscRun {
  const ConvertRequest* request = nullptr;
  DiscInput disc;
  const OutputFormat* format = &WAV_FORMAT;
  std::vector<TrackJob> jobs;
  std::vector<DatabaseCheck> checks;  // -v, -d: one a database, in the order of their rows
  std::vector<Verdict> verdicts;      // and theirs, once finished
  bool no_answer = false;  // -d: neither database has the disc
  std::string ctdb_answer;            // the CTDB's answer checked against, where there is one
  CtdbMetadata names;                 // the metadata the names and tags were taken from (source "" for none)
  // For the record of the run (TRACKS.LOG): each answer checked against
  // (its database, whence, and when it was fetched), each audio track's
  // column of each database as the table showed it, and why the shift.
  struct AnswerUsed {
    std::string database, from, fetched;
  };
  std::vector<AnswerUsed> answers_used;
  std::map<int, std::vector<std::string>> columns;
  std::string shift_reason;
  Picture cover;            // -d: the front cover fetched (empty: none)
  std::string cover_path;   // and where it is written beside the tracks
  std::shared_ptr<DiscMend> mend;     // -p: the recovery data and the pass over the disc's words
  bool mended = false;                // -p: the tracks are written mended
  std::map<int, std::string> mended_words;  // and what was mended in each track, by its number
  ConsoleProgress progress;
  bool hold_commits = false;  // a decoded source: tracks wait for its end checks
  HeldTracks held;
  size_t job = 0;  // a check's job being read, and its bytes so far
  int64_t done = 0;
  std::string sheet_path;  // of the sheet written for the tracks
  std::string log_path;    // and of the record of the run
  size_t place = 0;  // the sheet's tracks said so far, where tracks are written on threads
};
