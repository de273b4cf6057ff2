// The conversion tool's messages about its files, shared by the single-file
// run and the disc run so that both say the same thing the same way. File
// names are shown as they are, never read as markup.
#pragma once

#include <cstdint>
#include <string>

// "\r\n<what> <name>: <reason> !!", as "Can NOT write x.WAV: No space left".
void report_failure(const char* what, const std::string& name, const std::string& reason);

// "File <name> exist !!".
void report_exists(const std::string& name);

// Why an input could not be opened (an errno, or NOT_REGULAR_FILE), then
// the usage's syntax lines.
void report_unopened_input(const char* name, int error_number);

// The shift is larger than the data it is to move.
void report_shift_too_large(int64_t magnitude, const std::string& name, int64_t data_bytes);
