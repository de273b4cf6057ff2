/*
 * Tests a format record for CD audio and puts a record into words for messages; neither function
 * changes it.
 */
#include "common/wave_format.h"

#include <cstdio>

bool is_cd_audio(const WaveFormat& format) {
  return format.pcm && format.channels == 2 && format.sample_rate == 44100 && format.bits == 16;
}

std::string format_words(const WaveFormat& f) {
  if (!f.found) return "no fmt chunk before its data";
  // Zero channels fall through to "several channels". A float file may read "not PCM, stereo, 32
  // bits, 44100 Hz".
  std::string channels = f.channels == 1   ? "mono"
                         : f.channels == 2 ? "stereo"
                         : f.channels > 2  ? std::to_string(f.channels) + " channels"
                                           : "several channels";
  char text[96];
  std::snprintf(text, sizeof text, "%s%s, %u bits, %u Hz", f.pcm ? "" : "not PCM, ", channels.c_str(),
                static_cast<unsigned>(f.bits), static_cast<unsigned>(f.sample_rate));
  return text;
}
