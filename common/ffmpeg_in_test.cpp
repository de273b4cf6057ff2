#include "common/ffmpeg_in.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace {

void put32(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The parts of a Monkey's Audio file in the order they lie, after its
// 52-byte descriptor: the APE header, the seek table, the original file's
// header, the frames, its trailing bytes.
struct ApeParts {
  std::string header = std::string(24, 'h'), seek_table = std::string(8, 's'), header_data = std::string(44, 'w'),
              frames = nonzero_bytes(5000, 3), terminating = std::string(10, 't');
};

// The file, its descriptor's MD5 the one the format defines: of the header
// data, the frames and the trailing bytes, then of the APE header and the
// seek table (computed here from the parts, not from the file's layout).
std::string ape_file(const ApeParts& p, unsigned version, const std::string& tag = "") {
  std::string d(52, '\0');
  std::memcpy(&d[0], "MAC ", 4);
  d[4] = static_cast<char>(version & 0xFF);
  d[5] = static_cast<char>(version >> 8);
  put32(&d, 8, 52);
  put32(&d, 12, static_cast<uint32_t>(p.header.size()));
  put32(&d, 16, static_cast<uint32_t>(p.seek_table.size()));
  put32(&d, 20, static_cast<uint32_t>(p.header_data.size()));
  put32(&d, 24, static_cast<uint32_t>(p.frames.size()));
  put32(&d, 32, static_cast<uint32_t>(p.terminating.size()));
  std::string in_order = p.header_data + p.frames + p.terminating + p.header + p.seek_table;
  MD5(reinterpret_cast<const unsigned char*>(in_order.data()), in_order.size(),
      reinterpret_cast<unsigned char*>(&d[36]));
  return tag + d + p.header + p.seek_table + p.header_data + p.frames + p.terminating + "APETAGEX and more";
}

// The row's check of the file's own bytes, on `bytes` written to a file.
bool check(const std::string& bytes, std::string* err) {
  TempDir dir;
  write_file(dir.path("x.ape"), bytes);
  int fd = open_file(dir.path("x.ape"));
  DecodedAudio audio;
  audio.row = &APE_IN;
  audio.decoder.reset(new Decoder);
  audio.decoder->fd = fd;
  audio.decoder->file_size = static_cast<int64_t>(bytes.size());
  bool ok = APE_IN.check_file(&audio, err);
  close(fd);
  return ok;
}

// A damaged byte in any part that the MD5 covers is found; the descriptor's
// own fields are not in it, and a file of a version without one passes.
TEST(ApeFileCheck, TheHeadersMd5CoversEveryPartButTheTag) {
  ApeParts parts;
  std::string good = ape_file(parts, 3990);
  std::string err;
  EXPECT_TRUE(check(good, &err)) << err;
  EXPECT_TRUE(check(ape_file(parts, 3990, std::string("ID3\x04\0\0\0\0\0\x10", 10) + std::string(16, 'i')), &err))
      << err;
  size_t start = 52;
  struct Damage {
    const char* part;
    size_t at;
  } damages[] = {{"APE header", start + 3},
                 {"seek table", start + 24 + 5},
                 {"header data", start + 32 + 1},
                 {"frames", start + 76 + 2500},
                 {"trailing bytes", start + 76 + 5000 + 9}};
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.part);
    std::string bad = good;
    bad[d.at] ^= 0x20;
    err.clear();
    EXPECT_FALSE(check(bad, &err));
    EXPECT_EQ("its bytes do not match the MD5 checksum of its header: the file is damaged", err);
  }
  // The tag after the audio is not in it.
  std::string tagged = good;
  tagged[tagged.size() - 3] ^= 0x20;
  EXPECT_TRUE(check(tagged, &err)) << err;
  // Before 3.98 there is no MD5 to check.
  std::string old = ape_file(parts, 3970);
  old[start + 76 + 2500] ^= 0x20;
  EXPECT_TRUE(check(old, &err)) << err;
  // A descriptor that says more than the file holds.
  err.clear();
  EXPECT_FALSE(check(good.substr(0, start + 76 + 4000), &err));
  EXPECT_EQ("it is cut short: its descriptor says more bytes than the file holds", err);
}

}  // namespace
