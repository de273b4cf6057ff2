// The cue sheet a FLAC file carries, as sheet text: its CUESHEET metadata
// block (its FILE the file itself), else a CUESHEET tag.
#pragma once

#include <string>

// False for a file that is not FLAC or carries none; also where its first
// bytes cannot be read, the system's reason then in `read_error` (where given).
bool embedded_cue_sheet(const char* path, std::string* text, std::string* read_error = nullptr);
