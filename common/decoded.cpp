#include "common/decoded.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "common/cd_audio.h"
#include "common/file_io.h"

namespace {

// A place this little ahead is reached by decoding on, not by a seek.
constexpr int64_t DECODE_ON_BYTES = 256 * 1024;

bool decode_more(DecodedAudio* audio, std::string* err) { return audio->row->decode_more(audio, err); }

// Makes `offset` the next byte to decode: from the start again, or by a seek
// to its sample (the first bytes of that sample then dropped by the caller).
bool seek_to(DecodedAudio* audio, int64_t offset, std::string* err) {
  Decoder* d = audio->decoder.get();
  int64_t sample = offset / SAMPLE_BYTES;
  d->pending.clear();
  d->position = sample * SAMPLE_BYTES;
  d->needs_seek = false;
  return audio->row->seek(audio, sample, err);
}

bool check_end(DecodedAudio* audio, std::string* err) { return audio->row->check_end(audio, err); }

// After the last frame decoded whole, whether the file still holds about
// as many bytes as the audio it has not given would take at its rate so far.
bool holds_the_rest(const DecodedAudio* audio) {
  const Decoder* d = audio->decoder.get();
  int64_t given = d->position + static_cast<int64_t>(d->pending.size());
  if (d->whole_frames_end <= 0 || given <= 0) return false;
  double per_byte = static_cast<double>(d->whole_frames_end) / static_cast<double>(given);
  double needed = per_byte * static_cast<double>(audio->bytes - given);
  return static_cast<double>(d->file_size - d->whole_frames_end) * 2 >= needed;
}

// Whether the last sample the header promises is the file's last: a file
// cut short, or one longer than its header says, is told before anything
// is written from it.
bool check_last_sample(DecodedAudio* audio, std::string* err) {
  if (audio->bytes == 0 || !is_cd_audio(audio->wave)) return true;
  std::string reason;
  Decoder* d = audio->decoder.get();
  bool there = seek_to(audio, audio->bytes - SAMPLE_BYTES, &reason);
  if (there && d->seeks_fail) {
    // The seek could not be made: the last sample is reached by decoding on
    // (which checks the end too).
    unsigned char last[SAMPLE_BYTES];
    if (decoded_read(audio, audio->bytes - SAMPLE_BYTES, last, SAMPLE_BYTES, &reason)) return seek_to(audio, 0, err);
    if (d->position + static_cast<int64_t>(d->pending.size()) >= audio->bytes) {
      *err = reason;  // all there, and more: longer than its header says, or damaged
      return false;
    }
    // Decoded on up to a frame it cannot decode, with the file's bytes of
    // the audio still to come after it: the file is damaged there, not cut short.
    if (d->frame_damaged && holds_the_rest(audio)) {
      *err = reason + " (near its end)";
      return false;
    }
    there = false;
  }
  if (!there || (d->pending.empty() && !decode_more(audio, &reason)) || d->pending.size() < SAMPLE_BYTES) {
    *err = "it is cut short: its audio ends before the " + std::to_string(audio->bytes) +
           " Bytes its header says";
    if (!d->read_error.empty()) *err = d->read_error;  // the system's reason first
    return false;
  }
  // Nor may audio follow it: the file is then longer than its header says.
  return check_end(audio, err) && seek_to(audio, 0, err);
}

}  // namespace

Decoder::~Decoder() {
  if (row && state) row->close(this);
}

int64_t decoder_read_file(Decoder* d, void* buffer, int64_t count) {
  int64_t left = d->file_size - d->file_at;
  if (count > left) count = left;
  if (count <= 0) return 0;
  std::string reason;
  if (!read_exact(d->fd, buffer, count, d->file_at, &reason)) {
    d->read_error = reason;
    return -1;
  }
  d->file_at += count;
  return count;
}

bool decoded_open(DecodedAudio* audio, int fd, const DecoderRow* row, std::string* err) {
  *audio = DecodedAudio();
  audio->row = row;
  audio->format = row->format;
  audio->decoder.reset(new Decoder);
  Decoder* d = audio->decoder.get();
  d->row = row;
  d->fd = fd;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *err = errno_text(errno);
    return false;
  }
  d->file_size = st.st_size;
  bool opened = row->open(audio, err) && check_last_sample(audio, err);
  d->end_checked = false;
  return opened;
}

bool decoded_read(DecodedAudio* audio, int64_t offset, unsigned char* buffer, int64_t n, std::string* err) {
  Decoder* d = audio->decoder.get();
  int64_t end = offset + n;
  if (offset < 0 || end > audio->bytes) {
    *err = "a read outside the audio";
    return false;
  }
  while (offset < end) {
    int64_t have_end = d->position + static_cast<int64_t>(d->pending.size());
    if (d->needs_seek || offset < d->position || (offset > have_end + DECODE_ON_BYTES && !d->seeks_fail)) {
      if (!seek_to(audio, offset, err)) return false;
    } else if (offset >= have_end) {
      // What is handed out is dropped; decoding goes on from there.
      d->position = have_end;
      d->pending.clear();
      if (!decode_more(audio, err)) return false;
      if (d->pending.empty()) {
        *err = "it ends after " + std::to_string(d->position) + " Bytes of audio, before the " +
               std::to_string(audio->bytes) + " Bytes its header says";
        return false;
      }
    } else {
      int64_t at = offset - d->position;
      int64_t count = have_end - offset < end - offset ? have_end - offset : end - offset;
      std::memcpy(buffer, d->pending.data() + at, static_cast<size_t>(count));
      buffer += count;
      offset += count;
    }
  }
  if (end == audio->bytes) {
    if (!check_end(audio, err)) return false;
    d->end_checked = true;
  }
  return true;
}

bool decoded_finish(DecodedAudio* audio, std::string* err) {
  Decoder* d = audio->decoder.get();
  if (d->end_checked) return true;
  // Decoding goes on from where the reading stands, so that a whole pass
  // keeps its MD5 check.
  std::vector<unsigned char> buffer(DECODE_ON_BYTES);
  for (int64_t at = d->position < audio->bytes ? d->position : 0; at < audio->bytes;) {
    int64_t n = audio->bytes - at < DECODE_ON_BYTES ? audio->bytes - at : DECODE_ON_BYTES;
    if (!decoded_read(audio, at, buffer.data(), n, err)) return false;
    at += n;
  }
  return d->end_checked || (audio->bytes == 0);
}

int64_t id3_tag_end(const unsigned char head[10]) {
  bool well_formed = std::memcmp(head, "ID3", 3) == 0 && head[3] < 0xFF && head[4] < 0xFF &&
                     !((head[6] | head[7] | head[8] | head[9]) & 0x80);
  if (!well_formed) return 0;
  int64_t size = (int64_t(head[6]) << 21) | (int64_t(head[7]) << 14) | (int64_t(head[8]) << 7) | head[9];
  return 10 + size + ((head[5] & 0x10) ? 10 : 0);
}

bool decoded_check_file(DecodedAudio* audio, std::string* err) {
  Decoder* d = audio->decoder.get();
  if (!audio->row->check_file || d->file_checked) return true;
  if (!audio->row->check_file(audio, err)) return false;
  d->file_checked = true;
  return true;
}

bool decoded_has_md5(const DecodedAudio& audio) {
  static const unsigned char NONE[16] = {};
  return std::memcmp(audio.decoder->header_md5, NONE, sizeof NONE) != 0;
}
