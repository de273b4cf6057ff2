// What went wrong with a file: its name and the system's reason. Readers
// and writers fill it in; only the drivers and planners print it. The one
// record a failure travels in between units.
#pragma once

#include <string>

struct Failure {
  std::string name;
  std::string reason;
  // Where the file itself could not be opened: the errno (or
  // NOT_REGULAR_FILE), which each tool words its own way; else 0.
  int error_number = 0;
};
