// nox_DirCopy of a tree of 20,000 small files beside `cp -r`, warm cache. Both run in turns over
// several rounds; prints both times and the median ratio with its spread (goal: at most 1.5x
// cp's time). The folder is NOX_BENCH_DIR, else the
// current one.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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
  const std::string dir = std::string(base != nullptr ? base : ".") + "/nox_dircopy_bench." + std::to_string(getpid());
  const std::string source = dir + "/source", ours = dir + "/ours", theirs = dir + "/theirs";
  // 100 folders of 200 files of 1 KiB.
  std::string text(1024, 'x');
  for (int d = 0; d < 100; ++d) {
    const std::string folder = source + "/d" + std::to_string(d);
    if (nox_DirCreateEx(folder.c_str(), NOX_FILE_RECURSIVE) != 0) {
      std::fprintf(stderr, "cannot make %s\n", folder.c_str());
      return 1;
    }
    for (int f = 0; f < 200; ++f) {
      FILE *file = std::fopen((folder + "/f" + std::to_string(f) + ".dat").c_str(), "wb");
      if (file == nullptr) return 1;
      std::fwrite(text.data(), 1, text.size(), file);
      std::fclose(file);
    }
  }
  BenchRounds::Row("20,000 files (nox_DirCopy / cp -r)",
                   [&] {
                     nox_DirRemove(ours.c_str(), NOX_FILE_RECURSIVE | NOX_FILE_FORCE_REMOVE);
                     auto start = Clock::now();
                     const int result = nox_DirCopy(ours.c_str(), source.c_str(), NOX_FILE_RECURSIVE);
                     if (result != 0) std::printf("nox_DirCopy %d\n", result);
                     return Seconds(start);
                   },
                   [&] {
                     if (std::system(("rm -rf '" + theirs + "'").c_str()) != 0) std::printf("rm -rf failed\n");
                     auto start = Clock::now();
                     const int cp = std::system(("cp -r '" + source + "' '" + theirs + "'").c_str());
                     if (cp != 0) std::printf("cp -r %d\n", cp);
                     return Seconds(start);
                   },
                   "s", 1, BenchRounds::AtMost(1.5), 5);
  nox_DirRemove(dir.c_str(), NOX_FILE_RECURSIVE | NOX_FILE_FORCE_REMOVE);
  return 0;
}
