// morvake on one file: a disc of one FILE and one track. Checks the input,
// names the output, plans the one job and tells how it went.
#pragma once

#include <cstdint>

#include "convert/engine.h"
#include "convert/options.h"

// The one job of a file of `data_bytes` shifted by `read_offset`: the
// data's whole sectors after the shift's leading zeros are counted; the
// remainder and the trailing zeros follow them.
TrackJob plan_file_job(int64_t data_bytes, int64_t read_offset);

// Runs the conversion of `request.input` and returns the exit code.
int convert_file(ConvertRequest request);
