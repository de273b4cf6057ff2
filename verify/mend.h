// Mending a rip from one CTDB entry's recovery data: the data held to its
// entry, the rip's own values and whole-disc CRC taken from the disc's words
// as a pass reads them, every codeword mended from the difference, and the
// guard: the mended disc's CRC must be the entry's before anything is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verify/ctdb.h"
#include "verify/recovery.h"

// One entry's recovery data: npar values of each codeword, index-major.
struct MendData {
  const CtdbEntry* entry = nullptr;
  int npar = 0;
  std::vector<uint16_t> values;
};

// The recovery file's bytes `data` (its size tells npar: 4, 8 or 16 x
// 23520 bytes) as the data of the first of `entries`, best confidence
// first, whose syndrome is its codeword 0. False with the reason.
bool mend_data_of_file(const std::string& data, const std::vector<CtdbEntry>& entries, MendData* mend,
                       std::string* why);

// The disc's words as a pass reads them, from audio track 1's INDEX 01 to
// the end of the last audio track, at the run's shift.
struct MendPass {
  RecoveryLayout layout;
  int64_t bytes = 0;      // the disc's
  int64_t taken = 0;      // bytes added so far
  RecoverySums rip;
  uint32_t crc = 0;       // the whole-disc CRC, both ends left out
  int64_t crc_from = 0, crc_to = 0;
  std::vector<unsigned char> rows;  // rows taken, not yet summed
};

// False (with the reason) for a disc that cannot have recovery data.
bool mend_pass_start(MendPass* pass, int64_t disc_bytes, int npar, std::string* why);
// The disc's next `n` bytes.
void mend_pass_add(MendPass* pass, const unsigned char* data, int64_t n);
// The same in two halves, that two threads may take: the codewords' rows
// (the pass's `crc` left as it is), and the CRC of bytes [at, at + n) of
// the pass added to `crc`, returned.
void mend_pass_add_rows(MendPass* pass, const unsigned char* data, int64_t n);
uint32_t mend_crc_of(const MendPass& pass, uint32_t crc, int64_t at, const unsigned char* data, int64_t n);

// A part of a pass summed on its own (on a worker): whole rows of the
// codewords, the part's rows in order; parts join the pass in order. The
// whole-disc CRC covers exactly the codewords' rows, so a part has its CRC.
struct MendPart {
  RecoverySums sums;
  uint32_t crc = 0;
  int64_t bytes = 0;
};
void mend_part_start(MendPart* part, int npar);
// `count` rows, each RECOVERY_STRIDE little-endian words.
void mend_part_add_rows(MendPart* part, const unsigned char* rows, int64_t count);
// `part`, the rows right after those the pass holds, joined into it.
void mend_pass_join(MendPass* pass, const MendPart& part);

// A word of the disc to XOR with `value`.
struct MendPatch {
  int64_t word = 0;
  uint16_t value = 0;
};

struct MendOutcome {
  std::vector<MendPatch> patches;      // in the disc's order
  std::vector<int64_t> unmended;       // codewords that cannot be mended
  uint32_t crc = 0;                    // the mended disc's
  bool matches = false;                // ... the entry's crc32
};

// After a whole pass: every codeword mended where it can be, and the guard.
void mend_finish(const MendPass& pass, const MendData& data, MendOutcome* outcome);

// The whole-disc CRC of the CTDB over the disc's bytes [from, to) of a disc
// of `samples` samples: both ends of 5880 samples left out (the last with
// the disc's remainder of 5880).
void disc_crc_range(int64_t samples, int64_t* from, int64_t* to);
