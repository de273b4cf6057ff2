// Ordered parallel work: items 0 .. items-1 done by worker threads into a
// ring of result slots, and taken in order by one or more readers (a
// writer, a checksum thread). A slot is done again, for the item `slots`
// further on, only once every reader has let its item go, so the memory in
// flight is the ring's, whatever the length of the work.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Does `item` into the caller's slot `slot` on worker `worker`. It runs on a
// worker thread, outside the lock; the slot is the worker's alone until the
// item is marked done.
using OrderedTask = std::function<void(int worker, int64_t item, int slot)>;

struct OrderedWork {
  // Set by ordered_start, read-only while the workers run.
  int slots = 0;
  int readers = 0;
  OrderedTask task;
  std::vector<std::thread> threads;  // started and joined by the owner's thread
  // Under `lock`, written by the workers (next, holds, idle) and the readers
  // (released, awaited), and by ordered_stop (stop).
  std::mutex lock;
  int64_t items = 0;                // lowered by ordered_limit
  std::condition_variable worker_wake;                       // a slot came free, or stop
  std::unique_ptr<std::condition_variable[]> reader_wake;    // one a reader: its item is done, or stop
  int64_t next = 0;                 // the next item a worker takes
  std::vector<int64_t> holds;       // each slot's item once done (-1: none yet)
  std::vector<int64_t> released;    // each reader: the items below it let go
  std::vector<int64_t> awaited;     // each reader: the item it waits for (-1: none)
  int idle = 0;                     // workers waiting for a free slot
  bool stop = false;
};

// Starts `workers` threads on `items` items with a ring of `slots` slots
// (at least `workers`) and `readers` readers. The threads take no signal.
void ordered_start(OrderedWork* work, int64_t items, int slots, int readers, int workers, OrderedTask task);

// Waits until `item` is done, for `reader` (in order: each reader asks for
// its items one after another). True with its slot in `*slot`; false once
// the work is stopped before it was done, or the item lies past its end.
bool ordered_wait(OrderedWork* work, int reader, int64_t item, int* slot);

// `reader` is done with every item below `below`: their slots may be done again.
void ordered_release(OrderedWork* work, int reader, int64_t below);

// From a task: no item at or after `items` is done (the work found its
// end); a reader's wait for one returns false.
void ordered_limit(OrderedWork* work, int64_t items);

// Stops the workers (an item being done is finished) and joins them; waits
// of the readers return false. Safe to call twice.
void ordered_stop(OrderedWork* work);
