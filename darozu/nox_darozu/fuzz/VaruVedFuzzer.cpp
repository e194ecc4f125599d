// libFuzzer entry of the Varu-Ved log reader: whatever the bytes, every read gives a record or
// -1, never writes past the caller's buffer, and reading ends.
//
// Input: byte 0 chooses the source (bits 0-2: 0..3 a file of format 0 or 6, unmasked or masked;
// 4..7 a memory source of format 1, 2, 5 or 6; bit 3: nibbles swapped), byte 1 the read buffer
// size (0: 262), the rest is the body.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "nox_varuved.h"

namespace {

// The log file the reader opens by name: a memory file of this process, named through /proc, so
// that no run leaves a file anywhere or meets one another user placed.
const std::string &FilePath() {
  static const std::string path = [] {
    const int fd = memfd_create("varuved_fuzz", 0);
    if (fd < 0) abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void ReadToTheEnd(nox_VaruVedLog_t *reader, int size, size_t bodySize) {
  std::vector<char> buffer(static_cast<size_t>(size) + 1);
  buffer[static_cast<size_t>(size)] = '\x77';
  const size_t limit = 64 * bodySize + 64;
  for (size_t reads = 0;; ++reads) {
    if (reads >= limit) abort();  // reading does not end
    const int n = nox_VaruVedLogReadString(reader, buffer.data(), size);
    if (n < -1 || n > size || buffer[static_cast<size_t>(size)] != '\x77') abort();
    if (n <= 0) break;
  }
  nox_VaruVedLogAccessed(reader, 0);
  nox_VaruVedLogState(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int mode = data[0] & 7;
  const int readSize = data[1] != 0 ? data[1] : 262;
  const uint8_t *body = data + 2;
  const size_t bodySize = size - 2;
  nox_VaruVedLog_t *reader = nullptr;
  nox_VaruVedLogMemSource_t source{};
  if (mode < 4) {
    std::string bytes(NOX_TELOG_MAGIC, 8);
    bytes += std::string("\x00\xC0\xAF\xB3", 4);
    bytes += static_cast<char>(mode < 2 ? 0 : 6);
    bytes += '\0';
    bytes += static_cast<char>(mode & 1);
    bytes += '\0';
    bytes.append(reinterpret_cast<const char *>(body), bodySize);
    FILE *file = fopen(FilePath().c_str(), "wb");
    if (file == nullptr) return 0;
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    reader = nox_VaruVedLogOpen(FilePath().c_str(), 0);
  } else {
    static const uint8_t kFormats[] = {1, 2, 5, 6};
    source.data = body;
    source.size = static_cast<int32_t>(bodySize);
    source.format = kFormats[mode - 4];
    source.swapNibbles = (data[0] & 8) ? 1 : 0;
    reader = nox_VaruVedLogOpen(&source, NOX_TELOG_MEMORY_SOURCE);
    if (bodySize > 0 && bodySize < 4096) {
      char text[64];
      UnpkEnd(text, sizeof text, body, static_cast<int>(bodySize), source.format);
    }
  }
  if (reader == nullptr) return 0;
  ReadToTheEnd(reader, readSize, bodySize);
  nox_VaruVedLogClose(reader, 0);
  return 0;
}
