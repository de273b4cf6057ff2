// The comparison tool's run: options, banner and usage, the extent scan of
// both files, the report table, the engine and the closing lines.
#pragma once

#include "compare/offset.h"

#include <cstdint>

// Runs the comparison tool on argv[1..argc) and returns its exit code:
// 0 no difference (or usage shown), 1 a file that cannot be opened or read,
// 255 differing bytes. All output goes through the console.
int veslin_main(int argc, char** argv);

// Parses the arguments into CompareOptions and the first two file names.
struct CompareCommand {
  int options = 0;
  const char* file1 = nullptr;
  const char* file2 = nullptr;
  int64_t search_bytes = DEFAULT_SEARCH_BYTES;  // -a<n>: shifts of at most n bytes either way
  bool asked_for_help = false;  // -?: the usage is what was asked for (not a mistake)
  int threads = 1;              // the run's thread budget (VESLIN_THREADS, the cores), read once
};
void parse_compare_arguments(int argc, char** argv, CompareCommand* command);

// A decimal byte count, digits only. False for anything else.
bool parse_byte_count(const char* text, int64_t* value);
