#include "console/line_edit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "console/scripted.h"

namespace {

std::vector<KeyCode> keys_of(const std::string& typed) {
  std::vector<KeyCode> k;
  for (unsigned char c : typed) k.push_back(static_cast<KeyCode>((scan_code_of(c) << 8) | c));
  return k;
}

std::vector<KeyCode> operator+(std::vector<KeyCode> a, const std::vector<KeyCode>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Field {
  int width = 80, height = 25, x = 1, y = 1;
};

struct EditResult {
  KeyCode key;
  std::string text;
  std::string row;         // the field's row, from the field's first cell
  std::vector<int> attrs;  // attributes of those cells
  std::vector<int> tones;
  int cursor_x, cursor_y, attribute, shape;
  TextInfo info;
  ScriptedConsole* screen;
};

// Edits `initial` with the keys (ESC is appended when the keys run out).
EditResult edit(const std::string& initial, int max_length, int mode,
                const std::vector<KeyCode>& keys, Field f = Field(), int cells = 8) {
  static ScriptedConsole* screen = nullptr;
  delete screen;
  screen = new ScriptedConsole(f.width, f.height);
  ScriptedAttachment attached(screen, f.x, f.y);
  set_text_attribute(0x07);
  screen->add_keys(keys);
  std::vector<char> buffer(static_cast<size_t>(std::max(max_length, static_cast<int>(initial.size())) + 1));
  std::memcpy(buffer.data(), initial.c_str(), initial.size() + 1);
  EditResult r;
  r.key = edit_line(max_length, buffer.data(), mode, 0x0F);
  r.text = buffer.data();
  for (int i = 0; i < cells && f.x + i <= f.width; ++i) {
    r.row.push_back(static_cast<char>(screen->cell(f.x + i, f.y).ch));
    r.attrs.push_back(screen->cell(f.x + i, f.y).attr);
  }
  r.tones = screen->tones;
  r.cursor_x = get_cursor_column();
  r.cursor_y = get_cursor_row();
  get_text_info(&r.info);
  r.attribute = r.info.attribute;
  r.shape = console_state()->cursor_shape;
  r.screen = screen;
  return r;
}

std::vector<int> run_attrs(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<int> v;
  for (auto p : runs) v.insert(v.end(), static_cast<size_t>(p.first), p.second);
  return v;
}

const int INV = 0x70;  // the selection's attribute for 0x0F

}  // namespace

TEST(LineEdit, KeySequences) {
  const KeyCode ESC = KEY_ESC, ENTER = KEY_ENTER, BS = KEY_BACKSPACE;
  const struct {
    const char* what;
    const char* initial;
    int max_length;
    int mode;
    std::vector<KeyCode> keys;
    const char* text;
    KeyCode key;
    std::vector<int> tones;
  } cases[] = {
      {"typing appends", "", 10, 0, keys_of("ab1"), "ab1", ESC, {}},
      {"insert in the middle", "ac", 10, 0, std::vector<KeyCode>{KEY_LEFT} + keys_of("b"), "abc", ESC, {}},
      {"overwrite in the middle", "abc", 10, 0, std::vector<KeyCode>{KEY_HOME, KEY_INS} + keys_of("xy"), "xyc", ESC, {}},
      {"overwrite at the end appends", "ab", 10, 0, std::vector<KeyCode>{KEY_INS} + keys_of("c"), "abc", ESC, {}},
      {"full in insert mode", "abc", 3, 0, keys_of("d"), "abc", ESC, {BEEP_FULL_HZ}},
      {"full in overwrite mode", "abc", 3, 0, std::vector<KeyCode>{KEY_HOME, KEY_INS} + keys_of("d"), "abc", ESC, {BEEP_FULL_HZ}},
      {"max length 0", "", 0, 0, keys_of("12"), "", ESC, {BEEP_FULL_HZ, BEEP_FULL_HZ}},
      {"longer initial text only shortens", "abcdef", 3, 0, std::vector<KeyCode>{BS} + keys_of("x"), "abcde", ESC, {BEEP_FULL_HZ}},
      {"backspace at 0", "ab", 10, 0, {KEY_HOME, BS}, "ab", ESC, {BEEP_CANNOT_DELETE_HZ}},
      {"delete at the end", "ab", 10, 0, {KEY_DEL}, "ab", ESC, {BEEP_CANNOT_DELETE_HZ}},
      {"backspace and delete", "abcd", 10, 0, {KEY_LEFT, KEY_LEFT, BS, KEY_DEL}, "ad", ESC, {}},
      {"enter", "12", 10, 0, {ENTER}, "12", ENTER, {}},
      {"decimal: digits and leading sign", "", 10, EDIT_FILTER_DECIMAL, keys_of("-12"), "-12", ESC, {}},
      {"decimal: sign only at 0", "1", 10, EDIT_FILTER_DECIMAL, keys_of("+-a"), "1", ESC, {BEEP_REJECTED_HZ, BEEP_REJECTED_HZ, BEEP_REJECTED_HZ}},
      {"decimal: one point", "", 10, EDIT_FILTER_DECIMAL, keys_of("1.5."), "1.5", ESC, {BEEP_REJECTED_HZ}},
      {"decimal: point given back on delete", "", 10, EDIT_FILTER_DECIMAL, keys_of("1.") + std::vector<KeyCode>{BS} + keys_of("."), "1.", ESC, {}},
      {"decimal: point given back on overwrite", "1.5", 10, EDIT_FILTER_DECIMAL, std::vector<KeyCode>{KEY_LEFT, KEY_LEFT, KEY_INS} + keys_of("0") + std::vector<KeyCode>{KEY_END} + keys_of("."), "105.", ESC, {}},
      {"decimal: point in the initial text counts", "2.5", 10, EDIT_FILTER_DECIMAL, keys_of("."), "2.5", ESC, {BEEP_REJECTED_HZ}},
      {"decimal: refused initial characters stay", "a1", 10, EDIT_FILTER_DECIMAL, keys_of("2"), "a12", ESC, {}},
      {"hex: 0x once", "", 10, EDIT_FILTER_HEX, keys_of("0xFfx"), "0xFf", ESC, {BEEP_REJECTED_HZ}},
      {"hex: X only behind a leading 0", "", 10, EDIT_FILTER_HEX, keys_of("1Xg"), "1", ESC, {BEEP_REJECTED_HZ, BEEP_REJECTED_HZ}},
      {"hex: x in the initial text counts", "0x1", 10, EDIT_FILTER_HEX, std::vector<KeyCode>{KEY_HOME, KEY_RIGHT} + keys_of("X"), "0x1", ESC, {BEEP_REJECTED_HZ}},
      {"hex: x given back", "0x", 10, EDIT_FILTER_HEX, std::vector<KeyCode>{BS} + keys_of("X"), "0X", ESC, {}},
      {"filter kind 3 takes nothing", "12", 10, 3, std::vector<KeyCode>{BS} + keys_of("3"), "1", ESC, {BEEP_REJECTED_HZ}},
      {"preselect: typing replaces", "123", 25, EDIT_PRESELECT | 1, keys_of("4") + std::vector<KeyCode>{ENTER}, "4", ENTER, {}},
      {"preselect: minus replaces", "123", 25, EDIT_PRESELECT | 1, keys_of("-"), "-", ESC, {}},
      {"preselect: backspace empties", "123", 25, EDIT_PRESELECT | 1, {BS}, "", ESC, {}},
      {"preselect: delete empties", "123", 25, EDIT_PRESELECT | 1, {KEY_DEL}, "", ESC, {}},
      {"preselect: left keeps", "123", 25, EDIT_PRESELECT | 1, {KEY_LEFT}, "123", ESC, {}},
      {"preselect: refused key keeps it", "123", 25, EDIT_PRESELECT | 1, keys_of("a") + std::vector<KeyCode>{KEY_DEL}, "", ESC, {BEEP_REJECTED_HZ}},
      {"preselect: quota counts inside selection", "1.5", 25, EDIT_PRESELECT | 1, keys_of("."), "1.5", ESC, {BEEP_REJECTED_HZ}},
      {"preselect: enter keeps", "123", 25, EDIT_PRESELECT | 1, {ENTER}, "123", ENTER, {}},
      {"preselect: escape keeps", "123", 25, EDIT_PRESELECT | 1, {ESC}, "123", ESC, {}},
      {"nav exits: enter empties a selection", "123", 25, EDIT_PRESELECT | EDIT_NAV_EXITS, {ENTER}, "", ENTER, {}},
      {"nav exits: up returns", "123", 25, EDIT_PRESELECT | EDIT_NAV_EXITS, {KEY_UP}, "123", KEY_UP, {}},
      {"nav exits: home returns", "12", 25, EDIT_NAV_EXITS, {KEY_HOME}, "12", KEY_HOME, {}},
      {"nav exits: pgdn returns", "12", 25, EDIT_NAV_EXITS, {KEY_PGDN}, "12", KEY_PGDN, {}},
      {"nav exits: enter without selection keeps", "12", 25, EDIT_NAV_EXITS, {KEY_LEFT, ENTER}, "12", ENTER, {}},
      {"pgup ignored without nav exits", "12", 25, 0, {KEY_PGUP, KEY_TAB, 0x3B00}, "12", ESC, {}},
      {"insert then 5 on a selection", "123", 25, EDIT_PRESELECT | 1, std::vector<KeyCode>{KEY_INS} + keys_of("5") + std::vector<KeyCode>{BS}, "5", ESC, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EditResult r = edit(c.initial, c.max_length, c.mode, c.keys);
    EXPECT_EQ(c.text, r.text);
    EXPECT_EQ(c.key, r.key);
    EXPECT_EQ(c.tones, r.tones);
  }
}

TEST(LineEdit, PreselectedTextDrawnInverse) {
  Field f;
  f.x = 10;
  f.y = 3;
  EditResult r = edit("123", 25, EDIT_PRESELECT | 1, {}, f, 4);
  EXPECT_EQ("123 ", r.row);
  EXPECT_EQ(run_attrs({{3, INV}, {1, 0x07}}), r.attrs);
  // Right and End leave the selection as it was.
  r = edit("123", 25, EDIT_PRESELECT | 1, {KEY_RIGHT, KEY_END}, f, 4);
  EXPECT_EQ(run_attrs({{3, INV}, {1, 0x07}}), r.attrs);
  // Left and Home end it: the text stays, no longer inverse.
  for (KeyCode k : {KEY_LEFT, KEY_HOME}) {
    r = edit("123", 25, EDIT_PRESELECT | 1, {k}, f, 4);
    EXPECT_EQ("123", r.text);
    EXPECT_EQ(run_attrs({{4, 0x0F}}), r.attrs);
  }
  // Typing replaces the selection and clears the cells it no longer covers.
  r = edit("123", 25, EDIT_PRESELECT | 1, keys_of("4"), f, 4);
  EXPECT_EQ("4   ", r.row);
  EXPECT_EQ(run_attrs({{4, 0x0F}}), r.attrs);
}

TEST(LineEdit, OverwriteAppendsBehindSelection) {
  EditResult r = edit("123", 25, EDIT_PRESELECT | 1, std::vector<KeyCode>{KEY_INS} + keys_of("5"),
                      Field(), 5);
  EXPECT_EQ("1235", r.text);
  EXPECT_EQ("1235 ", r.row);
  EXPECT_EQ(run_attrs({{5, INV}}), r.attrs);  // the empty cell behind the text too
  std::vector<int> shapes = {CURSOR_SOLID, CURSOR_HIDDEN, CURSOR_SOLID, CURSOR_NORMAL};
  EXPECT_EQ(shapes, r.screen->shapes);
}

TEST(LineEdit, EmptyPreselectedTextDrawsNothing) {
  Field f;
  f.x = 5;
  f.y = 2;
  EditResult r = edit("", 25, EDIT_PRESELECT | 1, keys_of("7"), f, 2);
  EXPECT_EQ("7", r.text);
  EXPECT_EQ(run_attrs({{2, 0x0F}}), r.attrs);  // typed in the normal attribute
  r = edit("", 25, EDIT_PRESELECT | 1, {}, f, 2);
  EXPECT_EQ(run_attrs({{2, 0x07}}), r.attrs);  // nothing drawn
  EXPECT_TRUE(r.screen->shapes == std::vector<int>{CURSOR_NORMAL});
}

TEST(LineEdit, LongTextScrolledToItsEndThenHome) {
  Field f;
  f.width = 10;
  f.height = 3;
  f.x = 5;
  f.y = 3;  // the field: six cells on the last row
  EditResult r = edit("abcdefghijkl", 20, 0, {}, f, 6);
  EXPECT_EQ("hijkl ", r.row);  // the cursor, behind the text, is in the last cell
  r = edit("abcdefghijkl", 20, 0, {KEY_HOME}, f, 6);
  EXPECT_EQ("abcdef", r.row);
  r = edit("abcdefghijkl", 20, 0, {KEY_HOME, KEY_END}, f, 6);
  EXPECT_EQ("hijkl ", r.row);
}

TEST(LineEdit, StateOnReturn) {
  Field f;
  f.x = 7;
  f.y = 4;
  EditResult r = edit("12", 25, EDIT_FILTER_DECIMAL, std::vector<KeyCode>{KEY_INS} + keys_of("345"), f);
  EXPECT_EQ("12345", r.text);
  EXPECT_EQ(7, r.cursor_x);  // back on the field's first cell
  EXPECT_EQ(4, r.cursor_y);
  EXPECT_EQ(CURSOR_NORMAL, r.shape);
  EXPECT_EQ(0x07, r.attribute);
}

TEST(LineEdit, OneLineFieldNarrowsWindow) {
  Field f;
  f.width = 20;
  f.height = 5;
  f.x = 15;
  f.y = 2;
  // Six cells on the rest of the row: a longer text scrolls inside them.
  EditResult r = edit("abcdefgh", 20, EDIT_ONE_LINE,
                      std::vector<KeyCode>{KEY_UP, KEY_DOWN} + keys_of("ij"), f, 6);
  EXPECT_EQ("abcdefghij", r.text);
  EXPECT_EQ("fghij ", r.row);
  EXPECT_EQ(' ', r.screen->cell(1, 3).ch);  // nothing spilled onto the next row
  EXPECT_EQ(1, r.info.win_left);           // the window is restored
  EXPECT_EQ(1, r.info.win_top);
  EXPECT_EQ(20, r.info.win_right);
  EXPECT_EQ(5, r.info.win_bottom);
  EXPECT_EQ(15, r.cursor_x);
  EXPECT_EQ(2, r.cursor_y);
}

TEST(LineEdit, UpAndDownInMultiRowField) {
  Field f;
  f.width = 10;
  f.height = 3;
  f.x = 3;
  f.y = 1;  // 8 cells on row 1, 10 on rows 2 and 3: 28 visible
  EditResult r = edit("0123456789abcdefghij", 40, 0,
                      std::vector<KeyCode>{KEY_UP} + keys_of("X") + std::vector<KeyCode>{KEY_DOWN} + keys_of("Y"), f);
  // Up from 20 to 10 puts X there; Down from 11 goes to 21, the end, where Y goes.
  EXPECT_EQ("0123456789XabcdefghijY", r.text);
  r = edit("0123456789abcdefghij", 40, 0, {KEY_HOME, KEY_DOWN, KEY_DOWN}, f);
  EXPECT_EQ("0123456789abcdefghij", r.text);
  EXPECT_EQ(r.screen->row(1), "  01234567");
  EXPECT_EQ(r.screen->row(2), "89abcdefgh");
  // Down where the cursor would pass the end of the text does nothing.
  r = edit("01234", 40, 0, {KEY_HOME, KEY_DOWN}, f);
  EXPECT_EQ("01234", r.text);
}

TEST(LineEdit, DownScrollsAndClearsLastRow) {
  Field f;
  f.width = 5;
  f.height = 2;
  f.x = 1;
  f.y = 1;  // ten visible cells
  // 17 characters: the view starts at 8; Home scrolls to 0.
  std::string t = "abcdefghijklmnopq";
  EditResult r = edit(t, 40, 0, {KEY_HOME}, f);
  EXPECT_EQ("abcde", r.screen->row(1));
  EXPECT_EQ("fghij", r.screen->row(2));
  // Home, then Down twice: 0 -> 5 (row 2), then 10 on the last row scrolls by a row.
  r = edit(t, 40, 0, {KEY_HOME, KEY_DOWN, KEY_DOWN}, f);
  EXPECT_EQ("fghij", r.screen->row(1));
  EXPECT_EQ("klmno", r.screen->row(2));
  // From 12 on the last row, Down to 17 (the end) scrolls; the text ends inside the view,
  // so the rest of the last row is cleared.
  r = edit(t, 40, 0, {KEY_HOME, KEY_DOWN, KEY_DOWN, KEY_RIGHT, KEY_RIGHT, KEY_DOWN}, f);
  EXPECT_EQ("klmno", r.screen->row(1));
  EXPECT_EQ("pq   ", r.screen->row(2));
  // Up from there: 17 -> 12 on the first row, then 7 scrolls the view just enough.
  r = edit(t, 40, 0, {KEY_HOME, KEY_DOWN, KEY_DOWN, KEY_RIGHT, KEY_RIGHT, KEY_DOWN, KEY_UP, KEY_UP}, f);
  EXPECT_EQ("hijkl", r.screen->row(1));
  EXPECT_EQ("mnopq", r.screen->row(2));
}

TEST(LineEdit, RandomKeysStayInsideTheBuffer) {
  // Run under the sanitizer build too: no write past max_length + 1 bytes.
  std::mt19937 rng(7);
  const KeyCode specials[] = {KEY_BACKSPACE, KEY_DEL, KEY_INS, KEY_HOME, KEY_END, KEY_LEFT,
                              KEY_RIGHT, KEY_UP, KEY_DOWN, KEY_PGUP, KEY_PGDN, KEY_ENTER};
  for (int round = 0; round < 300; ++round) {
    int max_length = static_cast<int>(rng() % 6);
    int mode = static_cast<int>(rng() % 64);
    Field f;
    f.width = 3 + static_cast<int>(rng() % 6);
    f.height = 1 + static_cast<int>(rng() % 3);
    f.x = 1 + static_cast<int>(rng() % static_cast<unsigned>(f.width));
    f.y = 1 + static_cast<int>(rng() % static_cast<unsigned>(f.height));
    std::vector<KeyCode> keys;
    for (int i = 0; i < 60; ++i) {
      if (rng() % 2)
        keys.push_back(specials[rng() % (sizeof specials / sizeof specials[0])]);
      else
        keys.push_back(static_cast<KeyCode>(" 0123456789.+-xXabcfg\xe9"[rng() % 23] & 0xFF));
    }
    keys.erase(std::remove(keys.begin(), keys.end(), KEY_ENTER), keys.end());
    std::string initial = std::string("12.x").substr(0, rng() % 5);
    size_t size = static_cast<size_t>(std::max(max_length, static_cast<int>(initial.size())) + 1);
    std::unique_ptr<char[]> exact(new char[size]);  // exactly the promised bytes
    std::memcpy(exact.get(), initial.c_str(), initial.size() + 1);
    ScriptedConsole s(f.width, f.height);
    ScriptedAttachment attached(&s, f.x, f.y);
    s.add_keys(keys);
    edit_line(max_length, exact.get(), mode, 0x0F);
    size_t length = std::strlen(exact.get());
    EXPECT_LT(length, size);
    EXPECT_LE(static_cast<int>(length), std::max(max_length, static_cast<int>(initial.size())));
  }
}

TEST(LineEdit, UpScrollsWhenTheFieldStartsInsideARow) {
  Field f;
  f.width = 10;
  f.height = 2;
  f.x = 3;
  f.y = 1;  // 8 cells on row 1, 10 on row 2: 18 visible; the view starts at 13
  const std::string t = "0123456789abcdefghijklmnopqrst";
  EditResult r = edit(t, 40, 0, {KEY_UP, KEY_UP}, f);
  EXPECT_EQ("  3456789a", r.screen->row(1));
  EXPECT_EQ("bcdefghijk", r.screen->row(2));
  // A third Up would need the view before its start: ignored, so Z goes in at 10.
  r = edit(t, 40, 0, std::vector<KeyCode>{KEY_UP, KEY_UP, KEY_UP} + keys_of("Z"), f);
  EXPECT_EQ("0123456789Zabcdefghijklmnopqrst", r.text);
}
