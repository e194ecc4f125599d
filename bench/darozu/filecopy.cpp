// nox_FileCopy of a 1 GiB file beside `cp` on the same file system, warm cache. Prints both times
// and the ratio against the goal (at most 1.1x cp's time). The folder is NOX_BENCH_DIR, else the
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
  // Warm the cache with one copy of each kind, then time the better of three.
  double best[2] = {1e30, 1e30};
  for (int round = 0; round < 4; ++round) {
    std::remove(ours.c_str());
    auto start = Clock::now();
    const int result = nox_FileCopy(ours.c_str(), source.c_str(), NOX_FILE_OVERWRITE);
    const double nox = Seconds(start);
    std::remove(theirs.c_str());
    start = Clock::now();
    const int cp = std::system(("cp '" + source + "' '" + theirs + "'").c_str());
    const double shell = Seconds(start);
    if (result != 0 || cp != 0) std::printf("round %d: nox_FileCopy %d, cp %d\n", round, result, cp);
    if (round == 0) continue;
    best[0] = std::min(best[0], nox);
    best[1] = std::min(best[1], shell);
  }
  std::printf("1 GiB copy: nox_FileCopy %.3f s, cp %.3f s, ratio %.2fx (goal <= 1.1x)\n", best[0], best[1],
              best[0] / best[1]);
  nox_DirRemove(dir.c_str(), NOX_FILE_RECURSIVE | NOX_FILE_FORCE_REMOVE);
  return 0;
}
