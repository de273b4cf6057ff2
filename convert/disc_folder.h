// The folder a disc's tracks are written into: it must exist and be a
// folder, and one run at a time holds it, so that two runs never mix their
// tracks there.
#pragma once

#include <string>

#include "common/file_io.h"

// Checks the output folder (`output`, or the sheet's `folder` when none is
// given) and holds it in `lock` for the run (flock on the folder itself); a
// second run does not wait but says so. False after saying why.
bool hold_output_folder(const char* output, const std::string& folder, FileHandle* lock);
