// CalcMoreCRC32 beside zlib's crc32 on 4 KiB and 1 MiB buffers. Prints the throughput of each and
// the ratio against the goal (at least 0.8x zlib's).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "nox_trees.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best of five rounds of about the same number of bytes, in GB/s.
template <class Crc>
double Throughput(const std::vector<unsigned char> &data, size_t size, Crc crc, uint32_t *result) {
  size_t rounds = std::max<size_t>(1, (256u << 20) / size);
  double best = 1e30;
  for (int pass = 0; pass < 5; ++pass) {
    uint32_t value = 0;
    auto start = Clock::now();
    for (size_t r = 0; r < rounds; ++r) value = crc(value, data.data() + (r % 8) * 64, size);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    *result = value;
  }
  return static_cast<double>(size) * rounds / best / 1e9;
}

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
  std::vector<unsigned char> data((1u << 20) + 512);
  std::mt19937 random(3);
  for (auto &b : data) b = static_cast<unsigned char>(random());
  for (size_t size : {size_t{4096}, size_t{1} << 20}) {
    uint32_t ours = 0, theirs = 0;
    double nox = Throughput(data, size, [](uint32_t c, const unsigned char *p, size_t n) { return CalcMoreCRC32(c, p, n); }, &ours);
    double zlib = Throughput(data, size, [](uint32_t c, const unsigned char *p, size_t n) {
      return static_cast<uint32_t>(crc32(c, p, static_cast<uInt>(n)));
    }, &theirs);
    std::printf("%8zu bytes: CalcMoreCRC32 %.2f GB/s, zlib crc32 %.2f GB/s, ratio %.2fx (goal >= 0.8x)%s\n", size, nox,
                zlib, nox / zlib, ours == theirs ? "" : "  RESULTS DIFFER");
  }
  return 0;
}
