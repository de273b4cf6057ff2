// How many threads a run may keep busy: the cores this process may run on
// (its CPU affinity), or fewer where the user's variable asks for fewer.
#pragma once

// The cores the process may run on, at least 1.
int usable_cores();

// The number in the environment `variable` (1 to MAX_THREADS) where it
// holds one, else usable_cores().
constexpr int MAX_THREADS = 64;
int thread_count(const char* variable);
