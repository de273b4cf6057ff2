#include "verify/ctdb.h"

#include <cctype>
#include <cstdio>
#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <nettle/base64.h>
#include <nettle/sha1.h>

#include "common/cd_audio.h"
#include "console/markup.h"

const char CTDB_BASE[] = "http://db.cuetools.net";

namespace {

// The audio tracks' starts and the audio's end (on an Enhanced CD the data
// session's start less its gap).
void audio_places(const DiscToc& toc, std::vector<int64_t>* starts, int64_t* leadout) {
  *leadout = toc.leadout;
  for (const TocTrack& t : toc.tracks) {
    if (t.audio)
      starts->push_back(t.start);
    else if (t.session == 2)
      *leadout = t.start - SESSION_GAP_FRAMES;
  }
}

}  // namespace

std::string ctdb_toc_string(const DiscToc& toc) {
  std::string text;
  for (const TocTrack& t : toc.tracks) text += (t.audio ? "" : "-") + std::to_string(t.start) + ":";
  return text + std::to_string(toc.leadout);
}

std::string ctdb_toc_id(const DiscToc& toc) {
  std::vector<int64_t> starts;
  int64_t leadout = 0;
  audio_places(toc, &starts, &leadout);
  std::string values;
  char value[16];
  for (size_t t = 1; t <= starts.size(); ++t) {
    int64_t at = (t < starts.size() ? starts[t] : leadout) - (starts.empty() ? 0 : starts[0]);
    std::snprintf(value, sizeof value, "%08llX", static_cast<unsigned long long>(at));
    values += value;
  }
  values.resize(100 * 8, '0');
  sha1_ctx sha;
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_init(&sha);
  sha1_update(&sha, values.size(), reinterpret_cast<const uint8_t*>(values.data()));
  sha1_digest(&sha, sizeof digest, digest);
  char text[BASE64_ENCODE_RAW_LENGTH(SHA1_DIGEST_SIZE) + 1] = {};
  base64_encode_raw(text, sizeof digest, digest);
  std::string id = text;
  for (char& c : id) c = c == '+' ? '.' : c == '/' ? '_' : c == '=' ? '-' : c;
  return id;
}

std::string ctdb_lookup_address(const DiscToc& toc, const std::string& base) {
  return base + "/lookup2.php?version=3&ctdb=1&fuzzy=1&toc=" + ctdb_toc_string(toc);
}

void ctdb_print_identifier(const DiscToc& toc) {
  if (!toc_has_accuraterip_id(toc)) return;
  print_marked(0x07, "CTDB TOC ID: ~[0x0f]%s~\r\n", ctdb_toc_id(toc).c_str());
  print_marked(0x07, "CTDB lookup: %s\r\n", markup_literal(ctdb_lookup_address(toc, CTDB_BASE)).c_str());
}

namespace {

// libxml2, opened when a response is read: a run that reads none does not
// load it (nor the libraries it brings).
struct XmlLibrary {
  bool tried = false, ready = false;
  xmlDocPtr (*read_memory)(const char*, int, const char*, const char*, int) = nullptr;
  xmlNodePtr (*root)(const xmlDoc*) = nullptr;
  void (*free_doc)(xmlDocPtr) = nullptr;
  const xmlError* (*last_error)() = nullptr;
};

template <class T>
bool find_symbol(void* library, const char* name, T* to) {
  *to = reinterpret_cast<T>(dlsym(library, name));
  return *to != nullptr;
}

XmlLibrary* xml_library() {
  static XmlLibrary x;
  if (x.tried) return &x;
  x.tried = true;
  void* library = dlopen("libxml2.so.2", RTLD_NOW | RTLD_LOCAL);
  x.ready = library && find_symbol(library, "xmlReadMemory", &x.read_memory) &&
            find_symbol(library, "xmlDocGetRootElement", &x.root) && find_symbol(library, "xmlFreeDoc", &x.free_doc) &&
            find_symbol(library, "xmlGetLastError", &x.last_error);
  return &x;
}

bool is_named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(node->name)) == name;
}

// An attribute's text, or null where the element has none of that name.
const char* attribute(const xmlNode* node, const char* name) {
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    if (std::string(reinterpret_cast<const char*>(a->name)) != name) continue;
    const xmlNode* text = a->children;
    return text && text->content ? reinterpret_cast<const char*>(text->content) : "";
  }
  return nullptr;
}

bool hex_value(const std::string& word, uint32_t* value) {
  if (word.empty() || word.size() > 8) return false;
  for (char c : word)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  *value = static_cast<uint32_t>(std::stoul(word, nullptr, 16));
  return true;
}

bool number_value(const char* text, int* value) {
  std::string word = text;
  if (word.empty() || word.size() > 9) return false;
  for (char c : word)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  *value = std::stoi(word);
  return true;
}

bool read_entry(const xmlNode* node, int index, CtdbEntry* e, std::string* err) {
  std::string which = "entry " + std::to_string(index);
  const char* confidence = attribute(node, "confidence");
  const char* crcs = attribute(node, "trackcrcs");
  if (!confidence || !number_value(confidence, &e->confidence)) {
    *err = which + " has no confidence that is a number";
    return false;
  }
  if (!crcs || !*crcs) {
    *err = which + " has no trackcrcs";
    return false;
  }
  std::string word;
  for (const char* p = crcs;; ++p) {
    if (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
      word += *p;
      continue;
    }
    uint32_t value = 0;
    if (!word.empty() && !hex_value(word, &value)) {
      *err = which + ": the track CRC " + word + " is not a hexadecimal number";
      return false;
    }
    if (!word.empty()) e->track_crcs.push_back(value);
    word.clear();
    if (!*p) break;
  }
  const char* crc = attribute(node, "crc32");
  if (crc && !hex_value(crc, &e->crc32)) {
    *err = which + ": its crc32 is not a hexadecimal number";
    return false;
  }
  if (const char* toc = attribute(node, "toc")) e->toc = toc;
  if (const char* npar = attribute(node, "npar")) number_value(npar, &e->npar);
  if (const char* stride = attribute(node, "stride")) number_value(stride, &e->stride);
  if (const char* parity = attribute(node, "hasparity")) e->has_parity = std::string(parity) == "true";
  return true;
}

}  // namespace

bool is_ctdb_response(const std::string& text) {
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (;;) {
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string::npos || text[at] != '<') return false;
    if (text.compare(at, 5, "<ctdb") == 0) return true;
    if (text.compare(at, 2, "<?") != 0 && text.compare(at, 4, "<!--") != 0) return false;
    size_t end = text.find(text[at + 1] == '?' ? "?>" : "-->", at);
    if (end == std::string::npos) return false;
    at = end + 2;
  }
}

bool ctdb_parse(const std::string& text, std::vector<CtdbEntry>* entries, std::string* err) {
  entries->clear();
  XmlLibrary* x = xml_library();
  if (!x->ready) {
    *err = "libxml2 (libxml2.so.2) cannot be loaded to read it";
    return false;
  }
  // No network, no entities expanded, no DTD loaded: the document is data.
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDocPtr doc = x->read_memory(text.data(), static_cast<int>(text.size()), "response", nullptr, options);
  if (!doc) {
    const xmlError* e = x->last_error();
    std::string why = e && e->message ? e->message : "not well-formed";
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    *err = "it is not a well-formed CTDB response (line " + std::to_string(e ? e->line : 0) + ": " + why + ")";
    return false;
  }
  const xmlNode* root = x->root(doc);
  bool ok = root && is_named(root, "ctdb");
  if (!ok) *err = "its root element is not <ctdb>";
  int index = 0;
  for (const xmlNode* n = ok ? root->children : nullptr; n && ok; n = n->next) {
    if (!is_named(n, "entry")) continue;
    CtdbEntry entry;
    ok = read_entry(n, ++index, &entry, err);
    if (ok) entries->push_back(entry);
  }
  x->free_doc(doc);
  return ok;
}
