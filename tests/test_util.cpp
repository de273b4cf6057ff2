/*
 * Gives the tests temporary directories, whole-file reading and writing, repeatable audio bytes,
 * captured console output and compressed files made by outside programs. A PlainCapture takes the
 * console's output into a pipe from its construction until finish(), which detaches it and returns
 * the text.
 */
#include "tests/test_util.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/plain.h"

TempDir::TempDir() {
  char tmpl[] = "/tmp/cdtools_test.XXXXXX";
  char* d = mkdtemp(tmpl);
  dir = d ? d : "/tmp";
}

TempDir::~TempDir() {
  std::string cmd = "rm -rf '" + dir + "'";
  int ignored = system(cmd.c_str());
  (void)ignored;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int open_file(const std::string& path, bool write) {
  return open(path.c_str(), write ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDONLY, 0644);
}

std::string nonzero_bytes(size_t count, unsigned seed) {
  std::string s(count, '\1');
  unsigned x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps, so a seed gives the same bytes on each run.
    x = x * 1103515245u + 12345;
    // The remainder is 0 to 254, so the byte is 1 to 255: a zero found in an output cannot have
    // come from this data.
    s[i] = static_cast<char>(1 + (x >> 16) % 255);
  }
  return s;
}

PlainCapture::PlainCapture() {
  if (pipe(fds) != 0) fds[0] = fds[1] = -1;
  // With a non-blocking read end, finish() does not hang if a child process still has a copy of
  // the write end open.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  backend = new PlainBackend(fds[1]);
  attached = new ConsoleAttachment(backend, PLAIN_WIDTH, 25, 1, 25);
}

PlainCapture::~PlainCapture() {
  // `attached` is null once finish() has run, which keeps the destructor from freeing everything a
  // second time.
  if (attached) finish();
}

// May be called once only, as it deletes the backend. The attachment goes before the backend it
// was given, and the write end is closed before the reading, so that the loop meets the end of the
// pipe.
std::string PlainCapture::finish() {
  backend->flush();
  backend->close();
  delete attached;
  attached = nullptr;
  delete backend;
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

// The files are made by the formats' own programs from known PCM.
bool have_program(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string make_compressed(const TempDir& dir, const std::string& name, const std::string& pcm) {
  std::string raw = dir.path(name + ".raw");
  write_file(raw, pcm);
  std::string out = dir.path(name);
  auto ends = [&](const char* extension) {
    size_t n = std::strlen(extension);
    return name.size() > n && name.compare(name.size() - n, n, extension) == 0;
  };
  // The extension picks the encoder, and a name with none of those tested is encoded as TTA. The
  // input has no header, so each command states 16-bit stereo at 44100 Hz itself.
  std::string cmd = ends(".flac") ? "flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
                                    "--sample-rate=44100 --blocksize=1152 -S 0.5s -o '" + out + "' '" + raw + "'"
                    : ends(".wv") ? "wavpack -q -y --raw-pcm=44100,16,2 '" + raw + "' -o '" + out + "'"
                                  : "ffmpeg -nostdin -loglevel error -y -f s16le -ar 44100 -ac 2 -i '" + raw +
                                        "' -c:a " + (ends(".m4a") ? "alac" : "tta") + " '" + out + "'";
  // EXPECT does not stop the test, so the path is returned even when the encoder failed.
  EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
  return out;
}

// Halves the stream offset of every seek point but the first: the frames
// stay whole (`flac -t` passes), a seek by the table fails.
void spoil_seek_table(const std::string& path) {
  std::string data = read_file(path);
  // Metadata blocks start after the 4-byte "fLaC" marker; each has a byte of last-block flag and
  // type, then a 24-bit big-endian length.
  for (size_t at = 4; at + 4 <= data.size();) {
    unsigned char head = static_cast<unsigned char>(data[at]);
    size_t length = (size_t(static_cast<unsigned char>(data[at + 1])) << 16) |
                    (size_t(static_cast<unsigned char>(data[at + 2])) << 8) | static_cast<unsigned char>(data[at + 3]);
    if ((head & 0x7F) == 3) {
      // Type 3 is the seek table, with 18 bytes a point: sample number (8), stream offset (8),
      // frame samples (2). For a table at 4, point 1 has its offset at 4 + 4 + 18 + 8 = 34.
      for (size_t k = 1; k < length / 18; ++k) {
        size_t p = at + 4 + 18 * k + 8;
        uint64_t offset = 0;
        for (int i = 0; i < 8; ++i) offset = offset << 8 | static_cast<unsigned char>(data[p + static_cast<size_t>(i)]);
        offset /= 2;
        // Written back from the low byte up: 1000 halved is 500, or 0x01F4, so F4 goes to p + 7
        // and 01 to p + 6.
        for (int i = 7; i >= 0; --i, offset >>= 8) data[p + static_cast<size_t>(i)] = static_cast<char>(offset & 0xFF);
      }
    }
    // The flag marks the last metadata block; going on would take audio frames for block headers.
    if (head & 0x80) break;
    at += 4 + length;
  }
  write_file(path, data);
}
