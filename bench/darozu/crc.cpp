// CalcMoreCRC32 beside zlib's crc32 on 4 KiB and 1 MiB buffers. Both sides run in turns over
// several rounds; each row prints the throughput of each and the median ratio with its spread
// (goal: at least 0.8x zlib's).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "nox_trees.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"
#include "BenchRounds.h"

namespace {

using Clock = std::chrono::steady_clock;

// One round of about 256 MiB, in GB/s.
template <class Crc>
double Throughput(const std::vector<unsigned char> &data, size_t size, Crc crc, uint32_t *result) {
  size_t rounds = std::max<size_t>(1, (256u << 20) / size);
  uint32_t value = 0;
  auto start = Clock::now();
  for (size_t r = 0; r < rounds; ++r) value = crc(value, data.data() + (r % 8) * 64, size);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  *result = value;
  return static_cast<double>(size) * rounds / seconds / 1e9;
}

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
  std::vector<unsigned char> data((1u << 20) + 512);
  std::mt19937 random(3);
  for (auto &b : data) b = static_cast<unsigned char>(random());
  for (size_t size : {size_t{4096}, size_t{1} << 20}) {
    uint32_t ours = 0, theirs = 0;
    BenchRounds::Row(std::to_string(size) + " bytes, GB/s (CalcMoreCRC32 / zlib crc32)",
                     [&] {
                       return Throughput(data, size, [](uint32_t c, const unsigned char *p, size_t n) {
                         return CalcMoreCRC32(c, p, n);
                       }, &ours);
                     },
                     [&] {
                       return Throughput(data, size, [](uint32_t c, const unsigned char *p, size_t n) {
                         return static_cast<uint32_t>(crc32(c, p, static_cast<uInt>(n)));
                       }, &theirs);
                     },
                     "GB/s", 1, BenchRounds::AtLeast(0.8));
    if (ours != theirs) std::printf("  RESULTS DIFFER\n");
  }
  return 0;
}
