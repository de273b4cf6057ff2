#include "common/threads.h"

#include <cstdlib>
#include <sched.h>
#include <unistd.h>

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int count = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
  if (count <= 0) count = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  if (count <= 0) count = 1;
  return count < MAX_THREADS ? count : MAX_THREADS;
}

int thread_count(const char* variable) {
  const char* text = std::getenv(variable);
  if (text && *text) {
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (*end == '\0' && n >= 1 && n <= MAX_THREADS) return static_cast<int>(n);
  }
  return usable_cores();
}
