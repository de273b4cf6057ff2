/*
 * Turns PCM that arrives in pieces of any length into a FLAC stream, with libFLAC calling back to
 * put its bytes into the sink's open file. The steps share one state object hung on the sink:
 * begin makes it and sets up the encoder, write feeds it, and end completes the stream and frees
 * it. Discard frees it where end did not get that far. A failed step returns false or 0 with a
 * reason, taken from the errno the write callback saved if there is one.
 */
#include "convert/flac_out.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <string>

#include "common/cd_audio.h"
#include "common/file_io.h"
#include "convert/output_format.h"

namespace {

struct FlacState {
  FLAC__StreamEncoder* encoder = nullptr;
  FLAC__StreamMetadata* comments = nullptr;  // the tags, as a VORBIS_COMMENT block
  FLAC__StreamMetadata* picture = nullptr;   // the front cover, as a PICTURE block
  FLAC__StreamMetadata* blocks[2] = {};
  // Borrowed from the sink's output file, so nothing here closes it.
  int fd = -1;
  int write_errno = 0;                 // a failed write of the encoder's bytes
  unsigned char carry[SAMPLE_BYTES];   // a sample cut by a buffer's end
  int carried = 0;
  std::vector<FLAC__int32> samples;
};

FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                        uint32_t, uint32_t, void* data) {
  FlacState* s = static_cast<FlacState*>(data);
  if (write_full(s->fd, buffer, static_cast<int64_t>(bytes))) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  // Kept at once, because libFLAC passes on only a status and later calls may change errno;
  // fail_with reads it when the encoder call returns.
  s->write_errno = errno;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

// Finishing needs to seek: libFLAC goes back to fill in STREAMINFO near the start once the audio
// is known.
FLAC__StreamEncoderSeekStatus on_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  FlacState* s = static_cast<FlacState*>(data);
  return lseek(s->fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR
                                                                  : FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus on_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
  off_t at = lseek(static_cast<FlacState*>(data)->fd, 0, SEEK_CUR);
  if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(at);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

FlacState* state_of(TrackSink* sink) { return static_cast<FlacState*>(sink->state); }

// Encodes whole samples of little-endian 16-bit stereo.
bool encode(FlacState* s, const unsigned char* bytes, int64_t samples) {
  // Two values per sample, left and right; the vector stays in the state so that later calls can
  // reuse its memory.
  s->samples.resize(static_cast<size_t>(samples * 2));
  for (int64_t i = 0; i < samples * 2; ++i)
    s->samples[static_cast<size_t>(i)] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  // The count is per channel: two stereo samples put four values in the vector but pass 2.
  return FLAC__stream_encoder_process_interleaved(s->encoder, s->samples.data(), static_cast<uint32_t>(samples));
}

// The reason the encoder stopped: the write of its bytes that failed, else
// an input/output error.
bool fail_with(FlacState* s, std::string* err) {
  *err = errno_text(s->write_errno ? s->write_errno : EIO);
  return false;
}

}  // namespace

bool flac_begin(TrackSink* sink, int64_t data_bytes, std::string* err) {
  FlacState* s = new FlacState;
  // Hung on the sink before anything can fail, so an early return leaves the cleanup to the sink's
  // destructor, through the format's discard.
  sink->state = s;
  s->fd = sink->out.fd;
  s->encoder = FLAC__stream_encoder_new();
  if (!s->encoder) {
    *err = errno_text(ENOMEM);
    return false;
  }
  FLAC__stream_encoder_set_channels(s->encoder, 2);
  FLAC__stream_encoder_set_bits_per_sample(s->encoder, 16);
  FLAC__stream_encoder_set_sample_rate(s->encoder, 44100);
  FLAC__stream_encoder_set_compression_level(s->encoder, static_cast<uint32_t>(sink->level));
  // Only an estimate: a stream that ends up shorter is still finished correctly.
  FLAC__stream_encoder_set_total_samples_estimate(s->encoder, static_cast<FLAC__uint64>(data_bytes / SAMPLE_BYTES));
  if (!sink->tags.empty()) {
    s->comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    for (const std::string& tag : sink->tags) {
      // Split at the first '=', so "TITLE=A=B" gives the name TITLE and the value "A=B".
      size_t equals = tag.find('=');
      FLAC__StreamMetadata_VorbisComment_Entry entry;
      if (!s->comments || equals == std::string::npos ||
          !FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, tag.substr(0, equals).c_str(),
                                                                         tag.c_str() + equals + 1) ||
          !FLAC__metadata_object_vorbiscomment_append_comment(s->comments, entry, false)) {
        *err = errno_text(ENOMEM);
        return false;
      }
    }
  }
  if (sink->picture) {
    s->picture = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
    // The setter wants a non-const pointer, but its last argument, true, makes it copy the bytes,
    // so the shared picture is not changed.
    std::string& data = const_cast<std::string&>(sink->picture->data);
    if (!s->picture ||
        !FLAC__metadata_object_picture_set_mime_type(s->picture, const_cast<char*>(sink->picture->mime.c_str()), true) ||
        !FLAC__metadata_object_picture_set_data(s->picture, reinterpret_cast<FLAC__byte*>(&data[0]),
                                                static_cast<FLAC__uint32>(data.size()), true)) {
      *err = errno_text(ENOMEM);
      return false;
    }
    s->picture->data.picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
  }
  // Packed from the front: with a cover and no tags, the picture is blocks[0] and the count is 1.
  unsigned blocks = 0;
  if (s->comments) s->blocks[blocks++] = s->comments;
  if (s->picture) s->blocks[blocks++] = s->picture;
  if (blocks > 0) FLAC__stream_encoder_set_metadata(s->encoder, s->blocks, blocks);
  // Settings and metadata must be in place before this call, which already writes the stream's
  // head through on_write.
  if (FLAC__stream_encoder_init_stream(s->encoder, on_write, on_seek, on_tell, nullptr, s) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    return fail_with(s, err);
  return true;
}

// Returns `count` once all bytes are encoded or carried, and 0 on failure. With four-byte samples,
// 3 bytes carried and 10 new ones, one byte completes the carried sample, two whole samples are
// encoded straight from `data`, and the last byte is carried.
int64_t flac_write(TrackSink* sink, const unsigned char* data, int64_t count, std::string* err) {
  FlacState* s = state_of(sink);
  int64_t at = 0;
  if (s->carried > 0) {
    while (s->carried < SAMPLE_BYTES && at < count) s->carry[s->carried++] = data[at++];
    // Still not a whole sample, so `data` is used up and there is nothing to encode yet.
    if (s->carried < SAMPLE_BYTES) return count;
    if (!encode(s, s->carry, 1)) return fail_with(s, err), 0;
    s->carried = 0;
  }
  int64_t whole = (count - at) / SAMPLE_BYTES;
  if (whole > 0 && !encode(s, data + at, whole)) return fail_with(s, err), 0;
  at += whole * SAMPLE_BYTES;
  while (at < count) s->carry[s->carried++] = data[at++];
  return count;
}

bool flac_end(TrackSink* sink, bool, std::string* err) {
  FlacState* s = state_of(sink);
  // A part of a sample at the end (audio that is not whole samples) is
  // filled with zeros: FLAC holds whole samples.
  if (s->carried > 0) {
    std::memset(s->carry + s->carried, 0, static_cast<size_t>(SAMPLE_BYTES - s->carried));
    if (!encode(s, s->carry, 1)) return fail_with(s, err);
    s->carried = 0;
  }
  // Finishing writes the last frames and STREAMINFO's MD5 and length, also
  // after ESC: a valid shorter file.
  bool finished = FLAC__stream_encoder_finish(s->encoder) || fail_with(s, err);
  // Comes after fail_with, which still reads the state for its reason.
  flac_discard(sink);
  return finished;
}

void flac_discard(TrackSink* sink) {
  FlacState* s = state_of(sink);
  // There is no state if begin never ran or end has already freed it.
  if (!s) return;
  // The encoder goes first: it refers to the metadata blocks and its callbacks use the state, and
  // deleting it does not free either.
  if (s->encoder) FLAC__stream_encoder_delete(s->encoder);
  if (s->comments) FLAC__metadata_object_delete(s->comments);
  if (s->picture) FLAC__metadata_object_delete(s->picture);
  delete s;
  sink->state = nullptr;
}
