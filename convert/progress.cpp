/*
 * Draws a copy's sector counter and stops the copy on ESC. The engine calls the three callbacks
 * with the caller's ConsoleProgress as context: begin resets the counter, sector advances it and
 * end settles it. A step may skip its drawing and leave the index in `pending`, so counter_finish
 * or counter_fail must follow the last step.
 */
#include "convert/progress.h"

#include "console/console.h"
#include "console/keys.h"
#include "console/markup.h"

namespace {

void draw_counter(Counter* c, int64_t block) {
  move_cursor(c->column, get_cursor_row());
  int start = get_cursor_column();
  print_marked(0x07, "~[0x0f]%ld~ / ~[0x0e]%ld~", block, c->last_block);
  c->width = get_cursor_column() - start;
}

void on_begin(void* context, const TrackJob& job, int64_t last_sector) {
  ConsoleProgress* p = static_cast<ConsoleProgress*>(context);
  p->counter = Counter();
  // A counter_column of 0 means the counter starts where the cursor stands now.
  p->counter.column = job.counter_column ? job.counter_column : get_cursor_column();
  p->counter.last_block = last_sector;
  p->show_counter = job.show_counter;
  console_show();
}

// The key test, then the counter; the key is taken after the last counter.
bool on_sector(void* context, const TrackJob&, int64_t index) {
  ConsoleProgress* p = static_cast<ConsoleProgress*>(context);
  // A key other than ESC is consumed and the copy goes on.
  if (poll_key()) {
    if (p->show_counter) counter_finish(&p->counter);
    if (read_key() == KEY_ESC) return false;
  }
  if (p->show_counter) counter_step(&p->counter, index);
  return true;
}

void on_end(void* context, const TrackJob&, bool write_failed, int64_t last_whole) {
  ConsoleProgress* p = static_cast<ConsoleProgress*>(context);
  if (!p->show_counter) return;
  if (write_failed)
    counter_fail(&p->counter, last_whole);
  else
    counter_finish(&p->counter);
}

}  // namespace

void counter_step(Counter* c, int64_t block) {
  if (console_redraw_due()) {
    draw_counter(c, block);
    c->pending = -1;
  } else {
    c->pending = block;
  }
}

void counter_finish(Counter* c) {
  if (c->pending >= 0) draw_counter(c, c->pending);
  c->pending = -1;
}

void counter_fail(Counter* c, int64_t block) {
  // draw_counter overwrites the width, so the old one is kept to blank what a shorter text leaves
  // behind: "120 / 300" going back to "99 / 300" leaves one column.
  int old_width = c->width;
  c->pending = -1;
  if (block >= 0) {
    draw_counter(c, block);
  } else {
    move_cursor(c->column, get_cursor_row());
    c->width = 0;
  }
  int row = get_cursor_row();
  int column = get_cursor_column();
  for (int i = c->width; i < old_width; ++i) put_char(' ');
  move_cursor(column, row);
}

CopyProgress console_progress(ConsoleProgress* state) {
  CopyProgress progress;
  progress.context = state;
  progress.begin = on_begin;
  progress.sector = on_sector;
  progress.end = on_end;
  return progress;
}
