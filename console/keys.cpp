#include "console/keys.h"

#include "common/clock.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

// Waiting this long after a lone ESC on a terminal decides that no sequence follows.
constexpr int ESC_TIMEOUT_MS = 50;
// A negative poll answer is reused for this long, so that a loop polling per
// block does not make a system call per block.
constexpr int64_t POLL_REUSE_NS = 2000000;

KeyCode plain_key(unsigned char c) {
  if (c == '\r' || c == '\n') return KEY_ENTER;
  if (c == 0x08 || c == 0x7F) return KEY_BACKSPACE;
  return static_cast<KeyCode>((scan_code_of(c) << 8) | c);
}

KeyCode csi_tilde_key(int number) {
  switch (number) {
    case 1: case 7: return KEY_HOME;
    case 4: case 8: return KEY_END;
    case 2: return KEY_INS;
    case 3: return KEY_DEL;
    case 5: return KEY_PGUP;
    case 6: return KEY_PGDN;
  }
  return 0;
}

KeyCode final_letter_key(unsigned char c) {
  switch (c) {
    case 'A': return KEY_UP;
    case 'B': return KEY_DOWN;
    case 'C': return KEY_RIGHT;
    case 'D': return KEY_LEFT;
    case 'H': return KEY_HOME;
    case 'F': return KEY_END;
  }
  return 0;
}

DecodedKey make(size_t used, KeyCode key) {
  DecodedKey d;
  d.used = used;
  d.key = key;
  d.ignored = key == 0;
  return d;
}

}  // namespace

uint8_t scan_code_of(unsigned char c) {
  static const char ROW1[] = "1234567890-=";        // scan codes 0x02..0x0D
  static const char ROW1_SHIFT[] = "!@#$%^&*()_+";
  static const char ROW2[] = "qwertyuiop[]";        // 0x10..0x1B
  static const char ROW2_SHIFT[] = "QWERTYUIOP{}";
  static const char ROW3[] = "asdfghjkl;'`";        // 0x1E..0x29
  static const char ROW3_SHIFT[] = "ASDFGHJKL:\"~";
  static const char ROW4[] = "\\zxcvbnm,./";        // 0x2B..0x35
  static const char ROW4_SHIFT[] = "|ZXCVBNM<>?";
  if (c == 0) return 0;
  if (c == 0x1B) return 0x01;
  if (c == 0x08 || c == 0x7F) return 0x0E;
  if (c == '\t') return 0x0F;
  if (c == '\r' || c == '\n') return 0x1C;
  if (c == ' ') return 0x39;
  if (c >= 1 && c <= 26) return scan_code_of(static_cast<unsigned char>('a' + c - 1));  // Ctrl+letter
  for (int i = 0; ROW1[i]; ++i)
    if (c == ROW1[i] || c == ROW1_SHIFT[i]) return static_cast<uint8_t>(0x02 + i);
  for (int i = 0; ROW2[i]; ++i)
    if (c == ROW2[i] || c == ROW2_SHIFT[i]) return static_cast<uint8_t>(0x10 + i);
  for (int i = 0; ROW3[i]; ++i)
    if (c == ROW3[i] || c == ROW3_SHIFT[i]) return static_cast<uint8_t>(0x1E + i);
  for (int i = 0; ROW4[i]; ++i)
    if (c == ROW4[i] || c == ROW4_SHIFT[i]) return static_cast<uint8_t>(0x2B + i);
  return 0;
}

DecodedKey decode_key(const unsigned char* bytes, size_t count, bool complete,
                      KeySource source) {
  if (count == 0) return DecodedKey();
  if (bytes[0] != 0x1B) return make(1, plain_key(bytes[0]));
  if (count == 1) return complete ? make(1, KEY_ESC) : DecodedKey();
  if (bytes[1] == 'O') {
    if (count < 3) return complete ? make(count, 0) : DecodedKey();
    return make(3, final_letter_key(bytes[2]));
  }
  if (bytes[1] != '[') {
    // ESC, then an ordinary byte. Another ESC means the first stood alone.
    if (source == KEYS_PIPE || bytes[1] == 0x1B) return make(1, KEY_ESC);
    // A terminal in line mode delivers ESC with the Enter that sent it.
    if (source == KEYS_LINE && (bytes[1] == '\n' || bytes[1] == '\r')) return make(2, KEY_ESC);
    return make(2, 0);  // Alt and a key: not a key of this keyboard
  }
  // CSI: parameter bytes 0x30-0x3F, intermediates 0x20-0x2F, one final byte.
  size_t i = 2;
  int number = 0;
  bool plain_number = true;
  while (i < count && bytes[i] >= 0x30 && bytes[i] <= 0x3F) {
    if (bytes[i] >= '0' && bytes[i] <= '9')
      number = number * 10 + (bytes[i] - '0');
    else
      plain_number = false;
    ++i;
    if (number > 100000) number = 100000;
  }
  while (i < count && bytes[i] >= 0x20 && bytes[i] <= 0x2F) {
    plain_number = false;
    ++i;
  }
  if (i >= count) return complete ? make(count, 0) : DecodedKey();
  unsigned char final_byte = bytes[i];
  if (final_byte < 0x40 || final_byte > 0x7E) return make(i, 0);  // broken: drop what was read
  if (!plain_number) return make(i + 1, 0);
  if (final_byte == '~') return make(i + 1, csi_tilde_key(number));
  if (i == 2) return make(i + 1, final_letter_key(final_byte));
  return make(i + 1, 0);
}

void key_reader_init(KeyReader* reader, int fd, bool is_terminal) {
  *reader = KeyReader();
  reader->fd = fd;
  reader->is_terminal = is_terminal;
}

void key_reader_push(KeyReader* reader, const unsigned char* bytes, size_t count) {
  size_t room = sizeof(reader->pending) - reader->pending_count;
  if (count > room) count = room;
  std::memcpy(reader->pending + reader->pending_count, bytes, count);
  reader->pending_count += count;
}

namespace {

// Waits up to timeout_ms (-1: for ever) for input. True when bytes are there
// to read (or the end of input is).
bool wait_input(KeyReader* reader, int timeout_ms) {
  if (reader->at_end) return false;
  struct pollfd p = {reader->fd, POLLIN, 0};
  for (;;) {
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p.revents & POLLNVAL)) {
      reader->at_end = true;
      return false;
    }
    return r > 0;
  }
}

// Reads what is available into pending; marks the end of input.
void fill(KeyReader* reader) {
  size_t room = sizeof(reader->pending) - reader->pending_count;
  if (room == 0 || reader->at_end) return;
  for (;;) {
    ssize_t n = read(reader->fd, reader->pending + reader->pending_count, room);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reader->at_end = true;
      return;
    }
    reader->pending_count += static_cast<size_t>(n);
    return;
  }
}

// Drops the pending bytes of a sequence longer than the buffer, up to and
// with its final byte: any length is read whole and ignored. True while
// more of it is still to come.
bool skip_long_sequence(KeyReader* reader) {
  size_t i = 0;
  while (i < reader->pending_count && !(reader->pending[i] >= 0x40 && reader->pending[i] <= 0x7E)) ++i;
  if (i == reader->pending_count) {
    reader->pending_count = 0;
    return true;
  }
  ++i;
  std::memmove(reader->pending, reader->pending + i, reader->pending_count - i);
  reader->pending_count -= i;
  reader->skipping = false;
  return false;
}

// Decodes one key from pending, reading more as needed. `block` allows
// waiting for the first byte. Returns false when no key is there.
bool take_key(KeyReader* reader, bool block, KeyCode* key) {
  KeySource source = KEYS_PIPE;
  if (reader->is_terminal) source = reader->source_now ? reader->source_now() : KEYS_TERMINAL;
  if (source == KEYS_NONE) return false;
  for (;;) {
    if (reader->skipping && reader->pending_count > 0) skip_long_sequence(reader);
    if (reader->pending_count == 0) {
      if (reader->at_end) return false;
      if (!block && !wait_input(reader, 0)) return false;
      if (block && !wait_input(reader, -1)) return false;
      fill(reader);
      continue;
    }
    DecodedKey d = decode_key(reader->pending, reader->pending_count, reader->at_end, source);
    if (d.used == 0 && reader->pending_count == sizeof reader->pending) {
      // A sequence that does not end within the buffer (a long report, a
      // paste): dropped to its final byte, however long it is.
      reader->pending_count = 0;
      reader->skipping = true;
      continue;
    }
    if (d.used == 0) {
      // An unfinished escape sequence: a terminal gets a short grace, a pipe
      // or file is read on until it answers.
      int timeout = reader->is_terminal ? ESC_TIMEOUT_MS : -1;
      if (wait_input(reader, timeout)) {
        fill(reader);
      } else {
        d = decode_key(reader->pending, reader->pending_count, true, source);
      }
      if (d.used == 0) continue;
    }
    std::memmove(reader->pending, reader->pending + d.used, reader->pending_count - d.used);
    reader->pending_count -= d.used;
    if (d.ignored) continue;
    *key = d.key;
    return true;
  }
}

}  // namespace

bool key_reader_poll(KeyReader* reader) {
  if (reader->has_queued) return true;
  if (!reader->pollable) return false;
  if (reader->pending_count == 0) {
    if (reader->at_end) return false;
    int64_t now = monotonic_ns();
    if (reader->last_poll_ns >= 0 && now - reader->last_poll_ns < POLL_REUSE_NS) return false;
    reader->last_poll_ns = now;
  }
  KeyCode key;
  if (!take_key(reader, false, &key)) return false;
  reader->queued = key;
  reader->has_queued = true;
  return true;
}

KeyCode key_reader_read(KeyReader* reader) {
  if (reader->has_queued) {
    reader->has_queued = false;
    return reader->queued;
  }
  KeyCode key;
  if (!take_key(reader, true, &key)) return KEY_ESC;
  return key;
}
