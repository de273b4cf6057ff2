/*
 * Compares the sound of two audio files, leaving out the zeros around it, and prints the result.
 * veslin_main opens the console, lets run do the work and closes the console last. run parses the
 * arguments, opens both inputs, measures each with prepare and may search for an offset;
 * compare_inputs then lines the two up, and say_outcome turns the counts into closing lines and an
 * exit code. prepare and compare_inputs print their own reasons on failure, so run only returns 1
 * after them.
 */
#include "compare/driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>

#include "common/decoders.h"
#include "common/file_io.h"
#include "common/threads.h"
#include "common/scan.h"
#include "compare/engine.h"
#include "compare/offset.h"
#include "console/console.h"
#include "console/console_open.h"
#include "console/markup.h"

namespace {

const char USAGE_LINE[] = "Usage:    VESLIN [-<Command> ...] <FileName 1> <FileName 2>";

// Every bit of the mask must be set; a test for nonzero would also accept a part of it.
bool hide_all(int options) { return (options & HIDE_ALL) == HIDE_ALL; }

void print_banner() {
  console_printf("\n");
  console_printf("VESLIN 1.21 04/10/1999");
  console_printf("\n\nThis program will Compare 2 Wave File ...");
  console_printf("\nWITHOUT ZERO data in FRONT and BACK of Sound\n\n");
}

void print_usage() {
  console_printf("%s", USAGE_LINE);
  console_printf("\nExamples: VESLIN -b c:\\1.WAV d:\\1.WAV");
  console_printf("\n<Command>");
  console_printf("\n  ?: Help                                b: Exit when find Error");
  console_printf("\n  s: Do NOT show ... (Default : sa)      ");
  console_printf("\n     sa : Don't show All message         ");
  console_printf("\n     sp : Don't show progress            ");
  console_printf("\n     sm : Don't show information       ");
  console_printf("\n  a[<nnn>]: Find the Offset first (+/-%ld Bytes)\n", static_cast<long>(DEFAULT_SEARCH_BYTES));
}

void print_open_failure(const char* name, int error_number) {
  // ENOTDIR means that something used as a directory in the path is not one, so the named file
  // cannot exist either. NOT_REGULAR_FILE travels in the same number as the errno values.
  if (error_number == ENOENT || error_number == ENOTDIR)
    console_printf("File [%s] is NOT Exist! ", shown_text(name).c_str());
  else if (error_number == NOT_REGULAR_FILE)
    console_printf("File [%s] is not a regular file! ", shown_text(name).c_str());
  else
    console_printf("File [%s] can NOT be opened: %s! ", shown_text(name).c_str(), errno_text(error_number).c_str());
  console_printf("\n\n%s\n", USAGE_LINE);
}

void print_read_failure(const char* name, const std::string& reason) {
  console_printf("\nFile [%s] can NOT be read: %s !!\n", shown_text(name).c_str(), reason.c_str());
}

const char* kind_name(const SoundExtent& e) {
  std::string missing;
  if (const DecoderRow* row = find_decoder(e.compressed); row && !decoder_missing(e.compressed, &missing))
    return row->shown;
  return e.kind == KIND_WAVE ? "Wave" : "Bin";
}

void print_table(const SoundExtent& a, const SoundExtent& b) {
  // One past the last byte of the non-zero stretch: 2 leading zeros and a stretch of 96 bytes give
  // 98.
  int64_t end_a = a.leading_zeros + a.nonzero_bytes;
  int64_t end_b = b.leading_zeros + b.nonzero_bytes;
  console_printf("*---------------+--------------+--------------+---------------*\n");
  console_printf("|               | <FileName 1> | <FileName 2> | File2 - File1 |\n");
  console_printf("+---------------+--------------+--------------+---------------+\n");
  console_printf("| File Type     | %12s | %12s |               |\n", kind_name(a), kind_name(b));
  console_printf("| File Size     | %12ld | %12ld | %+13ld |\n", a.file_size, b.file_size,
                 b.file_size - a.file_size);
  console_printf("| NonZero Size  | %12ld | %12ld | %+13ld |\n", a.nonzero_bytes, b.nonzero_bytes,
                 b.nonzero_bytes - a.nonzero_bytes);
  console_printf("| NonZero Start | %12ld | %12ld | %+13ld |\n", a.leading_zeros, b.leading_zeros,
                 b.leading_zeros - a.leading_zeros);
  console_printf("| NonZero End   | %12ld | %12ld | %+13ld |\n", end_a, end_b, end_b - end_a);
  console_printf("*---------------+--------------+--------------+---------------*\n");
}

void print_offset(const OffsetResult& offset, int64_t range) {
  if (!offset.found) {
    console_printf("Offset not found within +/-%ld Bytes\n", range);
  } else if (offset.shift % 4 != 0) {
    console_printf("Offset File 2 - File 1 : %+ld Bytes (not whole Samples)\n", offset.shift);
  } else {
    // A sample is 4 bytes here, two channels of 16 bits: a shift of -8 Bytes prints as -2 Samples.
    console_printf("Offset File 2 - File 1 : %+ld Bytes (%+ld Samples)\n", offset.shift,
                   offset.shift / 4);
  }
}

// The byte pairs (i, i + shift) that both data parts hold.
struct Overlap {
  int64_t start1 = 0;
  int64_t start2 = 0;
  int64_t length = 0;
};

Overlap overlap_at(int64_t length1, int64_t length2, int64_t shift) {
  Overlap o;
  // A negative shift starts inside file 1, a positive one inside file 2, so neither start is
  // negative. With 100 bytes each and a shift of -8, the starts are 8 and 0, the rests 92 and 100,
  // and the length 92.
  o.start1 = shift < 0 ? -shift : 0;
  o.start2 = o.start1 + shift;
  int64_t left1 = length1 - o.start1;
  int64_t left2 = length2 - o.start2;
  o.length = left1 < left2 ? left1 : left2;
  // A shift beyond a part's length leaves a negative rest, which means no pairs at all.
  if (o.length < 0) o.length = 0;
  return o;
}

// Non-zero bytes of a data part before and after [start, start + length),
// read only where its non-zero stretch lies.
int64_t nonzero_outside(const AudioPart& part, const SoundExtent& e, int64_t start, int64_t length,
                        Failure* error) {
  int64_t first = e.leading_zeros;
  int64_t end = e.leading_zeros + e.nonzero_bytes;
  // Both ranges are clipped to the stretch. For a stretch [2, 98) and an overlap [8, 92), the
  // counts run over [2, 8) and [92, 98). An overlap wholly outside the stretch gives one full
  // range and one empty one.
  int64_t before_to = start < end ? start : end;
  int64_t after_from = start + length > first ? start + length : first;
  int64_t before = first < before_to ? count_nonzero(part, first, before_to, error) : 0;
  // A negative count stands for a failed read and goes up as -1, so that it is never added as a
  // number.
  if (before < 0) return -1;
  int64_t after = after_from < end ? count_nonzero(part, after_from, end, error) : 0;
  if (after < 0) return -1;
  return before + after;
}

// Opens one input and measures its sound; a compressed file read here is
// measured in the audio it decodes to, which must be 16-bit stereo at
// 44100 Hz. False after saying why.
bool prepare(AudioInput* in) {
  const char* name = in->name.c_str();
  Failure failure;
  if (!audio_input_examine(in, &failure)) {
    print_read_failure(name, failure.reason);
    return false;
  }
  SoundExtent* extent = &in->extent;
  std::string reason;
  if (audio_input_decoded(*in) && !is_cd_audio(in->decoded.wave)) {
    print_read_failure(name, std::string("it is ") + extent->compressed + " audio (" +
                                 format_words(in->decoded.wave) + "), not 16-bit stereo at 44100 Hz");
    return false;
  }
  if (!audio_input_scan_zeros(in, extent, &reason)) {
    print_read_failure(name, reason);
    return false;
  }
  return true;
}

AudioPart part_of(AudioInput* in) {
  // The part keeps the pointer, so the input must outlive it; the last two values bound the
  // non-zero stretch within the data.
  const SoundExtent& e = in->extent;
  return {in, e.data_bytes, e.leading_zeros, e.leading_zeros + e.nonzero_bytes};
}

// What the comparison found, for the closing lines.
struct Outcome {
  int64_t tested = 0, differences = 0;
  int64_t outside1 = 0, outside2 = 0;  // non-zero bytes the shift pushes out
};

// Lines the two inputs up (the non-zero stretches, or with an offset every
// byte pair both data parts hold) and compares them; false after saying why.
bool compare_inputs(const CompareCommand& cmd, AudioInput* in1, AudioInput* in2, const OffsetResult& offset,
                    Outcome* out) {
  const SoundExtent& e1 = in1->extent;
  const SoundExtent& e2 = in2->extent;
  int options = cmd.options;
  // Without an offset the first non-zero bytes are paired, over the shorter of the two stretches.
  int64_t common_bytes = e1.nonzero_bytes < e2.nonzero_bytes ? e1.nonzero_bytes : e2.nonzero_bytes;
  Overlap overlap;
  std::string reason;
  int64_t at1 = e1.leading_zeros, at2 = e2.leading_zeros;
  if (offset.found) {
    overlap = overlap_at(e1.data_bytes, e2.data_bytes, offset.shift);
    common_bytes = overlap.length;
    at1 = overlap.start1;
    at2 = overlap.start2;
  }
  // The comparison is given a length but no position: it reads on from where each input is left
  // here.
  for (AudioInput* in : {in1, in2}) {
    if (audio_input_seek(in, in == in1 ? at1 : at2, &reason)) continue;
    print_read_failure(in->name.c_str(), reason);
    return false;
  }
  if (!(options & HIDE_INFO)) console_printf("Hit [ESC] to break comparing\n");
  Failure failure;
  if (!(options & HIDE_PROGRESS)) {
    console_printf("%1.1f Pecent(s) Checked   No Error Until Now !", 0.0);
    out->tested = compare_with_progress(in1, in2, common_bytes, &out->differences, options, &failure,
                                        cmd.threads);
  } else {
    out->tested = compare_quiet(in1, in2, common_bytes, &out->differences, options, &failure, cmd.threads);
  }
  // Bytes outside the overlap are counted only after a comparison that worked. Either count
  // failing turns `tested` negative, so the one test below covers all three steps.
  if (out->tested >= 0 && offset.found &&
      ((out->outside1 = nonzero_outside(part_of(in1), e1, overlap.start1, overlap.length, &failure)) < 0 ||
       (out->outside2 = nonzero_outside(part_of(in2), e2, overlap.start2, overlap.length, &failure)) < 0))
    out->tested = -1;
  if (out->tested >= 0) return true;
  print_read_failure(failure.name.c_str(), failure.reason);
  return false;
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as a taken name.
  return lstat(path.c_str(), &st) == 0;
}

// The output argument the correction needs: none where morvake's own
// output name for file 2 (its name with .WAV) is free; else a name beside it
// that is, " 'x (shifted).wav'", so that the line works when pasted (a WAV
// file's own output name is the file itself).
std::string correction_output(const std::string& file2) {
  size_t slash = file2.rfind('/');
  size_t dot = file2.rfind('.');
  // A dot in a directory name ("a.b/c") or at the start of the file name (".wav") begins no
  // extension. Without a slash, npos + 1 wraps to 0, so the last test holds for bare names too.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
    dot = file2.size();
  std::string stem = file2.substr(0, dot), extension = file2.substr(dot);
  if (strcasecmp(extension.c_str(), ".wav") != 0) extension = ".WAV";
  if (!exists(stem + extension)) return "";
  std::string name = stem + " (shifted)" + extension;
  // Numbers start at 2: "x (shifted).wav", then "x (shifted 2).wav", until a name is free.
  for (int n = 2; exists(name); ++n) name = stem + " (shifted " + std::to_string(n) + ")" + extension;
  return " " + shell_quoted(name);
}

// The closing lines, and the exit code.
int say_outcome(const CompareCommand& cmd, const OffsetResult& offset, const Outcome& out) {
  bool quiet = hide_all(cmd.options);
  if (!quiet) console_printf("\nTest %ld Datas !", out.tested);
  if (out.differences != 0) {
    if (!quiet) {
      console_printf("\nThere are %ld data(s) , %f %% NOT alike !!", out.differences,
                     static_cast<double>(out.differences) / static_cast<double>(out.tested) * 100.0);
    }
  } else if (!quiet) {
    console_printf("\nFind No Error !!");
  }
  if (offset.found && !quiet) {
    console_printf("\nOutside the overlap: File 1 has %ld non-zero Bytes, File 2 has %ld non-zero Bytes",
                   out.outside1, out.outside2);
    // The correction is the shift with its sign turned: file 2 lying 8 bytes later gives -s-8. At
    // 0 nothing needs moving.
    if (offset.shift != 0)
      console_printf("\nTo make File 2 like File 1: morvake -s%+ld %s%s", -offset.shift,
                     shell_quoted(cmd.file2).c_str(), correction_output(cmd.file2).c_str());
  }
  // The code does not depend on which messages are hidden. Non-zero bytes outside the overlap
  // count as a difference even where all compared pairs agree.
  return out.differences != 0 || out.outside1 != 0 || out.outside2 != 0 ? 255 : 0;
}

int run(int argc, char** argv) {
  CompareCommand cmd;
  parse_compare_arguments(argc, argv, &cmd);
  cmd.threads = thread_budget("VESLIN_THREADS");
  int options = cmd.options;
  bool help = (options & SHOW_HELP) != 0;
  if (!hide_all(options) || help) print_banner();
  // file2 is filled only after file1, so this one test finds either name missing.
  if (!cmd.file2 || help) {
    print_usage();
    // What was asked for, or a run without arguments: 0. A mistake, or a
    // name missing: 1, so that a script never takes it for "alike".
    return cmd.asked_for_help || argc == 1 ? 0 : 1;
  }
  AudioInput in1, in2;
  Failure failure;
  if (!audio_input_open_file(cmd.file1, &in1, &failure)) {
    print_open_failure(cmd.file1, failure.error_number);
    return 1;
  }
  if (!audio_input_open_file(cmd.file2, &in2, &failure)) {
    print_open_failure(cmd.file2, failure.error_number);
    return 1;
  }
  // Measuring comes first: the table, the offset search and the alignment all read the extents it
  // fills in.
  if (!prepare(&in1) || !prepare(&in2)) return 1;
  if (!(options & HIDE_INFO)) print_table(in1.extent, in2.extent);
  OffsetResult offset;
  if (options & FIND_OFFSET) {
    Failure error;
    if (!find_offset(part_of(&in1), part_of(&in2), cmd.search_bytes, &offset, &error)) {
      print_read_failure(error.name.c_str(), error.reason);
      return 1;
    }
    if (!hide_all(options)) print_offset(offset, cmd.search_bytes);
  }
  if (!(options & HIDE_INFO) && in1.extent.nonzero_bytes != in2.extent.nonzero_bytes)
    console_printf("\nNonZero Data size NOT alike !!\n");
  Outcome out;
  if (!compare_inputs(cmd, &in1, &in2, offset, &out)) return 1;
  return say_outcome(cmd, offset, out);
}

}  // namespace

bool parse_byte_count(const char* text, int64_t* value) {
  int64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Checked at each digit, so v is at most 2^40 before the next multiplication by 10 and cannot
    // overflow; 2^40 itself is accepted.
    if (v > (INT64_C(1) << 40)) return false;
  }
  *value = v;
  return true;
}

void parse_compare_arguments(int argc, char** argv, CompareCommand* command) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      if (!command->file1) {
        command->file1 = arg;
      } else if (!command->file2) {
        command->file2 = arg;
      } else {
        command->options |= SHOW_HELP;  // a name too many
      }
      continue;
    }
    switch (arg[1]) {
      case 'b':
        command->options |= EXIT_ON_ERROR;
        break;
      case 'a':
        // -a, or -a<n> with the search range in bytes.
        command->options |= FIND_OFFSET;
        // A plain -a leaves search_bytes as it was; -a400 sets 400, and -a4x brings up the help.
        if (arg[2] != '\0' && !parse_byte_count(arg + 2, &command->search_bytes)) {
          command->options |= SHOW_HELP;
        }
        break;
      case 's':
      case 'S':
        switch (arg[2]) {
          case 'm': case 'M': command->options |= HIDE_INFO; break;
          case 'p': case 'P': command->options |= HIDE_PROGRESS; break;
          // -s alone, or with any other letter, hides everything.
          default: command->options |= HIDE_ALL; break;
        }
        break;
      case '?':
        // A request for help is told apart from a mistake, which sets SHOW_HELP alone and ends
        // with exit code 1.
        command->options |= SHOW_HELP;
        command->asked_for_help = true;
        break;
      default:  // any other letter, a lone '-'
        command->options |= SHOW_HELP;
        break;
    }
  }
}

int veslin_main(int argc, char** argv) {
  console_open();
  int code = run(argc, argv);
  // Closing comes before the exit code is settled, since it reports whether the output could be
  // written. A failure there replaces the comparison's own code with 1, so that lost output is not
  // taken for a result.
  int output_error = console_close();
  if (output_error != 0) {
    fprintf(stderr, "veslin: cannot write the output: %s\n", errno_text(output_error).c_str());
    return 1;
  }
  return code;
}
