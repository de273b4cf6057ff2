// Compressed audio that a library decodes, FLAC (libFLAC) and WavPack
// (libwavpack): read as the 16-bit stereo PCM bytes it holds, from any byte
// on. Reading goes forward frame by frame; another place costs a seek.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/scan.h"

struct Decoder;  // the library's state
struct DecoderClose {
  void operator()(Decoder* decoder) const;
};

struct DecoderRow;

struct DecodedAudio {
  const DecoderRow* row = nullptr;
  const char* format = nullptr;  // "FLAC" or "WavPack": the row's
  WaveFormat wave;               // what the file holds, as a WAV's `fmt ` chunk would say it
  int64_t bytes = 0;             // the audio as 16-bit stereo PCM, as long as the header says
  std::unique_ptr<Decoder, DecoderClose> decoder;
};

// A format decoded here: its name (as the scan tells it), the word
// veslin's table shows, the extension its files are named with, and its
// decoder's steps (open on the file, decode the next frames, seek to a
// sample, check the stream's end). A new decoder is one more row.
struct DecoderRow {
  const char* format;
  const char* shown;
  const char* extension;
  bool (*open)(DecodedAudio* audio, std::string* err);
  bool (*decode_more)(DecodedAudio* audio, std::string* err);
  bool (*seek)(DecodedAudio* audio, int64_t sample, std::string* err);
  bool (*check_end)(DecodedAudio* audio, std::string* err);
};
extern const DecoderRow DECODERS[];
extern const size_t DECODER_COUNT;

// The row of `format` (a SoundExtent's `compressed`), or null.
const DecoderRow* find_decoder(const char* format);

// Whether `format` (a SoundExtent's `compressed`) is one that is decoded here.
bool is_decoded_format(const char* format);

// Opens `format`'s decoder on `fd`, which the caller keeps open while the
// audio is read. False with `err` set when the file cannot be decoded, does
// not say how long its audio is, or holds less or more than that. A format
// other than 16-bit stereo at 44100 Hz is opened: `wave` says what it is.
bool decoded_open(DecodedAudio* audio, int fd, const char* format, std::string* err);

// The audio's bytes [offset, offset + n), within `bytes`, into `buffer`.
// False with `err` set (the decoder's reason: a damaged frame or block, a
// failed MD5 check once a FLAC file was decoded whole).
bool decoded_read(DecodedAudio* audio, int64_t offset, unsigned char* buffer, int64_t n, std::string* err);

// More decoders than this gain nothing: the MD5 of the whole audio, taken in
// order, is then the slowest part, and memory stays bounded.
constexpr int MOST_DECODERS = 8;

// A whole pass over the audio follows, read in order (from any byte): a
// FLAC or WavPack file is then decoded in ranges on `threads` threads (at
// most MOST_DECODERS), from the pass's first read on, and a FLAC file's MD5
// of the whole audio checked on the way. Reads elsewhere are served as
// before. Nothing for a file too short to gain.
void decoded_begin_pass(DecodedAudio* audio, int threads);

// The cue sheet a FLAC file carries, as sheet text: its CUESHEET metadata
// block (its FILE the file itself), else a CUESHEET tag. False for a file
// that is not FLAC or carries none.
bool embedded_cue_sheet(const char* path, std::string* text);

// The end checks (nothing after the audio its header says, a FLAC file's
// MD5 where it was decoded whole) of a file that has not been read to its
// end since it was opened: the rest is decoded on. False with `err` set.
bool decoded_finish(DecodedAudio* audio, std::string* err);
