// The fast file reader over a file of a few buffers: ranges and where their payloads begin and
// end, copies across payloads, the seek cases, byte-swapped words, closed streams taken up again
// without reading, progress marks seen while a held read fills its buffer, the refusals and their
// reports; and the file handle holder.
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ChildFaults.h"

#include "fileapi.h"
#include "synchapi.h"

#include "nox_fileutil.h"

namespace {

constexpr uint32_t kBuffer = 0x40000;
constexpr size_t kFileSize = 700000;  // three payloads, the last one short

// Every 32-bit word of the file differs from its neighbours, and no 8 bytes form a progress mark.
char PatternAt(uint64_t offset) { return static_cast<char>((offset * 7 + (offset >> 8) * 3 + 1) & 0xFF); }

std::string Pattern(uint64_t from, size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = PatternAt(from + i);
  return text;
}

nox_FastFileStreamSpec_t Wanted(uint64_t start, uint64_t length, uint32_t flip = 0) {
  return {static_cast<uint32_t>(start), static_cast<uint32_t>(start >> 32), static_cast<uint32_t>(length),
          static_cast<uint32_t>(length >> 32), flip};
}

// Every payload of a stream, in order, after the one last handed out.
std::vector<std::string> Payloads(nox_FastFileStream_t *stream, const void *last = nullptr) {
  std::vector<std::string> payloads;
  uint32_t size = 0;
  while ((last = nox_FastFileReadStream(stream, last, &size)) != nullptr)
    payloads.emplace_back(static_cast<const char *>(last), size);
  EXPECT_EQ(size, 0u);
  return payloads;
}

std::string Joined(const std::vector<std::string> &payloads) {
  std::string all;
  for (const std::string &p : payloads) all += p;
  return all;
}

// Counts the reads the reader issues, passing them on to ReadFile.
int s_reads = 0;
int CountingRead(void *file, void *buffer, uint32_t count, uint32_t *done, struct _OVERLAPPED *ov) {
  ++s_reads;
  return ReadFile(file, buffer, count, done, ov);
}

// Holds the next read: records it and leaves it pending; the test fills the buffer itself.
struct HeldRead {
  uint8_t *buffer = nullptr;
  uint32_t count = 0;
  OVERLAPPED *ov = nullptr;
} s_held;
int HoldingRead(void *, void *buffer, uint32_t count, uint32_t *, struct _OVERLAPPED *ov) {
  s_held = {static_cast<uint8_t *>(buffer), count, ov};
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

class FastFileReader : public darozu_test::FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    path = dir + "/data.bin";
    content = Pattern(0, kFileSize);
    ASSERT_TRUE(darozu_test::WriteAll(path, content));
    DWORD perCluster, freeClusters, clusters;
    ASSERT_TRUE(GetDiskFreeSpaceA(path.c_str(), &perCluster, &sector, &freeClusters, &clusters));
    maxRead = kBuffer - 2 * sector;
  }
  void TearDown() override {
    _nox_FastFileSetReadProc(nullptr);
    FolderTest::TearDown();
  }

  std::string path;
  std::string content;
  DWORD sector = 0;
  uint32_t maxRead = 0;
};

TEST_F(FastFileReader, RangesDeliverExactlyTheirBytesInPayloadsOfAtMostOneBuffer) {
  struct Case {
    uint32_t flags;
    bool whole;
    uint64_t start;
    uint64_t length;
    size_t expected;  // bytes from start
  } cases[] = {
      {0, true, 0, 0, kFileSize},
      {NOX_FASTFILE_OVERLAPPED, true, 0, 0, kFileSize},
      {NOX_FASTFILE_OVERLAPPED | NOX_FASTFILE_NO_BUFFERING, true, 0, 0, kFileSize},
      {NOX_FASTFILE_NO_BUFFERING, true, 0, 0, kFileSize},
      // The read starts at the sector holding byte 100; the payload at byte 100 itself.
      {NOX_FASTFILE_OVERLAPPED, false, 100, 1000, 1000},
      {NOX_FASTFILE_OVERLAPPED | NOX_FASTFILE_NO_BUFFERING, false, 100, 600000, 600000},
      // A range running past the end is cut at the file's size.
      {NOX_FASTFILE_OVERLAPPED, false, 100, 10000000, kFileSize - 100},
      {NOX_FASTFILE_OVERLAPPED | NOX_FASTFILE_NO_BUFFERING, false, 333333, uint64_t(1) << 40, kFileSize - 333333},
      {NOX_FASTFILE_OVERLAPPED, false, kFileSize - 1, 5, 1},
      {NOX_FASTFILE_OVERLAPPED, false, 300000, 5, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " start " << c.start << " length " << c.length);
    nox_FastFileReader_t *reader = nox_FastFileReaderCreate(path.c_str(), c.flags);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(nox_FastFileReaderGetFileSize(reader), kFileSize);
    const nox_FastFileStreamSpec_t wanted = Wanted(c.start, c.length);
    nox_FastFileStream_t *stream = nox_FastFileReaderAddStream(reader, c.whole ? nullptr : &wanted);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(nox_FastFileReaderFromStream(stream), reader);
    const std::vector<std::string> payloads = Payloads(stream);
    EXPECT_EQ(Joined(payloads), content.substr(c.start, c.expected));
    for (const std::string &p : payloads) EXPECT_LE(p.size(), kBuffer);
    // The first payload reaches the next sector boundary after at least a whole read.
    if (c.expected > maxRead) {
      EXPECT_GE(payloads.at(0).size(), maxRead);
    }
    // Once ended, the stream stays ended.
    uint32_t size = 7;
    EXPECT_EQ(nox_FastFileReadStream(stream, nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);
    nox_FastFileReaderDestroy(reader);
  }

  nox_FastFileReader_t *reader = nox_FastFileReaderCreate(path.c_str(), NOX_FASTFILE_OVERLAPPED);
  ASSERT_NE(reader, nullptr);
  for (const nox_FastFileStreamSpec_t &refused : {Wanted(kFileSize, 10), Wanted(kFileSize + 1, 10), Wanted(0, 0)})
    EXPECT_EQ(nox_FastFileReaderAddStream(reader, &refused), nullptr);
  nox_FastFileReaderDestroy(reader);
}

TEST_F(FastFileReader, CopiesRunAcrossPayloadsAndKeepWhatTheyGotAtTheEnd) {
  nox_FastFileStreamSpec_t wanted = Wanted(7, kFileSize);
  nox_FastFileStream_t *stream = nox_FastFileReaderCreateWithStream(path.c_str(), NOX_FASTFILE_OVERLAPPED, &wanted);
  ASSERT_NE(stream, nullptr);
  std::string got;
  for (uint32_t piece : {1u, 1000u, 300000u, 3u, 262144u}) {
    std::string buffer(piece, '\0');
    ASSERT_EQ(nox_FastFileReadBuffer(stream, buffer.data(), piece), 0);
    got += buffer;
  }
  EXPECT_EQ(got, content.substr(7, got.size()));
  // More than is left: -1, with the bytes that were there copied.
  const size_t rest = kFileSize - 7 - got.size();
  std::string tail(rest + 10, '#');
  EXPECT_EQ(nox_FastFileReadBuffer(stream, tail.data(), static_cast<uint32_t>(tail.size())), -1);
  EXPECT_EQ(tail.substr(0, rest), content.substr(7 + got.size()));
  EXPECT_EQ(tail.substr(rest), std::string(10, '#'));
  EXPECT_EQ(nox_FastFileReaderDestroyWithStream(stream), 0);
}

TEST_F(FastFileReader, SeeksLandWhereAskedAndReadOnFromThere) {
  nox_FastFileStreamSpec_t wanted = Wanted(50, kFileSize - 60);  // the range is [50, kFileSize - 10)
  const uint64_t end = kFileSize - 10;
  nox_FastFileStream_t *stream = nox_FastFileReaderCreateWithStream(path.c_str(), NOX_FASTFILE_OVERLAPPED, &wanted);
  ASSERT_NE(stream, nullptr);
  const uint64_t firstEnd = (50 / sector * sector) + ((maxRead + 50 % sector + sector - 1) / sector * sector);
  struct Step {
    int whence;
    int64_t offset;
    int64_t expected;  // -1: refused, the position unchanged
  } steps[] = {
      {1, 50, 50},                 // the start, before anything was read: nothing changes
      {0, 1000, 1050},             // inside the first payload
      {0, -500, 550},              // back inside it
      {1, int64_t(firstEnd) + 100, int64_t(firstEnd) + 100},  // just past it: the next payload
      {0, -1000, int64_t(firstEnd) - 900},                    // before the payload held: starts anew
      {1, 2 * int64_t(sector), 2 * int64_t(sector)},                                 // starts anew, aligned
      {1, 2 * int64_t(sector + maxRead) + 100, 2 * int64_t(sector + maxRead) + 100},  // past the next one too
      {1, 60, 60},
      {1, int64_t(end) + 1, -1},   // beyond the end
      {0, -100000, -1},            // before 0
      {1, -2, int64_t(end) - 1},   // from the end: -1 is the end itself
      {1, -1, int64_t(end)},
      {0, 0, int64_t(end)},
  };
  int64_t at = 50;
  for (const Step &s : steps) {
    SCOPED_TRACE(testing::Message() << "whence " << s.whence << " offset " << s.offset);
    const int64_t landed = nox_FastFileSeek(stream, s.whence, s.offset);
    EXPECT_EQ(landed, s.expected);
    if (landed >= 0) at = landed;
    // Reading on from the position: up to 16 bytes, and none at the end.
    const size_t want = static_cast<size_t>(std::min<int64_t>(16, int64_t(end) - at));
    std::string bytes(want, '\0');
    if (want > 0) {
      ASSERT_EQ(nox_FastFileReadBuffer(stream, bytes.data(), static_cast<uint32_t>(want)), 0);
      EXPECT_EQ(bytes, content.substr(at, want));
      at += static_cast<int64_t>(want);
      // Put the position back where the step left it, from the current one.
      ASSERT_EQ(nox_FastFileSeek(stream, 0, -static_cast<int64_t>(want)), at - static_cast<int64_t>(want));
      at -= static_cast<int64_t>(want);
    } else {
      char one;
      EXPECT_EQ(nox_FastFileReadBuffer(stream, &one, 1), -1);
      uint32_t size = 1;
      EXPECT_EQ(nox_FastFileReadStream(stream, nullptr, &size), nullptr);
    }
  }
  EXPECT_EQ(nox_FastFileReaderDestroyWithStream(stream), 0);
}

TEST_F(FastFileReader, FlipSwapsEveryWordAndReportsABlockOfPartWords) {
  nox_FastFileStreamSpec_t wanted = Wanted(0, kFileSize, 1);
  nox_FastFileStream_t *stream = nox_FastFileReaderCreateWithStream(path.c_str(), 0, &wanted);
  ASSERT_NE(stream, nullptr);
  std::string swapped = content;
  for (size_t i = 0; i + 4 <= swapped.size(); i += 4) std::reverse(swapped.begin() + i, swapped.begin() + i + 4);
  EXPECT_EQ(Joined(Payloads(stream)), swapped);
  EXPECT_EQ(nox_FastFileReaderDestroyWithStream(stream), 0);

  wanted = Wanted(400, 10, 1);
  stream = nox_FastFileReaderCreateWithStream(path.c_str(), 0, &wanted);
  ASSERT_NE(stream, nullptr);
  testing::internal::CaptureStderr();
  uint32_t size = 0;
  const void *payload = nox_FastFileReadStream(stream, nullptr, &size);
  const std::string reports = testing::internal::GetCapturedStderr();
  EXPECT_NE(reports.find("s_FlipEndian32(): size of block must be divisible by 4!"), std::string::npos) << reports;
  ASSERT_NE(payload, nullptr);
  ASSERT_EQ(size, 10u);
  std::string words = content.substr(400, 8);
  std::reverse(words.begin(), words.begin() + 4);
  std::reverse(words.begin() + 4, words.end());
  EXPECT_EQ(std::string(static_cast<const char *>(payload), 10), words + content.substr(408, 2));
  EXPECT_EQ(nox_FastFileReaderDestroyWithStream(stream), 0);
}

TEST_F(FastFileReader, ClosedStreamsAreTakenUpAgainWithoutReadingAgain) {
  nox_FastFileReader_t *reader = nox_FastFileReaderCreate(path.c_str(), NOX_FASTFILE_OVERLAPPED);
  ASSERT_NE(reader, nullptr);
  _nox_FastFileSetReadProc(CountingRead);
  s_reads = 0;
  // Each stream reads its first payload and is closed with the read after it in flight.
  auto readFirstAndClose = [&](const char **payload) {
    nox_FastFileStream_t *stream = nox_FastFileReaderAddStream(reader, nullptr);
    uint32_t size = 0;
    *payload = static_cast<const char *>(nox_FastFileReadStream(stream, nullptr, &size));
    EXPECT_EQ(size, maxRead);
    EXPECT_EQ(nox_FastFileReaderCloseStream(stream), 0);
    return stream;
  };
  const char *firstPayload = nullptr;
  nox_FastFileStream_t *first = readFirstAndClose(&firstPayload);
  ASSERT_NE(firstPayload, nullptr);
  EXPECT_EQ(nox_FastFileReaderCloseStream(first), -1);
  EXPECT_EQ(s_reads, 2);

  // A range inside the payload handed out: the same bytes in the same buffer, read once.
  nox_FastFileStreamSpec_t wanted = Wanted(100, 50);
  nox_FastFileStream_t *again = nox_FastFileReaderAddStream(reader, &wanted);
  ASSERT_EQ(again, first);
  uint32_t size = 0;
  const auto *kept = static_cast<const char *>(nox_FastFileReadStream(again, nullptr, &size));
  EXPECT_EQ(kept, firstPayload + 100);
  EXPECT_EQ(std::string(kept, size), content.substr(100, 50));
  EXPECT_EQ(nox_FastFileReadStream(again, kept, &size), nullptr);
  ASSERT_EQ(nox_FastFileReaderCloseStream(again), 0);
  EXPECT_EQ(s_reads, 2);

  // The newest closed stream still reads: a whole-file stream is a new one.
  const char *secondPayload = nullptr;
  nox_FastFileStream_t *second = readFirstAndClose(&secondPayload);
  ASSERT_NE(second, first);
  EXPECT_EQ(s_reads, 4);
  // A range from the end of its payload on: the kept part first, then the read already in flight.
  wanted = Wanted(maxRead - 10, 30);
  again = nox_FastFileReaderAddStream(reader, &wanted);
  ASSERT_EQ(again, second);
  kept = static_cast<const char *>(nox_FastFileReadStream(again, nullptr, &size));
  EXPECT_EQ(kept, secondPayload + maxRead - 10);
  EXPECT_EQ(std::string(kept, size) + Joined(Payloads(again, kept)), content.substr(maxRead - 10, 30));
  ASSERT_EQ(nox_FastFileReaderCloseStream(again), 0);
  EXPECT_EQ(s_reads, 4);

  // A range inside the first stream's read in flight takes that read over.
  wanted = Wanted(maxRead + 5000, 100);
  again = nox_FastFileReaderAddStream(reader, &wanted);
  ASSERT_EQ(again, first);
  EXPECT_EQ(Joined(Payloads(again)), content.substr(maxRead + 5000, 100));
  ASSERT_EQ(nox_FastFileReaderCloseStream(again), 0);
  EXPECT_EQ(s_reads, 4);

  // Nothing fits: the oldest closed stream is drained and reads the new range.
  wanted = Wanted(kFileSize - 300, 300);
  nox_FastFileStream_t *recycled = nox_FastFileReaderAddStream(reader, &wanted);
  ASSERT_EQ(recycled, second);
  EXPECT_EQ(Joined(Payloads(recycled)), content.substr(kFileSize - 300));
  EXPECT_EQ(s_reads, 5);
  nox_FastFileReaderDestroy(reader);
}

TEST_F(FastFileReader, ProgressMarksShowHowFarAHeldReadHasFilledItsBuffer) {
  // Marks every 1024 bytes from 512; 8 bytes each, both words little-endian.
  const uint8_t mark[8] = {0x0D, 0xF2, 0x1A, 0x59, 0x94, 0xE7, 0x6C, 0x83};
  nox_FastFileReader_t *reader = nox_FastFileReaderCreate(path.c_str(), NOX_FASTFILE_OVERLAPPED | NOX_FASTFILE_PROGRESS(1));
  ASSERT_NE(reader, nullptr);
  _nox_FastFileSetReadProc(HoldingRead);
  nox_FastFileStreamSpec_t wanted = Wanted(sector + 100, 200000);
  nox_FastFileStream_t *stream = nox_FastFileReaderAddStream(reader, &wanted);
  ASSERT_NE(stream, nullptr);
  _nox_FastFileSetReadProc(nullptr);
  ASSERT_NE(s_held.buffer, nullptr);
  const uint64_t base = sector;  // the read starts at the sector holding the range's start
  ASSERT_EQ(s_held.count % sector, 0u);
  std::vector<uint32_t> marks;
  for (uint32_t at = 0; at + 8 <= s_held.count; at += 4)
    if (std::memcmp(s_held.buffer + at, mark, 8) == 0) marks.push_back(at);
  ASSERT_FALSE(marks.empty());
  for (size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(marks[i], 512 + 1024 * i);
  EXPECT_GT(marks.back() + 1024, s_held.count - 8);

  // The read fills the buffer from its start; each mark it has passed moves the answer on.
  const std::string data = Pattern(base, s_held.count);
  // Past the last mark the answer stays half a step beyond it, never beyond the read's end.
  const uint64_t full = base + std::min<uint64_t>(marks.back() + 512, s_held.count);
  struct Fill {
    uint32_t upTo;
    uint64_t expected;
  } fills[] = {{0, base},        {500, base},          {520, base + 1024},           {1024, base + 1024},
               {3000, base + 3072}, {marks.back(), full - 1024}, {marks.back() + 1, full}, {s_held.count, full}};
  uint32_t filled = 0;
  for (const Fill &f : fills) {
    std::memcpy(s_held.buffer + filled, data.data() + filled, f.upTo - filled);
    filled = f.upTo;
    EXPECT_EQ(nox_FastFileStreamProgress(stream), f.expected) << "filled " << f.upTo;
  }
  s_held.ov->InternalHigh = s_held.count;
  s_held.ov->Internal = 0;
  SetEvent(s_held.ov->hEvent);
  EXPECT_EQ(Joined(Payloads(stream)), content.substr(sector + 100, 200000));
  EXPECT_EQ(nox_FastFileStreamProgress(stream), sector + 100 + 200000);  // nothing in flight: the end
  nox_FastFileReaderDestroy(reader);

  // A read too short for the first step gets one mark, 8 bytes before its end.
  reader = nox_FastFileReaderCreate(path.c_str(), NOX_FASTFILE_OVERLAPPED | NOX_FASTFILE_PROGRESS(7));
  ASSERT_NE(reader, nullptr);
  _nox_FastFileSetReadProc(HoldingRead);
  wanted = Wanted(0, 100);
  stream = nox_FastFileReaderAddStream(reader, &wanted);
  _nox_FastFileSetReadProc(nullptr);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(s_held.count, sector);
  EXPECT_EQ(std::memcmp(s_held.buffer + sector - 8, mark, 8), 0);
  EXPECT_EQ(nox_FastFileStreamProgress(stream), 0u);
  std::memcpy(s_held.buffer, Pattern(0, sector).data(), sector);
  EXPECT_EQ(nox_FastFileStreamProgress(stream), sector);
  s_held.ov->InternalHigh = sector;
  s_held.ov->Internal = 0;
  SetEvent(s_held.ov->hEvent);
  EXPECT_EQ(Joined(Payloads(stream)), content.substr(0, 100));
  nox_FastFileReaderDestroy(reader);

  reader = nox_FastFileReaderCreate(path.c_str(), NOX_FASTFILE_OVERLAPPED);
  stream = nox_FastFileReaderAddStream(reader, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_FastFileStreamProgress(stream), 0u);
  const std::string reports = testing::internal::GetCapturedStderr();
  EXPECT_NE(reports.find("nox_FastFileStreamProgress(): progress not enabled!"), std::string::npos) << reports;
  nox_FastFileReaderDestroy(reader);
}

TEST_F(FastFileReader, RefusalsReportAndGiveTheirFailureValue) {
  struct Refusal {
    std::function<bool()> call;
    const char *report;  // nullptr: none
  };
  nox_FastFileReader_t *reader = nox_FastFileReaderCreate(path.c_str(), 0);
  ASSERT_NE(reader, nullptr);
  nox_FastFileStream_t *stream = nox_FastFileReaderAddStream(reader, nullptr);
  ASSERT_NE(stream, nullptr);
  char byte;
  const Refusal refusals[] = {
      {[&] { return nox_FastFileReaderCreate("", 0) == nullptr; }, "nox_FastFileReaderCreate(): invalid filename!"},
      {[&] { return nox_FastFileReaderCreate(nullptr, 0) == nullptr; }, "nox_FastFileReaderCreate(): invalid filename!"},
      {[&] { return nox_FastFileReaderCreate(path.c_str(), 32) == nullptr; }, "nox_FastFileReaderCreate(): invalid flags!"},
      {[&] { return nox_FastFileReaderCreate((dir + "/missing").c_str(), 0) == nullptr; }, nullptr},
      {[&] { return nox_FastFileReaderCreateWithStream((dir + "/missing").c_str(), 0, nullptr) == nullptr; }, nullptr},
      {[&] { return nox_FastFileReaderGetFileSize(nullptr) == 0; },
       "nox_FastFileReaderGetFileSize(): fastFileReader is NULL!"},
      {[&] { return nox_FastFileReaderAddStream(nullptr, nullptr) == nullptr; }, nullptr},
      {[&] { return nox_FastFileReadStream(stream, &byte, nullptr) == nullptr; }, "nox_FastFileReadStream(): bad buf!"},
      {[&] { return nox_FastFileReadBuffer(stream, nullptr, 1) == -1; }, "nox_FastFileReadBuffer(): bad parameter(s)!"},
      {[&] { return nox_FastFileReadBuffer(nullptr, &byte, 1) == -1; }, "nox_FastFileReadBuffer(): bad parameter(s)!"},
      {[&] { return nox_FastFileReaderCloseStream(nullptr) == -1; }, "Not Fast File!"},
      {[&] { return nox_FastFileReaderDestroyWithStream(nullptr) == -1; }, nullptr},
      // The reader was not made with its stream.
      {[&] { return nox_FastFileReaderDestroyWithStream(stream) == -1; }, nullptr},
  };
  for (size_t i = 0; i < std::size(refusals); ++i) {
    SCOPED_TRACE(i);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(refusals[i].call());
    const std::string reports = testing::internal::GetCapturedStderr();
    if (refusals[i].report != nullptr) {
      EXPECT_NE(reports.find(refusals[i].report), std::string::npos) << reports;
    } else {
      EXPECT_EQ(reports, "");
    }
  }
  // A payload without an out count is still handed out, with a report.
  testing::internal::CaptureStderr();
  EXPECT_NE(nox_FastFileReadStream(stream, nullptr, nullptr), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nox_FastFileReadStream(): bytesP is NULL!"), std::string::npos);
  // Cancelling ends what it can: the stream then goes on or ends, and the reader still goes away.
  nox_FastFileReaderCancel(reader);
  std::string rest(16, '\0');
  if (nox_FastFileReadBuffer(stream, rest.data(), 16) == 0) {
    EXPECT_EQ(rest, content.substr(0, 16));
  }
  nox_FastFileReaderDestroy(reader);
  nox_FastFileReaderDestroy(nullptr);
}

TEST_F(FastFileReader, AFileOfAllOnesInItsLowSizeWordIsReadLikeAnyOther) {
  const std::string big = dir + "/big.bin";
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 0xFFFFFFFFll), 0);
  ASSERT_EQ(::pwrite(fd, "tail", 4, 0xFFFFFFFFll - 4), 4);
  ::close(fd);
  nox_FastFileStreamSpec_t wanted = Wanted(0xFFFFFFFFull - 20, 100);
  nox_FastFileStream_t *stream = nox_FastFileReaderCreateWithStream(big.c_str(), NOX_FASTFILE_OVERLAPPED, &wanted);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(nox_FastFileReaderGetFileSize(nox_FastFileReaderFromStream(stream)), 0xFFFFFFFFull);
  EXPECT_EQ(Joined(Payloads(stream)), std::string(16, '\0') + "tail");
  EXPECT_EQ(nox_FastFileReaderDestroyWithStream(stream), 0);
}

TEST(FileStm, HoldsOneHandleAndRefusesABadRecord) {
  int a = 0, b = 0;
  nox_FileStm_t *stm = nox_FileStmAlloc(&a);
  ASSERT_NE(stm, nullptr);
  EXPECT_EQ(nox_FileStmIsValid(stm), 1);
  EXPECT_EQ(nox_FileStmGetHandle(stm), &a);
  EXPECT_EQ(nox_FileStmSetHandle(stm, &b), &a);
  EXPECT_EQ(nox_FileStmGetHandle(stm), &b);
  EXPECT_EQ(nox_FileStmFree(stm), &b);

  nox_FileStm_t bad = {&a, 1};
  for (nox_FileStm_t *record : {static_cast<nox_FileStm_t *>(nullptr), &bad}) {
    EXPECT_EQ(nox_FileStmIsValid(record), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nox_FileStmGetHandle(record), nullptr);
    EXPECT_EQ(nox_FileStmSetHandle(record, &b), nullptr);
    EXPECT_EQ(nox_FileStmFree(record), nullptr);
    const std::string reports = testing::internal::GetCapturedStderr();
    for (const char *text : {"nox_FileStmGetHandle(): bad fileStm!", "nox_FileStmSetHandle(): bad fileStm!",
                             "nox_FileStmFree(): bad fileStm!"})
      EXPECT_NE(reports.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(bad.handle, &a);
}

}  // namespace
