// The Varu-Ved log writer: creation, rotation into numbered backups, positions, parameters,
// finishing, input/output brackets, several threads on one log and several writers (processes)
// on logs of one name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "VaruVedSupport.h"
#include "nox_darozu.h"
#include "nox_task.h"
#include "nox_varuved.h"
#include "tests/support/Child.h"

namespace {

using namespace varuved_test;

// Drives the log writer through its C functions on real files, then checks the result in the
// folder: file names, exact bytes, or the records ReadFile gets back. A test creates a log, writes
// strings and completes it before reading, since records written without a flush may still be
// buffered. Tests that look at backups work in a subfolder of their own; the others reuse a fixed
// name in the shared folder. Cases that need a second process or a process-wide limit run as
// TEST_CHILD bodies, whose exit code tells which step failed, with 0 for success.
const nox_VaruVedLogFormat_t kPacked = {6, 0, 0, 0};

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

TEST(VaruVedWriter, BadCreateParametersAreReportedAndGiveNull) {
  // Each row has one field out of range. The first field of the last row, 6, is accepted in
  // kPacked, so that row is refused for the 2 in its fourth field.
  const nox_VaruVedLogFormat_t bad[] = {{3, 0, 0, 0}, {5, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {6, 0, 0, 2}};
  const std::string path = Folder() + "bad.log";
  for (const nox_VaruVedLogFormat_t &f : bad) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(nox_VaruVedLogCreateEx(path.c_str(), &f, 0), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nox_VaruVedLogCreate(): bad parameter(s) specified!"),
              std::string::npos);
  }
  // The captured text is dropped: for a refused flags value only the null answer is checked, and
  // the capture keeps the message out of the test output.
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_VaruVedLogCreateEx(path.c_str(), nullptr, 64), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(nox_VaruVedLogCreateEx("", nullptr, 0), nullptr);
  EXPECT_EQ(nox_VaruVedLogCreateEx(nullptr, nullptr, 0), nullptr);
  // A refused creation must stop before it touches the disk, so none of the calls above may have
  // left a file.
  EXPECT_FALSE(Exists(path));
}

// Files before and after a writer is made on a folder: each name with its content ("" = gone).
struct Rotation {
  // The name decides how backups are called: x.log gives x.1, but run.1 and .hidden have no
  // extension to replace, so the number is appended, as in run.1.1 and .hidden.1.
  const char *live;
  unsigned count;
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;  // the live file is checked for a fresh header
};

TEST(VaruVedWriter, CreationRotatesTheBackups) {
  // Rotation moves files up only as far as the first free number. With x.log, x.1 and x.3, L goes
  // to x.1 and 1 fills the gap at x.2, so x.3 keeps its content. With all seven backups present
  // there is no gap, so 6 replaces 7 and no x.8 appears. With a count of 0 nothing is kept at x.1,
  // yet x.2 is left alone.
  const Rotation rotations[] = {
      {"x.log", 2, {{"x.log", "L"}, {"x.1", "1"}, {"x.2", "2"}}, {{"x.1", "L"}, {"x.2", "1"}}},
      {"x.log", 2, {{"x.log", "L"}}, {{"x.1", "L"}, {"x.2", ""}}},
      {"x.log", 7, {{"x.log", "L"}, {"x.1", "1"}, {"x.3", "3"}}, {{"x.1", "L"}, {"x.2", "1"}, {"x.3", "3"}, {"x.4", ""}}},
      {"x.log", 7,
       {{"x.log", "L"}, {"x.1", "1"}, {"x.2", "2"}, {"x.3", "3"}, {"x.4", "4"}, {"x.5", "5"}, {"x.6", "6"}, {"x.7", "7"}},
       {{"x.1", "L"}, {"x.2", "1"}, {"x.7", "6"}, {"x.8", ""}}},
      {"x.log", 0, {{"x.log", "L"}, {"x.1", "1"}, {"x.2", "2"}}, {{"x.1", ""}, {"x.2", "2"}}},
      {"run.1", 2, {{"run.1", "L"}, {"run.1.1", "1"}}, {{"run.1.1", "L"}, {"run.1.2", "1"}}},
      {"log", 2, {{"log", "L"}, {"log.1", "1"}}, {{"log.1", "L"}, {"log.2", "1"}}},
      {".hidden", 1, {{".hidden", "L"}}, {{".hidden.1", "L"}}},
  };
  int round = 0;
  for (const Rotation &r : rotations) {
    // A folder for each row keeps one row's backups from being rotated by the next, as several
    // rows use the same names.
    const std::string folder = Folder() + "rot" + std::to_string(round++) + "/";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const auto &[name, content] : r.before) Put(folder + name, content);
    nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx((folder + r.live).c_str(), nullptr, NOX_TELOG_BACKUP_COUNT(r.count));
    ASSERT_NE(log, nullptr) << folder;
    EXPECT_EQ(nox_VaruVedLogParamLookup(log, NOX_TELOG_PARAM_BACKUP_COUNT), r.count);
    ASSERT_EQ(nox_VaruVedLogComplete(log, 0), 0);
    // Only the listed names are checked; the row with seven backups, for instance, says nothing of
    // x.3 to x.6.
    for (const auto &[name, content] : r.after) {
      if (content.empty()) EXPECT_FALSE(Exists(folder + name)) << folder + name;
      else EXPECT_EQ(Bytes(folder + name), content) << folder + name;
    }
    const std::string live = Bytes(folder + r.live);
    // No record was written, so a completed plain log is just its header: 8 bytes of signature and
    // 8 more. Completing adds nothing to it.
    ASSERT_EQ(live.size(), 16u) << folder;
    EXPECT_EQ(live.substr(0, 8), "HalvoL0G");
    // The length is given because the text starts with a NUL; without it the string would be built
    // empty.
    EXPECT_EQ(live.substr(8, 8), std::string("\x00\xC0\xAF\xB3\x00\x00\x00\x00", 8));
  }
}

// A writer rotates whenever the file passes its threshold: the backups and the live file hold
// the newest records, whole and in order.
TEST(VaruVedWriter, GrowingPastTheThresholdRotates) {
  // The cast gives both list elements one type; a bare nullptr beside &kPacked would not let the
  // loop deduce one.
  for (const nox_VaruVedLogFormat_t *format : {static_cast<const nox_VaruVedLogFormat_t *>(nullptr), &kPacked}) {
    const std::string folder = Folder() + (format ? "grow-packed/" : "grow-plain/");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx((folder + "g.log").c_str(), format, NOX_TELOG_BACKUP_COUNT(2));
    ASSERT_NE(log, nullptr);
    // Each plain record takes 54 to 56 bytes with its terminator, so 400 of them make about 22 KB.
    // At 2000 bytes a file that is far more than two backups and the live file can hold, so the
    // oldest records have to go.
    ASSERT_EQ(nox_VaruVedLogParamInstall(log, NOX_TELOG_PARAM_MAX_SIZE, 2000), 0);
    std::vector<std::string> written;
    for (int i = 0; i < 400; ++i) {
      written.push_back("line " + std::to_string(i) + " of the growing log, with some words to fill it");
      ASSERT_GE(nox_VaruVedLogString(log, written.back().c_str(), 0), 0);
    }
    ASSERT_EQ(nox_VaruVedLogComplete(log, 0), 0);
    std::vector<std::string> read;
    // Oldest file first, so that joining the records of the three files gives them in the order
    // they were written.
    for (const char *name : {"g.2", "g.1", "g.log"}) {
      ASSERT_TRUE(Exists(folder + name)) << name;
      // The allowance is the 16-byte header plus 300 bytes, because the record that crosses the
      // threshold is still written whole.
      EXPECT_LE(Bytes(folder + name).size(), 2000u + 16 + 300) << name;
      for (const std::string &record : ReadFile(folder + name)) {
        // A plain file ends with an empty record that holds just its terminator; it is skipped.
        // The others lose their terminator to compare with the text written.
        if (record.size() > 1) read.push_back(record.substr(0, record.size() - 1));
      }
    }
    // The lower bound matters because an empty result would equal an empty tail below. The upper
    // bound proves that rotation has dropped old records.
    ASSERT_GT(read.size(), 20u);
    ASSERT_LT(read.size(), written.size());
    // As many records as were read, taken from the end of what was written. Equality means no gap,
    // no repeat and no change of order across the file borders.
    const std::vector<std::string> tail(written.end() - static_cast<long>(read.size()), written.end());
    EXPECT_EQ(read, tail);
  }
}

TEST(VaruVedWriter, PositionsCountBytesOrNibbles) {
  struct Case {
    const nox_VaruVedLogFormat_t *format;
    const char *text;
    int64_t bytes, nibbles;
  };
  // The header is not counted, so a fresh log stands at 0. Plain "ab" is two characters and a
  // terminator: 3 bytes, 6 nibbles. Packed "e" takes 1 + 2 = 3 nibbles, and the byte position is
  // rounded down to 1; "ee" takes 4 nibbles, which is 2 whole bytes.
  const Case cases[] = {
      {nullptr, nullptr, 0, 0},
      {nullptr, "ab", 3, 6},
      {&kPacked, nullptr, 0, 0},
      // 'e' is one nibble and the NUL two (behind a prefix); the end mark is not counted.
      {&kPacked, "e", 1, 3},
      {&kPacked, "ee", 2, 4},
  };
  for (const Case &c : cases) {
    const std::string path = Folder() + "pos.log";
    nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), c.format, 0);
    ASSERT_NE(log, nullptr);
    if (c.text) {
      ASSERT_GE(nox_VaruVedLogString(log, c.text, 0), 0);
    }
    // The second argument selects the unit: 1 asks for bytes, 0 for nibbles.
    EXPECT_EQ(nox_VaruVedLogAccessed(log, 1), c.bytes) << (c.text ? c.text : "fresh");
    EXPECT_EQ(nox_VaruVedLogAccessed(log, 0), c.nibbles) << (c.text ? c.text : "fresh");
    EXPECT_EQ(nox_VaruVedLogState(log), 0);
    ASSERT_EQ(nox_VaruVedLogComplete(log, 0), 0);
  }
  EXPECT_EQ(nox_VaruVedLogAccessed(nullptr, 1), -1);
}

TEST(VaruVedWriter, ParametersInstallAndLookUp) {
  const std::string path = Folder() + "params.log";
  nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), nullptr, NOX_TELOG_BACKUP_COUNT(3));
  ASSERT_NE(log, nullptr);
  struct Case {
    int param;
    uint32_t value;
    int result;
    uint32_t lookup;
  };
  // The rows run in order on one log, so after a refused install the lookup must still show the
  // earlier value. A maximum size of 10 is accepted but raised to 1024, and the following 0 is
  // refused and leaves 1024. The largest 32-bit value is also accepted, but lowered by 1048576 to
  // 4293918719.
  const Case cases[] = {
      {NOX_TELOG_PARAM_IS_WRITER, 0, -1, 1},
      {NOX_TELOG_PARAM_MAX_SIZE, 10, 0, 1024},
      {NOX_TELOG_PARAM_MAX_SIZE, 0, -1, 1024},
      {NOX_TELOG_PARAM_MAX_SIZE, 0xFFFFFFFFu, 0, 4293918719u},
      {NOX_TELOG_PARAM_MAX_SIZE, 5000, 0, 5000},
      {NOX_TELOG_PARAM_BACKUP_COUNT, 7, 0, 7},
      {NOX_TELOG_PARAM_BACKUP_COUNT, 8, -1, 7},
      {NOX_TELOG_PARAM_AUTOFLUSH, 1, 0, 1},
      {NOX_TELOG_PARAM_AUTOFLUSH, 2, -1, 1},
      {NOX_TELOG_PARAM_AUTOFLUSH, 0, 0, 0},
      {NOX_TELOG_PARAM_OPEN_AS_NEEDED, 1, 0, 1},
      {NOX_TELOG_PARAM_OPEN_AS_NEEDED, 0, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(nox_VaruVedLogParamInstall(log, c.param, c.value), c.result) << c.param << " " << c.value;
    EXPECT_EQ(nox_VaruVedLogParamLookup(log, c.param), c.lookup) << c.param << " " << c.value;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_VaruVedLogParamInstall(log, 5, 1), -1);
  EXPECT_EQ(nox_VaruVedLogParamLookup(nullptr, 1), 0u);
  // Both bad calls ran inside one capture, so one text must hold both messages.
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("nox_VaruVedLogParamInstall(): bad argument(s)!"), std::string::npos) << out;
  EXPECT_NE(out.find("nox_VaruVedLogParamLookup(): bad argument(s)!"), std::string::npos) << out;

  // Open as needed closes the file at once: what was written is in it.
  ASSERT_GE(nox_VaruVedLogString(log, "kept", 0), 0);
  ASSERT_EQ(nox_VaruVedLogParamInstall(log, NOX_TELOG_PARAM_OPEN_AS_NEEDED, 1), 0);
  // The first 16 bytes are the header. In a plain file the terminator of a record is stored as a
  // form feed.
  EXPECT_EQ(Bytes(path).substr(16), "kept\f");
  ASSERT_GE(nox_VaruVedLogString(log, "more", 0), 0);
  // The second record is in the file without a flush or a completion, and was appended behind the
  // first, so reopening neither truncates the file nor writes another header.
  EXPECT_EQ(Bytes(path).substr(16), "kept\fmore\f");
  ASSERT_EQ(nox_VaruVedLogComplete(log, 0), 0);

  // A file made by hand: the header's length is given because it contains NULs, and one record "r"
  // follows.
  Put(path, std::string("HalvoL0G\x00\xC0\xAF\xB3\x00\x00\x00\x00", 16) + "r\f");
  nox_VaruVedLog_t *reader = nox_VaruVedLogOpen(path.c_str(), 0);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(nox_VaruVedLogParamInstall(reader, NOX_TELOG_PARAM_MAX_SIZE, 5000), -1);
  EXPECT_EQ(nox_VaruVedLogParamLookup(reader, NOX_TELOG_PARAM_IS_WRITER), 0u);
  // The refusal leaves the reader open, so it still has to be closed, and the close succeeds.
  EXPECT_EQ(nox_VaruVedLogComplete(reader, 0), -1) << "a reader is closed, not completed";
  EXPECT_EQ(nox_VaruVedLogClose(reader, 0), 0);
}

TEST(VaruVedWriter, CompleteKeepsTheFileOnlyForCodeZero) {
  struct Case {
    int code;
    const nox_VaruVedLogFormat_t *format;
    bool kept;
  };
  // The code comes back as the result, so -5 here is the caller's own code and not a failure of
  // the call. Each row reuses the path: a file kept by an earlier row is replaced at creation, and
  // a discarding row must leave nothing under that name.
  const Case cases[] = {{0, nullptr, true}, {0, &kPacked, true}, {3, nullptr, false}, {-5, &kPacked, false}};
  for (const Case &c : cases) {
    const std::string path = Folder() + "complete.log";
    nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), c.format, NOX_TELOG_MUTEX);
    ASSERT_NE(log, nullptr);
    ASSERT_GE(nox_VaruVedLogString(log, "record", 0), 0);
    EXPECT_EQ(nox_VaruVedLogComplete(log, c.code), c.code);
    EXPECT_EQ(Exists(path), c.kept) << c.code;
    if (c.kept) {
      EXPECT_EQ(ReadFile(path).front(), Record("record"));
    }
  }
  // Even without a log the code is handed back.
  EXPECT_EQ(nox_VaruVedLogComplete(nullptr, 7), 7);
}

// In a child whose files may not grow past 100 bytes: the final flush fails, Complete says so
// and the file keeps what reached it.
TEST_CHILD(varuved_failed_flush) {
  // By default this signal kills a process that writes past its file size limit. Once it is
  // ignored, the write fails with an error that the log can report.
  signal(SIGXFSZ, SIG_IGN);
  const std::string path = args.at(0);
  nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), nullptr, 0);
  if (log == nullptr) _exit(10);
  // Flushed before the limit is set: 16 header bytes and 6 for the record make 22, well under 100,
  // so this record is surely in the file.
  if (nox_VaruVedLogString(log, "first", NOX_TELOG_FLUSH) != 0) _exit(11);
  struct rlimit limit = {100, 100};
  setrlimit(RLIMIT_FSIZE, &limit);
  const std::string big(600, 'b');
  // The 600 characters cannot fit into what is left of the 100 bytes. The answer is ignored,
  // because the failure may show here or only at the final flush; Complete is the call under test.
  nox_VaruVedLogString(log, big.c_str(), 0);
  const int result = nox_VaruVedLogComplete(log, 0);
  _exit(result < 0 ? 0 : 12);
}

// A writer that discards its log removes its own file, wherever a later writer's start has moved
// it, and never the live file the later writer now writes.
TEST(VaruVedWriter, DiscardingRemovesOnlyTheWritersOwnFile) {
  const std::string folder = Folder() + "discard/";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "d.log";
  nox_VaruVedLog_t *first = nox_VaruVedLogCreateEx(path.c_str(), nullptr, NOX_TELOG_BACKUP_COUNT(3));
  ASSERT_NE(first, nullptr);
  // Creating the second log moves the first one's open file to d.1, so the name the first writer
  // was given now belongs to someone else's file.
  nox_VaruVedLog_t *second = nox_VaruVedLogCreateEx(path.c_str(), nullptr, NOX_TELOG_BACKUP_COUNT(3));
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(Exists(folder + "d.1")) << "the second start moved the first file";
  EXPECT_EQ(nox_VaruVedLogComplete(first, 3), 3);
  EXPECT_FALSE(Exists(folder + "d.1"));
  // Writing after the first writer's discard shows that the live file was neither removed nor
  // disturbed.
  ASSERT_GE(nox_VaruVedLogString(second, "kept", 0), 0);
  ASSERT_EQ(nox_VaruVedLogComplete(second, 0), 0);
  EXPECT_EQ(ReadFile(path).front(), Record("kept"));
}

// A writer whose open file another writer's rotations have removed with the oldest backup starts
// a new file for its next record instead of writing it into the removed one.
TEST(VaruVedWriter, AWriterWhoseFileWasRemovedStartsANewOne) {
  const std::string folder = Folder() + "overtaken/";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "o.log";
  nox_VaruVedLog_t *behind = nox_VaruVedLogCreateEx(path.c_str(), nullptr, NOX_TELOG_BACKUP_COUNT(1));
  ASSERT_NE(behind, nullptr);
  nox_VaruVedLog_t *ahead = nox_VaruVedLogCreateEx(path.c_str(), nullptr, NOX_TELOG_BACKUP_COUNT(1));
  ASSERT_NE(ahead, nullptr);
  ASSERT_EQ(nox_VaruVedLogParamInstall(ahead, NOX_TELOG_PARAM_MAX_SIZE, 1024), 0);
  // One rotation past 1 KiB: the first writer's file, the only backup, goes.
  const std::string filler(60, 'a');
  // Thirty records of 61 bytes make 1830, which passes 1024 once but would need more than 2048 to
  // pass it twice. That single rotation puts this writer's first file at o.1 in place of the other
  // writer's.
  for (int i = 0; i < 30; ++i) ASSERT_GE(nox_VaruVedLogString(ahead, filler.c_str(), NOX_TELOG_FLUSH), 0);
  ASSERT_EQ(ReadFile(folder + "o.1").front(), Record(filler)) << "the backup is the second writer's first file";
  ASSERT_GE(nox_VaruVedLogString(behind, "after", NOX_TELOG_FLUSH), 0);
  ASSERT_EQ(nox_VaruVedLogComplete(behind, 0), 0);
  ASSERT_EQ(nox_VaruVedLogComplete(ahead, 0), 0);
  // The replacement takes the live name, so o.log now begins with the late record.
  EXPECT_EQ(ReadFile(path).front(), Record("after"));
}

TEST(VaruVedWriter, FailedFinalFlushKeepsTheRecords) {
  const std::string path = Folder() + "full.log";
  // A child process, because the size limit and the ignored signal hold for a whole process and
  // would disturb the tests that follow.
  TestSupport::Child child("varuved_failed_flush", {path});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
  ASSERT_TRUE(Exists(path));
  const std::vector<std::string> records = ReadFile(path);
  ASSERT_FALSE(records.empty());
  // Only the first record is compared; a part of the big one may follow it in the file.
  EXPECT_EQ(records.front(), Record("first"));
}

TEST(VaruVedWriter, BracketsHoldTheLogForOneThread) {
  const std::string path = Folder() + "brackets.log";
  nox_VaruVedLog_t *plain = nox_VaruVedLogCreateEx(path.c_str(), nullptr, 0);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(nox_VaruVedLogBeginIO(plain), 0) << "without a mutex: nothing to do";
  EXPECT_EQ(nox_VaruVedLogEndIO(plain), 0);
  ASSERT_EQ(nox_VaruVedLogComplete(plain, 0), 0);

  nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), nullptr, NOX_TELOG_MUTEX);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(nox_VaruVedLogEndIO(log), -1) << "no bracket open";
  ASSERT_EQ(nox_VaruVedLogBeginIO(log), 0);
  // The refused second call adds no level: the single EndIO below ends the bracket.
  EXPECT_EQ(nox_VaruVedLogBeginIO(log), -2) << "nested bracket";
  EXPECT_GE(nox_VaruVedLogString(log, "inside", 0), 0) << "the bracket's own thread goes on";
  EXPECT_EQ(nox_VaruVedLogComplete(log, 0), -1) << "completing inside the bracket is refused";
  // Another thread waits for the bracket to end.
  int other = 99;
  std::thread thread([&] { other = nox_VaruVedLogString(log, "other", 0); });
  usleep(50000);
  EXPECT_EQ(other, 99);
  EXPECT_EQ(nox_VaruVedLogEndIO(log), 0);
  thread.join();
  EXPECT_GE(other, 0);
  EXPECT_EQ(nox_VaruVedLogBeginIO(nullptr), -1);
  EXPECT_EQ(nox_VaruVedLogEndIO(nullptr), -1);
  ASSERT_EQ(nox_VaruVedLogComplete(log, 0), 0);
  // The order proves the wait: "other" comes after "inside", and the empty record is the end of a
  // plain file.
  EXPECT_EQ(ReadFile(path), (std::vector<std::string>{Record("inside"), Record("other"), Record("")}));
}

TEST(VaruVedWriter, TwoThreadsOnAMutexLogLeaveEveryRecordWhole) {
  for (const nox_VaruVedLogFormat_t *format : {static_cast<const nox_VaruVedLogFormat_t *>(nullptr), &kPacked}) {
    const std::string path = Folder() + "threads.log";
    nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), format, NOX_TELOG_MUTEX);
    ASSERT_NE(log, nullptr);
    auto writer = [log](char who) {
      for (int i = 0; i < 2000; ++i) {
        // The length changes with the number so that mixed-up bytes show: for thread a, record 40
        // is "a 40aaa", as 40 % 37 is 3. Some calls also flush, so flushes happen while the other
        // thread writes.
        const std::string text = std::string(1, who) + " " + std::to_string(i) + std::string(static_cast<size_t>(i % 37), who);
        nox_VaruVedLogString(log, text.c_str(), i % 100 == 0 ? NOX_TELOG_FLUSH : 0);
      }
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    ASSERT_EQ(nox_VaruVedLogComplete(log, 0), 0);
    // The number expected next from each thread. The two may interleave in any way, but each one's
    // own records must come in order.
    int next[2] = {0, 0};
    for (const std::string &record : ReadFile(path)) {
      if (record.size() <= 1) continue;
      const int who = record[0] - 'a';
      ASSERT_TRUE(who == 0 || who == 1) << record;
      const int i = next[who]++;
      EXPECT_EQ(record, Record(std::string(1, record[0]) + " " + std::to_string(i) +
                               std::string(static_cast<size_t>(i % 37), record[0])));
    }
    // The loop cannot notice records missing at the end, nor does the writer check its calls;
    // these totals do both.
    EXPECT_EQ(next[0], 2000);
    EXPECT_EQ(next[1], 2000);
  }
}

/* ---- Two processes writing and rotating logs of one name in one folder -------------------------- */

constexpr int kSharedRecords = 50;

// The text begins with the writer's name, from which the parent tells the owner by one character,
// so names must be one letter. A record is 50 or 51 bytes with its terminator; 50 of them make
// about 2.5 KB, some three files a writer at 1 KiB, within the live file and seven backups.
std::string SharedRecord(const std::string &writer, int i) {
  return writer + " record " + std::to_string(i) + " of a writer sharing its folder, padded";
}

// Looks once a millisecond and gives up after some 30 seconds, so a partner that died makes the
// test fail rather than hang.
bool WaitFor(const std::string &path) {
  for (int waited = 0; !Exists(path); ++waited) {
    if (waited > 30000) return false;
    usleep(1000);
  }
  return true;
}

// args: the log's path, the writer's name, "held" or "as-needed", the start mark. Makes its log,
// says so, and once both writers are there writes its records, rotating past 1 KiB.
TEST_CHILD(varuved_shared_writer) {
  const std::string &writer = args.at(1);
  const uint32_t flags = NOX_TELOG_BACKUP_COUNT(7) | (args.at(2) == "as-needed" ? NOX_TELOG_OPEN_AS_NEEDED : 0);
  nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(args.at(0).c_str(), nullptr, flags);
  if (log == nullptr) return 2;
  if (nox_VaruVedLogParamInstall(log, NOX_TELOG_PARAM_MAX_SIZE, 1024) != 0) return 3;
  // The temporary stream is closed at the end of this statement, so the mark exists before the
  // wait begins.
  std::ofstream(args.at(3) + "." + writer) << "ready";
  if (!WaitFor(args.at(3))) return 4;
  for (int i = 0; i < kSharedRecords; ++i)
    if (nox_VaruVedLogString(log, SharedRecord(writer, i).c_str(), 0) < 0) return 5;
  return nox_VaruVedLogComplete(log, 0) == 0 ? 0 : 6;
}

// Each writer's records are all there, once, in order, file after file (the oldest backup first),
// and no file holds records of both writers. The backups are enough for every file made, so the
// oldest is never removed.
TEST(VaruVedWriter, TwoProcessesRotatingLogsOfOneNameKeepEachRecordInItsWritersFile) {
  for (const char *mode : {"held", "as-needed"}) {
    SCOPED_TRACE(mode);
    const std::string folder = Folder() + "shared-" + mode + "/";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "s.log";
    const std::string start = folder + "start";
    TestSupport::Child a("varuved_shared_writer", {path, "A", mode, start});
    TestSupport::Child b("varuved_shared_writer", {path, "B", mode, start});
    ASSERT_TRUE(a.Started());
    ASSERT_TRUE(b.Started());
    // The start mark is made only when both logs exist; otherwise one child could finish before
    // the other began and the rotations would never compete.
    EXPECT_TRUE(WaitFor(start + ".A") && WaitFor(start + ".B"));
    std::ofstream(start) << "go";
    EXPECT_EQ(a.End(), 0u);
    EXPECT_EQ(b.End(), 0u);

    std::map<std::string, std::vector<std::string>> read;
    // From the highest number down to the live file, so that appending gives each writer's records
    // in the order written. Numbers not reached are skipped.
    for (int i = 7; i >= 0; --i) {
      const std::string name = i == 0 ? std::string("s.log") : "s." + std::to_string(i);
      if (!Exists(folder + name)) continue;
      std::string owner;
      for (const std::string &record : ReadFile(folder + name)) {
        if (record.size() <= 1) continue;  // the end of a plain file
        const std::string writer = record.substr(0, 1);
        // The first record of a file sets its owner, and every later one must agree.
        if (owner.empty()) owner = writer;
        EXPECT_EQ(writer, owner) << name << " holds records of both writers: " << record;
        read[writer].push_back(record);
      }
    }
    for (const std::string writer : {"A", "B"}) {
      std::vector<std::string> written;
      for (int i = 0; i < kSharedRecords; ++i) written.push_back(Record(SharedRecord(writer, i)));
      // If nothing was read for a writer, the lookup makes an empty list, which differs from the
      // 50 records expected.
      EXPECT_EQ(read[writer], written) << writer;
    }
  }
}

}  // namespace
