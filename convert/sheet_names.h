// A cue sheet's FILE names as people's sheets have them: written on another
// system (`\` between folders, a drive letter), for a folder laid out
// otherwise, or in another case. Finds the file the name means.
#pragma once

#include <string>

// Finds the file that `name` (as the sheet writes it) means, in or below
// `folder` (the sheet's own; "" for the current one):
//   - `\` is a separator and a leading drive ("C:" or "C:\") is dropped;
//   - a name that still does not exist is looked up by its last part in the
//     folder, as written, then ignoring case when exactly one name fits;
//   - a `.wav` that cannot be found is looked for the same way as `.flac`,
//     `.wv`, `.ape`, `.m4a`, `.tta` and `.tak` (the tracks were compressed
//     after ripping), and one of those as `.wav`, then as the others (it
//     was decoded, or compressed again, since).
// True with the path to open and, in `found`, the name it was found as
// when that is not the name as written ("" otherwise). False with the
// reason when nothing fits, or when more than one name fits.
bool find_sheet_file(const std::string& folder, const std::string& name, std::string* path, std::string* found,
                     std::string* err);
