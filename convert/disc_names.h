// The names and tags of a disc from the CTDB's metadata, where its sheet
// lacks them: the disc's and each track's TITLE and PERFORMER (set, and
// carried into the sheet written for the tracks), the date, the genre and
// the release's label, catalog number and barcode as tags.
#pragma once

#include <string>
#include <vector>

#include "convert/cue.h"
#include "verify/ctdb.h"

// Fills what `sheet` lacks from `m`; its track list (of the disc's audio
// tracks, in order: `audio_numbers`) only where it has their count.
// `extra_tags` gets the tags no sheet field holds ("LABEL=..."). Whether
// anything was taken.
bool take_metadata(CueSheet* sheet, const std::vector<int>& audio_numbers, const CtdbMetadata& m,
                   std::vector<std::string>* extra_tags);

// "MusicBrainz", "Discogs", "FreeDB": the source as people name it.
std::string metadata_source_name(const std::string& source);
