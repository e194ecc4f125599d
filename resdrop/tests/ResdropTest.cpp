// resdrop: its table (the start-up's 24 names in order), the command line as Windows hands it
// over (started through CreateProcessW with raw lines), the files it writes and where, the first
// file it cannot write, and links that another user puts in its way.
#include "EmbeddedFile.h"
#include "Extract.h"
#include "tests/support/TestUser.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The order is part of the contract: other tests rely on romfont1.cff being at index 9 and
// definefont.ps being third, with two files before it. A new or moved row in the embedded table
// needs the same change here and in the counts of 24 below.
const std::vector<std::string> kNames = {
    "compatop.ps", "default.pgdev", "definefont.ps", "genitem.ps", "idiom.ps", "param.ps", "pdfenc.ps", "pdfhead.ps",
    "pdfprefix.ps", "romfont1.cff", "server2.ps", "startpage.ps", "startup2.ps", "T4charst.ps", "T4encode.ps",
    "T4misc.ps", "T4pgfkey.ps", "ttmac.ps", "type4.ps", "JQdefs.ps", "BitmapFontInit.ps", "CIDInit.ps",
    "FontSetInit.ps", "resource.ps"};

// The first conversion asks only for the length, the second fills the buffer. The byte count is
// passed explicitly, so no terminator ends up in the result; empty or unconvertible text gives n =
// 0 and an empty string.
std::u16string W(const std::string& s) {
    std::u16string out;
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string ReadAll(const fs::path& path) {
    // Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty text
    // rather than failing here.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// How many of the table's files the folder holds, each equal to its row; -1 when one differs.
int FilesWritten(const fs::path& folder) {
    int count = 0;
    // The row with null data ends the table, so no separate count is needed.
    for (const EmbeddedFile* row = EmbeddedFileTable; row->data; ++row) {
        // A missing file, or a folder standing at the name, is passed over and not counted as a
        // difference. The check follows links, so a test that cares about links has to look for
        // them itself.
        if (!fs::is_regular_file(folder / row->name)) continue;
        // The length comes from the row because the data may hold zero bytes, at which a plain C
        // string would stop.
        if (ReadAll(folder / row->name) != std::string(reinterpret_cast<const char*>(row->data), row->size)) return -1;
        ++count;
    }
    return count;
}

class Resdrop : public testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep test runs that go on at the same time out of each
        // other's folders.
        m_base = fs::temp_directory_path() / ("resdrop-" + std::to_string(::getpid()) + "-" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_base / "work");
    }
    void TearDown() override { fs::remove_all(m_base); }

    // Starts resdrop with the text after its name, in the folder "work"; its exit code.
    DWORD Start(const std::string& tail) {
        // The line begins with the program's name because resdrop skips the first word of its
        // command line before it looks for options. An empty tail adds no blank either.
        std::u16string line = W("resdrop" + (tail.empty() ? std::string() : " " + tail));
        const std::u16string application = W(RESDROP_PATH);
        const std::u16string folder = W((m_base / "work").string());
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // CreateProcessW may write into the command line, hence the modifiable buffer. The
        // program's path goes in separately, so blanks in it need no quotes in the line under
        // test.
        if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si,
                            &pi)) {
            ADD_FAILURE() << "CreateProcessW: " << GetLastError();
            // No case expects this value, so a failed start cannot pass for an exit code of
            // resdrop.
            return 0xDEAD;
        }
        // If the program still runs after 30 seconds, the code read below is STILL_ACTIVE (259),
        // which no case expects either.
        WaitForSingleObject(pi.hProcess, 30000);
        DWORD code = 0xDEAD;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return code;
    }

    fs::path m_base;
};

}  // namespace

TEST(ResdropTable, HoldsTheStartUpFilesInTheirOrder) {
    std::vector<std::string> names;
    size_t total = 0;
    // Declared outside the loop so that the closing row can be checked after it: null name, null
    // data and size 0.
    const EmbeddedFile* row = EmbeddedFileTable;
    for (; row->data; ++row) {
        names.push_back(row->name);
        total += row->size;
    }
    EXPECT_EQ(row->name, nullptr);
    EXPECT_EQ(row->size, 0u);
    EXPECT_EQ(names, kNames);
    // The font is the big one: some hundred KB, a CFF header first.
    const EmbeddedFile& font = EmbeddedFileTable[9];
    EXPECT_GT(font.size, 100u * 1024);
    // The explicit length of 4 is needed because the second byte is zero; without it the expected
    // string would end after one byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(font.data), 4), std::string("\x01\x00\x04\x04", 4));
    // Holds only if the other rows carry data as well.
    EXPECT_GT(total, static_cast<size_t>(font.size));
}

TEST_F(Resdrop, RawCommandLinesPutTheFilesWhereTheySay) {
    const fs::path blanks = m_base / "out dir";
    const fs::path plain = m_base / "plain";
    const fs::path other = m_base / "other";
    const fs::path work = m_base / "work";
    struct Case {
        const char* what;
        std::string tail;
        // Kept at full width: 513 cut to one byte would read as 1, the code of a failed write, and
        // 514 as 2.
        DWORD exitCode;
        fs::path folder;  // where the 24 files go; empty: nowhere
    } cases[] = {
        {"none", "", 0, work},
        {"-d and a quoted folder with blanks", "-d \"" + blanks.string() + "\"", 0, blanks},
        {"-d<dir>", "-d" + plain.string(), 0, plain},
        {"-unzipDir<dir>", "-unzipDir" + other.string(), 0, other},
        {"-unzipDir <dir> with tabs", "\t-unzipDir\t" + other.string() + "\t", 0, other},
        {"-debug", "-debug", 0, work / "ebug"},
        {"a later -d", "-d" + plain.string() + " -x -d " + other.string(), 0, other},
        {"a lone last -d", "-d " + plain.string() + " -d", 0, plain},
        {"a quote right after -d", "-d\"" + blanks.string() + "\"", 0, blanks},
        {"quotes inside an unquoted folder", "-d" + plain.string() + "\"\"", 0, plain},
        {"quoted first token", "\"-d\" " + plain.string(), 513, {}},
        {"unclosed quote", "-d \"" + plain.string(), 514, {}},
        {"quote as the last character", "-d " + plain.string() + " \"", 514, {}},
    };
    for (const auto& c : cases) {
        // The order matters: removing "work" takes "ebug" with it, so "ebug" has to be made again
        // after it. Each case thus starts with five existing, empty folders, which resdrop needs
        // since it makes none.
        for (const fs::path& folder : {work, blanks, plain, other, work / "ebug"}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        EXPECT_EQ(Start(c.tail), c.exitCode) << c.what;
        for (const fs::path& folder : {work, blanks, plain, other, work / "ebug"}) {
            // All five folders are looked at, so files that land in a wrong place fail the case
            // too. With the empty path of the 513 and 514 cases no folder matches, and 0 is
            // expected everywhere.
            const int expected = folder == c.folder ? 24 : 0;
            // The work folder holds "ebug" itself.
            EXPECT_EQ(FilesWritten(folder), expected) << c.what << ": " << folder;
        }
    }
}

TEST_F(Resdrop, StopsAtTheFirstFileItCannotWriteKeepingTheEarlierOnes) {
    const fs::path folder = m_base / "blocked";
    // A folder already has the file's name, so opening it for writing fails even for root, whom
    // file permissions would not stop.
    fs::create_directories(folder / "definefont.ps");  // the third file cannot be opened
    EXPECT_EQ(Start("-d " + folder.string()), 1u);
    EXPECT_EQ(FilesWritten(folder), 2);
    EXPECT_TRUE(fs::exists(folder / "compatop.ps"));
    EXPECT_TRUE(fs::exists(folder / "default.pgdev"));
    // The fourth name is absent, which shows that the run ended at the third and did not just skip
    // it.
    EXPECT_FALSE(fs::exists(folder / "genitem.ps"));

    EXPECT_EQ(Start("-d " + (m_base / "missing").string()), 1u);
    EXPECT_FALSE(fs::exists(m_base / "missing"));

    // The line on standard error names the file.
    std::string token = "-d" + folder.string();
    // Slot 0 stands for the program's name, like the placeholder SplitResdropLine puts first;
    // options begin at slot 1 and the count of 2 includes both.
    std::vector<char*> tokens = {nullptr, token.data()};
    testing::internal::CaptureStderr();
    // Run in process so that standard error can be captured. The two files of the first run are
    // still there and must not stop this one earlier.
    EXPECT_EQ(ExtractMain(2, tokens.data()), 1);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find((folder / "definefont.ps").string()), std::string::npos) << error;
}

namespace {

// resdrop run in process: its exit code and what it wrote on standard error.
std::pair<int, std::string> ExtractInto(const std::string& folder) {
    // The entries point into this string, so it has to outlive the call.
    std::string token = "-d" + folder;
    std::vector<char*> tokens = {nullptr, token.data()};
    testing::internal::CaptureStderr();
    const int code = ExtractMain(2, tokens.data());
    return {code, testing::internal::GetCapturedStderr()};
}

// Makes the links as the user, in a process of its own; 0, or the errno of the first that failed.
int LinkAs(const TestSupport::TestUser& user, const std::vector<std::pair<fs::path, fs::path>>& links) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups go first and the user id last: once root's id is given up, the process may no
        // longer change its groups. 250 lies above Linux's errno values, so it cannot be mistaken
        // for a failed link.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user.Gid(), user.Gid(), user.Gid()) != 0 ||
            ::setresuid(user.Uid(), user.Uid(), user.Uid()) != 0)
            ::_exit(250);
        // The child leaves through _exit, so it neither runs the test program's exit handlers nor
        // flushes its copied buffers a second time.
        for (const auto& [target, link] : links)
            if (::symlink(target.c_str(), link.c_str()) != 0) ::_exit(errno);
        ::_exit(0);
    }
    int status = 0;
    // -1 covers a failed fork, a failed wait and a child ended by a signal.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

TEST_F(Resdrop, RefusesAFolderThatIsALinkOrNoFolder) {
    const fs::path real = m_base / "real";
    fs::create_directories(real);
    fs::create_symlink(real, m_base / "link");
    std::ofstream(m_base / "file") << "a file";
    // The trailing slash is a case of its own: with it, the system resolves the link even in calls
    // that otherwise look at the link itself.
    for (const std::string& folder : {(m_base / "link").string(), (m_base / "link").string() + "/",
                                      (m_base / "file").string(), (m_base / "missing").string()}) {
        const auto [code, error] = ExtractInto(folder);
        EXPECT_EQ(code, 1) << folder;
        EXPECT_NE(error.find(folder), std::string::npos) << error;
        // Exactly one line: a refused folder is reported once, not once per file.
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    }
    EXPECT_TRUE(fs::is_empty(real));
    EXPECT_FALSE(fs::exists(m_base / "missing"));
    EXPECT_EQ(ReadAll(m_base / "file"), "a file");
    // A link higher up the path is the caller's own choice and is followed.
    fs::create_directories(real / "sub");
    EXPECT_EQ(ExtractInto((m_base / "link" / "sub").string()).first, 0);
    EXPECT_EQ(FilesWritten(real / "sub"), 24);
}

TEST(ResdropLinks, LinksAnotherUserPlantedAreReplacedNeverFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a second user";
    TestSupport::TestUser user{"w32rd"};
    if (!user.Made()) GTEST_SKIP() << "useradd is not available";
    // The test's own temporary folder is closed to other users; this one is not.
    char made[] = "/tmp/resdrop-links-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const fs::path base = made;
    // Declared right after the folder is made, so the folder goes away also when an ASSERT below
    // leaves the test early.
    const struct Removal {
        fs::path folder;
        ~Removal() { fs::remove_all(folder); }
    } removal{base};
    // mkdtemp makes the folder with mode 0700, through which the second user could not reach the
    // folders inside.
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    const fs::path secret = base / "secret";
    // Never created: a link to it dangles, and writing through that link would make the file
    // appear.
    const fs::path elsewhere = base / "elsewhere";
    std::ofstream(secret) << "root's own";
    // Two folders she can write: one of her own, and one open to everyone as /tmp is.
    const fs::path hers = base / "hers";
    const fs::path open = base / "open";
    fs::create_directories(hers);
    fs::create_directories(open);
    ASSERT_EQ(::chown(hers.c_str(), user.Uid(), user.Gid()), 0);
    // The sticky bit lets everyone add names but only owners and root remove them.
    ASSERT_EQ(::chmod(open.c_str(), 01777), 0);
    for (const fs::path& folder : {hers, open}) {
        SCOPED_TRACE(folder.string());
        // The links sit at the first, a middle and the last row of the table, so the whole run is
        // covered. Symlinks need no existing target, so "elsewhere" works too.
        ASSERT_EQ(LinkAs(user, {{secret, folder / "startup2.ps"},
                             {elsewhere, folder / "compatop.ps"},
                             {secret, folder / "resource.ps"}}),
                  0);
        // An existing file of the name, with another name elsewhere: replaced, not written into.
        std::ofstream(base / "kept") << "old";
        // Both names now share one file; writing into param.ps in place would change what "kept"
        // reads as.
        fs::create_hard_link(base / "kept", folder / "param.ps");

        const auto [code, error] = ExtractInto(folder.string());
        EXPECT_EQ(code, 0) << error;
        EXPECT_EQ(ReadAll(secret), "root's own");
        // symlink_status looks at the name itself, so even a dangling link there would count as
        // existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
        EXPECT_EQ(ReadAll(base / "kept"), "old");
        // The names hold the files now, and nothing else was left behind.
        EXPECT_EQ(FilesWritten(folder), 24);
        // Counts every entry, so a leftover temporary file would push it past 24.
        int entries = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_TRUE(entry.is_regular_file() && !entry.is_symlink()) << entry.path();
            struct stat st {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u) << entry.path();
            // One name only: param.ps no longer shares its file with "kept".
            EXPECT_EQ(st.st_nlink, 1u) << entry.path();
            ++entries;
        }
        EXPECT_EQ(entries, 24);
        fs::remove(base / "kept");
    }
}

// A quote also ends the token before it: -d"x y"z gives -d, x y and z, and a pair of quotes with
// nothing between gives an empty token.
TEST(ResdropSplit, TokensAndQuotes) {
    struct Case {
        std::string line;
        int result;
        std::vector<std::string> tokens;  // without the placeholder
    } cases[] = {
        {"", 0, {}},
        {"  a\tb  ", 0, {"a", "b"}},
        {"-d \"x y\" z", 0, {"-d", "x y", "z"}},
        {"-d\"x y\"z", 0, {"-d", "x y", "z"}},
        {"a\"b\"", 0, {"a", "b"}},
        {"a \"\"", 0, {"a", ""}},
        {"\"a\"", 513, {}},
        {"a \"", 514, {"a"}},
        {"a \"b", 514, {"a"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> tokens;
        EXPECT_EQ(SplitResdropLine(c.line, &tokens), c.result) << c.line;
        if (c.result == 0) {
            // The first token is the placeholder and is skipped; the tokens are compared only when
            // the split succeeded.
            EXPECT_EQ(std::vector<std::string>(tokens.begin() + 1, tokens.end()), c.tokens) << c.line;
        }
    }
    // No limit on tokens or their lengths.
    std::string many;
    for (int i = 0; i < 100; ++i) many += " token" + std::to_string(i);
    const std::string longToken(5000, 'x');
    std::vector<std::string> tokens;
    EXPECT_EQ(SplitResdropLine(many + " -d" + longToken, &tokens), 0);
    // 102 is the placeholder, the 100 numbered tokens and the long one.
    EXPECT_EQ(tokens.size(), 102u);
    EXPECT_EQ(tokens.back(), "-d" + longToken);
}

TEST(ResdropSplit, StripQuotesRemovesEveryQuote) {
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"\"", ""}, {"a\"b\"c", "abc"}, {"\"\"x\"\"", "x"}, {"plain", "plain"}}) {
        // StripQuotes edits in place, so it gets a copy of the constant input.
        std::string text = in;
        StripQuotes(&text);
        EXPECT_EQ(text, out) << in;
    }
}
