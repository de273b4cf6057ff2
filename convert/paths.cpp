/*
 * Cuts a path at its last separator and then at the last dot after it, and glues such parts
 * together again.
 */
#include "convert/paths.h"

PathParts split_path(const std::string& path) {
  PathParts p;
  size_t i = 0;
  while (i < path.size() && path[i] == ' ') ++i;
  std::string rest = path.substr(i);
  size_t slash = rest.find_last_of("/\\");
  std::string last = slash == std::string::npos ? rest : rest.substr(slash + 1);
  p.directory = slash == std::string::npos ? "" : rest.substr(0, slash + 1);
  // The directory gets no closing separator here, so join_path supplies it: "dir/.." with the name
  // "t" becomes "dir/../t".
  if (last == "." || last == "..") {
    p.directory += last;
    return p;
  }
  // Searched in the last component alone, so "dir.d/file" has no extension.
  size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    p.name = last;
  } else {
    p.name = last.substr(0, dot);
    p.extension = last.substr(dot);
  }
  return p;
}

std::string join_path(const PathParts& parts) {
  std::string s;
  if (!parts.directory.empty()) {
    s += parts.directory;
    char end = parts.directory.back();
    if (end != '/' && end != '\\') s += '/';
  }
  s += parts.name;
  if (!parts.extension.empty()) {
    if (parts.extension[0] != '.') s += '.';
    s += parts.extension;
  }
  return s;
}
