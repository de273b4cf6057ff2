#include "common/decoded.h"
#include "common/decoders.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace {

class Decoded : public ::testing::TestWithParam<const char*> {};

// Reads in any order, of any length, from any byte (not only whole
// samples), hand out the PCM the file was made from: forward, back, after
// the end was reached, and from the start again.
TEST_P(Decoded, AnyStretchIsThePcmItWasMadeFrom) {
  const char* name = GetParam();
  const std::string extension = std::strrchr(name, '.');
  const char* program = extension == ".flac" ? "flac" : extension == ".wv" ? "wavpack" : "ffmpeg";
  if (!have_program(program)) GTEST_SKIP() << "the " << program << " program is not installed";
  TempDir dir;
  std::string pcm = nonzero_bytes(200 * 2352 + 1000, 5);
  std::string path = make_compressed(dir, name, pcm);
  if (name[0] == 's') spoil_seek_table(path);
  int fd = open_file(path);
  DecodedAudio audio;
  std::string err;
  const char* format = extension == ".flac" ? "FLAC" : extension == ".wv" ? "WavPack" : extension == ".m4a" ? "ALAC" : "TTA";
  ASSERT_TRUE(decoded_open(&audio, fd, find_decoder(format), &err)) << err;
  EXPECT_TRUE(is_cd_audio(audio.wave));
  ASSERT_EQ(static_cast<int64_t>(pcm.size()), audio.bytes);

  std::mt19937 rnd(3);
  std::vector<std::pair<int64_t, int64_t>> reads = {
      {0, 1000}, {1000, 5000}, {static_cast<int64_t>(pcm.size()) - 7, 7}, {3, 9}, {0, static_cast<int64_t>(pcm.size())},
      {250000, 70000}, {249999, 2}, {static_cast<int64_t>(pcm.size()) - 100000, 100000}};
  for (int i = 0; i < 40; ++i) {
    int64_t at = rnd() % pcm.size();
    int64_t n = 1 + rnd() % (pcm.size() - at < 60000 ? pcm.size() - at : 60000);
    reads.push_back({at, n});
  }
  std::string got;
  for (auto [at, n] : reads) {
    SCOPED_TRACE(std::to_string(at) + "+" + std::to_string(n));
    got.assign(static_cast<size_t>(n), '\0');
    ASSERT_TRUE(decoded_read(&audio, at, reinterpret_cast<unsigned char*>(&got[0]), n, &err)) << err;
    ASSERT_EQ(pcm.substr(static_cast<size_t>(at), static_cast<size_t>(n)), got);
  }
  unsigned char byte;
  EXPECT_FALSE(decoded_read(&audio, audio.bytes, &byte, 1, &err));
  audio = DecodedAudio();
  close(fd);
}

// s.flac: a FLAC file whose seek table is wrong is read by decoding on.
// t.m4a, t.tta: seeks by the demuxer's index, then decoding on to the byte.
INSTANTIATE_TEST_SUITE_P(Formats, Decoded, ::testing::Values("t.flac", "t.wv", "s.flac", "t.m4a", "t.tta"));


}  // namespace
