// For the mending benchmark: the CTDB recovery data (npar 16) of a raw disc
// image, as the database would hold it, and its entry's syndrome and
// whole-disc CRC, on one line: "<base64 syndrome> <crc32 hex>".
#include <cstdio>
#include <openssl/evp.h>
#include <string>
#include <vector>
#include <zlib.h>

#include "verify/mend.h"
#include "verify/recovery.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_recovery DISC.BIN OUT.PAR\n");
    return 1;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) return 1;
  std::vector<unsigned char> disc;
  unsigned char buffer[1 << 16];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) disc.insert(disc.end(), buffer, buffer + n);
  std::fclose(in);
  RecoveryLayout layout;
  if (!recovery_layout(static_cast<int64_t>(disc.size()) / 2, &layout)) return 1;
  RecoverySums sums;
  recovery_of_words(disc.data(), layout, 16, &sums);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) return 1;
  std::string syndrome;
  for (size_t i = 0; i < sums.values.size(); ++i) {
    unsigned char v[2] = {static_cast<unsigned char>(sums.values[i]), static_cast<unsigned char>(sums.values[i] >> 8)};
    std::fwrite(v, 1, 2, out);
    if (i % RECOVERY_STRIDE == 0) syndrome.append(reinterpret_cast<char*>(v), 2);
  }
  std::fclose(out);
  unsigned char text[64];
  EVP_EncodeBlock(text, reinterpret_cast<const unsigned char*>(syndrome.data()), static_cast<int>(syndrome.size()));
  int64_t from = 0, to = 0;
  disc_crc_range(static_cast<int64_t>(disc.size()) / 4, &from, &to);
  uLong crc = crc32(0, disc.data() + from, static_cast<uInt>(to - from));
  std::printf("%s %08lx\n", text, crc);
  return 0;
}
