// The CTDB check of one run, beside the AccurateRip one: the response read
// and held against the disc, each audio track's CRC taken from the pieces
// its sums kept in the pass (so that any shift within 5880 samples is
// matched without reading the audio again), the column, and the verdict
// with the shift most tracks match at.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <string>
#include <vector>

#include "common/failure.h"
#include "verify/checksum.h"
#include "verify/ctdb.h"
#include "verify/disc_toc.h"
#include "verify/verdict.h"

struct CtdbCheck {
  bool active = false;
  std::string file;                     // the response, as given
  std::vector<CtdbEntry> entries;       // those with a CRC for every audio track of the disc
  // Confidences are summed in 64 bits: each entry's may be up to 999999999.
  int64_t total = 0;                    // their confidences summed
  std::vector<std::unordered_map<uint32_t, int64_t>> confidences;  // each track's CRCs, with theirs summed
  std::vector<const TrackSums*> tracks; // each audio track's sums, in disc order
  std::vector<int> numbers;             // and its number
  std::vector<int64_t> matched;         // each track's confidence at the run's shift, once finished
};

// Reads the response `file` (told a CTDB one by its content) and holds it
// against the disc: the audio tracks' `sums` are told to keep their CTDB
// pieces; entries for another layout (their toc not the disc's `toc`) are
// left out. An empty response is the disc not in the CTDB (a line, at the
// end). False with the reason in `failure`, its name the file.
bool ctdb_check_open(CtdbCheck* check, const std::string& file, const std::string& text,
                     std::vector<TrackSums*> sums, std::vector<int> numbers, Failure* failure,
                     const DiscToc* toc = nullptr);

// A track's CTDB CRC at a shift of `shift` samples (the run's audio moved
// by that much more), or false where the shift reaches past a neighbour.
bool ctdb_track_crc(const std::vector<const TrackSums*>& tracks, size_t track, int64_t shift, uint32_t* crc);

// The same at every shift from -5880 to +5880 samples (the window moved on
// byte by byte), into `crcs` in that order; false where a shift reaches
// past a neighbour or the pass did not keep the pieces. With `bytes_on`
// (1 to 3), each shift is that many bytes further: the whole samples of an
// audio that the run's shift tore (the last shift then has no CRC: `crcs`
// holds one fewer).
bool ctdb_track_crcs(const std::vector<const TrackSums*>& tracks, size_t track, std::vector<uint32_t>* crcs,
                     int bytes_on = 0);

// The column's text for audio track `index`: "349/350", "no match (0/350)".
std::string ctdb_check_column(CtdbCheck* check, size_t index);

// Whether audio track `index` matches at the run's shift.
bool ctdb_track_accurate(const CtdbCheck& check, size_t index);

// The verdict over the tracks' columns: the counts, and FINDING_ACCURATE,
// FINDING_NOT_IN_DATABASE or FINDING_UNSEARCHED.
void ctdb_check_tally(const CtdbCheck& check, Verdict* verdict);

// Not accurate: the shift at which most tracks match, or the tracks
// damaged, or the rip another disc's. A run whose shift tears the samples
// (`tear` bytes past whole ones) is searched at the whole samples of the
// audio's own start.
void ctdb_check_search(const CtdbCheck& check, int tear, Verdict* verdict);
