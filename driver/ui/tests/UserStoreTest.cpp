// Stores of named texts in a registry key.
#include "driver/ui/UserStore.h"
#include "UiTestUtil.h"

#include <gtest/gtest.h>

#include <memory>

#include <pwd.h>
#include <unistd.h>

namespace {

const char16_t kPath[] = u"Software\\NOX\\StoreTest";

void SetValue(const std::u16string& path, const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, path.c_str(), &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(UserStore, RoundTripTurnsEveryValueIntoTheStoresType) {
    const std::u16string path = std::u16string(kPath) + u"\\RoundTrip";
    const DWORD number = 0x00330032;  // the characters "23" when read as text
    SetValue(path, u"Number", REG_DWORD, &number, sizeof number);
    SetValue(path, u"Text", REG_SZ, u"value", 12);
    SetValue(path, u"Empty", REG_SZ, u"", 2);
    const BYTE blob[] = {'a', 0, 'b', 0, 0, 0, 'c', 0};
    SetValue(path, u"Blob", REG_BINARY, blob, sizeof blob);

    CUserStore store(HKEY_CURRENT_USER, path.c_str(), 1);
    ASSERT_TRUE(store.Load());
    ASSERT_EQ(store.GetEntries().size(), 4u);
    EXPECT_EQ(*store.Find(u"Text"), u"value");
    EXPECT_EQ(*store.Find(u"Empty"), u"");
    EXPECT_EQ(*store.Find(u"Number"), u"23");
    EXPECT_EQ(*store.Find(u"Blob"), std::u16string(u"ab\0c", 4));  // binary keeps its NUL

    ASSERT_TRUE(store.Save());
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_TRUE(uitest::ReadValue(HKEY_CURRENT_USER, path, u"Number", &type, &data));
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(uitest::TextOf(data), u"23");
    ASSERT_TRUE(uitest::ReadValue(HKEY_CURRENT_USER, path, u"Blob", &type, &data));
    EXPECT_EQ(type, DWORD(REG_SZ));

    // A binary store writes the characters' bytes back as they were.
    CUserStore binary(HKEY_CURRENT_USER, path.c_str(), REG_BINARY);
    binary.SetBinaryEntry(u"Blob", std::u16string(u"ab\0c", 4).c_str(), 4);
    binary.SetEntry(u"Text", u"value");
    binary.SetEntry(u"Empty", u"");
    binary.SetEntry(u"Number", u"23");
    ASSERT_TRUE(binary.Save());
    ASSERT_TRUE(uitest::ReadValue(HKEY_CURRENT_USER, path, u"Blob", &type, &data));
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(data, std::vector<BYTE>(blob, blob + sizeof blob));

    // The clone has the same key, type and entries.
    std::unique_ptr<CBaseStore> clone(binary.Clone());
    EXPECT_EQ(static_cast<CUserStore*>(clone.get())->GetKeyPath(), path.c_str());
    EXPECT_EQ(clone->GetEntries().size(), 4u);
}

TEST(UserStore, SaveRemovesValuesNoLongerHeld) {
    const std::u16string path = std::u16string(kPath) + u"\\Stale";
    SetValue(path, u"Old", REG_SZ, u"x", 4);
    SetValue(path, u"keep", REG_SZ, u"x", 4);
    CUserStore store(HKEY_CURRENT_USER, path.c_str(), 0);
    store.SetEntry(u"Keep", u"new");  // the registry's names know no case
    store.SetEntry(u"Added", u"y");
    ASSERT_TRUE(store.Save());
    CUserStore back(HKEY_CURRENT_USER, path.c_str(), 0);
    ASSERT_TRUE(back.Load());
    ASSERT_EQ(back.GetEntries().size(), 2u);
    EXPECT_EQ(back.Find(u"Old"), nullptr);
    ASSERT_NE(back.Find(u"Added"), nullptr);
    EXPECT_EQ(*back.Find(u"Added"), u"y");
}

TEST(UserStore, KeyWithSubKeysIsRefusedBeforeAnyWrite) {
    const std::u16string path = std::u16string(kPath) + u"\\Tree";
    SetValue(path, u"Old", REG_SZ, u"x", 4);
    SetValue(path + u"\\Child", u"Inner", REG_SZ, u"y", 4);
    CUserStore store(HKEY_CURRENT_USER, path.c_str(), 0);
    store.SetEntry(u"New", u"z");
    EXPECT_FALSE(store.Save());
    DWORD type = 0;
    std::vector<BYTE> data;
    EXPECT_TRUE(uitest::ReadValue(HKEY_CURRENT_USER, path, u"Old", &type, &data));
    EXPECT_FALSE(uitest::ReadValue(HKEY_CURRENT_USER, path, u"New", &type, &data));
    EXPECT_TRUE(uitest::KeyExists(HKEY_CURRENT_USER, path + u"\\Child"));
}

TEST(UserStore, RefusedWriteKeepsTheOldValues) {
    struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody || ::geteuid() != 0)
        GTEST_SKIP() << "needs root and an account named nobody";
    // A machine key that everyone may read and only administrators write.
    const std::u16string path = u"Software\\NOX\\StoreTestReadOnly";
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID everyone = nullptr;
    PSID admins = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                         &admins));
    EXPLICIT_ACCESS_W entries[2] = {};
    entries[0].grfAccessPermissions = KEY_READ;
    entries[1].grfAccessPermissions = KEY_ALL_ACCESS;
    for (int i = 0; i < 2; ++i) {
        entries[i].grfAccessMode = SET_ACCESS;
        entries[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entries[i].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        entries[i].Trustee.ptstrName = reinterpret_cast<LPWSTR>(i == 0 ? everyone : admins);
    }
    PACL acl = nullptr;
    ASSERT_EQ(SetEntriesInAclW(2, entries, nullptr, &acl), DWORD(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR descriptor{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              &attributes, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    LocalFree(acl);
    FreeSid(everyone);
    FreeSid(admins);
    CUserStore original(HKEY_LOCAL_MACHINE, path.c_str(), 0);
    original.SetEntry(u"A", u"old");
    original.SetEntry(u"Z", u"old");
    ASSERT_TRUE(original.Save());

    HANDLE token = nullptr;
    ASSERT_TRUE(W32OpenUserToken(u"nobody", TOKEN_ALL_ACCESS, &token));
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    CUserStore store(HKEY_LOCAL_MACHINE, path.c_str(), 0);
    EXPECT_TRUE(store.Load());  // everyone reads
    store.SetEntry(u"A", u"new");
    store.SetEntry(u"B", u"new");
    store.ClearEntries();
    store.SetEntry(u"A", u"new");
    const bool saved = store.Save();
    RevertToSelf();
    CloseHandle(token);
    EXPECT_FALSE(saved);
    CUserStore back(HKEY_LOCAL_MACHINE, path.c_str(), 0);
    ASSERT_TRUE(back.Load());
    ASSERT_NE(back.Find(u"A"), nullptr);
    EXPECT_EQ(*back.Find(u"A"), u"old");
    ASSERT_NE(back.Find(u"Z"), nullptr);
    EXPECT_EQ(*back.Find(u"Z"), u"old");
}

TEST(UserStore, MissingRootPathOrKey) {
    CUserStore noPath(HKEY_CURRENT_USER, nullptr, 0);
    EXPECT_FALSE(noPath.Load());
    EXPECT_FALSE(noPath.Save());
    EXPECT_FALSE(noPath.Delete());
    CUserStore noRoot(nullptr, kPath, 0);
    EXPECT_FALSE(noRoot.Load());
    const std::u16string path = std::u16string(kPath) + u"\\Never";
    CUserStore missing(HKEY_CURRENT_USER, path.c_str(), 0);
    missing.SetEntry(u"x", u"y");
    EXPECT_FALSE(missing.Load());
    EXPECT_TRUE(missing.IsEmpty());
    EXPECT_FALSE(missing.Delete());
    missing.SetEntry(u"x", u"y");
    EXPECT_TRUE(missing.Save());
    EXPECT_TRUE(missing.Delete());
    EXPECT_FALSE(uitest::KeyExists(HKEY_CURRENT_USER, path));
}

}  // namespace
