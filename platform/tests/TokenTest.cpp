/*
 * Checks the token and account lookup calls against the POSIX account database and the host name.
 * The process token yields a binary SID, which is compared as text and then resolved back to a
 * user and domain name. The refusal tests start from a valid SID built by hand and change single
 * bytes, so that one property at a time causes the failure. Each expected failure is followed at
 * once by a look at GetLastError, before another call can replace the code.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestText.h"
#include "win32.h"

namespace {

// The SID in its text form S-R-A-S1-S2-..., read from the binary form.
std::string SidText(const BYTE* sid) {
    uint64_t authority = 0;
    // The authority is stored with its highest byte first, unlike the sub-authorities below: bytes
    // 0 0 0 0 0 5 give 5.
    for (int i = 2; i < 8; ++i) authority = authority << 8 | sid[i];
    std::string text = "S-" + std::to_string(sid[0]) + "-" + std::to_string(authority);
    // The second byte counts the sub-authorities of four bytes each, so the caller must pass at
    // least 8 + 4 * sid[1] bytes.
    for (int i = 0; i < sid[1]; ++i) {
        const BYTE* p = sid + 8 + 4 * i;
        // The cast makes the whole sum unsigned. Without it a top byte of 0x80 or more would reach
        // the sign bit, and a large uid would print as negative.
        text += "-" + std::to_string(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    }
    return text;
}

// The token user's record, read with a size query first.
std::vector<uint64_t> TokenUserOf(HANDLE token) {
    DWORD needed = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_GT(needed, sizeof(TOKEN_USER));
    // Eight-byte elements align the record for the pointer in TOKEN_USER. The division rounds up:
    // 44 bytes needed give 6 elements, 48 bytes.
    std::vector<uint64_t> buffer(needed / 8 + 1);
    DWORD got = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), needed, &got)) << GetLastError();
    EXPECT_EQ(got, needed);
    // Returning the vector keeps its heap storage in place, so a SID pointer into the record stays
    // valid for the caller.
    return buffer;
}

std::string HostName() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string name(host);
    // Without a dot, find gives npos and the whole name is kept; "alpha.lan" becomes "alpha".
    return name.substr(0, name.find('.'));
}

// A SID of the local account form for a uid.
std::vector<BYTE> UserSid(uint32_t uid) {
    // The 5 in the second byte must match the number of values in the loop. Uid 1000 is appended
    // last as E8 03 00 00, for 28 bytes in all.
    std::vector<BYTE> sid = {1, 5, 0, 0, 0, 0, 0, 5};
    for (uint32_t sub : {21u, 0u, 0u, 0u, uid})
        for (int i = 0; i < 4; ++i) sid.push_back(static_cast<BYTE>(sub >> (8 * i)));
    return sid;
}

TEST(Token, TheProcessTokenNamesTheProcessUser) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) << GetLastError();
    std::vector<uint64_t> record = TokenUserOf(token);
    const TOKEN_USER* user = reinterpret_cast<const TOKEN_USER*>(record.data());
    EXPECT_EQ(SidText(static_cast<const BYTE*>(user->User.Sid)),
              "S-1-5-21-0-0-0-" + std::to_string(::geteuid()));

    // As the application asks: no buffers first, then buffers of the sizes given.
    DWORD cchName = 0, cchDomain = 0;
    SID_NAME_USE use{};
    ASSERT_FALSE(LookupAccountSidW(nullptr, user->User.Sid, nullptr, &cchName, nullptr, &cchDomain, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    struct passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    // The passwd record may be overwritten by a later lookup, so the name is copied out before the
    // next call.
    std::u16string expectedName = w32test::FromUtf8(pw->pw_name), expectedDomain = w32test::FromUtf8(HostName());
    // The size query counts the terminating NUL, while the successful call further down reports
    // the length without it: 5 and then 4 for "root".
    EXPECT_EQ(cchName, expectedName.size() + 1);
    EXPECT_EQ(cchDomain, expectedDomain.size() + 1);

    // The filler shows whether the call ends its strings: c_str() equals the expected name only if
    // a NUL was written right after it.
    std::u16string name(cchName, u'?'), domain(cchDomain, u'?');
    ASSERT_TRUE(LookupAccountSidW(nullptr, user->User.Sid, name.data(), &cchName, domain.data(), &cchDomain, &use))
        << GetLastError();
    EXPECT_EQ(std::u16string(name.c_str()), expectedName);
    EXPECT_EQ(std::u16string(domain.c_str()), expectedDomain);
    EXPECT_EQ(cchName, expectedName.size());
    EXPECT_EQ(cchDomain, expectedDomain.size());
    EXPECT_EQ(use, SidTypeUser);

    EXPECT_TRUE(CloseHandle(token));
    EXPECT_FALSE(CloseHandle(token));
}

TEST(Token, TokenCallsRefuseWhatTheyCannotAnswer) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // A start value other than null proves that the failing call clears the handle itself.
    HANDLE token = reinterpret_cast<HANDLE>(0x1);
    EXPECT_FALSE(OpenProcessToken(event, TOKEN_QUERY, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(token, nullptr);
    EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(0x7ffffff2), TOKEN_QUERY, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    HANDLE queryable = nullptr, unqueryable = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &queryable));
    // Opening with no rights succeeds; the missing right is refused only when the token is
    // queried.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), 0, &unqueryable));
    DWORD needed = 0;
    struct Case {
        const char* what;
        HANDLE token;
        TOKEN_INFORMATION_CLASS kind;
        PDWORD needed;
        DWORD error;
    } cases[] = {
        {"no query right", unqueryable, TokenUser, &needed, ERROR_ACCESS_DENIED},
        // The one other value that the enumeration can hold (it declares only TokenUser).
        {"another class", queryable, static_cast<TOKEN_INFORMATION_CLASS>(0), &needed, ERROR_INVALID_PARAMETER},
        {"no size", queryable, TokenUser, nullptr, ERROR_INVALID_PARAMETER},
        {"not a token", event, TokenUser, &needed, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 128 bytes are ample for the user record, so none of these refusals can be due to a short
        // buffer.
        std::vector<uint64_t> buffer(16);
        EXPECT_FALSE(GetTokenInformation(c.token, c.kind, buffer.data(), sizeof(uint64_t) * buffer.size(), c.needed));
        EXPECT_EQ(GetLastError(), c.error);
    }
    CloseHandle(queryable);
    CloseHandle(unqueryable);
    CloseHandle(event);
}

TEST(Token, LookupAccountSidMapsOnlyLocalUsers) {
    std::vector<BYTE> own = UserSid(::geteuid());
    std::vector<BYTE> otherAuthority = own, otherDomain = own, shortSid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    // Byte 7 is the last of the authority, turning S-1-5 into S-1-1; byte 8 is the low byte of the
    // first sub-authority, turning 21 into 32.
    otherAuthority[7] = 1;
    otherDomain[8] = 32;
    // A uid no account has.
    uint32_t unknownUid = 3999999991u;
    // The case below proves something only if the uid is really free on this machine.
    ASSERT_EQ(::getpwuid(unknownUid), nullptr);
    std::vector<BYTE> unknownUser = UserSid(unknownUid);

    struct Case {
        const char* what;
        const char16_t* system;
        BYTE* sid;
        DWORD error;
    } cases[] = {
        {"another authority", nullptr, otherAuthority.data(), ERROR_NONE_MAPPED},
        {"another domain", nullptr, otherDomain.data(), ERROR_NONE_MAPPED},
        {"a well-known SID", nullptr, shortSid.data(), ERROR_NONE_MAPPED},
        {"a uid without account", nullptr, unknownUser.data(), ERROR_NONE_MAPPED},
        {"another system", u"\\\\elsewhere", own.data(), ERROR_NOT_SUPPORTED},
        {"no SID", nullptr, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WCHAR name[256], domain[256];
        // The sizes are both input and output, so each case starts with fresh ones.
        DWORD cchName = 256, cchDomain = 256;
        SID_NAME_USE use{};
        EXPECT_FALSE(LookupAccountSidW(c.system, c.sid, name, &cchName, domain, &cchDomain, &use));
        EXPECT_EQ(GetLastError(), c.error);
    }

    // One buffer short by its NUL: both sizes are reported and nothing is written.
    struct passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    std::u16string expectedName = w32test::FromUtf8(pw->pw_name);
    std::u16string name(64, u'?'), domain(256, u'?');
    // The size passed leaves out the NUL, although the buffer itself has 64 units. A write despite
    // the refusal would therefore show in the filler.
    DWORD cchName = static_cast<DWORD>(expectedName.size()), cchDomain = 256;
    SID_NAME_USE use{};
    EXPECT_FALSE(LookupAccountSidW(nullptr, own.data(), name.data(), &cchName, domain.data(), &cchDomain, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(cchName, expectedName.size() + 1);
    EXPECT_EQ(cchDomain, HostName().size() + 1);
    EXPECT_EQ(name, std::u16string(64, u'?'));
}

}  // namespace
