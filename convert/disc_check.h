// A disc run's check against the database (-v): opened against the disc
// before anything is written, fed the pass's audio (-n reads it for the
// check alone), and its verdict at the end.
#pragma once

#include "convert/disc_run.h"

// The verification's view of the run's shifted audio.
ShiftedAudio shifted_audio(DiscRun* run);

// The answers of -v (told by their content) and of -d (fetched), read and
// checked against the disc; with -n the AccurateRip file's shift looked for
// too. False, said, when none can be.
bool open_check(DiscRun* run);

// -n: the track read, shifted and summed for the check, written nowhere.
TrackOutcome check_track(DiscRun* run, Engine* engine, TrackJob* job);

// Which databases the run checks against, for the table's columns.
bool checks_accuraterip(const DiscRun* run);
bool checks_ctdb(const DiscRun* run);
// The columns' text of a track (none for the hidden one).
std::string check_columns(DiscRun* run, const TrackJob& job);

// The verdicts and, when not accurate, where the rip would be; the exit
// code (0 when every audio track is accurate in at least one database).
int finish_check(DiscRun* run);
