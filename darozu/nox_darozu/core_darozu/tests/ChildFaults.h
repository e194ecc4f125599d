// Helpers shared by the library's tests: faults counted inside a child process, whole files read
// and written with plain stdio (beside the library, so a test sees what reached the disk), and a
// folder of the test's own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <stdlib.h>

#include <gtest/gtest.h>

namespace darozu_test {

// A child process cannot use gtest's assertions: it counts faults and returns the count.
struct Faults {
  int count = 0;
  void Check(bool ok, const std::string &what) {
    if (!ok) {
      std::fprintf(stderr, "child fault: %s\n", what.c_str());
      ++count;
    }
  }
};

// The file's bytes; "<missing>" when it cannot be opened.
inline std::string ReadAll(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "<missing>";
  std::string text;
  char chunk[256];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  std::fclose(f);
  return text;
}

// Writes the file anew; a failure is also a failure of the running test.
inline bool WriteAll(const std::string &path, const std::string &text) {
  FILE *f = std::fopen(path.c_str(), "wb");
  const bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f != nullptr && std::fclose(f) != 0) return false;
  if (!ok) ADD_FAILURE() << "cannot write " << path;
  return ok;
}

// A fresh folder under /tmp for each test, removed at the end with whatever it holds (read-only
// files and folders included).
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nox_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    const std::string command = "chmod -R u+w '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string dir;
};

}  // namespace darozu_test
