/*
 * Tests a registry key wrapper that holds a named mutex from construction until it is closed or
 * destroyed, and a function that deletes whole key trees. Keys and values are made with plain
 * registry calls under Software\SupportTest and then read or deleted through the code under test.
 * Whether the mutex is held is judged from another thread or process, because a mutex lets its
 * owner in again at once. In the two-process tests a child reports through a named event that it
 * holds the mutex, and then either waits for a second event or dies.
 */
#include "driver/support/RegistryKey.h"

#include "tests/support/Child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Must be the very name RegistryKey uses. With another name the probe below would find no mutex,
// call it free, and the checks that expect it to be held would fail.
constexpr WCHAR kMutexName[] = u"{897005EF-D0F2-4b06-BF93-E43FABAFD5D5}";

using WideText = std::unique_ptr<WCHAR[]>;

// Widens char by char without decoding anything, so it suits only ASCII, which is what the key,
// event and value names here are made of. Narrow is the same in reverse.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Gives null a visible form, so that a null result and an empty text compare as different and a
// failed check can print either.
std::u16string Text(const WCHAR* text) { return text ? std::u16string(text) : u"<null>"; }

// The process id keeps parallel runs apart and the counter keeps calls within one run apart, as in
// "values-4711-1". Tests leave keys behind, so a fixed name could meet values from an earlier run.
std::u16string UniqueName(const char* stem) {
    static int counter = 0;
    return Wide(std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

// Creates the missing parents as well, and merely opens a key that is already there. A failed
// ASSERT leaves only this helper; the calling test goes on.
void CreateKey(HKEY root, const std::u16string& path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(root, path.c_str(), &key), ERROR_SUCCESS) << Narrow(path);
    RegCloseKey(key);
}

// Stores exactly size bytes, whatever the type says. That lets callers write strings without a
// terminator or with half a character at the end.
void SetValue(HKEY root, const std::u16string& path, const WCHAR* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(root, path.c_str(), &key), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

// Opens rather than creates, so asking about a key never brings it into being.
bool KeyExists(HKEY root, const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyW(root, path.c_str(), &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Whether another thread could take the registry mutex right now (given back at once).
bool RegistryMutexFree() {
    bool free = false;
    // The wait has to run on a thread of its own: the calling thread may own the mutex, and its
    // own wait would then succeed. The join comes before the result is read, so a plain bool is
    // enough.
    std::thread probe([&] {
        HANDLE h = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kMutexName);
        if (!h) {
            free = true;  // nobody has made it, so nobody holds it
            return;
        }
        // A timeout of 0 asks without waiting; when somebody else owns the mutex the wait times
        // out and the answer stays false. An abandoned mutex also becomes ours, so it has to be
        // released just like a normal one.
        const DWORD r = WaitForSingleObject(h, 0);
        if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
            free = true;
            ReleaseMutex(h);
        }
        CloseHandle(h);
    });
    probe.join();
    return free;
}

TEST(RegistryKeyTest, GetStringReadsDataOrGivesTheDefault) {
    const std::u16string path = u"Software\\SupportTest\\" + UniqueName("values");
    const WCHAR abc[] = u"abc";
    const WCHAR noTerminator[] = {u'x', u'y'};
    const BYTE odd[] = {'h', 0, 'i', 0, '!'};
    const DWORD number = 0x00420041;  // read as the two units "AB"
    // Here sizeof counts the terminator, 8 bytes for "abc". The "bare" value below has 4 bytes and
    // no terminator, and "odd" has 5, which is two characters and a half.
    SetValue(HKEY_CURRENT_USER, path, u"abc", REG_SZ, abc, sizeof abc);
    SetValue(HKEY_CURRENT_USER, path, u"bare", REG_SZ, noTerminator, sizeof noTerminator);
    SetValue(HKEY_CURRENT_USER, path, u"odd", REG_BINARY, odd, sizeof odd);
    SetValue(HKEY_CURRENT_USER, path, u"number", REG_DWORD, &number, sizeof number);
    SetValue(HKEY_CURRENT_USER, path, u"empty", REG_SZ, nullptr, 0);

    struct Case {
        const WCHAR* value;
        const WCHAR* fallback;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"abc", u"x", u"abc"},
        {u"ABC", nullptr, u"abc"},     // value names compare case-insensitively
        {u"bare", nullptr, u"xy"},     // ended after size / 2 characters
        {u"odd", nullptr, u"hi"},      // the odd byte is dropped
        {u"number", nullptr, u"AB"},   // the type is not looked at
        {u"empty", u"x", u"x"},
        {u"empty", nullptr, u"<null>"},
        {u"missing", u"x", u"x"},
        {u"missing", nullptr, u"<null>"},
    };
    RegistryKey key(HKEY_CURRENT_USER, path.c_str());
    ASSERT_TRUE(key.IsOpen());
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.value));
        // GetString hands over a new[] text, which the holder frees at the end of each round.
        WideText text(key.GetString(c.value, c.fallback));
        EXPECT_EQ(Text(text.get()), c.expected);
        // The result is freed with delete[], so getting the fallback pointer itself back would
        // mean freeing a string literal.
        if (text && c.fallback) {
            EXPECT_NE(text.get(), c.fallback) << "the default must be copied";
        }
    }
    key.Close();
}

TEST(RegistryKeyTest, HoldsTheMutexUntilCloseAlsoWhenTheKeyIsMissing) {
    EXPECT_TRUE(RegistryMutexFree());
    // The mutex is taken even though there is no key to open, and it stays taken. Close is
    // therefore due whatever IsOpen says.
    RegistryKey key(HKEY_CURRENT_USER, u"Software\\SupportTest\\NoSuchKey");
    EXPECT_FALSE(key.IsOpen());
    EXPECT_FALSE(RegistryMutexFree());
    WideText text(key.GetString(u"anything", u"x"));
    EXPECT_EQ(Text(text.get()), u"x");
    key.Close();
    EXPECT_TRUE(RegistryMutexFree());
    key.Close();  // a second Close gives nothing back twice
    EXPECT_TRUE(RegistryMutexFree());

    {
        // Both objects own the mutex through the same thread, which counts its waits. It becomes
        // free only when each of the two has given its share back.
        RegistryKey nested(HKEY_CURRENT_USER, u"Software");
        RegistryKey inner(HKEY_CURRENT_USER, u"Software");  // same thread: no wait
        EXPECT_FALSE(RegistryMutexFree());
    }
    EXPECT_TRUE(RegistryMutexFree());  // destroyed keys close themselves
}

TEST(RegistryKeyTest, KeyOfTheRootItselfLeavesTheRootOpen) {
    const std::u16string path = u"Software\\SupportTest\\" + UniqueName("root");
    CreateKey(HKEY_CURRENT_USER, path);
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, path.c_str(), &parent), ERROR_SUCCESS);
    {
        // An empty path names the root itself, and RegOpenKeyW then answers with the very handle
        // it was given. Closing that one would close the caller's key, so the query below checks
        // that parent still works after the wrapper is gone.
        RegistryKey key(parent, u"");
        EXPECT_TRUE(key.IsOpen());
    }
    DWORD subKeys = 99;
    EXPECT_EQ(RegQueryInfoKeyW(parent, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(parent);
}

TEST(DeleteKeyTreeTest, DeletesNestedKeysBottomUp) {
    const std::u16string base = u"Software\\SupportTest\\" + UniqueName("tree");
    const WCHAR data[] = u"v";
    // The registry will not delete a key that still has subkeys: b can go only after c and d, and
    // a only after b and e. The sibling a2 merely begins with the same letter and has to survive.
    for (const char* sub : {"\\a\\b\\c", "\\a\\b\\d", "\\a\\e", "\\a2"}) CreateKey(HKEY_CURRENT_USER, base + Wide(sub));
    SetValue(HKEY_CURRENT_USER, base + u"\\a\\b\\c", u"value", REG_SZ, data, sizeof data);
    SetValue(HKEY_CURRENT_USER, base + u"\\a", u"value", REG_SZ, data, sizeof data);

    // Holds the registry mutex on this thread during the deletion, and has base open, which lies
    // above the deleted branch.
    RegistryKey lock(HKEY_CURRENT_USER, base.c_str());
    EXPECT_TRUE(DeleteKeyTree(HKEY_CURRENT_USER, (base + u"\\a").c_str()));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, base + u"\\a"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, base + u"\\a\\b\\c"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, base + u"\\a2"));
    lock.Close();
}

TEST(DeleteKeyTreeTest, RefusesMissingKeysAndTheRoot) {
    const std::u16string base = u"Software\\SupportTest\\" + UniqueName("refuse");
    CreateKey(HKEY_CURRENT_USER, base + u"\\child");
    HKEY baseKey = nullptr;
    ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, base.c_str(), &baseKey), ERROR_SUCCESS);

    EXPECT_FALSE(DeleteKeyTree(HKEY_CURRENT_USER, (base + u"\\missing").c_str()));
    // With an empty or null path the target would be baseKey itself, and deleting it would take
    // the child along.
    EXPECT_FALSE(DeleteKeyTree(baseKey, u""));
    EXPECT_FALSE(DeleteKeyTree(baseKey, nullptr));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, base + u"\\child"));
    RegCloseKey(baseKey);
}

// ---------------------------------------------------------------------------------------------
// Two processes.

// Holds a RegistryKey, writes a value under it, tells the parent, and closes when told to go on
// (args: key path, "held" event, "go" event); or, with "die" as the go event, ends without Close.
TEST_CHILD(registry_holder) {
    // Each failing step has an exit code of its own, so the parent's check of the code shows where
    // the child stopped.
    if (args.size() != 3) return 2;
    const std::u16string path = Wide(args[0]);
    HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(args[1]).c_str());
    if (!held) return 3;
    // The parent passes a fresh name and does not create the key, so there is nothing to open yet.
    // The mutex is held all the same, and the key is made below with a plain registry call.
    RegistryKey* key = new RegistryKey(HKEY_CURRENT_USER, path.c_str());
    HKEY writable = nullptr;
    const WCHAR data[] = u"from the child";
    if (RegCreateKeyW(HKEY_CURRENT_USER, path.c_str(), &writable) != ERROR_SUCCESS) return 4;
    RegSetValueExW(writable, u"writer", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data);
    RegCloseKey(writable);
    SetEvent(held);
    // _Exit runs no destructors, so the mutex is still owned when the process ends. The event is
    // set first, which tells the parent that the mutex really was held.
    if (args[2] == "die") std::_Exit(7);
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, Wide(args[2]).c_str());
    // The time limit lets the child end by itself if the parent never gives the word.
    if (!go || WaitForSingleObject(go, 20000) != WAIT_OBJECT_0) return 5;
    key->Close();
    delete key;
    return 0;
}

TEST(RegistryTwoProcessTest, SecondProcessWaitsForTheFirstKeyToClose) {
    const std::u16string path = u"Software\\SupportTest\\" + UniqueName("shared");
    const std::u16string heldName = UniqueName("held");
    const std::u16string goName = UniqueName("go");
    // Manual-reset events stay set, so it does not matter whether the child signals before or
    // after the parent starts to wait. They must exist before the child starts, since it only
    // opens them.
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, heldName.c_str());
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, goName.c_str());

    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(TestSupport::StartChild("registry_holder", {Narrow(path), Narrow(heldName), Narrow(goName)}, &pi));
    // The reader may start only after this, or it could get the mutex before the child does.
    ASSERT_EQ(WaitForSingleObject(held, 20000), WAIT_OBJECT_0);

    std::atomic<bool> opened{false};
    std::u16string seen;
    std::thread reader([&] {
        // The constructor blocks here until the child lets go; opened therefore means that the
        // wait is over, not that the key was found.
        RegistryKey key(HKEY_CURRENT_USER, path.c_str());
        opened = true;
        WideText text(key.GetString(u"writer", nullptr));
        seen = Text(text.get());
        key.Close();
    });
    std::this_thread::sleep_for(200ms);
    // A slow machine cannot make this fail, because the flag stays false for as long as the child
    // holds the mutex.
    EXPECT_FALSE(opened) << "the key was opened while the other process held the registry mutex";
    SetEvent(go);
    EXPECT_EQ(TestSupport::EndChild(pi), 0u);
    // seen is a plain string written by the reader, so it may be read only after the join.
    reader.join();
    EXPECT_TRUE(opened);
    EXPECT_EQ(seen, u"from the child");
    CloseHandle(held);
    CloseHandle(go);
}

TEST(RegistryTwoProcessTest, ProcessThatDiesHoldingTheMutexHandsItOver) {
    const std::u16string path = u"Software\\SupportTest\\" + UniqueName("dies");
    const std::u16string heldName = UniqueName("held");
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, heldName.c_str());

    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(TestSupport::StartChild("registry_holder", {Narrow(path), Narrow(heldName), "die"}, &pi));
    ASSERT_EQ(WaitForSingleObject(held, 20000), WAIT_OBJECT_0);
    // Exit code 7 shows that the child ended at its planned point. The reader starts after that,
    // so it meets a mutex whose owner is gone.
    EXPECT_EQ(TestSupport::EndChild(pi), 7u);

    std::atomic<bool> opened{false};
    std::thread reader([&] {
        RegistryKey key(HKEY_CURRENT_USER, path.c_str());
        opened = key.IsOpen();
        key.Close();
    });
    // Polls up to a limit instead of joining at once, since a join would hang the test for good if
    // the mutex were never handed over.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!opened && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(opened);
    if (opened) reader.join(); else reader.detach();
    CloseHandle(held);
}

}  // namespace
