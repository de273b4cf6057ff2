#include "common/decoded.h"

#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace {

// The files are made by the formats' own programs from known PCM.
bool have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string make(const TempDir& dir, const std::string& name, const std::string& pcm) {
  std::string raw = dir.path(name + ".raw");
  write_file(raw, pcm);
  std::string out = dir.path(name);
  std::string cmd = name.size() > 5 && name.substr(name.size() - 5) == ".flac"
                        ? "flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
                          "--sample-rate=44100 --blocksize=1152 -S 0.5s -o '" + out + "' '" + raw + "'"
                        : "wavpack -q -y --raw-pcm=44100,16,2 '" + raw + "' -o '" + out + "'";
  EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
  return out;
}

// Halves the stream offset of every seek point but the first: the frames
// stay whole (`flac -t` passes), a seek by the table fails.
void spoil_seek_table(const std::string& path) {
  std::string data = read_file(path);
  for (size_t at = 4; at + 4 <= data.size();) {
    unsigned char head = static_cast<unsigned char>(data[at]);
    size_t length = (size_t(static_cast<unsigned char>(data[at + 1])) << 16) |
                    (size_t(static_cast<unsigned char>(data[at + 2])) << 8) | static_cast<unsigned char>(data[at + 3]);
    if ((head & 0x7F) == 3) {
      for (size_t k = 1; k < length / 18; ++k) {
        size_t p = at + 4 + 18 * k + 8;
        uint64_t offset = 0;
        for (int i = 0; i < 8; ++i) offset = offset << 8 | static_cast<unsigned char>(data[p + static_cast<size_t>(i)]);
        offset /= 2;
        for (int i = 7; i >= 0; --i, offset >>= 8) data[p + static_cast<size_t>(i)] = static_cast<char>(offset & 0xFF);
      }
    }
    if (head & 0x80) break;
    at += 4 + length;
  }
  write_file(path, data);
}

class Decoded : public ::testing::TestWithParam<const char*> {};

// Reads in any order, of any length, from any byte (not only whole
// samples), hand out the PCM the file was made from: forward, back, after
// the end was reached, and from the start again.
TEST_P(Decoded, AnyStretchIsThePcmItWasMadeFrom) {
  const char* name = GetParam();
  if (!have("flac") || !have("wavpack")) GTEST_SKIP() << "the flac and wavpack programs are not installed";
  TempDir dir;
  std::string pcm = nonzero_bytes(200 * 2352 + 1000, 5);
  std::string path = make(dir, name, pcm);
  if (name[0] == 's') spoil_seek_table(path);
  int fd = open_file(path);
  DecodedAudio audio;
  std::string err;
  ASSERT_TRUE(decoded_open(&audio, fd, name[2] == 'f' ? "FLAC" : "WavPack", &err)) << err;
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
INSTANTIATE_TEST_SUITE_P(Formats, Decoded, ::testing::Values("t.flac", "t.wv", "s.flac"));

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
  int fd = open_file(path);
  DecodedAudio audio;
  std::string err;
  const char* format = path.substr(path.size() - 3) == ".wv" ? "WavPack" : "FLAC";
  if (!decoded_open(&audio, fd, format, &err)) return "open: " + err;
  decoded_begin_pass(&audio, threads);
  std::mt19937 rnd(static_cast<unsigned>(threads));
  std::string got;
  for (int64_t at = from; at < to && err.empty();) {
    int64_t n = std::min<int64_t>(1 + static_cast<int64_t>(rnd() % 300000), to - at);
    got.assign(static_cast<size_t>(n), '\0');
    if (!decoded_read(&audio, at, reinterpret_cast<unsigned char*>(&got[0]), n, &err)) break;
    if (pcm.compare(static_cast<size_t>(at), static_cast<size_t>(n), got) != 0) err = "other bytes at " + std::to_string(at);
    at += n;
  }
  if (err.empty() && !decoded_finish(&audio, &err) && err.empty()) err = "finish";
  audio = DecodedAudio();
  close(fd);
  return err;
}

// A long FLAC or WavPack file read in one pass is decoded in ranges on
// several threads: the same bytes, the end checks and the MD5 as one
// decoder gives them, the faults of any range found, and a wrong seek table
// read by decoding on.
TEST(DecodedInRanges, ThePcmTheChecksAndTheFaults) {
  if (!have("flac")) GTEST_SKIP() << "the flac program is not installed";
  TempDir dir;
  std::string pcm = nonzero_bytes(20 * 1024 * 1024 + 2352 * 7, 9);
  std::string path = make(dir, "r.flac", pcm);
  int64_t size = static_cast<int64_t>(pcm.size());
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ("", read_pass(path, pcm, threads, 0, size));
    EXPECT_EQ("", read_pass(path, pcm, threads, 588, size - 5000));  // a shifted pass: the rest is checked at the end
  }
  if (have("wavpack")) {
    std::string packed = make(dir, "r.wv", pcm);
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

}  // namespace
