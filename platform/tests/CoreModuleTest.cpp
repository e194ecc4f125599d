// The driver core's module that a driver records and every use of the driver loads: the system
// folder's libw32psui.so. When it is not there, or refused (another user's file), the driver's
// registration and each use of it fail with one line on standard error that names the file (the
// judge's refusal line for a refused one) and the error that says which: ERROR_MOD_NOT_FOUND for a
// missing module, ERROR_ACCESS_DENIED for a refused one. The calls run in children, as a system
// program from the system folder (its libw32.so the system folder's, as rundll32's printer set-up
// registers a driver) or as a program of the build, whose system folder's entries it puts in place
// again where it may. Needs root: a file of user 65534.
#include "KernelTestUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using w32test::ToUtf8;
using w32test::Wide;

namespace {

constexpr uid_t kHer = 65534;
const char16_t kDriver[] = u"Core Module Driver";
const char16_t kAdded[] = u"Core Module Added";
const char16_t kPrinter[] = u"Core Module Printer";

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string SystemFolder() {
    WCHAR buffer[4096];
    const UINT n = GetSystemDirectoryW(buffer, 4096);
    return n > 0 && n < 4096 ? ToUtf8(std::u16string(buffer, n)) : std::string();
}

struct Answer {
    int exitCode = -1;   // the call's last error, 0 when it passed
    std::string errors;  // its standard error
};

// The call in a child of this program; `fromSystem`: with the system folder's libw32.so.
Answer Call(const std::string& call, bool fromSystem) {
    const std::string command = (fromSystem ? "LD_LIBRARY_PATH=" + Quote(SystemFolder()) + " " : std::string()) +
                                Quote(TestSupport::SelfPath()) + " " + TestSupport::kChildSwitch + " core_module " +
                                call + " 2>&1 >/dev/null";
    Answer answer;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return answer;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) answer.errors.append(buffer, n);
    const int status = ::pclose(pipe);
    answer.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return answer;
}

}  // namespace

// One call on the driver's core module: its last error as the exit code, 0 when it passed.
TEST_CHILD(core_module) {
    const std::string call = args.empty() ? std::string() : args[0];
    if (call == "add") {
        const std::u16string ppd = Wide(std::string(W32_FIXTURE_DIR) + "/fixture.ppd");
        return W32SpoolAddDriver(kAdded, ppd.c_str(), nullptr, nullptr) ? 0 : static_cast<int>(GetLastError());
    }
    std::u16string printer = kPrinter;
    if (call == "properties") {
        const LONG size = DocumentPropertiesW(nullptr, nullptr, printer.data(), nullptr, nullptr, 0);
        return size > 0 ? 0 : static_cast<int>(GetLastError());
    }
    if (call == "dc") {
        HDC dc = CreateDCW(nullptr, printer.data(), nullptr, nullptr);
        if (!dc) return static_cast<int>(GetLastError());
        DeleteDC(dc);
        return 0;
    }
    return 127;
}

class CoreModule : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: a file of user 65534's in the system folder";
        system_ = SystemFolder();
        ASSERT_FALSE(system_.empty());
        module_ = system_ + "/libw32psui.so";
        kept_ = system_ + "/.libw32psui.so.kept";
        const std::u16string ppd = Wide(std::string(W32_FIXTURE_DIR) + "/fixture.ppd");
        ASSERT_TRUE(W32SpoolAddDriver(kDriver, ppd.c_str(), nullptr, nullptr)) << GetLastError();
        ASSERT_TRUE(W32SpoolAddPrinter(kPrinter, u"FILE:", kDriver)) << GetLastError();
        ASSERT_EQ(::rename(module_.c_str(), kept_.c_str()), 0) << module_;
    }
    void TearDown() override {
        if (kept_.empty()) return;
        ::unlink(module_.c_str());
        ::rename(kept_.c_str(), module_.c_str());
        std::u16string name = kPrinter;
        HANDLE printer = nullptr;
        if (OpenPrinterW(name.data(), &printer, nullptr)) {
            DeletePrinter(printer);
            ClosePrinter(printer);
        }
        for (std::u16string driver : {std::u16string(kDriver), std::u16string(kAdded)})
            DeletePrinterDriverW(nullptr, nullptr, driver.data());
    }

    std::string system_, module_, kept_;
};

TEST_F(CoreModule, AMissingOrRefusedModuleIsOneLineAndTheErrorThatSaysWhich) {
    const struct {
        const char* call;
        bool fromSystem;
        bool hers;  // her copy of the module at its name, else nothing
    } rows[] = {
        {"add", true, false},       {"add", true, true}, {"add", false, true}, {"properties", true, false},
        {"properties", true, true}, {"dc", true, false}, {"dc", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.call) + (row.fromSystem ? " from the system folder" : " from the build") +
                     (row.hers ? ", her module" : ", no module"));
        ::unlink(module_.c_str());
        if (row.hers) {
            ASSERT_TRUE(fs::copy_file(kept_, module_));
            ASSERT_EQ(::chown(module_.c_str(), kHer, kHer), 0);
            ASSERT_EQ(::chmod(module_.c_str(), 0755), 0);
        }
        const Answer answer = Call(row.call, row.fromSystem);
        if (row.hers) {
            EXPECT_EQ(answer.exitCode, ERROR_ACCESS_DENIED);
            const std::string refused =
                "w32: the library " + module_ + " is refused: " + module_ + " belongs to user 65534. ";
            EXPECT_EQ(answer.errors.rfind(refused, 0), 0u) << answer.errors;
        } else {
            EXPECT_EQ(answer.exitCode, ERROR_MOD_NOT_FOUND);
            EXPECT_EQ(answer.errors.rfind("w32: the library " + module_ + " is not there.", 0), 0u) << answer.errors;
        }
        EXPECT_EQ(answer.errors.find('\n'), answer.errors.size() - 1) << "one line: " << answer.errors;
    }
}
