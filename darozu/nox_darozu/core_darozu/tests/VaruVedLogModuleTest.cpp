// The library's log module on the Varu-Ved log: its file rotates past its threshold and every
// file opens with the banner ("Begin" for the first, "Continue" after a rotation).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "VaruVedSupport.h"
#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_file.h"
#include "nox_task.h"
#include "nox_varuved.h"
#include "tests/support/Child.h"

namespace {

using namespace varuved_test;

// A child process points the library at a temporary root, sets a small size threshold with two
// backups and logs 150 lines. It then reads the backups and the live file, oldest first, and
// counts each broken expectation in g_faults. That count becomes its exit status, and the gtest
// case at the end starts the child and passes only on zero.
int Registrar(nox_AtExitHook_t hook) { return std::atexit(hook); }

int g_faults;
void Expect(bool ok, const std::string &what) {
  if (!ok) {
    std::fprintf(stderr, "log module: %s\n", what.c_str());
    ++g_faults;
  }
}

TEST_CHILD(varuved_log_module) {
  char folder[] = "/tmp/logmoduleXXXXXX";
  Expect(mkdtemp(folder) != nullptr, "temporary folder");
  Expect(nox_FileSetSystemRoot(folder) == 0, "system root");
  nox_DarozuInit_t init{};
  init.logAutobackupCount = 2;
  init.logMaxSizeThreshold = 2048;
  W32SetMessageBoxAnswers(nullptr, 0);
  Expect(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, Registrar) == 0, "init");
  int level = 1;
  Expect(nox_DarozuParamInstall(nox_DAROZU_MIN_LVL_LOG_FILE_PARAM, &level, sizeof level) > 0, "file minimum 1");
  for (int i = 0; i < 150; ++i)
    _nox_LogInternal("logtest", __FILE__, __LINE__, nox_LVL_PRINT, "module line %d of the rotating log", i);

  char live[260] = "";
  nox_FileRealPathEx(live, sizeof live, "/JS_Root/persist/log_$0/Varu_Ved.log", 8192);
  std::string base = live;
  // Cutting the three characters "log" leaves the stem, so base + "2" is the older backup and base
  // + "1" the newer one.
  base.resize(base.size() - 3);  // "Varu_Ved."
  int lines = 0;
  for (const std::string &path : {base + "2", base + "1", std::string(live)}) {
    const std::vector<std::string> records = ReadFile(path);
    Expect(!records.empty() && records.front() != "<no reader>", "records in " + path);
    if (records.empty()) continue;
    const bool first = path == base + "2";
    Expect(records.front().find(first ? "Varu-Ved 2.0 Log" : "Varu-Ved 2.0 Log Continue") != std::string::npos,
           "the banner opens " + path + ": " + records.front());
    for (const std::string &record : records) lines += record.find("module line") != std::string::npos ? 1 : 0;
    // A file may pass the 2048-byte threshold before it rotates, so the check allows 1024 bytes
    // more.
    Expect(Bytes(path).size() < 2048 + 1024, "size of " + path);
  }
  Expect(access((base + "3").c_str(), F_OK) != 0, "two backups only");
  // Fewer than 150 lines shows that rotation dropped some of them, and more than 10 that the files
  // still hold a useful tail.
  Expect(lines > 10 && lines < 150, "the newest lines are kept: " + std::to_string(lines));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  // _exit runs no atexit handlers and flushes no stdio buffers, so the output must be flushed
  // first.
  std::fflush(nullptr);
  _exit(g_faults);
}

TEST(VaruVedLogModule, TheLogFileRotatesWithItsBanner) {
  TestSupport::Child child("varuved_log_module", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u) << "faults in the child's standard error above";
}

}  // namespace
