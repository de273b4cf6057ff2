// The AccurateRip check of one run, behind the calls of its database row:
// open the database file against the disc's table of contents, tap the
// engine's pass, give each track's column, then the verdict as data and,
// when not accurate, the shift the database matches at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/failure.h"
#include "verify/accuraterip.h"
#include "verify/ar_search.h"
#include "verify/checksum.h"
#include "verify/disc_toc.h"
#include "verify/verdict.h"

// How a second reading of the tracks ended.
enum SumsAgain {
  SUMS_WHOLE,   // every audio track read again
  SUMS_BROKEN,  // the user broke it off (ESC)
  SUMS_FAILED,  // a read failed: `failure` says why
};

// Every audio track's sums read again at a further shift.
struct SumsAtShift {
  void* context = nullptr;
  SumsAgain (*sums_at)(void* context, int64_t further, std::vector<TrackSums>* sums, Failure* failure) = nullptr;
};

// The pressings of a database file whose shift is looked for, at most (those
// of the highest confidence).
constexpr int AR_MOST_SEARCHED = 16;

struct ArCheck {
  std::string file;              // the database file, as given
  int64_t solved_data_sectors = 0;  // an Enhanced CD's data track, solved from the file's disc id
  std::vector<ArChunk> database;
  std::vector<ArTrack> tracks;   // the run's audio tracks, in order
  std::vector<ArMatch> matches;  // of each track given to ar_check_column
  std::vector<int> numbers;      // and its number
  // A check's pass takes the sums at the shifts the database's sector-450
  // sums point to too (one for each pressing that has one), so that no
  // second pass is needed.
  struct Shifted {
    int64_t further = 0;  // the further read offset, bytes
    std::vector<TrackSums> sums;
  };
  struct {
    bool active = false;
    bool searched = false;               // `pressings` holds each pressing's shift (0: none)
    std::vector<int64_t> pressings;
    int64_t pass_from = 0, pass_to = 0;  // what the pass reads of the shifted audio
    std::vector<Shifted> at;
  } shifted;
};

// Reads the database file `file` (its bytes `data`, read by the caller) and
// holds it against the disc. An audio-only
// table of contents that the file's ids show to be an Enhanced CD's (a
// sheet that leaves the data track out) gets its data track, solved from
// the first disc id and held to the second and the FreeDB id
// (`solved_data_sectors`). False with the reason in `failure` (its name the file).
bool ar_check_open(ArCheck* check, const std::string& file, const std::string& data, DiscToc* toc,
                   std::vector<ArTrack> tracks, Failure* failure);

// The Enhanced CD whose audio tracks are `toc`'s and whose ids are the
// chunk's: its data track added to `toc`; false where there is none.
bool solve_data_track(const ArChunk& chunk, DiscToc* toc);

// -a: the shift at which the database's sector-450 sums agree, of all its
// pressings the one of the highest summed confidence, the run's own too (a
// further read offset, 0 there), found before any pass; SHIFT_NO_SUMS where
// the file has none to look with.
ShiftSearch ar_check_find_shift(const ArCheck& check, const ShiftedAudio& audio, int64_t* further, Failure* failure);

// Before a check's pass: looks for the database's shift, so that the pass
// takes the sums there too, and sums what lies before the pass's first byte
// (the pass reads the shifted audio's bytes [pass_from, pass_to)).
bool ar_check_before_pass(ArCheck* check, const ShiftedAudio& audio, int64_t pass_from, int64_t pass_to,
                          Failure* failure);
// The pass's bytes [at, at + n) of the shifted audio.
void ar_check_tap(ArCheck* check, int64_t at, const unsigned char* data, int64_t n);
// After a whole pass: sums what lies after its last byte.
bool ar_check_after_pass(ArCheck* check, const ShiftedAudio& audio, Failure* failure);

// The column's text for the next audio track, whose sums are whole.
std::string ar_check_column(ArCheck* check, const TrackSums& sums);

// The verdict over the tracks given to ar_check_column: the counts, and
// FINDING_ACCURATE or FINDING_UNSEARCHED.
void ar_check_tally(const ArCheck& check, Verdict* verdict);

// Not accurate: the search for the shifts at which the pressings match
// (reading the tracks again through `again` where the pass did not take
// their sums there), into `verdict`. False with `failure` after a read failure.
bool ar_check_search(ArCheck* check, const ShiftedAudio& audio, const SumsAtShift& again, Verdict* verdict,
                     Failure* failure);
