// The run's clock: monotonic time, cheap enough to read once per block, for
// the poll reuse, the redraw throttle and the cursor query's timeout.
#pragma once

#include <cstdint>

// Monotonic clock in nanoseconds (coarse: a few milliseconds' resolution).
int64_t monotonic_ns();

#include <ctime>
#include <string>

// A time as UTC in ISO 8601: "2027-01-04T16:40:00Z".
std::string utc_time_text(time_t t);
