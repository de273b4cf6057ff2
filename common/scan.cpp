#include "common/scan.h"

#include <cerrno>
#include <sys/stat.h>

#include "common/file_io.h"

bool scan_sound_extent(int fd, SoundExtent* extent, std::string* error) {
  *extent = SoundExtent();
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = errno_text(errno);
    return false;
  }
  extent->file_size = st.st_size;

  // Container test: "RIFF" in the first four bytes, case-sensitive.
  unsigned char buffer[SECTOR_BYTES];
  static const char RIFF[4] = {'R', 'I', 'F', 'F'};
  int64_t probe = extent->file_size < 4 ? extent->file_size : 4;
  if (!read_exact(fd, buffer, probe, 0, error)) return false;
  bool riff = probe == 4;
  for (int64_t i = 0; i < probe && riff; ++i) riff = buffer[i] == RIFF[i];
  extent->kind = riff ? KIND_WAVE : KIND_RAW;
  extent->header_bytes = riff ? WAV_HEADER_BYTES : 0;

  // A RIFF file shorter than its header has no data at all.
  int64_t data_bytes = extent->file_size - extent->header_bytes;
  if (data_bytes < 0) data_bytes = 0;

  // Forward scan, one sector at a time, stopping at the first non-zero byte.
  int64_t leading = 0;
  bool found = false;
  while (leading < data_bytes && !found) {
    int64_t left = data_bytes - leading;
    int64_t count = left < SECTOR_BYTES ? left : SECTOR_BYTES;
    if (!read_exact(fd, buffer, count, extent->header_bytes + leading, error)) {
      *extent = SoundExtent{extent->file_size, extent->kind, extent->header_bytes, 0, 0, 0};
      return false;
    }
    for (int64_t i = 0; i < count; ++i) {
      if (buffer[i] != 0) {
        found = true;
        break;
      }
      ++leading;
    }
  }
  extent->leading_zeros = leading;

  // Backward scan, only when a non-zero byte lies before the last one.
  int64_t trailing = 0;
  if (leading < data_bytes - 1) {
    bool stop = false;
    while (!stop) {
      // Never reach back past the first non-zero byte, which is known.
      int64_t room = data_bytes - leading - trailing;
      int64_t count = room < SECTOR_BYTES ? room : SECTOR_BYTES;
      int64_t offset = extent->file_size - trailing - count;
      if (!read_exact(fd, buffer, count, offset, error)) {
        *extent = SoundExtent{extent->file_size, extent->kind, extent->header_bytes, 0, 0, 0};
        return false;
      }
      for (int64_t i = count - 1; i >= 0; --i) {
        if (buffer[i] != 0) {
          stop = true;
          break;
        }
        ++trailing;
      }
      if (!stop && trailing >= data_bytes - leading) {
        // The first non-zero byte has gone: the file changed under us.
        *error = "the file changed while it was read";
        return false;
      }
    }
  }
  extent->trailing_zeros = trailing;
  extent->nonzero_bytes = data_bytes - leading - trailing;
  return true;
}
