// The text console: a window on a screen of cells, a cursor that wraps and
// scrolls inside it, text attributes, cursor shapes, keys and tones.
// The rules live here once; a back end (terminal, plain, scripted) only
// shows cells, scrolls, and supplies keys.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "console/glyph.h"
#include "console/keys.h"

constexpr int CURSOR_HIDDEN = 0;
constexpr int CURSOR_SOLID = 1;   // full block
constexpr int CURSOR_NORMAL = 2;  // underline

// Window corners (screen coordinates, 1-based), attributes, screen size and
// the cursor within the window.
struct TextInfo {
  int win_left, win_top, win_right, win_bottom;
  int attribute;
  int normal_attribute;
  int screen_mode;
  int screen_height, screen_width;
  int cursor_x, cursor_y;
};

struct Console;

// What a back end must do. Coordinates are screen coordinates, 1-based.
class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() {}
  // The console state this back end shows (its cursor and window), handed
  // over when it is attached.
  const Console* console = nullptr;
  // Shows `glyph` (never a control character but TAB; NUL as a blank) with
  // attribute attr in the cell (x, y). A wide character comes as its glyph
  // in (x, y) and then its tail in (x + 1, y); a cell drawn over half of a
  // wide character blanks the other half.
  virtual void draw_cell(int x, int y, const Glyph& glyph, int attr) = 0;
  // Scrolls the rectangle up one row; its bottom row becomes blank.
  virtual void scroll_up(int left, int top, int right, int bottom) = 0;
  // A line feed is about to move the cursor down (the plain back end ends its line).
  virtual void line_feed() {}
  // Text ran past the right edge of row y of a window as wide as the screen
  // and goes on in the next row: a terminal may wrap it itself, so that a
  // copy of the line from the screen gives one line.
  virtual void line_wrapped(int y) { (void)y; }
  // Set by a back end whose terminal has moved the run's text (a resize
  // that rewrapped it, a return to the foreground): the console then takes
  // the new size and the row its cursor now stands on (take_new_place)
  // before it draws again.
  volatile int place_changed = 0;
  virtual void take_new_place(int* width, int* height, int* row) { (void)width, (void)height, (void)row; }
  virtual void set_cursor_shape(int shape) { (void)shape; }
  virtual bool poll_key() = 0;
  virtual KeyCode read_key() = 0;
  virtual void start_tone(int hertz) { (void)hertz; }
  virtual void stop_tone() {}
  virtual void wait_ms(int ms);
  // Writes out whatever is buffered.
  virtual void flush() {}
  // Whether drawing now would reach the user before the next change could:
  // a loop that redraws a counter per block may skip a redraw when this is
  // false, provided it draws its last state before it ends.
  virtual bool redraw_due() { return true; }
  // Writes what is left and restores the device as it was found; called
  // once at the end. Returns the system's error number of the first write
  // that failed during the run, 0 when none did.
  virtual int close() { return 0; }
  // A signal ends the run: write what can be written and put the device
  // back. Runs inside the signal handler, so async-signal-safe only.
  virtual void on_signal_end() {}
  // The run is stopped (SIGTSTP) / goes on (SIGCONT); inside the handler too.
  virtual void on_stop() {}
  virtual void on_continue() {}
};

// The console state shared by every back end.
struct Console {
  ConsoleBackend* backend = nullptr;
  int screen_width = 80;
  int screen_height = 25;
  int win_left = 1, win_top = 1, win_right = 80, win_bottom = 25;
  int cursor_x = 1, cursor_y = 1;  // within the window
  int attribute = 0x07;
  int normal_attribute = 0x07;
  int wrap_step = 1;
  int cursor_shape = CURSOR_NORMAL;
  // A UTF-8 sequence begun and not yet whole: put_char takes text a byte
  // at a time, and a character is drawn once it is whole.
  unsigned char pending[4] = {};
  int pending_length = 0, pending_need = 0;
  // The last character drawn (screen cell, glyph, attribute), which a
  // combining mark right after it joins.
  int last_x = 0, last_y = 0, last_columns = 0, last_attr = 0;
  Glyph last_glyph;
};

// Makes `backend` the console, on a screen of the given size with the cursor
// at screen cell (x, y), for as long as it lives; then the console that was
// attached before comes back. The window is the whole screen.
class ConsoleAttachment {
 public:
  ConsoleAttachment(ConsoleBackend* backend, int width, int height, int x, int y);
  ~ConsoleAttachment();
  ConsoleAttachment(const ConsoleAttachment&) = delete;
  ConsoleAttachment& operator=(const ConsoleAttachment&) = delete;

 private:
  Console* previous_;
};

// Makes `backend` the console of the rules below, on a screen of the
// given size with the cursor at screen cell (x, y); detached again, the
// rules have no console. The back end is chosen outside (console_open.h).
void console_attach(ConsoleBackend* backend, int width, int height, int x, int y);
void console_detach();
ConsoleBackend* console_backend();
// The active state (for tests).
const Console* console_state();

void set_text_attribute(int attribute);
// Writes one byte of text at the cursor: a control character acts (BEL,
// BS, LF, CR), the bytes of a UTF-8 character are drawn once it is whole,
// in as many columns as a terminal gives it.
void put_char(int character);
void move_cursor(int column, int row);
int get_cursor_column();
int get_cursor_row();
void set_text_window(int left, int top, int right, int bottom);
void get_text_info(TextInfo* info);
void set_wrap_step(int step);
void set_cursor_shape(int shape);
KeyCode read_key();
bool poll_key();
void start_tone(int hertz);
void stop_tone();
void wait_ms(int ms);
// True when a progress redraw would be seen now (see ConsoleBackend::redraw_due).
bool console_redraw_due();
// Puts out at once what has been drawn: before long work, so that what the
// run has said is on the screen (and stays there if a signal ends it).
void console_show();

// Text formatted like printf, never cut: in a small buffer when it fits,
// else on the heap.
struct FormattedText {
  char small[256];
  char* big = nullptr;
  const char* text = small;
  int length = 0;  // -1 on a format error
  FormattedText() = default;
  FormattedText(const FormattedText&) = delete;
  FormattedText& operator=(const FormattedText&) = delete;
  ~FormattedText() { delete[] big; }
};
void format_text(FormattedText* out, const char* format, va_list args);

// Writes text through put_char, "\n" as CR LF: the formatted output of the
// comparison tool.
void console_write(const char* text, size_t length);
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
