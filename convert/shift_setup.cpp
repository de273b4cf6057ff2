/*
 * Loads the stored shift, takes a new one from the prompt or the caller, and stores it. The work
 * centres on g_settings: loading may fill it from the user's file, storing changes it first and
 * then writes it out, and stored_now copies it for the caller. The executable is the preferred
 * place, and the user's file takes over where it cannot be replaced. A setup settles the place
 * before it prompts, and store_shift relies on that choice and on g_user_file.
 */
#include "convert/shift_setup.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <unistd.h>

#include "common/file_io.h"
#include "console/line_edit.h"
#include "console/markup.h"
#include "convert/report.h"
#include "convert/settings.h"
#include "convert/user_shift.h"

namespace {

// This user's own file of the stored shift, where the executable cannot be
// replaced.
std::string g_user_file;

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

// Where the shift can go: the executable, or (`in_user_file`) this user's
// own file. Refuses, before anything is asked, when it can go nowhere.
bool find_store(const std::string& path, bool* in_user_file, std::string* exe_reason) {
  *in_user_file = !can_replace(path, exe_reason);
  // Replacing the executable means reading it into the copy, so write access alone is not enough.
  if (!*in_user_file && access(path.c_str(), R_OK) != 0) {
    report_not_stored(path, errno_text(errno));
    advise_rights();
    return false;
  }
  if (*in_user_file) {
    std::string user_reason;
    std::string user = user_shift_path(&user_reason);
    if (user.empty() || !make_user_directories(user, &user_reason)) {
      report_stored_nowhere(path, *exe_reason, user.empty() ? "the user's settings file" : user, user_reason);
      return false;
    }
    g_user_file = user;
    return true;
  }
  // A block of unknown position is searched for and written back at once, still with the old
  // shift. This records the position for later runs and shows before the prompt whether the
  // replacement works.
  if (!(g_settings.flags & POSITION_KNOWN)) {
    std::string err;
    if (!locate_block(path)) {
      report_not_stored(path, "its settings block was not found");
      print_marked(0x07, "This file is not a MORVAKE executable as it was built.\r\n");
      return false;
    }
    if (!write_block(path, &err)) {
      report_not_stored(path, err);
      advise_rights();
      return false;
    }
  }
  return true;
}

// The prompt with the old shift offered; false after ESC.
bool ask_shift(bool was_set, long old_shift, int32_t* new_shift) {
  print_marked(0x07, "\r\nPlease input Shift Number [Enter = ~[0x0f]%+ld~] : ", old_shift);
  // Room for the editor's 25 characters and the ending zero. The old shift is the starting text,
  // so a bare Enter parses back to the same number.
  char text[26];
  std::snprintf(text, sizeof text, "%ld", old_shift);
  KeyCode key = edit_line(25, text, EDIT_FILTER_DECIMAL | EDIT_PRESELECT, 0x0F);
  if (key == KEY_ESC) {
    print_marked(0x0F, "\n\rEscape Initial !!~[0x07]");
    if (was_set)
      print_marked(0x07, "Shift Number unChange , Old Value [~[0x0f]%+ld~]", old_shift);
    else
      print_marked(0x8C, "You MUST Input a SHIFT Number next time !!~[0x07]");
    return false;
  }
  *new_shift = parse_shift_text(text);
  return true;
}

// Stores the new shift where find_store said, or puts the old block back.
SetupResult store_shift(const std::string& path, bool in_user_file, const std::string& exe_reason, int32_t new_shift) {
  // Copied before any change. write_block encodes g_settings itself, so the new values must be in
  // it before the write, and a failed write puts the old ones back, or stored_now would report a
  // shift that was not stored.
  SettingsBlock before = g_settings;
  g_settings.shift = new_shift;
  g_settings.flags |= SHIFT_SET;
  std::string reason;
  if (in_user_file) {
    if (!write_user_shift(g_user_file, new_shift, &reason)) {
      g_settings = before;
      report_stored_nowhere(path, exe_reason, g_user_file, reason);
      return SETUP_FAILED;
    }
    print_marked(0x07, "Stored for this user in ~[0x0f]%s~\r\n", markup_literal(g_user_file).c_str());
    return SETUP_STORED;
  }
  if (!write_block(path, &reason)) {
    g_settings = before;
    report_not_stored(path, reason);
    advise_rights();
    return SETUP_FAILED;
  }
  // Kept for the user too, so that a reinstall loses nothing; quietly,
  // where it cannot be written.
  std::string user = user_shift_path(&reason);
  // The result is ignored, because the executable already holds the shift.
  if (!user.empty()) write_user_shift(user, new_shift, &reason);
  return SETUP_STORED;
}

StoredShift stored_now() {
  StoredShift stored;
  stored.set = (g_settings.flags & SHIFT_SET) != 0;
  stored.shift = g_settings.shift;
  return stored;
}

void load_from_user_file(const char* program) {
  std::string reason;
  if (!program || !*program) return;
  bool replaceable = can_replace(program, &reason);
  // A block that holds a shift is the stored shift; a new block (a new
  // build, a reinstall) takes the user's own file where there is one.
  if (replaceable && (g_settings.flags & SHIFT_SET)) return;
  // Also reached when the block holds a shift but the executable cannot be replaced: the user's
  // file then overrides the block, since a shift set by this user could only have gone there.
  g_user_file = user_shift_path(&reason);
  if (g_user_file.empty()) return;
  int32_t shift = 0;
  bool missing = false;
  // A missing file is normal and leaves the block as loaded. One that cannot be read is reported
  // only where the executable cannot take the shift either.
  if (read_user_shift(g_user_file, &shift, &missing)) {
    g_settings.shift = shift;
    g_settings.flags |= SHIFT_SET;
  } else if (!missing && !replaceable) {
    print_marked(0x8C, "The SHIFT Number in ~[0x0f]%s~ can NOT be read; it is left out !!~[0x07]\r\n",
                 markup_literal(g_user_file).c_str());
  }
}

SetupResult setup_with(const char* path_text, SetupMode mode, int32_t new_shift) {
  std::string path = path_text ? path_text : "";
  if (path.empty()) {
    report_not_stored("the program", errno_text(ENOENT));
    advise_rights();
    return SETUP_FAILED;
  }
  bool in_user_file = false;
  std::string exe_reason;
  if (!find_store(path, &in_user_file, &exe_reason)) return SETUP_FAILED;
  print_marked(0x0F, "Initial Setup ...~[0x07]\r\n");
  bool was_set = (g_settings.flags & SHIFT_SET) != 0;
  long old_shift = g_settings.shift;
  if (was_set)
    print_marked(0x07, "\nOld Shift Number = ~[0x0f]%+ld~", old_shift);
  else if (mode == SETUP_PROMPT)
    print_marked(0x07, "\nThis is first time use MORVAKE, must input the SHIFT Number!!");
  // In store mode nothing is asked and the caller's number stands; in prompt mode the typed one
  // overwrites it.
  if (mode == SETUP_PROMPT && !ask_shift(was_set, old_shift, &new_shift)) return SETUP_ESCAPED;
  print_marked(0x07, "\r\nSet New SHIFT Number to ~[0x0f]%+ld~ Bytes\r\n", static_cast<long>(new_shift));
  warn_if_not_samples(new_shift);
  print_marked(0x07, "\r\n");
  return store_shift(path, in_user_file, exe_reason, new_shift);
}

}  // namespace

// Blanks are skipped before the sign but not after it: "  -12x" gives -12, "- 5" gives 0.
int32_t parse_shift_text(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p++ - '0');
    // Capped after each digit, so that a long run of them cannot overflow. The cap is 2147483648,
    // one above INT32_MAX, so that -2147483648 keeps its exact value; without the minus sign it
    // drops to 2147483647 below.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

StoredShift load_stored_shift(const char* program) {
  load_from_user_file(program);
  return stored_now();
}

// `stored` is filled in after every outcome; after ESC or a failure it holds the shift from
// before.
SetupResult setup_shift(const char* path_text, SetupMode mode, int32_t new_shift, StoredShift* stored) {
  SetupResult result = setup_with(path_text, mode, new_shift);
  *stored = stored_now();
  return result;
}
