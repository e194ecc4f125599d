// Libraries by path (a built probe library and a missing one): single loads with the shortened
// failure report, the two list modes and the unloading of what a failed list had loaded, the
// procedure look-up with and without a handle, and the registry read's type/size check.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/Child.h"

#include "libloaderapi.h"
#include "w32types.h"
#include "winreg.h"

#include "nox_darozu.h"
#include "nox_file.h"
#include "nox_fileutil.h"

namespace {

// The path is a string literal supplied through a macro. ProbeLoaded() and the loads under test
// use the same path, so both speak of the same mapped library.
const char kProbe[] = NOX_PROBE_LIBRARY;
const char kMissing[] = "/nonexistent/nox_no_such_library.so";
constexpr uint32_t kRegQword = 11;  // a 64-bit number

// True while the probe library is mapped in this process.
bool ProbeLoaded() {
  // RTLD_NOLOAD maps nothing: it yields a handle only if the library is already in the process.
  // That handle still counts as a reference, so without the dlclose() below the check itself would
  // keep the probe mapped and later unload checks would fail.
  void *handle = dlopen(kProbe, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

typedef int (*Answer_t)(void);

TEST(Library, LoadFindAndUnloadAProbe) {
  // The probe must be absent at the start, or its absence at the end would prove nothing about the
  // unload. Each test that loads it in this process therefore has to release it again.
  ASSERT_FALSE(ProbeLoaded());
  HMODULE library = nox_LibraryLoad(kProbe);
  ASSERT_NE(library, nullptr);
  void *entry = nox_LookupProcInLibrary(library, "nox_probe_answer");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(reinterpret_cast<Answer_t>(entry)(), 42);
  EXPECT_EQ(nox_LookupProcInLibrary(library, "nox_probe_absent"), nullptr);
  // Unloading works on an array and clears the entries it is given, so a single handle is wrapped
  // in a list of one and read back as null.
  HMODULE list[1] = {library};
  EXPECT_EQ(nox_LibraryUnloadList(list, 1), 0);
  EXPECT_EQ(list[0], nullptr);
  EXPECT_FALSE(ProbeLoaded());

  EXPECT_EQ(nox_LibraryLoad(nullptr), nullptr);
  EXPECT_EQ(nox_LibraryLoad(""), nullptr);
}

TEST(Library, AFailedLoadShowsTheTailOfALongPath) {
  struct Case {
    std::string path;
    std::string shown;
  } cases[] = {
      {kMissing, std::string("_nox_LoadLibInternal(\"") + kMissing + "\")"},
      {std::string("/nonexistent/") + std::string(100 - 13 - 3, 'x') + ".so", ""},
  };
  // The 100-character path is 13 characters of folder, 84 of 'x' and 3 of extension. The report
  // shows "..." and the last 61 characters, here 58 'x' and ".so". This must be filled in before
  // the loop, because a search for an empty string succeeds on any output.
  cases[1].shown = "_nox_LoadLibInternal(\"..." + cases[1].path.substr(cases[1].path.size() - 61) + "\")";
  ASSERT_EQ(cases[1].path.size(), 100u);
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(nox_LibraryLoad(c.path.c_str()), nullptr);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    EXPECT_NE(out.find("PRINT: "), std::string::npos) << out;  // level 3
  }
}

TEST(Library, ListsLoadAllOrNothingOrCountFailures) {
  // The missing library sits in the middle, so a failure has one loaded entry before it and one
  // loadable entry after it.
  const char *paths[3] = {kProbe, kMissing, kProbe};
  HMODULE handles[3];
  // The handles start as non-null garbage, so the nulls found after the failed call must have been
  // written by it, including the entry behind the failure.
  std::memset(handles, 0x5A, sizeof handles);

  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_LibraryLoadList(paths, 3, handles, 0), -1);
  testing::internal::GetCapturedStderr();
  for (HMODULE h : handles) EXPECT_EQ(h, nullptr);
  EXPECT_FALSE(ProbeLoaded());  // the first one went again

  testing::internal::CaptureStderr();
  // With flag 1 the failure does not stop the list: the result is the number of failed entries,
  // here 1, and the third path is still loaded.
  EXPECT_EQ(nox_LibraryLoadList(paths, 3, handles, 1), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(handles[0], nullptr);
  EXPECT_EQ(handles[1], nullptr);
  EXPECT_NE(handles[2], nullptr);
  EXPECT_TRUE(ProbeLoaded());
  // The list holds the probe twice with a null between. Unloading accepts the null entry, and both
  // references must go before ProbeLoaded() turns false.
  EXPECT_EQ(nox_LibraryUnloadList(handles, 3), 0);
  for (HMODULE h : handles) EXPECT_EQ(h, nullptr);
  EXPECT_FALSE(ProbeLoaded());

  EXPECT_EQ(nox_LibraryLoadList(paths, 0, handles, 0), 0);

  // Each row spoils one argument and keeps the others valid. Flags 0 and 1 are the modes used
  // above; 2 is refused.
  struct Bad {
    const char *const *paths;
    int count;
    HMODULE *handles;
    uint32_t flags;
  } bad[] = {{nullptr, 1, handles, 0}, {paths, -1, handles, 0}, {paths, 1, nullptr, 0}, {paths, 1, handles, 2}};
  for (const Bad &b : bad) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(nox_LibraryLoadList(b.paths, b.count, b.handles, b.flags), -99);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nox_LibraryLoadList(): bad parameter(s)!"),
              std::string::npos);
  }
  // A count of 0 is an error here, while loading a list of 0 entries succeeds with 0.
  for (int count : {0, -1}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(nox_LibraryUnloadList(handles, count), -99);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nox_LibraryUnloadList(): bad parameter(s)!"),
              std::string::npos);
  }
}

// args: a folder holding lib/probe.so, taken as the system root.
TEST_CHILD(library_virtual_path) {
  if (nox_FileSetSystemRoot(args.at(0).c_str()) != 0) return 90;
  // The prefix /JS_Root stands for the folder set as system root, so this path resolves to
  // lib/probe.so inside it.
  HMODULE library = nox_LibraryLoad("/JS_Root/lib/probe.so");
  if (library == nullptr) return 91;
  void *entry = nox_LookupProcInLibrary(library, "nox_probe_answer");
  if (entry == nullptr || reinterpret_cast<Answer_t>(entry)() != 42) return 92;
  HMODULE list[1] = {library};
  return nox_LibraryUnloadList(list, 1) == 0 ? 0 : 93;
}

TEST(Library, LoadsThroughTheVirtualRoot) {
  // mkdtemp() replaces the X characters in place, so the pattern has to be a writable array.
  char pattern[] = "/tmp/nox_library_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  ASSERT_EQ(std::system(("mkdir '" + root + "/lib' && cp '" + kProbe + "' '" + root + "/lib/probe.so'").c_str()), 0);
  {
    // The inner block ends the child object's life before the folder it works on is deleted.
    TestSupport::Child child("library_virtual_path", {root});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(), 0u);
  }
  ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

void *s_lastLookupName = nullptr;
void *FakeLookup(HMODULE library, const char *name) {
  // The pointer itself is kept, not a copy of the text, so the test can check that the caller's
  // name arrives unchanged.
  s_lastLookupName = const_cast<char *>(name);
  // Its own address is returned only for a null handle. Getting that address back shows both that
  // the hook ran and that the null reached it.
  return library == nullptr ? reinterpret_cast<void *>(&FakeLookup) : nullptr;
}

TEST(Library, LookupWithoutAHandleAsksTheInstalledProcedure) {
  struct Case {
    HMODULE library;
    const char *name;
    const char *report;
  } cases[] = {
      {nullptr, "entry", "nox_LookupProcInLibrary(nox_LIBHNDL_BAD, \"entry\"): bad parameter(s)!"},
      {nullptr, nullptr, "nox_LookupProcInLibrary(nox_LIBHNDL_BAD, <NULL>): bad parameter(s)!"},
      {reinterpret_cast<HMODULE>(&s_lastLookupName), "", "nox_LookupProcInLibrary(libHndl, \"\"): bad parameter(s)!"},
  };
  // These cases must run before the hook is installed: afterwards a null handle with the name
  // "entry" is a valid look-up and no longer an error.
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(nox_LookupProcInLibrary(c.library, c.name), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.report), std::string::npos) << c.report;
  }

  void *hook = reinterpret_cast<void *>(&FakeLookup);
  // The parameter is passed by address and size, so the call receives a pointer to the variable
  // holding the procedure. The same selector with a null value takes the hook out again at the
  // end, before FakeLookup can affect later look-ups.
  ASSERT_GT(nox_DarozuParamInstall(-0x7FFA, &hook, sizeof hook), 0);
  const char *name = "entry";
  EXPECT_EQ(nox_LookupProcInLibrary(nullptr, name), reinterpret_cast<void *>(&FakeLookup));
  EXPECT_EQ(s_lastLookupName, name);
  hook = nullptr;
  nox_DarozuParamInstall(-0x7FFA, &hook, sizeof hook);
}

// A key of its own under the current user, removed again.
class RegistryValues : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\NoxLibraryTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const uint32_t number = 0x01020304;
    const uint64_t wide = 0x1122334455667788ull;
    // The size is in bytes: three UTF-16 units and the terminator make 8. Read back through
    // _nox_RegRead1() the same text counts 4 bytes, as the table below expects.
    ASSERT_EQ(RegSetValueExW(key, u"text", 0, REG_SZ, reinterpret_cast<const BYTE *>(u"abc"), 8), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"number", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number), 4),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"wide", 0, kRegQword, reinterpret_cast<const BYTE *>(&wide), 8), ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key);
    RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\NoxLibraryTest");
  }
  HKEY key = nullptr;
};

TEST_F(RegistryValues, TypeAndSizeAreChecked) {
  // Result 1 marks a type or size mismatch and comes with a report; registry errors are passed on
  // without one. "text" read as REG_DWORD into 4 bytes fails on its type alone, and "number" read
  // into 8 bytes fails on its size alone, yet still gives back size 4.
  struct Case {
    const char *name;
    uint32_t type;
    uint32_t bufferSize;
    int32_t result;
    uint32_t sizeOut;  // 0: not checked
    bool reported;
  } cases[] = {
      {"number", REG_DWORD, 4, 0, 4, false},
      {"number", REG_DWORD, 8, 1, 4, true},  // a fixed size must fill the buffer
      {"wide", kRegQword, 8, 0, 8, false},
      {"wide", REG_DWORD, 8, 1, 8, true},
      {"text", REG_SZ, 16, 0, 4, false},  // a string may be shorter than the buffer
      {"text", REG_DWORD, 4, 1, 0, true},
      {"text", REG_SZ, 2, ERROR_MORE_DATA, 0, false},
      {"absent", REG_DWORD, 4, ERROR_FILE_NOT_FOUND, 0, false},
  };
  for (const Case &c : cases) {
    unsigned char data[16] = {};
    // The starting value matches no expected size, so a call that leaves the variable untouched is
    // caught.
    uint32_t size = 0xFFFF;
    testing::internal::CaptureStderr();
    EXPECT_EQ(_nox_RegRead1(key, c.name, c.type, data, c.bufferSize, &size), c.result) << c.name << " " << c.type;
    const std::string out = testing::internal::GetCapturedStderr();
    // Comparing two booleans catches an unexpected report as well as a missing one.
    EXPECT_EQ(out.find("_nox_RegRead(): bad result type/size!") != std::string::npos, c.reported) << c.name << out;
    if (c.sizeOut != 0) {
      EXPECT_EQ(size, c.sizeOut) << c.name;
    }
    // Without a size variable the same answers come back.
    testing::internal::CaptureStderr();
    EXPECT_EQ(_nox_RegRead1(key, c.name, c.type, data, c.bufferSize, nullptr), c.result) << c.name;
    testing::internal::GetCapturedStderr();
  }
  // The table checks only results and sizes. This read checks the content, with four different
  // bytes so that a partial or reordered copy would show.
  uint32_t number = 0;
  ASSERT_EQ(_nox_RegRead1(key, "number", REG_DWORD, &number, 4, nullptr), 0);
  EXPECT_EQ(number, 0x01020304u);
}

}  // namespace
