// The Credential Manager substitute: generic credentials kept per user, readable by that user only.
#include "TestText.h"
#include "win32.h"
#include "wincred.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// The folder is named by the effective user id, so user 0 has <machine root>/users/0/. The path is
// built anew on each call.
std::string StoreFolder() { return w32test::MachineRoot() + "/users/" + std::to_string(::geteuid()); }
std::string StorePath() { return StoreFolder() + "/credentials.db"; }

// The record points at the caller's texts, which must outlive it.
CREDENTIALW Generic(LPCWSTR target, std::string_view blob) {
    // The braces clear the fields that are not set here, so Comment, TargetAlias and UserName are
    // null and AttributeCount is 0 until a test changes them.
    CREDENTIALW c{};
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = const_cast<LPWSTR>(target);
    // The size counts bytes without a terminator. The blob is plain bytes, not text, and the
    // reader has to go by this count.
    c.CredentialBlobSize = static_cast<DWORD>(blob.size());
    c.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(blob.data()));
    c.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return c;
}

// The blob of the stored credential, or "<error N>" when it cannot be read.
std::string ReadBlob(const std::u16string& target) {
    // An error comes back as text so that a test compares one string for both outcomes, and a
    // mismatch shows the code. A missing credential gives "<error 1168>", where 1168 is
    // ERROR_NOT_FOUND.
    PCREDENTIALW c = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &c)) return "<error " + std::to_string(GetLastError()) + ">";
    // The bytes are copied by their count before CredFree releases the record that holds them.
    std::string blob(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize);
    CredFree(c);
    return blob;
}

// Makes a missing text differ from an empty one, which a plain conversion to a string could not
// show.
std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : u"<null>"; }

TEST(Credential, RoundTripKeepsEveryField) {
    const std::u16string target = u"http://127.0.0.1:631/ipp/print";
    // The accented letter takes two bytes in UTF-8 and the text holds quotes, so the comparison
    // further down shows that the blob's bytes come back without conversion or escaping.
    const std::string blob = "{\"password\":\"s\u00e9cret\",\"username\":\"ann\"}";
    CREDENTIALW c = Generic(target.c_str(), blob);
    // The record's text fields point to writable characters, so these are variables that live
    // until the write is done.
    std::u16string comment = u"", user = u"ann";
    c.Comment = comment.data();
    c.UserName = user.data();
    // Taken before the write, as the lower bound for the time that the store records.
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(CredWriteW(&c, 0)) << GetLastError();

    PCREDENTIALW read = nullptr;
    ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &read)) << GetLastError();
    EXPECT_EQ(read->Type, DWORD(CRED_TYPE_GENERIC));
    EXPECT_EQ(Text(read->TargetName), target);
    EXPECT_EQ(Text(read->Comment), u"");  // an empty text stays a text
    EXPECT_EQ(Text(read->TargetAlias), u"<null>");
    EXPECT_EQ(Text(read->UserName), u"ann");
    EXPECT_EQ(read->Persist, DWORD(CRED_PERSIST_LOCAL_MACHINE));
    EXPECT_EQ(read->AttributeCount, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read->CredentialBlob), read->CredentialBlobSize), blob);
    // LastWritten is a FILETIME of the write.
    const uint64_t written = (uint64_t(read->LastWritten.dwHighDateTime) << 32) | read->LastWritten.dwLowDateTime;
    // A FILETIME counts steps of 100 ns from the year 1601, so dividing by 10000 gives
    // milliseconds. The constant is the span from 1601 to 1970 in milliseconds: a time of
    // 116444736000000000 becomes 0, the start of Unix time.
    const int64_t unixMs = static_cast<int64_t>(written / 10000) - 11644473600000LL;
    const int64_t beforeMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
    // A second of slack below allows for rounding between the clocks, and a minute above for a
    // slow machine.
    EXPECT_GE(unixMs, beforeMs - 1000);
    EXPECT_LE(unixMs, beforeMs + 60000);
    CredFree(read);
    // Freeing null does nothing, so a caller need not test its pointer first.
    CredFree(nullptr);

    // An empty blob reads back as no bytes.
    CREDENTIALW empty = Generic(u"empty-blob", "");
    ASSERT_TRUE(CredWriteW(&empty, 0));
    ASSERT_TRUE(CredReadW(u"empty-blob", CRED_TYPE_GENERIC, 0, &read));
    EXPECT_EQ(read->CredentialBlobSize, 0u);
    // The pointer is null as well as the size 0, so a caller must not read through it without
    // looking at the size.
    EXPECT_EQ(read->CredentialBlob, nullptr);
    CredFree(read);
}

TEST(Credential, TargetsAreSeparateAndCompareWithoutCase) {
    const std::u16string a = u"http://Printer.local:631/ipp/print";
    CREDENTIALW first = Generic(a.c_str(), "first");
    ASSERT_TRUE(CredWriteW(&first, 0));
    CREDENTIALW other = Generic(u"http://printer.local:632/ipp/print", "other port");
    ASSERT_TRUE(CredWriteW(&other, 0));
    // Differs from the first target in letter case alone, so it must replace that entry, while the
    // other port above makes an entry of its own.
    CREDENTIALW replaced = Generic(u"HTTP://PRINTER.LOCAL:631/ipp/print", "replaced");
    ASSERT_TRUE(CredWriteW(&replaced, 0));

    EXPECT_EQ(ReadBlob(a), "replaced");
    EXPECT_EQ(ReadBlob(u"http://printer.local:632/ipp/print"), "other port");
    // No credential was written for this host, and a different host must not fall back to one with
    // the same port and path.
    EXPECT_EQ(ReadBlob(u"http://10.0.0.9:631/ipp/print"), "<error 1168>");
    PCREDENTIALW read = nullptr;
    ASSERT_TRUE(CredReadW(a.c_str(), CRED_TYPE_GENERIC, 0, &read));
    EXPECT_EQ(Text(read->TargetName), u"HTTP://PRINTER.LOCAL:631/ipp/print");  // as last written
    CredFree(read);
    // Another type is another credential.
    EXPECT_FALSE(CredReadW(a.c_str(), CRED_TYPE_DOMAIN_PASSWORD, 0, &read));
    // The generic credential of this target still exists here, so the type must be part of what is
    // looked up.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_FOUND));

    // A spelling that was not used for a write deletes the entry too, so deletion compares without
    // case as reading does.
    ASSERT_TRUE(CredDeleteW(u"http://printer.local:631/IPP/PRINT", CRED_TYPE_GENERIC, 0));
    EXPECT_EQ(ReadBlob(a), "<error 1168>");
    // The second deletion finds nothing, which shows that the spellings shared one entry and left
    // no copy behind.
    EXPECT_FALSE(CredDeleteW(a.c_str(), CRED_TYPE_GENERIC, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_FOUND));
    EXPECT_EQ(ReadBlob(u"http://printer.local:632/ipp/print"), "other port");
}

TEST(Credential, RefusesWhatItCannotKeep) {
    // One byte and, below it, one character above the limits, the smallest sizes that must be
    // refused.
    const std::string big(CRED_MAX_CREDENTIAL_BLOB_SIZE + 1, 'x');
    const std::u16string longComment(CRED_MAX_STRING_LENGTH + 1, u'c');
    struct Case {
        const char* what;
        // A lambda converts to a plain function pointer only when it captures nothing, so the long
        // blob and comment are handed in as parameters.
        void (*change)(CREDENTIALW&, const std::string&, const std::u16string&);
        DWORD flags;
        DWORD error;
    };
    // Each row spoils one thing in a credential that would otherwise be kept, so the error can be
    // traced to it. The first row leaves the record alone and passes bad flags.
    const Case cases[] = {
        {"flags", [](CREDENTIALW&, const std::string&, const std::u16string&) {}, 1, ERROR_INVALID_FLAGS},
        {"domain type", [](CREDENTIALW& c, const std::string&, const std::u16string&) { c.Type = CRED_TYPE_DOMAIN_PASSWORD; },
         0, ERROR_NOT_SUPPORTED},
        {"attributes", [](CREDENTIALW& c, const std::string&, const std::u16string&) { c.AttributeCount = 1; }, 0,
         ERROR_NOT_SUPPORTED},
        {"no target", [](CREDENTIALW& c, const std::string&, const std::u16string&) { c.TargetName = nullptr; }, 0,
         ERROR_INVALID_PARAMETER},
        {"empty target", [](CREDENTIALW& c, const std::string&, const std::u16string&) { c.TargetName = const_cast<LPWSTR>(u""); },
         0, ERROR_INVALID_PARAMETER},
        {"blob too big",
         [](CREDENTIALW& c, const std::string& b, const std::u16string&) {
             // Size and pointer change together, so the size is true and the call is refused for
             // its length, not for reading beyond a short blob.
             c.CredentialBlobSize = static_cast<DWORD>(b.size());
             c.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(b.data()));
         },
         0, ERROR_INVALID_PARAMETER},
        {"blob missing", [](CREDENTIALW& c, const std::string&, const std::u16string&) { c.CredentialBlob = nullptr; }, 0,
         ERROR_INVALID_PARAMETER},
        {"persist none", [](CREDENTIALW& c, const std::string&, const std::u16string&) { c.Persist = CRED_PERSIST_NONE; }, 0,
         ERROR_INVALID_PARAMETER},
        {"persist unknown", [](CREDENTIALW& c, const std::string&, const std::u16string&) { c.Persist = 4; }, 0,
         ERROR_INVALID_PARAMETER},
        {"comment too long",
         [](CREDENTIALW& c, const std::string&, const std::u16string& t) { c.Comment = const_cast<LPWSTR>(t.c_str()); }, 0,
         ERROR_INVALID_PARAMETER},
    };
    const std::u16string target = u"refused";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record in each round undoes what the previous row changed.
        CREDENTIALW cred = Generic(target.c_str(), "blob");
        c.change(cred, big, longComment);
        // Clears the code that the previous round's ReadBlob left, so the error checked below is
        // set by this write.
        SetLastError(0);
        EXPECT_FALSE(CredWriteW(&cred, c.flags));
        EXPECT_EQ(GetLastError(), c.error);
        // A refused write must store nothing. No row may succeed under this target, so it stays
        // unknown through the loop.
        EXPECT_EQ(ReadBlob(target), "<error 1168>");
    }
    EXPECT_FALSE(CredWriteW(nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // Starts as its own address, a value that is not null, so the check after the failed read
    // proves that the call cleared it.
    PCREDENTIALW read = reinterpret_cast<PCREDENTIALW>(&read);
    EXPECT_FALSE(CredReadW(nullptr, CRED_TYPE_GENERIC, 0, &read));
    EXPECT_EQ(read, nullptr);  // the out pointer is cleared on failure
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // No credential of this target exists, so the flags must be checked before the lookup, or the
    // error would be ERROR_NOT_FOUND.
    EXPECT_FALSE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 2, &read));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
    EXPECT_FALSE(CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 2));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
}

TEST(Credential, StoreBelongsToItsOwnerOnly) {
    CREDENTIALW c = Generic(u"owner-only", "secret");
    ASSERT_TRUE(CredWriteW(&c, 0));
    struct stat st;
    ASSERT_EQ(::stat(StoreFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(StorePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Loosened modes are tightened again on the next use.
    ASSERT_EQ(::chmod(StoreFolder().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(StorePath().c_str(), 0644), 0);
    // A read is enough to tighten the modes: no write happens between the chmod calls and the
    // checks that follow.
    EXPECT_EQ(ReadBlob(u"owner-only"), "secret");
    ASSERT_EQ(::stat(StoreFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(StorePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The checks above hold for any user. Those below change owners and switch users, and the skip
    // ends the test here for anyone but root.
    if (::geteuid() != 0) GTEST_SKIP() << "the checks against other users need root";

    // Another user cannot open the store, though root's tests run with a readable machine root.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because the process may no longer change it once it has given up
        // user 0. Exit code 3 means that the switch itself failed, 1 that the file opened or
        // failed for another reason, and 0 that access was denied.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
        const int fd = ::open(StorePath().c_str(), O_RDONLY);
        ::_exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // A store file that someone else owns, or that is a link, is not used.
    ASSERT_EQ(::chown(StorePath().c_str(), 65534, 65534), 0);
    // Error 5 is ERROR_ACCESS_DENIED. Root could read the file whatever its owner, so the refusal
    // comes from the store's own check.
    EXPECT_EQ(ReadBlob(u"owner-only"), "<error 5>");
    ASSERT_EQ(::chown(StorePath().c_str(), 0, 0), 0);
    const std::string moved = StoreFolder() + "/elsewhere.db";
    ASSERT_EQ(::rename(StorePath().c_str(), moved.c_str()), 0);
    // The link leads to the genuine store, with the right owner and mode, so the link itself must
    // be the reason for the refusal.
    ASSERT_EQ(::symlink(moved.c_str(), StorePath().c_str()), 0);
    EXPECT_FALSE(CredWriteW(&c, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    ASSERT_EQ(::unlink(StorePath().c_str()), 0);
    ASSERT_EQ(::rename(moved.c_str(), StorePath().c_str()), 0);

    // A store folder of another user is refused too.
    ASSERT_EQ(::chown(StoreFolder().c_str(), 65534, 65534), 0);
    // The file inside belongs to root again at this point, so the folder's owner alone causes the
    // refusal.
    EXPECT_EQ(ReadBlob(u"owner-only"), "<error 5>");
    ASSERT_EQ(::chown(StoreFolder().c_str(), 0, 0), 0);
    // With the owner put back the secret reads as before, so the refusals above neither emptied
    // nor replaced the store.
    EXPECT_EQ(ReadBlob(u"owner-only"), "secret");
}

}  // namespace
