// The limit a comparison is measured against: one thread reads both files
// in blocks of the given size (1 MiB by default) and counts the differing
// bytes with AVX2; or, given a thread count, that many threads each do so
// over their own range of the files. Prints the count.
#include <fcntl.h>
#include <immintrin.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Counts the equal bytes in 32-byte steps and subtracts them from the bytes covered, then compares
// the tail one by one. The processor must have AVX2.
__attribute__((target("avx2"))) int64_t count_differing(const unsigned char* a, const unsigned char* b,
                                                        int64_t n) {
  int64_t equal = 0, i = 0;
  while (i + 32 <= n) {
    __m256i acc = _mm256_setzero_si256();
    // A byte counter in acc rises by at most 1 a step, so 255 steps are the most before it could
    // wrap to 0. With 10000 bytes left, the first round takes 8160, the next 1824 (57 steps), and
    // 16 go to the tail loop.
    int64_t stop = n - i >= 255 * 32 ? i + 255 * 32 : i + (n - i) / 32 * 32;
    for (; i < stop; i += 32) {
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
      __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
      // An equal byte compares as 0xFF, that is -1, so subtracting it adds one.
      acc = _mm256_sub_epi8(acc, _mm256_cmpeq_epi8(x, y));
    }
    // Against zero, the sum of absolute differences adds up each group of eight counters into a
    // 64-bit lane, so the totals cannot overflow a byte.
    __m256i sums = _mm256_sad_epu8(acc, _mm256_setzero_si256());
    equal += _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) + _mm256_extract_epi64(sums, 2) +
             _mm256_extract_epi64(sums, 3);
  }
  int64_t count = i - equal;
  for (; i < n; ++i) count += a[i] != b[i];
  return count;
}

// read may return less than asked, so this goes on until the block is full; a short result means
// the end of the file or an error.
int64_t read_block(int fd, unsigned char* p, int64_t want) {
  int64_t done = 0;
  while (done < want) {
    ssize_t n = read(fd, p + done, static_cast<size_t>(want - done));
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// The differing bytes of [from, to) of both files, read in blocks.
int64_t count_range(int a, int b, int64_t from, int64_t to, int64_t block) {
  std::unique_ptr<unsigned char[]> x(new unsigned char[block]), y(new unsigned char[block]);
  int64_t count = 0;
  for (int64_t at = from; at < to; at += block) {
    size_t want = static_cast<size_t>(to - at < block ? to - at : block);
    // pread takes its own offset and leaves the descriptor's position alone, so the threads can
    // share both descriptors.
    ssize_t n = pread(a, x.get(), want, at), m = pread(b, y.get(), want, at);
    if (n <= 0 || m <= 0) break;
    count += count_differing(x.get(), y.get(), n < m ? n : m);
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: read_count FILE1 FILE2 [BLOCK_BYTES [THREADS]]\n");
    return 2;
  }
  int64_t block = argc > 3 ? std::atoll(argv[3]) : (1 << 20);
  int threads = argc > 4 ? std::atoi(argv[4]) : 0;
  int a = open(argv[1], O_RDONLY), b = open(argv[2], O_RDONLY);
  if (a < 0 || b < 0) return 1;
  int64_t count = 0;
  if (threads > 0) {
    struct stat sa, sb;
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return 1;
    int64_t size = sa.st_size < sb.st_size ? sa.st_size : sb.st_size;
    std::vector<int64_t> counts(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        // Neighbouring ranges share a bound, so nothing is missed or counted twice: 10 bytes on 3
        // threads give 0-3, 3-6 and 6-10. Each thread writes its own element, so no lock is
        // needed.
        counts[static_cast<size_t>(t)] = count_range(a, b, size * t / threads, size * (t + 1) / threads, block);
      });
    for (std::thread& w : workers) w.join();
    for (int64_t c : counts) count += c;
    std::printf("%ld\n", static_cast<long>(count));
    return 0;
  }
  std::unique_ptr<unsigned char[]> x(new unsigned char[block]), y(new unsigned char[block]);
  for (;;) {
    int64_t n = read_block(a, x.get(), block), m = read_block(b, y.get(), block);
    count += count_differing(x.get(), y.get(), n < m ? n : m);
    // Tested after counting, so a last partial block is included.
    if (n < block || m < block) break;
  }
  std::printf("%ld\n", static_cast<long>(count));
  return 0;
}
