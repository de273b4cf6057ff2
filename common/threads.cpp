/*
 * Works out how many threads to use, from an environment variable, the CPU affinity and the
 * system's load, and runs batches of numbered tasks on a crew. One lock guards the crew's state:
 * crew_run publishes a batch and raises its number, the helpers wake on that change, and they and
 * the caller draw task numbers until none is left. crew_start comes first; crew_stop joins the
 * helpers.
 */
#include "common/threads.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "common/file_io.h"
#include "common/signals.h"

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
    // Trailing text ("8x") or a number outside the range is refused whole, not clamped; the value
    // strtol gives on overflow falls outside it too.
    if (*end == '\0' && n >= 1 && n <= MAX_THREADS) return static_cast<int>(n);
  }
  return usable_cores();
}

namespace {

// The tasks runnable now, this one among them (0 where it cannot be told).
int runnable_tasks() {
  FileHandle stat(open("/proc/stat", O_RDONLY | O_CLOEXEC));
  if (stat.fd < 0) return 0;
  char text[16384];
  ssize_t n = read(stat.fd, text, sizeof text - 1);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* at = std::strstr(text, "\nprocs_running ");
  return at ? std::atoi(at + 15) : 0;
}

}  // namespace

int thread_budget(const char* variable) {
  const char* text = std::getenv(variable);
  if (text && *text) return thread_count(variable);
  int cores = usable_cores();
  int others = runnable_tasks() - 1;
  // With 8 cores and 4 runnable tasks, this one included, the 3 others leave 5; an unknown count
  // makes `others` -1 and so leaves all cores.
  int free_cores = others > 0 ? cores - others : cores;
  return free_cores > 1 ? free_cores : 1;
}

void stop_threads(std::mutex* lock, std::condition_variable* changed, bool* stop, std::vector<std::thread>* threads) {
  {
    // Setting the flag under the lock keeps a thread from missing the wake-up between its test and
    // its wait.
    std::lock_guard<std::mutex> hold(*lock);
    *stop = true;
    changed->notify_all();
  }
  for (std::thread& t : *threads)
    if (t.joinable()) t.join();
}

namespace {

// Takes the batch's tasks until none is left; called with the lock held.
void take_tasks(Crew* crew, std::unique_lock<std::mutex>* held) {
  while (crew->next < crew->tasks) {
    int k = crew->next++;
    const std::function<void(int)>* task = crew->task;
    // Numbers are drawn under the lock but tasks run outside it, so that the threads can work at
    // once.
    held->unlock();
    (*task)(k);
    held->lock();
    if (++crew->finished == crew->tasks) crew->done.notify_all();
  }
}

void help(Crew* crew) {
  std::unique_lock<std::mutex> held(crew->lock);
  unsigned seen = 0;
  for (;;) {
    crew->wake.wait(held, [&] { return crew->stopping || crew->batch != seen; });
    if (crew->stopping) return;
    seen = crew->batch;
    take_tasks(crew, &held);
  }
}

}  // namespace

void crew_start(Crew* crew, int helpers) {
  for (int i = 0; i < helpers; ++i) crew->helpers.push_back(start_thread_without_signals(help, crew));
}

int crew_size(const Crew& crew) { return static_cast<int>(crew.helpers.size()) + 1; }

void crew_run(Crew* crew, int tasks, const std::function<void(int)>& task) {
  std::unique_lock<std::mutex> held(crew->lock);
  crew->task = &task;
  crew->tasks = tasks;
  crew->next = crew->finished = 0;
  ++crew->batch;
  if (!crew->helpers.empty()) crew->wake.notify_all();
  take_tasks(crew, &held);
  crew->done.wait(held, [&] { return crew->finished == crew->tasks; });
  // A helper that wakes late now finds next < tasks false, and so never touches the task pointer,
  // which may outlive the caller's function.
  crew->tasks = 0;
}

void crew_stop(Crew* crew) {
  stop_threads(&crew->lock, &crew->wake, &crew->stopping, &crew->helpers);
  crew->helpers.clear();
  crew->stopping = false;
}
