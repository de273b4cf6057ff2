// What morvake tells its user: the usage, the mode of the run, the messages
// about its files (the same words for a file and a disc), and the checksum
// table. File names are shown as they are, never read as markup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/scan.h"
#include "verify/checksum.h"

// show_usage sections.
constexpr int USAGE_BANNER = 1;
constexpr int USAGE_SYNTAX = 2;
constexpr int USAGE_COMMANDS = 4;

void show_usage(int sections);

// "Convert to WAV" (or the format written), " & " or "ONLY ", "Shift n
// Bytes": what the run does. A run that converts without shifting ends the
// line only when `end_line`.
void report_mode(bool convert, bool shift, int64_t read_offset, bool end_line, const char* format = "WAV");

// -n: "Check ONLY (nothing is written), Shift n Bytes".
void report_check_mode(int64_t read_offset);

// The line after a shift that is not whole samples (a read offset of
// `read_offset` bytes): what was most likely meant. Nothing for whole samples.
void warn_if_not_samples(int64_t read_offset);

// How to go on with compressed audio (the scan's `compressed`) at `path`
// that is not read: install the library that reads it, or decode it to WAV first.
std::string decode_first_advice(const std::string& path, const char* compressed);

// "\r\n<what> <name>: <reason> !!", as "Can NOT write x.WAV: No space left".
void report_failure(const char* what, const std::string& name, const std::string& reason);

// " 03 07": the numbers of tracks, for a line that names them.
std::string track_numbers_text(const std::vector<int>& numbers);

// "File <name> exist !!".
void report_exists(const std::string& name);

// Why an input could not be opened (an errno, or NOT_REGULAR_FILE), then
// the usage's syntax lines.
void report_unopened_input(const char* name, int error_number);

// The shift is larger than the data it is to move.
void report_shift_too_large(int64_t magnitude, const std::string& name, int64_t data_bytes);

// "Cue sheet <name>, <what> !!".
void report_sheet(const std::string& sheet, const std::string& what);

// The checksum table's heading and one row of it; with a column a database
// (`databases`: their names) where the tracks are checked. Every column but
// the last is CHECK_COLUMN_WIDTH wide.
constexpr size_t CHECK_COLUMN_WIDTH = 18;
void print_sums_heading(const std::vector<std::string>& databases = {});
void print_sums_row(const char* track, int64_t start_frames, int64_t bytes, const TrackSums& sums,
                    const char* verdict = nullptr);
