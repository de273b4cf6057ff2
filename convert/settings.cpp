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
#include "convert/output_file.h"
#include "console/line_edit.h"
#include "console/markup.h"
#include "common/signals.h"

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

// Flushes a directory's entries, so that a rename in it outlives a crash.
void sync_directory(const std::string& path) {
  FileHandle dir(open(real_directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) fsync(dir.fd);
}

void report_not_stored(const std::string& path, const std::string& reason) {
  print_marked(0x8C, "\r\nCan NOT store the SHIFT Number in ~[0x0f]%s~: %s !!~[0x07]\r\n",
               markup_literal(path).c_str(), reason.c_str());
}

void advise_rights() {
  print_marked(0x07,
               "Run MORVAKE once with the rights to replace that file, "
               "or install it where you can write.\r\n");
}

// Neither the executable nor the user's own file can take the shift.
void report_stored_nowhere(const std::string& exe, const std::string& exe_reason, const std::string& user,
                           const std::string& user_reason) {
  report_not_stored(exe, exe_reason);
  print_marked(0x8C, "nor in ~[0x0f]%s~: %s !!~[0x07]\r\n", markup_literal(user).c_str(), user_reason.c_str());
  advise_rights();
}

// This user's own file of the stored shift, where the executable cannot be
// replaced.
std::string g_user_file;

// The executable can be replaced by this run: it and its directory are
// writable. False with the reason otherwise.
bool can_replace(const std::string& path, std::string* reason) {
  if (access(path.c_str(), W_OK) == 0 && access(real_directory(path).c_str(), W_OK) == 0)
    return true;
  *reason = errno_text(errno);
  return false;
}

// $XDG_CONFIG_HOME/morvake/shift, or ~/.config/morvake/shift; "" with the
// reason when neither variable gives a place.
std::string user_shift_path(std::string* reason) {
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config && *config) return std::string(config) + "/morvake/shift";
  const char* home = getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/morvake/shift";
  *reason = "neither XDG_CONFIG_HOME nor HOME is set";
  return std::string();
}

// Makes the directories the user's file goes in (private to the user).
bool make_user_directories(const std::string& file, std::string* reason) {
  std::string dir = real_directory(file);
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *reason = errno_text(errno);
      return false;
    }
  }
  if (access(dir.c_str(), W_OK) != 0) {
    *reason = errno_text(errno);
    return false;
  }
  return true;
}

// One line with the signed decimal shift. False when the file is not there
// (`missing`) or does not hold a number.
bool read_user_shift(const std::string& path, int32_t* shift, bool* missing) {
  FileHandle fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  *missing = fd.fd < 0 && errno == ENOENT;
  if (fd.fd < 0) return false;
  struct stat st;
  char text[32] = {};
  if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int64_t n = read_full(fd.fd, text, sizeof text - 1);
  if (n <= 0) return false;
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (end == text || errno != 0 || value < INT32_MIN || value > INT32_MAX) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end != '\0') return false;
  *shift = static_cast<int32_t>(value);
  return true;
}

// Writes the user's file as a new file renamed into place.
bool write_user_shift(const std::string& path, int32_t shift, std::string* reason) {
  if (!make_user_directories(path, reason)) return false;
  char line[24];
  int length = std::snprintf(line, sizeof line, "%ld\n", static_cast<long>(shift));
  OutputFile out;
  SignalHold hold;
  if (output_create(path, true, &out, reason) != OUTPUT_OK) return false;
  if (!write_full(out.fd, line, length)) {
    *reason = errno_text(errno);
    return false;
  }
  if (!output_sync(&out, reason) || output_commit(&out, reason) != OUTPUT_OK) return false;
  sync_directory(path);
  return true;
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
  advise_rights();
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
  if (output_create(path, true, &out, error) != OUTPUT_OK) return false;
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
  if (!output_sync(&out, error) || output_commit(&out, error) != OUTPUT_OK) return false;
  sync_directory(path);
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

void load_stored_shift(const char* program) {
  std::string reason;
  if (!program || !*program || can_replace(program, &reason)) return;
  g_user_file = user_shift_path(&reason);
  if (g_user_file.empty()) return;
  int32_t shift = 0;
  bool missing = false;
  if (read_user_shift(g_user_file, &shift, &missing)) {
    g_settings.shift = shift;
    g_settings.flags |= SHIFT_SET;
  } else if (!missing) {
    print_marked(0x8C, "The SHIFT Number in ~[0x0f]%s~ can NOT be read; it is left out !!~[0x07]\r\n",
                 markup_literal(g_user_file).c_str());
  }
}

int setup_shift(const char* path_text, int mode, int32_t new_shift) {
  std::string path = path_text ? path_text : "";
  if (path.empty()) {
    report_not_stored("the program", errno_text(ENOENT));
    advise_rights();
    return SETUP_FAILED;
  }
  // Refuse before asking anything when the shift cannot be stored: neither
  // in the executable (which must be read to be copied) nor in the user's
  // own file.
  std::string exe_reason;
  bool in_user_file = !can_replace(path, &exe_reason);
  if (!in_user_file && access(path.c_str(), R_OK) != 0) {
    report_not_stored(path, errno_text(errno));
    advise_rights();
    return SETUP_FAILED;
  }
  if (in_user_file) {
    std::string user_reason;
    std::string user = user_shift_path(&user_reason);
    if (user.empty() || !make_user_directories(user, &user_reason)) {
      report_stored_nowhere(path, exe_reason, user.empty() ? "the user's settings file" : user, user_reason);
      return SETUP_FAILED;
    }
    g_user_file = user;
  }
  if (!in_user_file && !(g_settings.flags & POSITION_KNOWN)) {
    FileHandle fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    int64_t found = fd.fd >= 0 ? find_marker(fd.fd, g_settings.marker) : -1;
    if (found < 0) {
      report_not_stored(path, "its settings block was not found");
      print_marked(0x07, "This file is not a MORVAKE executable as it was built.\r\n");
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
  if (in_user_file) {
    std::string reason;
    if (!write_user_shift(g_user_file, new_shift, &reason)) {
      g_settings = before;
      report_stored_nowhere(path, exe_reason, g_user_file, reason);
      return SETUP_FAILED;
    }
    print_marked(0x07, "Stored for this user in ~[0x0f]%s~\r\n",
                 markup_literal(g_user_file).c_str());
    return SETUP_STORED;
  }
  if (!write_block(path)) {
    g_settings = before;
    return SETUP_FAILED;
  }
  return SETUP_STORED;
}
