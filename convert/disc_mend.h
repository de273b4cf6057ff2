// -p: a disc's rip mended from the CTDB's recovery data. The data is read
// and held to an entry of the disc's CTDB answer, the disc's words are taken
// as a pass reads them, and then it is said what is mended, where, and
// whether the mended disc is the entry's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verify/ctdb.h"
#include "verify/mend.h"

struct DiscRun;

struct DiscMend {
  std::vector<CtdbEntry> entries;  // of the disc's layout, with recovery data
  size_t fetched = 0;              // -d -p: the entries (best confidence first) tried so far
  MendData data;
  MendPass pass;
  int64_t disc_from = 0, disc_to = 0;  // the disc's bytes in the shifted audio
  MendOutcome outcome;
};

// The recovery data of -p<file> held to the disc's CTDB answer `ctdb_text`;
// said and false where it cannot be.
bool disc_mend_open(DiscRun* run, const std::string& ctdb_text);

// The words mended in each track, in disc order: how many, the first and
// the last (bytes into the track); and in words, "3 words in track 02
// (00:01:02 to 00:01:05)".
struct TrackJob;
struct MendSpan {
  const TrackJob* job;
  size_t count;
  int64_t first, last;
};
std::vector<MendSpan> disc_mend_spans(const DiscRun& run);
std::string mend_span_words(const MendSpan& span);

// The pass's bytes [at, at + n) of the shifted audio.
void disc_mend_tap(DiscRun* run, int64_t at, const unsigned char* data, int64_t n);

// -n: after the check's pass, every codeword mended where it can be, and
// what would be mended said, track by track, and whether the mended disc
// would be the entry's.
void disc_mend_report(DiscRun* run);

// A run that writes: the disc read once first, what is mended said, and the
// mended bytes given to the source, so that the tracks are written (and
// checked) mended. 0 to go on, 2 when the mended disc would not be the
// entry's or the user broke the reading off (said; nothing is written), 1
// after a failed read.
int disc_mend_before_writing(DiscRun* run);

// After the verdicts of tracks written mended: the first or last track that
// another database still finds not accurate is named, its damage where no
// codeword lies.
void disc_mend_unreached(const DiscRun* run);
