#include "common/ffmpeg_in.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/macros.h>
}

// OpenSSL's MD5, as for a FLAC file decoded in ranges.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "common/cd_audio.h"
#include "common/file_io.h"

namespace {

// The sonames of the libraries these headers describe: their structures'
// layout is that of this major version, and of no other.
const char* const AVUTIL_SONAME = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
const char* const AVCODEC_SONAME = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
const char* const AVFORMAT_SONAME = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
const char* const PACKAGES = "libavformat" AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR) " and libavcodec" AV_STRINGIFY(
    LIBAVCODEC_VERSION_MAJOR);

constexpr int IO_BUFFER_BYTES = 64 * 1024;

// The calls taken from the three libraries, loaded once.
struct FfmpegLibrary {
  bool tried = false;
  std::string error;
  decltype(&av_malloc) malloc = nullptr;
  decltype(&av_freep) freep = nullptr;
  decltype(&av_frame_alloc) frame_alloc = nullptr;
  decltype(&av_frame_free) frame_free = nullptr;
  decltype(&av_frame_unref) frame_unref = nullptr;
  decltype(&av_strerror) strerror = nullptr;
  decltype(&av_log_set_callback) log_set_callback = nullptr;
  decltype(&av_dict_set) dict_set = nullptr;
  decltype(&av_dict_free) dict_free = nullptr;
  decltype(&av_get_bytes_per_sample) bytes_per_sample = nullptr;
  decltype(&avcodec_find_decoder) find_decoder = nullptr;
  decltype(&avcodec_get_name) codec_name = nullptr;
  decltype(&avcodec_alloc_context3) codec_alloc = nullptr;
  decltype(&avcodec_free_context) codec_free = nullptr;
  decltype(&avcodec_parameters_to_context) parameters_to_context = nullptr;
  decltype(&avcodec_open2) codec_open = nullptr;
  decltype(&avcodec_send_packet) send_packet = nullptr;
  decltype(&avcodec_receive_frame) receive_frame = nullptr;
  decltype(&avcodec_flush_buffers) flush_buffers = nullptr;
  decltype(&av_packet_alloc) packet_alloc = nullptr;
  decltype(&av_packet_free) packet_free = nullptr;
  decltype(&av_packet_unref) packet_unref = nullptr;
  decltype(&avformat_alloc_context) format_alloc = nullptr;
  decltype(&avformat_open_input) open_input = nullptr;
  decltype(&avformat_close_input) close_input = nullptr;
  decltype(&av_read_frame) read_frame = nullptr;
  decltype(&av_seek_frame) seek_frame = nullptr;
  decltype(&avio_alloc_context) io_alloc = nullptr;
  decltype(&avio_context_free) io_free = nullptr;
};

template <typename F>
bool find_symbol(void* library, const char* name, F* function) {
  *function = reinterpret_cast<F>(dlsym(library, name));
  return *function != nullptr;
}

// The first error the libraries log on this thread since it was cleared:
// what a failed call names as its reason (they log, rather than return, it).
thread_local char LOGGED[200];

void keep_logged(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR || LOGGED[0]) return;
  std::vsnprintf(LOGGED, sizeof LOGGED, format, args);
  size_t n = std::strlen(LOGGED);
  while (n > 0 && (LOGGED[n - 1] == '\n' || LOGGED[n - 1] == ' ' || LOGGED[n - 1] == '!' || LOGGED[n - 1] == '.'))
    LOGGED[--n] = '\0';
}

bool load(FfmpegLibrary* f) {
  void* util = dlopen(AVUTIL_SONAME, RTLD_NOW | RTLD_LOCAL);
  void* codec = util ? dlopen(AVCODEC_SONAME, RTLD_NOW | RTLD_LOCAL) : nullptr;
  void* format = codec ? dlopen(AVFORMAT_SONAME, RTLD_NOW | RTLD_LOCAL) : nullptr;
  return format && find_symbol(util, "av_malloc", &f->malloc) && find_symbol(util, "av_freep", &f->freep) &&
         find_symbol(util, "av_frame_alloc", &f->frame_alloc) && find_symbol(util, "av_frame_free", &f->frame_free) &&
         find_symbol(util, "av_frame_unref", &f->frame_unref) && find_symbol(util, "av_strerror", &f->strerror) &&
         find_symbol(util, "av_log_set_callback", &f->log_set_callback) &&
         find_symbol(util, "av_dict_set", &f->dict_set) && find_symbol(util, "av_dict_free", &f->dict_free) &&
         find_symbol(util, "av_get_bytes_per_sample", &f->bytes_per_sample) &&
         find_symbol(codec, "avcodec_find_decoder", &f->find_decoder) &&
         find_symbol(codec, "avcodec_get_name", &f->codec_name) &&
         find_symbol(codec, "avcodec_alloc_context3", &f->codec_alloc) &&
         find_symbol(codec, "avcodec_free_context", &f->codec_free) &&
         find_symbol(codec, "avcodec_parameters_to_context", &f->parameters_to_context) &&
         find_symbol(codec, "avcodec_open2", &f->codec_open) &&
         find_symbol(codec, "avcodec_send_packet", &f->send_packet) &&
         find_symbol(codec, "avcodec_receive_frame", &f->receive_frame) &&
         find_symbol(codec, "avcodec_flush_buffers", &f->flush_buffers) &&
         find_symbol(codec, "av_packet_alloc", &f->packet_alloc) &&
         find_symbol(codec, "av_packet_free", &f->packet_free) &&
         find_symbol(codec, "av_packet_unref", &f->packet_unref) &&
         find_symbol(format, "avformat_alloc_context", &f->format_alloc) &&
         find_symbol(format, "avformat_open_input", &f->open_input) &&
         find_symbol(format, "avformat_close_input", &f->close_input) &&
         find_symbol(format, "av_read_frame", &f->read_frame) && find_symbol(format, "av_seek_frame", &f->seek_frame) &&
         find_symbol(format, "avio_alloc_context", &f->io_alloc) &&
         find_symbol(format, "avio_context_free", &f->io_free);
}

// The libraries, loaded once (by whichever thread comes first, under the
// lock); null with the reason in `err` when they cannot be.
const FfmpegLibrary* ffmpeg_library(std::string* err) {
  static std::mutex lock;
  static FfmpegLibrary f;
  std::lock_guard<std::mutex> hold(lock);
  if (!f.tried) {
    f.tried = true;
    if (load(&f)) {
      // Nothing is printed past the console; errors are kept for the reasons.
      f.log_set_callback(keep_logged);
    } else {
      const char* why = dlerror();
      f.error = std::string("FFmpeg's libraries, which decode it, cannot be loaded (") +
                (why ? why : "no such library") + "; Debian: " + PACKAGES + ")";
      f.open_input = nullptr;
    }
  }
  if (!f.open_input) {
    *err = f.error;
    return nullptr;
  }
  return &f;
}

bool ffmpeg_available(std::string* why) { return ffmpeg_library(why) != nullptr; }

// What a row of this file takes: libavformat's demuxer, which must be the
// one its probe finds, and the codec within.
struct FfmpegKind {
  const char* demuxer;  // as the format whitelist names it
  AVCodecID codec;
  bool exact_seek;  // the demuxer's index puts each frame at its sample
};

const FfmpegKind APE_KIND = {"ape", AV_CODEC_ID_APE, true};
const FfmpegKind ALAC_KIND = {"mov", AV_CODEC_ID_ALAC, true};
const FfmpegKind TTA_KIND = {"tta", AV_CODEC_ID_TTA, true};
const FfmpegKind TAK_KIND = {"tak", AV_CODEC_ID_TAK, false};

const FfmpegKind* kind_of(const DecoderRow* row) {
  return row == &APE_IN ? &APE_KIND : row == &ALAC_IN ? &ALAC_KIND : row == &TTA_IN ? &TTA_KIND : &TAK_KIND;
}

// The libraries' contexts on one Decoder's file, and where their decoding stands.
struct FfmpegState {
  const FfmpegLibrary* av = nullptr;
  const FfmpegKind* kind = nullptr;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  AVRational time_base = {1, 1};
  int64_t first_pts = 0;     // the stream's first timestamp: its sample 0
  int sample_rate = 0;
  int64_t next_sample = 0;   // the sample the next decoded frame begins at
  int64_t packet_sample = 0; // the first sample of the packet last sent,
  int64_t packet_byte = -1;  // its place in the file (-1: not known)
  int64_t packet_bytes = 0;  // and its length
  int64_t target = 0;        // after a seek: the first sample to hand out
  bool aligning = false;     // after a seek: the next packet's timestamp says where it begins
  bool draining = false;     // the file is read to its end; the decoder gives what it holds
  bool ended = false;        // and has given it all
};

FfmpegState* state_of(DecodedAudio* audio) { return static_cast<FfmpegState*>(audio->decoder->state); }

// The library's reader, on the Decoder's file.
int io_read(void* opaque, uint8_t* buffer, int size) {
  int64_t n = decoder_read_file(static_cast<Decoder*>(opaque), buffer, size);
  return n < 0 ? AVERROR(EIO) : n == 0 ? AVERROR_EOF : static_cast<int>(n);
}

int64_t io_seek(void* opaque, int64_t offset, int whence) {
  Decoder* d = static_cast<Decoder*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return d->file_size;
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? d->file_at : d->file_size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
  if (base + offset < 0) return AVERROR(EINVAL);
  d->file_at = base + offset;
  return d->file_at;
}

std::string error_text(const FfmpegLibrary* av, int code) {
  char text[128] = {};
  av->strerror(code, text, sizeof text);
  return text;
}

// The reason a call failed: the file's read error first, then what the
// libraries logged, then the call's own code.
std::string reason_of(FfmpegState* s, Decoder* d, int code) {
  if (!d->read_error.empty()) return d->read_error;
  if (LOGGED[0]) return LOGGED;
  return error_text(s->av, code);
}

int64_t sample_of(const FfmpegState* s, int64_t pts) {
  __int128 t = static_cast<__int128>(pts - s->first_pts) * s->time_base.num * s->sample_rate;
  return static_cast<int64_t>(t / s->time_base.den);
}

int64_t pts_of(const FfmpegState* s, int64_t sample) {
  __int128 t = static_cast<__int128>(sample) * s->time_base.den;
  return s->first_pts + static_cast<int64_t>(t / (static_cast<__int128>(s->time_base.num) * s->sample_rate));
}

void close_streams(FfmpegState* s) {
  const FfmpegLibrary* av = s->av;
  if (s->codec) av->codec_free(&s->codec);
  if (s->format) av->close_input(&s->format);
  if (s->io) {
    av->freep(&s->io->buffer);
    av->io_free(&s->io);
  }
  if (s->packet) av->packet_free(&s->packet);
  if (s->frame) av->frame_free(&s->frame);
}

// Opens the file from its first byte: the demuxer the row takes (its probe
// must find it so), the audio stream in it, and its decoder, which checks
// each frame's checksum and stops at the first fault.
bool open_streams(FfmpegState* s, Decoder* d, const char* shown, std::string* err) {
  const FfmpegLibrary* av = s->av;
  LOGGED[0] = '\0';
  d->file_at = 0;
  s->next_sample = s->target = 0;
  s->aligning = s->draining = s->ended = false;
  s->packet = av->packet_alloc();
  s->frame = av->frame_alloc();
  unsigned char* buffer = static_cast<unsigned char*>(av->malloc(IO_BUFFER_BYTES));
  if (buffer) s->io = av->io_alloc(buffer, IO_BUFFER_BYTES, 0, d, io_read, nullptr, io_seek);
  if (!s->io) av->freep(&buffer);
  s->format = av->format_alloc();
  if (!s->packet || !s->frame || !s->io || !s->format) {
    *err = "there is not enough memory to decode it";
    return false;
  }
  s->format->pb = s->io;
  // Only the row's own demuxer may take the file, and nothing it names is
  // opened: the file is the only input.
  AVDictionary* options = nullptr;
  av->dict_set(&options, "format_whitelist", s->kind->demuxer, 0);
  av->dict_set(&options, "protocol_whitelist", "none", 0);
  int r = av->open_input(&s->format, "", nullptr, &options);
  av->dict_free(&options);
  if (r < 0) {
    *err = d->read_error.empty() ? std::string("it cannot be opened as ") + shown + " (" + reason_of(s, d, r) + ")"
                                 : d->read_error;
    return false;
  }
  AVStream* stream = nullptr;
  for (unsigned i = 0; i < s->format->nb_streams && !stream; ++i)
    if (s->format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      stream = s->format->streams[i];
      s->stream = static_cast<int>(i);
    }
  if (!stream) {
    *err = std::string("it holds no audio stream");
    return false;
  }
  const AVCodecParameters* par = stream->codecpar;
  if (par->codec_id != s->kind->codec) {
    *err = std::string("its audio is ") + av->codec_name(par->codec_id) + ", not " + shown +
           ": lossy or other audio is not read";
    return false;
  }
  const AVCodec* decoder = av->find_decoder(par->codec_id);
  s->codec = decoder ? av->codec_alloc(decoder) : nullptr;
  if (!s->codec) {
    *err = std::string("this FFmpeg has no ") + shown + " decoder";
    return false;
  }
  if ((r = av->parameters_to_context(s->codec, par)) < 0) {
    *err = reason_of(s, d, r);
    return false;
  }
  // One thread: the ranges of a pass are decoded in parallel already.
  s->codec->thread_count = 1;
  s->codec->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;
  s->codec->pkt_timebase = stream->time_base;
  if ((r = av->codec_open(s->codec, decoder, nullptr)) < 0) {
    *err = std::string("its ") + shown + " decoder cannot be opened (" + reason_of(s, d, r) + ")";
    return false;
  }
  s->time_base = stream->time_base;
  s->first_pts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  s->sample_rate = s->codec->sample_rate;
  return true;
}

// Where a fault lies: the time and sample of the audio, the byte of the file.
std::string place_of(const FfmpegState* s) {
  int64_t sample = s->packet_sample;
  int64_t seconds = s->sample_rate > 0 ? sample / s->sample_rate : 0;
  char text[160];
  std::snprintf(text, sizeof text, "at %ld:%02ld of its audio (sample %ld", static_cast<long>(seconds / 60),
                static_cast<long>(seconds % 60), static_cast<long>(sample));
  std::string place = text;
  if (s->packet_byte >= 0) place += ", byte " + std::to_string(s->packet_byte) + " of the file";
  return place + ")";
}

bool decode_fault(DecodedAudio* audio, int code, std::string* err) {
  FfmpegState* s = state_of(audio);
  Decoder* d = audio->decoder.get();
  d->frame_damaged = true;
  if (!d->read_error.empty()) {
    *err = d->read_error;
    return false;
  }
  *err = "a frame " + place_of(s) + " cannot be decoded (" + reason_of(s, d, code) + "): the file is damaged";
  return false;
}

// Hands out a decoded frame's samples from the seek's target on, as 16-bit
// stereo PCM.
bool take_frame(DecodedAudio* audio, std::string* err) {
  FfmpegState* s = state_of(audio);
  Decoder* d = audio->decoder.get();
  AVFrame* f = s->frame;
  int64_t n = f->nb_samples;
  int64_t first = s->next_sample;
  s->next_sample += n;
  bool planar = f->format == AV_SAMPLE_FMT_S16P;
  if ((f->format != AV_SAMPLE_FMT_S16 && !planar) || f->ch_layout.nb_channels != 2) {
    *err = "a frame is not 16-bit stereo";
    s->av->frame_unref(f);
    return false;
  }
  int64_t skip = s->target > first ? s->target - first : 0;
  if (skip >= n) {
    s->av->frame_unref(f);
    return true;
  }
  size_t at = d->pending.size();
  d->pending.resize(at + static_cast<size_t>((n - skip) * SAMPLE_BYTES));
  unsigned char* p = d->pending.data() + at;
  if (!planar) {
    std::memcpy(p, f->data[0] + skip * SAMPLE_BYTES, static_cast<size_t>((n - skip) * SAMPLE_BYTES));
  } else {
    const int16_t* left = reinterpret_cast<const int16_t*>(f->extended_data[0]);
    const int16_t* right = reinterpret_cast<const int16_t*>(f->extended_data[1]);
    for (int64_t i = skip; i < n; ++i, p += SAMPLE_BYTES) {
      put16(p, left[i]);
      put16(p + 2, right[i]);
    }
  }
  s->av->frame_unref(f);
  return true;
}

bool seek_from_start(DecodedAudio* audio, std::string* err);

// A seek that cannot be made, or lands past its target (a wrong index):
// from now on, places are reached from the start, decoding on.
bool decode_on_from_start(DecodedAudio* audio, std::string* err) {
  Decoder* d = audio->decoder.get();
  d->seeks_fail = true;
  d->pending.clear();
  d->position = 0;
  return seek_from_start(audio, err);
}

// Puts at least one more frame onto `pending` (nothing at the end).
bool ffmpeg_decode_more(DecodedAudio* audio, std::string* err) {
  FfmpegState* s = state_of(audio);
  Decoder* d = audio->decoder.get();
  const FfmpegLibrary* av = s->av;
  size_t had = d->pending.size();
  while (d->pending.size() == had && !s->ended) {
    LOGGED[0] = '\0';
    int r = av->receive_frame(s->codec, s->frame);
    if (r == 0) {
      if (!take_frame(audio, err)) return false;
      if (s->packet_byte >= 0) d->whole_frames_end = s->packet_byte + s->packet_bytes;
      continue;
    }
    if (r == AVERROR_EOF) {
      s->ended = true;
      break;
    }
    if (r != AVERROR(EAGAIN) || s->draining) return decode_fault(audio, r, err);
    r = av->read_frame(s->format, s->packet);
    if (r == AVERROR_EOF) {
      s->draining = true;
      if ((r = av->send_packet(s->codec, nullptr)) < 0) return decode_fault(audio, r, err);
      continue;
    }
    if (r < 0) {
      d->frame_damaged = true;
      *err = d->read_error.empty() ? "the file cannot be read on " + place_of(s) + " (" + reason_of(s, d, r) +
                                         "): the file is damaged"
                                   : d->read_error;
      return false;
    }
    if (s->packet->stream_index != s->stream) {
      av->packet_unref(s->packet);
      continue;
    }
    int64_t pts = s->packet->pts != AV_NOPTS_VALUE ? s->packet->pts : s->packet->dts;
    if (s->aligning) {
      // The first frame after a seek says where it begins; one past the
      // target means the index is wrong: from the start, decoding on.
      s->aligning = false;
      if (pts == AV_NOPTS_VALUE || sample_of(s, pts) > s->target) {
        av->packet_unref(s->packet);
        if (!decode_on_from_start(audio, err)) return false;
        had = 0;
        continue;
      }
      s->next_sample = sample_of(s, pts);
    }
    s->packet_sample = pts != AV_NOPTS_VALUE ? sample_of(s, pts) : s->next_sample;
    s->packet_byte = s->packet->pos;
    s->packet_bytes = s->packet->size;
    r = av->send_packet(s->codec, s->packet);
    av->packet_unref(s->packet);
    if (r < 0) return decode_fault(audio, r, err);
  }
  return true;
}

// From the file's first byte again: the contexts opened anew, so that no
// state of a seek or of the stream's end is left in them.
bool seek_from_start(DecodedAudio* audio, std::string* err) {
  FfmpegState* s = state_of(audio);
  close_streams(s);
  return open_streams(s, audio->decoder.get(), audio->row->shown, err);
}

bool ffmpeg_seek(DecodedAudio* audio, int64_t sample, std::string* err) {
  FfmpegState* s = state_of(audio);
  Decoder* d = audio->decoder.get();
  if (sample == 0) return seek_from_start(audio, err);
  if (d->seeks_fail) return decode_on_from_start(audio, err);
  LOGGED[0] = '\0';
  int r = s->av->seek_frame(s->format, s->stream, pts_of(s, sample), AVSEEK_FLAG_BACKWARD);
  if (r < 0) {
    if (!d->read_error.empty()) {
      *err = d->read_error;
      return false;
    }
    return decode_on_from_start(audio, err);
  }
  s->av->flush_buffers(s->codec);
  s->target = sample;
  s->aligning = true;
  s->draining = s->ended = false;
  return true;
}

bool ffmpeg_check_end(DecodedAudio* audio, std::string* err) {
  FfmpegState* s = state_of(audio);
  Decoder* d = audio->decoder.get();
  for (;;) {
    if (d->position + static_cast<int64_t>(d->pending.size()) > audio->bytes) {
      *err = "it holds more audio than its header says (" + std::to_string(audio->bytes) + " Bytes)";
      return false;
    }
    if (s->ended) break;
    if (!ffmpeg_decode_more(audio, err)) return false;
  }
  d->needs_seek = true;
  return true;
}

void ffmpeg_close(Decoder* d) {
  FfmpegState* s = static_cast<FfmpegState*>(d->state);
  if (s->av) close_streams(s);
  delete s;
  d->state = nullptr;
}

bool open_ffmpeg(DecodedAudio* audio, std::string* err) {
  Decoder* d = audio->decoder.get();
  FfmpegState* s = new FfmpegState;
  d->state = s;
  s->kind = kind_of(audio->row);
  s->av = ffmpeg_library(err);
  if (!s->av || !open_streams(s, d, audio->row->shown, err)) return false;
  const AVCodecContext* c = s->codec;
  const AVStream* stream = s->format->streams[s->stream];
  audio->wave.format_tag = 1;
  audio->wave.pcm = true;
  audio->wave.found = true;
  audio->wave.channels = static_cast<uint16_t>(c->ch_layout.nb_channels);
  audio->wave.sample_rate = static_cast<uint32_t>(c->sample_rate);
  int bits = c->bits_per_raw_sample > 0 ? c->bits_per_raw_sample : 8 * s->av->bytes_per_sample(c->sample_fmt);
  audio->wave.bits = static_cast<uint16_t>(bits);
  if (c->sample_rate <= 0 || stream->duration == AV_NOPTS_VALUE || stream->duration < 0 || s->time_base.num <= 0 ||
      s->time_base.den <= 0) {
    *err = "its header does not say how long its audio is";
    return false;
  }
  audio->bytes = sample_of(s, s->first_pts + stream->duration) * SAMPLE_BYTES;
  // A format without an index of its frames is decoded in order.
  if (!s->kind->exact_seek) d->seeks_fail = true;
  return true;
}

uint32_t le32_at(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Feeds the file's bytes [from, from + count) to `md5`; false with `err` set.
bool md5_of_bytes(int fd, int64_t from, int64_t count, MD5_CTX* md5, std::string* err) {
  std::vector<unsigned char> buffer(1 << 20);
  while (count > 0) {
    int64_t n = count < static_cast<int64_t>(buffer.size()) ? count : static_cast<int64_t>(buffer.size());
    if (!read_exact(fd, buffer.data(), n, from, err)) return false;
    MD5_Update(md5, buffer.data(), static_cast<size_t>(n));
    from += n;
    count -= n;
  }
  return true;
}

// A Monkey's Audio file (from version 3.98 on) carries the MD5 of its own
// bytes, taken out of order: the original file's header, the frames and the
// original file's trailing bytes first, then its APE header and seek table.
bool ape_check_file(DecodedAudio* audio, std::string* err) {
  Decoder* d = audio->decoder.get();
  unsigned char head[10];
  int64_t at = 0;
  // An ID3v2 tag before it is passed over, as the scan passes it.
  if (d->file_size >= 10) {
    if (!read_exact(d->fd, head, 10, 0, err)) return false;
    at = id3_tag_end(head);
  }
  unsigned char desc[52];
  if (at + 52 > d->file_size) {
    *err = "its descriptor is cut short";
    return false;
  }
  if (!read_exact(d->fd, desc, 52, at, err)) return false;
  if (std::memcmp(desc, "MAC ", 4) != 0) return true;  // not where the tag's end says: the demuxer found it
  unsigned version = desc[4] | desc[5] << 8;
  static const unsigned char NONE[16] = {};
  if (version < 3980 || std::memcmp(desc + 36, NONE, 16) == 0) return true;  // no MD5 in it
  int64_t descriptor = le32_at(desc + 8), header = le32_at(desc + 12), seek_table = le32_at(desc + 16);
  int64_t header_data = le32_at(desc + 20), frames = le32_at(desc + 24) | int64_t(le32_at(desc + 28)) << 32;
  int64_t terminating = le32_at(desc + 32);
  int64_t head_at = at + descriptor, data_at = head_at + header + seek_table;
  if (data_at + header_data + frames + terminating > d->file_size) {
    *err = "it is cut short: its descriptor says more bytes than the file holds";
    return false;
  }
  MD5_CTX md5;
  MD5_Init(&md5);
  if (!md5_of_bytes(d->fd, data_at, header_data + frames + terminating, &md5, err) ||
      !md5_of_bytes(d->fd, head_at, header + seek_table, &md5, err))
    return false;
  unsigned char digest[16];
  MD5_Final(digest, &md5);
  if (std::memcmp(digest, desc + 36, 16) != 0) {
    *err = "its bytes do not match the MD5 checksum of its header: the file is damaged";
    return false;
  }
  return true;
}

}  // namespace

const DecoderRow APE_IN = {"Monkey's Audio (APE)", "APE", ".ape", "MAC ", true, open_ffmpeg, ffmpeg_decode_more,
                           ffmpeg_seek, ffmpeg_check_end, ffmpeg_close, 0, ffmpeg_available, ape_check_file};
const DecoderRow ALAC_IN = {"ALAC", "ALAC", ".m4a", "ftyp", false, open_ffmpeg, ffmpeg_decode_more,
                            ffmpeg_seek, ffmpeg_check_end, ffmpeg_close, 4, ffmpeg_available, nullptr};
const DecoderRow TTA_IN = {"TTA", "TTA", ".tta", "TTA1", true, open_ffmpeg, ffmpeg_decode_more,
                           ffmpeg_seek, ffmpeg_check_end, ffmpeg_close, 0, ffmpeg_available, nullptr};
const DecoderRow TAK_IN = {"TAK", "TAK", ".tak", "tBaK", true, open_ffmpeg, ffmpeg_decode_more,
                           ffmpeg_seek, ffmpeg_check_end, ffmpeg_close, 0, ffmpeg_available, nullptr};
