#include "convert/driver.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "common/cd_audio.h"
#include "common/file_io.h"
#include "common/threads.h"
#include "console/console.h"
#include "console/console_open.h"
#include "console/markup.h"
#include "convert/check_report.h"
#include "convert/disc_input.h"
#include "convert/plan_disc.h"
#include "convert/plan_file.h"
#include "convert/report.h"
#include "convert/settings.h"
#include "convert/shift_setup.h"

namespace {

// The option letters of this tool, in either case.
bool is_option_letter(char c) { return c != '\0' && std::strchr("iIsSoOwWnNvVcCrRfFtTdDpPaA?", c) != nullptr; }

// Sets the option of one argument that begins with '-' (not -i, -s, -r,
// -v); returns how many of its characters the option uses.
size_t take_flag(const char* arg, CommandLine* line) {
  ConvertRequest& req = line->request;
  switch (arg[1]) {
    case 'o':
    case 'O':
      switch (arg[2]) {
        case 'a': case 'A': req.options |= DO_SHIFT | DO_CONVERT; return 3;
        case 's': case 'S': req.options &= ~DO_CONVERT; return 3;
        case 'w': case 'W': req.options &= ~DO_SHIFT; return 3;
        default: req.options |= HIDE_BREAK_HINT | HIDE_COUNT; return 2;
      }
    case 'w': case 'W': req.options |= OVERWRITE; return 2;
    case 'n': case 'N': req.options |= CHECK_ONLY; return 2;
    case 'c':
    case 'C':
      req.options |= CHECKSUMS;
      switch (arg[2]) {
        case '\0': req.track_position = TRACK_MIDDLE; return 2;
        case '1': req.track_position = TRACK_FIRST; return 3;
        case 'l': case 'L': req.track_position = TRACK_LAST; return 3;
        case 'o': case 'O': req.track_position = TRACK_ONLY; return 3;
        default: line->mistaken = true; return 2;
      }
    case 'f':
    case 'F':
      if (arg[2] == '\0') {
        req.flac_level = 5;
        return 2;
      }
      if (arg[2] >= '0' && arg[2] <= '8') {
        req.flac_level = arg[2] - '0';
        return 3;
      }
      line->mistaken = true;
      return 2;
    case 't': case 'T': req.titles = true; return 2;
    case 'd': case 'D': req.options |= FETCH; return 2;
    case 'a': case 'A': req.apply = true; return 2;
    case 'p':
    case 'P':
      // -p<file>: the file is the rest of the argument (-p alone takes none).
      req.repair = true;
      req.recovery_file = arg[2] ? arg + 2 : nullptr;
      return std::strlen(arg);
    case '?': line->usage_requested = true; return 2;
    default: line->mistaken = true; return 2;  // any other letter, a lone '-'
  }
}

// Letters joined in one argument: what follows the option's own is ignored
// (-wx is -w), unless it is itself an option letter (-wn, -osw: two options
// meant, a mistake); after an option this tool adds (-n, -c) nothing may follow.
void check_joined(const char* arg, size_t used, CommandLine* line) {
  if (std::strlen(arg) <= used || arg[1] == '?') return;
  bool added = std::strchr("nNcCfFtTdDaA", arg[1]) != nullptr;
  if (added || is_option_letter(arg[used])) line->mistaken = true;
}

// A name: the input, the output, or (but with -n, where each is a disc to
// check) one too many, which parse_command_line tells once all are read.
void take_name(const char* arg, CommandLine* line) {
  line->names.push_back(arg);
  if (!line->request.input)
    line->request.input = arg;
  else if (!line->request.output)
    line->request.output = arg;
}

// -s: the shift of this run; a bad number stops the reading there.
bool take_shift(int argc, char** argv, int* i, CommandLine* line) {
  int32_t value = 0;
  int taken = parse_number_option(argc, argv, *i, 2, &value);
  if (taken < 0) {
    line->steps.push_back({STEP_BAD_SHIFT, 0});
    return false;
  }
  line->shift_given = true;
  line->shift = value;
  *i += taken;
  return true;
}

// -i<n> stores n, -i alone asks for it.
void take_store(int argc, char** argv, int* i, CommandLine* line) {
  int32_t value = 0;
  int taken = parse_number_option(argc, argv, *i, 2, &value);
  line->stores_shift = true;
  if (taken < 0) {
    line->steps.push_back({STEP_ASK, 0});
    return;
  }
  line->steps.push_back({STEP_STORE, value});
  *i += taken;
}

// -r<n>: the drive offset in samples, stored as n * 4 bytes; one that
// does not fit a shift in bytes is a bad number, which ends the reading.
bool take_samples(int argc, char** argv, int* i, CommandLine* line) {
  int32_t value = 0;
  int taken = parse_number_option(argc, argv, *i, 2, &value);
  line->stores_shift = true;
  if (taken < 0 || value > INT32_MAX / SAMPLE_BYTES || value < INT32_MIN / SAMPLE_BYTES) {
    line->steps.push_back({STEP_BAD_SHIFT, 0});
    return false;
  }
  line->steps.push_back({STEP_STORE_SAMPLES, value});
  *i += taken;
  return true;
}

// -v<file> or -v <file>; twice for the two databases' answers.
void take_database(int argc, char** argv, int* i, CommandLine* line) {
  const char* arg = argv[*i];
  const char* file = nullptr;
  if (arg[2] != '\0') {
    file = arg + 2;
  } else if (*i + 1 < argc) {
    file = argv[++*i];
  } else {
    line->mistaken = true;
    return;
  }
  ConvertRequest& req = line->request;
  if (req.database2) line->mistaken = true;  // a third
  (req.database ? req.database2 : req.database) = file;
  req.options |= VERIFY;
}

// The -i steps in order: each stores or asks where it stands. False when
// the run ends there (code in *code).
bool take_steps(const CommandLine& line, const char* self, StoredShift* stored, int* code) {
  // A mistaken command line stores nothing: it only says so.
  bool mistaken = line.mistaken && !line.usage_requested;
  for (const ShiftStep& step : line.steps) {
    if (mistaken && step.kind != STEP_BAD_SHIFT) continue;
    if (step.kind == STEP_BAD_SHIFT) {
      show_usage(USAGE_BANNER);
      print_marked(0x8C, "Error Shift Number!!~[0x07]\r\n");
      show_usage(USAGE_SYNTAX | USAGE_COMMANDS);
      *code = 1;
      return false;
    }
    int32_t bytes = step.value;
    if (step.kind == STEP_STORE_SAMPLES) {
      bytes = step.value * static_cast<int32_t>(SAMPLE_BYTES);
      print_marked(0x07, "Drive offset ~[0x0f]%+ld~ Samples = ~[0x0f]%+ld~ Bytes\r\n", static_cast<long>(step.value),
                   static_cast<long>(bytes));
    }
    if ((step.kind == STEP_STORE || step.kind == STEP_STORE_SAMPLES) &&
        setup_shift(self, SETUP_STORE, bytes, stored) != SETUP_STORED) {
      *code = 1;
      return false;
    }
    // -i alone asks only where a shift is stored: on first use the run asks anyway.
    if (step.kind == STEP_ASK && stored->set && setup_shift(self, SETUP_PROMPT, 0, stored) == SETUP_FAILED) {
      *code = 1;
      return false;
    }
  }
  return true;
}

// The shift the run goes by: -s, else the last -i<n>, else the stored
// one; a check goes by -s only.
int64_t run_shift(const CommandLine& line, const StoredShift& loaded) {
  if (line.shift_given) return -static_cast<int64_t>(line.shift);
  if (line.request.options & CHECK_ONLY) return 0;
  for (size_t k = line.steps.size(); k-- > 0;) {
    if (line.steps[k].kind == STEP_STORE) return line.steps[k].value;
    if (line.steps[k].kind == STEP_STORE_SAMPLES) return int64_t(line.steps[k].value) * SAMPLE_BYTES;
  }
  return loaded.shift;
}

// Why the run goes by its shift, in the words of the run's record.
const char* shift_source(const CommandLine& line) {
  if (line.shift_given) return "given with -s";
  if (line.request.options & CHECK_ONLY) return "none given (a check reads the rip as it is)";
  for (size_t k = line.steps.size(); k-- > 0;)
    if (line.steps[k].kind == STEP_STORE || line.steps[k].kind == STEP_STORE_SAMPLES) return "stored by this run (-i, -r)";
  return "the one stored in morvake";
}

// The input as a disc or a single file; a disc's outcome into `outcome`.
int convert_one(const ConvertRequest& request, DiscOutcome* outcome) {
  std::string unreadable;
  if (is_disc_input(request.input, &unreadable)) return convert_disc(request, outcome);
  if (!unreadable.empty()) {
    report_failure("Can NOT read", request.input, unreadable);
    return 1;
  }
  return convert_file(request);
}

// -n with several names: each a disc checked in turn, with its own lines,
// then one line a disc; the exit code the worst of theirs (an error, then a
// disc not accurate).
int check_shelf(ConvertRequest request, const std::vector<const char*>& names) {
  std::vector<std::string> lines;
  int worst = 0;
  for (const char* name : names) {
    request.input = name;
    request.output = nullptr;
    DiscOutcome outcome;
    int code = convert_one(request, &outcome);
    print_marked(0x07, "\r\n\r\n");
    worst = code == 1 || worst == 1 ? 1 : code > worst ? code : worst;
    std::string shown = name;
    struct stat st;
    if (stat(name, &st) == 0 && S_ISDIR(st.st_mode) && shown.back() != '/') shown += '/';
    lines.push_back(shown + ": " +
                    check_in_words(code, outcome.checked, outcome.broken, outcome.verdicts, outcome.read_offset));
  }
  for (const std::string& line : lines) print_marked(0x07, "%s\r\n", markup_literal(line).c_str());
  return worst;
}

std::string variable_or(const char* name, const std::string& usual) {
  const char* value = std::getenv(name);
  return value && *value ? value : usual;
}

// What the run takes from the environment, read here once: the threads,
// where the databases are asked, the cache.
void read_environment(ConvertRequest* request) {
  request->threads = thread_budget("MORVAKE_THREADS");
  request->places.accuraterip = variable_or("MORVAKE_ACCURATERIP_URL", ACCURATERIP_BASE);
  request->places.ctdb = variable_or("MORVAKE_CTDB_URL", CTDB_BASE);
  request->fetch = fetch_settings_from_environment();
}

// The whole run; what it opened is closed and an uncommitted temporary
// file removed when it ends, early or not.
int run(int argc, char** argv) {
  std::string self = program_path();
  show_usage(USAGE_BANNER);
  StoredShift stored = load_stored_shift(self.c_str());
  CommandLine line;
  parse_command_line(argc, argv, &line);
  int code = 0;
  StoredShift loaded = stored;
  if (!take_steps(line, self.c_str(), &stored, &code)) return code;
  // A mistake on the command line does nothing but say so: in a script it
  // must not pass for a conversion.
  if (line.mistaken && !line.usage_requested) {
    show_usage(USAGE_SYNTAX | USAGE_COMMANDS);
    return 1;
  }
  ConvertRequest request = line.request;
  request.read_offset = run_shift(line, loaded);
  request.shift_source = shift_source(line);
  request.command_line = "morvake";
  for (int i = 1; i < argc; ++i) {
    // An option as typed; a name quoted where a shell would need it.
    std::string arg = argv[i], plain = shell_quoted("x" + arg);
    request.command_line += " " + (arg[0] == '-' && plain == "x" + arg ? arg : shell_quoted(arg));
  }
  read_environment(&request);
  // First use: a shift must be stored; this run keeps the one it has. A
  // check looks at the files as they are and needs none.
  if (!stored.set && !(request.options & CHECK_ONLY) &&
      setup_shift(self.c_str(), SETUP_PROMPT, 0, &stored) != SETUP_STORED)
    return 1;
  if (!request.input || line.usage_requested) {
    show_usage(USAGE_SYNTAX | USAGE_COMMANDS);
    // Asked for, a run without arguments, or -i's own job: 0; a missing name: 1.
    return line.usage_requested || line.stores_shift || argc == 1 ? 0 : 1;
  }
  if ((request.options & CHECK_ONLY) && line.names.size() > 1) return check_shelf(request, line.names);
  return convert_one(request, nullptr);
}

}  // namespace

void parse_command_line(int argc, char** argv, CommandLine* line) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      take_name(arg, line);
    } else if (arg[1] == 'i' || arg[1] == 'I') {
      take_store(argc, argv, &i, line);
    } else if (arg[1] == 's' || arg[1] == 'S') {
      if (!take_shift(argc, argv, &i, line)) return;
    } else if (arg[1] == 'r' || arg[1] == 'R') {
      if (!take_samples(argc, argv, &i, line)) return;
    } else if (arg[1] == 'v' || arg[1] == 'V') {
      take_database(argc, argv, &i, line);
    } else {
      check_joined(arg, take_flag(arg, line), line);
    }
  }
  if (line->names.size() > 2 && !(line->request.options & CHECK_ONLY)) line->mistaken = true;
  // -p mends from the CTDB's answer: without a database there is none.
  if (line->request.repair && !(line->request.options & (VERIFY | FETCH))) line->mistaken = true;
  // -a applies the shift a database finds: without one there is none.
  if (line->request.apply && !(line->request.options & (VERIFY | FETCH))) line->mistaken = true;
}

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
