// The fast file reader over a 1 GiB file, warm cache, beside a read() loop with 256 KiB buffers:
// once only counting the bytes and once adding up the file's 64-bit words as a reader of the data
// would. Seven runs each, taken in turns; the figure is the median of the per-round ratios with
// its spread, goal at most 1.1x the read() loop's time; the machine's load is shown beside it.
// The reader's unbuffered mode goes to the disk, past the cache, and is shown for
// information only. The file is made in NOX_BENCH_DIR, else in the build folder's tmp, and
// removed at the end.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "nox_fileutil.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"
#include "BenchRounds.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFileSize = size_t(1) << 30;
constexpr size_t kChunk = 256 * 1024;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

uint64_t Words(const void *data, size_t size) {
  const auto *words = static_cast<const uint64_t *>(data);
  uint64_t sum = 0;
  for (size_t i = 0; i < size / 8; ++i) sum += words[i];
  return sum;
}

struct Result {
  double seconds;
  uint64_t bytes;
  uint64_t sum;
};

Result PlainRead(const std::string &path, bool consume) {
  static std::vector<char> buffer(kChunk);
  const auto start = Clock::now();
  Result r{0, 0, 0};
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return {-1, 0, 0};
  ssize_t n;
  while ((n = read(fd, buffer.data(), kChunk)) > 0) {
    r.bytes += static_cast<uint64_t>(n);
    if (consume) r.sum += Words(buffer.data(), static_cast<size_t>(n));
  }
  close(fd);
  r.seconds = Seconds(start);
  return r;
}

Result FastRead(const std::string &path, uint32_t flags, bool consume) {
  const auto start = Clock::now();
  Result r{0, 0, 0};
  nox_FastFileStream_t *stream = nox_FastFileReaderCreateWithStream(path.c_str(), flags, nullptr);
  if (stream == nullptr) return {-1, 0, 0};
  const void *payload = nullptr;
  uint32_t size = 0;
  while ((payload = nox_FastFileReadStream(stream, payload, &size)) != nullptr) {
    r.bytes += size;
    if (consume) r.sum += Words(payload, size);
  }
  nox_FastFileReaderDestroyWithStream(stream);
  r.seconds = Seconds(start);
  return r;
}

// The one-minute load average, -1 when unknown.
double Load() {
  double load = -1;
  if (FILE *f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

std::string Folder() {
  if (const char *dir = std::getenv("NOX_BENCH_DIR")) return dir;
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = '\0';
  // The program lives in <build>/bench.
  return (std::filesystem::path(self).parent_path().parent_path() / "tmp").string();
}

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
  const std::string folder = Folder();
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/nox_fastread_bench." + std::to_string(getpid());
  {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    std::vector<uint64_t> block(kChunk / 8);
    for (size_t written = 0, word = 0; written < kFileSize; written += kChunk) {
      for (uint64_t &w : block) w = word++ * 0x9E3779B97F4A7C15ull;
      if (std::fwrite(block.data(), 1, kChunk, f) != kChunk) {
        std::fclose(f);
        std::remove(path.c_str());
        return 1;
      }
    }
    std::fclose(f);
  }
  PlainRead(path, false);  // warm the cache

  int status = 0;
  for (bool consume : {false, true}) {
    Result plain{-1, 0, 0}, fast{-1, 0, 0};
    const BenchRounds::Rounds rounds = BenchRounds::Compare(
        [&] {
          fast = FastRead(path, NOX_FASTFILE_OVERLAPPED, consume);
          return fast.seconds;
        },
        [&] {
          plain = PlainRead(path, consume);
          return plain.seconds;
        },
        BenchRounds::kRounds, false);
    if (fast.bytes != plain.bytes || fast.sum != plain.sum || plain.bytes != kFileSize) {
      std::printf("the fast reader read other bytes than read() did\n");
      status = 1;
    }
    BenchRounds::Print(std::string("1 GiB ") + (consume ? "adding its words" : "counting bytes") + " (fast reader / read())",
                       rounds, "s", 1, BenchRounds::AtMost(1.1));
    std::printf("  load %.1f\n", Load());
  }
  const Result unbuffered = FastRead(path, NOX_FASTFILE_OVERLAPPED | NOX_FASTFILE_NO_BUFFERING, true);
  std::printf("1 GiB unbuffered fast reader, from the disk: %.3f s (%.0f MiB/s; information only)\n",
              unbuffered.seconds, 1024.0 / unbuffered.seconds);
  std::remove(path.c_str());
  return status;
}
