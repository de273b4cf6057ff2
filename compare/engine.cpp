#include "compare/engine.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/file_io.h"
#include "common/read_ahead.h"
#include "compare/block_diff.h"
#include "compare/ranges.h"
#include "console/console.h"

namespace {

// The files are read this many blocks at a time; the rules (key test,
// progress, comparison) still act on each 10000-byte block.
constexpr int64_t BLOCKS_PER_READ = 50;
constexpr int64_t READ_BYTES = BLOCKS_PER_READ * COMPARE_BLOCK_BYTES;

// Below this many bytes a comparison reads both files on one thread: a
// second one would cost more to start than it saves.
constexpr int64_t READ_AHEAD_FROM = 16 * READ_BYTES;

// Bytes read at a time for a comparison of `bytes`: whole blocks, fewer for
// a small pair, so that a short run does not fault in buffers it never fills.
int64_t read_bytes_for(int64_t bytes) {
  int64_t blocks = bytes / 16 / COMPARE_BLOCK_BYTES;
  if (blocks < 1) blocks = 1;
  if (blocks > BLOCKS_PER_READ) blocks = BLOCKS_PER_READ;
  return blocks * COMPARE_BLOCK_BYTES;
}

// Reads on from where the source stands: `want` bytes, fewer only at the
// end of a file; -1 on failure. `reason` says why it came short.
int64_t read_on(AudioInput* source, unsigned char* buffer, int64_t want, std::string* reason) {
  return audio_input_read_on(source, buffer, want, reason);
}

// Reads `left` bytes of one file into the ring's buffers, in order.
void start_read_ahead(ReadAheadRing* ring, AudioInput* source, int64_t left) {
  ring_start(ring, READ_BYTES, [source, left](unsigned char* buffer, RingPiece* piece) mutable {
    int64_t want = left < READ_BYTES ? left : READ_BYTES;
    int64_t n = read_on(source, buffer, want, &piece->failure.reason);
    piece->bytes = n < 0 ? 0 : n;
    if (n < want) {
      piece->failed = true;
      return false;
    }
    left -= n;
    return left > 0;
  });
}

// Hands out consecutive blocks of one file, reading ahead in large pieces
// but never past the bytes the comparison needs: itself, or from a
// read-ahead ring (whose pieces hold whole blocks).
struct BlockReader {
  AudioInput* source;
  unsigned char* buffer;
  int64_t have = 0;   // bytes in buffer
  int64_t used = 0;   // bytes of buffer handed out
  int64_t left = 0;   // bytes still to be read from the file
  int64_t read_bytes = READ_BYTES;  // the buffer's size
  ReadAheadRing* ahead = nullptr;
};

// The next piece of the ring in place of the buffer; false on failure (a
// piece that failed, or none left where a block was still due).
bool next_piece(BlockReader* r, int64_t count, Failure* error) {
  const RingPiece* piece = ring_next(r->ahead, &r->buffer);
  r->have = piece ? piece->bytes : 0;
  r->used = 0;
  if (r->have < count) {
    error->name = r->source->name;
    error->reason = piece && piece->failed ? piece->failure.reason : short_read_reason(0);
    return false;
  }
  return true;
}

// Makes `count` bytes available at the returned pointer, or null on failure.
const unsigned char* next_block(BlockReader* r, int64_t count, Failure* error) {
  if (r->ahead && r->have - r->used < count) {
    if (!next_piece(r, count, error)) return nullptr;
  } else if (r->have - r->used < count) {
    int64_t keep = r->have - r->used;
    std::memmove(r->buffer, r->buffer + r->used, static_cast<size_t>(keep));
    int64_t want = r->read_bytes - keep;
    if (want > r->left) want = r->left;
    int64_t n = read_on(r->source, r->buffer + keep, want, &error->reason);
    if (n < 0 || keep + n < count) {
      error->name = r->source->name;
      if (n == want) error->reason = short_read_reason(n);  // the file ended before its size said
      return nullptr;
    }
    r->have = keep + n;
    r->used = 0;
    r->left -= n;
  }
  const unsigned char* p = r->buffer + r->used;
  r->used += count;
  return p;
}

// A block's differences; with EXIT_ON_ERROR the offset of the first one.
// Returns the offset that ends the call, or -1 when the call goes on.
int64_t compare_block(const unsigned char* a, const unsigned char* b, int64_t n,
                      int64_t* difference_count, int options) {
  if (std::memcmp(a, b, static_cast<size_t>(n)) == 0) return -1;
  if (options & EXIT_ON_ERROR) {
    *difference_count += 1;
    return first_difference(a, b, static_cast<size_t>(n));
  }
  *difference_count += count_differences(a, b, static_cast<size_t>(n));
  return -1;
}

// A block compared on another thread, taken as compare_block takes one.
int64_t take_block(const BlockResult& result, int64_t* difference_count, int options) {
  if (result.count == 0) return -1;
  if (options & EXIT_ON_ERROR) {
    *difference_count += 1;
    return result.first;
  }
  *difference_count += result.count;
  return -1;
}

// The progress line: "%1.1f Pecent(s) Checked" from column 1 of its row
// after every full block, and right after it "  Find %1.2f %% Error !!  "
// whenever the count of differing pairs has changed. A redraw that nobody
// could see is left out (console_redraw_due), but never one whose leaving
// out could change what the line shows in the end: every text of the same
// length covers the same cells, so the line is drawn whenever a text's
// length changes, and its last state before the engine returns.
struct ProgressLine {
  bool may_skip = false;     // the window is wide enough that nothing wraps
  bool pending = false;      // a write not drawn yet
  double percent = 0.0;      // the percentage of the last write
  bool error_last = false;   // the last write ended with the error text
  bool error_pending = false;  // an error text not drawn yet
  int64_t error_count = 0, error_tested = 0;  // that text's figures
  int percent_length = 3;    // lengths of the texts last drawn ("0.0")
  int error_length = -1;     // -1 before any error text
};

double error_percent(int64_t count, int64_t tested) {
  return static_cast<double>(count) / static_cast<double>(tested) * 100.0;
}

// The number of characters printf gives `value` with `decimals` decimals
// (0 <= value < 1000), without formatting unless it lies at a rounding step.
int fixed_length(double value, int decimals) {
  double half = decimals == 1 ? 0.05 : 0.005;
  double steps[2] = {10.0 - half, 100.0 - half};
  for (double step : steps) {
    if (std::fabs(value - step) < 1e-6) {
      char text[32];
      return snprintf(text, sizeof text, decimals == 1 ? "%1.1f" : "%1.2f", value);
    }
  }
  int digits = value < steps[0] ? 1 : value < steps[1] ? 2 : 3;
  return digits + 1 + decimals;
}

void draw_progress(ProgressLine* line) {
  move_cursor(1, get_cursor_row());
  char text[64];
  int n = snprintf(text, sizeof text, "%1.1f Pecent(s) Checked", line->percent);
  console_write(text, static_cast<size_t>(n));
  int after_percent = get_cursor_column();
  if (line->error_pending) {
    console_printf("  Find %1.2f %% Error !!  ",
                   error_percent(line->error_count, line->error_tested));
    line->error_length = fixed_length(error_percent(line->error_count, line->error_tested), 2);
    // The percentage was written after the error text: the cursor stays behind it.
    if (!line->error_last) move_cursor(after_percent, get_cursor_row());
  }
  line->percent_length = n - 18;
  line->error_pending = false;
  line->pending = false;
}

// One block's write: the percentage, and the error text when `error` is set.
void write_progress(ProgressLine* line, double percent, bool error, int64_t count,
                    int64_t tested) {
  bool reshaped = !line->may_skip || fixed_length(percent, 1) != line->percent_length ||
                  (error && fixed_length(error_percent(count, tested), 2) != line->error_length);
  // The line as the writes so far left it, before one of another shape.
  if (reshaped && line->pending) draw_progress(line);
  line->percent = percent;
  line->error_last = error;
  if (error) {
    line->error_pending = true;
    line->error_count = count;
    line->error_tested = tested;
  }
  line->pending = true;
  if (reshaped || console_redraw_due()) draw_progress(line);
}

// The last state, before the engine returns.
void finish_progress(ProgressLine* line) {
  if (line->pending) draw_progress(line);
}

int window_columns() {
  TextInfo info;
  get_text_info(&info);
  return info.win_right - info.win_left + 1;
}

// Where the blocks of one comparison come from: chunks compared in ranges
// on the threads; or file 1 read here and file 2 here too, or through the
// read-ahead ring on a second thread. Set up by start_blocks, then not moved.
struct BlockSource {
  RangeComparePtr ranges;
  std::unique_ptr<unsigned char[]> buf1, buf2;
  BlockReader r1{}, r2{};
  ReadAheadRing ahead;
};

void start_blocks(BlockSource* s, AudioInput* file1, AudioInput* file2, int64_t common_bytes, int threads) {
  // A long comparison of plain files is split over the cores; else file 2
  // is read on a second thread, in the same order.
  if (ranges_apply(*file1, *file2, common_bytes, threads))
    s->ranges = ranges_start(file1, file2, common_bytes, COMPARE_BLOCK_BYTES, threads);
  // A decoded file is decoded in ranges on the threads, shared by the two
  // (four each at most, so that both stay within the memory one takes).
  bool decoded1 = audio_input_decoded(*file1), decoded2 = audio_input_decoded(*file2);
  int share = decoded1 && decoded2 ? (threads / 2 < 4 ? threads / 2 : 4) : threads;
  if (decoded1) audio_input_begin_pass(file1, share);
  if (decoded2) audio_input_begin_pass(file2, share);
  if (s->ranges) return;
  bool reading_ahead = common_bytes >= READ_AHEAD_FROM;
  int64_t read_bytes = read_bytes_for(common_bytes);
  s->buf1.reset(new unsigned char[read_bytes]);
  if (!reading_ahead) s->buf2.reset(new unsigned char[read_bytes]);
  s->r1 = {file1, s->buf1.get(), 0, 0, common_bytes, read_bytes};
  s->r2 = {file2, s->buf2.get(), 0, 0, common_bytes, read_bytes};
  if (!reading_ahead) return;
  start_read_ahead(&s->ahead, file2, common_bytes);
  s->r2.ahead = &s->ahead;
}

// Block `i` of `length` bytes: its result from the ranges, or both files'
// bytes at `a` and `b`. False on a read failure (`error` set).
bool fetch_block(BlockSource* s, int64_t i, int64_t length, BlockResult* result, const unsigned char** a,
                 const unsigned char** b, Failure* error) {
  if (s->ranges) return ranges_block(s->ranges.get(), i, result, error);
  return (*a = next_block(&s->r1, length, error)) && (*b = next_block(&s->r2, length, error));
}

// The shared loop of both engines; `progress` selects the line on the console.
int64_t run_compare(AudioInput* file1, AudioInput* file2, int64_t common_bytes,
                    int64_t* difference_count, int options, Failure* error,
                    bool progress, int threads) {
  console_show();
  if (common_bytes <= 0) return 0;
  BlockSource source;
  start_blocks(&source, file1, file2, common_bytes, threads);
  int64_t full_blocks = common_bytes / COMPARE_BLOCK_BYTES;
  int64_t remainder = common_bytes % COMPARE_BLOCK_BYTES;
  double percent_done = 0.0;
  double percent_step = 1000000.0 / static_cast<double>(common_bytes);
  int64_t count_shown = 0;
  ProgressLine line;
  if (progress) line.may_skip = window_columns() > 60;
  // Every way out leaves the progress line in its last state.
  struct Finish {
    ProgressLine* line;
    bool progress;
    ~Finish() {
      if (progress) finish_progress(line);
    }
  } finish{&line, progress};

  // The full blocks, then the remainder block: the remainder has no key
  // test and adds nothing to the percentage shown.
  int64_t blocks = full_blocks + (remainder > 0 ? 1 : 0);
  for (int64_t i = 0; i < blocks; ++i) {
    bool full = i < full_blocks;
    int64_t length = full ? COMPARE_BLOCK_BYTES : remainder;
    int64_t start = i * COMPARE_BLOCK_BYTES;  // pairs compared before this block
    BlockResult result;
    const unsigned char *a = nullptr, *b = nullptr;
    if (!fetch_block(&source, i, length, &result, &a, &b, error)) return -1;
    if (full && poll_key() && read_key() == KEY_ESC) return start;
    if (full) percent_done += percent_step;
    int64_t j = source.ranges ? take_block(result, difference_count, options)
                              : compare_block(a, b, length, difference_count, options);
    int64_t tested = j >= 0 ? start + j + 1 : start + length;
    if (progress) {
      bool changed = j >= 0 || *difference_count != count_shown;
      write_progress(&line, percent_done, changed, *difference_count, tested);
      count_shown = *difference_count;
    }
    if (j >= 0) return tested;
  }
  return common_bytes;
}

}  // namespace

int64_t compare_with_progress(AudioInput* file1, AudioInput* file2, int64_t common_bytes,
                              int64_t* difference_count, int options, Failure* error, int threads) {
  return run_compare(file1, file2, common_bytes, difference_count, options, error, true, threads);
}

int64_t compare_quiet(AudioInput* file1, AudioInput* file2, int64_t common_bytes,
                      int64_t* difference_count, int options, Failure* error, int threads) {
  return run_compare(file1, file2, common_bytes, difference_count, options, error, false, threads);
}
