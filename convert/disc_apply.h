// -a: the run moved to the shift the databases find before any track is
// written (AccurateRip's sector-450 sums need no pass; the CTDB's CRCs a
// pass that only sums), and the tracks written there kept only when the
// verdict is accurate.
#pragma once

struct DiscRun;

// The run's shift moved to the one found, said. 0 to go on; 2 when no
// database finds one (said: nothing is written) or the user broke the
// summing pass off; 1 after a failed read.
int apply_found_shift(DiscRun* run);

// After the verdicts (`code`: the check's exit code; `broken`: ESC came
// before them): the held tracks committed when the rip is accurate, else
// dropped and said. The run's code from then on.
int apply_keep_or_drop(DiscRun* run, int code, bool broken);
