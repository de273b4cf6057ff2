#include "convert/copy.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "common/file_io.h"
#include "console/console.h"
#include "console/markup.h"

namespace {

// Sectors moved per read and write; the key test and the counter still act
// on every sector.
constexpr int64_t MAX_SECTORS_PER_CHUNK = 446;  // about 1 MiB
constexpr int64_t MIN_SECTORS_PER_CHUNK = 32;

}  // namespace

int64_t chunk_sectors(int64_t sectors) {
  // A buffer's first use costs a page fault a page: a small file is copied
  // through a small buffer used many times, a large one in large pieces.
  int64_t chunk = sectors / 16;
  if (chunk < MIN_SECTORS_PER_CHUNK) chunk = MIN_SECTORS_PER_CHUNK;
  if (chunk > MAX_SECTORS_PER_CHUNK) chunk = MAX_SECTORS_PER_CHUNK;
  return chunk;
}

namespace {

bool read_exactly(int input, unsigned char* buffer, int64_t count, CopyError* error) {
  if (read_exact(input, buffer, count, -1, &error->reason)) return true;
  error->on_input = true;
  return false;
}

// The output's data, with its checksums where they are asked for.
struct Output {
  int fd;
  TrackSums* sums;
};

bool write_out(Output out, const unsigned char* buffer, int64_t count, CopyError* error,
               int64_t* written = nullptr) {
  if (out.sums) sums_add(out.sums, buffer, static_cast<size_t>(count));
  int64_t n = write_some(out.fd, buffer, count);
  if (written) *written = n;
  if (n == count) return true;
  error->on_input = false;
  error->reason = errno_text(errno);
  return false;
}

bool write_zeros(Output output, int64_t count, CopyError* error) {
  static const unsigned char ZEROS[65536] = {};
  while (count > 0) {
    int64_t n = count < static_cast<int64_t>(sizeof ZEROS) ? count : sizeof ZEROS;
    if (!write_out(output, ZEROS, n, error)) return false;
    count -= n;
  }
  return true;
}

}  // namespace

void draw_counter(Counter* c, int64_t block) {
  move_cursor(c->column, get_cursor_row());
  int start = get_cursor_column();
  print_marked(0x07, "~[0x0f]%ld~ / ~[0x0e]%ld~", block, c->last_block);
  c->width = get_cursor_column() - start;
}

void counter_step(Counter* c, int64_t block) {
  if (console_redraw_due()) {
    draw_counter(c, block);
    c->pending = -1;
  } else {
    c->pending = block;
  }
}

void counter_finish(Counter* c) {
  if (c->pending >= 0) draw_counter(c, c->pending);
  c->pending = -1;
}

// After a failed write: the counter shows `block`, the last one written
// whole, or nothing when there is none.
void counter_fail(Counter* c, int64_t block) {
  int old_width = c->width;
  c->pending = -1;
  if (block >= 0) {
    draw_counter(c, block);
  } else {
    move_cursor(c->column, get_cursor_row());
    c->width = 0;
  }
  int row = get_cursor_row();
  int column = get_cursor_column();
  for (int i = c->width; i < old_width; ++i) put_char(' ');
  move_cursor(column, row);
}

int64_t copy_shifted(int input, int output_fd, const SoundExtent* extent, int64_t read_offset,
                     CopyError* error, TrackSums* sums) {
  Output output = {output_fd, sums};
  int64_t data_bytes = extent->data_bytes;
  int64_t magnitude = read_offset < 0 ? -read_offset : read_offset;
  int64_t copy_bytes = data_bytes - magnitude;
  int64_t blocks = copy_bytes / SECTOR_BYTES;
  int64_t remainder = copy_bytes % SECTOR_BYTES;

  int64_t start = extent->header_bytes + (read_offset > 0 ? read_offset : 0);
  if (lseek(input, start, SEEK_SET) < 0) {
    error->on_input = true;
    error->reason = errno_text(errno);
    return -1;
  }
  if (read_offset < 0 && !write_zeros(output, -read_offset, error)) return -1;

  const int64_t sectors_per_chunk = chunk_sectors(blocks);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[sectors_per_chunk * SECTOR_BYTES]);
  Counter counter;
  counter.last_block = blocks - 1;
  int64_t done = 0;  // whole blocks written
  while (done < blocks) {
    int64_t chunk = blocks - done < sectors_per_chunk ? blocks - done : sectors_per_chunk;
    if (!read_exactly(input, buffer.get(), chunk * SECTOR_BYTES, error)) {
      counter_finish(&counter);
      return -1;
    }
    for (int64_t k = 0; k < chunk; ++k) {
      int64_t i = done + k;
      if (poll_key()) {
        counter_finish(&counter);  // the key is taken after the last block's counter
        if (read_key() == KEY_ESC) {
          // The blocks before this one count as written: write them, no more.
          int64_t written = 0;
          if (!write_out(output, buffer.get(), k * SECTOR_BYTES, error, &written)) {
            counter_fail(&counter, done + written / SECTOR_BYTES - 1);
            return -1;
          }
          return i * SECTOR_BYTES;
        }
      }
      counter_step(&counter, i);
    }
    int64_t written = 0;
    if (!write_out(output, buffer.get(), chunk * SECTOR_BYTES, error, &written)) {
      // The counter ran ahead of the write: it goes back to the last block
      // that is really in the output.
      counter_fail(&counter, done + written / SECTOR_BYTES - 1);
      return -1;
    }
    done += chunk;
  }
  counter_finish(&counter);
  if (remainder > 0) {
    if (!read_exactly(input, buffer.get(), remainder, error)) return -1;
    if (!write_out(output, buffer.get(), remainder, error)) return -1;
  }
  if (read_offset > 0 && !write_zeros(output, read_offset, error)) return -1;
  return blocks * SECTOR_BYTES + remainder + magnitude;
}
