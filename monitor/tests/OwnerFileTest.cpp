// The job file of another user's job: made as that user, only directly in that user's own working
// folder, even while the user swaps the folder for a link to somewhere else. Needs root.
#include "CDakPrintHeaderUtil.h"
#include "DocPort.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Fixture that makes a real system user, finds that user's temporary folder by impersonation and
// gives the user a private working folder there. Print then sends one job in the user's name
// through a DocFilePort, and the tests look at what lands on disk. The process itself stays root,
// so it can change owners, modes and links between jobs.
class OwnerFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a second user";
        // At most eleven characters: process 1234567 gives w32of234567.
        name = "w32of" + std::to_string(::getpid() % 1000000);
        const std::string quiet = " >/dev/null 2>&1";
        // A user left by an earlier run with the same number would make useradd fail, so it is
        // deleted first; the result does not matter.
        std::system(("userdel " + name + quiet).c_str());
        if (std::system(("useradd -M -N -r -s /usr/sbin/nologin " + name + quiet).c_str()) != 0) {
            GTEST_SKIP() << "useradd is not available";
        }
        // Set before the first assertion, so that TearDown deletes the user even when the rest of
        // SetUp fails.
        made = true;
        const struct passwd* pw = ::getpwnam(name.c_str());
        ASSERT_NE(pw, nullptr);
        uid = pw->pw_uid;
        gid = pw->pw_gid;

        // The user's temporary folder, as the monitor finds it, with the user's working folder.
        HANDLE token = nullptr;
        ASSERT_TRUE(W32OpenUserToken(monitortest::Wide(name).c_str(), TOKEN_ALL_ACCESS, &token));
        ASSERT_TRUE(ImpersonateLoggedOnUser(token));
        WCHAR buffer[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
        // Back to root at once: the folder below is made and handed over with root's rights.
        RevertToSelf();
        CloseHandle(token);
        ASSERT_GT(length, 0u);
        std::string folder;
        for (DWORD i = 0; i < length; ++i) folder += static_cast<char>(buffer[i]);
        // The path ends in a separator, so parent_path only drops that: "/x/Temp/" becomes
        // "/x/Temp".
        temp = fs::path(folder).parent_path();
        work = temp / "QMX_Printing";
        fs::create_directories(work);
        // Root has just made the folder, so it must be handed to the user before it counts as the
        // user's own.
        ASSERT_EQ(::chown(work.c_str(), uid, gid), 0);
        ::chmod(work.c_str(), 0700);

        printer = monitortest::Wide("Printer " + name + "-" + std::to_string(++count));
        ASSERT_TRUE(W32SpoolAddPrinter(printer.c_str(), u"CorvaniMobile:", u"Driver"));
    }
    // Also runs after a skipped or failed SetUp, hence the checks for an empty path and for a user
    // that was never made.
    void TearDown() override {
        std::error_code ignored;
        if (!temp.empty()) fs::remove_all(temp, ignored);
        if (made) std::system(("userdel " + name + " >/dev/null 2>&1").c_str());
    }

    // Writes one job of the user naming the file; true when the port took it.
    bool Print(const fs::path& file, const std::string& postscript) {
        CDakPrintHeaderUtil header;
        header.SetFile(monitortest::Wide(file.string()).c_str());
        // The first call only asks for the size, the second fills the string. The last byte is
        // then dropped, so that the PostScript follows the header directly.
        std::string bytes(header.Write(nullptr, 0), '\0');
        header.Write(bytes.data(), static_cast<DWORD>(bytes.size()));
        bytes.pop_back();
        bytes += postscript;
        // The user's name on the job is what makes it another user's job; the test process is
        // root.
        const DWORD job = W32SpoolAddJob(printer.c_str(), u"Document", monitortest::Wide(name).c_str());
        DocFilePort port(u"CorvaniMobile:");
        if (!port.StartDoc(printer.c_str(), job, 1, nullptr)) return false;
        DWORD written = 0;
        return port.WritePort(reinterpret_cast<LPBYTE>(bytes.data()), static_cast<DWORD>(bytes.size()), &written);
    }

    static inline int count = 0;
    std::string name;
    bool made = false;
    uid_t uid = 0;
    gid_t gid = 0;
    fs::path temp, work;
    std::u16string printer;
};

TEST_F(OwnerFile, TheFileIsTheOwnersAndOnlyInTheOwnersFolder) {
    ASSERT_TRUE(Print(work / "job.qmx", "%!PS\n"));
    struct stat st {};
    // lstat does not follow links, so a link in place of the job file would show its own mode and
    // fail the check below.
    ASSERT_EQ(::lstat((work / "job.qmx").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A working folder that is not the owner's real, private folder takes no job.
    const fs::path elsewhere = temp / "elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_EQ(::chown(elsewhere.c_str(), uid, gid), 0);
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing and get both folders as
        // arguments.
        void (*spoil)(const fs::path& work, const fs::path& elsewhere);
    } cases[] = {
        {"a link to another folder of the owner",
         [](const fs::path& w, const fs::path& e) {
             fs::remove_all(w);
             // Both folders belong to the user, so only the link itself can be the reason for the
             // refusal.
             fs::create_directory_symlink(e, w);
         }},
        {"root's", [](const fs::path& w, const fs::path&) { (void)!::chown(w.c_str(), 0, 0); }},
        {"writable by all", [](const fs::path& w, const fs::path&) { ::chmod(w.c_str(), 0777); }},
        {"not the owner's to write",
         [](const fs::path& w, const fs::path&) { ::chmod(w.c_str(), 0500); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a good folder, so that the one spoiled property alone decides.
        // After the link case this removes the link and leaves its target.
        fs::remove_all(work);
        fs::create_directories(work);
        ASSERT_EQ(::chown(work.c_str(), uid, gid), 0);
        ::chmod(work.c_str(), 0700);
        c.spoil(work, elsewhere);
        EXPECT_FALSE(Print(work / "refused.qmx", "%!PS\n"));
        EXPECT_FALSE(fs::exists(elsewhere / "refused.qmx"));
        std::error_code ignored;
        fs::remove(work / "refused.qmx", ignored);
    }
}

// While the owner swaps the working folder for a link to a folder of root's over and over, no
// job file lands in root's folder.
TEST_F(OwnerFile, SwappingTheFolderForALinkLandsNothingElsewhere) {
    // Lies two levels above the user's temporary folder, out of reach of TearDown, so the test
    // removes it itself.
    const fs::path rootOnly = temp.parent_path().parent_path() / ("rootonly-" + name);
    fs::create_directories(rootOnly);
    const fs::path aside = temp / "aside";
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // The flag is read only between rounds, and a round ends by moving the real folder back.
        while (!stop) {
            ::rename(work.c_str(), aside.c_str());
            ::symlink(rootOnly.c_str(), work.c_str());
            ::unlink(work.c_str());
            ::rename(aside.c_str(), work.c_str());
        }
    });
    int taken = 0;
    // A job may be taken or refused, depending on the moment of the swap; the count only serves
    // the failure message.
    for (int i = 0; i < 300; ++i) taken += Print(work / ("try" + std::to_string(i) + ".qmx"), "%!PS\n") ? 1 : 0;
    stop = true;
    // Joined before the checks, so that the working folder holds still while it is listed.
    swapper.join();
    EXPECT_TRUE(fs::is_empty(rootOnly)) << "after " << taken << " jobs taken";
    for (const auto& entry : fs::directory_iterator(work)) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, uid) << entry.path();
    }
    fs::remove_all(rootOnly);
}

}  // namespace
