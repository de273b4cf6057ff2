#include "compare/engine.h"

#include <cerrno>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/file_io.h"
#include "console/console.h"

namespace {

// The files are read this many blocks at a time; the rules (key test,
// progress, comparison) still act on each 10000-byte block.
constexpr int64_t BLOCKS_PER_READ = 50;
constexpr int64_t READ_BYTES = BLOCKS_PER_READ * COMPARE_BLOCK_BYTES;

// Hands out consecutive blocks of one file, reading ahead in large pieces
// but never past the bytes the comparison needs.
struct BlockReader {
  CompareSource* source;
  unsigned char* buffer;
  int64_t have = 0;   // bytes in buffer
  int64_t used = 0;   // bytes of buffer handed out
  int64_t left = 0;   // bytes still to be read from the file
};

// Makes `count` bytes available at the returned pointer, or null on failure.
const unsigned char* next_block(BlockReader* r, int64_t count, CompareError* error) {
  if (r->have - r->used < count) {
    int64_t keep = r->have - r->used;
    std::memmove(r->buffer, r->buffer + r->used, static_cast<size_t>(keep));
    int64_t want = READ_BYTES - keep;
    if (want > r->left) want = r->left;
    int64_t n = read_full(r->source->fd, r->buffer + keep, want);
    if (n < 0 || keep + n < count) {
      error->name = r->source->name;
      error->reason = n < 0 ? errno_text(errno) : "the file is shorter than its size said";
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

void print_error_text(int64_t count, int64_t length) {
  console_printf("  Find %1.2f %% Error !!  ",
                 static_cast<double>(count) / static_cast<double>(length) * 100.0);
}

// The shared loop of both engines; `progress` selects the line on the console.
int64_t run_compare(CompareSource* file1, CompareSource* file2, int64_t common_bytes,
                    int64_t* difference_count, int options, CompareError* error,
                    bool progress) {
  if (common_bytes <= 0) return 0;
  std::unique_ptr<unsigned char[]> buf1(new unsigned char[READ_BYTES]);
  std::unique_ptr<unsigned char[]> buf2(new unsigned char[READ_BYTES]);
  BlockReader r1{file1, buf1.get(), 0, 0, common_bytes};
  BlockReader r2{file2, buf2.get(), 0, 0, common_bytes};

  int64_t full_blocks = common_bytes / COMPARE_BLOCK_BYTES;
  int64_t remainder = common_bytes % COMPARE_BLOCK_BYTES;
  double percent_done = 0.0;
  double percent_step = 1000000.0 / static_cast<double>(common_bytes);
  int64_t count_shown = 0;

  for (int64_t i = 0; i < full_blocks; ++i) {
    const unsigned char* a = next_block(&r1, COMPARE_BLOCK_BYTES, error);
    if (!a) return -1;
    const unsigned char* b = next_block(&r2, COMPARE_BLOCK_BYTES, error);
    if (!b) return -1;
    if (poll_key() && read_key() == KEY_ESC) return i * COMPARE_BLOCK_BYTES;
    if (progress) {
      move_cursor(1, get_cursor_row());
      percent_done += percent_step;
      console_printf("%1.1f Pecent(s) Checked", percent_done);
    }
    int64_t j = compare_block(a, b, COMPARE_BLOCK_BYTES, difference_count, options);
    if (j >= 0) {
      int64_t tested = i * COMPARE_BLOCK_BYTES + j + 1;
      if (progress) print_error_text(*difference_count, tested);
      return tested;
    }
    if (progress && *difference_count != count_shown) {
      print_error_text(*difference_count, (i + 1) * COMPARE_BLOCK_BYTES);
      count_shown = *difference_count;
    }
  }
  if (remainder > 0) {
    const unsigned char* a = next_block(&r1, remainder, error);
    if (!a) return -1;
    const unsigned char* b = next_block(&r2, remainder, error);
    if (!b) return -1;
    if (progress) {
      move_cursor(1, get_cursor_row());
      console_printf("%1.1f Pecent(s) Checked", percent_done);
    }
    int64_t j = compare_block(a, b, remainder, difference_count, options);
    if (j >= 0) {
      int64_t tested = full_blocks * COMPARE_BLOCK_BYTES + j + 1;
      if (progress) print_error_text(*difference_count, tested);
      return tested;
    }
    if (progress && *difference_count != count_shown) {
      print_error_text(*difference_count, common_bytes);
    }
  }
  return common_bytes;
}

}  // namespace

int64_t count_differences(const unsigned char* a, const unsigned char* b, size_t n) {
  int64_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // 16 pairs at a time: equal bytes give 0xFF, and the mask's bits are counted.
  int64_t equal = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    equal += __builtin_popcount(mask);
  }
  count = static_cast<int64_t>(i) - equal;
#endif
  for (; i < n; ++i) count += a[i] != b[i];
  return count;
}

int64_t first_difference(const unsigned char* a, const unsigned char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int64_t>(i);
  return -1;
}

int64_t compare_with_progress(CompareSource* file1, CompareSource* file2, int64_t common_bytes,
                              int64_t* difference_count, int options, CompareError* error) {
  return run_compare(file1, file2, common_bytes, difference_count, options, error, true);
}

int64_t compare_quiet(CompareSource* file1, CompareSource* file2, int64_t common_bytes,
                      int64_t* difference_count, int options, CompareError* error) {
  return run_compare(file1, file2, common_bytes, difference_count, options, error, false);
}
