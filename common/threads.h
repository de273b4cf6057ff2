// How many threads a run may keep busy: the cores this process may run on
// (its CPU affinity), or fewer where the user's variable asks for fewer; and
// a small crew of threads that share short batches of work.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The cores the process may run on, at least 1.
int usable_cores();

// The number in the environment `variable` (1 to MAX_THREADS) where it
// holds one, else usable_cores().
constexpr int MAX_THREADS = 64;
int thread_count(const char* variable);

// The threads a run may keep busy, read once by a driver and handed down:
// the number in `variable` where it holds one; else the cores the process
// may run on less those the other runnable tasks keep busy now (runs side
// by side share the cores rather than each take them all), at least 1.
int thread_budget(const char* variable);

// Sets `*stop` under `lock`, wakes the threads that wait on `changed` to
// see it, and joins them.
void stop_threads(std::mutex* lock, std::condition_variable* changed, bool* stop, std::vector<std::thread>* threads);

// A crew of helper threads that share a batch of tasks with the thread that
// hands them out: crew_run returns once every task of the batch is done.
// Made for short batches handed out often (a chunk's sums in pieces).

struct Crew {
  std::vector<std::thread> helpers;  // started and joined by the thread that hands out the batches
  // Under `lock`: the batch (task, tasks, batch: written by crew_run), the
  // tasks taken and done (next, finished: by whichever thread takes one),
  // and stopping (by crew_stop).
  std::mutex lock;
  std::condition_variable wake, done;
  const std::function<void(int)>* task = nullptr;
  int tasks = 0, next = 0, finished = 0;
  unsigned batch = 0;
  bool stopping = false;
};

// Starts `helpers` threads (none: crew_run does every task itself).
void crew_start(Crew* crew, int helpers);
// The threads a batch is shared by: the helpers and the caller.
int crew_size(const Crew& crew);
// Runs task(0) .. task(tasks - 1), on the helpers and the calling thread.
void crew_run(Crew* crew, int tasks, const std::function<void(int)>& task);
// Ends the helpers (after the last batch).
void crew_stop(Crew* crew);
