// morvake on a cue sheet: the sheet read and laid out over its FILEs, the
// whole disc's audio shifted once and split into one file per audio track
// at INDEX 01, then a table of each track's checksums with the disc's
// AccurateRip identifier.
#pragma once

#include <vector>

#include "convert/cue.h"
#include "convert/engine.h"
#include "convert/options.h"

// What a disc's check found, for a shelf's summary: the databases' verdicts
// where the check came to them, or that it was broken off.
struct DiscOutcome {
  bool checked = false;  // against a database (-v, -d)
  bool broken = false;   // ESC: no verdict
  std::vector<Verdict> verdicts;
  int64_t read_offset = 0;
};

// Runs the disc of the sheet `request.input` into the directory
// `request.output` (or the sheet's own) and returns the exit code; its
// outcome into `outcome` where given.
int convert_disc(const ConvertRequest& request, DiscOutcome* outcome = nullptr);

// The jobs of a disc laid out: one an audio track, from its INDEX 01 to the
// next one's, and one for the hidden track before it where it has sound;
// the first and last of them marked so for the sums.
std::vector<TrackJob> layout_jobs(const DiscLayout& layout, bool hidden_sound);
