// A disc run's tracks written in the sheet's order, the data tracks said as
// skipped: one after another through the engine, or, for a format costly
// to write, on as many threads as there are cores.
#pragma once

#include "convert/disc_run.h"

// 0, 1 after a failure (said), or -1 after ESC; each written job's
// `written` set, and a check fed its pass.
int write_tracks(DiscRun* run);

// The sheet for the tracks written (TRACKS.CUE), through a temporary file
// as a track is; false, said, when it cannot be written.
bool write_sheet(DiscRun* run);

// -d: the front cover fetched, beside the tracks (cover.jpg, cover.png);
// true where there is none.
bool write_cover(DiscRun* run);

// A small file beside the tracks (the sheet, the record) written as a track
// is, through a temporary file, and said as `what` ("Cue sheet"); false,
// said, when it cannot be written.
bool write_beside(const std::string& path, const std::string& text, bool may_replace, const char* what);
