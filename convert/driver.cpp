#include "convert/driver.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_io.h"
#include "common/scan.h"
#include "console/console.h"
#include "console/markup.h"
#include "convert/copy.h"
#include "convert/disc.h"
#include "convert/messages.h"
#include "convert/output_file.h"
#include "convert/paths.h"
#include "convert/settings.h"
#include "convert/wav_header.h"

namespace {

// The input's own extension where it is `extension` in another case
// (t.wav for ".WAV"): the output is then the input itself.
std::string new_extension(const PathParts& input, const char* extension) {
  return strcasecmp(input.extension.c_str(), extension) == 0 ? input.extension : extension;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Output name from the input, the output argument and the modes.
std::string output_name(const std::string& input, const char* output_arg, int options,
                        ContainerKind kind) {
  PathParts in = split_path(input);
  if (output_arg) {
    PathParts out = split_path(output_arg);
    if (is_directory(output_arg)) {
      out.directory = output_arg;
      out.name.clear();
      out.extension.clear();
    }
    if (!out.name.empty() || !out.extension.empty()) return output_arg;
    PathParts joined = {out.directory, in.name,
                        (options & DO_CONVERT) ? new_extension(in, ".WAV") : in.extension};
    return join_path(joined);
  }
  in.extension = new_extension(in, ((options & DO_CONVERT) || kind == KIND_WAVE) ? ".WAV" : ".MVK");
  return join_path(in);
}

// What one run works with, from the command line to the output.
struct ConvertRun {
  int options = DO_SHIFT | DO_CONVERT;
  int64_t read_offset = 0;          // the shift handed to the copy
  int track_position = TRACK_MIDDLE;  // -c1, -cl, -co: where the checksums take the file to stand
  const char* input_arg = nullptr;  // as typed
  const char* output_arg = nullptr;
  std::string self;                 // the executable, where the shift is stored
  FileHandle input;
  SoundExtent extent;
  unsigned char header[WAV_HEADER_BYTES];  // written when the output gets one
  std::string output;  // the output's name
  OutputFile out;      // the temporary file the data goes to
};

// Exit code of a step that ends the run, or CONTINUE.
constexpr int CONTINUE = -1;

// Reads the options in order; -i stores or prompts where it stands.
int parse_arguments(int argc, char** argv, ConvertRun* r) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      if (!r->input_arg)
        r->input_arg = arg;
      else if (!r->output_arg)
        r->output_arg = arg;
      continue;
    }
    int32_t value = 0;
    switch (arg[1]) {
      case 'i':
      case 'I': {
        int taken = parse_number_option(argc, argv, i, 2, &value);
        if (taken >= 0) {
          if (setup_shift(r->self.c_str(), SETUP_STORE, value) != SETUP_STORED) return 1;
          if (!(r->options & SHIFT_GIVEN)) r->read_offset = value;
          i += taken;
        } else if (g_settings.flags & SHIFT_SET) {
          if (setup_shift(r->self.c_str(), SETUP_PROMPT, 0) == SETUP_FAILED) return 1;
        }
        break;
      }
      case 'o':
      case 'O':
        switch (arg[2]) {
          case 'a': case 'A': r->options |= DO_SHIFT | DO_CONVERT; break;
          case 's': case 'S': r->options &= ~DO_CONVERT; break;
          case 'w': case 'W': r->options &= ~DO_SHIFT; break;
          default: r->options |= HIDE_BREAK_HINT | HIDE_COUNT; break;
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
        r->read_offset = -static_cast<int64_t>(value);
        r->options |= SHIFT_GIVEN;
        i += taken;
        break;
      }
      case 'w':
      case 'W':
        r->options |= OVERWRITE;
        break;
      case 'c':
      case 'C':
        r->options |= CHECKSUMS;
        switch (arg[2]) {
          case '\0': r->track_position = TRACK_MIDDLE; break;
          case '1': r->track_position = TRACK_FIRST; break;
          case 'l': case 'L': r->track_position = TRACK_LAST; break;
          case 'o': case 'O': r->track_position = TRACK_ONLY; break;
          default: r->options |= USAGE_REQUESTED; break;
        }
        break;
      default:  // '?', any other letter, a lone '-'
        r->options |= USAGE_REQUESTED;
        break;
    }
  }
  return CONTINUE;
}

// A WAV input's format in words, as "mono, 24 bits, 48000 Hz".
std::string format_words(const WaveFormat& f) {
  std::string channels = f.channels == 1   ? "mono"
                         : f.channels == 2 ? "stereo"
                         : f.channels > 2  ? std::to_string(f.channels) + " channels"
                                           : "several channels";
  char text[96];
  std::snprintf(text, sizeof text, "%s%s, %u bits, %u Hz", f.pcm ? "" : "not PCM, ", channels.c_str(),
                static_cast<unsigned>(f.bits), static_cast<unsigned>(f.sample_rate));
  return text;
}

// Opens and scans the input, refuses audio that is not CD audio, and makes
// the canonical header for the data.
int examine_input(ConvertRun* r) {
  int error_number = 0;
  r->input.reset(open_input_file(r->input_arg, &error_number));
  if (r->input.fd < 0) {
    report_unopened_input(r->input_arg, error_number);
    return 1;
  }

  std::string reason;
  if (!scan_sound_extent(r->input.fd, &r->extent, &reason)) {
    report_failure("Can NOT read", r->input_arg, reason);
    return 1;
  }
  if (r->extent.kind == KIND_WAVE && r->extent.file_size < WAV_HEADER_BYTES) {
    report_failure("Can NOT read", r->input_arg, "it begins like a WAV file but is shorter than its header");
    return 1;
  }
  const WaveFormat& format = r->extent.format;
  if (r->extent.kind == KIND_WAVE && format.format_tag != 0 && !is_cd_audio(format)) {
    print_marked(0x8C,
                 "File ~[0x0f]%s~ is not CD audio (%s; 16-bit stereo PCM at 44100 Hz is "
                 "needed) !!~[0x07]\r\n",
                 markup_literal(r->input_arg).c_str(), format_words(format).c_str());
    return 1;
  }
  if (((r->options & DO_CONVERT) || r->extent.kind == KIND_WAVE) &&
      !make_wav_header(r->extent.data_bytes, r->header)) {
    print_marked(0x8C,
                 "File ~[0x0f]%s~ is too large for a WAV file (%ld Bytes, at most %ld) "
                 "!!~[0x07]\r\n",
                 markup_literal(r->input_arg).c_str(), static_cast<long>(r->extent.data_bytes),
                 static_cast<long>(WAV_MAX_DATA_BYTES));
    return 1;
  }
  if (r->options & DO_CONVERT) {
    if (r->extent.kind == KIND_RAW) {
      print_marked(0x07, "Convert to WAV");
    } else {
      print_marked(0x0C, "Input file is already .WAV format !!~[0x07]\r\n");
      r->options &= ~DO_CONVERT;
    }
  }
  return CONTINUE;
}

// Shows the shift, or ends a run with nothing to do; refuses a shift that
// the data cannot hold.
int decide_shift(ConvertRun* r) {
  if (r->options & DO_SHIFT) {
    if (r->options & DO_CONVERT)
      print_marked(0x0F, " & ");
    else
      print_marked(0x07, "ONLY ");
    print_marked(0x07, "Shift ~[0x0f]%+ld~ Bytes\r\n", static_cast<long>(-r->read_offset));
  } else if (r->options & DO_CONVERT) {
    r->read_offset = 0;
  } else {
    return 0;  // neither mode: nothing to do
  }
  int64_t data_bytes = r->extent.data_bytes;
  int64_t magnitude = r->read_offset < 0 ? -r->read_offset : r->read_offset;
  if (magnitude > data_bytes) {
    report_shift_too_large(magnitude, r->input_arg, data_bytes);
    return 1;
  }
  return CONTINUE;
}

// What creating or committing the output came to: CONTINUE, or 1 after
// saying why not.
int output_result(const ConvertRun* r, int result, const std::string& reason) {
  if (result == OUTPUT_OK) return CONTINUE;
  if (result == OUTPUT_EXISTS)
    report_exists(r->output);
  else
    report_failure((r->options & VIA_TEMP_FILE) ? "Can NOT replace" : "Can NOT create", r->output, reason);
  return 1;
}

// Names the output, protects an existing one, and creates the temporary
// file the data goes to.
int create_output(ConvertRun* r) {
  r->output = output_name(r->input_arg, r->output_arg, r->options, r->extent.kind);
  struct stat st;
  if (lstat(r->output.c_str(), &st) == 0) {
    bool special = !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode);
    if (!(r->options & OVERWRITE) && !special) {
      report_exists(r->output);
      return 1;
    }
    r->options |= VIA_TEMP_FILE;
  }
  std::string reason;
  int created = output_create(r->output, (r->options & OVERWRITE) != 0, &r->out, &reason);
  return output_result(r, created, reason);
}

// Ends a failed run: the temporary file goes and an existing output stays
// as it was.
int abandon(ConvertRun* r, const char* what, const std::string& name, const std::string& why) {
  report_failure(what, name, why);
  std::string temp = r->out.temp_path;
  std::string reason;
  if (!output_abandon(&r->out, &reason)) report_failure("Can NOT remove", temp, reason);
  return 1;
}

bool has_header(const ConvertRun* r) {
  return r->extent.kind == KIND_WAVE || (r->options & DO_CONVERT);
}

// Gives the finished (or, after ESC, the partial new) output its name.
int commit(ConvertRun* r) {
  std::string reason;
  int committed = output_commit(&r->out, &reason);
  // A name another run took meanwhile is kept; this run's file goes.
  if (committed == OUTPUT_EXISTS) print_marked(0x07, "\r\n");
  return output_result(r, committed, reason);
}

// Writes the header and the data, then names the output or, after a break
// on a replacing run, drops the temporary file.
int write_output(ConvertRun* r) {
  if (!(r->options & HIDE_BREAK_HINT)) print_marked(0x07, "\r\nHit ~[0x8f][ESC]~ to break\r\n");
  print_marked(0x07, "Now Writing ...... ");
  int out = r->out.fd;
  if (has_header(r) && !write_full(out, r->header, WAV_HEADER_BYTES))
    return abandon(r, "Can NOT write", r->output, errno_text(errno));

  CopyError copy_error;
  TrackSums sums;
  bool summing = (r->options & CHECKSUMS) != 0;
  if (summing) sums_start(&sums, r->track_position, r->extent.data_bytes);
  int64_t count = copy_shifted(r->input.fd, out, &r->extent, r->read_offset, &copy_error,
                               summing ? &sums : nullptr);
  if (count < 0) {
    if (copy_error.on_input) return abandon(r, "Can NOT read", r->input_arg, copy_error.reason);
    return abandon(r, "Can NOT write", r->output, copy_error.reason);
  }
  if (!(r->options & (HIDE_BREAK_HINT | HIDE_COUNT)))
    print_marked(0x07, "\r\nConvert ~[0x0f]%ld~ Datas !", static_cast<long>(count));
  bool broken = count < r->extent.data_bytes;
  r->input.reset(-1);
  if (broken) {
    print_marked(0x0F, "\r\nUser Break!!");
    // A replaced output stays as it was; a new one keeps what was written.
    if (r->options & VIA_TEMP_FILE) {
      std::string temp = r->out.temp_path;
      std::string reason;
      if (!output_abandon(&r->out, &reason)) {
        report_failure("Can NOT remove", temp, reason);
        return 1;
      }
    } else {
      if (has_header(r) && !rewrite_wav_header(out, count))
        return abandon(r, "Can NOT write", r->output, errno_text(errno));
      if (commit(r) != CONTINUE) return 1;
    }
  } else if (commit(r) != CONTINUE) {
    return 1;
  } else if (summing) {
    print_marked(0x07, "\r\n\r\n");
    print_sums_heading();
    print_sums_row("01", 0, count, sums);
    print_marked(0x07, "DONE !");
    return 0;
  }
  print_marked(0x07, "\r\nDONE !");
  return 0;
}

// The whole run; what it opened is closed and an uncommitted temporary
// file removed when it ends, early or not.
int run(int argc, char** argv) {
  ConvertRun r;
  r.self = program_path();
  show_usage(USAGE_BANNER);
  load_stored_shift(r.self.c_str());
  r.read_offset = g_settings.shift;
  int code = parse_arguments(argc, argv, &r);
  if (code != CONTINUE) return code;
  // First use: a shift must be stored; this run keeps the one it has.
  if (!(g_settings.flags & SHIFT_SET) &&
      setup_shift(r.self.c_str(), SETUP_PROMPT, 0) != SETUP_STORED)
    return 1;
  if (!r.input_arg || (r.options & USAGE_REQUESTED)) {
    show_usage(USAGE_SYNTAX | USAGE_COMMANDS);
    return 0;
  }
  if (is_cue_sheet(r.input_arg)) {
    DiscRequest disc;
    disc.cue = r.input_arg;
    disc.directory = r.output_arg;
    disc.options = r.options;
    disc.read_offset = r.read_offset;
    return convert_disc(disc);
  }
  if ((code = examine_input(&r)) != CONTINUE) return code;
  if ((code = decide_shift(&r)) != CONTINUE) return code;
  if ((code = create_output(&r)) != CONTINUE) return code;
  return write_output(&r);
}

}  // namespace

void show_usage(int sections) {
  if (sections & USAGE_BANNER) {
    print_marked(0x07, "MORVAKE ~[0x0f]1.2~ 09/20/1999");
    print_marked(0x07, "\r\n\nThis program Convert BIN File To WAV file AND/OR Shift Data\r\n\n");
  }
  if (sections & USAGE_SYNTAX) {
    print_marked(0x07, "Usage:    MORVAKE [-<Command> ...] ~[0x0e]<InputFile>~ [<OutputFile>]");
    print_marked(0x07, "\r\nExamples: ~[0x0f]MORVAKE d:\\1.BIN~");
  }
  if (sections & USAGE_COMMANDS) {
    print_marked(0x0F, "\r\n<Command>");
    print_marked(0x07, "\r\n  ~[0x0f]?~: Help                                ~[0x0f]i[<nnn>]~: ReSetup Shift Data");
    print_marked(0x07, "\r\n  ~[0x0f]o~: Output status                       ~[0x0f]w~: Over Write");
    print_marked(0x07, "\r\n     ~[0x0f]os~: Shift ONLY");
    print_marked(0x07, "\r\n     ~[0x0f]ow~: Convert to .WAV ONLY");
    print_marked(0x07, "\r\n     ~[0x0f]oa~: Shift AND Convert to .WAV (default)");
    print_marked(0x07, "\r\n  ~[0x0f]s<nnn>~: Shift Bytes ('-' = Move to FRONT)");
  }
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
