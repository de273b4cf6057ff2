/*
 * Builds the console messages of a run, from the usage text and the mode line to failures and the
 * checksum table, and sends them through print_marked. File names pass through markup_literal
 * first, so that a name holding markup characters is shown and not interpreted. Byte offsets
 * arrive as read offsets and are shown with the opposite sign, as the shift of the audio. Some
 * messages leave their line open and others begin with a line break, so the order of calls shapes
 * the screen.
 */
#include "convert/report.h"

#include <cerrno>
#include <cstdio>

#include "common/decoders.h"
#include "common/file_io.h"
#include "common/scan.h"
#include "console/markup.h"
#include "convert/cue.h"

// Each number brings its own leading blank, so the result can follow a word directly and an empty
// list gives an empty string.
std::string track_numbers_text(const std::vector<int>& numbers) {
  std::string list;
  char text[16];
  for (int number : numbers) {
    std::snprintf(text, sizeof text, " %02d", number);
    list += text;
  }
  return list;
}

// The leading line break moves the message off a line that is still open, such as "Now Writing
// ...... ".
void report_failure(const char* what, const std::string& name, const std::string& reason) {
  print_marked(0x8C, "\r\n%s ~[0x0f]%s~: %s !!~[0x07]\r\n", what, markup_literal(name).c_str(),
               reason.c_str());
}

void report_exists(const std::string& name) {
  print_marked(0x8C, "File ~[0x8e]%s~ exist !!~[0x07]\r\n", markup_literal(name).c_str());
}

// ENOTDIR counts as not existing because a part of the path before the last is no directory.
// NOT_REGULAR_FILE is no errno text, so it is tested before errno_text is reached.
void report_unopened_input(const char* name, int error_number) {
  if (error_number == ENOENT || error_number == ENOTDIR)
    print_marked(0x07, "File [~[0x0f]%s~] is ~[0x8c]NOT Exist !~\r\n", markup_literal(name).c_str());
  else if (error_number == NOT_REGULAR_FILE)
    print_marked(0x07, "File [~[0x0f]%s~] is ~[0x8c]not a regular file !~\r\n",
                 markup_literal(name).c_str());
  else
    print_marked(0x07, "File [~[0x0f]%s~] can ~[0x8c]NOT be read: %s !~\r\n",
                 markup_literal(name).c_str(), errno_text(error_number).c_str());
  show_usage(USAGE_SYNTAX);
}

// `magnitude` is the shift without its sign; the callers negate a negative offset first.
void report_shift_too_large(int64_t magnitude, const std::string& name, int64_t data_bytes) {
  print_marked(0x8C,
               "The shift of ~[0x0f]%ld~ Bytes is larger than the data of ~[0x0f]%s~ "
               "(%ld Bytes) !!~[0x07]\r\n",
               static_cast<long>(magnitude), markup_literal(name).c_str(), static_cast<long>(data_bytes));
}

// A shift that is not whole samples tears every sample: most likely an
// offset in samples typed where bytes are meant.
void warn_if_not_samples(int64_t read_offset) {
  if (read_offset % SAMPLE_BYTES == 0) return;
  long n = static_cast<long>(read_offset);
  // With 4 bytes a sample, a read offset of 102 leaves a remainder of 2: the line then offers
  // -r+102, or -s-408, which is -102 * 4.
  print_marked(0x8C, "(%ld Bytes is not a whole number of Samples; for a drive offset of %+ld Samples store "
                     "-r%+ld, or use -s%+ld)~[0x07]\r\n", n < 0 ? -n : n, n, n, -n * SAMPLE_BYTES);
}

void report_check_mode(int64_t read_offset) {
  // A positive read offset moves the audio toward the front, which the user writes as a negative
  // shift, hence the minus.
  print_marked(0x07, "Check ONLY (nothing is written), Shift ~[0x0f]%+ld~ Bytes\r\n", static_cast<long>(-read_offset));
  warn_if_not_samples(read_offset);
}

namespace {

// A name in double quotes where that is safe for a shell, else quoted so.
std::string double_quoted(const std::string& name) {
  // Inside double quotes a shell still acts on these characters; blanks are harmless there, so a
  // name with only those stays readable.
  return name.find_first_of("\"$`\\!") == std::string::npos ? "\"" + name + "\"" : shell_quoted(name);
}

}  // namespace

std::string decode_first_advice(const std::string& path, const char* compressed) {
  // The decoded file named after the compressed one, where a sheet then finds it.
  size_t slash = path.rfind('/'), dot = path.rfind('.');
  // The dot must lie in the last component and not begin it: "a/song.ape" gives "a/song", while
  // "a.b/song" and "a/.ape" stay whole.
  std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? path.substr(0, dot) : path;
  std::string advice =
      "decode it to WAV first, e.g. ffmpeg -i " + double_quoted(path) + " " + double_quoted(stem + ".wav");
  // A format read here but for its library: the package that brings it first.
  std::string missing;
  // decoder_missing fills `missing` before the chosen branch reads it.
  return decoder_missing(compressed, &missing) ? missing + "; or " + advice : advice;
}

void report_sheet(const std::string& sheet, const std::string& what) {
  // `what` may quote the sheet (its FILE names, its words): shown as it is.
  print_marked(0x8C, "Cue sheet ~[0x0f]%s~, %s !!~[0x07]\r\n", markup_literal(sheet).c_str(),
               markup_literal(what).c_str());
}

// A shift ends the line itself. Converting alone leaves it open unless `end_line` is set, and with
// neither mode nothing is printed.
void report_mode(bool convert, bool shift, int64_t read_offset, bool end_line, const char* format) {
  if (convert) print_marked(0x07, "Convert to %s", format);
  if (shift) {
    print_marked(convert ? 0x0F : 0x07, convert ? " & " : "ONLY ");
    print_marked(0x07, "Shift ~[0x0f]%+ld~ Bytes\r\n", static_cast<long>(-read_offset));
    warn_if_not_samples(read_offset);
  } else if (convert && end_line) {
    print_marked(0x07, "\r\n");
  }
}

void print_sums_heading(const std::vector<std::string>& databases) {
  std::string columns;
  for (const std::string& name : databases) {
    if (!columns.empty()) columns.resize(CHECK_COLUMN_WIDTH, ' ');
    columns += name;
  }
  // The five blanks widen "AR v2" to the row's eight hex digits and two blanks, so the first
  // database name stands above the verdict.
  print_marked(0x0F, "Track  Start     Length    CRC32     CRC w/o 0 AR v1     AR v2%s%s~[0x07]\r\n",
               columns.empty() ? "" : "     ", columns.c_str());
}

void print_sums_row(const char* track, int64_t start_frames, int64_t bytes, const TrackSums& sums,
                    const char* verdict) {
  // Rounded up, so a last partial sector counts as a frame: at 2352 bytes a sector, 2353 bytes
  // give 2 and 0 bytes give 0.
  int64_t frames = (bytes + SECTOR_BYTES - 1) / SECTOR_BYTES;
  print_marked(0x07, "%-7s%-10s%-10s%08x  %08x  %08x  %08x%s%s\r\n", track, frames_text(start_frames).c_str(),
               frames_text(frames).c_str(), sums.crc, sums.crc_nonzero, sums.ar1, sums.ar2, verdict ? "  " : "",
               verdict ? verdict : "");
}

// `sections` is a sum of the USAGE_ bits, printed in fixed order. The syntax part ends without a
// line break; the command list starts with one.
void show_usage(int sections) {
  if (sections & USAGE_BANNER) {
    print_marked(0x07, "MORVAKE ~[0x0f]1.2~ 09/20/1999");
    print_marked(0x07, "\r\n\nThis program Convert BIN File To WAV file AND/OR Shift Data\r\n\n");
  }
  if (sections & USAGE_SYNTAX) {
    print_marked(0x07, "Usage:    MORVAKE [-<Command> ...] ~[0x0e]<InputFile>~ [<OutputFile>]");
    print_marked(0x07, "\r\n          MORVAKE [-<Command> ...] ~[0x0e]<Disc.CUE>~ [<OutputDir>]");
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
    print_marked(0x07, "\r\n  ~[0x0f]c[1|l|o]~: CheckSums (Middle/1st/Last/Only track)");
    print_marked(0x07, "\r\n  ~[0x0f]n~: No output (check only)");
    print_marked(0x07, "\r\n  ~[0x0f]v<file>~: AccurateRip/CTDB check with a database file");
    print_marked(0x07, "\r\n  ~[0x0f]d~: Download the database files and check");
    print_marked(0x07, "\r\n  ~[0x0f]f[0-8]~: FLAC output (level)");
    print_marked(0x07, "\r\n  ~[0x0f]t~: Track files named by their titles");
    print_marked(0x07, "\r\n  ~[0x0f]r<nnn>~: Store the drive offset in Samples");
    print_marked(0x07, "\r\n  ~[0x0f]p[<file>]~: Repair damaged tracks from the CTDB");
    print_marked(0x07, "\r\n  ~[0x0f]a~: Apply the shift that the databases find");
  }
}

