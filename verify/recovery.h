// The CTDB's recovery data: Reed-Solomon values over GF(2^16) of the disc's
// 16-bit words, taken in codewords of one word every 10 sectors; the rip's
// own values, summed in parts that join in order, and the mending of one
// codeword from the difference between the rip's values and the database's.
#pragma once

#include <cstdint>
#include <vector>

constexpr int64_t RECOVERY_STRIDE = 11760;  // words: 10 sectors
constexpr int RECOVERY_MOST_NPAR = 16;
// The bytes of one value of every codeword (a row of a recovery file).
constexpr int64_t RECOVERY_VALUE_BYTES = 2 * RECOVERY_STRIDE;

// Where the codewords lie in a disc of `words` words (two a sample, from
// audio track 1's INDEX 01 to the end of the last audio track): codeword j
// is the words RECOVERY_STRIDE + j + k RECOVERY_STRIDE for k < `length`.
struct RecoveryLayout {
  int64_t words = 0;
  int64_t length = 0;  // L: the places of a codeword
};

// False for a disc too short to have a codeword, or too long for recovery
// data (more than 65535 - 16 strides).
bool recovery_layout(int64_t words, RecoveryLayout* layout);

// The first word and the word past the last that lie in codewords: damage
// outside them cannot be mended.
int64_t recovery_first_word(const RecoveryLayout& layout);
int64_t recovery_end_word(const RecoveryLayout& layout);

// GF(2^16) with x^16 + x^12 + x^3 + x + 1, alpha = x.
uint16_t gf16_mul(uint16_t a, uint16_t b);
uint16_t gf16_pow_alpha(int64_t e);  // alpha^e, any e >= 0

// The values S_i(j) (i < npar) of rows of codewords, by Horner's rule: a
// row is one word of each codeword (the RECOVERY_STRIDE words of one
// stride), rows in the disc's order. `values` is index-major: (i, j) at
// i * RECOVERY_STRIDE + j. A part of the rows summed on its own joins the
// sums before it with recovery_join.
struct RecoverySums {
  int npar = 0;
  int64_t rows = 0;  // rows added so far
  std::vector<uint16_t> values;
};
void recovery_start(RecoverySums* sums, int npar);
// `count` rows, one after another in memory: each RECOVERY_STRIDE words
// as little-endian bytes.
void recovery_add_rows(RecoverySums* sums, const unsigned char* rows, int64_t count);
// `part`, the rows right after those of `sums`, joined into it.
void recovery_join(RecoverySums* sums, const RecoverySums& part);

// The most the sums may use of the machine (the default: all it has), for
// tests that hold each way to the plain tables; false when the machine
// lacks it (the next way down is then used).
enum RecoverySimd { RECOVERY_PLAIN, RECOVERY_AVX2, RECOVERY_GFNI };
bool recovery_use(RecoverySimd most);

// The values of a disc's words, whole: the rows of its codewords.
void recovery_of_words(const unsigned char* words_le, const RecoveryLayout& layout, int npar, RecoverySums* sums);

// Mends one codeword of `length` places from its `syndromes` (npar values,
// S_0 first: the rip's values XOR the database's): the places k (0 the
// highest degree, as the layout counts them) and the values to XOR there.
// False when it has more damage than npar / 2 words, or its locator's roots
// are not all among its places.
// Where given, `likely` holds places to try first (those of a codeword
// next to this one: a scratch's burst damages the same rows of many); the
// places are then looked for among all only where those are not all of them.
bool recovery_mend(const uint16_t* syndromes, int npar, int64_t length, std::vector<int64_t>* places,
                   std::vector<uint16_t>* values, const std::vector<int64_t>* likely = nullptr);
