/*
 * Turns the system's coarse monotonic clock into one nanosecond count, and a time into UTC text,
 * empty on failure.
 */
#include "common/clock.h"

#include <time.h>

int64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string utc_time_text(time_t t) {
  struct tm utc;
  char text[32];
  if (!gmtime_r(&t, &utc) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) return "";
  return text;
}
