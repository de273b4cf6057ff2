#include "convert/settings.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_io.h"
#include "common/signals.h"
#include "convert/output_file.h"

// The block in initialised data. A new executable offers the shift 0 at
// its first prompt. The marker is written out character by character so
// that no second copy of it exists anywhere in the program.
SettingsImage g_settings_image = {{0}, {{'0', '0', 'T', 'o', 'R', 'e', 'V'}, 0, 0, 0}};
SettingsBlock& g_settings = g_settings_image.block;

namespace {

void encode_block(const SettingsBlock& b, unsigned char out[16]) {
  std::memcpy(out, b.marker, 7);
  out[7] = b.flags;
  uint32_t s = static_cast<uint32_t>(b.shift);
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<unsigned char>(s >> (8 * i));
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<unsigned char>(b.position >> (8 * i));
}

}  // namespace

void sync_directory(const std::string& path) {
  FileHandle dir(open(real_directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) fsync(dir.fd);
}

bool can_replace(const std::string& path, std::string* reason) {
  if (access(path.c_str(), W_OK) == 0 && access(real_directory(path).c_str(), W_OK) == 0)
    return true;
  *reason = errno_text(errno);
  return false;
}

bool locate_block(const std::string& path) {
  if (g_settings.flags & POSITION_KNOWN) return true;
  FileHandle fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  int64_t found = fd.fd >= 0 ? find_marker(fd.fd, g_settings.marker) : -1;
  if (found < 0) return false;
  g_settings.position = static_cast<uint32_t>(found);
  g_settings.flags |= POSITION_KNOWN;
  return true;
}

// Ctrl-C and the other ending signals wait until the copy is renamed or
// removed, so that no half-made copy is left beside the executable.
bool write_block(const std::string& path, std::string* err) {
  unsigned char bytes[16];
  encode_block(g_settings, bytes);
  SignalHold hold;
  return replace_with_patched_copy(path, g_settings.position, bytes, sizeof bytes, err);
}

std::string program_path() {
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::string();
  std::string path(buf, static_cast<size_t>(n));
  // Replaced since this run started (by another run storing a shift): the
  // name now holds the new executable, which is the one to patch.
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

int64_t find_marker(int fd, const char marker[7]) {
  if (lseek(fd, 0, SEEK_SET) < 0) return -1;
  unsigned char buf[65536];
  int64_t position = 0;  // raised by one before each byte is looked at
  int matched = 0;
  for (;;) {
    int64_t n = read_full(fd, buf, sizeof buf);
    if (n <= 0) return -1;
    for (int64_t i = 0; i < n; ++i) {
      ++position;
      if (static_cast<char>(buf[i]) == marker[matched]) {
        if (++matched == 7) return position - 7;
      } else {
        // The differing byte is not compared again: a '0' just before the
        // marker hides that occurrence.
        matched = 0;
      }
    }
  }
}

bool replace_with_patched_copy(const std::string& path, int64_t position,
                               const unsigned char* bytes, size_t count, std::string* error) {
  FileHandle in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) {
    *error = errno_text(errno);
    return false;
  }
  struct stat st;
  if (fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) || position < 0 ||
      position + static_cast<int64_t>(count) > st.st_size) {
    *error = "not the executable that was started";
    return false;
  }
  // The copy gets the executable's mode and owner, or is not made.
  OutputFile out;
  if (!output_create(path, true, &out, error)) return false;
  unsigned char buf[65536];
  int64_t offset = 0;
  for (;;) {
    int64_t n = read_full(in.fd, buf, sizeof buf);
    if (n < 0) {
      *error = errno_text(errno);
      return false;
    }
    if (n == 0) break;
    // Patch the part of the block that falls into this piece.
    for (int64_t i = 0; i < n; ++i) {
      int64_t at = offset + i - position;
      if (at >= 0 && at < static_cast<int64_t>(count)) {
        // The marker must still stand there, or this is some other file.
        if (at < 7 && buf[i] != static_cast<unsigned char>(bytes[at])) {
          *error = "the settings block is not where it was found";
          return false;
        }
        buf[i] = bytes[at];
      }
    }
    if (!write_full(out.fd, buf, n)) {
      *error = errno_text(errno);
      return false;
    }
    offset += n;
  }
  if (!output_sync(&out, error) || !output_commit(&out, error)) return false;
  sync_directory(path);
  return true;
}

