// Checksums of CD audio, to check a rip against a ripping log or the
// AccurateRip database: CRC32, the CRC without zero values and AccurateRip
// v1 and v2 per track. The CRC-32 is zlib's, as computed by libdeflate.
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

// What a CTDB check keeps of a track: its first and last samples as they
// are and the CRC-32 of those between, from which the track's CRC at any
// shift within 5880 samples follows. A track too short to part keeps all
// of itself as its head.
constexpr int64_t CTDB_EDGE_BYTES = 5880 * 4;
struct CtdbPieces {
  bool wanted = false;                  // a CTDB check is made: the parts keep them
  int64_t head_bytes = 0, tail_bytes = 0;
  std::vector<unsigned char> head, tail;
  int64_t at = 0;                       // bytes of the track the CTDB part took so far
  // The track's CRC-32 (its own part's) after the head and before the tail:
  // the CRC of the bytes between follows from the two.
  uint32_t crc_after_head = 0, crc_before_tail = 0;
  bool head_marked = false, tail_marked = false;
};

// The CRC-32 of a track's bytes between its CTDB head and tail.
uint32_t ctdb_core_crc(const CtdbPieces& pieces, int64_t total_bytes);

struct TrackSums {
  int position = TRACK_MIDDLE;
  int64_t samples = 0;       // the track's whole length in samples, for the last-track limit
  uint32_t crc = 0;          // CRC-32 of all bytes so far
  uint32_t crc_nonzero = 0;  // CRC-32 with every zero 16-bit value left out
  int64_t crc_nonzero_bytes = 0;  // the bytes it holds
  unsigned char half = 0;    // a 16-bit value cut by a buffer's end: its first byte
  bool has_half = false;
  uint32_t ar1 = 0, ar2 = 0; // AccurateRip v1, v2
  int64_t bytes = 0;         // bytes summed so far (by the AccurateRip part)
  int64_t crc_bytes = 0;     // and by the CRC part
  unsigned char carry[4] = {};  // a sample cut by a buffer's end
  int carried = 0;
  CtdbPieces ctdb;
};

// Starts the sums of a track of `total_bytes` at `position` (the CTDB
// pieces kept where they were wanted: the first track keeps twice the
// edge in its head, the last three times in its tail).
void sums_start(TrackSums* sums, int position, int64_t total_bytes);

// The parts of a track's sums, each one pass over the bytes. Parts touch
// separate fields, so two threads may add the same bytes to different
// parts at once. A new checksum is one more row: every run that sums takes
// every row, and the engine deals the rows to its threads.
struct SumPart {
  const char* name;
  void (*add)(TrackSums* sums, const unsigned char* bytes, size_t count);
  bool on_reader_in_check;  // in a check (a read that is a plain copy), the reading thread takes it
};
enum SumPartIndex { SUM_CRCS = 0, SUM_ACCURATERIP = 1, SUM_CTDB = 2, SUM_PART_COUNT = 3 };
extern const SumPart SUM_PARTS[SUM_PART_COUNT];

// A set of parts: one bit per row of SUM_PARTS.
using SumParts = unsigned;
constexpr SumParts sum_part(int index) { return 1u << index; }
constexpr SumParts ALL_SUM_PARTS = (1u << SUM_PART_COUNT) - 1;

// Adds the next bytes of the track to the parts in `parts`.
void sums_add(TrackSums* sums, const unsigned char* bytes, size_t count, SumParts parts = ALL_SUM_PARTS);

// Sums dealt out by range: the sums of the track's next bytes taken apart
// in ranges, each started `offset` bytes on from what the track's `parts`
// took so far (any parts but SUM_CTDB, which keeps bytes), then joined on
// to the track in order, are the sums of the bytes added in one go. A range
// starts on a whole sample.
void sums_range_start(TrackSums* range, const TrackSums& track, int64_t offset, SumParts parts);
void sums_join(TrackSums* track, const TrackSums& range, SumParts parts);

// sums_add, with the bytes of a large buffer summed in ranges on the crew.
struct Crew;
void sums_add_dealt(TrackSums* sums, const unsigned char* bytes, size_t count, SumParts parts, Crew* crew);
