#include "common/decoded.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <cstring>
#include <strings.h>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <wavpack/wavpack.h>
// The low-level MD5 of OpenSSL: its x86-64 code is the fastest there is,
// and the MD5 of a whole decode is the slowest part of a pass in ranges.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "common/file_io.h"
#include "common/signals.h"
#include "common/threads.h"

namespace {

constexpr int64_t SAMPLE_BYTES = 4;  // 16-bit stereo
// A place this little ahead is reached by decoding on, not by a seek.
constexpr int64_t DECODE_ON_BYTES = 256 * 1024;
// WavPack samples unpacked at a time.
constexpr uint32_t WAVPACK_SAMPLES = 4096;

// libwavpack is opened when the first WavPack file is met, so that every
// other run starts without loading it (a run on a small file costs no more
// than cmp's or cp's).
struct WavpackLibrary {
  bool tried = false;
  std::string error;
  WavpackContext* (*open)(WavpackStreamReader64*, void*, void*, char*, int, int) = nullptr;
  int (*get_mode)(WavpackContext*) = nullptr;
  int (*get_num_channels)(WavpackContext*) = nullptr;
  uint32_t (*get_sample_rate)(WavpackContext*) = nullptr;
  int (*get_bits_per_sample)(WavpackContext*) = nullptr;
  int (*get_bytes_per_sample)(WavpackContext*) = nullptr;
  int64_t (*get_num_samples)(WavpackContext*) = nullptr;
  int (*get_num_errors)(WavpackContext*) = nullptr;
  uint32_t (*unpack_samples)(WavpackContext*, int32_t*, uint32_t) = nullptr;
  int (*seek_sample)(WavpackContext*, int64_t) = nullptr;
  WavpackContext* (*close_file)(WavpackContext*) = nullptr;
};

template <typename F>
bool find_symbol(void* library, const char* name, F* function) {
  *function = reinterpret_cast<F>(dlsym(library, name));
  return *function != nullptr;
}

// The library, loaded once; null with the reason in `err` when it cannot be.
const WavpackLibrary* wavpack_library(std::string* err) {
  static std::mutex lock;
  static WavpackLibrary w;
  std::lock_guard<std::mutex> hold(lock);
  if (!w.tried) {
    w.tried = true;
    void* library = dlopen("libwavpack.so.1", RTLD_NOW | RTLD_LOCAL);
    bool found = library && find_symbol(library, "WavpackOpenFileInputEx64", &w.open) &&
                 find_symbol(library, "WavpackGetMode", &w.get_mode) &&
                 find_symbol(library, "WavpackGetNumChannels", &w.get_num_channels) &&
                 find_symbol(library, "WavpackGetSampleRate", &w.get_sample_rate) &&
                 find_symbol(library, "WavpackGetBitsPerSample", &w.get_bits_per_sample) &&
                 find_symbol(library, "WavpackGetBytesPerSample", &w.get_bytes_per_sample) &&
                 find_symbol(library, "WavpackGetNumSamples64", &w.get_num_samples) &&
                 find_symbol(library, "WavpackGetNumErrors", &w.get_num_errors) &&
                 find_symbol(library, "WavpackUnpackSamples", &w.unpack_samples) &&
                 find_symbol(library, "WavpackSeekSample64", &w.seek_sample) &&
                 find_symbol(library, "WavpackCloseFile", &w.close_file);
    if (!found) {
      const char* why = dlerror();
      w.error = std::string("libwavpack cannot be loaded to decode it (") + (why ? why : "no such library") +
                "; Debian: libwavpack1)";
      w.open = nullptr;
    }
  }
  if (!w.open) {
    *err = w.error;
    return nullptr;
  }
  return &w;
}

}  // namespace

struct RangePool;
struct RangePoolEnd {
  void operator()(RangePool* pool) const;
};

struct Decoder {
  int fd = -1;
  int64_t file_size = 0;
  int64_t file_at = 0;  // the libraries read from here on
  std::string read_error;
  FLAC__StreamDecoder* flac = nullptr;
  bool flac_ready = false;  // initialised (finish() ends that)
  WavpackContext* wavpack = nullptr;
  const WavpackLibrary* wv = nullptr;
  int wavpack_errors = 0;
  int sample_shift = 0;  // 16-bit audio in a wider container comes out at the container's width
  std::vector<int32_t> unpacked;
  // Decoded audio not yet handed out: the bytes [position, position + pending.size()).
  std::vector<unsigned char> pending;
  int64_t position = 0;
  std::string error;       // a FLAC frame's fault, from the error callback
  bool whole_pass = false;  // decoding from the start with nothing skipped: the MD5 check holds
  bool end_checked = false; // read to its end since it was opened, and the end checks passed
  bool seeks_fail = false;  // a seek failed (a wrong seek table): places are reached by decoding on
  // What the FLAC header says.
  uint64_t total_samples = 0;
  unsigned channels = 0, sample_rate = 0, bits = 0;
  bool stream_info = false;
  unsigned char md5[16] = {};  // STREAMINFO's MD5 of the audio (all zero: none)
  // A whole pass decoded in ranges on other threads: asked for, and
  // the pool once the pass reads.
  int pass_threads = 0;
  std::unique_ptr<RangePool, RangePoolEnd> pool;
};

void DecoderClose::operator()(Decoder* d) const {
  d->pool.reset();  // its threads stop first
  if (d->flac) FLAC__stream_decoder_delete(d->flac);  // finishes it first
  if (d->wavpack) d->wv->close_file(d->wavpack);
  delete d;
}

namespace {
bool open_flac(DecodedAudio* audio, std::string* err);
bool open_wavpack(DecodedAudio* audio, std::string* err);
bool flac_decode_more(DecodedAudio* audio, std::string* err);
bool wavpack_decode_more(DecodedAudio* audio, std::string* err);
bool flac_seek_sample(DecodedAudio* audio, int64_t sample, std::string* err);
bool wavpack_seek(DecodedAudio* audio, int64_t sample, std::string* err);
bool flac_check_end(DecodedAudio* audio, std::string* err);
bool wavpack_check_end(DecodedAudio* audio, std::string* err);
}  // namespace

const DecoderRow DECODERS[] = {
    {"FLAC", "Flac", ".flac", open_flac, flac_decode_more, flac_seek_sample, flac_check_end},
    {"WavPack", "WavPack", ".wv", open_wavpack, wavpack_decode_more, wavpack_seek, wavpack_check_end},
};
const size_t DECODER_COUNT = sizeof DECODERS / sizeof DECODERS[0];

const DecoderRow* find_decoder(const char* format) {
  for (const DecoderRow& row : DECODERS)
    if (format && std::strcmp(format, row.format) == 0) return &row;
  return nullptr;
}

namespace {

void put16(unsigned char* p, int32_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

// The file's bytes for the libraries, read where they ask.
int64_t read_file(Decoder* d, void* buffer, int64_t count) {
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

// FLAC's callbacks.

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                        void* data) {
  int64_t n = read_file(static_cast<Decoder*>(data), buffer, static_cast<int64_t>(*bytes));
  if (n < 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  *bytes = static_cast<size_t>(n);
  return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus flac_seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data) {
  Decoder* d = static_cast<Decoder*>(data);
  if (offset > static_cast<FLAC__uint64>(d->file_size)) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  d->file_at = static_cast<int64_t>(offset);
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<FLAC__uint64>(static_cast<Decoder*>(data)->file_at);
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus flac_length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data) {
  *length = static_cast<FLAC__uint64>(static_cast<Decoder*>(data)->file_size);
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool flac_eof(const FLAC__StreamDecoder*, void* data) {
  Decoder* d = static_cast<Decoder*>(data);
  return d->file_at >= d->file_size;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* data) {
  Decoder* d = static_cast<Decoder*>(data);
  if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
    d->error = "a frame is not 16-bit stereo";
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  unsigned samples = frame->header.blocksize;
  size_t at = d->pending.size();
  d->pending.resize(at + samples * SAMPLE_BYTES);
  unsigned char* p = d->pending.data() + at;
  const FLAC__int32* left = buffer[0];
  const FLAC__int32* right = buffer[1];
  for (unsigned i = 0; i < samples; ++i, p += SAMPLE_BYTES) {
    put16(p, left[i]);
    put16(p + 2, right[i]);
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
  Decoder* d = static_cast<Decoder*>(data);
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  d->total_samples = m->data.stream_info.total_samples;
  d->channels = m->data.stream_info.channels;
  d->sample_rate = m->data.stream_info.sample_rate;
  d->bits = m->data.stream_info.bits_per_sample;
  std::memcpy(d->md5, m->data.stream_info.md5sum, sizeof d->md5);
  d->stream_info = true;
}

void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
  Decoder* d = static_cast<Decoder*>(data);
  if (!d->error.empty()) return;  // the first fault is the one to tell
  switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: d->error = "the stream lost its sync: the file is damaged"; break;
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: d->error = "a frame's header is damaged"; break;
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
      d->error = "a frame's checksum does not match: the file is damaged";
      break;
    default: d->error = std::string("the stream cannot be decoded (") + FLAC__StreamDecoderErrorStatusString[status] + ")";
  }
}

// The reason a FLAC call failed: the callbacks' own, else the decoder's state.
std::string flac_reason(Decoder* d) {
  if (!d->read_error.empty()) return d->read_error;
  if (!d->error.empty()) return d->error;
  switch (FLAC__stream_decoder_get_state(d->flac)) {
    case FLAC__STREAM_DECODER_SEEK_ERROR: return "a seek inside the file failed: the file is damaged";
    case FLAC__STREAM_DECODER_END_OF_STREAM: return "it ends before its audio does: the file is cut short";
    case FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR: return "there is not enough memory to decode it";
    case FLAC__STREAM_DECODER_OGG_ERROR: return "its Ogg container is damaged";
    default: return "its frames cannot be decoded: the file is damaged";
  }
}

bool flac_init(Decoder* d, std::string* err) {
  d->file_at = 0;  // a stream decoder reads its header where the file stands
  FLAC__stream_decoder_set_md5_checking(d->flac, true);
  if (FLAC__stream_decoder_init_stream(d->flac, flac_read, flac_seek, flac_tell, flac_length, flac_eof, flac_write,
                                       flac_metadata, flac_error, d) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    *err = "the FLAC decoder cannot be started";
    return false;
  }
  d->flac_ready = true;
  d->whole_pass = true;
  d->pending.clear();
  d->position = 0;
  return true;
}

// A whole pass over a FLAC or WavPack file decoded in ranges of 1 MB of
// audio: each thread decodes a range of its own (a seek to its first
// sample, then frame by frame or block by block), a few ranges ahead of the
// reader; the reader takes them in order, and the MD5 of the whole audio on
// the way, as each range comes up.
constexpr int64_t RANGE_BYTES = 1 << 20;
constexpr int RANGES_AHEAD = 2;  // ranges decoded beyond one a thread, at most

struct RangeSlot {
  int64_t range = -1;        // the range it holds, once decoded
  bool failed = false;       // `reason` says why
  bool seek_failed = false;  // the seek could not be made: the pass goes on in order
  std::string reason;
  std::vector<unsigned char> pcm;
};

}  // namespace

struct RangePool {
  DecodedAudio* audio = nullptr;  // for the reader only: the threads keep to the copies below
  int fd = -1;
  const char* format = nullptr;
  int64_t bytes = 0;
  int64_t ranges = 0;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<RangeSlot> slots;
  int64_t next = 0;      // the next range a thread takes
  int64_t consumed = 0;  // ranges below this the reader is done with
  int64_t hashed = 0;    // ranges taken into the MD5, on a thread of its own
  bool hash_failed = false;  // at range `hashed`: its slot says why
  bool hash = false;         // the header has an MD5 (FLAC's STREAMINFO): it is taken
  bool stop = false;
  MD5_CTX md5;
  std::vector<std::thread> threads;
};

void RangePoolEnd::operator()(RangePool* p) const {
  stop_threads(&p->lock, &p->changed, &p->stop, &p->threads);
  delete p;
}

namespace {

// Decodes range `k` into `r` with the thread's own decoder `w` (a second
// opening of the file: its reads go on from a seek of their own).
void decode_range(DecodedAudio* w, int64_t bytes, int64_t k, RangeSlot* r) {
  int64_t start = k * RANGE_BYTES, end = start + RANGE_BYTES < bytes ? start + RANGE_BYTES : bytes;
  r->pcm.resize(static_cast<size_t>(end - start));
  bool seeks_failed = w->decoder->seeks_fail;
  if (!decoded_read(w, start, r->pcm.data(), end - start, &r->reason)) r->failed = true;
  // A wrong seek table: every range would be decoded from the start.
  if (!seeks_failed && w->decoder->seeks_fail) r->seek_failed = true, r->failed = false;
}

void decode_ranges(RangePool* p) {
  DecodedAudio w;
  std::string reason;
  bool ready = decoded_open(&w, p->fd, p->format, &reason);
  std::unique_lock<std::mutex> hold(p->lock);
  int64_t slots = static_cast<int64_t>(p->slots.size());
  for (;;) {
    // A slot is free once both the reader and the MD5 are done with it.
    p->changed.wait(hold, [p, slots] {
      return p->stop || p->next >= p->ranges || p->next < std::min(p->consumed, p->hashed) + slots;
    });
    if (p->stop || p->next >= p->ranges) break;
    int64_t k = p->next++;
    hold.unlock();
    RangeSlot r;
    if (ready) {
      decode_range(&w, p->bytes, k, &r);
    } else {
      r.failed = true;
      r.reason = reason;
    }
    r.range = k;
    hold.lock();
    p->slots[static_cast<size_t>(k % slots)] = std::move(r);
    p->changed.notify_all();
  }
}

RangeSlot* slot_of(RangePool* p, int64_t k) {
  return &p->slots[static_cast<size_t>(k % static_cast<int64_t>(p->slots.size()))];
}

// The MD5 of the whole audio, range after range as they are decoded.
void hash_ranges(RangePool* p) {
  std::unique_lock<std::mutex> hold(p->lock);
  while (p->hashed < p->ranges) {
    RangeSlot* slot = slot_of(p, p->hashed);
    int64_t wanted = p->hashed;
    p->changed.wait(hold, [p, slot, wanted] { return p->stop || slot->range == wanted; });
    if (p->stop) return;
    if (slot->failed || slot->seek_failed) {
      p->hash_failed = true;
      p->changed.notify_all();
      return;
    }
    hold.unlock();  // the slot stays while this range is not hashed
    if (p->hash) MD5_Update(&p->md5, slot->pcm.data(), slot->pcm.size());
    hold.lock();
    ++p->hashed;
    p->changed.notify_all();
  }
}

void start_pool(DecodedAudio* audio, int threads) {
  Decoder* d = audio->decoder.get();
  d->pool.reset(new RangePool);
  RangePool* p = d->pool.get();
  p->audio = audio;
  p->fd = d->fd;
  p->format = audio->format;
  p->bytes = audio->bytes;
  p->ranges = (audio->bytes + RANGE_BYTES - 1) / RANGE_BYTES;
  p->slots.resize(static_cast<size_t>(threads + RANGES_AHEAD));
  MD5_Init(&p->md5);
  static const unsigned char NONE[16] = {};
  p->hash = std::memcmp(d->md5, NONE, sizeof NONE) != 0;
  for (int t = 0; t < threads; ++t) p->threads.push_back(start_thread_without_signals(decode_ranges, p));
  p->threads.push_back(start_thread_without_signals(hash_ranges, p));
}

// Range `k` for the reader, decoded (waiting for it), and those before it
// let go. False at a range that failed; `seek_failed` where only its seek did.
const RangeSlot* range_for_reader(RangePool* p, int64_t k, std::string* err, bool* seek_failed) {
  std::unique_lock<std::mutex> hold(p->lock);
  if (k > p->consumed) {
    p->consumed = k;
    p->changed.notify_all();
  }
  RangeSlot* slot = slot_of(p, k);
  p->changed.wait(hold, [slot, k] { return slot->range == k; });
  if (slot->failed || slot->seek_failed) {
    *seek_failed = slot->seek_failed;
    *err = slot->reason;
    return nullptr;
  }
  return slot;
}

// The end of a pass in ranges: every range decoded and hashed, and the
// audio's MD5 that of the header.
bool pool_end(DecodedAudio* audio, std::string* err) {
  Decoder* d = audio->decoder.get();
  RangePool* p = d->pool.get();
  bool failed = false, seek_failed = false;
  {
    std::unique_lock<std::mutex> hold(p->lock);
    p->consumed = p->ranges;  // the reader needs no more of them
    p->changed.notify_all();
    p->changed.wait(hold, [p] { return p->hashed == p->ranges || p->hash_failed; });
    if (p->hash_failed) {
      const RangeSlot* slot = slot_of(p, p->hashed);
      failed = true;
      seek_failed = slot->seek_failed;
      *err = slot->reason;
    }
  }
  if (failed) {
    d->pool.reset();
    if (seek_failed) d->seeks_fail = true;  // a wrong seek table: the file's own decoder goes on
    return false;
  }
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_Final(digest, &p->md5);
  bool hashed = p->hash;
  d->pool.reset();
  if (hashed && std::memcmp(d->md5, digest, sizeof digest) != 0) {
    *err = "its audio does not match the MD5 checksum of its header: the file is damaged";
    return false;
  }
  d->end_checked = true;
  return true;
}

// A read of the pass from its ranges: `served` false where the pool does
// not hold it (a read back before them), or a range's seek failed (the pass
// then goes on in order, on the file's own decoder).
bool pool_read(DecodedAudio* audio, int64_t offset, unsigned char* buffer, int64_t n, bool* served, std::string* err) {
  Decoder* d = audio->decoder.get();
  RangePool* p = d->pool.get();
  *served = false;
  if (offset / RANGE_BYTES < p->consumed) return true;
  *served = true;
  for (int64_t end = offset + n; offset < end;) {
    int64_t k = offset / RANGE_BYTES;
    bool seek_failed = false;
    const RangeSlot* slot = range_for_reader(p, k, err, &seek_failed);
    if (!slot) {
      if (!seek_failed) return false;
      // A wrong seek table: from the start again, decoding on, where the
      // file's own decoder keeps the MD5 check.
      d->pool.reset();
      d->seeks_fail = true;
      err->clear();
      *served = false;
      return true;
    }
    int64_t at = offset - k * RANGE_BYTES;
    int64_t count = static_cast<int64_t>(slot->pcm.size()) - at < end - offset
                        ? static_cast<int64_t>(slot->pcm.size()) - at
                        : end - offset;
    std::memcpy(buffer, slot->pcm.data() + at, static_cast<size_t>(count));
    buffer += count;
    offset += count;
  }
  if (offset == audio->bytes) return pool_end(audio, err);
  return true;
}

// WavPack's callbacks.

int32_t wv_read(void* id, void* data, int32_t count) {
  int64_t n = read_file(static_cast<Decoder*>(id), data, count);
  return n < 0 ? 0 : static_cast<int32_t>(n);
}
int32_t wv_write(void*, void*, int32_t) { return 0; }
int64_t wv_get_pos(void* id) { return static_cast<Decoder*>(id)->file_at; }
int wv_set_pos_abs(void* id, int64_t pos) {
  Decoder* d = static_cast<Decoder*>(id);
  if (pos < 0 || pos > d->file_size) return -1;
  d->file_at = pos;
  return 0;
}
int wv_set_pos_rel(void* id, int64_t delta, int mode) {
  Decoder* d = static_cast<Decoder*>(id);
  int64_t base = mode == SEEK_SET ? 0 : mode == SEEK_CUR ? d->file_at : d->file_size;
  return wv_set_pos_abs(id, base + delta);
}
int wv_push_back(void* id, int c) {
  Decoder* d = static_cast<Decoder*>(id);
  if (d->file_at > 0) --d->file_at;
  return c;
}
int64_t wv_length(void* id) { return static_cast<Decoder*>(id)->file_size; }
int wv_can_seek(void*) { return 1; }
int wv_truncate(void*) { return -1; }
int wv_close(void*) { return 0; }

WavpackStreamReader64 WAVPACK_READER = {wv_read,   wv_write,  wv_get_pos,  wv_set_pos_abs, wv_set_pos_rel,
                                        wv_push_back, wv_length, wv_can_seek, wv_truncate,    wv_close};

// Decodes at least one more frame onto `pending`. False with `err` set on a
// fault; at the end of the stream true with nothing added.
bool decode_more(DecodedAudio* audio, std::string* err) { return audio->row->decode_more(audio, err); }

// Makes `offset` the next byte to decode: from the start again, or by a seek
// to its sample (the first bytes of that sample then dropped by the caller).
bool seek_to(DecodedAudio* audio, int64_t offset, std::string* err) {
  Decoder* d = audio->decoder.get();
  int64_t sample = offset / SAMPLE_BYTES;
  d->pending.clear();
  d->position = sample * SAMPLE_BYTES;
  return audio->row->seek(audio, sample, err);
}

// After the last byte: the stream must end there, and a FLAC file decoded
// whole must match its MD5 checksum.
bool check_end(DecodedAudio* audio, std::string* err) { return audio->row->check_end(audio, err); }

// Unpacks the next samples onto `pending` (none at the end of the audio);
// false with `err` set when the file could not be read or a block is damaged.
bool wavpack_unpack(Decoder* d, std::string* err) {
  d->unpacked.resize(WAVPACK_SAMPLES * 2);
  uint32_t got = d->wv->unpack_samples(d->wavpack, d->unpacked.data(), WAVPACK_SAMPLES);
  if (!d->read_error.empty()) {
    *err = d->read_error;
    return false;
  }
  if (d->wv->get_num_errors(d->wavpack) != d->wavpack_errors) {
    *err = "a block's checksum does not match: the file is damaged";
    return false;
  }
  size_t at = d->pending.size();
  d->pending.resize(at + got * SAMPLE_BYTES);
  unsigned char* p = d->pending.data() + at;
  for (uint32_t i = 0; i < got * 2; ++i, p += 2) put16(p, d->unpacked[i] >> d->sample_shift);
  return true;
}

bool wavpack_decode_more(DecodedAudio* audio, std::string* err) { return wavpack_unpack(audio->decoder.get(), err); }

bool flac_decode_more(DecodedAudio* audio, std::string* err) {
  Decoder* d = audio->decoder.get();
  size_t had = d->pending.size();
  while (d->pending.size() == had) {
    if (FLAC__stream_decoder_get_state(d->flac) == FLAC__STREAM_DECODER_END_OF_STREAM) return true;
    if (!FLAC__stream_decoder_process_single(d->flac) || !d->error.empty()) {
      *err = flac_reason(d);
      return false;
    }
  }
  return true;
}

bool wavpack_seek(DecodedAudio* audio, int64_t sample, std::string* err) {
  Decoder* d = audio->decoder.get();
  if (!d->wv->seek_sample(d->wavpack, sample)) {
    *err = d->read_error.empty() ? "a seek inside the file failed: the file is damaged" : d->read_error;
    return false;
  }
  return true;
}

bool flac_seek_sample(DecodedAudio* audio, int64_t sample, std::string* err) {
  Decoder* d = audio->decoder.get();
  if (!d->flac_ready) {
    if (!flac_init(d, err)) return false;  // which puts the next byte at 0
    d->position = sample * SAMPLE_BYTES;
    return sample == 0 || flac_seek_sample(audio, sample, err);
  }
  if (sample == 0) {
    // From the start again, where the MD5 check holds once more.
    if (!FLAC__stream_decoder_reset(d->flac)) {
      *err = flac_reason(d);
      return false;
    }
    d->whole_pass = true;
    return true;
  }
  if (d->seeks_fail) {
    d->pending.clear();
    d->position = 0;
    return flac_seek_sample(audio, 0, err);
  }
  d->whole_pass = false;
  // A decoder at the end of the stream seeks only once it is flushed.
  if (FLAC__stream_decoder_get_state(d->flac) == FLAC__STREAM_DECODER_END_OF_STREAM &&
      !FLAC__stream_decoder_flush(d->flac)) {
    *err = flac_reason(d);
    return false;
  }
  if (FLAC__stream_decoder_seek_absolute(d->flac, static_cast<FLAC__uint64>(sample)) && d->error.empty()) return true;
  if (!d->error.empty() || !d->read_error.empty() ||
      FLAC__stream_decoder_get_state(d->flac) != FLAC__STREAM_DECODER_SEEK_ERROR) {
    *err = flac_reason(d);
    return false;
  }
  // The frames are whole but the seek cannot find them (a wrong seek table,
  // which `flac -t` does not check): from now on from the start, decoding on.
  d->seeks_fail = true;
  d->pending.clear();
  d->position = 0;
  return flac_seek_sample(audio, 0, err);
}

bool wavpack_check_end(DecodedAudio*, std::string*) {
  return true;  // its length is the header's; each block carries a checksum
}

bool flac_check_end(DecodedAudio* audio, std::string* err) {
  Decoder* d = audio->decoder.get();
  for (;;) {
    if (d->position + static_cast<int64_t>(d->pending.size()) > audio->bytes) {
      *err = "it holds more audio than its header says (" + std::to_string(audio->bytes) + " Bytes)";
      return false;
    }
    if (FLAC__stream_decoder_get_state(d->flac) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
    if (!FLAC__stream_decoder_process_single(d->flac) || !d->error.empty()) {
      *err = flac_reason(d);
      return false;
    }
  }
  if (d->whole_pass) {
    bool md5_ok = FLAC__stream_decoder_finish(d->flac);
    d->flac_ready = false;
    d->whole_pass = false;
    if (!md5_ok) {
      *err = "its audio does not match the MD5 checksum of its header: the file is damaged";
      return false;
    }
  }
  return true;
}

bool open_flac(DecodedAudio* audio, std::string* err) {
  Decoder* d = audio->decoder.get();
  d->flac = FLAC__stream_decoder_new();
  if (!d->flac) {
    *err = "the FLAC decoder cannot be started";
    return false;
  }
  if (!flac_init(d, err)) return false;
  if (!FLAC__stream_decoder_process_until_end_of_metadata(d->flac) || !d->stream_info) {
    *err = d->read_error.empty() ? "its header cannot be read: it is not a FLAC file, or a damaged one" : d->read_error;
    return false;
  }
  audio->wave.format_tag = 1;
  audio->wave.pcm = true;
  audio->wave.found = true;
  audio->wave.channels = static_cast<uint16_t>(d->channels);
  audio->wave.sample_rate = d->sample_rate;
  audio->wave.bits = static_cast<uint16_t>(d->bits);
  if (d->total_samples == 0) {
    // 0 also means "not known": a stream that ends at once holds no audio.
    bool empty = FLAC__stream_decoder_process_single(d->flac) && d->pending.empty() &&
                 FLAC__stream_decoder_get_state(d->flac) == FLAC__STREAM_DECODER_END_OF_STREAM;
    *err = empty ? "it holds no audio" : "its header does not say how long its audio is";
    return false;
  }
  audio->bytes = static_cast<int64_t>(d->total_samples) * SAMPLE_BYTES;
  return true;
}

bool open_wavpack(DecodedAudio* audio, std::string* err) {
  Decoder* d = audio->decoder.get();
  char message[128] = {};
  d->wv = wavpack_library(err);
  if (!d->wv) return false;
  d->wavpack = d->wv->open(&WAVPACK_READER, d, nullptr, message, 0, 0);
  if (!d->wavpack) {
    *err = d->read_error.empty() ? std::string("it cannot be opened as WavPack: ") + message : d->read_error;
    return false;
  }
  int mode = d->wv->get_mode(d->wavpack);
  audio->wave.format_tag = (mode & MODE_FLOAT) ? 3 : 1;
  audio->wave.pcm = !(mode & MODE_FLOAT);
  audio->wave.found = true;
  audio->wave.channels = static_cast<uint16_t>(d->wv->get_num_channels(d->wavpack));
  audio->wave.sample_rate = d->wv->get_sample_rate(d->wavpack);
  audio->wave.bits = static_cast<uint16_t>(d->wv->get_bits_per_sample(d->wavpack));
  // Samples are handed out right-aligned in the container (a WAV file's
  // 16 valid bits in 24 or 32 packed so): brought down to their own bits.
  int container_bits = 8 * d->wv->get_bytes_per_sample(d->wavpack);
  if (container_bits > audio->wave.bits) d->sample_shift = container_bits - audio->wave.bits;
  if (!(mode & MODE_LOSSLESS)) {
    // Its correction file (.wvc) beside it would make it lossless again;
    // hybrid files are not read, with or without one.
    *err = "it is hybrid WavPack, which is not read, with or without its .wvc correction file: unpack it to WAV "
           "with wvunpack first";
    return false;
  }
  int64_t samples = d->wv->get_num_samples(d->wavpack);
  if (samples < 0) {
    *err = "its header does not say how long its audio is";
    return false;
  }
  audio->bytes = samples * SAMPLE_BYTES;
  d->wavpack_errors = d->wv->get_num_errors(d->wavpack);
  return true;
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
    there = false;
  }
  if (!there || (d->pending.empty() && !decode_more(audio, &reason)) || d->pending.size() < SAMPLE_BYTES) {
    *err = "it is cut short: its audio ends before the " + std::to_string(audio->bytes) +
           " Bytes its header says";
    if (!audio->decoder->read_error.empty()) *err = audio->decoder->read_error;  // the system's reason first
    return false;
  }
  // Nor may audio follow it: the file is then longer than its header says.
  return check_end(audio, err) && seek_to(audio, 0, err);
}

}  // namespace

bool is_decoded_format(const char* format) { return find_decoder(format) != nullptr; }

bool decoded_open(DecodedAudio* audio, int fd, const char* format, std::string* err) {
  *audio = DecodedAudio();
  audio->row = find_decoder(format);
  if (!audio->row) {
    *err = std::string("it is ") + (format ? format : "compressed") + " audio, which is not decoded here";
    return false;
  }
  audio->format = audio->row->format;
  audio->decoder.reset(new Decoder);
  Decoder* d = audio->decoder.get();
  d->fd = fd;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *err = errno_text(errno);
    return false;
  }
  d->file_size = st.st_size;
  bool opened = audio->row->open(audio, err) && check_last_sample(audio, err);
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
  // A pass in ranges begins at its first read, so that the files of a disc
  // are decoded one after another.
  if (d->pass_threads > 1 && !d->pool && !d->seeks_fail) start_pool(audio, d->pass_threads);
  d->pass_threads = 0;
  if (d->pool) {
    bool served = false;
    if (!pool_read(audio, offset, buffer, n, &served, err)) return false;
    if (served) return true;
  }
  while (offset < end) {
    int64_t have_end = d->position + static_cast<int64_t>(d->pending.size());
    if (!d->flac_ready && d->flac) {
      if (!seek_to(audio, offset, err)) return false;
    } else if (offset < d->position || (offset > have_end + DECODE_ON_BYTES && !d->seeks_fail)) {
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

void decoded_begin_pass(DecodedAudio* audio, int threads) {
  Decoder* d = audio->decoder.get();
  // Worth its threads from a few ranges on (a file read to its end before
  // has its checks again, on the way).
  if (threads < 2 || audio->bytes < 16 * RANGE_BYTES || d->seeks_fail) return;
  d->pool.reset();
  d->pass_threads = threads < MOST_DECODERS ? threads : MOST_DECODERS;
}

bool decoded_finish(DecodedAudio* audio, std::string* err) {
  Decoder* d = audio->decoder.get();
  if (d->end_checked) return true;
  if (d->pool) {
    std::string reason;
    if (pool_end(audio, &reason)) return true;
    if (!d->seeks_fail) {
      *err = reason;
      return false;
    }
    d->pending.clear();  // decoded on from the start, below
    d->position = 0;
  }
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

namespace {

// A CUESHEET block as sheet text, its FILE `name`; the lead-out is left out.
std::string cue_sheet_text(const FLAC__StreamMetadata_CueSheet& c, const std::string& name) {
  std::string text;
  if (c.media_catalog_number[0]) text += std::string("CATALOG ") + c.media_catalog_number + "\n";
  text += "FILE \"" + name + "\" WAVE\n";
  char line[64];
  for (unsigned t = 0; t < c.num_tracks; ++t) {
    const FLAC__StreamMetadata_CueSheet_Track& track = c.tracks[t];
    if (track.number == 170 || track.number == 255 || track.num_indices == 0) continue;
    std::snprintf(line, sizeof line, "  TRACK %02u %s\n", track.number, track.type == 0 ? "AUDIO" : "MODE1/2352");
    text += line;
    if (track.isrc[0]) text += std::string("    ISRC ") + track.isrc + "\n";
    for (unsigned i = 0; i < track.num_indices; ++i) {
      uint64_t frames = (track.offset + track.indices[i].offset) / SAMPLES_PER_SECTOR;
      std::snprintf(line, sizeof line, "    INDEX %02u %02u:%02u:%02u\n", track.indices[i].number,
                    static_cast<unsigned>(frames / 4500), static_cast<unsigned>(frames / 75 % 60),
                    static_cast<unsigned>(frames % 75));
      text += line;
    }
  }
  return text;
}

}  // namespace

bool embedded_cue_sheet(const char* path, std::string* text) {
  {
    int error_number = 0;
    FileHandle fd(open_input_file(path, &error_number));
    SoundExtent e;
    std::string ignored;
    if (fd.fd < 0 || !scan_container(fd.fd, &e, &ignored) || !e.compressed || std::strcmp(e.compressed, "FLAC") != 0)
      return false;
  }
  const char* slash = std::strrchr(path, '/');
  std::string name = slash ? slash + 1 : path;
  FLAC__StreamMetadata* block = nullptr;
  if (FLAC__metadata_get_cuesheet(path, &block) && block) {
    *text = cue_sheet_text(block->data.cue_sheet, name);
    FLAC__metadata_object_delete(block);
    return true;
  }
  if (!FLAC__metadata_get_tags(path, &block) || !block) return false;
  bool found = false;
  const FLAC__StreamMetadata_VorbisComment& tags = block->data.vorbis_comment;
  for (unsigned i = 0; i < tags.num_comments && !found; ++i) {
    std::string entry(reinterpret_cast<const char*>(tags.comments[i].entry), tags.comments[i].length);
    if (entry.size() > 9 && strncasecmp(entry.c_str(), "CUESHEET=", 9) == 0) {
      *text = entry.substr(9);
      found = true;
    }
  }
  FLAC__metadata_object_delete(block);
  return found;
}
