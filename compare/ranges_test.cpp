#include "compare/ranges.h"

#include <gtest/gtest.h>

#include <string>

#include "compare/block_diff.h"
#include "tests/test_util.h"

namespace {

constexpr int64_t BLOCK = 10000;

AudioInput opened(const std::string& path) {
  AudioInput in;
  Failure failure;
  EXPECT_TRUE(audio_input_open(path.c_str(), &in, &failure)) << failure.reason;
  return in;
}

}  // namespace

// Each block's result from the ranges is the block's own, on any number of
// threads, from the files' read places on.
TEST(Ranges, EveryBlockAsOneThreadCountsIt) {
  TempDir dir;
  std::string a = nonzero_bytes(3 * 1000 * 1000 + 4321, 3);
  std::string b = a;
  for (size_t at : {size_t(5), size_t(9999), size_t(10000), size_t(1234567), size_t(2999999), b.size() - 1})
    b[at] = static_cast<char>(b[at] ^ 0x40);
  for (size_t at = 2000000; at < 2000000 + 30000; at += 7) b[at] = static_cast<char>(b[at] + 1);
  write_file(dir.path("a.raw"), a);
  write_file(dir.path("b.raw"), "xy" + b);
  int64_t common = static_cast<int64_t>(a.size());
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    AudioInput in_a = opened(dir.path("a.raw")), in_b = opened(dir.path("b.raw"));
    in_b.position = 2;  // its audio from byte 2 on
    RangeComparePtr r = ranges_start(&in_a, &in_b, common, BLOCK, threads);
    for (int64_t i = 0; i * BLOCK < common; ++i) {
      size_t at = static_cast<size_t>(i * BLOCK), n = static_cast<size_t>(std::min(BLOCK, common - i * BLOCK));
      const unsigned char* x = reinterpret_cast<const unsigned char*>(a.data()) + at;
      const unsigned char* y = reinterpret_cast<const unsigned char*>(b.data()) + at;
      BlockResult result;
      Failure failure;
      ASSERT_TRUE(ranges_block(r.get(), i, &result, &failure)) << failure.reason;
      ASSERT_EQ(count_differences(x, y, n), result.count) << i;
      ASSERT_EQ(result.count ? first_difference(x, y, n) : -1, result.first) << i;
    }
  }
}

// A file that ends before the common length: the block there names it.
TEST(Ranges, AShortFileIsNamed) {
  TempDir dir;
  std::string a = nonzero_bytes(2 * 1000 * 1000, 4);
  write_file(dir.path("a.raw"), a);
  write_file(dir.path("b.raw"), a.substr(0, 1500000));
  AudioInput in_a = opened(dir.path("a.raw")), in_b = opened(dir.path("b.raw"));
  RangeComparePtr r = ranges_start(&in_a, &in_b, static_cast<int64_t>(a.size()), BLOCK, 4);
  BlockResult result;
  Failure failure;
  int64_t i = 0;
  while (ranges_block(r.get(), i, &result, &failure)) ++i;
  EXPECT_EQ(100, i);  // the chunks of 1 MB before the one that cannot be read whole
  EXPECT_EQ(dir.path("b.raw"), failure.name);
  EXPECT_FALSE(failure.reason.empty());
}
