/*
 * Holds the recovery code to known results, from the field arithmetic up to the mending of a whole
 * disc. The disc, its damage and its CRC are generated, and the sums over it are compared with
 * published values, with sums joined from parts and with those of the plain tables. For mending,
 * the values of a sound and a damaged copy are XORed into syndromes, one codeword at a time, and
 * what recovery_mend finds is XORed into the damaged bytes. The way of summing is a setting
 * outside any RecoverySums, so the test that changes it sets it again at its end.
 */
#include "verify/recovery.h"
#include "verify/recovery_vectors.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<uint16_t> base64_words(const std::string& text) {
  std::vector<unsigned char> bytes(text.size());
  int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // EVP_DecodeBlock counts padding as decoded zero bytes, so each '=' takes one off: 172
  // characters with one '=' decode to 129 bytes, of which 128 are data. The text must have at
  // least two characters.
  size_t length = static_cast<size_t>(n) - static_cast<size_t>(std::count(text.end() - 2, text.end(), '='));
  std::vector<uint16_t> words;
  for (size_t i = 0; i + 1 < length; i += 2) words.push_back(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return words;
}

const char VECTOR[] =
    "DP5e7sS+kHjtAEb/o599As2tA3puoW+wuWA5hT1cZxCBRs0bU7Ow3jyLb97/pW1Yjt6H3pph7zKa+hFsT6Wct1r7IciaQ8QUhvzxCof3sJEnJ"
    "ZERL/LnLGrfbjkmdw6wZ0PJjSD5cmwGKFvLpslT/OYwc5M3fbmmFmVDJWRvQdE=";

}  // namespace

TEST(Recovery, LayoutOfADisc) {
  RecoveryLayout layout;
  ASSERT_TRUE(recovery_layout(9801 * 1176, &layout));
  // 11525976 words are 980 whole strides and a bit; the first and last whole strides hold no
  // codeword, which leaves 978 places.
  EXPECT_EQ(9801 * 1176 / RECOVERY_STRIDE - 2, layout.length);
  EXPECT_EQ(RECOVERY_STRIDE, recovery_first_word(layout));
  EXPECT_EQ(RECOVERY_STRIDE * (layout.length + 1), recovery_end_word(layout));
  EXPECT_FALSE(recovery_layout(3 * RECOVERY_STRIDE - 1, &layout));   // no codeword
  // 65520 strides, one more than the 65519 allowed.
  EXPECT_FALSE(recovery_layout((65535 - 15) * RECOVERY_STRIDE, &layout));  // too long for the data
}

TEST(Recovery, FieldArithmetic) {
  EXPECT_EQ(1, gf16_pow_alpha(0));
  EXPECT_EQ(0x100B, gf16_pow_alpha(16));  // x^16 = x^12 + x^3 + x + 1
  // The powers of alpha repeat after 65535, the count of nonzero elements in the field.
  EXPECT_EQ(gf16_pow_alpha(65535), gf16_pow_alpha(0));
  for (uint16_t a : {1, 2, 0x1234, 0xFFFF})
    for (uint16_t b : {3, 0x8000, 0xABCD}) EXPECT_EQ(gf16_mul(a, b), gf16_mul(b, a));
  EXPECT_EQ(0, gf16_mul(0, 0x1234));
}

// The published values of codewords 0-3 of disc "0 9801" (npar 16, given
// index-major for the four codewords), and its whole-disc CRC.
TEST(Recovery, ValuesOfThePublishedDisc) {
  std::vector<unsigned char> audio = vector_disc();
  // The CRC comes first: if the generated disc is wrong, the values below say nothing about the
  // summing.
  EXPECT_EQ(377539636u, disc_crc(audio));
  RecoveryLayout layout;
  ASSERT_TRUE(recovery_layout(static_cast<int64_t>(audio.size()) / 2, &layout));
  RecoverySums sums;
  recovery_of_words(audio.data(), layout, 16, &sums);
  std::vector<uint16_t> published = base64_words(VECTOR);
  ASSERT_EQ(64u, published.size());
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_EQ(published[static_cast<size_t>(i * 4 + j)], sums.values[static_cast<size_t>(i * RECOVERY_STRIDE + j)])
          << "S_" << i << "(" << j << ")";
  // Summed in parts that join in order: the same values.
  RecoverySums joined, part;
  recovery_start(&joined, 16);
  for (int64_t k = 0; k < layout.length; k += 100) {
    recovery_start(&part, 16);
    // Row k starts at stride k + 1, since the disc's first stride is in no codeword. The 978 rows
    // make nine parts of 100 and a last one of 78.
    recovery_add_rows(&part, audio.data() + 2 * RECOVERY_STRIDE * (k + 1), std::min<int64_t>(100, layout.length - k));
    recovery_join(&joined, part);
  }
  EXPECT_EQ(sums.values, joined.values);
}

// Every way the machine has of summing gives what the plain tables give,
// for each count of values (eight at a time, and those left), in batches
// of any count of rows, and in parts joined.
TEST(Recovery, EveryWayGivesThePlainValues) {
  std::vector<unsigned char> audio = vector_disc();
  RecoveryLayout layout;
  ASSERT_TRUE(recovery_layout(static_cast<int64_t>(audio.size()) / 2, &layout));
  const unsigned char* rows = audio.data() + RECOVERY_VALUE_BYTES;
  for (int npar : {16, 13, 8, 4, 1}) {
    // Set anew for each npar, because the loop below leaves a faster way chosen.
    recovery_use(RECOVERY_PLAIN);
    RecoverySums plain;
    recovery_of_words(audio.data(), layout, npar, &plain);
    for (RecoverySimd way : {RECOVERY_AVX2, RECOVERY_GFNI}) {
      if (!recovery_use(way)) continue;
      RecoverySums sums;
      recovery_start(&sums, npar);
      // Batch sizes run 1, 4, 13, 3, 10, 31 and on, always from 1 to 37, so the rows are split at
      // uneven points; the min cuts the last batch to the rows left.
      for (int64_t k = 0, batch = 1; k < layout.length; k += batch, batch = batch * 3 % 37 + 1)
        recovery_add_rows(&sums, rows + k * RECOVERY_VALUE_BYTES, std::min(batch, layout.length - k));
      EXPECT_EQ(layout.length, sums.rows);
      EXPECT_TRUE(sums.values == plain.values) << "npar " << npar << ", way " << way;
      // Parts that join in order, as workers sum them.
      RecoverySums joined, part;
      recovery_start(&joined, npar);
      for (int64_t k = 0; k < layout.length; k += 29) {
        recovery_start(&part, npar);
        recovery_add_rows(&part, rows + k * RECOVERY_VALUE_BYTES, std::min<int64_t>(29, layout.length - k));
        recovery_join(&joined, part);
      }
      EXPECT_TRUE(joined.values == plain.values) << "joined, npar " << npar << ", way " << way;
    }
  }
  recovery_use(RECOVERY_GFNI);
}

// The published damage: 2940 samples, 5868 damaged words inside the
// codewords, none over 4 a codeword; mended with npar 16 and with npar 8
// to the disc's CRC.
TEST(Recovery, MendsThePublishedDamage) {
  std::vector<unsigned char> audio = vector_disc();
  int64_t samples = static_cast<int64_t>(audio.size()) / 4;
  std::vector<unsigned char> damaged = vector_damage(audio);
  RecoveryLayout layout;
  ASSERT_TRUE(recovery_layout(samples * 2, &layout));
  int64_t inside = 0;
  std::vector<int> per_codeword(RECOVERY_STRIDE, 0);
  for (int64_t w = recovery_first_word(layout); w < recovery_end_word(layout); ++w) {
    if (audio[static_cast<size_t>(2 * w)] == damaged[static_cast<size_t>(2 * w)] &&
        audio[static_cast<size_t>(2 * w + 1)] == damaged[static_cast<size_t>(2 * w + 1)])
      continue;
    ++inside;
    // The codewords start one whole stride in, so the remainder is the codeword's number j.
    ++per_codeword[static_cast<size_t>(w % RECOVERY_STRIDE)];
  }
  // 2940 samples are 5880 words; the 12 missing here lie outside the codewords or in samples drawn
  // more than once.
  EXPECT_EQ(5868, inside);
  // Four is the most that npar 8 can mend, so the second pass below works right at its limit.
  EXPECT_EQ(4, *std::max_element(per_codeword.begin(), per_codeword.end()));
  RecoverySums database, rip;
  recovery_of_words(audio.data(), layout, 16, &database);
  recovery_of_words(damaged.data(), layout, 16, &rip);
  // S_i does not depend on npar, so the first 8 of the 16 values serve as the npar 8 sums.
  for (int npar : {16, 8}) {
    SCOPED_TRACE(npar);
    std::vector<unsigned char> mended = damaged;
    int64_t words = 0;
    for (int64_t j = 0; j < RECOVERY_STRIDE; ++j) {
      uint16_t syndromes[RECOVERY_MOST_NPAR];
      // The values are linear over XOR: the sound words cancel out and only the damage is left. An
      // undamaged codeword gives all zeros and must still succeed, with no places.
      for (int i = 0; i < npar; ++i)
        syndromes[i] = static_cast<uint16_t>(rip.values[static_cast<size_t>(i * RECOVERY_STRIDE + j)] ^
                                             database.values[static_cast<size_t>(i * RECOVERY_STRIDE + j)]);
      std::vector<int64_t> at;
      std::vector<uint16_t> values;
      ASSERT_TRUE(recovery_mend(syndromes, npar, layout.length, &at, &values)) << "codeword " << j;
      for (size_t e = 0; e < at.size(); ++e) {
        // Place k of codeword j back to its word in the disc: j = 3, k = 5 gives 11760 + 3 + 58800
        // = 70563.
        size_t w = static_cast<size_t>(RECOVERY_STRIDE + j + at[e] * RECOVERY_STRIDE);
        mended[2 * w] ^= static_cast<unsigned char>(values[e]);
        mended[2 * w + 1] ^= static_cast<unsigned char>(values[e] >> 8);
        ++words;
      }
    }
    EXPECT_EQ(5868, words);
    // The CRC covers exactly the words that lie in codewords, so damage left at the disc's ends
    // does not change it.
    EXPECT_EQ(377539636u, disc_crc(mended));
  }
}

// More damage than npar / 2 words in a codeword is refused, not mended wrong.
TEST(Recovery, RefusesWhatItCannotMend) {
  RecoveryLayout layout{RECOVERY_STRIDE * 40, 38};
  std::vector<unsigned char> audio(static_cast<size_t>(2 * layout.words));
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<unsigned char>(i * 7 + (i >> 9));
  std::vector<unsigned char> damaged = audio;
  // Five damaged words, all in codeword 3, against the four that npar 8 can mend; 37 is the last
  // of the 38 places.
  for (int64_t k : {0, 5, 9, 20, 37}) damaged[static_cast<size_t>(2 * (RECOVERY_STRIDE * (k + 1) + 3))] ^= 0x5A;
  RecoverySums database, rip;
  recovery_of_words(audio.data(), layout, 8, &database);
  recovery_of_words(damaged.data(), layout, 8, &rip);
  uint16_t syndromes[8];
  for (int i = 0; i < 8; ++i)
    syndromes[i] = static_cast<uint16_t>(rip.values[static_cast<size_t>(i * RECOVERY_STRIDE + 3)] ^
                                         database.values[static_cast<size_t>(i * RECOVERY_STRIDE + 3)]);
  std::vector<int64_t> at;
  std::vector<uint16_t> values;
  EXPECT_FALSE(recovery_mend(syndromes, 8, layout.length, &at, &values));
  // Four of them are within npar 8.
  damaged[static_cast<size_t>(2 * (RECOVERY_STRIDE * 38 + 3))] = audio[static_cast<size_t>(2 * (RECOVERY_STRIDE * 38 + 3))];
  recovery_of_words(damaged.data(), layout, 8, &rip);
  for (int i = 0; i < 8; ++i)
    syndromes[i] = static_cast<uint16_t>(rip.values[static_cast<size_t>(i * RECOVERY_STRIDE + 3)] ^
                                         database.values[static_cast<size_t>(i * RECOVERY_STRIDE + 3)]);
  ASSERT_TRUE(recovery_mend(syndromes, 8, layout.length, &at, &values));
  // The order is compared too: places are expected ascending, and in place of anything the refused
  // call left in the vector.
  EXPECT_EQ((std::vector<int64_t>{0, 5, 9, 20}), at);
}
