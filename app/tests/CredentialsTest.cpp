// Printer credentials kept as generic credentials of the user's store, on the test's private
// machine root.
#include "StoredSettings.h"

#include "win32.h"
#include "wincred.h"

#include <gtest/gtest.h>

namespace {

// Writes a credential with any blob, as another program could.
void WriteBlob(const std::u16string& target, const std::string& blob)
{
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<LPWSTR>(target.c_str());
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(blob.data()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
}

TEST(Credentials, StoredAsTheGenericCredentialOfTheURI)
{
    const std::string uri = "http://10.0.0.5:631/ipp/print";
    ASSERT_TRUE(StoreCredentials("ann", "p\u00e4ss \"word\"", uri));

    PCREDENTIALW credential = nullptr;
    ASSERT_TRUE(CredReadW(u"http://10.0.0.5:631/ipp/print", CRED_TYPE_GENERIC, 0, &credential));
    EXPECT_EQ(std::u16string(credential->TargetName), u"http://10.0.0.5:631/ipp/print");
    ASSERT_NE(credential->Comment, nullptr);
    EXPECT_EQ(std::u16string(credential->Comment), u"");
    EXPECT_EQ(credential->UserName, nullptr);
    EXPECT_EQ(credential->TargetAlias, nullptr);
    EXPECT_EQ(credential->Persist, DWORD(CRED_PERSIST_LOCAL_MACHINE));
    // UTF-8 JSON without a terminator, members in the JSON writer's order.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize),
              "{\"password\":\"p\u00e4ss \\\"word\\\"\",\"username\":\"ann\"}");
    CredFree(credential);

    std::string user = "stale", password = "stale";
    ASSERT_TRUE(ReadStoredCredentials(user, password, uri));
    EXPECT_EQ(user, "ann");
    EXPECT_EQ(password, "p\u00e4ss \"word\"");
}

TEST(Credentials, EachURITextHasItsOwnCredentials)
{
    ASSERT_TRUE(StoreCredentials("ann", "one", "http://10.0.0.5:631/ipp/print"));
    ASSERT_TRUE(StoreCredentials("bob", "two", "http://10.0.0.6:631/ipp/print"));
    // Replacing one leaves the other.
    ASSERT_TRUE(StoreCredentials("ann", "three", "http://10.0.0.5:631/ipp/print"));
    // Remembering nothing is stored as two empty texts.
    ASSERT_TRUE(StoreCredentials("", "", "http://10.0.0.7/ipp/print"));

    struct Case {
        const char* uri;
        bool found;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"http://10.0.0.5:631/ipp/print", true, "ann", "three"},
        {"http://10.0.0.6:631/ipp/print", true, "bob", "two"},
        {"http://10.0.0.7/ipp/print", true, "", ""},
        // The same printer under another URI text has none.
        {"http://10.0.0.5:632/ipp/print", false, "", ""},
        {"http://printer.local:631/ipp/print", false, "", ""},
        {"http://10.0.0.5:631/ipp/print/", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        std::string user = "stale", password = "stale";
        EXPECT_EQ(ReadStoredCredentials(user, password, c.uri), c.found);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(password, c.password);
    }
    EXPECT_FALSE(StoreCredentials("ann", "pw", ""));
}

TEST(Credentials, BlobThatIsNotTheJSONObjectGivesNone)
{
    const char* const blobs[] = {
        "",
        "not json",
        "[\"ann\",\"pw\"]",
        "\"ann\"",
        "{\"username\":\"ann\"}",
        "{\"password\":\"pw\"}",
        "{\"username\":\"ann\",\"password\":7}",
        "{\"username\":null,\"password\":\"pw\"}",
        "{\"username\":\"ann\",\"password\":\"pw\"",
    };
    for (const char* blob : blobs) {
        SCOPED_TRACE(blob);
        WriteBlob(u"http://10.0.0.9/odd", blob);
        std::string user = "stale", password = "stale";
        EXPECT_FALSE(ReadStoredCredentials(user, password, "http://10.0.0.9/odd"));
        EXPECT_EQ(user, "");
        EXPECT_EQ(password, "");
    }
    // Members beyond the two are ignored.
    WriteBlob(u"http://10.0.0.9/odd", "{\"domain\":\"x\",\"password\":\"pw\",\"username\":\"ann\"}");
    std::string user, password;
    EXPECT_TRUE(ReadStoredCredentials(user, password, "http://10.0.0.9/odd"));
    EXPECT_EQ(user, "ann");
    EXPECT_EQ(password, "pw");
}

}  // namespace
