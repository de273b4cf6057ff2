/*
 * Runs one in-place text edit as a loop over keys. edit_line fixes the field's geometry from the
 * cursor position, then sends each key with a low byte of 32 or more to type_character and the
 * rest to handle_key, until one of them sets done. Both change the caller's buffer directly and
 * share one Editor, whose length, cursor and first_visible must agree before anything is drawn.
 * After a change, place_cursor scrolls the view and draw_range repaints the part inside it. The
 * filters keep running quota counts, so a character leaving the text has to be released.
 */
#include "console/line_edit.h"

#include <cstring>

namespace {

// Each entry is character, most uses, uses so far: one point for a decimal number. The Editor
// holds its own copy, so every edit starts again from 0 uses.
const QuotaTable DECIMAL_QUOTAS = {1, {{'.', 1, 0}}};
const QuotaTable HEX_QUOTAS = {1, {{'x', 1, 0}}};
// Filter kind 3 has no meaning: such a field takes no typed character, so
// its text can only be kept or shortened.
constexpr int EDIT_FILTER_REFUSE_ALL = 3;

// All the state of one edit.
struct Editor {
  FieldGeometry g;
  char* text;
  int max_length;
  int attribute;
  int mode;
  int filter;
  int length = 0;
  int cursor = 0;
  int first_visible = 0;
  // sel_end is inclusive. A selection is only made when editing starts and then covers the whole
  // text, with the cursor behind it; a cursor move ends it.
  int sel_start = 0, sel_end = 0, sel_length = 0;
  bool overwrite = false;
  bool selected = false;
  bool done = false;
  KeyCode last_key = 0;
  TextInfo saved;
  QuotaTable decimal = DECIMAL_QUOTAS;
  QuotaTable hex = HEX_QUOTAS;
};

// Blocks for BEEP_MS, so no key is read while the tone sounds.
void beep(int hertz) {
  start_tone(hertz);
  wait_ms(BEEP_MS);
  stop_tone();
}

int mode_shape(const Editor& e) { return e.overwrite ? CURSOR_SOLID : CURSOR_NORMAL; }

// Expects index at or behind first_visible. With width 10 and a field starting in column 3, the
// first row has 8 cells: offset 7 is column 10 of that row, offset 8 gives k = 0 and so column 1
// of the next row.
void cell_of(const FieldGeometry* g, int first_visible, int index, int* column, int* row) {
  int r = index - first_visible;
  if (r < g->first_row_cells) {
    *column = g->start_column + r;
    *row = g->start_row;
  } else {
    int k = r - g->first_row_cells;
    *column = k % g->width + 1;
    *row = g->start_row + 1 + k / g->width;
  }
}

// Asks the active filter about a typed character at index; 0 is a refusal.
int ask_filter(Editor* e, int c, int index) {
  // Asking is not free of effects: an accepted quota character is already counted on return, so
  // the caller must then put it into the text.
  switch (e->filter) {
    case EDIT_FILTER_DECIMAL: return filter_decimal(c, index, &e->decimal);
    case EDIT_FILTER_HEX: return filter_hex(c, index, e->text, &e->hex);
    case EDIT_FILTER_REFUSE_ALL: return 0;
  }
  return c;
}

void release(Editor* e, int c) {
  if (e->filter == EDIT_FILTER_DECIMAL) release_decimal(c, &e->decimal);
  if (e->filter == EDIT_FILTER_HEX) release_hex(c, &e->hex);
}

void redraw(Editor* e, int from) {
  set_cursor_shape(CURSOR_HIDDEN);
  draw_range(&e->g, e->first_visible, e->text, from, e->length);
  set_cursor_shape(mode_shape(*e));
}

// Removes the selected characters; `keep_one` leaves a place for a typed one.
void remove_selection(Editor* e, bool keep_one) {
  // The quotas must be given back before the move below overwrites the characters. Length,
  // sel_length and the terminator are left to the caller, which still needs the old values.
  for (int i = e->sel_start; i <= e->sel_end; ++i) release(e, static_cast<unsigned char>(e->text[i]));
  // Text can follow the selection once overwrite mode has appended to it. For "1235" with "123"
  // selected and a place kept, the 5 moves to index 1 and new_length is 4 - 3 + 1 = 2.
  int to = e->sel_start + (keep_one ? 1 : 0);
  int behind = e->length - (e->sel_end + 1);
  if (behind > 0) std::memmove(e->text + to, e->text + e->sel_end + 1, static_cast<size_t>(behind));
  int new_length = e->length - e->sel_length + (keep_one ? 1 : 0);
  for (int i = new_length; i < e->length; ++i) e->text[i] = ' ';
  // Blanks the freed cells while the old view still holds; the caller's later redraw stops at the
  // shorter length and would not reach them.
  draw_range(&e->g, e->first_visible, e->text, new_length, e->length);
}

// Leaves the text without a new terminator; the caller writes it at the reduced length.
void delete_selection(Editor* e) {
  e->selected = false;
  set_text_attribute(e->attribute);
  remove_selection(e, false);
  e->cursor = e->sel_start;
  e->length -= e->sel_length;
  e->sel_length = 0;
}

void type_character(Editor* e, int c) {
  // Applies in overwrite mode too, even where the length would not grow: "abc" with a maximum of 3
  // refuses a key at index 0.
  if (e->length >= e->max_length) {
    beep(BEEP_FULL_HZ);
    return;
  }
  if (e->filter != EDIT_FILTER_NONE) {
    // The index is where the character will end up. With "123" preselected the cursor is at 3, but
    // a minus is judged at 0 and accepted. The selection's own quotas still count here, so a point
    // typed over a selected "1.5" is refused.
    int index = e->selected && !e->overwrite ? e->sel_start : e->cursor;
    if (ask_filter(e, c, index) == 0) {
      beep(BEEP_REJECTED_HZ);
      return;
    }
  }
  // Overwrite mode leaves a selection standing: the cursor is behind it, so the character is
  // appended in the inverse attribute, and a later Backspace removes just the selected part.
  if (e->overwrite) {
    if (e->cursor < e->length) release(e, static_cast<unsigned char>(e->text[e->cursor]));
    e->text[e->cursor] = static_cast<char>(c);
    if (e->cursor == e->length) {
      ++e->length;
      e->text[e->length] = '\0';
    }
    ++e->cursor;
  } else if (e->selected) {
    e->selected = false;
    set_text_attribute(e->attribute);
    remove_selection(e, true);
    e->text[e->sel_start] = static_cast<char>(c);
    e->cursor = e->sel_start + 1;
    e->length = e->length - e->sel_length + 1;
    e->text[e->length] = '\0';
    e->sel_length = 0;
  } else {
    // Moves the tail without its terminator, which is written again below. The length check above
    // guarantees room for both within max_length + 1 bytes.
    std::memmove(e->text + e->cursor + 1, e->text + e->cursor,
                 static_cast<size_t>(e->length - e->cursor));
    e->text[e->cursor] = static_cast<char>(c);
    ++e->cursor;
    ++e->length;
    e->text[e->length] = '\0';
  }
  place_cursor(&e->g, &e->first_visible, e->cursor);
  set_cursor_shape(CURSOR_HIDDEN);
  draw_range(&e->g, e->first_visible, e->text, 0, e->length);
  set_cursor_shape(mode_shape(*e));
}

// Removes the character at index, moving the rest one place left.
void remove_at(Editor* e, int index) {
  // Needs index below length. The move leaves the old last character in place, "abcd" without b
  // becoming "acdd", until the caller terminates the text at the new length.
  release(e, static_cast<unsigned char>(e->text[index]));
  std::memmove(e->text + index, e->text + index + 1, static_cast<size_t>(e->length - index - 1));
  --e->length;
}

void backspace(Editor* e) {
  if (e->cursor == 0) {
    beep(BEEP_CANNOT_DELETE_HZ);
    return;
  }
  if (e->selected) {
    delete_selection(e);
  } else {
    --e->cursor;
    remove_at(e, e->cursor);
  }
  e->text[e->length] = '\0';
  place_cursor(&e->g, &e->first_visible, e->cursor);
  // The whole view is redrawn because stepping back may have scrolled it. Drawing runs through
  // index length, which also clears the cell of the former last character.
  redraw(e, e->first_visible);
}

void delete_key(Editor* e) {
  if (e->cursor == e->length && !e->selected) {
    beep(BEEP_CANNOT_DELETE_HZ);
    return;
  }
  if (e->selected)
    delete_selection(e);
  else
    remove_at(e, e->cursor);
  e->text[e->length] = '\0';
  place_cursor(&e->g, &e->first_visible, e->cursor);
  // Without a selection the cursor and view stay put, so the cells before the cursor are still
  // right.
  redraw(e, e->cursor);
}

// After a cursor move: scroll, end a selection, redraw only when needed.
void finish_move(Editor* e, int first_visible_before, bool down) {
  place_cursor(&e->g, &e->first_visible, e->cursor);
  bool cleared = false;
  if (e->selected) {
    e->selected = false;
    e->sel_length = 0;
    set_text_attribute(e->attribute);
    cleared = true;
  }
  // place_cursor has already done everything for a plain move. An ended selection needs a redraw
  // even without scrolling, to lose its inverse attribute.
  if (e->first_visible == first_visible_before && !cleared) return;
  set_cursor_shape(CURSOR_HIDDEN);
  draw_range(&e->g, e->first_visible, e->text, e->first_visible, e->length);
  if (down && e->length - e->first_visible < e->g.visible_cells) {
    // The last row still shows text from before the scroll.
    int n = e->g.visible_cells - (e->length - e->first_visible);
    // Example: 10 visible cells in rows of 5, length 17, view from 10. Seven positions hold text,
    // so n = 3 and columns 3 to 5 of the last row are blanked.
    int column = get_cursor_column(), row = get_cursor_row();
    set_wrap_step(0);
    move_cursor(e->g.end_column - n + 1, e->g.end_row);
    for (int i = 0; i < n; ++i) put_char(' ');
    set_wrap_step(1);
    move_cursor(column, row);
  }
  set_cursor_shape(mode_shape(*e));
}

void handle_key(Editor* e, KeyCode key) {
  bool nav_exits = (e->mode & EDIT_NAV_EXITS) != 0;
  bool one_line = (e->mode & EDIT_ONE_LINE) != 0;
  // Taken before any case changes the view, so finish_move can tell whether it scrolled.
  int before = e->first_visible;
  switch (key) {
    case KEY_ESC:
      // Changes made so far stay in the buffer; only the returned key tells the caller that ESC
      // was pressed.
      e->done = true;
      return;
    case KEY_ENTER:
      // Here Enter on an untouched selection means an empty value, so "123" comes back as "".
      if (nav_exits && e->selected)
        for (int i = e->sel_start; i < e->length; ++i) e->text[i] = '\0';
      e->done = true;
      return;
    case KEY_BACKSPACE:
      backspace(e);
      return;
    case KEY_DEL:
      delete_key(e);
      return;
    case KEY_INS:
      e->overwrite = !e->overwrite;
      set_cursor_shape(mode_shape(*e));
      return;
    case KEY_PGUP:
    case KEY_PGDN:
      if (nav_exits) e->done = true;
      return;
    case KEY_HOME:
      if (nav_exits) {
        e->done = true;
      } else if (e->cursor != 0) {
        e->cursor = 0;
        finish_move(e, before, false);
      }
      return;
    case KEY_END:
      if (nav_exits) {
        e->done = true;
      } else if (e->cursor != e->length) {
        e->cursor = e->length;
        finish_move(e, before, false);
      }
      return;
    case KEY_LEFT:
      if (e->cursor > 0) {
        --e->cursor;
        finish_move(e, before, false);
      }
      return;
    case KEY_RIGHT:
      if (e->cursor < e->length) {
        ++e->cursor;
        finish_move(e, before, false);
      }
      return;
    case KEY_UP:
      if (nav_exits) {
        e->done = true;
        return;
      }
      if (one_line || e->cursor < e->g.width) return;
      // In a field that starts inside a row, the view moves by whole rows to keep the columns
      // aligned. With width 10, cursor 20 and view from 13, the offset 7 is under 10, so the view
      // goes to 3 and the cursor to 10. Another Up would need a view before 0 and is ignored.
      if (e->g.first_row_cells != e->g.width && e->cursor - e->first_visible < e->g.width) {
        if (e->first_visible < e->g.width) return;
        e->first_visible -= e->g.width;
      }
      e->cursor -= e->g.width;
      finish_move(e, before, false);
      return;
    case KEY_DOWN:
      if (nav_exits) {
        e->done = true;
        return;
      }
      // Landing exactly on length is allowed, since the cursor may stand behind the text.
      if (one_line || e->cursor + e->g.width > e->length) return;
      e->cursor += e->g.width;
      // The console cursor still shows the old position here, because place_cursor has not run
      // yet; on the last row the view must therefore move along by one row.
      if (get_cursor_row() == e->g.end_row) e->first_visible += e->g.width;
      finish_move(e, before, true);
      return;
  }
  // Any other key (Tab, function keys, Ctrl with a letter) is ignored.
}

}  // namespace

void place_cursor(const FieldGeometry* g, int* first_visible, int index) {
  // Scrolls by the least amount: index 12 with 6 visible cells gives 12 - 6 + 1 = 7, which puts
  // the index in the last cell.
  if (index < *first_visible)
    *first_visible = index;
  else if (index >= *first_visible + g->visible_cells)
    *first_visible = index - g->visible_cells + 1;
  int column, row;
  cell_of(g, *first_visible, index, &column, &row);
  move_cursor(column, row);
}

void draw_range(const FieldGeometry* g, int first_visible, const char* text, int from, int to) {
  int saved_column = get_cursor_column(), saved_row = get_cursor_row();
  // Must return before the wrap step is changed, as it is only set back at the end.
  if (from >= first_visible + g->visible_cells) return;
  if (from < first_visible) from = first_visible;
  // A `to` equal to the text length is usual and draws the terminator's cell, so that position
  // must be readable.
  if (to > first_visible + g->visible_cells - 1) to = first_visible + g->visible_cells - 1;
  int column, row;
  cell_of(g, first_visible, from, &column, &row);
  set_wrap_step(0);
  for (int i = from; i <= to; ++i) {
    move_cursor(column, row);
    put_char(text[i]);
    if (++column > g->width) {
      column = 1;
      ++row;
    }
  }
  move_cursor(saved_column, saved_row);
  set_wrap_step(1);
}

// Signs are accepted by position alone, while the point may stand anywhere but is limited by its
// quota.
int filter_decimal(int c, int index, QuotaTable* table) {
  if (c >= '0' && c <= '9') return c;
  if ((c == '-' || c == '+') && index == 0) return c;
  for (int i = 0; i < table->count; ++i) {
    CharQuota& q = table->entries[i];
    if (q.character == c && q.uses < q.max_uses) {
      ++q.uses;
      return c;
    }
  }
  return 0;
}

// The x is accepted only directly behind a leading 0, and both cases share one quota: after "0x",
// an X is refused.
int filter_hex(int c, int index, const char* text, QuotaTable* table) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) return c;
  CharQuota& q = table->entries[0];
  if ((c == 'x' || c == 'X') && index == 1 && text[0] == '0' && q.uses < q.max_uses) {
    ++q.uses;
    return c;
  }
  return 0;
}

void release_decimal(int c, QuotaTable* table) {
  for (int i = 0; i < table->count; ++i) {
    CharQuota& q = table->entries[i];
    // With one use allowed, this lowers 1 to 0 and leaves 0 alone, so releasing an uncounted
    // character cannot wrap the unsigned count.
    if (q.character == c && q.uses >= q.max_uses) --q.uses;
  }
}

void release_hex(int c, QuotaTable* table) {
  CharQuota& q = table->entries[0];
  if ((c == 'x' || c == 'X') && q.uses >= q.max_uses) --q.uses;
}

namespace {

// The field's geometry from where the cursor stands: the rest of its row
// (one-line mode, in a window of its own) or the rest of the window.
void set_up_field(Editor* e) {
  FieldGeometry& g = e->g;
  const TextInfo& s = e->saved;
  if (e->mode & EDIT_ONE_LINE) {
    // The cursor is relative to the window, hence the - 1 when turning it into window bounds. For
    // a window from 1 to 20 and cursor column 15, the new left edge is 15 and the width 20 - 1 -
    // 15 + 2 = 6.
    set_text_window(s.win_left + s.cursor_x - 1, s.win_top + s.cursor_y - 1, s.win_right,
                    s.win_top + s.cursor_y - 1);
    g.width = s.win_right - s.win_left - s.cursor_x + 2;
    g.height = 1;
    g.start_column = g.start_row = 1;
  } else {
    g.width = s.win_right - s.win_left + 1;
    g.height = s.win_bottom - s.win_top + 1;
    g.start_column = s.cursor_x;
    g.start_row = s.cursor_y;
  }
  g.end_column = g.width;
  g.end_row = g.height;
  g.first_row_cells = g.width - g.start_column + 1;
  // Full rows less the cells before the start: 3 rows of 10 starting in column 3 give 30 - 3 + 1 =
  // 28.
  g.visible_cells = (g.end_row - g.start_row + 1) * g.width - g.start_column + 1 - (g.width - g.end_column);
}

}  // namespace

KeyCode edit_line(int max_length, char* text, int mode, int attribute) {
  Editor e;
  e.text = text;
  e.max_length = max_length;
  e.attribute = attribute & 0xFF;
  e.mode = mode;
  e.filter = mode & EDIT_FILTER_MASK;
  get_text_info(&e.saved);

  FieldGeometry& g = e.g;
  const TextInfo& s = e.saved;
  set_up_field(&e);
  e.length = static_cast<int>(std::strlen(text));
  // Quota characters already in the text count; refused ones stay.
  if (e.filter == EDIT_FILTER_DECIMAL || e.filter == EDIT_FILTER_HEX)
    for (int i = 0; i < e.length; ++i) ask_filter(&e, static_cast<unsigned char>(text[i]), i);
  // Keeps one cell for the cursor behind the text, so a text exactly as long as the view already
  // starts scrolled by one.
  e.first_visible = g.visible_cells > e.length ? 0 : e.length - g.visible_cells + 1;
  e.cursor = e.length;
  set_text_attribute(e.attribute);
  if (e.length > 0) {
    if (mode & EDIT_PRESELECT) {
      e.selected = true;
      e.sel_start = 0;
      e.sel_end = e.length - 1;
      e.sel_length = e.length;
      // Inverts the colours and clears bit 7: 0x0F becomes 0x70. It stays the current attribute
      // until the selection ends.
      set_text_attribute(~e.attribute & 0x7F);
    }
    place_cursor(&g, &e.first_visible, e.cursor);
    // Stops at the last character, so the cell behind the text keeps its old attribute until a key
    // causes a redraw.
    draw_range(&g, e.first_visible, text, e.first_visible, e.length - 1);
  }

  while (!e.done) {
    e.last_key = read_key();
    // The control and navigation codes have a low byte below 32 (ESC 0x1B, arrows 0), so they go
    // to handle_key.
    if ((e.last_key & 0xFF) >= 32)
      type_character(&e, e.last_key & 0xFF);
    else
      handle_key(&e, e.last_key);
  }

  // The window has to be restored before the cursor, whose saved position is relative to the
  // original window.
  if (mode & EDIT_ONE_LINE) set_text_window(s.win_left, s.win_top, s.win_right, s.win_bottom);
  set_cursor_shape(CURSOR_NORMAL);
  set_text_attribute(s.attribute);
  move_cursor(s.cursor_x, s.cursor_y);
  return e.last_key;
}
