// A disc run's check against the databases (-v, -d): each answer opened
// against the disc before anything is written, fed the pass's audio (-n
// reads it for the check alone), and each database's verdict at the end.
#pragma once

#include <string>
#include <vector>

#include "convert/disc_run.h"

// The verification's view of the run's shifted audio.
ShiftedAudio shifted_audio(DiscRun* run);

// The audio tracks' sums at a further shift of the run's (`context` the
// DiscRun), read again for it, with the run's progress and threads.
SumsAgain sums_at_shift(void* context, int64_t further, std::vector<TrackSums>* sums, Failure* failure);

// The answers of -v (told by their content) and of -d (fetched), read and
// checked against the disc. False, said, when none can be.
bool open_check(DiscRun* run);

// -n, at the run's shift (once -a has moved it): each database prepares its
// pass (the AccurateRip file's shifts looked for, so that the pass takes the
// sums there too). False, said, after a failed read.
bool prepare_check_pass(DiscRun* run);

// -n: the track read, shifted and summed for the check, written nowhere.
TrackOutcome check_track(DiscRun* run, Engine* engine, TrackJob* job);

// After a whole pass: what the databases take after its last byte. False, said, after a read failure.
bool check_after_pass(DiscRun* run);

// The databases the run checks against, for the table's headings, and the
// columns' text of a track (none for the hidden one).
std::vector<std::string> check_headings(const DiscRun* run);
std::string check_columns(DiscRun* run, const TrackJob& job);

// The verdicts (kept in the run) and, when not accurate, where the rip would
// be; the exit code (0 when every audio track is accurate in at least one
// database, 2 when not, 1 after a failure).
int finish_check(DiscRun* run);
