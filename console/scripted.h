// The scripted back end for tests: an in-memory screen of cells with
// attributes, keys taken from a list, tones and cursor shapes recorded.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"

struct ScriptedCell {
  unsigned char ch = ' ';  // the glyph's first byte
  int attr = 0x07;
  Glyph glyph;
};

// A key, and how many polls answer "nothing waiting" before it arrives.
struct ScriptedKey {
  KeyCode key;
  int polls_before = 0;
};

class ScriptedConsole : public ConsoleBackend {
 public:
  ScriptedConsole(int width = 80, int height = 25);
  void draw_cell(int x, int y, const Glyph& glyph, int attr) override;
  void scroll_up(int left, int top, int right, int bottom) override;
  void set_cursor_shape(int shape) override;
  bool poll_key() override;
  KeyCode read_key() override;
  void start_tone(int hertz) override;
  void wait_ms(int ms) override;

  // Screen row y (1-based) as text (the bytes of each cell), trailing blanks kept.
  std::string row(int y) const;
  ScriptedCell cell(int x, int y) const;
  void add_keys(const std::vector<KeyCode>& keys);
  void add_text(const std::string& text);  // each character as its key

  int width, height;
  std::vector<ScriptedCell> cells;
  std::vector<ScriptedKey> keys;
  size_t next_key = 0;
  int polls = 0;               // poll_key calls so far
  int reads = 0;               // read_key calls so far
  std::vector<int> tones;      // frequency of each tone started
  std::vector<int> shapes;     // each cursor shape set
  int waited_ms = 0;
};

// Attaches `backend` as the console with the cursor at screen cell (x, y)
// for as long as it lives.
class ScriptedAttachment {
 public:
  explicit ScriptedAttachment(ScriptedConsole* backend, int x = 1, int y = 1)
      : attachment_(backend, backend->width, backend->height, x, y) {}

 private:
  ConsoleAttachment attachment_;
};
