#include "convert/settings.h"

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_io.h"
#include "console/line_edit.h"
#include "console/markup.h"
#include "console/signals.h"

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

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void report_not_stored(const std::string& path, const std::string& reason) {
  print_marked(0x8C, "\r\nCan NOT store the SHIFT Number in ~[0x0f]%s~: %s !!~[0x07]\r\n",
               markup_literal(path).c_str(), reason.c_str());
  print_marked(0x07,
               "Run MORVAKE once with the rights to replace that file, "
               "or install it where you can write.\r\n");
}

// Writes the loaded block into the executable at its position. Ctrl-C and
// the other ending signals wait until the copy is renamed or removed, so
// that no half-made copy is left beside the executable.
bool write_block(const std::string& path) {
  unsigned char bytes[16];
  encode_block(g_settings, bytes);
  std::string error;
  bool ok;
  {
    SignalHold hold;
    ok = replace_with_patched_copy(path, g_settings.position, bytes, sizeof bytes, &error);
  }
  if (ok) return true;
  report_not_stored(path, error);
  return false;
}

}  // namespace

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
  if (access(path.c_str(), W_OK) != 0) {
    *error = errno_text(errno);
    return false;
  }
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = errno_text(errno);
    return false;
  }
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || position < 0 ||
      position + static_cast<int64_t>(count) > st.st_size) {
    *error = "not the executable that was started";
    close(in);
    return false;
  }
  std::string temp = directory_of(path) + "/.morvake.XXXXXX";
  int out = mkstemp(&temp[0]);
  if (out < 0) {
    *error = errno_text(errno);
    close(in);
    return false;
  }
  bool ok = true;
  int saved_errno = 0;
  unsigned char buf[65536];
  int64_t offset = 0;
  for (;;) {
    int64_t n = read_full(in, buf, sizeof buf);
    if (n < 0) {
      ok = false;
      saved_errno = errno;
      break;
    }
    if (n == 0) break;
    // Patch the part of the block that falls into this piece.
    for (int64_t i = 0; i < n; ++i) {
      int64_t at = offset + i - position;
      if (at >= 0 && at < static_cast<int64_t>(count)) {
        // The marker must still stand there, or this is some other file.
        if (at < 7 && buf[i] != static_cast<unsigned char>(bytes[at])) {
          ok = false;
          break;
        }
        buf[i] = bytes[at];
      }
    }
    if (!ok) {
      *error = "the settings block is not where it was found";
      break;
    }
    if (!write_full(out, buf, n)) {
      ok = false;
      saved_errno = errno;
      break;
    }
    offset += n;
  }
  close(in);
  if (ok && fchmod(out, st.st_mode & 07777) != 0) ok = false, saved_errno = errno;
  if (ok && geteuid() == 0 && fchown(out, st.st_uid, st.st_gid) != 0) {
    // Keeping the owner is best effort; the file works either way.
  }
  if (ok && fsync(out) != 0) ok = false, saved_errno = errno;
  if (close(out) != 0 && ok) ok = false, saved_errno = errno;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false, saved_errno = errno;
  if (!ok) {
    unlink(temp.c_str());
    if (saved_errno != 0) *error = errno_text(saved_errno);
    return false;
  }
  int dir = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

int32_t parse_shift_text(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p++ - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

int setup_shift(const char* path_text, int mode, int32_t new_shift) {
  std::string path = path_text ? path_text : "";
  if (path.empty() || access(path.c_str(), R_OK) != 0) {
    report_not_stored(path.empty() ? "the program" : path, errno_text(errno ? errno : ENOENT));
    return SETUP_FAILED;
  }
  // Refuse before asking anything when the executable cannot be replaced.
  if (access(path.c_str(), W_OK) != 0 || access(directory_of(path).c_str(), W_OK) != 0) {
    report_not_stored(path, errno_text(errno));
    return SETUP_FAILED;
  }
  if (!(g_settings.flags & POSITION_KNOWN)) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int64_t found = fd >= 0 ? find_marker(fd, g_settings.marker) : -1;
    if (fd >= 0) close(fd);
    if (found < 0) {
      report_not_stored(path, "its settings block was not found");
      return SETUP_FAILED;
    }
    g_settings.position = static_cast<uint32_t>(found);
    g_settings.flags |= POSITION_KNOWN;
    if (!write_block(path)) return SETUP_FAILED;
  }

  print_marked(0x0F, "Initial Setup ...~[0x07]\r\n");
  bool was_set = (g_settings.flags & SHIFT_SET) != 0;
  long old_shift = g_settings.shift;
  if (was_set)
    print_marked(0x07, "\nOld Shift Number = ~[0x0f]%+ld~", old_shift);
  else if (mode == SETUP_PROMPT)
    print_marked(0x07, "\nThis is first time use MORVAKE, must input the SHIFT Number!!");

  if (mode == SETUP_PROMPT) {
    print_marked(0x07, "\r\nPlease input Shift Number [Enter = ~[0x0f]%+ld~] : ", old_shift);
    char text[26];
    std::snprintf(text, sizeof text, "%ld", old_shift);
    KeyCode key = edit_line(25, text, EDIT_FILTER_DECIMAL | EDIT_PRESELECT, 0x0F);
    if (key == KEY_ESC) {
      print_marked(0x0F, "\n\rEscape Initial !!~[0x07]");
      if (was_set)
        print_marked(0x07, "Shift Number unChange , Old Value [~[0x0f]%+ld~]", old_shift);
      else
        print_marked(0x8C, "You MUST Input a SHIFT Number next time !!~[0x07]");
      return SETUP_ESCAPED;
    }
    new_shift = parse_shift_text(text);
  }

  print_marked(0x07, "\r\nSet New SHIFT Number to ~[0x0f]%+ld~ Bytes\r\n\n", static_cast<long>(new_shift));
  SettingsBlock before = g_settings;
  g_settings.shift = new_shift;
  g_settings.flags |= SHIFT_SET;
  if (!write_block(path)) {
    g_settings = before;
    return SETUP_FAILED;
  }
  return SETUP_STORED;
}
