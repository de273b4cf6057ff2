/*
 * Stands in for a real screen and keyboard: drawing changes an array of cells stored row by row,
 * while keys come from a list prepared beforehand. Screen coordinates are 1-based, so cell (x, y)
 * is at (y - 1) * width + (x - 1).
 */
#include "console/scripted.h"

ScriptedConsole::ScriptedConsole(int w, int h) : width(w), height(h) {
  cells.assign(static_cast<size_t>(w * h), ScriptedCell());
}

void ScriptedConsole::draw_cell(int x, int y, const Glyph& glyph, int attr) {
  if (x < 1 || y < 1 || x > width || y > height) return;
  ScriptedCell* row = &cells[static_cast<size_t>((y - 1) * width)];
  // Placing a glyph may alter other cells of the row; the callback keeps their ch in step with
  // their glyph.
  place_glyph(row, width, x - 1, glyph, [row](int i) { row[i].ch = glyph_first(row[i].glyph); });
  ScriptedCell& c = row[x - 1];
  c.ch = glyph_first(glyph);
  c.attr = attr;
}

void ScriptedConsole::scroll_up(int left, int top, int right, int bottom) {
  // Going from the top down, each row is read before it is overwritten. The bottom row gets
  // default cells.
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      size_t to = static_cast<size_t>((y - 1) * width + (x - 1));
      cells[to] = y < bottom ? cells[to + static_cast<size_t>(width)] : ScriptedCell();
    }
  }
}

void ScriptedConsole::set_cursor_shape(int shape) { shapes.push_back(shape); }

bool ScriptedConsole::poll_key() {
  ++polls;
  if (next_key >= keys.size()) return false;
  // With polls_before 2, two polls answer false and the third true. The key stays in the list
  // until read_key takes it, without regard to polls still left.
  if (keys[next_key].polls_before > 0) {
    --keys[next_key].polls_before;
    return false;
  }
  return true;
}

KeyCode ScriptedConsole::read_key() {
  ++reads;
  if (next_key >= keys.size()) return KEY_ESC;  // as at the end of input
  return keys[next_key++].key;
}

void ScriptedConsole::start_tone(int hertz) { tones.push_back(hertz); }

void ScriptedConsole::wait_ms(int ms) { waited_ms += ms; }

std::string ScriptedConsole::row(int y) const {
  std::string s;
  append_glyphs(&s, &cells[static_cast<size_t>((y - 1) * width)], static_cast<size_t>(width));
  return s;
}

ScriptedCell ScriptedConsole::cell(int x, int y) const {
  return cells[static_cast<size_t>((y - 1) * width + (x - 1))];
}

void ScriptedConsole::add_keys(const std::vector<KeyCode>& list) {
  for (KeyCode k : list) keys.push_back({k, 0});
}

void ScriptedConsole::add_text(const std::string& text) {
  for (unsigned char c : text) {
    KeyCode k = c == '\r' ? KEY_ENTER : static_cast<KeyCode>((scan_code_of(c) << 8) | c);
    keys.push_back({k, 0});
  }
}
