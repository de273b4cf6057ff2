#include "convert/sheet_names.h"

#include <cerrno>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "common/decoders.h"
#include "common/file_io.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing and fails only when it is
  // opened.
  return lstat(path.c_str(), &st) == 0;
}

std::string in_folder(const std::string& folder, const std::string& name) {
  if (folder.empty() || (!name.empty() && name[0] == '/')) return name;
  return folder + "/" + name;
}

// The name with `\` as `/` and a leading drive dropped.
std::string as_here(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (c == '\\') c = '/';
  bool drive = s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
  if (drive) {
    // The slashes after the drive go too, or the name would stay absolute: `D:\rips\a.wav` becomes
    // `rips/a.wav`, looked up under the sheet's folder.
    s.erase(0, 2);
    while (!s.empty() && s[0] == '/') s.erase(0, 1);
  }
  return s;
}

enum LookUp { NAME_FOUND, NAME_MISSING, NAME_AMBIGUOUS };

// Looks `name` up as find_sheet_file says, but for the other extensions;
// NAME_AMBIGUOUS (with `err`) when more than one name fits.
LookUp look_up(const std::string& folder, const std::string& name, std::string* path, std::string* found,
            std::string* err) {
  found->clear();
  *path = in_folder(folder, name);
  if (exists(*path)) return NAME_FOUND;
  std::string here = as_here(name);
  std::string last = here.substr(here.rfind('/') == std::string::npos ? 0 : here.rfind('/') + 1);
  for (const std::string& candidate : {here, last}) {
    // A name ending in a slash has an empty last part, which would match the folder itself.
    if (candidate.empty() || candidate == name) continue;
    if (exists(in_folder(folder, candidate))) {
      *path = in_folder(folder, candidate);
      *found = candidate;
      return NAME_FOUND;
    }
  }
  // The last part in another case, where exactly one name fits.
  std::vector<std::string> fits;
  // Only the sheet's own folder is searched, not a subfolder named in the sheet; one that cannot
  // be opened yields no fits.
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir) {
    while (struct dirent* e = readdir(dir))
      if (!last.empty() && strcasecmp(e->d_name, last.c_str()) == 0) fits.push_back(e->d_name);
    closedir(dir);
  }
  if (fits.size() == 1) {
    *path = in_folder(folder, fits[0]);
    *found = fits[0];
    return NAME_FOUND;
  }
  if (fits.size() > 1) {
    *err = "it fits " + fits[0] + " and " + fits[1] + " alike, ignoring case";
    return NAME_AMBIGUOUS;
  }
  return NAME_MISSING;
}

}  // namespace

bool find_sheet_file(const std::string& folder, const std::string& name, std::string* path, std::string* found,
                     std::string* err) {
  LookUp got = look_up(folder, name, path, found, err);
  if (got != NAME_MISSING) return got == NAME_FOUND;
  // The tracks compressed after ripping (a .wav name found as .flac, .ape,
  // ...), or decoded since (a compressed one's name found as .wav): the
  // same name with another extension of audio read here.
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && name.find_first_of("/\\", dot) == std::string::npos) {
    const char* extension = name.c_str() + dot;
    bool known = strcasecmp(extension, ".wav") == 0;
    for (size_t k = 0; k < DECODER_COUNT && !known; ++k) known = strcasecmp(extension, DECODERS[k]->extension) == 0;
    for (size_t k = 0; k <= DECODER_COUNT && known; ++k) {
      const char* other_extension = k == 0 ? ".wav" : DECODERS[k - 1]->extension;
      if (strcasecmp(extension, other_extension) == 0) continue;
      std::string other = name.substr(0, dot) + other_extension;
      got = look_up(folder, other, path, found, err);
      if (got == NAME_AMBIGUOUS) return false;
      if (got == NAME_FOUND) {
        if (found->empty()) *found = other;
        return true;
      }
    }
  }
  *err = errno_text(ENOENT);
  return false;
}
