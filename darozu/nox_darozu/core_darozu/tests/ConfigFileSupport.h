// Helpers of the configuration file tests: files of the binary form built byte by byte, memory
// streams for cfg_GroupSave and cfg_GroupLoad, and a configuration holding every type of key.
#pragma once

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "nox_config.h"

namespace config_test {

// A file of the binary form, written field by field in either byte order.
class Image {
 public:
  explicit Image(bool bigEndian = false, uint32_t version = 49) : big_(bigEndian) {
    bytes_ = "nox-cfg-bin";
    U32(version);
  }
  Image &U8(uint8_t v) {
    bytes_ += static_cast<char>(v);
    return *this;
  }
  Image &U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (big_ ? 24 - 8 * i : 8 * i)));
    return *this;
  }
  Image &Raw(const std::string &bytes) {
    bytes_ += bytes;
    return *this;
  }
  Image &Name(const std::string &name) { return U8(static_cast<uint8_t>(name.size())).Raw(name); }
  Image &Key(const std::string &name, uint8_t typeByte) { return Name(name).U8(typeByte); }
  Image &Float(const std::string &text) { return U8(static_cast<uint8_t>(text.size())).Raw(text); }
  Image &End() { return U8(0); }
  const std::string &Bytes() const { return bytes_; }

 private:
  bool big_;
  std::string bytes_;
};

// A stream in memory: saving appends, loading reads from the start; failWriteAfter makes the
// write procedure fail once that many bytes were taken.
struct Mem {
  std::string bytes;
  size_t at = 0;
  size_t failWriteAfter = SIZE_MAX;
};

inline int MemWrite(void *stream, const void *bytes, uint32_t count) {
  Mem *m = static_cast<Mem *>(stream);
  if (m->bytes.size() + count > m->failWriteAfter) return 1;
  m->bytes.append(static_cast<const char *>(bytes), count);
  return 0;
}

inline int MemRead(void *stream, void *buffer, uint32_t count) {
  Mem *m = static_cast<Mem *>(stream);
  if (m->bytes.size() - m->at < count) return 1;
  std::memcpy(buffer, m->bytes.data() + m->at, count);
  m->at += count;
  return 0;
}

// The saved bytes of a group ("<save failed: code>" when the save fails).
inline std::string Saved(cfg_Handle_t h) {
  Mem m;
  const int rc = cfg_GroupSave(h, &m, MemWrite);
  return rc == 0 ? m.bytes : "<save failed: " + std::to_string(rc) + ">";
}

inline int Load(cfg_Handle_t h, const std::string &bytes, int existingOnly = 0, const char *groupName = nullptr) {
  Mem m;
  m.bytes = bytes;
  return cfg_GroupLoad(h, existingOnly, groupName, &m, MemRead);
}

// The smallest positive denormal float.
inline float Denormal() { return std::numeric_limits<float>::denorm_min(); }

// Keys of every type in g (block and inline forms, an EnumAscii with its second text selected)
// and two levels of subgroups.
inline void FillEveryType(cfg_Handle_t g) {
  const uint8_t shortBytes[] = {1, 2, 3};
  uint8_t longBytes[40];
  for (int i = 0; i < 40; ++i) longBytes[i] = static_cast<uint8_t>(0xF0 + i);
  const uint32_t oneWord = 0xDEADBEEF;
  const uint32_t words[] = {0, 1, 0xFFFFFFFF, 0x80000000};
  const uint32_t boolAsGiven = 7;
  const float floats[] = {0.0f, 0.1f, FLT_MAX, Denormal(), -2.5f, 1.0f / 3};
  ASSERT_EQ(cfg_KeySet(g, "bytesShort", cfg_T_u8ar, shortBytes, sizeof shortBytes), 0);
  ASSERT_EQ(cfg_KeySet(g, "bytesLong", cfg_T_u8ar, longBytes, sizeof longBytes), 0);
  ASSERT_EQ(cfg_KeySet(g, "textShort", cfg_T_Ascii, "abc", 0), 0);
  ASSERT_EQ(cfg_KeySet(g, "Text", cfg_T_Ascii, "a text that does not fit in a word", 0), 0);
  ASSERT_EQ(cfg_KeySet(g, "wordOne", cfg_T_u32ar, &oneWord, 4), 0);
  ASSERT_EQ(cfg_KeySet(g, "words", cfg_T_u32ar, words, sizeof words), 0);
  cfg_KeySet_u32(g, "number", 0xFFFFFFFE);
  ASSERT_EQ(cfg_KeySet(g, "flag", cfg_T_Bool, &boolAsGiven, 4), 0);
  cfg_KeySet_Float(g, "ratio", 1.0f / 3);
  ASSERT_EQ(cfg_KeySet(g, "floats", cfg_T_f32ar, floats, sizeof floats), 0);
  ASSERT_EQ(cfg_KeySet(g, "choice", cfg_T_EnumAscii, "red\0green\0blue\0", 0), 0);
  ASSERT_EQ(cfg_KeySet(g, "choice", cfg_T_Ascii, "green", 0), 0);
  cfg_Handle_t inner = 0, deep = 0, other = 0;
  ASSERT_EQ(cfg_GroupCreate(g, "Inner", &inner), 0);
  ASSERT_EQ(cfg_GroupCreate(g, "another", &other), 0);
  cfg_KeySet_u32(inner, "n", 1);
  ASSERT_EQ(cfg_GroupCreate(inner, "deep", &deep), 0);
  cfg_KeySet_Ascii(deep, "t", "x");
}

// A configuration of its own for one test, deleted at its end.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cfg_Create(nullptr, 0, &root), 0); }
  void TearDown() override { EXPECT_EQ(cfg_GroupDelete(root, nullptr), 0); }
  cfg_Handle_t root = 0;
};

}  // namespace config_test
