/*
 * Turns a byte range of the shifted audio into reads of the FILEs behind it. source_read applies
 * the shift, zeroes what lies off the disc, has read_disc walk the segments for the rest, and
 * mends the patched bytes last. source_any_sound reads through source_read, so it judges the same
 * shifted and mended bytes.
 */
#include "convert/source.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/scan.h"

namespace {

constexpr int64_t SCAN_CHUNK_BYTES = READ_CHUNK_SECTORS * SECTOR_BYTES;

// The disc's own bytes [at, at + count), across FILEs.
bool read_disc(AudioSource* source, int64_t at, unsigned char* buffer, int64_t count, Failure* failure) {
  const std::vector<AudioSegment>& segments = source->segments;
  // Finds the last segment starting at or before `at`. The loop then steps forward one by one, so
  // segments must follow each other without gaps and the range must end inside the last.
  size_t s = 0;
  while (s + 1 < segments.size() && segments[s + 1].disc_offset <= at) ++s;
  while (count > 0) {
    const AudioSegment& seg = segments[s];
    int64_t inside = at - seg.disc_offset;
    // Takes what is left of this segment or of the request, whichever is less: with segments of
    // 7156 and 4712 bytes, 500 bytes at 7000 come as 156 and then 344.
    int64_t n = seg.length - inside < count ? seg.length - inside : count;
    if (seg.file < 0) {
      std::memset(buffer, 0, static_cast<size_t>(n));  // a sector's fill that no file holds
    } else {
      AudioInput& file = source->files[static_cast<size_t>(seg.file)];
      if (!audio_input_read(&file, seg.file_offset + inside, buffer, n, &failure->reason)) {
        failure->name = file.name;
        return false;
      }
    }
    buffer += n;
    at += n;
    count -= n;
    ++s;
  }
  return true;
}

}  // namespace

void source_single_file(AudioSource* source, AudioInput file) {
  AudioSegment whole;
  // The size is taken before std::move gives the file away below.
  whole.length = file.data_bytes;
  source->audio_bytes = file.data_bytes;
  source->segments.assign(1, whole);
  source->files.clear();
  source->files.push_back(std::move(file));
}

bool source_read(AudioSource* source, int64_t q, unsigned char* buffer, int64_t n, Failure* failure) {
  int64_t total = source->audio_bytes;
  int64_t from = q + source->read_offset, to = q + n + source->read_offset;
  // Zeros before the disc's start: with read_offset -4, q 0 and n 10, `from` is -4 and `to` 6, so
  // 4 zeros precede disc bytes 0 to 5. A range wholly before the disc is all lead.
  int64_t lead = from < 0 ? (to < 0 ? n : -from) : 0;
  std::memset(buffer, 0, static_cast<size_t>(lead));
  int64_t data_from = from + lead;
  int64_t data_to = to < total ? to : total;
  int64_t got = data_to > data_from ? data_to - data_from : 0;
  if (got > 0 && !read_disc(source, data_from, buffer + lead, got, failure)) return false;
  std::memset(buffer + lead + got, 0, static_cast<size_t>(n - lead - got));
  const std::vector<SourcePatch>& patches = source->patches;
  // Patch positions count in the shifted audio, not on the disc. The binary search needs them
  // sorted by `at`.
  auto p = std::lower_bound(patches.begin(), patches.end(), q,
                            [](const SourcePatch& patch, int64_t at) { return patch.at < at; });
  for (; p != patches.end() && p->at < q + n; ++p) buffer[p->at - q] ^= p->value;
  return true;
}

void source_begin_pass(AudioSource* source, int threads) {
  for (AudioInput& f : source->files) audio_input_begin_pass(&f, threads);
}

bool source_decoded(const AudioSource& source) {
  for (const AudioInput& input : source.files)
    if (audio_input_decoded(input)) return true;
  return false;
}

bool source_finish(AudioSource* source, Failure* failure) {
  for (AudioInput& input : source->files) {
    // The first FILE that fails ends the checks and gives its name to the failure.
    if (audio_input_finish(&input, &failure->reason)) continue;
    failure->name = input.name;
    return false;
  }
  return true;
}

bool source_any_sound(AudioSource* source, int64_t from, int64_t to, bool* sound, Failure* failure) {
  std::vector<unsigned char> buffer(static_cast<size_t>(SCAN_CHUNK_BYTES));
  *sound = false;
  // Stops after the chunk that holds the first non-zero byte; an empty range reads nothing and
  // leaves `sound` false.
  for (int64_t q = from; q < to && !*sound; q += SCAN_CHUNK_BYTES) {
    int64_t n = to - q < SCAN_CHUNK_BYTES ? to - q : SCAN_CHUNK_BYTES;
    if (!source_read(source, q, buffer.data(), n, failure)) return false;
    for (int64_t i = 0; i < n && !*sound; ++i) *sound = buffer[static_cast<size_t>(i)] != 0;
  }
  return true;
}
