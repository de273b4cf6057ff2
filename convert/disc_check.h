// A disc run's check against the database (-v): opened against the disc
// before anything is written, fed the pass's audio (-n reads it for the
// check alone), and its verdict at the end.
#pragma once

#include "convert/disc_run.h"

// The verification's view of the run's shifted audio.
ShiftedAudio shifted_audio(DiscRun* run);

// The database file, read and checked against the disc; with -n the
// database's shift looked for too. False, said, when it cannot be.
bool open_check(DiscRun* run);

// -n: the track read, shifted and summed for the check, written nowhere.
TrackOutcome check_track(DiscRun* run, Engine* engine, TrackJob* job);

// The verdict and, when not accurate, where the rip would be; the exit code.
int finish_check(DiscRun* run);
