// Whatever the bytes, every read of a Varu-Ved reader gives a record or -1, and reading ends:
// truncated and mutated files, every header byte, random bodies of every packed format, and
// memory sources of one byte.
#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "VaruVedSupport.h"
#include "nox_varuved.h"

namespace {

using namespace varuved_test;

// Reads until the end or a failure; false when a result is out of range or reading never ends.
bool ReadsEnd(nox_VaruVedLog_t *reader, int size, size_t dataBytes) {
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '\x55');
  buffer[static_cast<size_t>(size)] = '\x77';  // a guard byte past the buffer
  const size_t limit = 64 * dataBytes + 64;
  for (size_t reads = 0; reads < limit; ++reads) {
    const int n = nox_VaruVedLogReadString(reader, buffer.data(), size);
    if (n < -1 || n > size || buffer[static_cast<size_t>(size)] != '\x77') return false;
    if (n <= 0) return true;
  }
  return false;
}

bool FileReadsEnd(const std::string &path, const std::string &bytes, std::initializer_list<int> sizes) {
  Put(path, bytes);
  for (int size : sizes) {
    nox_VaruVedLog_t *reader = nox_VaruVedLogOpen(path.c_str(), 0);
    if (reader == nullptr) return true;
    const bool ended = ReadsEnd(reader, size, bytes.size());
    nox_VaruVedLogClose(reader, 0);
    if (!ended) return false;
  }
  return true;
}

bool MemoryReadsEnd(const std::string &data, uint8_t format, uint8_t swap, int size) {
  nox_VaruVedLogMemSource_t source = {0, data.data(), static_cast<int32_t>(data.size()), format, swap};
  nox_VaruVedLog_t *reader = nox_VaruVedLogOpen(&source, NOX_TELOG_MEMORY_SOURCE);
  if (reader == nullptr) return data.empty();
  const bool ended = ReadsEnd(reader, size, data.size());
  nox_VaruVedLogClose(reader, 0);
  return ended;
}

std::string Written(uint8_t format, uint8_t mask) {
  const std::string path = Folder() + "fuzz-source.log";
  const nox_VaruVedLogFormat_t f = {format, 0, mask, 0};
  nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), &f, 0);
  EXPECT_NE(log, nullptr);
  std::mt19937 random(format * 2 + mask);
  // Small files: every cut of them is written to the disk.
  for (int i = 0; i < 12; ++i) nox_VaruVedLogString(log, Random(random, 24, 1, 255).c_str(), 0);
  nox_VaruVedLogString(log, "12/15 03:04:05.120 [0x1a2f] darozu_obj WARNING nox_file.cpp(212): done", 0);
  EXPECT_EQ(nox_VaruVedLogComplete(log, 0), 0);
  return Bytes(path);
}

struct Kind {
  const char *name;
  uint8_t format, mask;
};
const nox_VaruVedLogFormat_t kPackedFormat = {6, 0, 0, 0};
const Kind kKinds[] = {{"plain", 0, 0}, {"plain-masked", 0, 1}, {"packed", 6, 0}, {"packed-masked", 6, 1}};

TEST(VaruVedReaderFuzz, EveryTruncationReadsToAnEnd) {
  const std::string path = Folder() + "fuzz-cut.log";
  for (const Kind &kind : kKinds) {
    const std::string bytes = Written(kind.format, kind.mask);
    for (size_t cut = 0; cut <= bytes.size(); ++cut)
      ASSERT_TRUE(FileReadsEnd(path, bytes.substr(0, cut), {1, 3, 300})) << kind.name << " " << cut;
  }
}

TEST(VaruVedReaderFuzz, MutatedFilesReadToAnEnd) {
  const std::string path = Folder() + "fuzz-mutated.log";
  std::mt19937 random(99);
  for (const Kind &kind : kKinds) {
    const std::string bytes = Written(kind.format, kind.mask);
    for (int round = 0; round < 150; ++round) {
      std::string mutated = bytes;
      const int changes = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < changes; ++i) {
        const size_t at = 16 + random() % (mutated.size() - 16);
        mutated[at] = static_cast<char>(random());
      }
      ASSERT_TRUE(FileReadsEnd(path, mutated, {1 + static_cast<int>(random() % 300)})) << kind.name << " " << round;
    }
  }
}

TEST(VaruVedReaderFuzz, ValuesOfEveryHeaderByte) {
  const std::string path = Folder() + "fuzz-header.log";
  const std::string bytes = Written(6, 0);
  // Every value of the format and mask bytes and their neighbours; a few of the others.
  for (size_t at = 0; at < 16; ++at) {
    for (int value = 0; value < 256; value += at >= 12 ? 1 : 37) {
      std::string changed = bytes;
      changed[at] = static_cast<char>(value);
      ASSERT_TRUE(FileReadsEnd(path, changed, {64})) << at << " " << value;
    }
  }
}

TEST(VaruVedReaderFuzz, RandomBodiesOfEveryPackedFormat) {
  std::mt19937 random(5);
  for (uint8_t format : {uint8_t{1}, uint8_t{2}, uint8_t{5}, uint8_t{6}}) {
    for (int round = 0; round < 1500; ++round) {
      const std::string body = Random(random, 600, 0, 255);
      if (body.empty()) continue;
      ASSERT_TRUE(MemoryReadsEnd(body, format, static_cast<uint8_t>(round & 1), 1 + static_cast<int>(random() % 300)))
          << int(format) << " " << round;
    }
  }
}

// All a reader delivers through buffers of `size`, joined, and its last answer (0 or -1).
std::string Delivered(const std::string &data, uint8_t format, uint8_t swap, int size) {
  nox_VaruVedLogMemSource_t source = {0, data.data(), static_cast<int32_t>(data.size()), format, swap};
  nox_VaruVedLog_t *reader = nox_VaruVedLogOpen(&source, NOX_TELOG_MEMORY_SOURCE);
  if (reader == nullptr) return "<no reader>";
  std::vector<char> buffer(static_cast<size_t>(size));
  std::string all;
  for (size_t reads = 0; reads < 64 * data.size() + 64; ++reads) {
    const int n = nox_VaruVedLogReadString(reader, buffer.data(), size);
    if (n <= 0) {
      all += "<" + std::to_string(n) + ">";
      break;
    }
    all.append(buffer.data(), static_cast<size_t>(n));
  }
  nox_VaruVedLogClose(reader, 0);
  return all;
}

// Through a buffer of one byte the second-generation decoder takes the stream nibble by nibble;
// through larger buffers it decodes whole bytes from its table wherever it can. Both deliver the
// same characters for every body: written records (ends of records in either half of a byte,
// case locks, runs, secondary runs), their mutations and random bytes. The first generation, read
// as the same bodies, cuts its records at every buffer size without changing them either.
TEST(VaruVedReaderFuzz, WholeBytesAndSingleNibblesDecodeAlike) {
  std::mt19937 random(31);
  std::vector<std::string> bodies;
  const std::string path = Folder() + "fuzz-alike.log";
  nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), &kPackedFormat, 0);
  ASSERT_NE(log, nullptr);
  for (int i = 0; i < 60; ++i) {
    const std::string text = i % 3 == 0 ? Random(random, 40, 1, 127)
                             : i % 3 == 1
                                 ? "12/15 08:0" + std::to_string(i % 10) + ":01.250 [0x1A2F] spooler PRINT job " +
                                       std::to_string(i * 977) + " of \"MARIA\" sent to \"Reception\" ...."
                                 : std::string(static_cast<size_t>(i % 7), 'x') + "DONE, WAITING for Tray 2";
    nox_VaruVedLogString(log, text.c_str(), 0);
  }
  ASSERT_EQ(nox_VaruVedLogComplete(log, 0), 0);
  const std::string written = Bytes(path).substr(16);
  bodies.push_back(written);
  for (int round = 0; round < 200; ++round) {
    std::string mutated = written;
    for (int i = 0; i < 4; ++i) mutated[random() % mutated.size()] = static_cast<char>(random());
    bodies.push_back(mutated);
  }
  for (int round = 0; round < 200; ++round) {
    const std::string body = Random(random, 300, 0, 255);
    if (!body.empty()) bodies.push_back(body);
  }
  for (uint8_t format : {uint8_t{1}, uint8_t{2}, uint8_t{5}, uint8_t{6}}) {
    for (size_t i = 0; i < bodies.size(); ++i) {
      const uint8_t swap = static_cast<uint8_t>(i & 1);
      const std::string single = Delivered(bodies[i], format, swap, 1);
      for (int size : {2, 3, 5, 64, 1024})
        ASSERT_EQ(Delivered(bodies[i], format, swap, size), single) << int(format) << " " << i << " " << size;
    }
  }
}

TEST(VaruVedReaderFuzz, OneByteMemorySources) {
  for (uint8_t format : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{5}, uint8_t{6}}) {
    for (int value = 0; value < 256; ++value) {
      for (uint8_t swap : {uint8_t{0}, uint8_t{1}}) {
        for (int size : {1, 2, 256}) {
          ASSERT_TRUE(MemoryReadsEnd(std::string(1, static_cast<char>(value)), format, swap, size))
              << int(format) << " " << value << " " << size;
        }
      }
    }
  }
}

}  // namespace
