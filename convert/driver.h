// The conversion tool's run: options, the first-use shift setup, the WAV
// header and shift decisions, output naming, replacement of an existing
// output through a temporary file, the copy and the closing messages.
#pragma once

#include <cstdint>

// ConvertOptions bits.
constexpr int HIDE_BREAK_HINT = 0x0002;
constexpr int HIDE_COUNT = 0x0004;
constexpr int VIA_TEMP_FILE = 0x0008;
constexpr int DO_SHIFT = 0x0010;
constexpr int DO_CONVERT = 0x0020;
constexpr int OVERWRITE = 0x0040;
constexpr int SHIFT_GIVEN = 0x0080;
constexpr int CHECKSUMS = 0x0100;  // -c: print the output's checksum row
constexpr int USAGE_REQUESTED = 0x8000;

// show_usage sections.
constexpr int USAGE_BANNER = 1;
constexpr int USAGE_SYNTAX = 2;
constexpr int USAGE_COMMANDS = 4;

void show_usage(int sections);

// Reads the number of -i or -s: 0 when it stands in arguments[index] from
// `start` on, 1 when it is the whole next argument, -1 when there is none
// (value is then not written).
int parse_number_option(int count, char** arguments, int index, int start, int32_t* value);

// Runs the conversion tool and returns its exit code.
int morvake_main(int argc, char** argv);
