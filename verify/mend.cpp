/*
 * Finds the damaged words of a disc from recovery values and works out the CRC the disc would have
 * once they are corrected. The recovery data is first tied to an entry by its codeword 0, then the
 * disc's bytes go through a pass, straight or as separately summed parts. The finish XORs the
 * pass's values with the stored ones, solves codeword by codeword and yields patches, which the
 * caller applies. Bytes and parts must come in disc order, because `taken` is the pass's only
 * record of position.
 */
#include "verify/mend.h"

#include <algorithm>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <zlib.h>

namespace {

// Rows a pass holds before it sums them: 564 KB, in a core's cache.
constexpr int64_t MEND_ROWS_HELD = 24;

// An entry's syndrome: its npar values of codeword 0; false where it has none.
bool syndrome_of(const CtdbEntry& e, std::vector<uint16_t>* values) {
  if (e.syndrome.empty() || e.syndrome.size() % 4 != 0) return false;
  std::vector<unsigned char> bytes(e.syndrome.size());
  int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(e.syndrome.data()),
                          static_cast<int>(e.syndrome.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as decoded bytes, so the '=' signs are taken off. Eight values
  // are 16 bytes, or 24 characters ending in "==": n is 18, length 16.
  size_t length = static_cast<size_t>(n) - static_cast<size_t>(std::count(e.syndrome.end() - 2, e.syndrome.end(), '='));
  values->clear();
  for (size_t i = 0; i + 1 < length; i += 2) values->push_back(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return !values->empty();
}

// What XORing `value` into the two bytes at `at` of a range of `length`
// bytes does to the range's CRC: the CRC is affine, so the change moves on
// to the range's end by the bytes after it.
uint32_t crc_change(uint16_t value, int64_t at, int64_t length) {
  unsigned char patch[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
  unsigned char zero[2] = {0, 0};
  // XORing with the CRC of two zero bytes cancels the CRC's initial and final constants, leaving
  // only the effect of the changed bits.
  uLong alone = crc32(0, patch, 2) ^ crc32(0, zero, 2);
  return static_cast<uint32_t>(crc32_combine(alone, 0, static_cast<z_off_t>(length - at - 2)));
}

}  // namespace

// With edges of 5880 samples this is bytes 23520 to 23520 * (strides - 1), the same span as the
// codewords' rows, which lets a part's CRC join the pass's.
void disc_crc_range(int64_t samples, int64_t* from, int64_t* to) {
  *from = 4 * CTDB_EDGE_SAMPLES;
  *to = 4 * (samples - CTDB_EDGE_SAMPLES - samples % CTDB_EDGE_SAMPLES);
}

bool mend_data_of_file(const std::string& data, const std::vector<CtdbEntry>& entries, MendData* mend,
                       std::string* why) {
  int npar = static_cast<int>(data.size() / RECOVERY_VALUE_BYTES);
  if (data.size() % RECOVERY_VALUE_BYTES != 0 || (npar != 4 && npar != 8 && npar != 16)) {
    *why = "it is not recovery data: " + std::to_string(data.size()) + " Bytes, not 4, 8 or 16 x 23520";
    return false;
  }
  std::vector<const CtdbEntry*> order;
  for (const CtdbEntry& e : entries) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(),
                   [](const CtdbEntry* a, const CtdbEntry* b) { return a->confidence > b->confidence; });
  for (const CtdbEntry* e : order) {
    std::vector<uint16_t> syndrome;
    // An entry may hold more values than the file: a file of npar 8 is matched against the first 8
    // of an entry's 16.
    if (!syndrome_of(*e, &syndrome) || static_cast<int>(syndrome.size()) < npar) continue;
    bool same = true;
    for (int i = 0; i < npar && same; ++i) {
      size_t at = static_cast<size_t>(i) * RECOVERY_VALUE_BYTES;
      same = syndrome[static_cast<size_t>(i)] ==
             static_cast<uint16_t>(static_cast<unsigned char>(data[at]) | (static_cast<unsigned char>(data[at + 1]) << 8));
    }
    if (!same) continue;
    // This points into the caller's `entries`, which must outlive `mend` and stay unmoved.
    mend->entry = e;
    mend->npar = npar;
    mend->values.resize(static_cast<size_t>(npar) * RECOVERY_STRIDE);
    for (size_t v = 0; v < mend->values.size(); ++v)
      mend->values[v] = static_cast<uint16_t>(static_cast<unsigned char>(data[2 * v]) |
                                              (static_cast<unsigned char>(data[2 * v + 1]) << 8));
    return true;
  }
  *why = "it belongs to none of the entries of this disc";
  return false;
}

bool mend_pass_start(MendPass* pass, int64_t disc_bytes, int npar, std::string* why) {
  *pass = MendPass();
  if (!recovery_layout(disc_bytes / 2, &pass->layout)) {
    *why = "the disc is too short or too long for recovery data";
    return false;
  }
  pass->bytes = disc_bytes;
  recovery_start(&pass->rip, npar);
  disc_crc_range(disc_bytes / 4, &pass->crc_from, &pass->crc_to);
  pass->rows.reserve(static_cast<size_t>(MEND_ROWS_HELD * RECOVERY_VALUE_BYTES));
  return true;
}

uint32_t mend_crc_of(const MendPass& pass, uint32_t crc, int64_t at, const unsigned char* data, int64_t n) {
  // Clips the piece to the CRC's range. For at = 0, n = 100003 and crc_from = 23520, the 76483
  // bytes from data + 23520 are added; a piece wholly outside returns `crc` as it came.
  int64_t a = std::max(at, pass.crc_from), b = std::min(at + n, pass.crc_to);
  return a < b ? libdeflate_crc32(crc, data + (a - at), static_cast<size_t>(b - a)) : crc;
}

void mend_pass_add(MendPass* pass, const unsigned char* data, int64_t n) {
  // The CRC goes first, as it needs the piece's position and mend_pass_add_rows moves `taken` on.
  pass->crc = mend_crc_of(*pass, pass->crc, pass->taken, data, n);
  mend_pass_add_rows(pass, data, n);
}

void mend_pass_add_rows(MendPass* pass, const unsigned char* data, int64_t n) {
  int64_t at = pass->taken;
  pass->taken += n;
  // Rows of the codewords only: the first stride is in none, nor the end.
  int64_t first = 2 * recovery_first_word(pass->layout), end = 2 * recovery_end_word(pass->layout);
  // Pieces may split rows. With first at 23520 on a long disc, an opening piece of 100003 bytes
  // has three rows summed in place and 5923 bytes held. Later pieces then fill the buffer to 24
  // rows, and once it is summed and empty, whole rows are again read in place.
  for (int64_t k = std::max(at, first); k < std::min(at + n, end);) {
    int64_t take = std::min(at + n, end) - k;
    // Whole rows summed where they lie, when none are held.
    if (pass->rows.empty() && take >= RECOVERY_VALUE_BYTES) {
      int64_t rows = take / RECOVERY_VALUE_BYTES;
      recovery_add_rows(&pass->rip, data + (k - at), rows);
      k += rows * RECOVERY_VALUE_BYTES;
      continue;
    }
    // Room is never zero here, since a full buffer is emptied at once, so each turn moves k
    // forward.
    int64_t room = MEND_ROWS_HELD * RECOVERY_VALUE_BYTES - static_cast<int64_t>(pass->rows.size());
    if (take > room) take = room;
    pass->rows.insert(pass->rows.end(), data + (k - at), data + (k - at) + take);
    k += take;
    // Rows are summed a batch at a time (the values stay in registers
    // across a batch), the last batch when the codewords end.
    if (static_cast<int64_t>(pass->rows.size()) == MEND_ROWS_HELD * RECOVERY_VALUE_BYTES || k == end) {
      // Both cases leave whole rows: a full buffer is 24 of them, and at the end the codewords'
      // span is itself a multiple of a row.
      int64_t rows = static_cast<int64_t>(pass->rows.size()) / RECOVERY_VALUE_BYTES;
      recovery_add_rows(&pass->rip, pass->rows.data(), rows);
      pass->rows.erase(pass->rows.begin(), pass->rows.begin() + rows * RECOVERY_VALUE_BYTES);
    }
  }
}

void mend_part_start(MendPart* part, int npar) {
  recovery_start(&part->sums, npar);
  part->crc = 0;
  part->bytes = 0;
}

void mend_part_add_rows(MendPart* part, const unsigned char* rows, int64_t count) {
  recovery_add_rows(&part->sums, rows, count);
  part->crc = libdeflate_crc32(part->crc, rows, static_cast<size_t>(count * RECOVERY_VALUE_BYTES));
  part->bytes += count * RECOVERY_VALUE_BYTES;
}

// The pass must hold no unsummed `rows`, which the join would not count, and the part must have
// the same npar. Both the sums and the CRC are first moved on by the part's length, so swapping
// two parts gives another result.
void mend_pass_join(MendPass* pass, const MendPart& part) {
  recovery_join(&pass->rip, part.sums);
  pass->crc = static_cast<uint32_t>(crc32_combine(pass->crc, part.crc, static_cast<z_off_t>(part.bytes)));
  // The first part starts after the leading stride, which no part carries: 77 rows joined to a
  // fresh pass leave `taken` at 78 * 23520.
  if (pass->taken < pass->crc_from) pass->taken = pass->crc_from;
  pass->taken += part.bytes;
}

void mend_finish(const MendPass& pass, const MendData& data, MendOutcome* outcome) {
  *outcome = MendOutcome();
  int npar = data.npar;
  std::vector<int64_t> last;  // the places of the last codeword mended: a burst's rows
  for (int64_t j = 0; j < RECOVERY_STRIDE; ++j) {
    uint16_t syndromes[RECOVERY_MOST_NPAR];
    // The values are linear in the words, so the XOR leaves those of the damage alone, all zero
    // for an undamaged codeword.
    for (int i = 0; i < npar; ++i) {
      size_t v = static_cast<size_t>(i * RECOVERY_STRIDE + j);
      syndromes[i] = static_cast<uint16_t>(pass.rip.values[v] ^ data.values[v]);
    }
    std::vector<int64_t> places;
    std::vector<uint16_t> values;
    if (!recovery_mend(syndromes, npar, pass.layout.length, &places, &values, &last)) {
      outcome->unmended.push_back(j);
      continue;
    }
    // An undamaged codeword keeps the earlier places as the hint; a wrong hint only costs the full
    // search.
    if (!places.empty()) last = places;
    // Place 0 is the disc's second stride. With a stride of 11760 words, codeword 77 at place 9 is
    // word 11760 + 77 + 9 * 11760 = 117677.
    for (size_t e = 0; e < places.size(); ++e)
      outcome->patches.push_back({RECOVERY_STRIDE + j + places[e] * RECOVERY_STRIDE, values[e]});
  }
  std::sort(outcome->patches.begin(), outcome->patches.end(),
            [](const MendPatch& a, const MendPatch& b) { return a.word < b.word; });
  uint32_t crc = pass.crc;
  int64_t length = pass.crc_to - pass.crc_from;
  // Changes to separate words add up by XOR, so the mended disc's CRC needs no second reading of
  // the audio.
  for (const MendPatch& p : outcome->patches) crc ^= crc_change(p.value, 2 * p.word - pass.crc_from, length);
  outcome->crc = crc;
  // Too much damage can still solve to wrong patches, so solving every codeword is not enough
  // without the CRC.
  outcome->matches = outcome->unmended.empty() && data.entry && crc == data.entry->crc32;
}
