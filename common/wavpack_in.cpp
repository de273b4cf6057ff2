#include "common/wavpack_in.h"

#include <cstdio>
#include <dlfcn.h>
#include <mutex>

#include <wavpack/wavpack.h>

#include "common/cd_audio.h"

namespace {

// Samples unpacked at a time.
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

// The library, loaded once (by whichever thread comes first, under the
// lock); null with the reason in `err` when it cannot be.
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

// The library's context and what unpacking needs; one a Decoder.
struct WavpackState {
  WavpackContext* wavpack = nullptr;
  const WavpackLibrary* wv = nullptr;
  int errors = 0;        // the library's error count when the file was opened
  int sample_shift = 0;  // 16-bit audio in a wider container comes out at the container's width
  std::vector<int32_t> unpacked;
};

WavpackState* state_of(DecodedAudio* audio) { return static_cast<WavpackState*>(audio->decoder->state); }

// The library's reader, on the Decoder's file.
int32_t wv_read(void* id, void* data, int32_t count) {
  int64_t n = decoder_read_file(static_cast<Decoder*>(id), data, count);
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

// Unpacks the next samples onto `pending` (none at the end of the audio);
// false with `err` set when the file could not be read or a block is damaged.
bool wavpack_decode_more(DecodedAudio* audio, std::string* err) {
  Decoder* d = audio->decoder.get();
  WavpackState* w = state_of(audio);
  w->unpacked.resize(WAVPACK_SAMPLES * 2);
  uint32_t got = w->wv->unpack_samples(w->wavpack, w->unpacked.data(), WAVPACK_SAMPLES);
  if (!d->read_error.empty()) {
    *err = d->read_error;
    return false;
  }
  if (w->wv->get_num_errors(w->wavpack) != w->errors) {
    *err = "a block's checksum does not match: the file is damaged";
    return false;
  }
  size_t at = d->pending.size();
  d->pending.resize(at + got * SAMPLE_BYTES);
  unsigned char* p = d->pending.data() + at;
  for (uint32_t i = 0; i < got * 2; ++i, p += 2) put16(p, w->unpacked[i] >> w->sample_shift);
  return true;
}

bool wavpack_seek(DecodedAudio* audio, int64_t sample, std::string* err) {
  WavpackState* w = state_of(audio);
  if (!w->wv->seek_sample(w->wavpack, sample)) {
    const std::string& read_error = audio->decoder->read_error;
    *err = read_error.empty() ? "a seek inside the file failed: the file is damaged" : read_error;
    return false;
  }
  return true;
}

bool wavpack_check_end(DecodedAudio*, std::string*) {
  return true;  // its length is the header's; each block carries a checksum
}

void wavpack_close(Decoder* d) {
  WavpackState* w = static_cast<WavpackState*>(d->state);
  if (w->wavpack) w->wv->close_file(w->wavpack);
  delete w;
  d->state = nullptr;
}

bool open_wavpack(DecodedAudio* audio, std::string* err) {
  Decoder* d = audio->decoder.get();
  WavpackState* w = new WavpackState;
  d->state = w;
  char message[128] = {};
  w->wv = wavpack_library(err);
  if (!w->wv) return false;
  w->wavpack = w->wv->open(&WAVPACK_READER, d, nullptr, message, 0, 0);
  if (!w->wavpack) {
    *err = d->read_error.empty() ? std::string("it cannot be opened as WavPack: ") + message : d->read_error;
    return false;
  }
  int mode = w->wv->get_mode(w->wavpack);
  audio->wave.format_tag = (mode & MODE_FLOAT) ? 3 : 1;
  audio->wave.pcm = !(mode & MODE_FLOAT);
  audio->wave.found = true;
  audio->wave.channels = static_cast<uint16_t>(w->wv->get_num_channels(w->wavpack));
  audio->wave.sample_rate = w->wv->get_sample_rate(w->wavpack);
  audio->wave.bits = static_cast<uint16_t>(w->wv->get_bits_per_sample(w->wavpack));
  // Samples are handed out right-aligned in the container (a WAV file's
  // 16 valid bits in 24 or 32 packed so): brought down to their own bits.
  int container_bits = 8 * w->wv->get_bytes_per_sample(w->wavpack);
  if (container_bits > audio->wave.bits) w->sample_shift = container_bits - audio->wave.bits;
  if (!(mode & MODE_LOSSLESS)) {
    // Its correction file (.wvc) beside it would make it lossless again;
    // hybrid files are not read, with or without one.
    *err = "it is hybrid WavPack, which is not read, with or without its .wvc correction file: unpack it to WAV "
           "with wvunpack first";
    return false;
  }
  int64_t samples = w->wv->get_num_samples(w->wavpack);
  if (samples < 0) {
    *err = "its header does not say how long its audio is";
    return false;
  }
  audio->bytes = samples * SAMPLE_BYTES;
  w->errors = w->wv->get_num_errors(w->wavpack);
  return true;
}

}  // namespace

const DecoderRow WAVPACK_IN = {"WavPack",           "WavPack",    ".wv",             "wvpk",       false, open_wavpack,
                               wavpack_decode_more, wavpack_seek, wavpack_check_end, wavpack_close};
