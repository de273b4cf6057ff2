// The line editor: edits one text value in place on the console, in insert
// or overwrite mode, with an optional initial selection and decimal or
// hexadecimal filters, and returns the key that ended the editing.
#pragma once

#include "console/console.h"

// Mode bits.
constexpr int EDIT_FILTER_MASK = 0x03;
constexpr int EDIT_FILTER_NONE = 0;     // every character accepted
constexpr int EDIT_FILTER_DECIMAL = 1;  // a signed decimal number
constexpr int EDIT_FILTER_HEX = 2;      // a hexadecimal number, "0x" allowed
constexpr int EDIT_ONE_LINE = 0x08;     // the field is the rest of the cursor's row
constexpr int EDIT_NAV_EXITS = 0x10;    // Home, End, Up, Down, PgUp, PgDn end editing
constexpr int EDIT_PRESELECT = 0x20;    // a non-empty initial text starts selected

constexpr int BEEP_MS = 50;
constexpr int BEEP_CANNOT_DELETE_HZ = 2000;
constexpr int BEEP_REJECTED_HZ = 2500;
constexpr int BEEP_FULL_HZ = 3500;

// Where the field lies, fixed when editing starts (window coordinates).
struct FieldGeometry {
  int width;            // columns of a full row of the field
  int height;           // rows of the window
  int start_column, start_row;  // the field's first cell
  int end_column, end_row;      // its last cell
  int first_row_cells;  // cells of the first row
  int visible_cells;    // text positions shown at once
};

// How often a character may be typed.
struct CharQuota {
  unsigned char character;
  unsigned char max_uses;
  unsigned char uses;
};

struct QuotaTable {
  unsigned char count;
  CharQuota entries[1];
};

// Edits `text` (a buffer of at least max_length + 1 bytes, and at least its
// initial length + 1) in place; returns KEY_ESC, KEY_ENTER, or with
// EDIT_NAV_EXITS the navigation key that ended the editing.
KeyCode edit_line(int max_length, char* text, int mode, int attribute);

// Scrolls the view just enough for `index` to be seen and moves the cursor to its cell.
void place_cursor(const FieldGeometry* g, int* first_visible, int index);
// Draws the positions from..to (inclusive) that lie in the view.
void draw_range(const FieldGeometry* g, int first_visible, const char* text, int from, int to);

// The character when it may stand at index, else 0; an accepted quota
// character is counted at once.
int filter_decimal(int character, int index, QuotaTable* table);
int filter_hex(int character, int index, const char* text, QuotaTable* table);
// Gives a quota use back for a character that leaves the text.
void release_decimal(int character, QuotaTable* table);
void release_hex(int character, QuotaTable* table);
