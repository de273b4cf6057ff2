// What one screen cell shows: one character, in the UTF-8 bytes it came in
// (with the combining marks that follow it), and how many columns a
// character takes, as a terminal counts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A cell's character: the UTF-8 bytes of one character and its marks, or
// one byte that is no UTF-8 (a terminal shows it in one column). The second
// cell of a wide character holds no bytes: it is the first one's tail.
struct Glyph {
  static constexpr int MOST_BYTES = 14;
  char bytes[MOST_BYTES] = {' '};
  unsigned char length = 1;  // 0 for a wide character's tail
};

bool operator==(const Glyph& a, const Glyph& b);
inline bool operator!=(const Glyph& a, const Glyph& b) { return !(a == b); }

// The glyph of one byte (ASCII, or a byte that is no UTF-8); NUL is a blank.
Glyph glyph_of_byte(unsigned char c);
// The tail cell of a wide character.
Glyph glyph_tail();
// The glyph's first byte (' ' for a tail): what a test of ASCII text reads.
inline unsigned char glyph_first(const Glyph& g) { return g.length ? static_cast<unsigned char>(g.bytes[0]) : ' '; }

// The length of a well-formed UTF-8 sequence of two to four bytes at `p`
// (of `left` bytes) and its code point; 0 when the bytes there are not one.
size_t utf8_sequence(const unsigned char* p, size_t left, uint32_t* code);

// The columns character `code` takes: 0 for a combining mark or a joiner,
// 2 for a wide (East Asian, emoji) one, else 1.
int code_columns(uint32_t code);

// The columns `length` bytes of text take: characters, wide ones two, a
// byte that is no UTF-8 one.
int text_columns(const char* text, size_t length);

// Appends the text of `count` cells, each with a member `glyph` (a wide
// character's tail adds nothing).
template <class Cell>
void append_glyphs(std::string* text, const Cell* cells, size_t count) {
  for (size_t i = 0; i < count; ++i) text->append(cells[i].glyph.bytes, cells[i].glyph.length);
}

// Puts `glyph` into cell `x` (0-based) of a row of `width` cells, each
// with a member `glyph`: where it covers half of a wide character, the
// other half becomes a blank, and `changed(i)` is told of that cell.
template <class Cell, class Changed>
void place_glyph(Cell* row, int width, int x, const Glyph& glyph, Changed changed) {
  if (glyph.length != 0 && row[x].glyph.length == 0 && x > 0) {
    row[x - 1].glyph = glyph_of_byte(' ');
    changed(x - 1);
  }
  if (x + 1 < width && row[x + 1].glyph.length == 0) {
    row[x + 1].glyph = glyph_of_byte(' ');
    changed(x + 1);
  }
  row[x].glyph = glyph;
}
