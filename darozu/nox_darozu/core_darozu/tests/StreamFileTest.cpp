// The stdio stream: a file read through two buffers used in turn, refills and the zero byte at
// the end, size classes, steps back served from memory, seeks and the one-pass file's removal.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "ChildFaults.h"
#include "StreamSupport.h"
#include "nox_stream.h"

using namespace stream_test;

namespace {

// Non-zero bytes, so a zero byte read is the one after the data.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251 + 1);
  return s;
}

// A FILE over a string that counts the reads that reach it.
struct CountedFile {
  std::string data;
  size_t at = 0;
  int reads = 0;
  FILE *file = nullptr;

  explicit CountedFile(std::string bytes) : data(std::move(bytes)) {
    cookie_io_functions_t io = {};
    io.read = [](void *c, char *buf, size_t size) -> ssize_t {
      auto *self = static_cast<CountedFile *>(c);
      ++self->reads;
      size_t n = std::min(size, self->data.size() - std::min(self->at, self->data.size()));
      memcpy(buf, self->data.data() + self->at, n);
      self->at += n;
      return static_cast<ssize_t>(n);
    };
    io.seek = [](void *c, off64_t *offset, int whence) -> int {
      auto *self = static_cast<CountedFile *>(c);
      off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(self->at)
                                                                 : static_cast<off64_t>(self->data.size());
      if (base + *offset < 0) return -1;
      self->at = static_cast<size_t>(base + *offset);
      *offset = static_cast<off64_t>(self->at);
      return 0;
    };
    file = fopencookie(this, "rb", io);
    setbuf(file, nullptr);
  }
  ~CountedFile() { fclose(file); }
};

// Takes bytes on the stream's pointers as clients do, `count` of them or up to the end.
std::string TakeBytes(nox_Stream_t *s, size_t count) {
  std::string got;
  while (got.size() < count) {
    if (s->cur >= s->curEnd) {
      nox_StreamReadNextBuffByStruct(s);
      if (s->cur == nullptr || s->cur >= s->curEnd) break;
    }
    got += static_cast<char>(*s->cur++);
  }
  return got;
}

class StreamFile : public darozu_test::FolderTest {
 protected:
  std::string Made(const std::string &name, const std::string &bytes) {
    std::string path = dir + "/" + name;
    darozu_test::WriteAll(path, bytes);
    return path;
  }
  nox_Stream_t *Open(const std::string &path, uint32_t size, uint32_t flags) {
    paths.push_back(path);
    return nox_StreamConstruct(nox_StreamProcsFILEStdIO(), nullptr, nox_MemMgtGetDefault(), nullptr,
                               const_cast<char *>(paths.back().c_str()), nullptr, nullptr, size, flags);
  }
  static bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  std::deque<std::string> paths;  // a stream keeps a pointer to its path
};

TEST_F(StreamFile, ThousandBytesInThreeHundredTwentyByteBuffers) {
  const std::string data = Pattern(1000);
  nox_Stream_t *s = Open(Made("a.bin", data), 320, nox_STREAM_QUIET);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->streamType, 2);
  EXPECT_EQ(s->curEnd - s->curStart, 320);  // read at construction
  EXPECT_NE(s->prevBuf, nullptr);
  struct Refill {
    long length;
    uint32_t accessCount;
    bool eof;
  };
  std::vector<Refill> refills;
  std::string got;
  for (;;) {
    if (s->cur >= s->curEnd) {
      nox_StreamReadNextBuffByStruct(s);
      refills.push_back({s->curEnd - s->curStart, s->accessCount, (s->flags & nox_STREAM_EOF) != 0});
      if (s->cur >= s->curEnd) break;
    }
    got += static_cast<char>(*s->cur++);
  }
  EXPECT_EQ(got, data);
  ASSERT_EQ(refills.size(), 4u);
  const Refill expected[] = {{320, 320, false}, {320, 640, false}, {40, 960, true}, {40, 960, true}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(refills[i].length, expected[i].length) << i;
    EXPECT_EQ(refills[i].accessCount, expected[i].accessCount) << i;
    EXPECT_EQ(refills[i].eof, expected[i].eof) << i;
  }
  EXPECT_EQ(*s->cur, 0);  // the zero byte after the data
  EXPECT_EQ(s->flags & nox_STREAM_ERROR, 0u);
  EXPECT_EQ(nox_StreamGetPosition(s, 3), 1000);
  EXPECT_EQ(nox_StreamDestruct(s, nox_MemMgtGetDefault(), 0), 1);

  // Without the quiet flag the end is reported as well.
  s = Open(Made("b.bin", data), 320, 0);
  std::string out = Captured([&] { EXPECT_EQ(TakeBytes(s, 2000), data); });
  EXPECT_TRUE(Has(out, "nox_StreamError(): Unrecoverable stream error!")) << out;
  EXPECT_EQ(nox_StreamDestruct(s, nox_MemMgtGetDefault(), 0), 1);
}

TEST_F(StreamFile, BufferSizeClasses) {
  const std::string path = Made("c.bin", Pattern(400));
  struct Case {
    uint32_t size;
    bool made;
    uint32_t classBits;  // bits 8-15: e, then m
    long firstRead;
    const char *report;
  } cases[] = {
      {272, true, 0x10, 272, nullptr},
      {300, true, 0x20, 288, nullptr},
      {320, true, 0x40, 320, nullptr},
      {32768, true, 0x07, 400, nullptr},
      {16252928, true, 0xFF, 400, nullptr},
      {16515072, true, 0xFF, 400, nullptr},
      {271, false, 0, 0, "s_FILEStdIOConstruct(): buffer size too small!"},
      {16515073, false, 0, 0, "s_FILEStdIOConstruct(): buffer size too large!"},
  };
  for (const Case &c : cases) {
    nox_Stream_t *s = nullptr;
    std::string out = Captured([&] { s = Open(path, c.size, nox_STREAM_QUIET | nox_STREAM_ONE_PASS); });
    ASSERT_EQ(s != nullptr, c.made) << c.size << ": " << out;
    if (c.report != nullptr) {
      EXPECT_TRUE(Has(out, c.report)) << c.size << ": " << out;
    }
    if (s == nullptr) continue;
    EXPECT_EQ(out, "") << c.size;
    EXPECT_EQ(s->flags >> 8, c.classBits) << c.size;
    EXPECT_EQ(s->flags & 0xFFu, nox_STREAM_QUIET | nox_STREAM_ONE_PASS | nox_STREAM_ALLOCATED) << c.size;
    EXPECT_EQ(s->curEnd - s->curStart, c.firstRead) << c.size;
    // One-pass streams that were made remove their file; put it back for the next case.
    s->flags &= static_cast<uint16_t>(~nox_STREAM_ONE_PASS);
    EXPECT_EQ(nox_StreamDestruct(s, nox_MemMgtGetDefault(), 0), 1);
  }
  EXPECT_TRUE(Exists(path));
}

TEST_F(StreamFile, ShortStepsBackAndRecallComeFromMemory) {
  const std::string data = Pattern(1000);
  CountedFile counted(data);
  nox_Stream_t *s = nox_StreamConstruct(nox_StreamProcsFILEStdIO(), nullptr, nox_MemMgtGetDefault(), counted.file,
                                        nullptr, nullptr, nullptr, 272, nox_STREAM_QUIET);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->procData, nullptr);  // the FILE stays the caller's
  ASSERT_EQ(TakeBytes(s, 300), data.substr(0, 300));
  EXPECT_EQ(s->accessCount, 272u);
  const int reads = counted.reads;
  // Within the current buffer.
  EXPECT_EQ(nox_StreamPosition(s, 0, -20, 3), 280);
  EXPECT_EQ(TakeBytes(s, 10), data.substr(280, 10));
  // Into the previous buffer: recalled, not read again.
  EXPECT_EQ(nox_StreamPosition(s, 0, -190, 3), 100);
  EXPECT_EQ(s->accessCount, 0u);
  EXPECT_EQ(TakeBytes(s, 50), data.substr(100, 50));
  EXPECT_EQ(counted.reads, reads);
  // Forward again across both buffers, from the file.
  EXPECT_EQ(TakeBytes(s, 2000), data.substr(150));
  EXPECT_NE(s->flags & nox_STREAM_EOF, 0u);
  // A step back clears the end.
  EXPECT_EQ(nox_StreamPosition(s, 0, -10, 3), 990);
  EXPECT_EQ(s->flags & nox_STREAM_EOF, 0u);
  EXPECT_EQ(TakeBytes(s, 10), data.substr(990));
  // A recall from deeper in the file reads the buffer before the recalled one again.
  EXPECT_EQ(nox_StreamPosition(s, 0, -300, 3), 700);
  EXPECT_EQ(TakeBytes(s, 300), data.substr(700));
  EXPECT_EQ(nox_StreamDestruct(s, nox_MemMgtGetDefault(), 0), 1);
  EXPECT_EQ(fseek(counted.file, 0, SEEK_SET), 0);  // still open: the caller's
}

TEST_F(StreamFile, WholeReadsSeeksAndTheEnd) {
  const std::string data = Pattern(1000);
  nox_Stream_t *s = Open(Made("d.bin", data), 320, nox_STREAM_QUIET);
  ASSERT_NE(s, nullptr);
  // The parsers' pattern: a window read in one call, then the unused part given back.
  std::string got;
  for (;;) {
    char window[64];
    int32_t n = nox_StreamReadMem(s, window, sizeof window);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    got.append(window, std::min<int32_t>(n, 25));
    if (n > 25) {
      ASSERT_EQ(nox_StreamPosition(s, 0, 25 - n, 3), static_cast<int32_t>(got.size()));
    }
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(s->flags & nox_STREAM_ERROR, 0u);

  // From the end: -1 is the end itself, in the asked units.
  EXPECT_EQ(nox_StreamPosition(s, 1, -1, 3), 1000);
  EXPECT_EQ(nox_StreamPosition(s, 1, -1, 4), 500);
  EXPECT_EQ(nox_StreamPosition(s, 1, -2, 3), 999);
  char last = 0;
  EXPECT_EQ(nox_StreamReadMem(s, &last, 1), 1);  // straight from the file now
  EXPECT_EQ(last, data[999]);
  std::string out = Captured([&] { EXPECT_EQ(nox_StreamPosition(s, 1, -1, 0), 8000); });
  EXPECT_TRUE(Has(out, "s_FILEStdIOPosition(): BIT SEEKS FROM EOF UNIMPLEMENTED!")) << out;

  // Outside the buffers: the file is positioned and read directly.
  EXPECT_EQ(nox_StreamPosition(s, 1, 10, 3), 10);
  char some[20];
  EXPECT_EQ(nox_StreamReadMem(s, some, 20), 20);
  EXPECT_EQ(std::string(some, 20), data.substr(10, 20));
  EXPECT_EQ(nox_StreamGetPosition(s, 3), 30);
  EXPECT_EQ(nox_StreamPosition(s, 0, -40, 3), -1);  // before the start
  EXPECT_EQ(nox_StreamDestruct(s, nox_MemMgtGetDefault(), 0), 1);
}

TEST_F(StreamFile, ForwardSeekInsideTheBufferRoomReadsTheRightBytes) {
  // 500 bytes with 320-byte buffers: the second buffer holds 180, so byte 700 of the room lies
  // beyond its data. Writing more to the file afterwards makes that byte exist.
  const std::string data = Pattern(1200);
  const std::string path = Made("e.bin", data.substr(0, 500));
  nox_Stream_t *s = Open(path, 320, nox_STREAM_QUIET);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(TakeBytes(s, 400), data.substr(0, 400));
  FILE *more = fopen(path.c_str(), "ab");
  ASSERT_NE(more, nullptr);
  fwrite(data.data() + 500, 1, 700, more);
  fclose(more);
  EXPECT_EQ(nox_StreamPosition(s, 1, 600, 3), 600);
  char got[50];
  EXPECT_EQ(nox_StreamReadMem(s, got, 50), 50);
  EXPECT_EQ(std::string(got, 50), data.substr(600, 50));
  EXPECT_EQ(nox_StreamDestruct(s, nox_MemMgtGetDefault(), 0), 1);
}

TEST_F(StreamFile, RewindReadsTheFirstBufferAgain) {
  const std::string data = Pattern(1000);
  nox_Stream_t *s = Open(Made("f.bin", data), 272, nox_STREAM_QUIET);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(TakeBytes(s, 2000), data);
  EXPECT_EQ(nox_StreamRewind(s), 1);
  EXPECT_EQ(s->accessCount, 0u);
  EXPECT_EQ(s->flags & nox_STREAM_EOF, 0u);
  EXPECT_EQ(s->curEnd - s->curStart, 272);
  EXPECT_EQ(nox_StreamGetPosition(s, 3), 0);
  EXPECT_EQ(TakeBytes(s, 2000), data);
  // Asking for the size gives the buffers up; a rewind takes them back for byte readers.
  EXPECT_EQ(nox_StreamPosition(s, 1, -1, 3), 1000);
  EXPECT_EQ(s->curStart, nullptr);
  EXPECT_EQ(nox_StreamRewind(s), 1);
  EXPECT_EQ(TakeBytes(s, 2000), data);
  EXPECT_EQ(nox_StreamDestruct(s, nox_MemMgtGetDefault(), 0), 1);
}

// Random reads, byte runs, seeks and rewinds on files of several sizes and buffer sizes: every
// byte delivered is the file's byte at the stream's position.
TEST_F(StreamFile, LargeReadsKeepTheLastBufferForStepsBack) {
  // 1000 bytes in 272-byte buffers; the first read starts on a drained, full buffer, a second
  // one on the empty buffer the first leaves, and each asks for more than a buffer, so the bytes
  // go past the buffers.
  const std::string data = Pattern(1000);
  struct Case {
    size_t drained;
    std::vector<size_t> wants;
  };
  const Case cases[] = {
      {272, {273}},      {272, {544}}, {272, {700}}, {272, {728}},  // up to the last byte exactly
      {272, {900}},                                               // past the end, more than a buffer came
      {816, {500}},                                               // past the end, less than a buffer came
      {272, {300, 300}}, {272, {300, 600}}, {272, {600, 300}},    // the second from an empty buffer
  };
  int fileNumber = 0;
  for (const Case &c : cases) {
    std::string where = std::to_string(c.drained);
    for (size_t want : c.wants) where += "+" + std::to_string(want);
    nox_Stream_t *s = Open(Made("large" + std::to_string(fileNumber++), data), 272, nox_STREAM_QUIET);
    ASSERT_NE(s, nullptr) << where;
    ASSERT_EQ(TakeBytes(s, c.drained), data.substr(0, c.drained)) << where;
    size_t end = c.drained;
    for (size_t want : c.wants) {
      std::string got(want, '\0');
      const size_t to = std::min(end + want, data.size());
      ASSERT_EQ(nox_StreamReadMem(s, got.data(), static_cast<int32_t>(want)), static_cast<int32_t>(to - end)) << where;
      EXPECT_EQ(got.substr(0, to - end), data.substr(end, to - end)) << where;
      EXPECT_EQ((s->flags & nox_STREAM_EOF) != 0, end + want > data.size()) << where;
      end = to;
    }
    EXPECT_EQ(nox_StreamGetPosition(s, 3), static_cast<int32_t>(end)) << where;
    EXPECT_EQ(s->flags & nox_STREAM_ERROR, 0u) << where;
    // Straight back into the bytes the read went past, and on again with byte readers.
    ASSERT_EQ(nox_StreamPosition(s, 0, -10, 3), static_cast<int32_t>(end - 10)) << where;
    EXPECT_EQ(TakeBytes(s, 10), data.substr(end - 10, 10)) << where;
    // Byte readers at the end find nothing more; before it, they go on where the read stopped.
    EXPECT_EQ(TakeBytes(s, 30), data.substr(end, 30)) << where;
    const size_t at = std::min(end + 30, data.size());
    // A step back of a buffer's length is served by the buffers, so byte readers go on; one
    // further leaves them for the file, read by whole reads.
    for (size_t back : {size_t{272}, size_t{300}}) {
      const size_t target = at - back;
      ASSERT_EQ(nox_StreamPosition(s, 0, -static_cast<int32_t>(back), 3), static_cast<int32_t>(target))
          << where << " back " << back;
      EXPECT_EQ(s->flags & nox_STREAM_EOF, 0u) << where;
      std::string again = back == 272 ? TakeBytes(s, back) : std::string(back, '\0');
      if (back != 272) {
        EXPECT_EQ(nox_StreamReadMem(s, again.data(), static_cast<int32_t>(back)), 300) << where;
      }
      EXPECT_EQ(again, data.substr(target, back)) << where << " back " << back;
      EXPECT_EQ(nox_StreamGetPosition(s, 3), static_cast<int32_t>(at)) << where;
    }
    // The rest in one more large read, then from the start again.
    std::string rest(1000, '\0');
    EXPECT_EQ(nox_StreamReadMem(s, rest.data(), 1000), static_cast<int32_t>(data.size() - at)) << where;
    EXPECT_EQ(rest.substr(0, data.size() - at), data.substr(at)) << where;
    ASSERT_EQ(nox_StreamRewind(s), 1) << where;
    EXPECT_EQ(TakeBytes(s, 300), data.substr(0, 300)) << where;
    EXPECT_EQ(nox_StreamDestruct(s, nox_MemMgtGetDefault(), 0), 1) << where;
  }
}

TEST_F(StreamFile, RandomWalkReadsTheFileAsItIs) {
  std::mt19937 rng(77);
  int fileNumber = 0;
  for (size_t size : {size_t{0}, size_t{1}, size_t{271}, size_t{1000}, size_t{5000}}) {
    for (uint32_t bufferSize : {272u, 300u, 512u}) {
      const std::string data = Pattern(size);
      const std::string where = std::to_string(size) + "/" + std::to_string(bufferSize);
      nox_Stream_t *s = Open(Made("walk" + std::to_string(fileNumber++), data), bufferSize, nox_STREAM_QUIET);
      ASSERT_NE(s, nullptr) << where;
      size_t pos = 0;
      for (int step = 0; step < 1500; ++step) {
        const size_t left = size - std::min(pos, size);
        switch (rng() % 6) {
          case 0: {
            const int32_t want = static_cast<int32_t>(rng() % 700);
            std::string got(static_cast<size_t>(want), '\0');
            const int32_t n = nox_StreamReadMem(s, got.data(), want);
            ASSERT_EQ(static_cast<size_t>(n), std::min<size_t>(static_cast<size_t>(want), left)) << where << " @" << pos;
            ASSERT_EQ(got.substr(0, static_cast<size_t>(n)), data.substr(std::min(pos, size), static_cast<size_t>(n)))
                << where << " @" << pos;
            pos += static_cast<size_t>(n);
            break;
          }
          case 1:
            if (s->curStart != nullptr) {  // byte readers need the buffers
              const size_t want = rng() % 400;
              const std::string got = TakeBytes(s, want);
              ASSERT_EQ(got, data.substr(std::min(pos, size), std::min(want, left))) << where << " @" << pos;
              pos += got.size();
            }
            break;
          case 2: {
            const size_t target = rng() % (size + 1);
            ASSERT_EQ(nox_StreamPosition(s, 1, static_cast<int32_t>(target), 3), static_cast<int32_t>(target)) << where;
            pos = target;
            break;
          }
          case 3: {
            const int64_t delta = static_cast<int64_t>(rng() % (size + 1)) - static_cast<int64_t>(pos);
            ASSERT_EQ(nox_StreamPosition(s, 0, static_cast<int32_t>(delta), 3), static_cast<int32_t>(pos + delta))
                << where << " @" << pos << " by " << delta;
            pos = static_cast<size_t>(static_cast<int64_t>(pos) + delta);
            break;
          }
          case 4:
            if (rng() % 4 == 0) {
              ASSERT_EQ(nox_StreamRewind(s), 1) << where;
              pos = 0;
            }
            break;
          default:
            ASSERT_EQ(nox_StreamGetPosition(s, 3), static_cast<int32_t>(pos)) << where;
            break;
        }
      }
      EXPECT_EQ(nox_StreamDestruct(s, nox_MemMgtGetDefault(), 0), 1);
    }
  }
}

TEST_F(StreamFile, OpeningAndClosing) {
  // A missing file opens only with the create bit.
  const std::string missing = dir + "/none.bin";
  EXPECT_EQ(Captured([&] { EXPECT_EQ(Open(missing, 0, nox_STREAM_FILE_READ), nullptr); }), "");
  nox_Stream_t *s = Open(missing, 0, nox_STREAM_FILE_READ | nox_STREAM_FILE_CREATE | nox_STREAM_QUIET);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->curEnd, s->curStart);
  EXPECT_EQ(TakeBytes(s, 10), "");
  EXPECT_EQ(*s->cur, 0);
  EXPECT_EQ(nox_StreamDestruct(s, nox_MemMgtGetDefault(), 0), 1);
  EXPECT_TRUE(Exists(missing));
  std::string out = Captured([&] {
    EXPECT_EQ(nox_StreamConstruct(nox_StreamProcsFILEStdIO(), nullptr, nox_MemMgtGetDefault(), nullptr, nullptr,
                                  nullptr, nullptr, 0, 0),
              nullptr);
  });
  EXPECT_TRUE(Has(out, "s_FILEStdIOConstruct(): neither FILE nor filename!")) << out;

  // A one-pass stream removes its file at the end, unless it forgot the name.
  const std::string once = Made("once.bin", "abc");
  s = Open(once, 0, nox_STREAM_ONE_PASS | nox_STREAM_QUIET);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(nox_StreamDestruct(s, nox_MemMgtGetDefault(), 0), 1);
  EXPECT_FALSE(Exists(once));
  const std::string kept = Made("kept.bin", "abc");
  s = Open(kept, 0, nox_STREAM_ONE_PASS | nox_STREAM_QUIET | nox_STREAM_FILE_FORGET_NAME);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(nox_StreamDestruct(s, nox_MemMgtGetDefault(), 0), 1);
  EXPECT_TRUE(Exists(kept));

  // A one-pass stream that fails to come to be leaves its file alone: a folder opens as a FILE
  // but cannot be read.
  const std::string folder = dir + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_EQ(Open(folder, 0, nox_STREAM_ONE_PASS | nox_STREAM_QUIET), nullptr);
  EXPECT_TRUE(Exists(folder));
}

}  // namespace
