// Compressed audio that a library decodes, behind one row a format: read as
// the 16-bit stereo PCM bytes it holds, from any byte on. This core knows no
// format: it keeps the decoded bytes not yet handed out, reaches a place by
// decoding on or by the row's seek, and checks the stream's last sample and
// its end; each row (flac_in, wavpack_in) decodes, seeks and checks its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/wave_format.h"

struct DecoderRow;

// What every row works on: the file as the library reads it, the decoded
// audio not yet handed out, and the row's own state. Used by one thread.
struct Decoder {
  const DecoderRow* row = nullptr;
  int fd = -1;
  int64_t file_size = 0;
  int64_t file_at = 0;      // the library reads from here on
  std::string read_error;   // the system's reason, where a read of the file failed
  // Decoded audio not yet handed out: the bytes [position, position + pending.size()).
  std::vector<unsigned char> pending;
  int64_t position = 0;
  bool end_checked = false;  // read to its end since it was opened, and the end checks passed
  bool seeks_fail = false;   // a seek failed (a wrong seek table): places are reached by decoding on
  bool frame_damaged = false;  // the row met a frame it cannot decode (not the stream's end)
  int64_t whole_frames_end = 0;  // the file's byte after the last frame decoded whole, where the row tells it
  bool needs_seek = false;   // the row's stream ended (its end checked): a seek starts it again
  bool file_checked = false; // the row's checksum of the file's own bytes passed
  unsigned char header_md5[16] = {};  // the MD5 of the audio the header holds (all zero: none)
  void* state = nullptr;     // the row's own, ended by its close
  ~Decoder();
};

struct DecodedAudio {
  const DecoderRow* row = nullptr;
  const char* format = nullptr;  // "FLAC", "WavPack", ...: the row's
  WaveFormat wave;               // what the file holds, as a WAV's `fmt ` chunk would say it
  int64_t bytes = 0;             // the audio as 16-bit stereo PCM, as long as the header says
  std::unique_ptr<Decoder> decoder;
};

// A format decoded here: its name, the word veslin's table shows, the
// extension its files are named with, the marker its files begin with, and
// its decoder's steps. open makes the row's state and reads the header into
// `wave` and `bytes`; decode_more puts at least one more frame onto
// `pending` (nothing at the end of the stream); seek makes `sample` the next
// to decode (from 0: where a whole pass's own check holds again); check_end
// says whether the stream ends where its header says, once read to there;
// close ends the state. False with `err` set: the library's reason.
struct DecoderRow {
  const char* format;
  const char* shown;
  const char* extension;
  const char* marker;  // four bytes at the file's start
  bool after_tag;      // the marker may follow an ID3 tag (as taggers put before some files)
  bool (*open)(DecodedAudio* audio, std::string* err);
  bool (*decode_more)(DecodedAudio* audio, std::string* err);
  bool (*seek)(DecodedAudio* audio, int64_t sample, std::string* err);
  bool (*check_end)(DecodedAudio* audio, std::string* err);
  void (*close)(Decoder* decoder);
  int marker_at = 0;  // where the marker lies (an MP4 file's "ftyp" follows its first box's size)
  // Whether the row's library can be loaded; false with the reason and the
  // package that brings it. Null: always.
  bool (*available)(std::string* why) = nullptr;
  // A checksum of the file's own bytes (not of its audio), checked once per
  // file before anything made from it is kept. Null: none.
  bool (*check_file)(DecodedAudio* audio, std::string* err) = nullptr;
};

// The file's bytes for a library, `count` from `file_at` on (fewer at the
// end); -1 after a read failure, whose reason is kept in `read_error`.
int64_t decoder_read_file(Decoder* decoder, void* buffer, int64_t count);

// Where the audio after a well-formed ID3v2 tag (as taggers put before
// some files) begins, given the file's first 10 bytes; 0 where they hold no
// such tag.
int64_t id3_tag_end(const unsigned char head[10]);

// A 16-bit sample value, little-endian.
inline void put16(unsigned char* p, int32_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

// Opens `row`'s decoder on `fd`, which the caller keeps open while the audio
// is read. False with `err` set when the file cannot be decoded, does not
// say how long its audio is, or holds less or more than that. A format other
// than 16-bit stereo at 44100 Hz is opened: `wave` says what it is.
bool decoded_open(DecodedAudio* audio, int fd, const DecoderRow* row, std::string* err);

// The audio's bytes [offset, offset + n), within `bytes`, into `buffer`.
// False with `err` set (the decoder's reason: a damaged frame or block, a
// failed MD5 check once a FLAC file was decoded whole).
bool decoded_read(DecodedAudio* audio, int64_t offset, unsigned char* buffer, int64_t n, std::string* err);

// The end checks (nothing after the audio its header says, a FLAC file's
// MD5 where it was decoded whole) of a file that has not been read to its
// end since it was opened: the rest is decoded on. False with `err` set.
bool decoded_finish(DecodedAudio* audio, std::string* err);

// The row's checksum of the file's own bytes, where it has one, once.
// False with `err` set.
bool decoded_check_file(DecodedAudio* audio, std::string* err);

// Whether the header says the audio's MD5.
bool decoded_has_md5(const DecodedAudio& audio);
