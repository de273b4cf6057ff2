/*
 * Turns the state of a finished run into a text record and writes it out. disc_log_lines builds
 * the text in one Lines buffer that the add_ functions append to in turn, so the order of the
 * calls is the order of the sections. log_signed then hashes that text and appends the digest, and
 * write_log hands the result to write_beside. The digest must come last, since it covers what
 * stands before it.
 */
#include "convert/disc_log.h"

#include <cstdio>
#include <ctime>
#include <openssl/sha.h>

#include "common/clock.h"
#include "common/decoded.h"
#include "convert/check_report.h"
#include "convert/disc_mend.h"
#include "convert/disc_names.h"
#include "convert/disc_run.h"
#include "convert/disc_tracks.h"
#include "convert/output_file.h"
#include "verify/ctdb.h"
#include "verify/ctdb_check.h"
#include "verify/disc_toc.h"

const char TRACKS_LOG[] = "TRACKS.LOG";

namespace {

// The record's lines so far.
struct Lines {
  std::string text;
};

// "key: value" at `indent`; with put_quoted the value a quoted scalar; put_head a key whose value follows.
void put(Lines* l, int indent, const std::string& key, const std::string& value) {
  // The value goes in as it stands, so callers pass numbers, `[]` or text already quoted.
  l->text += std::string(static_cast<size_t>(indent), ' ') + key + ": " + value + "\n";
}

void put_quoted(Lines* l, int indent, const std::string& key, const std::string& value) {
  put(l, indent, key, yaml_quoted(value));
}

void put_head(Lines* l, int indent, const std::string& key) {
  l->text += std::string(static_cast<size_t>(indent), ' ') + key + ":\n";
}

// Leading zeros are kept: 0x1a2b gives "00001a2b". Callers quote the result, since digits alone,
// such as 00001234, could be read as a number.
std::string hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

// Each FILE read: its name, size and format, and the decoder's MD5 check.
void add_inputs(Lines* l, const DiscRun& run) {
  put_head(l, 0, "inputs");
  for (const AudioInput& in : run.disc.source.files) {
    // The "- " opens a list item and fills two columns, so the item's other keys at indent 4 line
    // up with `file`.
    put_quoted(l, 2, "- file", in.name);
    put(l, 4, "bytes", std::to_string(in.extent.file_size));
    const char* format = in.decoded.format ? in.decoded.format : in.extent.kind == KIND_WAVE ? "WAV" : "raw CD audio";
    put_quoted(l, 4, "format", format);
    // The run ends whole only where a compressed file's MD5 (of its decoded
    // audio, or of its own bytes) matched.
    const char* md5 = !in.decoded.format                   ? "none: not a compressed file"
                      : decoded_has_md5(in.decoded)        ? "matches the decoded audio"
                      : in.decoded.decoder->file_checked    ? "matches the file's bytes"
                                                           : "none: the file carries no MD5";
    put_quoted(l, 4, "md5", md5);
  }
}

void add_disc(Lines* l, const DiscRun& run) {
  const DiscToc& toc = run.disc.toc;
  put_head(l, 0, "disc");
  put_quoted(l, 2, "toc", ctdb_toc_string(toc));
  // A disc without an AccurateRip ID gets none of these four lines; its `toc` line stands alone.
  if (toc_has_accuraterip_id(toc)) {
    put_quoted(l, 2, "accuraterip_id", accuraterip_id(toc));
    put_quoted(l, 2, "freedb_id", hex8(freedb_id(toc)));
    put_quoted(l, 2, "ctdb_toc_id", ctdb_toc_id(toc));
    put_quoted(l, 2, "musicbrainz_disc_id", musicbrainz_disc_id(toc));
  }
  // The sign is turned round: a read_offset of 30 is recorded as -30.
  put(l, 0, "shift", std::to_string(-run.disc.source.read_offset));
  put_quoted(l, 0, "shift_reason", run.shift_reason);
}

void add_tracks(Lines* l, const DiscRun& run) {
  std::vector<const TrackSums*> audio;
  for (const TrackJob& job : run.jobs)
    if (job.number > 0) audio.push_back(&job.sums);
  put_head(l, 0, "tracks");
  size_t index = 0;
  for (const TrackJob& job : run.jobs) {
    if (!job.written) continue;
    put(l, 2, "- track", std::to_string(job.number));
    put_quoted(l, 4, "file", base_name(job.path));
    put_quoted(l, 4, "crc32", hex8(job.sums.crc));
    put_quoted(l, 4, "crc_without_zeros", hex8(job.sums.crc_nonzero));
    put_quoted(l, 4, "ar_v1", hex8(job.sums.ar1));
    put_quoted(l, 4, "ar_v2", hex8(job.sums.ar2));
    // A hidden track ends here with its sums alone. It leaves before `index` moves on, as `audio`
    // omits it too: with jobs 0, 1 and 2 all written, track 1 has index 0.
    if (job.number <= 0) continue;
    auto columns = run.columns.find(job.number);
    for (size_t k = 0; k < run.checks.size(); ++k) {
      std::string name = run.checks[k].kind->name;
      for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (run.checks[k].kind == &DATABASES[CTDB_ROW]) {
        uint32_t crc = 0;
        if (ctdb_track_crc(audio, index, 0, &crc)) put_quoted(l, 4, "ctdb_crc", hex8(crc));
      }
      // The columns run parallel to run.checks, so `k` serves both; a track with no columns, or
      // too few, gets no line for that check.
      if (columns != run.columns.end() && k < columns->second.size()) put_quoted(l, 4, name, columns->second[k]);
    }
    if (run.mended) {
      // disc_mend_before_writing enters only tracks that have patches, so a track not found here
      // had nothing mended.
      auto words = run.mended_words.find(job.number);
      put_quoted(l, 4, "mended", words == run.mended_words.end() ? "nothing" : words->second);
    }
    ++index;
  }
}

void add_answers(Lines* l, const DiscRun& run) {
  if (run.answers_used.empty()) {
    // An explicit empty list, because a bare key would read as null in YAML.
    put(l, 0, "answers", "[]");
  } else {
    put_head(l, 0, "answers");
    for (const DiscRun::AnswerUsed& a : run.answers_used) {
      put_quoted(l, 2, "- database", a.database);
      put_quoted(l, 4, "from", a.from);
      put_quoted(l, 4, "fetched", a.fetched);
    }
  }
  std::string names = "the sheet";
  if (!run.names.source.empty())
    names = "the CTDB's metadata, where the sheet has none: " + metadata_source_name(run.names.source) +
            (run.names.id.empty() ? "" : " " + run.names.id);
  put_quoted(l, 0, "names", names);
}

}  // namespace

std::string yaml_quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xc3 would be negative, pass the test for control
    // characters and be escaped.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      q += '\\';
      q += c;
    } else if (u < 0x20 || u == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", u);
      q += esc;
    } else {
      q += c;
    }
  }
  return q + "\"";
}

std::string disc_log_lines(const DiscRun& run, int code, const std::string& date) {
  Lines l;
  // A YAML reader skips this line as a comment, but the digest covers it too.
  l.text = "# The record of a morvake run. Its last line is the SHA-256 of the lines before it.\n";
  put_quoted(&l, 0, "tool", "morvake 1.2");
  put_quoted(&l, 0, "date", date);
  put_quoted(&l, 0, "command", run.request->command_line);
  put_quoted(&l, 0, "sheet", run.disc.sheet_name);
  add_inputs(&l, run);
  add_disc(&l, run);
  add_tracks(&l, run);
  add_answers(&l, run);
  if (run.verdicts.empty()) {
    put(&l, 0, "verdicts", "[]");
  } else {
    put_head(&l, 0, "verdicts");
    for (const Verdict& v : run.verdicts)
      put_quoted(&l, 2, "- " + std::string(v.kind->name), verdict_words(v, run.disc.source.read_offset));
  }
  put(&l, 0, "exit_code", std::to_string(code));
  return l.text;
}

// `lines` should end in a newline, as disc_log_lines leaves it, because none is added before the
// digest line. To check a record, hash everything up to and including the newline before its last
// line.
std::string log_signed(const std::string& lines) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(lines.data()), lines.size(), digest);
  std::string hex;
  for (unsigned char b : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return lines + "SHA-256: " + hex + "\n";
}

// The exit code is part of the hashed text, so it must be settled before this call.
bool write_log(DiscRun* run, int code) {
  std::string text = log_signed(disc_log_lines(*run, code, utc_time_text(std::time(nullptr))));
  return write_beside(run->log_path, text, (run->request->options & OVERWRITE) != 0, "Record");
}
