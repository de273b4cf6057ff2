// This user's own file of the stored shift ($XDG_CONFIG_HOME/morvake/shift,
// or ~/.config/morvake/shift), used where the executable cannot be
// replaced by the run: one line with the signed decimal shift.
#pragma once

#include <cstdint>
#include <string>

// The file's path; "" with the reason when neither variable gives a place.
std::string user_shift_path(std::string* reason);

// Makes the directories the user's file goes in (private to the user).
bool make_user_directories(const std::string& file, std::string* reason);

// Reads the shift. False when the file is not there (`missing`) or does
// not hold a number.
bool read_user_shift(const std::string& path, int32_t* shift, bool* missing);

// Writes the file as a new file renamed into place.
bool write_user_shift(const std::string& path, int32_t shift, std::string* reason);
