/*
 * Turns a count of audio bytes into the 44 header bytes and can lay them over the start of an open
 * file. make_wav_header joins the step that checks the size and fills the two lengths to the step
 * that places them, and rewrite_wav_header writes the result, so a size that does not fit is
 * refused before the file is touched.
 */
#include "convert/wav_header.h"

#include <cerrno>
#include <unistd.h>

#include <cstring>

namespace {

void put_u16_le(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put_u32_le(unsigned char* p, uint32_t v) {
  put_u16_le(p, v & 0xFFFF);
  put_u16_le(p + 2, v >> 16);
}

}  // namespace

bool build_wav_header(int64_t file_size, WavHeader* header) {
  // The largest size let through is 4294967259: with 36 added it is 4294967295, the top of 32
  // bits, so neither cast below loses bits.
  if (file_size < 0 || file_size > WAV_MAX_DATA_BYTES) return false;
  header->data_length = static_cast<uint32_t>(file_size);
  // 36 = the rest of the header after the RIFF length field.
  header->riff_length = static_cast<uint32_t>(file_size + 36);
  return true;
}

void encode_wav_header(const WavHeader& header, unsigned char bytes[WAV_HEADER_BYTES]) {
  std::memcpy(bytes + 0, "RIFF", 4);
  put_u32_le(bytes + 4, header.riff_length);
  std::memcpy(bytes + 8, "WAVE", 4);
  std::memcpy(bytes + 12, "fmt ", 4);
  put_u32_le(bytes + 16, 16);      // format chunk length
  put_u16_le(bytes + 20, 1);       // PCM
  put_u16_le(bytes + 22, 2);       // channels
  put_u32_le(bytes + 24, 44100);   // samples per second
  put_u32_le(bytes + 28, 176400);  // bytes per second: 44100 * 4
  put_u16_le(bytes + 32, 4);       // bytes per frame: 2 channels * 2 bytes
  put_u16_le(bytes + 34, 16);      // bits per sample
  std::memcpy(bytes + 36, "data", 4);
  put_u32_le(bytes + 40, header.data_length);
}

bool make_wav_header(int64_t data_bytes, unsigned char bytes[WAV_HEADER_BYTES]) {
  WavHeader h;
  if (!build_wav_header(data_bytes, &h)) return false;
  encode_wav_header(h, bytes);
  return true;
}

bool rewrite_wav_header(int fd, int64_t data_bytes) {
  unsigned char bytes[WAV_HEADER_BYTES];
  if (!make_wav_header(data_bytes, bytes)) {
    errno = EFBIG;
    return false;
  }
  // pwrite leaves the descriptor's file position where it was. A short write counts as failure.
  return pwrite(fd, bytes, WAV_HEADER_BYTES, 0) == WAV_HEADER_BYTES;
}
