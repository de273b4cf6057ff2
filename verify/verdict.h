// What a database said of a disc, as data: the tracks that match at the
// run's shift and how surely, and when not all do, what the search found.
// A report, a log and a second pass all read it; verify/ prints none of it.
#pragma once

#include <cstdint>
#include <vector>

struct DatabaseKind;

enum VerdictFinding {
  FINDING_ACCURATE,         // every audio track matches at the run's shift
  FINDING_NOT_IN_DATABASE,  // the answer has no entry for the disc
  FINDING_UNSEARCHED,       // not accurate at the run's shift; no search yet
  FINDING_NO_SUMS,          // not accurate, and nothing to look for a shift with
  FINDING_SHIFTED,          // it matches at another shift: `shifts`
  FINDING_DAMAGED,          // some tracks match, `damaged` at no shift
  FINDING_DIFFERS,          // no shift matches at all
  FINDING_BROKEN,           // the search was broken off (ESC): nothing decided
};

// A shift at which the database matches.
struct ShiftFound {
  int64_t further = 0;        // the further read offset, bytes (the audio moves by its opposite)
  int64_t confidence = 0;     // of the entries that match there (the most of any track)
  // Which pressing this is (from 0, best confidence first) of the `pressings`
  // found at a shift of their own: the chunks that match at one shift (a
  // pressing's v1 and v2 chunks) are one.
  int pressing = 0;
  int pressings = 1;
  std::vector<int> missing;   // the tracks that do not match there
};

struct Verdict {
  const DatabaseKind* kind = nullptr;
  VerdictFinding finding = FINDING_ACCURATE;
  int tracks = 0;                     // audio tracks checked
  std::vector<int> numbers;           // their numbers
  std::vector<bool> track_accurate;   // each, at the run's shift
  std::vector<int> missing;           // the numbers of those that are not
  int accurate = 0;                   // how many are
  int64_t low = 0, high = 0, total = 0;  // the confidences of those that are, and of the whole answer
  std::vector<int> damaged;           // FINDING_DAMAGED: those that match at no shift
  int search_samples = 0;             // how far the search looked, either way
  std::vector<ShiftFound> shifts;     // FINDING_SHIFTED: best confidence first
  std::vector<ShiftFound> also;       // FINDING_ACCURATE: pressings that match at another shift too, best first
  int unsearched = 0;                 // pressings whose shift was not looked for: past the search's bound,
  int most_searched = 0;              // which is this many pressings
};

// The verdict over tracks given as their numbers, whether each matches and
// its confidence: the counts, the confidences and the missing tracks.
void verdict_count(Verdict* verdict, const std::vector<int>& numbers, const std::vector<bool>& accurate,
                   const std::vector<int64_t>& confidences, int64_t total);

// Shifts found, best confidence first (in their order where they tie), each
// numbered among them.
void verdict_order_shifts(std::vector<ShiftFound>* shifts);

// The exit code of the verdicts of one run: 0 when every audio track is
// accurate in one of them at least, else 2 (not 255, at which xargs stops).
int verdicts_exit_code(const std::vector<Verdict>& verdicts);
