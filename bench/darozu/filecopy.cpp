// nox_FileCopy of a 1 GiB file beside `cp` on the same file system, warm cache. Both run in turns
// over several rounds; prints both times and the median ratio with its spread (goal: at most
// 1.1x cp's time). The folder is NOX_BENCH_DIR, else the
// current one.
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

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
  const char *base = std::getenv("NOX_BENCH_DIR");
  const std::string dir = std::string(base != nullptr ? base : ".") + "/nox_filecopy_bench." + std::to_string(getpid());
  if (nox_DirCreateEx(dir.c_str(), NOX_FILE_RECURSIVE) != 0) {
    std::fprintf(stderr, "cannot make %s\n", dir.c_str());
    return 1;
  }
  const std::string source = dir + "/source.bin", ours = dir + "/ours.bin", theirs = dir + "/theirs.bin";
  {
    FILE *f = std::fopen(source.c_str(), "wb");
    std::vector<unsigned char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    for (int i = 0; f != nullptr && i < 1024; ++i) std::fwrite(block.data(), 1, block.size(), f);
    if (f != nullptr) std::fclose(f);
  }
  BenchRounds::Row("1 GiB copy (nox_FileCopy / cp)",
                   [&] {
                     std::remove(ours.c_str());
                     auto start = Clock::now();
                     const int result = nox_FileCopy(ours.c_str(), source.c_str(), NOX_FILE_OVERWRITE);
                     if (result != 0) std::printf("nox_FileCopy %d\n", result);
                     return Seconds(start);
                   },
                   [&] {
                     std::remove(theirs.c_str());
                     auto start = Clock::now();
                     const int cp = std::system(("cp '" + source + "' '" + theirs + "'").c_str());
                     if (cp != 0) std::printf("cp %d\n", cp);
                     return Seconds(start);
                   },
                   "s", 1, BenchRounds::AtMost(1.1), 5);
  nox_DirRemove(dir.c_str(), NOX_FILE_RECURSIVE | NOX_FILE_FORCE_REMOVE);
  return 0;
}
