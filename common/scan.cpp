#include "common/scan.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/stat.h>

#include "common/decoders.h"
#include "common/file_io.h"

namespace {

bool is_id(const unsigned char* p, const char id[5]) {
  return p[0] == id[0] && p[1] == id[1] && p[2] == id[2] && p[3] == id[3];
}

// The compressed audio formats a rip may come in, told by their first bytes
// (only markers of four bytes, which raw CD audio all but never begins with):
// those of the decoders' rows, and these, which are told only to be refused.
// A read that fails is said in `error` (`*failed`): a file whose first
// bytes cannot be read is not taken for raw audio.
const char* compressed_format(int fd, int64_t file_size, bool* failed, std::string* error) {
  static const struct {
    int at;
    const char* marker;
    const char* format;
  } FORMATS[] = {{0, "OggS", "Ogg"}};
  unsigned char head[10];
  if (file_size < 10) return nullptr;
  if (!read_exact(fd, head, 10, 0, error)) {
    *failed = true;
    return nullptr;
  }
  if (const DecoderRow* row = decoder_of_marker(head, 10, false)) return row->format;
  for (const auto& f : FORMATS)
    if (std::memcmp(head + f.at, f.marker, 4) == 0) return f.format;
  // An ID3 tag (as taggers put before MP3 and, now and then, FLAC files):
  // what follows a well-formed one says what the file is; a malformed one
  // is tagged audio all the same, never raw sound.
  if (std::memcmp(head, "ID3", 3) != 0) return nullptr;
  if (int64_t after = id3_tag_end(head); after > 0) {
    unsigned char marker[4];
    if (after + 4 <= file_size) {
      if (!read_exact(fd, marker, 4, after, error)) {
        *failed = true;
        return nullptr;
      }
      if (const DecoderRow* row = decoder_of_marker(marker, 4, true)) return row->format;
    }
  }
  return "MP3 or other ID3-tagged";
}

// How far a chunk walk looks for the data before giving up.
constexpr int MAX_CHUNKS = 64;

// Walks the chunks of a RIFF/WAVE file from byte 12 to its `data` chunk.
// True with the data's offset and length (cut at the end of the file) and
// the format when one came first; false when there is no `data` chunk
// within the file, or on a read error (`error` then set).
bool walk_chunks(int fd, int64_t file_size, SoundExtent* extent, bool* read_failed,
                 std::string* error) {
  unsigned char head[12];
  if (file_size < 12) return false;
  if (!read_exact(fd, head, 12, 0, error)) {
    *read_failed = true;
    return false;
  }
  if (!is_id(head + 8, "WAVE")) return false;
  WaveFormat format;
  int64_t at = 12;
  for (int n = 0; n < MAX_CHUNKS && at + 8 <= file_size; ++n) {
    unsigned char chunk[8];
    if (!read_exact(fd, chunk, 8, at, error)) {
      *read_failed = true;
      return false;
    }
    int64_t size = le32(chunk + 4);
    int64_t payload = at + 8;
    if (is_id(chunk, "data")) {
      extent->header_bytes = payload;
      extent->data_bytes = size < file_size - payload ? size : file_size - payload;
      extent->format = format;
      return true;
    }
    if (is_id(chunk, "fmt ") && size >= 16 && payload + size <= file_size) {
      unsigned char f[40] = {};
      int64_t want = size < 40 ? size : 40;
      if (!read_exact(fd, f, want, payload, error)) {
        *read_failed = true;
        return false;
      }
      format.format_tag = le16(f);
      format.channels = le16(f + 2);
      format.sample_rate = le32(f + 4);
      format.bits = le16(f + 14);
      format.pcm = format.format_tag == 1;
      format.found = true;
      // Extensible: the sub-format's first two bytes give the real tag.
      if (format.format_tag == 0xFFFE && want >= 26) format.pcm = le16(f + 24) == 1;
    }
    at = payload + size + (size & 1);  // chunks are padded to an even length
  }
  return false;
}

// The scan reads this much at a time.
constexpr int64_t SCAN_BYTES = 32 * SECTOR_BYTES;

// Index of the first non-zero byte, or `count` when there is none.
int64_t first_nonzero(const unsigned char* p, int64_t count) {
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word != 0) break;
  }
  while (i < count && p[i] == 0) ++i;
  return i;
}

// Zero bytes at the end, `count` when all are zero.
int64_t trailing_zero_bytes(const unsigned char* p, int64_t count) {
  int64_t i = count;
  for (; i >= 8; i -= 8) {
    uint64_t word;
    std::memcpy(&word, p + i - 8, 8);
    if (word != 0) break;
  }
  while (i > 0 && p[i - 1] == 0) --i;
  return count - i;
}

// After a failed read only the size and the layout are known.
void clear_counts(SoundExtent* extent) {
  extent->nonzero_bytes = 0;
  extent->leading_zeros = 0;
  extent->trailing_zeros = 0;
}


}  // namespace

bool scan_container(int fd, SoundExtent* extent, std::string* error) {
  *extent = SoundExtent();
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = errno_text(errno);
    return false;
  }
  extent->file_size = st.st_size;

  // Container test: "RIFF" in the first four bytes, case-sensitive.
  unsigned char head[4];
  static const char RIFF[4] = {'R', 'I', 'F', 'F'};
  int64_t probe = extent->file_size < 4 ? extent->file_size : 4;
  if (!read_exact(fd, head, probe, 0, error)) return false;
  bool riff = probe == 4;
  for (int64_t i = 0; i < probe && riff; ++i) riff = head[i] == RIFF[i];
  extent->kind = riff ? KIND_WAVE : KIND_RAW;
  extent->rf64 = probe == 4 && head[0] == 'R' && head[1] == 'F' && head[2] == '6' && head[3] == '4';
  bool failed = false;
  if (!riff) extent->compressed = compressed_format(fd, extent->file_size, &failed, error);
  if (failed) return false;
  extent->data_bytes = extent->file_size;
  if (riff) {
    bool read_failed = false;
    if (!walk_chunks(fd, extent->file_size, extent, &read_failed, error)) {
      if (read_failed) return false;
      // No data chunk to be found: the canonical header, the rest is data.
      extent->header_bytes = WAV_HEADER_BYTES;
      extent->format = WaveFormat();
      // A RIFF file shorter than its header has no data at all.
      extent->data_bytes = extent->file_size > WAV_HEADER_BYTES ? extent->file_size - WAV_HEADER_BYTES : 0;
    }
  }
  return true;
}

bool scan_sound_extent(int fd, SoundExtent* extent, std::string* error) {
  return scan_container(fd, extent, error) && scan_file_zeros(fd, extent, error);
}

bool scan_file_zeros(int fd, SoundExtent* extent, std::string* error) {
  int64_t start = extent->header_bytes;
  return scan_zeros([fd, start](unsigned char* buffer, int64_t count, int64_t at, std::string* reason) {
    return read_exact(fd, buffer, count, start + at, reason);
  }, extent, error);
}

bool scan_zeros(const ExtentRead& read,
                SoundExtent* extent, std::string* error) {
  int64_t data_bytes = extent->data_bytes;
  int64_t data_end = data_bytes;

  // Forward scan, stopping at the first non-zero byte; read some sectors at
  // a time, which finds the same byte with fewer calls.
  std::unique_ptr<unsigned char[]> piece(new unsigned char[SCAN_BYTES]);
  int64_t leading = 0;
  bool found = false;
  while (leading < data_bytes && !found) {
    int64_t left = data_bytes - leading;
    int64_t count = left < SCAN_BYTES ? left : SCAN_BYTES;
    if (!read(piece.get(), count, leading, error)) {
      clear_counts(extent);
      return false;
    }
    int64_t at = first_nonzero(piece.get(), count);
    found = at < count;
    leading += at;
  }
  extent->leading_zeros = leading;

  // Backward scan, only when a non-zero byte lies before the last one.
  int64_t trailing = 0;
  if (leading < data_bytes - 1) {
    bool stop = false;
    while (!stop) {
      // Never reach back past the first non-zero byte, which is known.
      int64_t room = data_bytes - leading - trailing;
      int64_t count = room < SCAN_BYTES ? room : SCAN_BYTES;
      int64_t offset = data_end - trailing - count;
      if (!read(piece.get(), count, offset, error)) {
        clear_counts(extent);
        return false;
      }
      int64_t zeros = trailing_zero_bytes(piece.get(), count);
      stop = zeros < count;
      trailing += zeros;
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
