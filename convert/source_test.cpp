#include "convert/source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/scan.h"
#include "tests/test_util.h"

namespace {

// One FILE of a test disc: its bytes on disk and how the source reads them.
struct FileSpec {
  std::string bytes;  // the file as it is stored
  int kind;           // 0 raw, 1 MOTOROLA, 2 WAVE
};

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

// A WAV file whose data follows a LIST chunk, as other programs write them.
std::string wav_with_list(const std::string& audio) {
  std::string fmt = "fmt " + le32(16) + std::string("\x01\x00\x02\x00\x44\xac\x00\x00\x10\xb1\x02\x00\x04\x00\x10\x00", 16);
  std::string list = "LIST" + le32(12) + "INFOISFTabcd";
  std::string body = "WAVE" + fmt + list + "data" + le32(static_cast<uint32_t>(audio.size())) + audio;
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

std::string swapped(std::string s) {
  for (size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
  return s;
}

// Opens the FILEs of `specs` as a disc of their audio in order; `disc`
// gets the disc's audio bytes as a player hears them.
void make_source(const TempDir& dir, const std::vector<FileSpec>& specs, AudioSource* source,
                 std::string* disc) {
  int64_t at = 0;
  for (size_t i = 0; i < specs.size(); ++i) {
    std::string path = dir.path("f" + std::to_string(i));
    write_file(path, specs[i].bytes);
    AudioInput f;
    f.fd.reset(open_file(path));
    f.name = path;
    SoundExtent e;
    std::string err;
    ASSERT_TRUE(scan_sound_extent(f.fd.fd, &e, &err)) << err;
    f.data_start = specs[i].kind == 2 ? e.header_bytes : 0;
    f.data_bytes = specs[i].kind == 2 ? e.data_bytes : e.file_size;
    f.swap = specs[i].kind == 1;
    std::string audio = specs[i].bytes.substr(static_cast<size_t>(f.data_start), static_cast<size_t>(f.data_bytes));
    *disc += f.swap ? swapped(audio) : audio;
    AudioSegment seg;
    seg.file = static_cast<int>(i);
    seg.length = f.data_bytes;
    seg.disc_offset = at;
    at += f.data_bytes;
    source->segments.push_back(seg);
    source->files.push_back(std::move(f));
  }
  source->audio_bytes = at;
}

// The shifted disc as the source must give it: byte q is the disc's byte
// q + read_offset, zero off the disc.
std::string model(const std::string& disc, int64_t read_offset) {
  std::string out(disc.size(), '\0');
  for (int64_t q = 0; q < static_cast<int64_t>(disc.size()); ++q) {
    int64_t at = q + read_offset;
    if (at >= 0 && at < static_cast<int64_t>(disc.size())) out[static_cast<size_t>(q)] = disc[static_cast<size_t>(at)];
  }
  return out;
}

}  // namespace

TEST(Source, ShiftedWindowOverTheFiles) {
  const std::string a = nonzero_bytes(3 * 2352 + 100, 1), b = nonzero_bytes(2 * 2352 + 8, 2),
                    c = nonzero_bytes(1000, 3);
  const std::vector<FileSpec> one = {{a, 0}};
  const std::vector<FileSpec> three = {{a, 0}, {b, 1}, {wav_with_list(c), 2}};
  const struct {
    const char* what;
    std::vector<FileSpec> files;
    int64_t read_offset;
  } cases[] = {
      {"one FILE, no shift", one, 0},
      {"one FILE, +1 sample", one, 4},
      {"one FILE, -1 sample", one, -4},
      {"one FILE, +588 bytes", one, 588},
      {"one FILE, -588 bytes", one, -588},
      {"one FILE, +1 sector", one, 2352},
      {"one FILE, -1 sector", one, -2352},
      {"one FILE, all of it", one, static_cast<int64_t>(a.size())},
      {"raw, MOTOROLA and WAVE with LIST, no shift", three, 0},
      {"raw, MOTOROLA and WAVE, +588", three, 588},
      {"raw, MOTOROLA and WAVE, -588", three, -588},
      {"more than the first FILE's length", three, static_cast<int64_t>(a.size()) + 10},
      {"less than minus the last FILE's length", three, -1010},
  };
  for (const auto& c0 : cases) {
    SCOPED_TRACE(c0.what);
    TempDir dir;
    AudioSource source;
    std::string disc;
    make_source(dir, c0.files, &source, &disc);
    source.read_offset = c0.read_offset;
    std::string expected = model(disc, c0.read_offset);
    // Read whole, and in odd pieces that cut samples and FILEs.
    for (int64_t piece : {static_cast<int64_t>(disc.size()), int64_t(777), int64_t(1)}) {
      std::string got(disc.size(), 'x');
      Failure failure;
      for (int64_t q = 0; q < static_cast<int64_t>(disc.size()); q += piece) {
        int64_t n = std::min<int64_t>(piece, static_cast<int64_t>(disc.size()) - q);
        ASSERT_TRUE(source_read(&source, q, reinterpret_cast<unsigned char*>(&got[static_cast<size_t>(q)]), n,
                                &failure)) << failure.reason;
      }
      EXPECT_TRUE(got == expected) << "pieces of " << piece;
    }
  }
}

TEST(Source, SoundAndFailures) {
  TempDir dir;
  AudioSource source;
  std::string disc;
  make_source(dir, {{std::string(5000, '\0') + "\x01" + std::string(99, '\0'), 0}}, &source, &disc);
  Failure failure;
  bool sound = true;
  ASSERT_TRUE(source_any_sound(&source, 0, 5000, &sound, &failure));
  EXPECT_FALSE(sound);
  ASSERT_TRUE(source_any_sound(&source, 0, 5001, &sound, &failure));
  EXPECT_TRUE(sound);
  source.read_offset = 5000;  // the one non-zero byte moves to the front
  ASSERT_TRUE(source_any_sound(&source, 0, 1, &sound, &failure));
  EXPECT_TRUE(sound);
  // A FILE shorter than the sheet said: its name and the reason.
  source.audio_bytes = source.segments[0].length = 8000;
  source.read_offset = 0;
  unsigned char buffer[8000];
  EXPECT_FALSE(source_read(&source, 0, buffer, 8000, &failure));
  EXPECT_EQ(dir.path("f0"), failure.name);
  EXPECT_EQ("the file is shorter than its size said", failure.reason);
}
