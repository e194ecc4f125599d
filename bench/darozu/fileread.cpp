// Sequential nox_FileReadEx in 64 KiB calls, on a buffered and on a descriptor file object,
// beside a read() loop over the same 256 MiB file, warm cache. Each object and the loop run in
// turns over several rounds; prints the times and the median ratios with their spread (goal: at
// most 1.1x the read() loop's time). The folder is NOX_BENCH_DIR, else the
// current one.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nox_file.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"
#include "BenchRounds.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChunk = 64 * 1024;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double NoxRead(const std::string &path, uint32_t flags, std::vector<char> &buffer, uint64_t *total) {
  auto start = Clock::now();
  nox_File_t *file = nox_FileOpen(path.c_str(), NOX_FILE_READ | flags);
  if (file == nullptr) return -1;
  uint64_t sum = 0;
  unsigned n;
  while ((n = nox_FileReadEx(file, buffer.data(), kChunk, 0)) > 0) sum += n;
  nox_FileCloseEx(file, 0);
  *total = sum;
  return Seconds(start);
}

double PlainRead(const std::string &path, std::vector<char> &buffer, uint64_t *total) {
  auto start = Clock::now();
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  uint64_t sum = 0;
  ssize_t n;
  while ((n = read(fd, buffer.data(), kChunk)) > 0) sum += static_cast<uint64_t>(n);
  close(fd);
  *total = sum;
  return Seconds(start);
}

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
  const char *base = std::getenv("NOX_BENCH_DIR");
  const std::string path = std::string(base != nullptr ? base : ".") + "/nox_fileread_bench." + std::to_string(getpid());
  {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    std::vector<char> block(1 << 20, 'r');
    for (int i = 0; i < 256; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  std::vector<char> buffer(kChunk);
  const char *names[2] = {"buffered object", "descriptor object"};
  const uint32_t flags[2] = {0, NOX_FILE_UNBUFFERED};
  for (int i = 0; i < 2; ++i) {
    uint64_t ours = 0, theirs = 0;
    BenchRounds::Row(std::string("256 MiB in 64 KiB reads, ") + names[i] + " (nox / read())",
                     [&] { return NoxRead(path, flags[i], buffer, &ours); }, [&] { return PlainRead(path, buffer, &theirs); },
                     "s", 1, BenchRounds::AtMost(1.1));
    if (ours != theirs) std::printf("  SIZES DIFFER\n");
  }
  std::remove(path.c_str());
  return 0;
}
