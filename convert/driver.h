// The conversion tool's run: its command line read into a request, the
// first-use shift setup, and the request handed to the planner of a file
// or of a cue sheet.
#pragma once

#include <cstdint>

// Reads the number of -i or -s: 0 when it stands in arguments[index] from
// `start` on, 1 when it is the whole next argument, -1 when there is none
// (value is then not written).
int parse_number_option(int count, char** arguments, int index, int start, int32_t* value);

// Runs the conversion tool and returns its exit code.
int morvake_main(int argc, char** argv);
