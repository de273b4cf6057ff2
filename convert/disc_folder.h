// The folder a disc's tracks are written into: it must exist and be a
// folder, and one run at a time holds it, so that two runs never mix their
// tracks there.
#pragma once

#include <string>
#include <vector>

#include "common/file_io.h"
#include "convert/engine.h"
#include "convert/sink.h"

// Checks the output folder (`output`, or the sheet's `folder` when none is
// given) and holds it in `lock` for the run (flock on the folder itself),
// then removes what dead runs left there; a second run does not wait but
// says so. False after saying why.
bool hold_output_folder(const char* output, const std::string& folder, FileHandle* lock);

// Removes the temporary files that runs killed outright (SIGKILL, a crash)
// left in the folder: ours, held by no run, untouched for a minute; says so.
// Called with the folder held.
void remove_stale_temporaries(const char* output, const std::string& folder);

// Whether the tracks' files may be written: each name free (or one that
// may be replaced), and room in the folder for them, less the files they
// replace; where it clearly has none, says so with both figures.
bool check_track_files(const std::vector<TrackJob>& jobs, const OutputFormat& format, bool may_replace,
                       const char* output, const std::string& folder);
