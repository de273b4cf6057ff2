// A disc's tracks written on several threads, for a format whose writing
// costs far more than its reading (FLAC): one reader hands each track's
// shifted audio, in order, to a thread of its own that sums and encodes it,
// with a few chunks at most waiting for each; the tracks are committed in
// order, so that ESC, a signal or a failure leave whole tracks before it.
#pragma once

#include <string>
#include <vector>

#include "convert/engine.h"
#include "convert/sink.h"
#include "convert/track_writer.h"

struct TrackPool {
  AudioSource* source = nullptr;  // not decoded: read at any place, cheaply
  std::vector<TrackJob>* jobs = nullptr;  // summed, their paths checked
  const OutputFormat* format = nullptr;
  bool may_replace = false;
  int level = 5;
  std::vector<std::vector<std::string>> tags;  // each job's, "NAME=value"
  const Picture* picture = nullptr;             // every track's front cover, or none
  int threads = 2;                // tracks encoded at once
  CopyProgress progress;
  // Prints a track's line up to its counter, when the reading reaches it.
  void (*heading)(void* context, const TrackJob& job) = nullptr;
  void* context = nullptr;
  HeldTracks* held = nullptr;     // the note of the tracks replaced
  bool hold = false;              // the tracks are left in `held`, their files ended, not committed
};

// Writes every job: 0, 1 after a failure (said), -1 after ESC. The jobs'
// files, `written` and sums are what one thread writing them in order would
// have left: the tracks before the one that failed or was broken off whole,
// it kept shorter after ESC (or left as it was), none after it.
int pool_write_tracks(const TrackPool& pool);
