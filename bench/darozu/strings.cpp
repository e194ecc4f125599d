// The string toolkit beside the C library facilities it stands for: nox_MemMem / memmem,
// nox_StrNICmp / strncasecmp, nox_StrICmp / strcasecmp, nox_StrTok_R / strtok_r,
// nox_StrLCpy / snprintf("%s"), _nox_VSScanF / vsscanf. Both sides run in turns over several rounds; each row prints the time
// per call and the median ratio with its spread. Goals: at most 1.5 times the C library (1.2 for
// the case-folding compares; 2 for the scanf). Times are the processor time of the benchmark's
// thread.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "nox_strings.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"
#include "BenchRounds.h"

namespace {

volatile uintptr_t g_sink;

// Nanoseconds per call of one round.
double Round(const std::function<uintptr_t()> &call, int calls) {
  uintptr_t sink = 0;
  auto start = BenchRounds::ThreadCpuClock::now();
  for (int i = 0; i < calls; ++i) sink += call();
  auto stop = BenchRounds::ThreadCpuClock::now();
  g_sink = sink;
  return std::chrono::duration<double, std::nano>(stop - start).count() / calls;
}
BenchRounds::Rounds NsPerCall(const std::function<uintptr_t()> &ours, const std::function<uintptr_t()> &theirs, int calls) {
  return BenchRounds::Compare([&] { return Round(ours, calls); }, [&] { return Round(theirs, calls); }, 11);
}

void Row(const char *what, const BenchRounds::Rounds &times, double goal) {
  BenchRounds::Print(what, times, "ns", 1, BenchRounds::AtMost(goal));
}

std::string Prose(size_t length, unsigned seed) {
  static const char *words[] = {"printer", "job", "queue", "the", "of", "header", "status", "port", "monitor", "page",
                                "driver", "a", "and", "settings", "file", "spool"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < length) {
    text += words[random() % (sizeof words / sizeof *words)];
    text += (random() % 8 == 0) ? ", " : " ";
  }
  text.resize(length);
  return text;
}

int NoxScan(const char *text, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int result = _nox_VSScanF(text, format, args);
  va_end(args);
  return result;
}

int LibScan(const char *text, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int result = vsscanf(text, format, args);
  va_end(args);
  return result;
}

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
  std::printf("ours: nox_darozu; theirs: the C library\n");

  // Byte-sequence search in 4 KiB of prose: a pattern near the end, and one that is absent.
  {
    const std::string text = Prose(4096, 1);
    const std::string near = text.substr(4000, 12);
    const char *absent = "spooler-host";
    for (const char *pattern : {near.c_str(), absent}) {
      const unsigned n = static_cast<unsigned>(std::strlen(pattern));
      BenchRounds::Rounds times = NsPerCall([&] { return reinterpret_cast<uintptr_t>(nox_MemMem(text.data(), pattern, 4096, n)); },
                             [&] { return reinterpret_cast<uintptr_t>(memmem(text.data(), 4096, pattern, n)); }, 20000);
      Row(pattern == absent ? "MemMem 4 KiB, pattern absent" : "MemMem 4 KiB, pattern near the end", times, 1.5);
    }
  }

  // Case-insensitive bounded comparison of short texts: equal but for case, and differing late.
  {
    std::vector<std::string> left, right;
    std::mt19937 random(2);
    for (int i = 0; i < 256; ++i) {
      std::string a = Prose(24 + random() % 24, 100 + i), b = a;
      for (char &c : b)
        if (random() % 3 == 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (i % 2) b.back() = 'Z';
      left.push_back(a);
      right.push_back(b);
    }
    size_t i = 0, j = 0;
    BenchRounds::Rounds times = NsPerCall(
        [&] { ++i; return static_cast<uintptr_t>(nox_StrNICmp(left[i & 255].c_str(), right[i & 255].c_str(), 64)); },
        [&] { ++j; return static_cast<uintptr_t>(strncasecmp(left[j & 255].c_str(), right[j & 255].c_str(), 64)); }, 2000000);
    Row("StrNICmp, 24-48 characters", times, 1.2);
    times = NsPerCall(
        [&] { ++i; return static_cast<uintptr_t>(nox_StrICmp(left[i & 255].c_str(), right[i & 255].c_str())); },
        [&] { ++j; return static_cast<uintptr_t>(strcasecmp(left[j & 255].c_str(), right[j & 255].c_str())); }, 2000000);
    Row("StrICmp, 24-48 characters", times, 1.2);
  }

  // Tokenising a 1 KiB line (a fresh copy each time, in both).
  {
    const std::string line = Prose(1024, 3);
    std::string work;
    auto tokens = [&](bool ours) {
      work = line;
      char *cursor = nullptr;
      uintptr_t count = 0;
      for (char *t = ours ? nox_StrTok_R(work.data(), " ,", &cursor) : strtok_r(work.data(), " ,", &cursor); t != nullptr;
           t = ours ? nox_StrTok_R(nullptr, " ,", &cursor) : strtok_r(nullptr, " ,", &cursor))
        ++count;
      return count;
    };
    Row("StrTok_R, 1 KiB line of words", NsPerCall([&] { return tokens(true); }, [&] { return tokens(false); }, 10000), 1.5);
  }

  // Bounded copy: fitting and cut.
  {
    const std::string src = Prose(40, 4);
    char dst[64];
    Row("StrLCpy 40 characters into 64 bytes",
        NsPerCall([&] { return static_cast<uintptr_t>(nox_StrLCpy(dst, src.c_str(), sizeof dst)); },
                  [&] { return static_cast<uintptr_t>(std::snprintf(dst, sizeof dst, "%s", src.c_str())); }, 200000),
        1.5);
    Row("StrLCpy 40 characters into 16 bytes",
        NsPerCall([&] { return static_cast<uintptr_t>(nox_StrLCpy(dst, src.c_str(), 16)); },
                  [&] { return static_cast<uintptr_t>(std::snprintf(dst, 16, "%s", src.c_str())); }, 200000),
        1.5);
  }

  // Formatted reading: a short record, and one of twelve conversions (two pieces).
  {
    const char *text = "1234 -56 printer 0x7f 3.5";
    int a = 0, b = 0;
    unsigned x = 0;
    float f = 0;
    char word[32];
    Row("VSScanF, 5 conversions",
        NsPerCall([&] { return static_cast<uintptr_t>(NoxScan(text, "%d %d %31s %x %f", &a, &b, word, &x, &f)); },
                  [&] { return static_cast<uintptr_t>(LibScan(text, "%d %d %31s %x %f", &a, &b, word, &x, &f)); }, 50000),
        2.0);
    const char *twelve = "1 2 3 4 5 6 7 8 9 10 11 12";
    int v[12];
    const char *format = "%d %d %d %d %d %d %d %d %d %d %d %d";
    Row("VSScanF, 12 conversions (two pieces)",
        NsPerCall([&] { return static_cast<uintptr_t>(NoxScan(twelve, format, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11])); },
                  [&] { return static_cast<uintptr_t>(LibScan(twelve, format, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11])); }, 50000),
        2.0);
  }
  return 0;
}
