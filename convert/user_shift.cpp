/*
 * Finds, reads and writes the small text file that holds one user's shift. The writer makes the
 * directories first, then fills a new output file that is synced before it is committed under the
 * final name, so an error on the way leaves the old number in place.
 */
#include "convert/user_shift.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_io.h"
#include "common/signals.h"
#include "convert/output_file.h"
#include "convert/settings.h"

std::string user_shift_path(std::string* reason) {
  const char* config = getenv("XDG_CONFIG_HOME");
  // A variable set to an empty string counts as unset, so HOME is tried next.
  if (config && *config) return std::string(config) + "/morvake/shift";
  const char* home = getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/morvake/shift";
  *reason = "neither XDG_CONFIG_HOME nor HOME is set";
  return std::string();
}

bool make_user_directories(const std::string& file, std::string* reason) {
  std::string dir = real_directory(file);
  if (!make_folders(dir, 0700)) {
    *reason = errno_text(errno);
    return false;
  }
  if (access(dir.c_str(), W_OK) != 0) {
    *reason = errno_text(errno);
    return false;
  }
  return true;
}

bool read_user_shift(const std::string& path, int32_t* shift, bool* missing) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; the S_ISREG test
  // below then turns it away.
  FileHandle fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  *missing = fd.fd < 0 && errno == ENOENT;
  if (fd.fd < 0) return false;
  struct stat st;
  char text[32] = {};
  if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The last byte is never read into, so the zero-filled buffer stays terminated for strtol.
  int64_t n = read_full(fd.fd, text, sizeof text - 1);
  if (n <= 0) return false;
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  // errno catches what overflows a long; the INT32 limits are needed as well where long has 64
  // bits, as for 3000000000.
  if (end == text || errno != 0 || value < INT32_MIN || value > INT32_MAX) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end != '\0') return false;
  *shift = static_cast<int32_t>(value);
  return true;
}

bool write_user_shift(const std::string& path, int32_t shift, std::string* reason) {
  if (!make_user_directories(path, reason)) return false;
  char line[24];
  int length = std::snprintf(line, sizeof line, "%ld\n", static_cast<long>(shift));
  OutputFile out;
  SignalHold hold;
  if (!output_create(path, true, &out, reason)) return false;
  if (!write_full(out.fd, line, length)) {
    *reason = errno_text(errno);
    return false;
  }
  // Synced before the commit, so that the name does not come to stand for contents that have not
  // reached the disk.
  if (!output_sync(&out, reason) || !output_commit(&out, reason)) return false;
  sync_directory(path);
  return true;
}
