/*
 * Gives plain and compressed inputs one set of byte offsets, counted from the first byte of audio.
 * Opening scans the container and settles whether a decoder stands behind the input, and the later
 * calls branch on that. Plain files are read through the descriptor from data_start on, decoded
 * ones through read_decoded, which shares its pass and decoder with the end checks. A pass is
 * begun before its first read and finished after its last.
 */
#include "common/audio_input.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

#include "common/decoders.h"

namespace {

// A decoded input's bytes: from the pass's ranges where it runs, else from
// the file's own decoder.
bool read_decoded(AudioInput* in, int64_t at, unsigned char* buffer, int64_t n, std::string* err) {
  bool served = false;
  // Success with served still false means the ranges do not give this read, as when no pass runs;
  // the decoder then fills the whole buffer.
  if (!decode_pass_read(&in->pass, &in->decoded, at, buffer, n, &served, err)) return false;
  return served || decoded_read(&in->decoded, at, buffer, n, err);
}

}  // namespace

bool audio_input_open(const char* path, AudioInput* in, Failure* failure) {
  return audio_input_open_file(path, in, failure) && audio_input_examine(in, failure);
}

bool audio_input_open_file(const char* path, AudioInput* in, Failure* failure) {
  in->name = path;
  in->fd.reset(open_input_file(path, &failure->error_number));
  if (in->fd.fd < 0) return false;
  failure->error_number = 0;
  return true;
}

bool audio_input_examine(AudioInput* in, Failure* failure) {
  SoundExtent& e = in->extent;
  if (!scan_container(in->fd.fd, &e, &failure->reason)) return false;
  std::string missing;
  // A row whose library is missing takes the else branch, so the input keeps the scan's extent and
  // reads as plain.
  if (const DecoderRow* row = find_decoder(e.compressed); row && !decoder_missing(e.compressed, &missing)) {
    if (!decoded_open(&in->decoded, in->fd.fd, row, &failure->reason)) return false;
    e.format = in->decoded.wave;
    in->data_start = 0;
    in->data_bytes = in->decoded.bytes;
  } else {
    in->data_start = e.header_bytes;
    in->data_bytes = e.data_bytes;
  }
  posix_fadvise(in->fd.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

bool audio_input_read(AudioInput* in, int64_t at, unsigned char* buffer, int64_t n, std::string* err) {
  if (audio_input_decoded(*in)) return read_decoded(in, at, buffer, n, err);
  if (!in->swap) return read_exact(in->fd.fd, buffer, n, in->data_start + at, err);
  // Whole 16-bit values are read and swapped, then the bytes asked for kept.
  int64_t from = at & ~int64_t(1);
  // With at 3 and n 2353, bytes 2 up to 2356 are read and the copy starts one byte in.
  int64_t to = (at + n + 1) & ~int64_t(1);
  if (to > in->data_bytes) to = in->data_bytes;
  in->swapped.resize(static_cast<size_t>(to - from + 1));
  unsigned char* p = in->swapped.data();
  if (!read_exact(in->fd.fd, p, to - from, in->data_start + from, err)) return false;
  for (int64_t i = 0; i + 1 < to - from; i += 2) std::swap(p[i], p[i + 1]);
  std::memcpy(buffer, p + (at - from), static_cast<size_t>(n));
  return true;
}

bool audio_input_finish(AudioInput* in, std::string* err) {
  // The pass ends first, and the file's own check runs only if that succeeds.
  return !audio_input_decoded(*in) ||
         (decode_pass_finish(&in->pass, &in->decoded, err) && decoded_check_file(&in->decoded, err));
}

void audio_input_begin_pass(AudioInput* in, int threads) {
  if (audio_input_decoded(*in)) decode_pass_begin(&in->pass, &in->decoded, threads);
}

bool audio_input_scan_zeros(AudioInput* in, SoundExtent* extent, std::string* err) {
  if (!audio_input_decoded(*in)) return scan_file_zeros(in->fd.fd, extent, err);
  extent->file_size = in->decoded.bytes;
  extent->header_bytes = 0;
  extent->data_bytes = in->decoded.bytes;
  return scan_zeros([in](unsigned char* buffer, int64_t count, int64_t at, std::string* reason) {
    return read_decoded(in, at, buffer, count, reason);
  }, extent, err);
}

bool audio_input_seek(AudioInput* in, int64_t at, std::string* err) {
  in->position = at;
  // Decoded input needs only the stored position, since its reads pass an explicit offset.
  if (audio_input_decoded(*in) || lseek(in->fd.fd, in->data_start + at, SEEK_SET) >= 0) return true;
  *err = errno_text(errno);
  return false;
}

int64_t audio_input_read_on(AudioInput* in, unsigned char* buffer, int64_t want, std::string* err) {
  if (audio_input_decoded(*in)) {
    if (!read_decoded(in, in->position, buffer, want, err)) return -1;
    in->position += want;
    return want;
  }
  // A plain read goes on from the descriptor's own offset, which audio_input_seek sets; position
  // only follows it. A short count fills err too.
  int64_t n = read_full(in->fd.fd, buffer, want);
  if (n < want) *err = short_read_reason(n);
  if (n > 0) in->position += n;
  return n;
}
