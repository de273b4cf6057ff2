// What went wrong with a file: its name and the system's reason. Readers
// and writers fill it in; only the drivers and planners print it.
#pragma once

#include <string>

struct Failure {
  std::string name;
  std::string reason;
};
