#include "common/wave_format.h"

bool is_cd_audio(const WaveFormat& format) {
  return format.pcm && format.channels == 2 && format.sample_rate == 44100 && format.bits == 16;
}
