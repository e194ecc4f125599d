#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Child.h"
#include "TestText.h"
#include "win32.h"
#include "tests/support/MachineRoot.h"

extern char** environ;

namespace {

// Every test works below a key of its own, removed afterwards.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = u"Software\\W32Test\\" + w32test::FromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
            ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(key_);
        DeleteTree(HKEY_CURRENT_USER, path_);
    }

    static void DeleteTree(HKEY root, const std::u16string& path) {
        HKEY k;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return;
        WCHAR name[256];
        std::vector<std::u16string> children;
        for (DWORD i = 0; RegEnumKeyW(k, i, name, 256) == ERROR_SUCCESS; ++i) children.push_back(path + u"\\" + name);
        RegCloseKey(k);
        for (const auto& c : children) DeleteTree(root, c);
        RegDeleteKeyW(root, path.c_str());
    }

    static std::u16string Text(const std::string& bytes) {
        return std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
    }

    static LONG Set(HKEY k, const char16_t* name, DWORD type, const std::string& bytes) {
        return RegSetValueExW(k, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                              static_cast<DWORD>(bytes.size()));
    }

    static std::string Bytes(const std::u16string& text) {
        return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(char16_t));
    }

    // The value's type and bytes, read with a size query first.
    static LONG Get(HKEY k, const char16_t* name, DWORD* type, std::string* bytes) {
        DWORD size = 0;
        LONG err = RegQueryValueExW(k, name, nullptr, type, nullptr, &size);
        if (err != ERROR_SUCCESS) return err;
        bytes->assign(size, '\0');
        err = RegQueryValueExW(k, name, nullptr, type, reinterpret_cast<BYTE*>(bytes->data()), &size);
        bytes->resize(size);
        return err;
    }

    std::u16string path_;
    HKEY key_ = nullptr;
};

TEST_F(Registry, CreatesNestedKeysAndReportsWhetherTheyExisted) {
    HKEY k;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(key_, u"A\\B\\C", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    RegCloseKey(k);
    ASSERT_EQ(RegCreateKeyExW(key_, u"a\\b\\c\\", 0, nullptr, 0, KEY_READ, nullptr, &k, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    RegCloseKey(k);
    ASSERT_EQ(RegCreateKeyW(key_, u"A\\B\\D", &k), ERROR_SUCCESS);
    RegCloseKey(k);

    // The same keys from the root, under any case.
    std::u16string full = path_ + u"\\A\\b";
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, full.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD subKeys = 0;
    EXPECT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 2u);
    RegCloseKey(k);

    struct {
        const char16_t* path;
        LONG open;
        LONG create;
    } cases[] = {
        {u"A\\missing", ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
        {u"A\\\\B", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
        {u"\\A", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(w32test::ToUtf8(c.path));
        HKEY h = nullptr;
        EXPECT_EQ(RegOpenKeyExW(key_, c.path, 0, KEY_READ, &h), c.open);
        if (h) RegCloseKey(h);
        h = nullptr;
        EXPECT_EQ(RegCreateKeyExW(key_, c.path, 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr), c.create);
        if (h) RegCloseKey(h);
    }
}

TEST_F(Registry, ValuesKeepTheirTypeAndBytes) {
    struct {
        const char16_t* name;
        DWORD type;
        std::string bytes;
    } cases[] = {
        {u"sz", REG_SZ, Bytes(u"text \u00e9\u20ac")},
        {u"unterminated", REG_SZ, std::string("a\0b\0", 4)},
        {u"expand", REG_EXPAND_SZ, Bytes(u"%TEMP%\\x")},
        {u"multi", REG_MULTI_SZ, std::string("a\0\0\0b\0\0\0\0\0", 10)},
        {u"dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
        {u"qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {u"binary", REG_BINARY, std::string("\0\xff\0\x01", 4)},
        {u"none", REG_NONE, std::string()},
        {u"", REG_SZ, Bytes(u"default value")},
        {u"private type", 0x12345, std::string("xyz")},
    };
    for (const auto& c : cases) ASSERT_EQ(Set(key_, c.name, c.type, c.bytes), ERROR_SUCCESS);
    for (const auto& c : cases) {
        DWORD type = 0;
        std::string bytes;
        ASSERT_EQ(Get(key_, c.name, &type, &bytes), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(bytes, c.bytes);
    }
    // A null name is the default value; writing again replaces type and data.
    DWORD type = 0;
    std::string bytes;
    ASSERT_EQ(Get(key_, nullptr, &type, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(Text(bytes), std::u16string(u"default value", 14));
    ASSERT_EQ(Set(key_, u"sz", REG_DWORD, std::string(4, '\x01')), ERROR_SUCCESS);
    ASSERT_EQ(Get(key_, u"sz", &type, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(bytes, std::string(4, '\x01'));

    EXPECT_EQ(RegSetValueExW(key_, u"bad", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
}

TEST_F(Registry, SizeIsNegotiatedLikeWindows) {
    const std::string value = Bytes(u"twelve chars");  // 26 bytes with the terminator
    ASSERT_EQ(Set(key_, u"v", REG_SZ, value), ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExW(key_, u"v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 26u);
    EXPECT_EQ(type, DWORD(REG_SZ));

    BYTE buffer[64];
    std::memset(buffer, 0xAA, sizeof buffer);
    size = 25;
    EXPECT_EQ(RegQueryValueExW(key_, u"v", nullptr, nullptr, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 26u);
    size = 26;
    EXPECT_EQ(RegQueryValueExW(key_, u"v", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 26), value);
    EXPECT_EQ(buffer[26], 0xAA);  // nothing written past the data

    EXPECT_EQ(RegQueryValueExW(key_, u"v", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key_, u"v", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExW(key_, u"missing", nullptr, nullptr, buffer, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheirSpelling) {
    ASSERT_EQ(Set(key_, u"MixedCase", REG_SZ, Bytes(u"1")), ERROR_SUCCESS);
    ASSERT_EQ(Set(key_, u"MIXEDCASE", REG_SZ, Bytes(u"2")), ERROR_SUCCESS);
    ASSERT_EQ(Set(key_, u"\u00c9t\u00e9", REG_SZ, Bytes(u"3")), ERROR_SUCCESS);
    DWORD type;
    std::string bytes;
    ASSERT_EQ(Get(key_, u"mixedcase", &type, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, Bytes(u"2"));
    ASSERT_EQ(Get(key_, u"\u00e9T\u00c9", &type, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, Bytes(u"3"));

    WCHAR name[32];
    DWORD count = 32;
    ASSERT_EQ(RegEnumValueW(key_, 0, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"MixedCase");
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 2u);

    HKEY k;
    ASSERT_EQ(RegCreateKeyW(key_, u"\u00c9clair", &k), ERROR_SUCCESS);
    RegCloseKey(k);
    ASSERT_EQ(RegOpenKeyW(key_, u"\u00e9CLAIR", &k), ERROR_SUCCESS);
    RegCloseKey(k);
    ASSERT_EQ(RegEnumKeyW(key_, 0, name, 32), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"\u00c9clair");
}

TEST_F(Registry, EnumeratesInWindowsOrderUntilNoMoreItems) {
    for (const char16_t* name : {u"b", u"C", u"a"}) {
        HKEY k;
        ASSERT_EQ(RegCreateKeyW(key_, name, &k), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // Subkeys sorted without regard to case.
    std::vector<std::u16string> keys;
    WCHAR name[8];
    DWORD i = 0;
    LONG err;
    while ((err = RegEnumKeyW(key_, i++, name, 8)) == ERROR_SUCCESS) keys.push_back(name);
    EXPECT_EQ(err, ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"a", u"b", u"C"}));
    EXPECT_EQ(RegEnumKeyW(key_, 0, name, 1), ERROR_MORE_DATA);

    // Values in the order they were first set.
    for (const char16_t* v : {u"zed", u"y", u"x", u"y"}) ASSERT_EQ(Set(key_, v, REG_BINARY, "12345"), ERROR_SUCCESS);
    std::vector<std::u16string> values;
    DWORD count = 8, type = 0, size = 0;
    BYTE data[8];
    for (i = 0; (count = 8, size = sizeof data,
                err = RegEnumValueW(key_, i, name, &count, nullptr, &type, data, &size)) == ERROR_SUCCESS;
         ++i) {
        values.push_back(name);
        EXPECT_EQ(count, std::u16string(name).size());
        EXPECT_EQ(type, DWORD(REG_BINARY));
        EXPECT_EQ(size, 5u);
    }
    EXPECT_EQ(err, ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(values, (std::vector<std::u16string>{u"zed", u"y", u"x"}));

    count = 3;  // "zed" needs 4 with its terminator
    EXPECT_EQ(RegEnumValueW(key_, 0, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    count = 8;
    size = 2;
    EXPECT_EQ(RegEnumValueW(key_, 0, name, &count, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);
    count = 8;
    size = 0;
    EXPECT_EQ(RegEnumValueW(key_, 0, name, &count, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
}

TEST_F(Registry, InfoCountsAndLongestNames) {
    for (const char16_t* name : {u"short", u"a much longer name"}) {
        HKEY k;
        ASSERT_EQ(RegCreateKeyW(key_, name, &k), ERROR_SUCCESS);
        ASSERT_EQ(Set(k, u"nested values do not count", REG_SZ, "abc"), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    ASSERT_EQ(Set(key_, u"v", REG_BINARY, std::string(100, 'x')), ERROR_SUCCESS);
    ASSERT_EQ(Set(key_, u"\U0001F600 longer value", REG_SZ, "ab"), ERROR_SUCCESS);

    WCHAR cls[4] = {u'z'};
    DWORD clsLen = 4, subKeys = 0, maxSubKey = 0, maxClass = 9, values = 0, maxValueName = 0, maxValue = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key_, cls, &clsLen, nullptr, &subKeys, &maxSubKey, &maxClass, &values, &maxValueName,
                               &maxValue, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 2u);
    EXPECT_EQ(maxSubKey, 18u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxValueName, 15u);  // UTF-16 units: the emoji counts twice
    EXPECT_EQ(maxValue, 100u);
    EXPECT_EQ(clsLen, 0u);
    EXPECT_EQ(cls[0], 0);
    EXPECT_EQ(maxClass, 0u);

    HKEY k;
    ASSERT_EQ(RegOpenKeyW(key_, u"short", &k), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(maxSubKey, 0u);
    EXPECT_EQ(values, 1u);
    RegCloseKey(k);
}

TEST_F(Registry, DeletesOnlyKeysWithoutSubkeys) {
    HKEY parent, child;
    ASSERT_EQ(RegCreateKeyW(key_, u"parent\\child", &child), ERROR_SUCCESS);
    ASSERT_EQ(Set(child, u"v", REG_SZ, "x"), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyW(key_, u"parent", &parent), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKeyW(key_, u"parent"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(key_, u"PARENT\\CHILD"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(key_, u"parent\\child"), ERROR_FILE_NOT_FOUND);

    // A handle to a deleted key stays valid but reaches nothing.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(child, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(Set(child, u"w", REG_SZ, "x"), ERROR_KEY_DELETED);
    RegCloseKey(child);

    // A key made again under the same name starts empty.
    ASSERT_EQ(RegCreateKeyW(key_, u"parent\\child", &child), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(child, u"v", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(child);

    EXPECT_EQ(RegDeleteKeyW(key_, u"parent\\child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(parent, u""), ERROR_SUCCESS);  // the key itself
    RegCloseKey(parent);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, HandlesCarryTheirAccessRights) {
    HKEY sub;
    ASSERT_EQ(RegCreateKeyW(key_, u"existing", &sub), ERROR_SUCCESS);
    RegCloseKey(sub);
    ASSERT_EQ(Set(key_, u"v", REG_SZ, "ab"), ERROR_SUCCESS);

    struct {
        REGSAM access;
        bool canRead, canWrite, canCreate, canEnumerate;
    } cases[] = {
        {KEY_READ, true, false, false, true},
        {KEY_READ | KEY_WOW64_32KEY, true, false, false, true},
        {KEY_QUERY_VALUE | KEY_WOW64_64KEY, true, false, false, false},
        {KEY_WRITE, false, true, true, false},
        {KEY_SET_VALUE, false, true, false, false},
        {KEY_ALL_ACCESS, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.access);
        HKEY k;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, c.access, &k), ERROR_SUCCESS);
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, &size),
                  c.canRead ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        EXPECT_EQ(Set(k, u"w", REG_SZ, "ab"), c.canWrite ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        HKEY made = nullptr;
        EXPECT_EQ(RegCreateKeyExW(k, u"new", 0, nullptr, 0, KEY_READ, nullptr, &made, nullptr),
                  c.canCreate ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        if (made) RegCloseKey(made);
        RegDeleteKeyW(key_, u"new");
        // Opening an existing subkey needs no right on the parent.
        ASSERT_EQ(RegCreateKeyExW(k, u"existing", 0, nullptr, 0, KEY_READ, nullptr, &made, nullptr), ERROR_SUCCESS);
        RegCloseKey(made);
        WCHAR name[16];
        EXPECT_EQ(RegEnumKeyW(k, 0, name, 16), c.canEnumerate ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        RegCloseKey(k);
    }
}

TEST_F(Registry, PredefinedAndClosedHandles) {
    HKEY same = nullptr;
    EXPECT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, nullptr, &same), ERROR_SUCCESS);
    EXPECT_EQ(same, HKEY_CURRENT_USER);
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_EQ(RegCreateKeyW(key_, u"", &same), ERROR_SUCCESS);
    EXPECT_EQ(same, key_);

    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(key_, nullptr, 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_NE(k, key_);  // a new handle to the same key
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
    DWORD size;
    EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExW(HKEY_DYN_DATA, u"x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExW(key_, u"x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, RootsNameSeparateHives) {
    const std::u16string uid = w32test::FromUtf8(std::to_string(::geteuid()));
    const std::u16string machinePath = u"Software\\W32Test\\Roots";
    HKEY k;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, machinePath.c_str(), &k), ERROR_SUCCESS);
    ASSERT_EQ(Set(k, u"where", REG_SZ, "machine"), ERROR_SUCCESS);
    RegCloseKey(k);
    ASSERT_EQ(Set(key_, u"where", REG_SZ, "user"), ERROR_SUCCESS);

    struct {
        HKEY root;
        std::u16string path;
        LONG expected;
        std::string where;
    } cases[] = {
        {HKEY_LOCAL_MACHINE, machinePath, ERROR_SUCCESS, "machine"},
        {HKEY_CURRENT_USER, path_, ERROR_SUCCESS, "user"},
        {HKEY_USERS, uid + u"\\" + path_, ERROR_SUCCESS, "user"},
        {HKEY_CURRENT_USER, machinePath, ERROR_FILE_NOT_FOUND, ""},
        {HKEY_USERS, u".DEFAULT\\" + path_, ERROR_FILE_NOT_FOUND, ""},
        {HKEY_USERS, u"4000000001\\Software", ERROR_FILE_NOT_FOUND, ""},
        {HKEY_USERS, u"nobody\\Software", ERROR_FILE_NOT_FOUND, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        HKEY h = nullptr;
        ASSERT_EQ(RegOpenKeyExW(c.root, c.path.c_str(), 0, KEY_READ, &h), c.expected);
        if (!h) continue;
        DWORD type;
        std::string bytes;
        EXPECT_EQ(Get(h, u"where", &type, &bytes), ERROR_SUCCESS);
        EXPECT_EQ(bytes, c.where);
        RegCloseKey(h);
    }

    // HKEY_CLASSES_ROOT is the machine's Software\Classes.
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"W32Test.Class", &k), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\W32Test.Class", &k), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"W32Test.Class"), ERROR_SUCCESS);

    // HKEY_USERS lists the default hive and this user's, and refuses keys of its own.
    std::vector<std::u16string> users;
    WCHAR name[32];
    for (DWORD i = 0; RegEnumKeyW(HKEY_USERS, i, name, 32) == ERROR_SUCCESS; ++i) users.push_back(name);
    EXPECT_EQ(users.front(), u".DEFAULT");
    EXPECT_NE(std::find(users.begin(), users.end(), uid), users.end());
    EXPECT_EQ(RegCreateKeyW(HKEY_USERS, u"stranger\\x", &k), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_USERS, uid.c_str()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Set(HKEY_USERS, u"v", REG_SZ, "x"), ERROR_ACCESS_DENIED);

    // The user's hive is the user's alone.
    const std::string dir = w32test::MachineRoot() + "/users/" + std::to_string(::geteuid());
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir + "/ntuser.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    DeleteTree(HKEY_LOCAL_MACHINE, u"Software\\W32Test");
}

TEST_F(Registry, NarrowFormsUseTheAnsiCodePage) {
    ASSERT_EQ(Set(key_, u"caf\u00e9", REG_SZ, Bytes(u"cr\u00e8me")), ERROR_SUCCESS);
    ASSERT_EQ(Set(key_, u"n", REG_DWORD, std::string("\x2a\0\0\0", 4)), ERROR_SUCCESS);
    HKEY k;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, w32test::ToUtf8(path_).c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExA(k, "caf\xe9", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(size, 6u);
    char text[16];
    size = 5;
    EXPECT_EQ(RegQueryValueExA(k, "caf\xe9", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_MORE_DATA);
    size = sizeof text;
    ASSERT_EQ(RegQueryValueExA(k, "CAF\xc9", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(text, size), std::string("cr\xe8me\0", 6));

    DWORD n = 0;
    size = sizeof n;
    ASSERT_EQ(RegQueryValueExA(k, "n", nullptr, &type, reinterpret_cast<BYTE*>(&n), &size), ERROR_SUCCESS);
    EXPECT_EQ(n, 42u);
    RegCloseKey(k);
}

// Writes values v<tag>-0 ... v<tag>-(count-1) under the key, one call each. A failure is told
// on standard error with its Win32 code.
TEST_CHILD(registry_writer) {
    if (args.size() != 3) return 2;
    auto failed = [](const char* call, LONG err) {
        std::fprintf(stderr, "registry_writer: %s gave %d\n", call, static_cast<int>(err));
        return 3;
    };
    std::u16string path = w32test::FromUtf8(args[0]);
    HKEY k;
    LONG err = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    if (err) return failed("RegCreateKeyExW", err);
    int count = std::stoi(args[2]);
    const std::u16string subName = u"k" + w32test::FromUtf8(args[1]);
    for (int i = 0; i < count; ++i) {
        std::u16string name = w32test::FromUtf8("v" + args[1] + "-" + std::to_string(i));
        DWORD data = static_cast<DWORD>(i);
        err = RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
        if (err) return failed("RegSetValueExW", err);
        // Each process also makes and removes a key of its own, so that key writes interleave too.
        HKEY sub;
        if ((err = RegCreateKeyW(k, subName.c_str(), &sub))) return failed("RegCreateKeyW", err);
        RegCloseKey(sub);
        if ((err = RegDeleteKeyW(k, subName.c_str()))) return failed("RegDeleteKeyW", err);
    }
    RegCloseKey(k);
    return 0;
}

// Checks what the writers left: every value of every writer, and no key.
TEST_CHILD(registry_check) {
    if (args.size() != 3) return 2;
    std::u16string path = w32test::FromUtf8(args[0]);
    int writers = std::stoi(args[1]), count = std::stoi(args[2]);
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k)) return 3;
    DWORD values = 0, subKeys = 0;
    if (RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                         nullptr))
        return 4;
    if (values != DWORD(writers * count) || subKeys != 0) return 5;
    for (int p = 0; p < writers; ++p) {
        for (int i = 0; i < count; ++i) {
            std::u16string name = w32test::FromUtf8("v" + std::to_string(p) + "-" + std::to_string(i));
            DWORD data = 0, size = sizeof data;
            if (RegQueryValueExW(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size) ||
                data != DWORD(i))
                return 6;
        }
    }
    RegCloseKey(k);
    return 0;
}

// Runs children of this program on a machine root of their own, all at once; their exit codes.
std::vector<int> RunChildren(const std::string& root, const std::vector<std::vector<std::string>>& commands) {
    std::string self = TestSupport::SelfPath();
    std::vector<std::string> env = {"W32_ROOT=" + root};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "W32_ROOT=", 9) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<pid_t> pids;
    for (auto command : commands) {
        command.insert(command.begin(), {self, TestSupport::kChildSwitch});
        std::vector<char*> argv;
        for (auto& a : command) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        pids.push_back(pid);
    }
    std::vector<int> codes;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (pid_t pid : pids) {
        int status = -1;
        while (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        codes.push_back(pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return codes;
}

TEST(RegistryProcesses, SeveralProcessesMakeAndWriteOneHiveAtOnce) {
    // A fresh machine root, so that the writers also race to create the database.
    const std::string root = TestSupport::ScratchFolder() + "/concurrent";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    const int kWriters = 4, kValues = 60;
    const std::string path = "Software\\W32Test\\Concurrent";
    std::vector<std::vector<std::string>> writers;
    for (int p = 0; p < kWriters; ++p)
        writers.push_back({"registry_writer", path, std::to_string(p), std::to_string(kValues)});
    EXPECT_EQ(RunChildren(root, writers), std::vector<int>(kWriters, 0));
    EXPECT_EQ(RunChildren(root, {{"registry_check", path, std::to_string(kWriters), std::to_string(kValues)}}),
              std::vector<int>{0});
}

}  // namespace
