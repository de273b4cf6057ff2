#include "convert/driver.h"

#include <csignal>
#include <cstdio>
#include <string>

#include "common/file_io.h"
#include "console/console.h"
#include "console/console_open.h"
#include "console/markup.h"
#include "convert/options.h"
#include "convert/plan_disc.h"
#include "convert/plan_file.h"
#include "convert/report.h"
#include "convert/settings.h"
#include "convert/shift_setup.h"

namespace {

// What one run works with: the request, and the executable that stores the shift.
struct ConvertRun {
  ConvertRequest request;
  std::string self;
};

// Exit code of a step that ends the run, or CONTINUE.
constexpr int CONTINUE = -1;

// Reads the options in order; -i stores or prompts where it stands.
int parse_arguments(int argc, char** argv, ConvertRun* r) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      if (!r->request.input)
        r->request.input = arg;
      else if (!r->request.output)
        r->request.output = arg;
      else
        r->request.options |= MISTAKEN;  // a name too many
      continue;
    }
    int32_t value = 0;
    switch (arg[1]) {
      case 'i':
      case 'I': {
        r->request.options |= SHIFT_STORED;
        int taken = parse_number_option(argc, argv, i, 2, &value);
        if (taken >= 0) {
          if (setup_shift(r->self.c_str(), SETUP_STORE, value) != SETUP_STORED) return 1;
          if (!(r->request.options & SHIFT_GIVEN)) r->request.read_offset = value;
          i += taken;
        } else if (g_settings.flags & SHIFT_SET) {
          if (setup_shift(r->self.c_str(), SETUP_PROMPT, 0) == SETUP_FAILED) return 1;
        }
        break;
      }
      case 'o':
      case 'O':
        switch (arg[2]) {
          case 'a': case 'A': r->request.options |= DO_SHIFT | DO_CONVERT; break;
          case 's': case 'S': r->request.options &= ~DO_CONVERT; break;
          case 'w': case 'W': r->request.options &= ~DO_SHIFT; break;
          default: r->request.options |= HIDE_BREAK_HINT | HIDE_COUNT; break;
        }
        break;
      case 's':
      case 'S': {
        int taken = parse_number_option(argc, argv, i, 2, &value);
        if (taken < 0) {
          show_usage(USAGE_BANNER);
          print_marked(0x8C, "Error Shift Number!!~[0x07]\r\n");
          show_usage(USAGE_SYNTAX | USAGE_COMMANDS);
          return 1;
        }
        r->request.read_offset = -static_cast<int64_t>(value);
        r->request.options |= SHIFT_GIVEN;
        i += taken;
        break;
      }
      case 'w':
      case 'W':
        r->request.options |= OVERWRITE;
        break;
      case 'n':
      case 'N':
        r->request.options |= CHECK_ONLY;
        break;
      case 'v':
      case 'V':
        // -v<file> or -v <file>
        if (arg[2] != '\0') {
          r->request.database = arg + 2;
        } else if (i + 1 < argc) {
          r->request.database = argv[++i];
        } else {
          r->request.options |= MISTAKEN;
          break;
        }
        r->request.options |= VERIFY;
        break;
      case 'c':
      case 'C':
        r->request.options |= CHECKSUMS;
        switch (arg[2]) {
          case '\0': r->request.track_position = TRACK_MIDDLE; break;
          case '1': r->request.track_position = TRACK_FIRST; break;
          case 'l': case 'L': r->request.track_position = TRACK_LAST; break;
          case 'o': case 'O': r->request.track_position = TRACK_ONLY; break;
          default: r->request.options |= MISTAKEN; break;
        }
        break;
      case '?':
        r->request.options |= USAGE_REQUESTED;
        break;
      default:  // any other letter, a lone '-'
        r->request.options |= MISTAKEN;
        break;
    }
  }
  return CONTINUE;
}

// The whole run; what it opened is closed and an uncommitted temporary
// file removed when it ends, early or not.
int run(int argc, char** argv) {
  ConvertRun r;
  r.self = program_path();
  show_usage(USAGE_BANNER);
  load_stored_shift(r.self.c_str());
  r.request.read_offset = g_settings.shift;
  int code = parse_arguments(argc, argv, &r);
  if (code != CONTINUE) return code;
  int options = r.request.options;
  // A mistake on the command line does nothing but say so: in a script it
  // must not pass for a conversion.
  if ((options & MISTAKEN) && !(options & USAGE_REQUESTED)) {
    show_usage(USAGE_SYNTAX | USAGE_COMMANDS);
    return 1;
  }
  // A check looks at the files as they are: no shift unless -s gives one,
  // and no stored shift needed.
  if ((options & CHECK_ONLY) && !(options & SHIFT_GIVEN)) r.request.read_offset = 0;
  // First use: a shift must be stored; this run keeps the one it has.
  if (!(g_settings.flags & SHIFT_SET) && !(options & CHECK_ONLY) &&
      setup_shift(r.self.c_str(), SETUP_PROMPT, 0) != SETUP_STORED)
    return 1;
  if (!r.request.input || (options & USAGE_REQUESTED)) {
    show_usage(USAGE_SYNTAX | USAGE_COMMANDS);
    // Asked for, a run without arguments, or -i's own job: 0; a missing name: 1.
    return (options & (USAGE_REQUESTED | SHIFT_STORED)) || argc == 1 ? 0 : 1;
  }
  if (is_cue_sheet(r.request.input)) return convert_disc(r.request);
  return convert_file(r.request);
}

}  // namespace

int parse_number_option(int count, char** arguments, int index, int start, int32_t* value) {
  const char* text;
  int result;
  if (arguments[index][start] == '\0') {
    if (index + 1 >= count) return -1;
    text = arguments[index + 1];
    result = 1;
  } else {
    text = arguments[index] + start;
    result = 0;
  }
  int digits = 0;
  for (const char* p = text; *p && *p != '.' && *p != 'L' && *p != 'l'; ++p) {
    if (*p >= '0' && *p <= '9')
      ++digits;
    else if (*p != '+' && *p != '-')
      return -1;
  }
  if (digits == 0) return -1;
  // An optional sign, then the digits up to the first other character;
  // more digits than 32 bits hold wrap around.
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  if (negative) v = 0u - v;
  *value = static_cast<int32_t>(v);
  return result;
}

int morvake_main(int argc, char** argv) {
  signal(SIGXFSZ, SIG_IGN);  // a file-size limit is a write error, reported as such
  console_open();
  int code = run(argc, argv);
  int output_error = console_close();
  if (output_error != 0) {
    fprintf(stderr, "morvake: cannot write the messages: %s\n", errno_text(output_error).c_str());
    if (code == 0) code = 1;
  }
  return code;
}
