#include "common/audio_input.h"

#include <algorithm>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace {

// Flips bytes at `fraction` of the file: a frame there is damaged.
void damage(const std::string& path, double fraction) {
  std::string data = read_file(path);
  size_t at = static_cast<size_t>(static_cast<double>(data.size()) * fraction);
  for (size_t i = at; i < at + 16; ++i) data[i] = static_cast<char>(data[i] ^ 0x5A);
  write_file(path, data);
}

// A pass read in order, in pieces of uneven sizes, from `from` to `to`; the
// first failure's reason, or "" when every piece was the PCM and the end
// checks passed.
std::string read_pass(const std::string& path, const std::string& pcm, int threads, int64_t from, int64_t to) {
  AudioInput input;
  Failure failure;
  if (!audio_input_open(path.c_str(), &input, &failure)) return "open: " + failure.reason;
  audio_input_begin_pass(&input, threads);
  std::string err;
  std::mt19937 rnd(static_cast<unsigned>(threads));
  std::string got;
  for (int64_t at = from; at < to && err.empty();) {
    int64_t n = std::min<int64_t>(1 + static_cast<int64_t>(rnd() % 300000), to - at);
    got.assign(static_cast<size_t>(n), '\0');
    if (!audio_input_read(&input, at, reinterpret_cast<unsigned char*>(&got[0]), n, &err)) break;
    if (pcm.compare(static_cast<size_t>(at), static_cast<size_t>(n), got) != 0) err = "other bytes at " + std::to_string(at);
    at += n;
  }
  if (err.empty() && !audio_input_finish(&input, &err) && err.empty()) err = "finish";
  return err;
}

// A long FLAC or WavPack file read in one pass is decoded in ranges on
// several threads: the same bytes, the end checks and the MD5 as one
// decoder gives them, the faults of any range found, and a wrong seek table
// read by decoding on.
TEST(DecodedInRanges, ThePcmTheChecksAndTheFaults) {
  if (!have_program("flac")) GTEST_SKIP() << "the flac program is not installed";
  TempDir dir;
  std::string pcm = nonzero_bytes(20 * 1024 * 1024 + 2352 * 7, 9);
  std::string path = make_compressed(dir, "r.flac", pcm);
  int64_t size = static_cast<int64_t>(pcm.size());
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ("", read_pass(path, pcm, threads, 0, size));
    EXPECT_EQ("", read_pass(path, pcm, threads, 588, size - 5000));  // a shifted pass: the rest is checked at the end
  }
  if (have_program("wavpack")) {
    std::string packed = make_compressed(dir, "r.wv", pcm);
    for (int threads : {1, 4}) EXPECT_EQ("", read_pass(packed, pcm, threads, 0, size)) << "WavPack " << threads;
    for (double at : {0.03, 0.5, 0.97}) {
      write_file(dir.path("d.wv"), read_file(packed));
      damage(dir.path("d.wv"), at);
      for (int threads : {1, 4})
        EXPECT_NE(std::string::npos, read_pass(dir.path("d.wv"), pcm, threads, 0, size).find("damaged"))
            << at << " " << threads;
    }
  }
  std::string spoilt = dir.path("s.flac");
  write_file(spoilt, read_file(path));
  spoil_seek_table(spoilt);
  for (int threads : {1, 4}) EXPECT_EQ("", read_pass(spoilt, pcm, threads, 0, size)) << threads;
  for (double at : {0.03, 0.5, 0.97}) {
    SCOPED_TRACE(at);
    std::string damaged = dir.path("d.flac");
    write_file(damaged, read_file(path));
    damage(damaged, at);
    for (int threads : {1, 4}) EXPECT_NE(std::string::npos, read_pass(damaged, pcm, threads, 0, size).find("damaged"));
  }
  std::string wrong = dir.path("m.flac");
  std::string data = read_file(path);
  data[30] = static_cast<char>(data[30] ^ 1);  // a byte of STREAMINFO's MD5
  write_file(wrong, data);
  for (int threads : {1, 4})
    EXPECT_EQ("its audio does not match the MD5 checksum of its header: the file is damaged",
              read_pass(wrong, pcm, threads, 0, size));
}

// Every kind of input opened the same way and read at any byte: raw audio,
// a WAV file (a LIST chunk before its data, bytes after it), a cue sheet's
// MOTOROLA (read swapped), a FLAC file; a FIFO is refused as no regular file.
TEST(AudioInput, EveryKindReadAtAnyByte) {
  TempDir dir;
  std::string pcm = nonzero_bytes(50 * 2352 + 8, 4);
  write_file(dir.path("a.raw"), pcm);
  std::string riff = "RIFF" + std::string(4, '\0') + "WAVE";
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  std::string fmt = "fmt " + le32(16) + std::string{1, 0, 2, 0} + le32(44100) + le32(176400) + std::string{4, 0, 16, 0};
  write_file(dir.path("a.wav"), riff + "LIST" + le32(4) + "INFO" + fmt + "data" + le32(uint32_t(pcm.size())) + pcm + "tail");
  std::string swapped = pcm;
  for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  write_file(dir.path("m.raw"), swapped);
  std::vector<std::pair<std::string, bool>> kinds = {{"a.raw", false}, {"a.wav", false}, {"m.raw", true}};
  if (have_program("flac")) kinds.push_back({make_compressed(dir, "a.flac", pcm).substr(dir.dir.size() + 1), false});
  for (const auto& [name, swap] : kinds) {
    SCOPED_TRACE(name);
    AudioInput input;
    Failure failure;
    ASSERT_TRUE(audio_input_open(dir.path(name).c_str(), &input, &failure)) << failure.reason;
    input.swap = swap;
    ASSERT_EQ(static_cast<int64_t>(pcm.size()), input.data_bytes);
    for (auto [at, n] : std::vector<std::pair<int64_t, int64_t>>{{0, 10}, {3, 2353}, {int64_t(pcm.size()) - 5, 5}, {1, 1}}) {
      std::string got(static_cast<size_t>(n), '\0');
      std::string err;
      ASSERT_TRUE(audio_input_read(&input, at, reinterpret_cast<unsigned char*>(&got[0]), n, &err)) << err;
      EXPECT_EQ(pcm.substr(static_cast<size_t>(at), static_cast<size_t>(n)), got) << at;
    }
    SoundExtent extent = input.extent;
    std::string err;
    ASSERT_TRUE(audio_input_scan_zeros(&input, &extent, &err)) << err;
    EXPECT_EQ(static_cast<int64_t>(pcm.size()), extent.nonzero_bytes);
    std::string rest;
    EXPECT_TRUE(audio_input_finish(&input, &err)) << err;
  }
  ASSERT_EQ(0, mkfifo(dir.path("fifo").c_str(), 0600));
  AudioInput input;
  Failure failure;
  EXPECT_FALSE(audio_input_open(dir.path("fifo").c_str(), &input, &failure));
  EXPECT_NE(0, failure.error_number);
}

}  // namespace
