// Helpers of the Varu-Ved log tests: a private folder, files as bytes, records read back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "nox_varuved.h"

namespace varuved_test {

// The tests' private folder, removed when the program ends.
struct TempFolder {
  std::string path;
  TempFolder() {
    std::string pattern = ::testing::TempDir() + "varuvedXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (mkdtemp(name.data()) != nullptr) path = std::string(name.data()) + "/";
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

inline std::string Folder() {
  static TempFolder folder;
  return folder.path;
}

inline std::string Bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Put(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Every record until the reader answers 0 (or fails: then "<-1>" ends the list).
inline std::vector<std::string> ReadAll(nox_VaruVedLog_t *reader, int size = 4096) {
  std::vector<std::string> records;
  std::vector<char> buffer(static_cast<size_t>(size));
  for (int guard = 0; guard < 1000000; ++guard) {
    const int n = nox_VaruVedLogReadString(reader, buffer.data(), size);
    if (n == 0) break;
    if (n < 0) {
      records.push_back("<-1>");
      break;
    }
    records.emplace_back(buffer.data(), static_cast<size_t>(n));
  }
  return records;
}

inline std::vector<std::string> ReadFile(const std::string &path, int size = 4096) {
  nox_VaruVedLog_t *reader = nox_VaruVedLogOpen(path.c_str(), 0);
  if (reader == nullptr) return {"<no reader>"};
  std::vector<std::string> records = ReadAll(reader, size);
  EXPECT_EQ(nox_VaruVedLogClose(reader, 0), 0);
  return records;
}

inline std::string Random(std::mt19937 &random, size_t maxLength, int lowest = 1, int highest = 255) {
  std::uniform_int_distribution<size_t> length(0, maxLength);
  std::uniform_int_distribution<int> byte(lowest, highest);
  std::string text(length(random), ' ');
  for (char &c : text) c = static_cast<char>(byte(random));
  return text;
}

// A record as a reader gives it: the text and its terminator.
inline std::string Record(const std::string &text) { return text + std::string(1, '\0'); }

}  // namespace varuved_test
