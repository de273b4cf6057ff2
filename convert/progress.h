// What the user sees of a copy and how they break it off: the sector
// counter drawn on the console, and the ESC key tested at every counted
// sector. The engine reaches both only through its CopyProgress.
#pragma once

#include <cstdint>

#include "convert/engine.h"

// The counter after each sector: the index of the sector just written and
// the last one's index, drawn from `column` of the cursor's row. A redraw
// that the user could not see before the next one is left out; the last
// state is always drawn.
struct Counter {
  int column = 21;
  int64_t last_block = 0;
  int64_t pending = -1;  // a sector whose counter is not drawn yet
  int width = 0;         // columns of the counter on the screen
};
void counter_step(Counter* c, int64_t block);
void counter_finish(Counter* c);
// After a failed write: the counter shows `block`, the last one written
// whole, or nothing when there is none.
void counter_fail(Counter* c, int64_t block);

// The console's side of one run's copies.
struct ConsoleProgress {
  Counter counter;
  bool show_counter = true;  // of the job being copied
};

// The CopyProgress that draws on the console and tests for ESC; `state`
// lives as long as the engine.
CopyProgress console_progress(ConsoleProgress* state);
