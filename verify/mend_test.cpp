#include "verify/mend.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "verify/recovery_vectors.h"

namespace {

// The recovery file of `audio` (npar values of each codeword, index-major,
// 16-bit little-endian), and an entry of the disc whose syndrome it is.
std::string recovery_file(const std::vector<unsigned char>& audio, int npar) {
  RecoveryLayout layout;
  recovery_layout(static_cast<int64_t>(audio.size()) / 2, &layout);
  RecoverySums sums;
  recovery_of_words(audio.data(), layout, npar, &sums);
  std::string file;
  for (uint16_t v : sums.values) {
    file.push_back(static_cast<char>(v & 0xFF));
    file.push_back(static_cast<char>(v >> 8));
  }
  return file;
}

CtdbEntry entry_of(const std::string& file, int npar, uint32_t crc, int confidence, const char* id) {
  std::string syndrome;
  for (int i = 0; i < npar; ++i) syndrome += file.substr(static_cast<size_t>(i) * 23520, 2);
  std::vector<unsigned char> text(4 * syndrome.size() / 3 + 4);
  int n = EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(syndrome.data()),
                          static_cast<int>(syndrome.size()));
  CtdbEntry e;
  e.syndrome.assign(reinterpret_cast<char*>(text.data()), static_cast<size_t>(n));
  e.crc32 = crc;
  e.confidence = confidence;
  e.npar = npar;
  e.id = id;
  return e;
}

void pass_over(MendPass* pass, const std::vector<unsigned char>& audio) {
  // In pieces of odd sizes, as a pass hands them.
  for (size_t at = 0; at < audio.size();) {
    size_t n = std::min<size_t>(audio.size() - at, 100003);
    mend_pass_add(pass, audio.data() + at, static_cast<int64_t>(n));
    at += n;
  }
}

}  // namespace

// The published damage, mended from the recovery data of entries held to
// their syndromes: with npar 16 and 8, guarded by the disc's CRC.
TEST(Mend, ThePublishedDamageFromItsEntry) {
  std::vector<unsigned char> audio = vector_disc();
  std::vector<unsigned char> damaged = vector_damage(audio);
  std::string file16 = recovery_file(audio, 16);
  for (int npar : {16, 8}) {
    SCOPED_TRACE(npar);
    std::string file = file16.substr(0, static_cast<size_t>(npar) * 23520);
    // Another disc's entry of higher confidence is passed over.
    std::vector<unsigned char> other = audio;
    other[2 * RECOVERY_STRIDE * 5] ^= 1;  // in codeword 0
    std::vector<CtdbEntry> entries = {entry_of(recovery_file(other, npar), npar, 1, 9, "2"),
                                      entry_of(file16, 16, 377539636u, 3, "1")};
    MendData data;
    std::string why;
    ASSERT_TRUE(mend_data_of_file(file, entries, &data, &why)) << why;
    EXPECT_EQ("1", data.entry->id);
    EXPECT_EQ(npar, data.npar);
    MendPass pass;
    ASSERT_TRUE(mend_pass_start(&pass, static_cast<int64_t>(damaged.size()), npar, &why)) << why;
    pass_over(&pass, damaged);
    EXPECT_EQ(disc_crc(damaged), pass.crc);
    // The same in parts of rows, summed on their own and joined in order.
    MendPass joined;
    ASSERT_TRUE(mend_pass_start(&joined, static_cast<int64_t>(damaged.size()), npar, &why));
    for (int64_t row = 0; row < joined.layout.length; row += 77) {
      MendPart part;
      mend_part_start(&part, npar);
      int64_t count = std::min<int64_t>(77, joined.layout.length - row);
      mend_part_add_rows(&part, damaged.data() + 2 * RECOVERY_STRIDE * (row + 1), count);
      mend_pass_join(&joined, part);
    }
    EXPECT_EQ(pass.crc, joined.crc);
    EXPECT_EQ(pass.rip.values, joined.rip.values);
    MendOutcome outcome;
    mend_finish(pass, data, &outcome);
    EXPECT_EQ(5868u, outcome.patches.size());
    EXPECT_TRUE(outcome.unmended.empty());
    EXPECT_EQ(377539636u, outcome.crc);
    EXPECT_TRUE(outcome.matches);
    for (const MendPatch& p : outcome.patches) {
      damaged[static_cast<size_t>(2 * p.word)] ^= static_cast<unsigned char>(p.value);
      damaged[static_cast<size_t>(2 * p.word + 1)] ^= static_cast<unsigned char>(p.value >> 8);
    }
    // Mended where the codewords lie; what lies outside them stays damaged.
    size_t from = static_cast<size_t>(2 * recovery_first_word(pass.layout));
    size_t to = static_cast<size_t>(2 * recovery_end_word(pass.layout));
    EXPECT_TRUE(std::equal(damaged.begin() + from, damaged.begin() + to, audio.begin() + from));
    EXPECT_FALSE(damaged == audio);
    damaged = vector_damage(audio);
  }
}

TEST(Mend, DataThatIsNotThisDiscsIsRefused) {
  std::vector<unsigned char> audio = vector_disc();
  std::string file = recovery_file(audio, 8);
  std::vector<unsigned char> other = audio;
  other[2 * RECOVERY_STRIDE * 7] ^= 0x40;  // in codeword 0
  std::vector<CtdbEntry> entries = {entry_of(recovery_file(other, 8), 8, 1, 5, "7")};
  MendData data;
  std::string why;
  EXPECT_FALSE(mend_data_of_file(file, entries, &data, &why));
  EXPECT_EQ("it belongs to none of the entries of this disc", why);
  EXPECT_FALSE(mend_data_of_file(file.substr(0, 1000), entries, &data, &why));
  EXPECT_EQ("it is not recovery data: 1000 Bytes, not 4, 8 or 16 x 23520", why);
}

// A burst past what npar 8 mends (5 rows of a codeword) is not mended, and
// the guard fails: nothing would be kept.
TEST(Mend, DamagePastWhatItMendsFailsTheGuard) {
  std::vector<unsigned char> audio = vector_disc();
  std::string file = recovery_file(audio, 8);
  std::vector<CtdbEntry> entries = {entry_of(file, 8, 377539636u, 5, "4")};
  std::vector<unsigned char> damaged = audio;
  for (int64_t row = 10; row < 15; ++row) damaged[static_cast<size_t>(2 * (RECOVERY_STRIDE * row + 77))] ^= 0x21;
  MendData data;
  std::string why;
  ASSERT_TRUE(mend_data_of_file(file, entries, &data, &why));
  MendPass pass;
  ASSERT_TRUE(mend_pass_start(&pass, static_cast<int64_t>(damaged.size()), 8, &why));
  pass_over(&pass, damaged);
  MendOutcome outcome;
  mend_finish(pass, data, &outcome);
  EXPECT_EQ(std::vector<int64_t>{77}, outcome.unmended);
  EXPECT_FALSE(outcome.matches);
}
