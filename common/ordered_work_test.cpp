#include "common/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Two readers take every item in order, on any number of workers and slots:
// each item's slot holds its own result until both have let it go.
TEST(OrderedWork, EveryItemInOrderToEveryReader) {
  for (int workers : {1, 2, 7}) {
    for (int slots : {1, 3, 16}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(slots) + " slots");
      const int64_t items = 2000;
      std::vector<int64_t> results(static_cast<size_t>(std::max(slots, workers)), -1);
      std::atomic<int> in_task{0}, most_in_task{0};
      OrderedWork work;
      ordered_start(&work, items, slots, 2, workers, [&](int, int64_t item, int slot) {
        int now = ++in_task;
        for (int seen = most_in_task; now > seen && !most_in_task.compare_exchange_weak(seen, now);) {
        }
        results[static_cast<size_t>(slot)] = item * 3;
        --in_task;
      });
      bool second_in_order = true;
      std::thread second([&] {
        for (int64_t k = 0; k < items; ++k) {
          int slot = -1;
          second_in_order = second_in_order && ordered_wait(&work, 1, k, &slot) && results[slot] == k * 3;
          ordered_release(&work, 1, k + 1);
        }
      });
      for (int64_t k = 0; k < items; ++k) {
        int slot = -1;
        ASSERT_TRUE(ordered_wait(&work, 0, k, &slot));
        ASSERT_EQ(k * 3, results[static_cast<size_t>(slot)]) << k;
        ordered_release(&work, 0, k + 1);
      }
      second.join();
      EXPECT_TRUE(second_in_order);
      int slot = -1;
      EXPECT_FALSE(ordered_wait(&work, 0, items, &slot));  // past the end
      ordered_stop(&work);
      EXPECT_LE(most_in_task, workers);
    }
  }
}

// A reader that never lets go holds the workers at the ring's end; a wait
// for an item that cannot come returns false once the work is stopped.
TEST(OrderedWork, StopEndsAWaitThatCannotBeServed) {
  OrderedWork work;
  std::atomic<int64_t> done{0};
  ordered_start(&work, 1000, 4, 2, 3, [&](int, int64_t, int) { ++done; });
  bool waited = true;
  std::thread reader([&] {
    int slot = -1;
    waited = ordered_wait(&work, 0, 10, &slot);  // reader 1 holds items 0 .. 3: never done
  });
  int slot = -1;
  ASSERT_TRUE(ordered_wait(&work, 1, 3, &slot));
  ordered_stop(&work);
  reader.join();
  EXPECT_FALSE(waited);
  EXPECT_EQ(4, done);  // no slot was done again while reader 1 held it
}

// A task that finds the end limits the work: the items before it are
// served, a wait for one after it returns false.
TEST(OrderedWork, ATaskEndsTheWork) {
  OrderedWork work;
  ordered_start(&work, INT64_MAX, 3, 1, 1, [&](int, int64_t item, int) {
    if (item == 10) ordered_limit(&work, item + 1);
  });
  for (int64_t k = 0; k <= 10; ++k) {
    int slot = -1;
    ASSERT_TRUE(ordered_wait(&work, 0, k, &slot)) << k;
    ordered_release(&work, 0, k + 1);
  }
  int slot = -1;
  EXPECT_FALSE(ordered_wait(&work, 0, 11, &slot));
  ordered_stop(&work);
}

}  // namespace
