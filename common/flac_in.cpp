/*
 * Decodes 16-bit stereo FLAC through libFLAC's stream decoder and offers it as one DecoderRow.
 * libFLAC pulls file bytes through the read and seek callbacks, which work on the Decoder's
 * file_at, and hands back samples through flac_write, which appends them to the Decoder's pending
 * bytes. open_flac comes first, as it makes the FlacState that the other functions and the
 * callbacks share. A pass from the start with no seek elsewhere ends in flac_check_end with the
 * MD5 comparison; that finishes the decoder, and the next flac_seek_sample starts it again.
 */
#include "common/flac_in.h"

#include <cstring>

#include <FLAC/stream_decoder.h>

#include "common/cd_audio.h"

namespace {


// libFLAC's decoder and what its callbacks learn; one a Decoder.
struct FlacState {
  // Points back to the owner, because the callbacks are given only this state.
  Decoder* decoder = nullptr;
  // Owned here: made in open_flac, deleted in flac_close.
  FLAC__StreamDecoder* flac = nullptr;
  bool ready = false;       // initialised (finish() ends that)
  bool whole_pass = false;  // decoding from the start with nothing skipped: the MD5 check holds
  std::string error;        // a frame's fault, from the error callback
  // What the header says.
  uint64_t total_samples = 0;
  unsigned channels = 0, sample_rate = 0, bits = 0;
  // Set once STREAMINFO has arrived; without it open_flac refuses the file.
  bool stream_info = false;
};

FlacState* state_of(DecodedAudio* audio) { return static_cast<FlacState*>(audio->decoder->state); }
Decoder* decoder_of(void* data) { return static_cast<FlacState*>(data)->decoder; }

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                        void* data) {
  // On entry *bytes is the room in the buffer, on return what was put there. A failed read aborts
  // the decoder, while 0 bytes means the end of the file.
  int64_t n = decoder_read_file(decoder_of(data), buffer, static_cast<int64_t>(*bytes));
  if (n < 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  *bytes = static_cast<size_t>(n);
  return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus flac_seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data) {
  Decoder* d = decoder_of(data);
  // The end of the file itself is a valid target; only an offset past it is refused. Nothing is
  // read here: moving file_at is the whole seek.
  if (offset > static_cast<FLAC__uint64>(d->file_size)) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  d->file_at = static_cast<int64_t>(offset);
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<FLAC__uint64>(decoder_of(data)->file_at);
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus flac_length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data) {
  *length = static_cast<FLAC__uint64>(decoder_of(data)->file_size);
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool flac_eof(const FLAC__StreamDecoder*, void* data) {
  Decoder* d = decoder_of(data);
  return d->file_at >= d->file_size;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder* flac, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* data) {
  FlacState* f = static_cast<FlacState*>(data);
  FLAC__uint64 end = 0;
  // libFLAC has read the whole frame by the time it calls this, so its decode position is the byte
  // just after that frame.
  if (FLAC__stream_decoder_get_decode_position(flac, &end)) f->decoder->whole_frames_end = static_cast<int64_t>(end);
  // Checked for each frame, since a frame carries its own format and need not agree with
  // STREAMINFO.
  if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
    f->error = "a frame is not 16-bit stereo";
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  std::vector<unsigned char>& pending = f->decoder->pending;
  unsigned samples = frame->header.blocksize;
  // Append after audio not yet taken. The pointer is formed only after the resize, which may move
  // the buffer.
  size_t at = pending.size();
  pending.resize(at + samples * SAMPLE_BYTES);
  unsigned char* p = pending.data() + at;
  const FLAC__int32* left = buffer[0];
  const FLAC__int32* right = buffer[1];
  for (unsigned i = 0; i < samples; ++i, p += SAMPLE_BYTES) {
    put16(p, left[i]);
    put16(p + 2, right[i]);
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
  FlacState* f = static_cast<FlacState*>(data);
  // Runs again after a reset or a new start, when the metadata is read anew, and then stores the
  // same fields once more.
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  f->total_samples = m->data.stream_info.total_samples;
  f->channels = m->data.stream_info.channels;
  f->sample_rate = m->data.stream_info.sample_rate;
  f->bits = m->data.stream_info.bits_per_sample;
  std::memcpy(f->decoder->header_md5, m->data.stream_info.md5sum, sizeof f->decoder->header_md5);
  f->stream_info = true;
}

void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
  FlacState* f = static_cast<FlacState*>(data);
  // Only notes the fault: libFLAC may carry on after this callback and even report success, so
  // decode_frames and flac_seek_sample test the error text themselves.
  f->decoder->frame_damaged = true;
  if (!f->error.empty()) return;  // the first fault is the one to tell
  switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: f->error = "the stream lost its sync: the file is damaged"; break;
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: f->error = "a frame's header is damaged"; break;
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
      f->error = "a frame's checksum does not match: the file is damaged";
      break;
    default: f->error = std::string("the stream cannot be decoded (") + FLAC__StreamDecoderErrorStatusString[status] + ")";
  }
}

// The reason a FLAC call failed: the callbacks' own, else the decoder's state.
std::string flac_reason(FlacState* f) {
  // A failed read comes first, because it also aborts the decoder and would otherwise be told as
  // damage to the file.
  if (!f->decoder->read_error.empty()) return f->decoder->read_error;
  if (!f->error.empty()) return f->error;
  switch (FLAC__stream_decoder_get_state(f->flac)) {
    case FLAC__STREAM_DECODER_SEEK_ERROR: return "a seek inside the file failed: the file is damaged";
    case FLAC__STREAM_DECODER_END_OF_STREAM: return "it ends before its audio does: the file is cut short";
    case FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR: return "there is not enough memory to decode it";
    case FLAC__STREAM_DECODER_OGG_ERROR: return "its Ogg container is damaged";
    default: return "its frames cannot be decoded: the file is damaged";
  }
}

bool flac_init(FlacState* f, std::string* err) {
  Decoder* d = f->decoder;
  d->file_at = 0;  // a stream decoder reads its header where the file stands
  // Has to be set before each start: libFLAC ignores it on a running decoder, and finish() puts it
  // back to off.
  FLAC__stream_decoder_set_md5_checking(f->flac, true);
  if (FLAC__stream_decoder_init_stream(f->flac, flac_read, flac_seek, flac_tell, flac_length, flac_eof, flac_write,
                                       flac_metadata, flac_error, f) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    *err = "the FLAC decoder cannot be started";
    return false;
  }
  f->ready = true;
  f->whole_pass = true;
  d->pending.clear();
  d->position = 0;
  return true;
}

// One frame at a time until one adds audio (none at the end of the stream).
// A read that fails, or a decoder that can go no further, ends it: the
// reason is the read's, a frame's or the decoder's state.
bool decode_frames(FlacState* f, std::string* err) {
  Decoder* d = f->decoder;
  size_t had = d->pending.size();
  // A step may yield only metadata and no samples, so growth of the pending bytes, not a
  // successful call, ends the loop.
  while (d->pending.size() == had) {
    FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(f->flac);
    if (state == FLAC__STREAM_DECODER_END_OF_STREAM) return true;
    // libFLAC's states after END_OF_STREAM are the ones it cannot decode on from, such as a seek
    // error or an abort, hence the comparison by order.
    if (!FLAC__stream_decoder_process_single(f->flac) || !f->error.empty() || !d->read_error.empty() ||
        FLAC__stream_decoder_get_state(f->flac) > FLAC__STREAM_DECODER_END_OF_STREAM) {
      *err = flac_reason(f);
      return false;
    }
  }
  return true;
}

bool flac_decode_more(DecodedAudio* audio, std::string* err) { return decode_frames(state_of(audio), err); }

// Returns true also when it could only go back to the start. The position is then 0 instead of the
// sample asked for, and the audio up to that sample still has to be decoded and passed over.
bool flac_seek_sample(DecodedAudio* audio, int64_t sample, std::string* err) {
  FlacState* f = state_of(audio);
  Decoder* d = audio->decoder.get();
  if (!f->ready) {
    if (!flac_init(f, err)) return false;  // which puts the next byte at 0
    // flac_init has set the position to 0, so the target is put back. A fresh decoder already
    // stands at sample 0; any other sample takes a second call, now with the decoder ready.
    d->position = sample * SAMPLE_BYTES;
    return sample == 0 || flac_seek_sample(audio, sample, err);
  }
  if (sample == 0) {
    // From the start again, where the MD5 check holds once more.
    if (!FLAC__stream_decoder_reset(f->flac)) {
      *err = flac_reason(f);
      return false;
    }
    f->whole_pass = true;
    return true;
  }
  // A seek has failed in this file before, so it is not tried again.
  if (d->seeks_fail) {
    d->pending.clear();
    d->position = 0;
    return flac_seek_sample(audio, 0, err);
  }
  // With audio skipped, the decoded samples no longer add up to what the header's MD5 covers.
  f->whole_pass = false;
  // A decoder at the end of the stream seeks only once it is flushed.
  if (FLAC__stream_decoder_get_state(f->flac) == FLAC__STREAM_DECODER_END_OF_STREAM &&
      !FLAC__stream_decoder_flush(f->flac)) {
    *err = flac_reason(f);
    return false;
  }
  // On success libFLAC has already passed the target's frame to flac_write, cut so that it begins
  // at the sample asked for.
  if (FLAC__stream_decoder_seek_absolute(f->flac, static_cast<FLAC__uint64>(sample)) && f->error.empty()) return true;
  // Only a plain seek error with no damaged frame and no failed read may fall back to decoding
  // from the start; anything else is reported.
  if (!f->error.empty() || !d->read_error.empty() ||
      FLAC__stream_decoder_get_state(f->flac) != FLAC__STREAM_DECODER_SEEK_ERROR) {
    *err = flac_reason(f);
    return false;
  }
  // The frames are whole but the seek cannot find them (a wrong seek table,
  // which `flac -t` does not check): from now on from the start, decoding on.
  d->seeks_fail = true;
  d->pending.clear();
  d->position = 0;
  // The reset made for sample 0 also brings the decoder out of its seek error state.
  return flac_seek_sample(audio, 0, err);
}

// Decodes whatever is left. If the header promises 1000 bytes and the position is 1000, one more
// frame lifts position plus pending above 1000 and the file is refused.
bool flac_check_end(DecodedAudio* audio, std::string* err) {
  FlacState* f = state_of(audio);
  Decoder* d = audio->decoder.get();
  for (;;) {
    if (d->position + static_cast<int64_t>(d->pending.size()) > audio->bytes) {
      *err = "it holds more audio than its header says (" + std::to_string(audio->bytes) + " Bytes)";
      return false;
    }
    if (FLAC__stream_decoder_get_state(f->flac) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
    size_t had = d->pending.size();
    if (!decode_frames(f, err)) return false;
    // Nothing was added and nothing failed: the stream has ended.
    if (d->pending.size() == had) break;
  }
  if (f->whole_pass) {
    // finish() compares the MD5 of the decoded audio with the header's and returns false if they
    // differ. It also leaves the decoder uninitialised, so ready is cleared and a seek is asked
    // for before further decoding.
    bool md5_ok = FLAC__stream_decoder_finish(f->flac);
    f->ready = false;
    f->whole_pass = false;
    d->needs_seek = true;
    if (!md5_ok) {
      *err = "its audio does not match the MD5 checksum of its header: the file is damaged";
      return false;
    }
  }
  return true;
}

void flac_close(Decoder* d) {
  FlacState* f = static_cast<FlacState*>(d->state);
  // Null if open_flac could not create the decoder.
  if (f->flac) FLAC__stream_decoder_delete(f->flac);  // finishes it first
  delete f;
  d->state = nullptr;
}

bool open_flac(DecodedAudio* audio, std::string* err) {
  Decoder* d = audio->decoder.get();
  FlacState* f = new FlacState;
  f->decoder = d;
  // Stored before anything can fail, so that flac_close can free the state after a failed open.
  d->state = f;
  f->flac = FLAC__stream_decoder_new();
  if (!f->flac) {
    *err = "the FLAC decoder cannot be started";
    return false;
  }
  if (!flac_init(f, err)) return false;
  // Stops before the first frame: the format is known but no audio is decoded yet.
  if (!FLAC__stream_decoder_process_until_end_of_metadata(f->flac) || !f->stream_info) {
    *err = d->read_error.empty() ? "its header cannot be read: it is not a FLAC file, or a damaged one" : d->read_error;
    return false;
  }
  audio->wave.format_tag = 1;
  audio->wave.pcm = true;
  audio->wave.found = true;
  audio->wave.channels = static_cast<uint16_t>(f->channels);
  audio->wave.sample_rate = f->sample_rate;
  audio->wave.bits = static_cast<uint16_t>(f->bits);
  if (f->total_samples == 0) {
    // 0 also means "not known": a stream that ends at once holds no audio.
    bool empty = FLAC__stream_decoder_process_single(f->flac) && d->pending.empty() &&
                 FLAC__stream_decoder_get_state(f->flac) == FLAC__STREAM_DECODER_END_OF_STREAM;
    *err = empty ? "it holds no audio" : "its header does not say how long its audio is";
    return false;
  }
  // STREAMINFO holds the sample count in 36 bits, so the product fits an int64_t.
  audio->bytes = static_cast<int64_t>(f->total_samples) * SAMPLE_BYTES;
  return true;
}

}  // namespace

const DecoderRow FLAC_IN = {"FLAC",          "Flac",           ".flac",        "fLaC",    true, open_flac,
                            flac_decode_more, flac_seek_sample, flac_check_end, flac_close};
