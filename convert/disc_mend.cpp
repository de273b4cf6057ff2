#include "convert/disc_mend.h"

#include <algorithm>
#include <cstdio>

#include "common/cd_audio.h"
#include "common/file_io.h"
#include "common/ordered_work.h"
#include "common/read_ahead.h"
#include "console/console.h"
#include "console/keys.h"
#include "console/markup.h"
#include "convert/check_ranges.h"
#include "convert/check_report.h"
#include "convert/cue.h"
#include "convert/disc_run.h"
#include "convert/report.h"
#include "verify/fetch.h"

namespace {

// Recovery data is at most 16 values of each codeword.
constexpr int64_t MOST_RECOVERY_BYTES = RECOVERY_MOST_NPAR * RECOVERY_VALUE_BYTES;

// A place in a track as mm:ss:ff.
std::string msf_of(int64_t bytes) { return frames_text(bytes / SECTOR_BYTES); }

// The audio track a byte of the shifted audio lies in, or nullptr.
const TrackJob* track_at(const DiscRun* run, int64_t at) {
  for (const TrackJob& job : run->jobs)
    if (job.number > 0 && at >= job.from && at < job.to) return &job;
  return nullptr;
}

// -d -p: the recovery data of the entries that have it, best confidence
// first, asked at each entry's address for its npar values (a Range) and
// kept in the cache as the answers are; the first that belongs to its entry.
bool fetch_recovery_data(DiscRun* run, DiscMend* mend, std::string* data, std::string* name, const CtdbEntry** entry) {
  if (!(run->request->options & FETCH)) {
    report_failure("Can NOT mend", run->disc.sheet_name, "-p alone fetches the recovery data with -d; else give its file (-p<file>)");
    return false;
  }
  std::vector<const CtdbEntry*> order;
  for (const CtdbEntry& e : mend->entries)
    if (!e.parity_address.empty()) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(),
                   [](const CtdbEntry* a, const CtdbEntry* b) { return a->confidence > b->confidence; });
  if (order.empty()) {
    report_failure("Can NOT mend", run->disc.sheet_name, "no entry of its CTDB answer has recovery data");
    return false;
  }
  while (mend->fetched < order.size()) {
    const CtdbEntry* e = order[mend->fetched++];
    FetchRequest request;
    request.what = "CTDB";
    const std::string& address = e->parity_address;
    bool absolute = address.compare(0, 7, "http://") == 0 || address.compare(0, 8, "https://") == 0;
    request.url = absolute ? address : run->request->places.ctdb + (address[0] == '/' ? "" : "/") + address;
    int npar = e->npar == 4 || e->npar == 8 ? e->npar : 16;
    request.bytes = npar * RECOVERY_VALUE_BYTES;
    request.cache_name = "ctdb-recovery-" + e->id + "-" + std::to_string(npar) + ".bin";
    request.valid = [e](const std::string& body, std::string* why) {
      MendData probe;
      if (mend_data_of_file(body, {*e}, &probe, why)) return true;
      *why = "it does not belong to entry " + e->id;
      return false;
    };
    FetchAnswer answer;
    FetchResult result = fetch_and_say(request, run->request->fetch, &answer);
    if (result == FETCH_MISSING) report_failure("Can NOT fetch", request.url, "the server has no recovery data there");
    if (result != FETCH_FOUND) continue;
    *data = std::move(answer.body);
    *name = answer.path;
    *entry = e;
    return true;
  }
  return false;
}

// The next entry's recovery data, fetched and held to it, into `mend->data`.
bool fetch_next_data(DiscRun* run, DiscMend* mend) {
  std::string data, name, why;
  const CtdbEntry* entry = nullptr;
  if (!fetch_recovery_data(run, mend, &data, &name, &entry)) return false;
  // The data is the entry's it was asked for (others may share its syndrome).
  if (mend_data_of_file(data, {*entry}, &mend->data, &why)) {
    mend->data.entry = entry;
    return true;
  }
  report_failure("Can NOT mend with", name, why);
  return false;
}

}  // namespace

bool disc_mend_open(DiscRun* run, const std::string& ctdb_text) {
  auto mend = std::make_shared<DiscMend>();
  std::vector<CtdbEntry> all;
  std::string why;
  ctdb_parse(ctdb_text, &all, &why);
  for (const CtdbEntry& e : all)
    if (ctdb_entry_fits(e, run->disc.toc) && !e.syndrome.empty()) mend->entries.push_back(e);
  const char* file = run->request->recovery_file;
  // -d -p: an answer without recovery data leaves nothing to mend with; the
  // verdict decides as without -p (one command for a shelf must not stop at it).
  if (!file && (run->request->options & FETCH) && mend->entries.empty()) {
    print_marked(0x07, "CTDB: no entry for this disc has recovery data: nothing can be mended\r\n");
    return true;
  }
  if (!file && !fetch_next_data(run, mend.get())) {
    if (mend->fetched > 0) report_failure("Can NOT mend", run->disc.sheet_name, "the recovery data of its CTDB entries could not be had");
    return false;
  }
  std::string data;
  if (file && !read_small_file(file, MOST_RECOVERY_BYTES, "it is too large for recovery data", &data, &why)) {
    report_failure("Can NOT read", file, why);
    return false;
  }
  if (file && !mend_data_of_file(data, mend->entries, &mend->data, &why)) {
    report_failure("Can NOT mend with", file, why);
    return false;
  }
  bool first = true;
  for (const TrackJob& job : run->jobs) {
    if (job.number <= 0) continue;
    if (first) mend->disc_from = job.from;
    first = false;
    mend->disc_to = job.to;
  }
  // Fetched data may be followed by another entry's of more values: the
  // rip's are taken for as many as any entry may have.
  int npar = file ? mend->data.npar : RECOVERY_MOST_NPAR;
  if (!mend_pass_start(&mend->pass, mend->disc_to - mend->disc_from, npar, &why)) {
    report_failure("Can NOT mend", run->disc.sheet_name, why);
    return false;
  }
  run->mend = mend;
  return true;
}

std::vector<MendSpan> disc_mend_spans(const DiscRun& run) {
  std::vector<MendSpan> spans;
  const DiscMend* m = run.mend.get();
  if (!m) return spans;
  for (const MendPatch& p : m->outcome.patches) {
    int64_t at = m->disc_from + 2 * p.word;
    const TrackJob* job = track_at(&run, at);
    if (!job) continue;
    if (spans.empty() || spans.back().job != job) spans.push_back({job, 0, at - job->from, at - job->from});
    ++spans.back().count;
    spans.back().last = at - job->from;
  }
  return spans;
}

std::string mend_span_words(const MendSpan& s) {
  char words[96];
  std::snprintf(words, sizeof words, "%zu %s in track %02d (%s to %s)", s.count, s.count == 1 ? "word" : "words",
                s.job->number, msf_of(s.first).c_str(), msf_of(s.last).c_str());
  return words;
}

void disc_mend_tap(DiscRun* run, int64_t at, const unsigned char* data, int64_t n) {
  DiscMend* m = run->mend.get();
  if (!m) return;
  int64_t a = at > m->disc_from ? at : m->disc_from, b = at + n < m->disc_to ? at + n : m->disc_to;
  if (a < b) mend_pass_add(&m->pass, data + (a - at), b - a);
}

namespace {

// Every codeword mended where it can be, and said: the damaged tracks and
// the entry, the words mended in each track and where, what cannot be
// mended, and whether the mended disc is the entry's (returned).
bool mend_and_say(DiscRun* run, bool writing) {
  DiscMend* m = run->mend.get();
  MendOutcome& o = m->outcome;
  mend_finish(m->pass, m->data, &o);
  // -d -p: the entries in turn, best confidence first, until one mends the disc to its CRC.
  // A fetch that fails leaves the data, and so the outcome, as they were.
  while (!o.matches && !run->request->recovery_file) {
    std::string tried = m->data.entry->id;
    if (!fetch_next_data(run, m)) break;
    print_marked(0x07, "CTDB: entry %s's recovery data does not mend the disc to its CRC; entry %s's is tried\r\n",
                 markup_literal(tried).c_str(), markup_literal(m->data.entry->id).c_str());
    mend_finish(m->pass, m->data, &o);
  }
  const CtdbEntry& e = *m->data.entry;
  std::string id = markup_literal(e.id);
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", e.crc32);
  if (o.patches.empty() && o.matches) {
    print_marked(0x07, "CTDB: nothing to mend: the disc is entry %s's (crc32 %s)\r\n", id.c_str(), crc);
    return true;
  }
  std::vector<MendSpan> spans = disc_mend_spans(*run);
  std::vector<int> numbers;
  for (const MendSpan& s : spans) numbers.push_back(s.job->number);
  bool one = numbers.size() == 1;
  if (!numbers.empty())
    print_marked(0x07, "CTDB: %s%s %s damaged; mending with entry %s (confidence %d, recovery data npar %d)\r\n",
                 one ? "track" : "tracks", track_numbers_text(numbers).c_str(), one ? "is" : "are", id.c_str(),
                 e.confidence, m->data.npar);
  for (const MendSpan& s : spans)
    print_marked(0x07, "CTDB: %s ~[0x0f]%s~\r\n", writing ? "mended" : "would mend", mend_span_words(s).c_str());
  if (!o.unmended.empty())
    print_marked(0x8C, "CTDB: %zu codewords cannot be mended: the damage is past what npar %d mends~[0x07]\r\n",
                 o.unmended.size(), m->data.npar);
  if (o.matches) {
    print_marked(0x07, "CTDB: the mended disc matches entry %s (crc32 %s)\r\n", id.c_str(), crc);
    return true;
  }
  print_marked(0x8C, "CTDB: the mended disc would not match entry %s (crc32 %s): %s~[0x07]\r\n", id.c_str(), crc,
               writing ? "nothing is written" : "it cannot be mended");
  return false;
}

// Whether the user broke the first reading off (ESC).
bool escaped() { return poll_key() && read_key() == KEY_ESC; }

enum FirstReading { READ_WHOLE, READ_FAILED, READ_BROKEN };

// The disc read once, in order, into the pass (a decoded source, or one
// thread): read (and decoded) on a thread of its own a few chunks ahead, as
// a writing pass reads, which also takes the CRC; the rows summed here.
FirstReading read_in_order(DiscRun* run, DiscMend* m) {
  // Whole rows a chunk after the words before the first row, so that none
  // is held between chunks.
  constexpr int64_t CHUNK = 44 * RECOVERY_VALUE_BYTES;
  AudioSource* source = &run->disc.source;
  int64_t from = m->disc_from, to = m->disc_to;
  const MendPass& pass = m->pass;
  const int64_t rows_at = from + 2 * recovery_first_word(pass.layout);
  if (source_decoded(*source)) source_begin_pass(source, run->request->threads);
  // The filling thread's alone until ring_stop has joined it.
  int64_t next = from;
  uint32_t crc = 0;
  ReadAheadRing ring;
  ring_start(&ring, CHUNK, [&](unsigned char* buffer, RingPiece* piece) {
    if (next >= to) return false;
    int64_t n = std::min(to, next < rows_at ? rows_at : next + CHUNK) - next;
    if (!source_read(source, next, buffer, n, &piece->failure)) {
      piece->failed = true;
      return false;
    }
    crc = mend_crc_of(pass, crc, next - from, buffer, n);
    piece->bytes = n;
    next += n;
    return next < to;
  });
  for (int64_t at = from; at < to;) {
    if (escaped()) return READ_BROKEN;  // the ring stops as it goes
    unsigned char* buffer = nullptr;
    const RingPiece* piece = ring_next(&ring, &buffer);
    if (!piece || piece->failed) {
      Failure failure = piece ? piece->failure : Failure{"", "the source ended early"};
      report_failure("Can NOT read", failure.name, failure.reason);
      return READ_FAILED;
    }
    mend_pass_add_rows(&m->pass, buffer, piece->bytes);
    at += piece->bytes;
  }
  ring_stop(&ring);
  m->pass.crc = crc;
  return escaped() ? READ_BROKEN : READ_WHOLE;
}

// The codewords' rows read and summed in parts on workers, joined in order
// (a plain source, which reads at any place on any thread).
constexpr int64_t ROWS_A_PART = 40;  // 940 KB of audio
constexpr int PARTS_AHEAD = 2;

struct PartSlot {
  MendPart part;
  std::vector<unsigned char> rows;
  bool failed = false;
  Failure failure;
};

FirstReading read_in_parts(DiscRun* run, DiscMend* m) {
  const RecoveryLayout& layout = m->pass.layout;
  int64_t items = (layout.length + ROWS_A_PART - 1) / ROWS_A_PART;
  // The main thread only joins (a product a value of each part), so a
  // worker for each thread.
  int workers = run->request->threads < 8 ? run->request->threads : 8;
  std::vector<PartSlot> slots(static_cast<size_t>(workers + PARTS_AHEAD));
  int npar = m->pass.rip.npar;
  AudioSource* source = &run->disc.source;
  int64_t first_row_at = m->disc_from + 2 * recovery_first_word(layout);
  OrderedWork work;
  ordered_start(&work, items, workers + PARTS_AHEAD, 1, workers, [&](int, int64_t k, int slot) {
    PartSlot& s = slots[static_cast<size_t>(slot)];
    int64_t count = layout.length - k * ROWS_A_PART < ROWS_A_PART ? layout.length - k * ROWS_A_PART : ROWS_A_PART;
    s.rows.resize(static_cast<size_t>(count * RECOVERY_VALUE_BYTES));
    s.failed = !source_read(source, first_row_at + k * ROWS_A_PART * RECOVERY_VALUE_BYTES, s.rows.data(),
                            static_cast<int64_t>(s.rows.size()), &s.failure);
    mend_part_start(&s.part, npar);
    if (!s.failed) mend_part_add_rows(&s.part, s.rows.data(), count);
  });
  FirstReading reading = READ_WHOLE;
  bool whole = true;
  for (int64_t k = 0; k < items && whole; ++k) {
    if (escaped()) {
      reading = READ_BROKEN;
      break;
    }
    int slot = 0;
    whole = ordered_wait(&work, 0, k, &slot);
    const PartSlot& s = slots[static_cast<size_t>(slot)];
    if (whole && s.failed) {
      report_failure("Can NOT read", s.failure.name, s.failure.reason);
      whole = false;
    }
    if (whole) mend_pass_join(&m->pass, s.part);
    ordered_release(&work, 0, k + 1);
  }
  ordered_stop(&work);
  if (!whole) return READ_FAILED;
  return reading == READ_BROKEN || escaped() ? READ_BROKEN : READ_WHOLE;
}

}  // namespace

void disc_mend_report(DiscRun* run) {
  if (!run->mend || !(run->request->options & CHECK_ONLY)) return;
  // A rip that is also shifted is mended at the shift found, not at this one.
  for (const Verdict& v : run->verdicts) {
    if (v.finding != FINDING_SHIFTED) continue;
    print_marked(0x07, "CTDB: the recovery data mends the rip at the shift found: the command above says what it mends\r\n");
    return;
  }
  mend_and_say(run, false);
}

int disc_mend_before_writing(DiscRun* run) {
  DiscMend* m = run->mend.get();
  if (!m || (run->request->options & CHECK_ONLY)) return 0;
  // Parts on workers where the source reads anywhere on any thread, as a
  // check in ranges does, and a second thread is there to sum them.
  bool parts = run->request->threads >= 2 && check_ranges_apply(run->disc.source, 3);
  FirstReading read = parts ? read_in_parts(run, m) : read_in_order(run, m);
  if (read == READ_FAILED) return 1;
  if (read == READ_BROKEN) {
    // Nothing is written, and nothing decided: not an accurate rip.
    print_marked(0x0F, "\r\nUser Break!!~[0x07]\r\nCTDB: the disc was not read whole: nothing is mended~[0x07]\r\n");
    return 2;
  }
  if (!mend_and_say(run, true)) return 2;
  std::vector<SourcePatch>& patches = run->disc.source.patches;
  patches.clear();
  for (const MendPatch& p : m->outcome.patches) {
    int64_t at = m->disc_from + 2 * p.word;
    patches.push_back({at, static_cast<unsigned char>(p.value)});
    patches.push_back({at + 1, static_cast<unsigned char>(p.value >> 8)});
  }
  for (const MendSpan& s : disc_mend_spans(*run)) run->mended_words[s.job->number] = mend_span_words(s);
  // The tap has done its work: the pass that writes is not taken again.
  run->mend.reset();
  run->mended = true;
  for (const TrackJob& job : run->jobs)
    if (job.number == 0)
      print_marked(0x07, "CTDB: the hidden track before track 01 is in no codeword: it is written as it was read\r\n");
  return 0;
}

void disc_mend_unreached(const DiscRun* run) {
  if (!run->mended) return;
  // The CTDB holds the mended disc to its CRC, which leaves out the disc's
  // first 10 sectors and its last 10-20, as the codewords do: damage there
  // shows only in another database's verdict, in the first or last track.
  int first = 0, last = 0;
  for (const TrackJob& job : run->jobs) {
    if (job.number <= 0) continue;
    if (!first) first = job.number;
    last = job.number;
  }
  for (const Verdict& v : run->verdicts) {
    if (v.kind == &DATABASES[CTDB_ROW]) continue;
    for (int number : v.missing) {
      if (number != first && number != last) continue;
      print_marked(0x8C, "%s: track %02d differs where the recovery data does not reach (the disc's %s sectors): "
                         "rip it again~[0x07]\r\n", v.kind->name, number, number == first ? "first 10" : "last 10-20");
    }
  }
}
