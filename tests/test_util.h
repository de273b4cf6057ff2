// Helpers shared by the unit tests: a self-deleting temporary directory and
// small file fixtures.
#pragma once

#include <string>
#include <vector>

struct TempDir {
  TempDir();
  ~TempDir();
  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string dir;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
// Opens for reading (or read-write with `write`); the caller closes.
int open_file(const std::string& path, bool write = false);
// `count` bytes of a pattern that never holds a zero byte.
std::string nonzero_bytes(size_t count, unsigned seed = 1);

// The plain back end attached as the console, writing into a pipe; finish()
// closes it and returns what a pipe would have got.
class PlainBackend;
class ConsoleAttachment;
struct PlainCapture {
  PlainCapture();
  ~PlainCapture();
  std::string finish();
  int fds[2];
  PlainBackend* backend;
  ConsoleAttachment* attached;
};

// Whether `program` is on the PATH.
bool have_program(const char* program);
// `pcm` (16-bit stereo at 44100 Hz) made into dir/name by the format's own
// program: FLAC for a name ending in ".flac", WavPack for ".wv", else by
// ffmpeg: ALAC for ".m4a", TTA for ".tta".
std::string make_compressed(const TempDir& dir, const std::string& name, const std::string& pcm);
// Halves the stream offset of every seek point but the first: the frames
// stay whole (`flac -t` passes), a seek by the table fails.
void spoil_seek_table(const std::string& path);
