// Streams against the C library and plain memory, warm cache:
//  - a stdio stream read byte by byte on cur/curEnd against getc_unlocked, both with 32 KiB
//    buffers (goal at most 1x);
//  - nox_StreamReadMem in 64 KiB pieces against fread (goal at most 1.1x);
//  - 1- to 24-bit fields written and read through a 32-bit-unit stream whose buffer changes
//    every 4 KiB, against the same code over one plain block (goal at most 1.3x).
// Both sides of each row run in turns over several rounds; each row prints the median ratio with
// its spread. The file lies in NOX_BENCH_DIR, else the current folder.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nox_stream.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"
#include "BenchRounds.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kBuffer = 32768;
constexpr int kPiece = 64 * 1024;
constexpr size_t kFileSize = 128u << 20;
constexpr uint32_t kBitBytes = 64u << 20;
constexpr uint32_t kBitBuffer = 4096;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

uint64_t g_sink;  // keeps the sums alive

double StreamBytes(const std::string &path) {
  auto start = Clock::now();
  nox_Stream_t *s = nox_StreamConstruct(nox_StreamProcsFILEStdIO(), nullptr, nox_MemMgtGetDefault(), nullptr,
                                        const_cast<char *>(path.c_str()), nullptr, nullptr, kBuffer, nox_STREAM_QUIET);
  if (s == nullptr) return -1;
  uint64_t sum = 0;
  for (;;) {
    if (s->cur >= s->curEnd) {
      nox_StreamReadNextBuffByStruct(s);
      if (s->cur >= s->curEnd) break;
    }
    sum += *s->cur++;
  }
  nox_StreamDestruct(s, nox_MemMgtGetDefault(), 0);
  g_sink += sum;
  return Seconds(start);
}

double GetcBytes(const std::string &path) {
  auto start = Clock::now();
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  std::setvbuf(f, nullptr, _IOFBF, kBuffer);
  uint64_t sum = 0;
  int c;
  while ((c = getc_unlocked(f)) != EOF) sum += static_cast<unsigned>(c);
  std::fclose(f);
  g_sink += sum;
  return Seconds(start);
}

double StreamPieces(const std::string &path, std::vector<char> &piece) {
  auto start = Clock::now();
  nox_Stream_t *s = nox_StreamConstruct(nox_StreamProcsFILEStdIO(), nullptr, nox_MemMgtGetDefault(), nullptr,
                                        const_cast<char *>(path.c_str()), nullptr, nullptr, kBuffer, nox_STREAM_QUIET);
  if (s == nullptr) return -1;
  uint64_t total = 0;
  int32_t n;
  while ((n = nox_StreamReadMem(s, piece.data(), kPiece)) > 0) total += static_cast<uint64_t>(n);
  nox_StreamDestruct(s, nox_MemMgtGetDefault(), 0);
  g_sink += total;
  return Seconds(start);
}

double FreadPieces(const std::string &path, std::vector<char> &piece) {
  auto start = Clock::now();
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  std::setvbuf(f, nullptr, _IOFBF, kBuffer);
  uint64_t total = 0;
  size_t n;
  while ((n = std::fread(piece.data(), 1, kPiece, f)) > 0) total += n;
  std::fclose(f);
  g_sink += total;
  return Seconds(start);
}

// A stream over one large block cut into 4 KiB buffers.
struct Pieces {
  uint8_t *base;
  uint32_t size;
  static int32_t Next(void *d, nox_Stream_t *s) {
    auto *p = static_cast<Pieces *>(d);
    uint8_t *next = s->curStart + kBitBuffer;
    if (next >= p->base + p->size) return nox_StreamError(s, nox_STREAM_EOF);
    s->prevBuf = s->curStart;
    s->accessCount += kBitBuffer;
    s->curStart = next;
    s->curEnd = next + kBitBuffer;
    return 0;
  }
};

const nox_StreamProcs_t kPiecesProcs = {
    9,       sizeof(nox_Stream_t), -1, nullptr, nullptr, nullptr, nullptr, nullptr, nox_StreamDefaultReadMem,
    nox_StreamDefaultWriteMem, Pieces::Next, Pieces::Next, nox_StreamDefaultPosition, nullptr, nullptr};

inline void PutBits(nox_Stream_t *s, uint32_t v, int count) {
  while (count > 0) {
    if (s->bitsLeft == 0) {
      std::memcpy(s->cur, &s->unitBuf, 4);
      s->cur += 4;
      s->unitBuf = 0;
      s->bitsLeft = 32;
      if (s->cur >= s->curEnd) nox_StreamWriteNextBuffByStruct(s);
    }
    int take = count < s->bitsLeft ? count : s->bitsLeft;
    uint32_t bits = (v >> (count - take)) & ((1u << take) - 1);
    s->unitBuf = static_cast<uint32_t>((uint64_t{s->unitBuf} << take) | bits);
    s->bitsLeft = static_cast<int8_t>(s->bitsLeft - take);
    count -= take;
  }
}

inline uint32_t GetBits(nox_Stream_t *s, int count) {
  uint32_t v = 0;
  while (count > 0) {
    if (s->bitsLeft == 0) {
      if (s->cur >= s->curEnd) nox_StreamReadNextBuffByStruct(s);
      std::memcpy(&s->unitBuf, s->cur, 4);
      s->cur += 4;
      s->bitsLeft = 32;
    }
    int take = count < s->bitsLeft ? count : s->bitsLeft;
    v = (v << take) | ((s->unitBuf >> (s->bitsLeft - take)) & ((1u << take) - 1));
    s->bitsLeft = static_cast<int8_t>(s->bitsLeft - take);
    count -= take;
  }
  return v;
}

// Writes fields of 1 to 24 bits until the block is nearly full, then reads them back; the
// stream either walks 4 KiB buffers or stands on the whole block.
double BitFields(std::vector<uint32_t> &block, bool pieces, uint64_t *check) {
  auto *base = reinterpret_cast<uint8_t *>(block.data());
  Pieces p{base, kBitBytes};
  const nox_StreamProcs_t *procs = pieces ? &kPiecesProcs : nox_StreamProcs1Block();
  const uint32_t first = pieces ? kBitBuffer : kBitBytes;
  const uint64_t fieldBits = uint64_t{kBitBytes} * 8 - 64;
  auto start = Clock::now();
  nox_Stream_t record;
  nox_Stream_t *s = nox_StreamConstruct(procs, &record, nullptr, base, &p, base, nullptr, first,
                                        nox_STREAM_WRITE | nox_STREAM_QUIET | 2);
  uint32_t x = 12345;
  uint64_t written = 0;
  for (;;) {
    int width = static_cast<int>(x % 24) + 1;
    if (written + static_cast<uint64_t>(width) > fieldBits) break;
    PutBits(s, x & ((1u << width) - 1), width);
    written += static_cast<uint64_t>(width);
    x = x * 1103515245u + 12345u;
  }
  nox_StreamWriteFlushUnitBuffer(s);
  nox_Stream_t reader;
  nox_Stream_t *r = nox_StreamConstruct(procs, &reader, nullptr, base, &p, base, nullptr, first, nox_STREAM_QUIET | 2);
  x = 12345;
  uint64_t read = 0, sum = 0;
  while (read < written) {
    int width = static_cast<int>(x % 24) + 1;
    sum += GetBits(r, width) ^ (x & ((1u << width) - 1));
    read += static_cast<uint64_t>(width);
    x = x * 1103515245u + 12345u;
  }
  double t = Seconds(start);
  *check = sum;  // zero when every field came back
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
  const char *dir = std::getenv("NOX_BENCH_DIR");
  const std::string path = std::string(dir != nullptr ? dir : ".") + "/nox_streams_bench." + std::to_string(getpid());
  {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (size_t i = 0; i < kFileSize / block.size(); ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  std::vector<char> piece(kPiece);
  StreamBytes(path);  // warms the cache
  BenchRounds::Row("stdio stream, 128 MiB bytes on cur/curEnd / getc_unlocked", [&] { return StreamBytes(path); },
                   [&] { return GetcBytes(path); }, "s", 1, BenchRounds::AtMost(1.0));
  BenchRounds::Row("128 MiB nox_StreamReadMem 64 KiB / fread", [&] { return StreamPieces(path, piece); },
                   [&] { return FreadPieces(path, piece); }, "s", 1, BenchRounds::AtMost(1.1));
  std::remove(path.c_str());

  std::vector<uint32_t> block(kBitBytes / 4);
  uint64_t checkPieces = 0, checkPlain = 0;
  BenchRounds::Row("bit fields 1-24 bits, 64 MiB: 4 KiB buffers / one block",
                   [&] { return BitFields(block, true, &checkPieces); }, [&] { return BitFields(block, false, &checkPlain); },
                   "s", 1, BenchRounds::AtMost(1.3), 5);
  if (checkPieces != 0 || checkPlain != 0) std::printf("  FIELDS DIFFER\n");
  return g_sink == 0 ? 2 : 0;
}
