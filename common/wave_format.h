// What a WAV file's `fmt ` chunk says of its audio, or a decoder's header:
// the one record every input's format is told in.
#pragma once

#include <cstdint>
#include <string>

// The `fmt ` chunk of a WAV file, where one was found (else all 0).
struct WaveFormat {
  uint16_t format_tag = 0;  // 1 = PCM; 0xFFFE = extensible, see `pcm`
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits = 0;
  bool pcm = false;         // integer PCM, plain or extensible
  bool found = false;       // a whole `fmt ` chunk came before the data
};

// True for a `fmt ` chunk found before the data that says 16-bit stereo
// PCM at 44100 Hz.
bool is_cd_audio(const WaveFormat& format);

// A WAV (or decoded) input's format in words, as "mono, 24 bits, 48000 Hz".
std::string format_words(const WaveFormat& f);
