// The packed Varu-Ved log beside zlib (gzwrite/gzgets, level 6) on 64 MiB of realistic log lines:
// writing (goal: at least 2x zlib's throughput, a file at most 0.65x the plain text), a flush
// after each line against gzflush(Z_SYNC_FLUSH) (goal: at least 1x; on 8 MiB, since every line
// reaches the file) and reading back (goal: at least 1x). Both sides run in turns over several
// rounds; each row prints the throughputs and the median ratio with its spread.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "nox_varuved.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"
#include "BenchRounds.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock doesn't jump when the system time is set, so a span can't come out negative.
double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Gives -1 when stat fails, so a missing file can't pass for an empty one.
long long FileSize(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Log lines as the library writes them: time, thread, unit, level, source and a message.
std::vector<std::string> Lines(size_t bytes) {
  static const char *const units[] = {"darozu_obj", "spooler", "monitor", "driver", "config", "tasking", "rpc", "alert"};
  static const char *const levels[] = {"TRACE", "DEBUG", "PRINT", "WARNING", "ERROR", "SERIOUS"};
  static const char *const users[] = {"maria", "john.smith", "lee", "SYSTEM", "guest", "a.kowalski"};
  static const char *const printers[] = {"Office Laser 3", "Reception", "Finance Color", "Warehouse Labels 2"};
  // The position in this table is the case number of the switch below. A new or moved message
  // needs its arguments matched there, and the modulus of m changed if the count changes.
  static const char *const messages[] = {
      "job %d of user \"%s\" sent to printer \"%s\" (%d pages, 1 copy, duplex long edge)",
      "could not open the file \"/scsi0/tmp/spool/job_%04d.prn\" for reading (2:No such file or directory)",
      "the printer \"%s\" answered with state idle, %d jobs queued, media A4 plain paper in tray 2",
      "sent %d bytes to the printer, %d bytes left, average speed 1.8 MB/s",
      "task \"AsyncAlrt\" did not answer the stop news within %d ms",
      "read %d keys from the configuration file \"/JS_Root/persist/config/printers.cfg\" in 3 ms",
      "request 0x%08X from 127.0.0.1 port %d answered with 4 bytes in 2 ms",
      "the user \"%s\" tried to change the settings of printer \"%s\" without rights",
  };
  // The fixed seed gives every run of one build the same lines, so figures from separate runs stay
  // comparable.
  std::mt19937 random(17);
  std::vector<std::string> lines;
  size_t total = 0;
  char text[512], message[384];
  for (unsigned n = 0; total < bytes; ++n) {
    const unsigned m = random() % 8;
    const int a = static_cast<int>(random() % 5000), b = static_cast<int>(random() % 70000);
    const char *user = users[random() % 6], *printer = printers[random() % 4];
    // Cases 0, 2 and 7 take strings, so each passes its own arguments. The rest take at most two
    // numbers, and printf ignores a surplus one: message 1 uses a alone, message 3 uses a and b.
    switch (m) {
      case 0: snprintf(message, sizeof message, messages[m], a, user, printer, b % 90); break;
      case 2: snprintf(message, sizeof message, messages[m], printer, a % 12); break;
      case 7: snprintf(message, sizeof message, messages[m], user, printer); break;
      default: snprintf(message, sizeof message, messages[m], a, b); break;
    }
    // Each line is 37 ms after the one before, so timestamps rise steadily as in a real log. Line
    // n = 100000 gives ms = 3700000, printed as 01:01:40.000.
    const unsigned ms = n * 37;
    snprintf(text, sizeof text, "12/15 %02u:%02u:%02u.%03u [0x%04x] %s %s %s.cpp(%u): %s", (ms / 3600000) % 24,
             (ms / 60000) % 60, (ms / 1000) % 60, ms % 1000, 0x1a2f + static_cast<unsigned>(random() % 24),
             units[random() % 8], levels[random() % 6], units[random() % 8], 100 + static_cast<unsigned>(random() % 900),
             message);
    lines.emplace_back(text);
    // The extra byte stands for the newline, which the strings themselves don't hold. The loop
    // ends with the first line that reaches the target, so the total can pass it by part of one
    // line.
    total += lines.back().size() + 1;
  }
  return lines;
}

// One write run's elapsed time and resulting file size; a size of -1 means the log couldn't be
// opened or its file not measured.
struct Figures {
  double seconds;
  long long size;
};

Figures WritePacked(const std::string &path, const std::vector<std::string> &lines, size_t count, bool flushEach) {
  const nox_VaruVedLogFormat_t format = {6, 0, 0, 0};
  const auto start = Clock::now();
  nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), &format, 0);
  if (log == nullptr) return {0, -1};
  for (size_t i = 0; i < count; ++i) nox_VaruVedLogString(log, lines[i].c_str(), flushEach ? NOX_TELOG_FLUSH : 0);
  // Completing the log belongs to the timed span, just as gzclose does on the zlib side. The
  // braces below evaluate left to right, so the clock is read before the file is measured.
  nox_VaruVedLogComplete(log, 0);
  return {Seconds(start), FileSize(path)};
}

Figures WriteZlib(const std::string &path, const std::vector<std::string> &lines, size_t count, bool flushEach) {
  const auto start = Clock::now();
  gzFile file = gzopen(path.c_str(), "wb6");
  if (file == nullptr) return {0, -1};
  for (size_t i = 0; i < count; ++i) {
    gzwrite(file, lines[i].data(), static_cast<unsigned>(lines[i].size()));
    // The newline is what gzgets later splits on; without it the reader would return full buffers
    // instead of lines.
    gzwrite(file, "\n", 1);
    // A sync flush pushes out all pending output but keeps the compression history, so later lines
    // can still refer to earlier ones. It adds some bytes per line.
    if (flushEach) gzflush(file, Z_SYNC_FLUSH);
  }
  gzclose(file);
  return {Seconds(start), FileSize(path)};
}

// Opening and closing are timed too. The count restarts at zero on each call, so after several
// rounds it holds one pass, not the sum.
double ReadPacked(const std::string &path, size_t *count) {
  const auto start = Clock::now();
  nox_VaruVedLog_t *reader = nox_VaruVedLogOpen(path.c_str(), 0);
  char buffer[1024];
  *count = 0;
  while (reader != nullptr && nox_VaruVedLogReadString(reader, buffer, sizeof buffer) > 0) ++*count;
  nox_VaruVedLogClose(reader, 0);
  return Seconds(start);
}

double ReadZlib(const std::string &path, size_t *count) {
  const auto start = Clock::now();
  gzFile file = gzopen(path.c_str(), "rb");
  // Lines cuts its text at 511 characters, so a line with its newline and terminator fits and each
  // gzgets call counts exactly one line.
  char buffer[1024];
  *count = 0;
  while (file != nullptr && gzgets(file, buffer, sizeof buffer) != nullptr) ++*count;
  if (file != nullptr) gzclose(file);
  return Seconds(start);
}

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
  const std::vector<std::string> lines = Lines(64u << 20);
  size_t plain = 0;
  for (const std::string &line : lines) plain += line.size() + 1;
  // mkdtemp replaces the six X characters in place, so this must be a writable array.
  char folder[] = "/tmp/varuved_benchXXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string packedPath = std::string(folder) + "/bench.log";
  const std::string zlibPath = std::string(folder) + "/bench.gz";
  // Both sides are rated by plain text handled, not by compressed bytes, so a smaller file doesn't
  // lower the throughput.
  const double mib = static_cast<double>(plain) / (1 << 20);
  printf("%zu lines, %.1f MiB of plain text\n", lines.size(), mib);

  // These outlive the rounds and keep the last one's result, which supplies the sizes printed
  // below.
  Figures packed{}, zlib{};
  BenchRounds::Row("write MiB/s, packed / zlib",
                   [&] {
                     packed = WritePacked(packedPath, lines, lines.size(), false);
                     return mib / packed.seconds;
                   },
                   [&] {
                     zlib = WriteZlib(zlibPath, lines, lines.size(), false);
                     return mib / zlib.seconds;
                   },
                   "MiB/s", 1, BenchRounds::AtLeast(2.0), 5);
  printf("  size: packed %lld bytes (%.3fx plain, goal <= 0.65); zlib %lld bytes (%.3fx plain); packed/zlib %.2fx\n",
         packed.size, static_cast<double>(packed.size) / plain, zlib.size, static_cast<double>(zlib.size) / plain,
         static_cast<double>(packed.size) / zlib.size);

  // Reading uses the files the last write round left, so it must come before the flush rows, which
  // write the same paths with fewer lines.
  size_t packedCount = 0, zlibCount = 0;
  BenchRounds::Row("read MiB/s, packed / zlib", [&] { return mib / ReadPacked(packedPath, &packedCount); },
                   [&] { return mib / ReadZlib(zlibPath, &zlibCount); }, "MiB/s", 1, BenchRounds::AtLeast(1.0), 5);
  printf("  %zu records, %zu lines\n", packedCount, zlibCount);

  // A flush after each line on the first 8 MiB.
  size_t count = 0, bytes = 0;
  while (count < lines.size() && bytes < (8u << 20)) bytes += lines[count++].size() + 1;
  // Uses the bytes really selected, since the last line may carry the total slightly past 8 MiB.
  const double flushMib = static_cast<double>(bytes) / (1 << 20);
  BenchRounds::Row("flush per line MiB/s, packed / zlib",
                   [&] { return flushMib / WritePacked(packedPath, lines, count, true).seconds; },
                   [&] { return flushMib / WriteZlib(zlibPath, lines, count, true).seconds; }, "MiB/s", 1,
                   BenchRounds::AtLeast(1.0), 5);

  remove(packedPath.c_str());
  remove(zlibPath.c_str());
  // rmdir removes only an empty folder, so both files go first.
  rmdir(folder);
  return 0;
}
