// Splitting a path into drive, directory, file name and extension, and
// joining such parts again: how the conversion tool names its output.
#pragma once

#include <string>

// There are no drive letters: a ':' is an ordinary character of a name.
struct PathParts {
  std::string directory;  // up to and including the last '/' or '\'
  std::string name;       // the last component without its extension
  std::string extension;  // the last '.' of the last component and what follows
};

// Leading blanks are skipped; "." and ".." as the last component count as a
// directory. A dot that begins the last component is part of the name.
PathParts split_path(const std::string& path);

// Directory (a '/' added when it does not end in '/' or '\'), name,
// extension (a '.' added when it does not begin with one); empty parts left out.
std::string join_path(const PathParts& parts);
