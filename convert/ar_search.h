// The shift at which a rip matches the AccurateRip database, from the one
// rip: each track's sector 450 summed at every shift within +/-5880 samples
// by a sliding sum, held against the sector-450 checksums of the database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/accuraterip.h"
#include "convert/engine.h"
#include "convert/source.h"

// Shifts looked at, either way, in samples.
constexpr int64_t AR_SEARCH_SAMPLES = 5880;

// The sector-450 checksum (sum of k * v for the 588 samples, low 32 bits)
// of the samples at `samples`[d .. d + 588) for every d in [0, count - 587);
// `sums` gets one value per d.
void sector450_sums(const uint32_t* samples, size_t count, std::vector<uint32_t>* sums);

// The further read offset in bytes (a whole number of samples, not 0) at
// which the tracks with a known sector-450 checksum agree: at least one, and
// two where the disc has two such tracks; of several, the one of the highest
// summed confidence. False when none is found (`err` empty), or on a read
// failure (`name` and `err` set).
bool find_database_shift(AudioSource* source, const std::vector<TrackJob>& jobs,
                         const std::vector<ArChunk>& chunks, int64_t* further_bytes, std::string* name,
                         std::string* err);
