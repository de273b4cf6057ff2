/*
 * Hands numbered items to worker threads and passes their results to readers through a ring, where
 * item n uses slot n % slots. One lock guards the shared counters: workers advance `next` and mark
 * `holds`, readers advance `released`, and each side sleeps on its own condition variables. After
 * the start, a reader alternates wait and release, and the stop joins the threads.
 */
#include "common/ordered_work.h"

#include <algorithm>

#include "common/signals.h"

namespace {

// The items below this are let go by every reader; called under the lock.
int64_t all_released(const OrderedWork* w) {
  return *std::min_element(w->released.begin(), w->released.end());
}

void run_worker(OrderedWork* w, int worker) {
  std::unique_lock<std::mutex> hold(w->lock);
  for (;;) {
    // A slot is free once every reader let go of the item it held.
    ++w->idle;
    // With 4 slots and the slowest reader at 2, items up to 5 may start; item 6 would overwrite
    // slot 2, still in use.
    w->worker_wake.wait(hold, [w] { return w->stop || w->next >= w->items || w->next < all_released(w) + w->slots; });
    --w->idle;
    if (w->stop || w->next >= w->items) break;
    int64_t item = w->next++;
    int slot = static_cast<int>(item % w->slots);
    hold.unlock();
    w->task(worker, item, slot);
    hold.lock();
    // Marked only after the task and under the lock, so a reader that sees the item here also sees
    // its finished result.
    w->holds[static_cast<size_t>(slot)] = item;
    // Only a reader that waits for this very item is woken.
    for (int r = 0; r < w->readers; ++r)
      if (w->awaited[static_cast<size_t>(r)] == item) w->reader_wake[r].notify_one();
  }
}

}  // namespace

void ordered_start(OrderedWork* w, int64_t items, int slots, int readers, int workers, OrderedTask task) {
  w->items = items;
  w->slots = std::max(slots, workers);
  w->readers = readers;
  w->task = std::move(task);
  w->holds.assign(static_cast<size_t>(w->slots), -1);
  w->released.assign(static_cast<size_t>(readers), 0);
  w->awaited.assign(static_cast<size_t>(readers), -1);
  w->reader_wake.reset(new std::condition_variable[static_cast<size_t>(readers)]);
  w->next = 0;
  w->idle = 0;
  w->stop = false;
  for (int k = 0; k < workers; ++k) w->threads.push_back(start_thread_without_signals(run_worker, w, k));
}

bool ordered_wait(OrderedWork* w, int reader, int64_t item, int* slot) {
  int s = static_cast<int>(item % w->slots);
  std::unique_lock<std::mutex> hold(w->lock);
  w->awaited[static_cast<size_t>(reader)] = item;
  w->reader_wake[reader].wait(
      hold, [w, s, item] { return w->stop || item >= w->items || w->holds[static_cast<size_t>(s)] == item; });
  w->awaited[static_cast<size_t>(reader)] = -1;
  *slot = s;
  // An item finished before a stop is still served.
  return w->holds[static_cast<size_t>(s)] == item;
}

void ordered_release(OrderedWork* w, int reader, int64_t below) {
  std::lock_guard<std::mutex> hold(w->lock);
  int64_t& mine = w->released[static_cast<size_t>(reader)];
  if (below <= mine) return;
  int64_t before = all_released(w);
  mine = below;
  // The slowest reader decides: from released {5, 3}, moving the first to 6 frees nothing, moving
  // the second to 5 frees 2 slots.
  int64_t freed = all_released(w) - before;
  if (freed <= 0 || w->idle == 0) return;
  if (freed == 1)
    w->worker_wake.notify_one();
  else
    w->worker_wake.notify_all();
}

void ordered_limit(OrderedWork* w, int64_t items) {
  std::lock_guard<std::mutex> hold(w->lock);
  if (items >= w->items) return;
  w->items = items;
  for (int r = 0; r < w->readers; ++r) w->reader_wake[r].notify_all();
}

void ordered_stop(OrderedWork* w) {
  {
    std::lock_guard<std::mutex> hold(w->lock);
    w->stop = true;
    w->worker_wake.notify_all();
    for (int r = 0; r < w->readers; ++r) w->reader_wake[r].notify_all();
  }
  // Joined outside the lock, which a worker must take again to leave its loop.
  for (std::thread& t : w->threads)
    if (t.joinable()) t.join();
  w->threads.clear();
}
