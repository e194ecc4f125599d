// Registry keys created with a DACL: the list is kept, sub keys inherit it, and a user it does
// not allow cannot write (the thread's impersonated user first; root stands for Local System
// and Administrators). Deleting values. A refusal of the machine hive holds until its cause is
// gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "TestText.h"
#include "tests/support/TestUser.h"
#include "aclapi.h"
#include "win32.h"
#include "winsplp.h"

namespace {

// A key path of its own for each test.
std::u16string KeyPath(const char* leaf) {
    return u"Software\\W32Test\\" + w32test::FromUtf8(std::to_string(::getpid())) + u"\\" + w32test::FromUtf8(leaf);
}

// The storage key's rule: everyone may read, Local System and Administrators everything,
// inherited by sub keys.
PACL EveryoneReadsAdminsWrite() {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID everyone = nullptr, system = nullptr, admins = nullptr;
    EXPECT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &admins));
    EXPECT_EQ(GetLengthSid(admins), 16u);
    EXPECT_FALSE(EqualSid(everyone, system));
    EXPECT_TRUE(EqualSid(admins, admins));
    EXPLICIT_ACCESS_W entries[3] = {};
    PSID sids[3] = {everyone, system, admins};
    DWORD rights[3] = {KEY_READ, KEY_ALL_ACCESS, KEY_ALL_ACCESS};
    for (int i = 0; i < 3; ++i) {
        entries[i].grfAccessPermissions = rights[i];
        entries[i].grfAccessMode = SET_ACCESS;
        entries[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entries[i].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        entries[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
    }
    PACL acl = nullptr;
    EXPECT_EQ(SetEntriesInAclW(3, entries, nullptr, &acl), DWORD(ERROR_SUCCESS));
    for (PSID s : sids) FreeSid(s);
    return acl;
}

HKEY CreateWithDacl(const std::u16string& path, PACL acl) {
    SECURITY_DESCRIPTOR sd;
    EXPECT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &sa, &key, nullptr),
              ERROR_SUCCESS);
    return key;
}

LONG WriteValue(const std::u16string& path) {
    HKEY key = nullptr;
    LONG err = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key);
    if (err) return err;
    DWORD one = 1;
    err = RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
    return err;
}

TEST(RegistrySecurity, SetEntriesInAclBuildsTheBinaryList) {
    PACL acl = EveryoneReadsAdminsWrite();
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(acl->AclRevision, ACL_REVISION);
    EXPECT_EQ(acl->AceCount, 3);
    EXPECT_EQ(acl->AclSize, sizeof(ACL) + 3 * 8 + 12 + 12 + 16);
    // Revoking a trustee drops its entry; names as trustees are not offered.
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, 0, 0, 0, 0, 0, 0, 0, 0, &everyone));
    EXPLICIT_ACCESS_W revoke{};
    revoke.grfAccessMode = REVOKE_ACCESS;
    revoke.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    revoke.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    PACL fewer = nullptr;
    ASSERT_EQ(SetEntriesInAclW(1, &revoke, acl, &fewer), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(fewer->AceCount, 2);
    revoke.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    PACL none = nullptr;
    EXPECT_EQ(SetEntriesInAclW(1, &revoke, acl, &none), DWORD(ERROR_NOT_SUPPORTED));
    FreeSid(everyone);
    LocalFree(fewer);
    LocalFree(acl);
}

// Root creates the key with the DACL; another local user, through an impersonated token, may
// read it and its inheriting sub key but neither write nor delete them.
TEST(RegistrySecurity, AnotherUsersTokenCannotWriteTheKey) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a second user";
    TestSupport::TestUser user{"w32sq"};
    if (!user.Made()) GTEST_SKIP() << "useradd is not available";

    const std::u16string path = KeyPath("Storage");
    const std::u16string sub = path + u"\\Sub";
    PACL acl = EveryoneReadsAdminsWrite();
    HKEY key = CreateWithDacl(path, acl);
    LocalFree(acl);
    ASSERT_NE(key, nullptr);
    RegCloseKey(key);
    HKEY subKey = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, sub.c_str(), &subKey), ERROR_SUCCESS);
    RegCloseKey(subKey);
    EXPECT_EQ(WriteValue(path), ERROR_SUCCESS);  // root: Administrators

    HANDLE token = nullptr;
    ASSERT_TRUE(W32OpenUserToken(user.Name().c_str(), TOKEN_ALL_ACCESS, &token));
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    for (const std::u16string& p : {path, sub}) {
        SCOPED_TRACE(w32test::ToUtf8(p));
        EXPECT_EQ(WriteValue(p), ERROR_ACCESS_DENIED);
        // Asking for the maximum (RegCreateKeyW) opens it for reading only.
        HKEY any = nullptr;
        ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, p.c_str(), &any), ERROR_SUCCESS);
        DWORD one = 1;
        EXPECT_EQ(RegSetValueExW(any, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
        DWORD size = sizeof one;
        if (p == path) {
            EXPECT_EQ(RegQueryValueExW(any, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&one), &size),
                      ERROR_SUCCESS);
        }
        RegCloseKey(any);
        HKEY child = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (p + u"\\New").c_str(), 0, nullptr, 0, KEY_READ, nullptr, &child,
                                  nullptr),
                  ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, sub.c_str()), ERROR_ACCESS_DENIED);
    // The spooler's own scope: back to the process (root) for the storage work, then the client.
    HANDLE client = RevertToPrinterSelf();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(WriteValue(sub), ERROR_SUCCESS);
    ASSERT_TRUE(ImpersonatePrinterClient(client));
    EXPECT_EQ(WriteValue(sub), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(RevertToSelf());
    CloseHandle(token);

    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, sub.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()), ERROR_SUCCESS);
}

TEST(RegistrySecurity, KeysWithoutDaclStayOpenAndNullDaclGrantsAll) {
    const std::u16string path = KeyPath("Open");
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, &sa, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(WriteValue(path), ERROR_SUCCESS);
    BOOL present = FALSE, defaulted = TRUE;
    PACL dacl = reinterpret_cast<PACL>(1);
    ASSERT_TRUE(GetSecurityDescriptorDacl(&sd, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(dacl, nullptr);
    EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_REVISION));
}

TEST(RegistrySecurity, DeleteValueRemovesOneValue) {
    const std::u16string path = KeyPath("Values");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, path.c_str(), &key), ERROR_SUCCESS);
    const WCHAR text[] = u"x";
    ASSERT_EQ(RegSetValueExW(key, u"Keep", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Gone", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u"GONE"), ERROR_SUCCESS);  // names compare without case
    EXPECT_EQ(RegDeleteValueW(key, u"Gone"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(key, u"Gone", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(key, u"Keep", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
    HKEY readOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(readOnly, u"Keep"), ERROR_ACCESS_DENIED);
    RegCloseKey(readOnly);
}

// While a process of root's holds the machine hive open, each of these loosenings by hand is found
// within a second (the time that a passing judging holds), and from then on every call that needs
// the hive fails with error 5, reads and writes alike, however quickly they follow one another and
// for as long as the loosening lasts (here longer than that second); once it is undone, the next
// call serves: the registry's folder open to everyone (0777), the machine root open to everyone
// (0777), the hive's file writable by everyone (0666), and a rollback journal beside it that
// everyone could write (0666).
TEST(RegistrySecurity, ARefusedMachineHiveIsRefusedUntilItsCauseIsGone) {
    if (::geteuid() != 0) GTEST_SKIP() << "the machine root's files are judged for a process of root's";
    const std::string root = w32test::MachineRoot();
    const std::string registry = root + "/registry", hive = registry + "/machine.db";
    const std::u16string path = KeyPath("Refusal");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, path.c_str(), &key), ERROR_SUCCESS);
    DWORD written = 0;
    const auto write = [&] {
        ++written;
        return RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&written), sizeof written);
    };
    const auto read = [&] {
        DWORD value = 0, size = sizeof value;
        return RegQueryValueExW(key, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    };
    ASSERT_EQ(write(), ERROR_SUCCESS);
    ASSERT_EQ(read(), ERROR_SUCCESS);
    struct stat rootStat {};
    ASSERT_EQ(::stat(root.c_str(), &rootStat), 0);
    const struct {
        const char* what;
        std::function<bool()> loosen, undo;
    } rows[] = {
        {"the registry's folder open to everyone", [&] { return ::chmod(registry.c_str(), 0777) == 0; },
         [&] { return ::chmod(registry.c_str(), 0700) == 0; }},
        {"the machine root open to everyone", [&] { return ::chmod(root.c_str(), 0777) == 0; },
         [&] { return ::chmod(root.c_str(), rootStat.st_mode & 07777) == 0; }},
        {"the hive writable by everyone", [&] { return ::chmod(hive.c_str(), 0666) == 0; },
         [&] { return ::chmod(hive.c_str(), 0600) == 0; }},
        {"a journal beside the hive that everyone could write",
         [&] {
             const int fd = ::open((hive + "-journal").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
             return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0;
         },
         [&] { return ::unlink((hive + "-journal").c_str()) == 0; }},
    };
    using Clock = std::chrono::steady_clock;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(row.loosen());
        // Found within the second that the last passing judging holds.
        const auto loosened = Clock::now();
        bool found = false;
        while (!found && Clock::now() - loosened < std::chrono::seconds(3)) {
            found = read() == ERROR_ACCESS_DENIED;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(found) << "the loosening was not found";
        // Then every call is refused: six reads and six writes one right after another, then six
        // of each 150 ms apart, longer in all than the second.
        int served = 0;
        for (const int pause : {0, 150}) {
            for (int i = 0; i < 6; ++i) {
                const LONG readErr = read(), writeErr = write();
                EXPECT_EQ(readErr, ERROR_ACCESS_DENIED) << "read " << i << ", " << pause << " ms apart";
                EXPECT_EQ(writeErr, ERROR_ACCESS_DENIED) << "write " << i << ", " << pause << " ms apart";
                served += (readErr == ERROR_SUCCESS) + (writeErr == ERROR_SUCCESS);
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            }
        }
        EXPECT_EQ(served, 0) << "calls were served while the hive was refused";
        // Once the cause is gone, the next call serves.
        ASSERT_TRUE(row.undo());
        EXPECT_EQ(read(), ERROR_SUCCESS);
        EXPECT_EQ(write(), ERROR_SUCCESS);
    }
    RegCloseKey(key);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()), ERROR_SUCCESS);
}

}  // namespace
