// Saving a configuration group in the binary form and loading it back (layout in
// config_file_format.h). The loader trusts nothing it reads: every name, type, size, text and
// nesting level is checked before it reaches the configuration, and a load that fails leaves
// nothing of itself behind.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <new>
#include <vector>

#include "config_file_format.h"
#include "config_internal.h"
#include "nox_config.h"
#include "nox_report.h"
#include "nox_task.h"

using namespace cfg_internal;

namespace cfg_file {

// Writes value in plain notation or with an exponent, using at most digits significant digits.
// std::to_chars sets no NUL, so one byte of room is held back for it; the length returned leaves
// the NUL out. A text that does not fit gives -1.
int FormatFloat(char *text, size_t room, double value, int digits) {
  if (room < 2) return -1;
  const std::to_chars_result r = std::to_chars(text, text + room - 1, value, std::chars_format::general, digits);
  if (r.ec != std::errc()) return -1;
  *r.ptr = '\0';
  return static_cast<int>(r.ptr - text);
}

// Reads the text under a "C" locale of its own, made on the first call and kept, so the decimal
// point is '.' whatever locale the process has set. The whole text must be a number: "1.5x" fails
// because end stops at the x, and an empty text because end does not move.
bool ParseFloat(const char *text, double *value) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (cLocale == static_cast<locale_t>(0)) return false;
  char *end = nullptr;
  const double parsed = strtod_l(text, &end, cLocale);
  if (end == text || *end != '\0') return false;
  *value = parsed;
  return true;
}

bool NarrowFloat(double value, float *narrowed) {
  // Rounding to float changes a normal value by at most about 6e-8 of itself, well under the 3e-6
  // allowed. 1e39 has no finite float and 1e-50 becomes 0, a change of 1, so both are refused.
  // Zero is let through first because it cannot be divided by.
  const float f = static_cast<float>(value);
  // A value too large or too small for 32 bits changes by far more than the rounding of 9 digits.
  if (value != 0 && std::fabs(static_cast<double>(f) / value - 1) > 3e-6) return false;
  *narrowed = f;
  return true;
}

}  // namespace cfg_file

namespace {

using namespace cfg_file;

#define FILE_REPORT(text) CFG_REPORT(text)

// Transfers the bytes as one item, so a partial write counts as a failure. A count of 0 would also
// return 1, which is why Writer::Put does not pass it on; Reader::Get does the same for
// DefaultRead.
int DefaultWrite(void *stream, const void *bytes, uint32_t count) {
  return std::fwrite(bytes, count, 1, static_cast<FILE *>(stream)) == 1 ? 0 : 1;
}

int DefaultRead(void *stream, void *buffer, uint32_t count) {
  return std::fread(buffer, count, 1, static_cast<FILE *>(stream)) == 1 ? 0 : 1;
}

uint32_t SwapU32(uint32_t v) { return __builtin_bswap32(v); }

/* ---- Saving -------------------------------------------------------------------------------- */

class Writer {
 public:
  Writer(void *stream, cfg_WriteProc_t proc) : stream_(stream), proc_(proc) {}

  // False once a transfer failed (the result is then -9989).
  bool Put(const void *bytes, uint32_t count) {
    if (count == 0) return true;
    if (proc_(stream_, bytes, count) != 0) {
      // Replaces any code already held, whereas Fail keeps the first one.
      result_ = cfg_E_TRANSFER;
      return false;
    }
    return true;
  }
  bool PutU8(uint8_t v) { return Put(&v, 1); }
  bool PutU32(uint32_t v) {
    // The shifts put the low byte first on any host: 0x01020304 goes out as 04 03 02 01.
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    return Put(b, 4);
  }
  bool PutName(const char *name) {
    // One length byte and the characters, without a NUL. The length must fit in that byte.
    const size_t n = std::strlen(name);
    return PutU8(static_cast<uint8_t>(n)) && Put(name, static_cast<uint32_t>(n));
  }
  bool PutFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    char text[kFloatTextMax + 1];
    // The room counts the NUL, so n is at most kFloatTextMax, the longest text GetFloat accepts.
    const int n = FormatFloat(text, sizeof text, f, kFloatDigits);
    if (n < 0) {
      FILE_REPORT("not enough space");
      result_ = cfg_E_INTERNAL;
      return false;
    }
    return PutU8(static_cast<uint8_t>(n)) && Put(text, static_cast<uint32_t>(n));
  }
  void Fail(int code) {
    if (result_ == 0) result_ = code;
  }
  int Result() const { return result_; }

 private:
  void *stream_;
  cfg_WriteProc_t proc_;
  int result_ = 0;
};

// Writes name, type byte and, unless the key has no data, the value. The inline forms are turned
// back into their public types, so ReadValue sees the same record however the key was held in
// memory.
bool SaveKey(Writer &w, const cfg_Key_t *key) {
  const uint8_t stored = key->type & kTypeMask;
  const size_t nameLength = std::strlen(key->name);
  // A length byte of 0 is what GetName takes as the end of a list, so an empty name would cut the
  // key list short on loading.
  if (nameLength == 0 || nameLength > kNameMax) {
    FILE_REPORT("");
    w.Fail(cfg_E_INTERNAL);
    return false;
  }
  if (key->type == kReplacing || stored < cfg_T_u8ar || stored > kInlineU32ar) {
    FILE_REPORT("Invalid type");
    w.Fail(cfg_E_INTERNAL);
    return false;
  }
  // An inline type number is the public one plus 8; ReadValue adds the 8 back for short values.
  const uint8_t publicType = stored >= kInlineU8ar ? stored - 8 : stored;
  if (!w.PutName(key->name) || !w.PutU8(publicType | (key->type & kNoData))) return false;
  // The flag in the type byte tells the loader that no size or value follows.
  if (key->type & kNoData) return true;
  switch (stored) {
    case cfg_T_u32:
    case cfg_T_Bool:
      return w.PutU32(key->word);
    case cfg_T_Float:
      return w.PutFloat(key->word);
    case kInlineU8ar:
    case kInlineAscii:
    case kInlineU32ar: {
      // The length is kept less one: a value of 3 bytes has 2 in these bits. They are the bits
      // ReadValue fills when it makes an inline type.
      const uint32_t count = ((key->type >> kInlineShift) & 7u) + 1;
      unsigned char bytes[4];
      std::memcpy(bytes, &key->word, 4);
      if (stored == kInlineU32ar) return w.PutU32(count) && w.PutU32(key->word);
      return w.PutU32(count) && w.Put(bytes, count);
    }
    case cfg_T_f32ar:
    case cfg_T_u32ar: {
      const uint32_t size = BlockSize(key->block);
      // The size counts bytes in memory, for floats too: three floats give 12, followed by three
      // texts of their own lengths.
      if (!w.PutU32(size)) return false;
      for (uint32_t at = 0; at + 4 <= size; at += 4) {
        uint32_t word;
        std::memcpy(&word, key->block->payload + at, 4);
        if (!(stored == cfg_T_f32ar ? w.PutFloat(word) : w.PutU32(word))) return false;
      }
      return true;
    }
    case cfg_T_EnumAscii: {
      const uint32_t size = BlockSize(key->block);
      // Without the whole selection, the subtraction below would wrap round to a huge count.
      if (size < kEnumSelectionSize) {
        FILE_REPORT("corrupt data");
        w.Fail(cfg_E_INTERNAL);
        return false;
      }
      uint32_t selection;
      std::memcpy(&selection, key->block->payload, 4);
      // Only the selection is a number with a byte order; the texts after it go out as they are.
      return w.PutU32(size) && w.PutU32(selection) &&
             w.Put(key->block->payload + kEnumSelectionSize, size - kEnumSelectionSize);
    }
    default:  // u8ar, Ascii
      return w.PutU32(BlockSize(key->block)) && w.Put(key->block->payload, BlockSize(key->block));
  }
}

// depth: levels below the saved group; a tree deeper than a load accepts is not written.
bool SaveGroup(Writer &w, const cfg_Group_t *g, uint32_t depth) {
  if (depth > cfg_file::kNestingMax) {
    FILE_REPORT("groups nested too deeply");
    w.Fail(cfg_E_INTERNAL);
    return false;
  }
  if (!w.PutName(g->name)) return false;
  for (const cfg_Key_t *key : Keys(g))
    if (!SaveKey(w, key)) return false;
  if (!w.PutU8(kEndOfList)) return false;
  for (const cfg_Group_t *sub : Subgroups(g))
    if (!SaveGroup(w, sub, depth + 1)) return false;
  return w.PutU8(kEndOfList);
}

/* ---- Loading ------------------------------------------------------------------------------- */

class Reader {
 public:
  Reader(void *stream, cfg_ReadProc_t proc) : stream_(stream), proc_(proc) {}

  int Get(void *buffer, uint32_t count) {
    if (count == 0) return 0;
    return proc_(stream_, buffer, count) == 0 ? 0 : cfg_E_TRANSFER;
  }
  int GetU8(uint8_t *v) { return Get(v, 1); }
  int GetU32(uint32_t *v) {
    unsigned char b[4];
    if (int rc = Get(b, 4)) return rc;
    // Assembled low byte first whatever the host. In a file of the other byte order, 00 00 00 05
    // gives 0x05000000 here and 5 after the swap.
    const uint32_t little = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    *v = swap_ ? SwapU32(little) : little;
    return 0;
  }
  // A name record: 0 ends the list (*length 0); more than 32 characters: -9996.
  int GetName(char (&name)[kNameMax + 1], uint8_t *length) {
    if (int rc = GetU8(length)) return rc;
    if (*length == 0) return 0;
    if (*length > kNameMax) {
      FILE_REPORT("name too long");
      return cfg_E_BAD_NAME;
    }
    if (int rc = Get(name, *length)) return rc;
    // The length check above leaves room for this NUL, which the lookups by name depend on.
    name[*length] = '\0';
    return 0;
  }
  int GetFloat(float *value) {
    uint8_t length;
    if (int rc = GetU8(&length)) return rc;
    // Checked before the read, as text has no room for more. A length of 0 passes here but is then
    // refused by ParseFloat.
    if (length > kFloatTextMax) {
      FILE_REPORT("unexpected data size");
      return cfg_E_INTERNAL;
    }
    char text[kFloatTextMax + 1];
    if (int rc = Get(text, length)) return rc;
    text[length] = '\0';
    double parsed;
    if (!ParseFloat(text, &parsed)) {
      FILE_REPORT("unexpected format");
      return cfg_E_INTERNAL;
    }
    if (!NarrowFloat(parsed, value)) {
      FILE_REPORT("config entry lost precision");
      return cfg_E_INTERNAL;
    }
    return 0;
  }
  void SetSwap(bool swap) { swap_ = swap; }
  bool Swap() const { return swap_; }

 private:
  void *stream_;
  cfg_ReadProc_t proc_;
  bool swap_ = false;
};

// A value as read from the file, in the form the key keeps: the stored type byte and its bytes
// (payload of a block type, or the 1..4 inline/word bytes).
struct Value {
  uint8_t typeByte = 0;
  std::vector<unsigned char> bytes;  // reused from key to key
  // The valid length. The buffer only grows, so bytes.size() may be larger and the rest left over
  // from an earlier key.
  uint32_t size = 0;
};

// An EnumAscii payload: texts each ended by a NUL, the last an empty one, and a selection of 0
// or the start of one of the non-empty texts.
bool ValidEnumAscii(const unsigned char *payload, uint32_t size) {
  if (size < kEnumSelectionSize + 3) return false;  // one text of one character and the empty one
  uint32_t selection;
  std::memcpy(&selection, payload, 4);
  bool selectionFound = selection == 0;
  uint32_t at = kEnumSelectionSize;
  // Example: "on" and "off" take offsets 4 to 6 and 7 to 10, the empty text is at 11 and size is
  // 12. The selection may then be 0, 4 or 7; 5 points inside a text and is refused.
  for (;;) {
    // If the empty text is missing, at reaches size, the search covers 0 bytes and the payload is
    // refused without reading past its end.
    const void *nul = std::memchr(payload + at, 0, size - at);
    if (nul == nullptr) return false;
    const uint32_t end = static_cast<uint32_t>(static_cast<const unsigned char *>(nul) - payload);
    // The empty text must be the very last byte, so nothing can follow it, and must not be the
    // first text, so the list holds at least one.
    if (end == at) return at == size - 1 && at > kEnumSelectionSize && selectionFound;
    if (selection == at) selectionFound = true;
    at = end + 1;
  }
}

// Reads what follows the type byte and leaves it in v in the form StoreRaw is given. v->size is
// set only once the value has passed its checks, so after an error it is 0.
int ReadValue(Reader &r, uint8_t typeByte, Value *v) {
  const uint8_t type = typeByte & kTypeMask;
  // A file may name only the public types. The inline forms and any other flag bits belong to
  // memory and are refused here.
  if ((typeByte & ~(kTypeMask | kNoDataBit)) != 0 || type < cfg_T_u8ar || type > cfg_T_EnumAscii) {
    FILE_REPORT("Invalid type");
    return cfg_E_INTERNAL;
  }
  v->typeByte = typeByte;
  v->size = 0;
  if (typeByte & kNoDataBit) return 0;
  // The word and float cases below copy 4 bytes without looking at the room.
  if (v->bytes.size() < 4) v->bytes.resize(4);
  switch (type) {
    case cfg_T_u32:
    case cfg_T_Bool: {
      uint32_t word;
      if (int rc = r.GetU32(&word)) return rc;
      std::memcpy(v->bytes.data(), &word, 4);
      v->size = 4;
      return 0;
    }
    case cfg_T_Float: {
      float f;
      if (int rc = r.GetFloat(&f)) return rc;
      std::memcpy(v->bytes.data(), &f, 4);
      v->size = 4;
      return 0;
    }
    default:
      break;
  }
  uint32_t size;
  if (int rc = r.GetU32(&size)) return rc;
  // The limit is tested before the buffer grows, so a damaged size cannot ask for a huge
  // allocation.
  const uint32_t limit = type == cfg_T_EnumAscii ? cfg_file::kEnumAsciiMax : kValueMax;
  const bool wordMultiple = type == cfg_T_u32ar || type == cfg_T_f32ar;
  // Only a float array may be empty. For the others, size - 1 is used further down as an index and
  // as the inline length, and would wrap at 0.
  if (size > limit || (size == 0 && type != cfg_T_f32ar)) {
    FILE_REPORT("unexpected data size");
    return cfg_E_INTERNAL;
  }
  if (wordMultiple && size % 4 != 0) {
    FILE_REPORT(type == cfg_T_f32ar ? "bad size for float" : "unexpected data size");
    return cfg_E_INTERNAL;
  }
  if (v->bytes.size() < size) v->bytes.resize(size);
  unsigned char *bytes = v->bytes.data();
  if (type == cfg_T_f32ar) {
    // size is the length in memory, so 12 means three texts to read, each with its own length
    // byte.
    for (uint32_t at = 0; at < size; at += 4) {
      float f;
      if (int rc = r.GetFloat(&f)) return rc;
      std::memcpy(bytes + at, &f, 4);
    }
  } else if (int rc = r.Get(bytes, size)) {
    return rc;
  }
  // The array was read as raw bytes, not through GetU32, so its elements still have the file's
  // byte order.
  if (r.Swap() && type == cfg_T_u32ar) {
    for (uint32_t at = 0; at < size; at += 4) {
      uint32_t e;
      std::memcpy(&e, bytes + at, 4);
      e = SwapU32(e);
      std::memcpy(bytes + at, &e, 4);
    }
  }
  // Must come before ValidEnumAscii, which compares the selection with offsets in the payload.
  if (r.Swap() && type == cfg_T_EnumAscii && size >= 4) {
    uint32_t selection;
    std::memcpy(&selection, bytes, 4);
    selection = SwapU32(selection);
    std::memcpy(bytes, &selection, 4);
  }
  // The NUL is counted in the size of a text, so a text without one at its last byte is refused.
  if ((type == cfg_T_Ascii && bytes[size - 1] != '\0') || (type == cfg_T_EnumAscii && !ValidEnumAscii(bytes, size))) {
    FILE_REPORT("unexpected format");
    return cfg_E_INTERNAL;
  }
  v->size = size;
  // Values of up to 4 bytes are kept inside the key. "abc" with its NUL has size 4, so the type
  // becomes type + 8 with 3 in the length bits, and SaveKey reads that back as 4.
  if (type <= cfg_T_u32ar && size <= 4) v->typeByte = static_cast<uint8_t>((type + 8) | ((size - 1) << kInlineShift));
  return 0;
}

// What the recursive readers share: a single Reader, so that each goes on where the last one
// stopped in the stream, and a single value buffer.
struct Load {
  cfg_Config_t *cfg;
  // True: every key and named group in the file must already exist. False: none may exist yet.
  bool existingOnly;
  Reader reader;
  Value value;
};

int ReadKeys(Load &load, cfg_Group_t *group) {
  char name[kNameMax + 1];
  for (;;) {
    uint8_t length;
    if (int rc = load.reader.GetName(name, &length)) return rc;
    if (length == 0) return 0;
    if (!ValidName(name, length)) return cfg_E_BAD_NAME;
    cfg_Key_t *key = FindKey(group, name);
    if (load.existingOnly && key == nullptr) return cfg_E_NOT_FOUND;
    // The group being filled was made by this load, so a match means that the file holds the name
    // twice.
    if (!load.existingOnly && key != nullptr) {
      FILE_REPORT("Unexpectedly found a match");
      return cfg_E_INTERNAL;
    }
    uint8_t typeByte;
    if (int rc = load.reader.GetU8(&typeByte)) return rc;
    // The value is read and checked before the key is added, so a damaged value does not leave a
    // key without data.
    if (int rc = ReadValue(load.reader, typeByte, &load.value)) return rc;
    if (load.existingOnly && PublicType(key->type) != (typeByte & kTypeMask)) {
      FILE_REPORT("Type of key being merged does not match with original");
      return cfg_E_TYPE;
    }
    if (!load.existingOnly) {
      if (int rc = AddKey(load.cfg, group, name, &key)) return rc;
    }
    const int rc = StoreRaw(load.cfg, key, load.value.typeByte, load.value.bytes.data(), load.value.size);
    if (rc != 0) {
      // The key was added just above and has no value, so it is taken out again. A key that
      // existed before the load is left in place.
      if (!load.existingOnly) DeleteKey(load.cfg, group, key);
      return rc;
    }
  }
}

int ReadGroupContent(Load &load, cfg_Group_t *group, uint32_t depth);

// depth is the level of parent. The limit is tested before the subgroup is looked up or made,
// which also bounds the recursion through ReadGroupContent.
int ReadSubgroups(Load &load, cfg_Group_t *parent, uint32_t depth) {
  char name[kNameMax + 1];
  for (;;) {
    uint8_t length;
    if (int rc = load.reader.GetName(name, &length)) return rc;
    if (length == 0) return 0;
    if (!ValidName(name, length)) return cfg_E_BAD_NAME;
    if (depth + 1 > cfg_file::kNestingMax) {
      FILE_REPORT("groups nested too deeply");
      return cfg_E_INTERNAL;
    }
    cfg_Group_t *sub = FindSubgroup(parent, name);
    if (load.existingOnly) {
      if (sub == nullptr) {
        _nox_LogInternal("darozu_obj", __FILE_NAME__, __LINE__, nox_LVL_TRACE, "Not found group '%s' in '%s'\n", name,
                         parent->name);
        return cfg_E_NOT_FOUND;
      }
    } else {
      if (sub != nullptr) {
        FILE_REPORT("");
        return cfg_E_INTERNAL;
      }
      // The new subgroup hangs on its parent before its content is read, so if that fails it goes
      // when LoadLocked deletes the group at the top.
      if (int rc = AddSubgroup(load.cfg, parent, name, &sub)) return rc;
    }
    if (int rc = ReadGroupContent(load, sub, depth + 1)) return rc;
  }
}

int ReadGroupContent(Load &load, cfg_Group_t *group, uint32_t depth) {
  if (int rc = ReadKeys(load, group)) return rc;
  return ReadSubgroups(load, group, depth);
}

// Sets the byte order for the rest of the file, so it must run before any number is read. The
// version serves as the test: its non-zero byte comes first in one order and last in the other.
int ReadHeader(Reader &r) {
  unsigned char header[kHeaderSize];
  if (int rc = r.Get(header, kHeaderSize)) return rc;
  if (std::memcmp(header, kMagic, kMagicSize) != 0) {
    FILE_REPORT("Not a config file");
    return cfg_E_NOT_CONFIG_FILE;
  }
  const unsigned char *version = header + kVersionOffset;
  if (version[0] == kVersion && version[1] == 0 && version[2] == 0 && version[3] == 0) {
    r.SetSwap(false);
  } else if (version[0] == 0 && version[1] == 0 && version[2] == 0 && version[3] == kVersion) {
    r.SetSwap(true);
  } else {
    FILE_REPORT("Wrong version of config file");
    return cfg_E_FILE_VERSION;
  }
  return 0;
}

// The top-level group list. start: where a file read without groupName goes; created collects
// the subgroups of parent that the load made (with groupName, not existing-only).
int ReadTopLevel(Load &load, cfg_Group_t *parent, cfg_Group_t *start, const char *groupName,
                 std::vector<cfg_Group_t *> *created) {
  char name[kNameMax + 1];
  for (int index = 0;; ++index) {
    uint8_t length;
    if (int rc = load.reader.GetName(name, &length)) return rc;
    if (length == 0) return 0;
    cfg_Group_t *group = nullptr;
    if (groupName == nullptr) {
      // A further group is only reported and then read into start like the first, so in a new load
      // a key name found in both ends it with an error.
      if (index > 0) FILE_REPORT("expected this at 0 level of recursion");
      group = start;
    } else {
      // groupName takes the place of the first group's name in the file; later groups keep their
      // own. That is why only those are checked here, groupName having been checked by
      // cfg_GroupLoad.
      const char *wanted = index == 0 ? groupName : name;
      if (index > 0 && !ValidName(name, length)) return cfg_E_BAD_NAME;
      group = FindSubgroup(parent, wanted);
      if (load.existingOnly) {
        if (group == nullptr) {
          _nox_LogInternal("darozu_obj", __FILE_NAME__, __LINE__, nox_LVL_TRACE, "Not found group '%s' in '%s'\n",
                           wanted, parent->name);
          return cfg_E_NOT_FOUND;
        }
      } else {
        if (group != nullptr) return cfg_E_EXISTS;
        if (int rc = AddSubgroup(load.cfg, parent, wanted, &group)) return rc;
        // Noted before its content is read, so that a group left half filled by an error is
        // removed too.
        created->push_back(group);
      }
    }
    if (int rc = ReadGroupContent(load, group, 0)) return rc;
  }
}

// The caller holds the configuration's lock. There are three ways: groups added under or merged
// into g by name, a merge straight into the root, and a replacement of the root's whole content.
int LoadLocked(cfg_Config_t *cfg, cfg_Group_t *g, bool existingOnly, const char *groupName, Load &load) {
  if (int rc = ReadHeader(load.reader)) return rc;
  std::vector<cfg_Group_t *> created;
  if (groupName != nullptr) {
    int rc;
    try {
      rc = ReadTopLevel(load, g, nullptr, groupName, &created);
    } catch (const std::bad_alloc &) {
      rc = cfg_E_NO_MEMORY;
    }
    if (rc != 0 && !existingOnly && !created.empty()) {
      cfg->protectedGroup = nullptr;
      for (cfg_Group_t *sub : created) {
        // Taken out of the parent's list first, so that the list does not lead to a deleted group.
        UnlinkSubgroup(g, sub);
        DeleteGroup(cfg, sub);
      }
    }
    return rc;
  }
  if (existingOnly) {
    try {
      return ReadTopLevel(load, g, g, nullptr, &created);
    } catch (const std::bad_alloc &) {
      return cfg_E_NO_MEMORY;
    }
  }
  // A whole new content for the root: read aside, and put in place of the old one only when the
  // file was read to its end, so that a damaged file costs nothing of what the root holds.
  cfg_Group_t *aside = nullptr;
  // The group is not linked to g, so the names in the file are compared with what this load has
  // read and not with the root's present content.
  if (int rc = AllocGroup(cfg, "a", 1, &aside)) return rc;
  int rc;
  try {
    rc = ReadTopLevel(load, g, aside, nullptr, &created);
  } catch (const std::bad_alloc &) {
    rc = cfg_E_NO_MEMORY;
  }
  if (rc == 0) {
    cfg->protectedGroup = nullptr;
    DeleteGroupContent(cfg, g);
    g->subgroups = aside->subgroups;
    g->keys = aside->keys;
    // The lists now belong to g. Without clearing them here, DeleteGroup below would free what the
    // root has just received.
    aside->subgroups = nullptr;
    aside->keys = nullptr;
  }
  // After a success this frees just the empty group, after a failure also all that was read into
  // it.
  DeleteGroup(cfg, aside);
  return rc;
}

}  // namespace

int cfg_GroupSave(cfg_Handle_t h, void *stream, cfg_WriteProc_t writeProc) {
  cfg_Group_t *g = nullptr;
  cfg_Config_t *cfg = nullptr;
  if (int rc = OpenHandle(h, &g, &cfg)) return rc;
  // Refused before the first byte is written, so the stream is untouched.
  if (IsOverlay(g)) {
    FILE_REPORT("unfinished");
    return cfg_E_UNFINISHED;
  }
  Writer w(stream, writeProc != nullptr ? writeProc : DefaultWrite);
  const bool written = _nox::GuardEntry(false, [&] {
    ConfigLock lock(cfg);
    uint32_t version = kVersion;
    unsigned char header[kHeaderSize];
    std::memcpy(header, kMagic, kMagicSize);
    // Low byte first, which ReadHeader recognises as the order that needs no swap.
    for (int i = 0; i < 4; ++i) header[kVersionOffset + i] = static_cast<unsigned char>(version >> (8 * i));
    if (w.Put(header, kHeaderSize)) SaveGroup(w, g, 0);
    // The list's end is written even after a failed walk.
    if (!w.PutU8(kEndOfList)) w.Fail(cfg_E_TRANSFER);
    return true;
  });
  // The function passed to GuardEntry returns true even when the save fails, its error being held
  // in w. False therefore means that it did not run to its end.
  if (!written) w.Fail(cfg_E_NO_MEMORY);
  return w.Result();
}

int cfg_GroupLoad(cfg_Handle_t h, int existingOnly, const char *groupName, void *stream, cfg_ReadProc_t readProc) {
  cfg_Group_t *g = nullptr;
  cfg_Config_t *cfg = nullptr;
  if (int rc = OpenHandle(h, &g, &cfg)) return rc;
  const int mode = HandleMode(h);
  // A handle limited to modifying existing keys is refused as well, even when existingOnly is set.
  if (mode == cfg_ACCESS_READ_ONLY || mode == cfg_ACCESS_MODIFY_EXISTING_ONLY) {
    FILE_REPORT("read-only access");
    return cfg_E_READ_ONLY;
  }
  ConfigLock lock(cfg);
  // Without a name the file replaces or merges into the root's content, so only a handle on the
  // root will do. With a name, g may be any group, as the loaded groups go below it.
  if (groupName == nullptr ? g != cfg->root : !ValidName(groupName)) return cfg_E_BAD_NAME;
  Load load{cfg, existingOnly != 0, Reader(stream, readProc != nullptr ? readProc : DefaultRead), Value()};
  return LoadLocked(cfg, g, existingOnly != 0, groupName, load);
}
