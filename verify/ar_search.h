// The shift at which a rip matches the AccurateRip database, from the one
// rip: each track's sector 450 summed at every shift within +/-5880 samples
// by a sliding sum, held against the sector-450 checksums of the database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/failure.h"
#include "verify/accuraterip.h"

// Shifts looked at, either way, in samples.
constexpr int64_t AR_SEARCH_SAMPLES = 5880;

// One audio track of the run: its bytes in the run's shifted audio, and
// where it stands on the disc (TRACK_FIRST, TRACK_LAST).
struct ArTrack {
  int number = 0;
  int64_t from = 0, to = 0;
  int position = 0;
};

// The run's shifted audio, read at any byte: [q, q + n) into `buffer`
// (zeros off the disc). False with `failure` set when a read failed.
struct ShiftedAudio {
  void* context = nullptr;
  bool (*read)(void* context, int64_t q, unsigned char* buffer, int64_t n, Failure* failure) = nullptr;
  // Bytes (0 to 3) by which the run's shift is past whole samples: the
  // search tries the shifts that are whole samples of the audio itself.
  int64_t tear = 0;
};

// The sector-450 checksum (sum of k * v for the 588 samples, low 32 bits)
// of the samples at `samples`[d .. d + 588) for every d in [0, count - 587);
// `sums` gets one value per d.
void sector450_sums(const uint32_t* samples, size_t count, std::vector<uint32_t>* sums);

enum ShiftSearch {
  SHIFT_FOUND,
  SHIFT_NOT_FOUND,
  SHIFT_READ_FAILED,
  SHIFT_NO_SUMS,  // nothing to look with: no track has a sector-450 sum (a file of v2 chunks)
};

// How many of the tracks the search can test: long enough to hold a sector
// 450, with a sector-450 checksum in the database (v2 responses carry none).
int searchable_tracks(const std::vector<ArTrack>& tracks, const std::vector<ArChunk>& chunks);

// The further read offset in bytes (a whole number of samples, not 0 unless
// `own_too`) at which the tracks with a known sector-450 checksum agree: at
// least one, and two where the disc has two such tracks; of several, the one
// of the highest summed confidence.
ShiftSearch find_database_shift(const ShiftedAudio& audio, const std::vector<ArTrack>& tracks,
                                const std::vector<ArChunk>& chunks, int64_t* further_bytes, Failure* failure,
                                bool own_too = false);
