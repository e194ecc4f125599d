// The alert log "/scsi0/tmp/AlertLog.txt": the short and site records byte for byte, the size
// limit with its overflow record, the history carried into a new log, the security copy, whole
// records from two processes writing at once, and the alert-box file. Each case runs in a child
// whose system root is a folder of its own.
#include <gtest/gtest.h>

#include "ChildFaults.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_file.h"
#include "nox_task.h"
#include "tests/support/Child.h"

namespace fs = std::filesystem;

namespace {

using darozu_test::Faults;

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "alertlog-XXXXXX").string();
    const char *made = mkdtemp(pattern.data());
    if (made != nullptr) path = made;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

std::string Contents(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void Write(const fs::path &file, const std::string &data) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << data;
}

// "host/program: ", each name cut to 31 characters: the process identity of the records.
std::string ProcessPrefix() {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  std::string h = host;
  if (h.size() > 31) h = "..." + h.substr(h.size() - 28);
  return h + "/nox_darozu_tests: ";
}

const std::string kOpener = "\t============\n\x1e";
const std::string kStamp = "@ 0x[0-9a-f]{4}_[0-9a-f]{4}";

std::string Escaped(const std::string &text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// Starts the library with the system root in a fresh folder that has tmp/ and persist/; unless
// others share the folder, what the start itself reported is taken out of the alert log.
bool StartRooted(const fs::path &root, bool shared = false) {
  if (nox_FileSetSystemRoot(root.c_str()) != 0) return false;
  nox_DarozuInit_t init{};
  init.noBackgroundBoot = 1;
  if (_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) != 0) return false;
  std::error_code ignored;
  fs::create_directories(root / "tmp", ignored);
  fs::create_directories(root / "persist", ignored);
  if (!shared) fs::remove(root / "tmp/AlertLog.txt", ignored);
  return true;
}

int RunChild(const char *name, const std::vector<std::string> &args = {}) {
  TestSupport::Child child(name, args);
  if (!child.Started()) return -1;
  return static_cast<int>(child.End());
}

// Before the File I/O module has started the file layer, nothing is written and the answer is 0.
TEST_CHILD(alert_log_unstarted) {
  Faults f;
  TempFolder root;
  f.Check(nox_FileSetSystemRoot(root.path.c_str()) == 0, "rooted");
  std::error_code ignored;
  fs::create_directories(root.path / "tmp", ignored);
  f.Check(_nox_LogAlert("ERROR", "too early", nullptr) == 0, "0 before the start");
  f.Check(!fs::exists(root.path / "tmp/AlertLog.txt"), "no alert log");
  return f.count;
}

TEST(AlertLog, NothingBeforeTheFileLayerStarts) { EXPECT_EQ(RunChild("alert_log_unstarted"), 0); }

// The two record forms, and the site record without a kind or a trailer.
TEST_CHILD(alert_log_records) {
  Faults f;
  TempFolder root;
  f.Check(StartRooted(root.path), "started");
  const fs::path log = root.path / "tmp/AlertLog.txt";
  const int shortResult = _nox_LogAlert("ERROR", "short text", nullptr);
  AlertLogSite site = {};
  nox_PathFormat(&site.file, "dir/src.cpp", 0, 256);
  site.line = 42;
  site.kind = "Assertion Failed!";
  site.repeat = " (2 times)";
  site.trailer = "frame 1\n";
  const int siteResult = _nox_LogAlert("FATAL", "site text", &site);
  AlertLogSite bare = site;
  bare.kind = "";
  bare.repeat = "";
  bare.trailer = "";
  const int bareResult = _nox_LogAlert("WARNING", "bare", &bare);
  const std::string written = Contents(log);
  const std::string p = Escaped(ProcessPrefix());
  const std::string shortRecord = Escaped(kOpener) + "ERROR\n\x1f" + p + kStamp + "\n\x1fshort text\n";
  const std::string siteRecord = Escaped(kOpener) + "FATAL\n\x1f" + p + "Assertion Failed! " + kStamp +
                                 " \\(2 times\\)\n\x1fsite text \\(line 42 in file dir/src\\.cpp\\)\nframe 1\n\n";
  const std::string bareRecord =
      Escaped(kOpener) + "WARNING\n\x1f" + p + kStamp + "\n\x1f" + "bare \\(line 42 in file dir/src\\.cpp\\)\n";
  std::smatch parts;
  const bool matched = std::regex_match(written, parts, std::regex("(" + shortRecord + ")(" + siteRecord + ")(" + bareRecord + ")"));
  f.Check(matched, "the three records:\n" + written);
  if (matched) {
    f.Check(shortResult == static_cast<int>(parts[1].length()), "the short record's size: " + std::to_string(shortResult));
    f.Check(siteResult == static_cast<int>(parts[2].length()), "the site record's size: " + std::to_string(siteResult));
    f.Check(bareResult == static_cast<int>(parts[3].length()), "the bare record's size");
  }
  return f.count;
}

TEST(AlertLog, ShortAndSiteRecords) { EXPECT_EQ(RunChild("alert_log_records"), 0); }

// Up to 1,048,575 bytes a log is appended to; beyond, it is cut and begins with the overflow
// record.
TEST_CHILD(alert_log_limit) {
  Faults f;
  TempFolder root;
  f.Check(StartRooted(root.path), "started");
  const fs::path log = root.path / "tmp/AlertLog.txt";
  Write(log, std::string(0xFFFFF, 'x'));
  f.Check(_nox_LogAlert("ERROR", "kept", nullptr) > 0, "appended");
  std::string written = Contents(log);
  f.Check(written.size() > 0xFFFFF && written.compare(0, 0xFFFFF, std::string(0xFFFFF, 'x')) == 0 &&
              written.compare(0xFFFFF, kOpener.size(), kOpener) == 0,
          "1,048,575 bytes are kept and the record follows");
  Write(log, std::string(0x100000, 'x'));
  f.Check(_nox_LogAlert("ERROR", "after the cut", nullptr) > 0, "written after the cut");
  written = Contents(log);
  const std::string overflow = Escaped(kOpener) + "SERIOUS\n\x1f" + Escaped(ProcessPrefix()) + "LOGGING DATA OVERFLOW " +
                               kStamp + "\n\x1f" + "Exceeded maximum log-file size; truncated! \\(line [0-9]+ in file [^\n]+\\)\n";
  const std::string record = Escaped(kOpener) + "ERROR\n\x1f" + Escaped(ProcessPrefix()) + kStamp + "\n\x1f" + "after the cut\n";
  f.Check(std::regex_match(written, std::regex(overflow + record)), "the overflow record, then the new one:\n" + written);
  return f.count;
}

TEST(AlertLog, SizeLimitCutsWithAnOverflowRecord) { EXPECT_EQ(RunChild("alert_log_limit"), 0); }

// A new log begins with the last 64 KiB of the security history, from a record opener on; texts
// with "Security" (either case of its S) in their first 27 characters go to the history too.
TEST_CHILD(alert_log_history) {
  Faults f;
  TempFolder root;
  f.Check(StartRooted(root.path), "started");
  const fs::path log = root.path / "tmp/AlertLog.txt";
  const fs::path history = root.path / "persist/int_sec.log";
  std::string past;
  for (int i = 0; past.size() < 100000; ++i)
    past += "\t============\n\x1eOLD\n\x1fhistory " + std::to_string(i) + std::string(97 + i % 13, '.') + "\n";
  past.resize(100000);
  Write(history, past);
  f.Check(_nox_LogAlert("ERROR", "first", nullptr) > 0, "the first record");
  const std::string tail = past.substr(past.size() - 65536);
  const std::string carried = tail.substr(tail.find("\t="));
  const std::string written = Contents(log);
  f.Check(written.compare(0, carried.size(), carried) == 0, "the history's tail from an opener leads the log");
  f.Check(written.size() > carried.size() && written.compare(carried.size(), kOpener.size(), kOpener) == 0,
          "and the record follows it");
  f.Check(_nox_LogAlert("ERROR", "second", nullptr) > 0 && Contents(log).size() > written.size() &&
              Contents(log).compare(0, written.size(), written) == 0,
          "an existing log carries nothing more");

  struct Case {
    const char *text;
    bool copied;
  } cases[] = {{"Security check failed", true},
               {"SECURITY check failed", false},
               {"an insecurity", true},
               {"012345678901234567890 Security", false},
               {"01234567890123456789 Security", true}};
  for (const Case &c : cases) {
    const size_t before = Contents(history).size();
    f.Check(_nox_LogAlert("WARNING", c.text, nullptr) > 0, std::string(c.text) + ": logged");
    const std::string now = Contents(history);
    const bool copied = now.size() > before;
    f.Check(copied == c.copied, std::string(c.text) + (copied ? ": copied" : ": not copied"));
    if (copied)
      f.Check(std::regex_match(now.substr(before), std::regex(Escaped(kOpener) + "WARNING\n\x1f" + Escaped(ProcessPrefix()) +
                                                              kStamp + "\n\x1f" + Escaped(c.text) + "\n")),
              std::string(c.text) + ": a short record");
  }
  return f.count;
}

TEST(AlertLog, HistoryAndSecurityCopy) { EXPECT_EQ(RunChild("alert_log_history"), 0); }

constexpr int kRecordsEach = 300;

TEST_CHILD(alert_log_writer) {
  Faults f;
  f.Check(args.size() == 2, "root and name");
  if (args.size() != 2) return f.count;
  f.Check(StartRooted(args[0], true), "started");
  // Both writers begin together: each says it is ready and waits for the go.
  Write(fs::path(args[0]) / ("ready-" + args[1]), "");
  for (int i = 0; i < 2000 && !fs::exists(fs::path(args[0]) / "go"); ++i) usleep(5000);
  const std::string padding(300, '-');
  for (int i = 0; i < kRecordsEach; ++i) {
    const std::string text = args[1] + " " + std::to_string(i) + " " + padding;
    f.Check(_nox_LogAlert("ERROR", text.c_str(), nullptr) > 0, "written");
  }
  return f.count;
}

// Two processes at once: every record is whole and each appears once.
TEST(AlertLog, TwoProcessesKeepEveryRecordWhole) {
  TempFolder root;
  {
    TestSupport::Child a("alert_log_writer", {root.path.string(), "A"});
    TestSupport::Child b("alert_log_writer", {root.path.string(), "B"});
    ASSERT_TRUE(a.Started());
    ASSERT_TRUE(b.Started());
    for (int i = 0; i < 2000 && !(fs::exists(root.path / "ready-A") && fs::exists(root.path / "ready-B")); ++i)
      usleep(5000);
    Write(root.path / "go", "");
    EXPECT_EQ(a.End(), 0u);
    EXPECT_EQ(b.End(), 0u);
  }
  const std::string written = Contents(root.path / "tmp/AlertLog.txt");
  // The writers' own records, and whatever else the library logged meanwhile (each whole).
  const std::regex record(Escaped(kOpener) + "ERROR\n\x1f" + Escaped(ProcessPrefix()) + kStamp + "\n\x1f([AB] [0-9]+) " +
                          std::string(300, '-') + "\n");
  const std::regex other(Escaped(kOpener) + "[A-Z_-]+\n\x1f" + Escaped(ProcessPrefix()) + "[^\n]*" + kStamp +
                         "[^\n]*\n\x1f[^\x1e]*\n");
  std::set<std::string> seen;
  size_t at = 0;
  while (at < written.size()) {
    size_t next = written.find(kOpener, at + 1);
    if (next == std::string::npos) next = written.size();
    std::smatch m;
    const std::string one = written.substr(at, next - at);
    if (one.compare(kOpener.size(), 6, "ERROR\n") == 0) {
      ASSERT_TRUE(std::regex_match(one, m, record)) << "a broken record at " << at << ":\n" << one;
      EXPECT_TRUE(seen.insert(m[1]).second) << m[1];
    } else {
      ASSERT_TRUE(std::regex_match(one, other)) << "a broken record at " << at << ":\n" << one;
    }
    at = next;
  }
  EXPECT_EQ(seen.size(), 2u * kRecordsEach);
}

int Answer(const nox_AlertBoxParams_t *, const char *) { return 1; }

// Boxes shown at once leave an entry in the alert-box file, unless the client runs its tests on.
TEST_CHILD(alert_box_file) {
  Faults f;
  TempFolder root;
  f.Check(StartRooted(root.path), "started");
  nox_AlertBoxProc_t answer = Answer;
  f.Check(nox_DarozuParamInstall(_nox_PARAM_ALERT_BOX_PROC, &answer, sizeof answer) > 0, "display");
  const nox_AlertBoxParams_t now = {"Printer", 64, -4, -1}, queued = {"Queued", 128, -4, -1};
  f.Check(nox_AlertBoxEx(&now, "out of %s", "paper") == 1, "shown");
  f.Check(nox_AlertBoxEx(&queued, "not here") == 0, "queued");
  uint8_t on = 1;
  f.Check(nox_DarozuParamInstall(nox_DAROZU_ASSERT_CONTINUE_TESTS, &on, 1) > 0, "tests on");
  f.Check(nox_AlertBoxEx(&now, "not logged") == 1, "shown, not logged");
  const std::string written = Contents(root.path / "tmp/AlertBox.txt");
  f.Check(written == "\t===========\nPrinter\nout of paper\n", "one entry: " + written);
  return f.count;
}

TEST(AlertLog, AlertBoxFile) { EXPECT_EQ(RunChild("alert_box_file"), 0); }

}  // namespace
