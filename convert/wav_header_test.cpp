/*
 * Checks the header's byte layout, the lengths for empty input and the largest size accepted, all
 * in memory.
 */
#include "convert/wav_header.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(WavHeader, BytesInFileOrder) {
  WavHeader h;
  ASSERT_TRUE(build_wav_header(0x01020304, &h));
  unsigned char b[WAV_HEADER_BYTES];
  encode_wav_header(h, b);
  // The RIFF length is 0x01020304 + 36 = 0x01020328, stored lowest byte first. The four bytes of
  // each length differ, so a swapped order cannot pass.
  const unsigned char expected[WAV_HEADER_BYTES] = {
      'R', 'I', 'F', 'F', 0x28, 0x03, 0x02, 0x01, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
      16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0,
      'd', 'a', 't', 'a', 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(0, std::memcmp(expected, b, WAV_HEADER_BYTES));
}

TEST(WavHeader, EmptyInput) {
  WavHeader h;
  ASSERT_TRUE(build_wav_header(0, &h));
  EXPECT_EQ(36u, h.riff_length);
  EXPECT_EQ(0u, h.data_length);
}

TEST(WavHeader, SizeLimit) {
  WavHeader h;
  EXPECT_TRUE(build_wav_header(WAV_MAX_DATA_BYTES, &h));
  EXPECT_EQ(0xFFFFFFFFu, h.riff_length);
  EXPECT_FALSE(build_wav_header(WAV_MAX_DATA_BYTES + 1, &h));
  EXPECT_FALSE(build_wav_header(5000000000LL, &h));
}
