// The sheet written beside a disc's track files (TRACKS.CUE): one FILE a
// written track, gaps appended to the track before, the hidden track as
// track 01's gap, and every other line of the source sheet carried over,
// so that the tracks can be checked again as they stand.
#pragma once

#include <string>
#include <vector>

#include "convert/cue.h"
#include "convert/engine.h"

// The sheet's name in the output folder.
extern const char TRACKS_SHEET[];

// The text of the sheet for `jobs` (the hidden track first where there is
// one; each job's `name` its file's), laid out on `layout` from `sheet`.
// `file_type` is the FILE lines' type ("WAVE", or "BINARY" for raw tracks).
std::string tracks_sheet(const CueSheet& sheet, const DiscLayout& layout, const std::vector<TrackJob>& jobs,
                         const char* file_type);
