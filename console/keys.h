// Keyboard codes as a PC keyboard gives them (scan code high, character
// low), the decoding of terminal bytes into them, and the reader that takes
// keys from standard input.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint16_t KeyCode;

constexpr KeyCode KEY_ESC = 0x011B;
constexpr KeyCode KEY_ENTER = 0x1C0D;
constexpr KeyCode KEY_BACKSPACE = 0x0E08;
constexpr KeyCode KEY_TAB = 0x0F09;
constexpr KeyCode KEY_HOME = 0x4700;
constexpr KeyCode KEY_UP = 0x4800;
constexpr KeyCode KEY_PGUP = 0x4900;
constexpr KeyCode KEY_LEFT = 0x4B00;
constexpr KeyCode KEY_RIGHT = 0x4D00;
constexpr KeyCode KEY_END = 0x4F00;
constexpr KeyCode KEY_DOWN = 0x5000;
constexpr KeyCode KEY_PGDN = 0x5100;
constexpr KeyCode KEY_INS = 0x5200;
constexpr KeyCode KEY_DEL = 0x5300;

// Result of decoding the front of a byte string.
struct DecodedKey {
  size_t used = 0;     // bytes taken; 0 when more bytes are needed
  bool ignored = false;  // an escape sequence with no KeyCode, read whole
  KeyCode key = 0;
};

// Where key bytes come from, which decides what an ESC before an ordinary
// byte means.
enum KeySource {
  KEYS_PIPE,      // a pipe or a file: ESC x is ESC, then x
  KEYS_TERMINAL,  // a terminal this run set up: ESC x within the timeout is Alt+x, ignored
  KEYS_LINE,      // a terminal in its own line mode: ESC and Enter is ESC
  KEYS_NONE,      // a terminal this run may not read (it is in the background)
};

// Decodes the first key in bytes[0..count). `complete` says that no further
// bytes will follow soon (end of input, or the terminal's ESC timeout ran
// out); an unfinished sequence is then decided with what is there.
DecodedKey decode_key(const unsigned char* bytes, size_t count, bool complete,
                      KeySource source = KEYS_PIPE);

// The PC scan code of the key that types character c (0 where there is none).
uint8_t scan_code_of(unsigned char c);

// Reads keys from a file descriptor (standard input): a terminal, a pipe or
// a file, decoded as above.
struct KeyReader {
  int fd = 0;
  bool is_terminal = false;       // a lone ESC is told apart by a timeout
  bool pollable = true;           // poll looks at it (read always does)
  bool at_end = false;            // the input has ended
  unsigned char pending[64];      // bytes read but not yet decoded
  size_t pending_count = 0;
  bool skipping = false;          // the rest of a sequence too long to hold is being dropped
  KeyCode queued = 0;             // a decoded key that poll_key has seen
  bool has_queued = false;
  int64_t last_poll_ns = -1;      // when the input was last asked
  // For a terminal: how it may be read now (its mode and the run's place
  // in the foreground can change while the run goes on); null: KEYS_TERMINAL.
  KeySource (*source_now)() = nullptr;
};

void key_reader_init(KeyReader* reader, int fd, bool is_terminal);
// True while a key is waiting; leaves it queued. A negative answer may come
// from what was learned within the last few milliseconds.
bool key_reader_poll(KeyReader* reader);
// Waits for a key; KEY_ESC at the end of the input, and at once from a
// terminal that may not be read.
KeyCode key_reader_read(KeyReader* reader);
// Adds bytes that arrived elsewhere (e.g. while waiting for a cursor report).
void key_reader_push(KeyReader* reader, const unsigned char* bytes, size_t count);
