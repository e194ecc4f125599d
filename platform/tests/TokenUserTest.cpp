/*
 * Tests tokens opened by account name: impersonation on a thread, duplication, the user's
 * environment block, and child processes started under a token. The children are this same
 * program, run again with a child name and one argument, and they report what they see through
 * their exit code. RunChildAs keeps a refused start (-1 and an error) apart from a child that ran
 * and disagreed (a small positive code). The helpers hand out open handles, which each test
 * closes.
 */
#include "KernelTestUtil.h"

#include <gtest/gtest.h>

#include <optional>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "libloaderapi.h"
#include "TestText.h"
#include "tests/support/ScopedSettings.h"
#include "userenv.h"

using w32test::Wide;

namespace {

// A failure is recorded but does not stop the test, and the handle returned is then still null.
// The caller closes it.
HANDLE OwnToken(DWORD access) {
    HANDLE token = nullptr;
    EXPECT_TRUE(W32OpenUserToken(w32test::CurrentAccountName().c_str(), access, &token));
    return token;
}

// Goes from the token to its SID, from there to the account name, and back to a uid through the
// account database. A failed step gives -1 cast to uid_t, which then fails the caller's
// comparison.
uid_t TokenUid(HANDLE token) {
    BYTE buffer[128];
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) return static_cast<uid_t>(-1);
    WCHAR name[128], domain[128];
    DWORD cchName = 128, cchDomain = 128;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, name, &cchName, domain,
                           &cchDomain, &use))
        return static_cast<uid_t>(-1);
    struct passwd* pw = ::getpwnam(w32test::ToUtf8(name).c_str());
    return pw ? pw->pw_uid : static_cast<uid_t>(-1);
}

// Starts this program as a child under the token; its exit code, or -1 when it did not start.
int RunChildAs(HANDLE token, const std::string& child, const std::string& arg, LPVOID env, DWORD* error) {
    // The command line is kept in a string of its own because CreateProcess functions take a
    // writable buffer.
    std::u16string line = TestSupport::ChildCommandLine(child, {arg});
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The flag tells the call that the block holds UTF-16 text; with no block it is left out.
    DWORD flags = CREATE_SUSPENDED | (env ? CREATE_UNICODE_ENVIRONMENT : 0);
    if (!CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, flags, env, nullptr, &si, &pi)) {
        *error = GetLastError();
        // The error is written on this path only, so callers set it to 0 beforehand.
        return -1;
    }
    // The child was created suspended and would otherwise sit out the whole wait.
    ResumeThread(pi.hThread);
    DWORD code = 0;
    // A child that hangs is ended with 99, a code that neither child below returns.
    if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

}  // namespace

// Exit 0 when the process runs as the uid given, with the variable M2_MARKER as the argument
// says ("set" or "unset") and a home folder and machine root in its environment.
TEST_CHILD(token_env) {
    const char* marker = std::getenv("M2_MARKER");
    // Fails both ways: "set" with the variable missing, and "unset" with it present.
    if ((args.at(0) == "set") != (marker != nullptr)) return 2;
    if (!std::getenv("HOME") || !std::getenv("USER") || !std::getenv("W32_ROOT")) return 3;
    return 0;
}

TEST_CHILD(token_uid) { return ::getuid() == static_cast<uid_t>(std::stoul(args.at(0))) ? 0 : 4; }

TEST(ThreadToken, ImpersonationIsPerThreadAndEndsWithRevert) {
    HANDLE token = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
    // A process handle is not accepted in place of a thread's.
    EXPECT_FALSE(OpenThreadToken(GetCurrentProcess(), TOKEN_QUERY, TRUE, &token));

    HANDLE user = OwnToken(TOKEN_QUERY);
    ASSERT_TRUE(ImpersonateLoggedOnUser(user));
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(TokenUid(token), ::geteuid());
    CloseHandle(token);
    std::thread other([] {
        HANDLE t = nullptr;
        EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &t));
    });
    // Joined before the revert, so the other thread looks while this one is still impersonating.
    other.join();
    EXPECT_TRUE(RevertToSelf());
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    CloseHandle(user);

    EXPECT_FALSE(W32OpenUserToken(u"no-such-user-m2", TOKEN_QUERY, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
}

TEST(ThreadToken, DuplicateAndStartProcessAsUser) {
    HANDLE noDup = OwnToken(TOKEN_QUERY);
    HANDLE copy = nullptr;
    EXPECT_FALSE(DuplicateTokenEx(noDup, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &copy));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(noDup);

    // The right to duplicate is enough here: the copies below ask for their own access, even more
    // than the source has.
    HANDLE source = OwnToken(TOKEN_DUPLICATE);
    struct Case {
        TOKEN_TYPE type;
        DWORD access;
        DWORD error;  // 0: the child starts
    } cases[] = {
        {TokenPrimary, TOKEN_ALL_ACCESS, 0},
        {TokenImpersonation, TOKEN_ALL_ACCESS, ERROR_BAD_TOKEN_TYPE},
        {TokenPrimary, TOKEN_QUERY, ERROR_ACCESS_DENIED},
    };
    // Only the first row starts a child. The others change one thing each, the type or the access,
    // and must fail at the start of the process, not at the duplication.
    for (const auto& c : cases) {
        HANDLE token = nullptr;
        ASSERT_TRUE(DuplicateTokenEx(source, c.access, nullptr, SecurityImpersonation, c.type, &token));
        DWORD error = 0;
        int code = RunChildAs(token, "token_uid", std::to_string(::getuid()), nullptr, &error);
        if (c.error) {
            EXPECT_EQ(code, -1);
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_EQ(code, 0);
        }
        CloseHandle(token);
    }
    CloseHandle(source);
}

TEST(ThreadToken, EnvironmentBlockOfTheUser) {
    // Set in this process before the blocks are built, so it shows whether a block took over the
    // caller's variables: left out for FALSE, present for TRUE.
    std::optional<TestSupport::ScopedVariable> marker(std::in_place, "M2_MARKER", "1");
    HANDLE token = OwnToken(TOKEN_ALL_ACCESS);
    for (BOOL inherit : {FALSE, TRUE}) {
        LPVOID env = nullptr;
        ASSERT_TRUE(CreateEnvironmentBlock(&env, token, inherit));
        DWORD error = 0;
        EXPECT_EQ(RunChildAs(token, "token_env", inherit ? "set" : "unset", env, &error), 0) << inherit;
        // The block is released only after RunChildAs has returned, when the child is finished
        // with.
        EXPECT_TRUE(DestroyEnvironmentBlock(env));
    }
    marker.reset();
    CloseHandle(token);
}

TEST(ThreadToken, OtherUserOnlyWhenRoot) {
    struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no account named nobody";
    // Copied at once, since later account lookups may reuse the record behind the pointer.
    const uid_t uid = nobody->pw_uid;
    HANDLE token = nullptr;
    // Opening another user's token succeeds without root too; the privilege matters only when a
    // process is started with it.
    ASSERT_TRUE(W32OpenUserToken(u"nobody", TOKEN_ALL_ACCESS, &token));
    DWORD error = 0;
    int code = RunChildAs(token, "token_uid", std::to_string(uid), nullptr, &error);
    if (::geteuid() == 0) {
        EXPECT_EQ(code, 0);
    } else {
        EXPECT_EQ(code, -1);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    }
    CloseHandle(token);
}
