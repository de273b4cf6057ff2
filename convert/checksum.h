// Checksums of written CD audio, to check a rip against a ripping log or
// the AccurateRip database: CRC32 and AccurateRip v1 and v2 per track, and
// the disc's AccurateRip identifier. The CRC-32 is zlib's, as computed by
// libdeflate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where a track stands on its disc: the AccurateRip sums leave out the
// first five sectors (less one sample) of the first track and the last
// five of the last.
constexpr int TRACK_MIDDLE = 0;
constexpr int TRACK_FIRST = 1;
constexpr int TRACK_LAST = 2;
constexpr int TRACK_ONLY = TRACK_FIRST | TRACK_LAST;

struct TrackSums {
  int position = TRACK_MIDDLE;
  int64_t samples = 0;       // the track's whole length in samples, for the last-track limit
  uint32_t crc = 0;          // CRC-32 of all bytes so far
  uint32_t crc_nonzero = 0;  // CRC-32 with every zero 16-bit value left out
  unsigned char half = 0;    // a 16-bit value cut by a buffer's end: its first byte
  bool has_half = false;
  uint32_t ar1 = 0, ar2 = 0; // AccurateRip v1, v2
  int64_t bytes = 0;         // bytes summed so far
  unsigned char carry[4] = {};  // a sample cut by a buffer's end
  int carried = 0;
};

// Starts the sums of a track of `total_bytes` at `position`.
void sums_start(TrackSums* sums, int position, int64_t total_bytes);
// Adds the next bytes of the track.
void sums_add(TrackSums* sums, const unsigned char* bytes, size_t count);
// The two halves of sums_add, which two threads may take on the same bytes
// at once (they touch separate fields): the two CRC-32s, and the
// AccurateRip sums.
void sums_add_crcs(TrackSums* sums, const unsigned char* bytes, size_t count);
void sums_add_samples(TrackSums* sums, const unsigned char* bytes, size_t count);
// The AccurateRip sums alone.
void sums_add_ar(TrackSums* sums, const unsigned char* bytes, size_t count);

// The disc's AccurateRip identifier, "nnn-xxxxxxxx-xxxxxxxx-xxxxxxxx", from
// the audio tracks' starts (sectors from the disc's start, track 1 at 0 on
// a disc without a gap before it) and the lead-out. An Enhanced CD gives
// its data track's start too (after the last audio track and the gap
// between the sessions): the FreeDB id counts that track.
std::string accuraterip_id(const std::vector<int64_t>& starts, int64_t leadout, int64_t data_start = -1);

// The sectors between an Enhanced CD's two sessions, which no image holds.
constexpr int64_t SESSION_GAP_FRAMES = 11400;

// Where the database keeps a disc's file: "http://.../x/y/z/dBAR-<id>.bin",
// the folders the last three hex digits of the first disc id, last first.
std::string accuraterip_address(const std::string& id);
