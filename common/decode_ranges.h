// A whole pass over a decoded file in ranges of 1 MB of audio: each worker
// decodes a range of its own through a second opening of the file (a seek
// of its own, then on), a few ranges ahead of the reader; the reader takes
// them in order, and the MD5 of the whole audio is taken on a thread of its
// own as they come, where the header has one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/decoded.h"

// More decoders than this gain nothing: the MD5 of the whole audio, taken in
// order, is then the slowest part, and memory stays bounded.
constexpr int MOST_DECODERS = 8;

struct RangePool;
struct RangePoolEnd {
  void operator()(RangePool* pool) const;
};

// One file's pass in ranges: asked for, then running from its first read.
struct DecodePass {
  int threads = 0;  // asked for by decode_pass_begin, until the pass's first read
  std::unique_ptr<RangePool, RangePoolEnd> pool;
};

// A whole pass over `audio` follows, read in order (from any byte): it is
// then decoded in ranges on `threads` threads (at most MOST_DECODERS), from
// the pass's first read on. Nothing for a file too short to gain.
void decode_pass_begin(DecodePass* pass, DecodedAudio* audio, int threads);

// A read of the pass: from its ranges where the pool holds it (`served`),
// else left to the file's own decoder (a read back before the ranges, or a
// wrong seek table: the pass then goes on in order). False with `err` set
// at a damaged range, or the whole audio's MD5 not the header's.
bool decode_pass_read(DecodePass* pass, DecodedAudio* audio, int64_t offset, unsigned char* buffer, int64_t n,
                      bool* served, std::string* err);

// The end checks of a file read through a pass: every range decoded, and the
// MD5 that of the header; then those of the file itself (decoded on where
// the pass could not serve it). False with `err` set.
bool decode_pass_finish(DecodePass* pass, DecodedAudio* audio, std::string* err);
