// The conversion tool's run: its command line read into a request, the
// first-use shift setup, and the request handed to the planner of a file
// or of a cue sheet.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/options.h"

// What one -i asks (or a bad -s, which ends the reading), in order.
enum ShiftStepKind { STEP_STORE, STEP_STORE_SAMPLES, STEP_ASK, STEP_BAD_SHIFT };
struct ShiftStep {
  ShiftStepKind kind;
  int32_t value;  // STEP_STORE: the shift to store; STEP_STORE_SAMPLES: the drive offset in samples
};

// The command line as read, before anything is done: the request (its
// read_offset not yet decided), the -s shift and the -i steps.
struct CommandLine {
  ConvertRequest request;
  bool usage_requested = false;  // -?
  bool mistaken = false;         // an unknown option, a name too many
  bool shift_given = false;      // -s, the last one's number in `shift`
  int32_t shift = 0;
  bool stores_shift = false;     // -i or -r stores or asks for a shift: a job of its own
  std::vector<const char*> names;  // every name, in order: with -n each is a disc to check
  std::vector<ShiftStep> steps;
};

// Reads the arguments in order; nothing is done yet.
void parse_command_line(int argc, char** argv, CommandLine* line);

// Reads the number of -i or -s: 0 when it stands in arguments[index] from
// `start` on, 1 when it is the whole next argument, -1 when there is none
// (value is then not written).
int parse_number_option(int count, char** arguments, int index, int start, int32_t* value);

// Runs the conversion tool and returns its exit code.
int morvake_main(int argc, char** argv);
