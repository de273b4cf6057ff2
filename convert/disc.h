// morvake on a cue sheet: the whole disc's audio shifted once, split into
// one file per audio track at INDEX 01, and a table of each track's
// checksums with the disc's AccurateRip identifier.
#pragma once

#include <cstdint>
#include <string>

#include "convert/checksum.h"

// True when `name` ends in ".cue", in any case.
bool is_cue_sheet(const char* name);

// What the run asks of the disc.
struct DiscRequest {
  const char* cue = nullptr;         // the cue sheet, as typed
  const char* directory = nullptr;   // the output directory, or none (the sheet's)
  int options = 0;                   // ConvertOptions
  int64_t read_offset = 0;           // the shift for the copy, as copy_shifted takes it
};

// Runs the disc and returns the exit code.
int convert_disc(const DiscRequest& request);

// The checksum table's heading and one row of it.
void print_sums_heading();
void print_sums_row(const char* track, int64_t start_frames, int64_t bytes, const TrackSums& sums);
