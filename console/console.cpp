#include "console/console.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <time.h>


namespace {

Console g_console;

void scroll_window() {
  Console& c = g_console;
  c.backend->scroll_up(c.win_left, c.win_top, c.win_right, c.win_bottom);
}

// The terminal moved the run's text: the screen has the back end's size and
// the cursor stands on the row it says, its column kept.
void adopt_new_place() {
  Console& c = g_console;
  if (!c.backend || !c.backend->place_changed) return;
  // Cleared before the back end is asked, so a move flagged meanwhile is taken at the next call.
  c.backend->place_changed = 0;
  int width = c.screen_width, height = c.screen_height, row = c.win_top + c.cursor_y - 1;
  c.backend->take_new_place(&width, &height, &row);
  // The window becomes the whole screen below, so the column must first be made a screen column:
  // win_left 5 and cursor_x 3 give 7.
  int screen_x = c.win_left + c.cursor_x - 1;
  c.screen_width = width;
  c.screen_height = height;
  c.win_left = 1;
  c.win_top = 1;
  c.win_right = width;
  c.win_bottom = height;
  c.cursor_x = std::clamp(screen_x, 1, width);
  c.cursor_y = std::clamp(row, 1, height);
}

}  // namespace

void ConsoleBackend::wait_ms(int ms) {
  flush();
  if (ms <= 0) return;
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  // An interrupted nanosleep leaves the remaining time in ts, so the next round sleeps just the
  // rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void console_attach(ConsoleBackend* backend, int width, int height, int x, int y) {
  g_console = Console();
  g_console.backend = backend;
  backend->console = &g_console;
  g_console.screen_width = width;
  g_console.screen_height = height;
  g_console.win_right = width;
  g_console.win_bottom = height;
  g_console.cursor_x = x < 1 ? 1 : (x > width ? width : x);
  g_console.cursor_y = y < 1 ? 1 : (y > height ? height : y);
}

ConsoleAttachment::ConsoleAttachment(ConsoleBackend* backend, int width, int height, int x,
                                     int y)
    : previous_(new Console(g_console)) {
  console_attach(backend, width, height, x, y);
}

ConsoleAttachment::~ConsoleAttachment() {
  // The state is copied back into the same object, so nested attachments must end in reverse order
  // of their creation.
  g_console = *previous_;
  if (g_console.backend) g_console.backend->console = &g_console;
  delete previous_;
}

const Console* console_state() { return &g_console; }

void set_text_attribute(int attribute) { g_console.attribute = attribute & 0xFF; }

namespace {

// The cursor one column on, to the next row (or a scroll) past the window's edge.
void advance() {
  Console& c = g_console;
  ++c.cursor_x;
  int width = c.win_right - c.win_left + 1;
  if (c.cursor_x > width) {
    if (c.win_left == 1 && c.win_right == c.screen_width && c.wrap_step == 1)
      c.backend->line_wrapped(c.win_top + c.cursor_y - 1);
    c.cursor_x = 1;
    int height = c.win_bottom - c.win_top + 1;
    c.cursor_y += c.wrap_step;
    if (c.cursor_y > height) {
      scroll_window();
      c.cursor_y = height;
    }
  }
}

// Draws a character of `columns` columns at the cursor and moves on. A mark
// (0 columns) joins the character drawn just before it; a wide character
// that does not fit before the window's edge goes to the next row, as a
// terminal puts it.
void draw_glyph(const Glyph& glyph, int columns) {
  Console& c = g_console;
  int x = c.win_left + c.cursor_x - 1, y = c.win_top + c.cursor_y - 1;
  if (columns == 0) {
    Glyph& last = c.last_glyph;
    if (c.last_y != y || c.last_x + c.last_columns != x || last.length + glyph.length > Glyph::MOST_BYTES) return;
    for (int i = 0; i < glyph.length; ++i) last.bytes[last.length++] = glyph.bytes[i];
    c.backend->draw_cell(c.last_x, c.last_y, last, c.last_attr);
    return;
  }
  if (columns == 2 && c.cursor_x == c.win_right - c.win_left + 1) {
    c.backend->draw_cell(x, y, glyph_of_byte(' '), c.attribute);
    advance();
    x = c.win_left + c.cursor_x - 1;
    y = c.win_top + c.cursor_y - 1;
  }
  c.backend->draw_cell(x, y, glyph, c.attribute);
  c.last_x = x;
  c.last_y = y;
  c.last_columns = columns;
  c.last_attr = c.attribute;
  c.last_glyph = glyph;
  advance();
  if (columns == 2) {
    c.backend->draw_cell(c.win_left + c.cursor_x - 1, c.win_top + c.cursor_y - 1, glyph_tail(), c.attribute);
    advance();
  }
}

// The bytes of a sequence that did not become a character, each drawn as
// one (a terminal shows each in a column of its own).
void draw_pending_bytes() {
  Console& c = g_console;
  int n = c.pending_length;
  c.pending_length = c.pending_need = 0;
  for (int i = 0; i < n; ++i) draw_glyph(glyph_of_byte(c.pending[i]), 1);
}

// A byte after a UTF-8 lead byte: true when it was taken into the sequence.
bool took_continuation(unsigned char ch) {
  Console& c = g_console;
  if ((ch & 0xC0) != 0x80) {
    draw_pending_bytes();
    return false;
  }
  c.pending[c.pending_length++] = ch;
  if (c.pending_length < c.pending_need) return true;
  uint32_t code = 0;
  size_t n = utf8_sequence(c.pending, static_cast<size_t>(c.pending_length), &code);
  if (n == 0) {
    draw_pending_bytes();
    return true;
  }
  Glyph g;
  for (size_t i = 0; i < n; ++i) g.bytes[i] = static_cast<char>(c.pending[i]);
  g.length = static_cast<unsigned char>(n);
  c.pending_length = c.pending_need = 0;
  if (code <= 0x9F)
    draw_glyph(glyph_of_byte('?'), 1);  // a C1 control character: never sent as it is
  else
    draw_glyph(g, code_columns(code));
  return true;
}

}  // namespace

void put_char(int character) {
  Console& c = g_console;
  unsigned char ch = static_cast<unsigned char>(character);
  if (c.pending_need && took_continuation(ch)) return;
  if (ch >= 0xC2 && ch <= 0xF4) {
    c.pending[0] = ch;
    c.pending_length = 1;
    c.pending_need = ch >= 0xF0 ? 4 : ch >= 0xE0 ? 3 : 2;
    return;
  }
  switch (ch) {
    case 0x07:
      c.backend->start_tone(800);
      c.backend->stop_tone();
      return;
    case 0x08:
      if (c.cursor_x > 1) --c.cursor_x;
      return;
    case 0x0A: {
      // A moved place is taken at a line end or when the cursor is asked
      // for (a redraw of the line): not per character.
      adopt_new_place();
      c.backend->line_feed();
      int height = c.win_bottom - c.win_top + 1;
      if (c.cursor_y >= height) {
        scroll_window();
        c.cursor_y = height;
      } else {
        ++c.cursor_y;
      }
      return;
    }
    case 0x0D:
      c.cursor_x = 1;
      return;
  }
  draw_glyph(glyph_of_byte(ch), 1);
}

void move_cursor(int column, int row) {
  Console& c = g_console;
  if (column < 1 || row < 1 || column > c.win_right - c.win_left + 1 ||
      row > c.win_bottom - c.win_top + 1)
    return;
  c.cursor_x = column;
  c.cursor_y = row;
}

int get_cursor_column() {
  // Asking for the position can itself reset the window to the full screen and move the cursor.
  adopt_new_place();
  return g_console.cursor_x;
}

int get_cursor_row() {
  adopt_new_place();
  return g_console.cursor_y;
}

void set_text_window(int left, int top, int right, int bottom) {
  Console& c = g_console;
  // Both checks come before any store, so a rejected call leaves window and cursor as they were.
  if (left < 1 || left > right || right > c.screen_width) return;
  if (top < 1 || top > bottom || bottom > c.screen_height) return;
  c.win_left = left;
  c.win_top = top;
  c.win_right = right;
  c.win_bottom = bottom;
  c.cursor_x = 1;
  c.cursor_y = 1;
}

void get_text_info(TextInfo* info) {
  const Console& c = g_console;
  info->win_left = c.win_left;
  info->win_top = c.win_top;
  info->win_right = c.win_right;
  info->win_bottom = c.win_bottom;
  info->attribute = c.attribute;
  info->normal_attribute = c.normal_attribute;
  info->screen_mode = 3;  // 80-column colour text
  info->screen_height = c.screen_height;
  info->screen_width = c.screen_width;
  info->cursor_x = c.cursor_x;
  info->cursor_y = c.cursor_y;
}

void set_wrap_step(int step) { g_console.wrap_step = step; }

void set_cursor_shape(int shape) {
  g_console.cursor_shape = shape;
  g_console.backend->set_cursor_shape(shape);
}

KeyCode read_key() {
  // Pending output, such as a prompt, must be out before the wait for a key.
  g_console.backend->flush();
  return g_console.backend->read_key();
}

bool poll_key() { return g_console.backend->poll_key(); }

void start_tone(int hertz) {
  if (hertz < 19) return;
  g_console.backend->start_tone(hertz);
}

void stop_tone() { g_console.backend->stop_tone(); }

void wait_ms(int ms) { g_console.backend->wait_ms(ms); }

bool console_redraw_due() { return g_console.backend->redraw_due(); }

void console_show() { g_console.backend->flush(); }

void console_write(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    // put_char keeps the column on a line feed, so the CR is what starts the next line at the left
    // edge.
    if (text[i] == '\n') put_char('\r');
    put_char(text[i]);
  }
}

void format_text(FormattedText* out, const char* format, va_list args) {
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  out->length = vsnprintf(out->small, sizeof out->small, format, args);
  // The length excludes the closing NUL: 255 characters still fit in small, 256 go to the heap.
  if (out->length >= static_cast<int>(sizeof out->small)) {
    out->big = new char[static_cast<size_t>(out->length) + 1];
    vsnprintf(out->big, static_cast<size_t>(out->length) + 1, format, again);
    out->text = out->big;
  }
  va_end(again);
}

void console_printf(const char* format, ...) {
  FormattedText f;
  va_list args;
  va_start(args, format);
  format_text(&f, format, args);
  va_end(args);
  if (f.length > 0) console_write(f.text, static_cast<size_t>(f.length));
}

void console_detach() {
  if (g_console.backend) g_console.backend->console = nullptr;
  g_console.backend = nullptr;
}

ConsoleBackend* console_backend() { return g_console.backend; }
