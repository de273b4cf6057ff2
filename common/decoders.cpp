/*
 * Finds a format's row in one fixed array, by its exact name or by the marker bytes at a file's
 * start; the first row that matches is taken, and null means none does.
 */
#include "common/decoders.h"

#include <cstring>

#include "common/ffmpeg_in.h"
#include "common/flac_in.h"
#include "common/wavpack_in.h"

const DecoderRow* const DECODERS[] = {&FLAC_IN, &WAVPACK_IN, &APE_IN, &ALAC_IN, &TTA_IN, &TAK_IN};
const size_t DECODER_COUNT = sizeof DECODERS / sizeof DECODERS[0];

const DecoderRow* find_decoder(const char* format) {
  for (const DecoderRow* row : DECODERS)
    if (format && std::strcmp(format, row->format) == 0) return row;
  return nullptr;
}

bool is_decoded_format(const char* format) { return find_decoder(format) != nullptr; }

const DecoderRow* decoder_of_marker(const unsigned char* head, int count, bool after_tag) {
  // The length is tested before the bytes are compared, so `head` is not read past `count`: a
  // marker at 4 needs 8 bytes.
  for (const DecoderRow* row : DECODERS)
    if ((!after_tag || row->after_tag) && row->marker_at + 4 <= count &&
        std::memcmp(head + row->marker_at, row->marker, 4) == 0)
      return row;
  return nullptr;
}

bool decoder_missing(const char* compressed, std::string* why) {
  const DecoderRow* row = find_decoder(compressed);
  return row && row->available && !row->available(why);
}
