// Configuration keys: the general getter and setter, delete, copy, byte-range access, and the
// typed conveniences that report their own failures so that callers may ignore them.
#include <cstring>

#include "config_internal.h"
#include "nox_misc.h"
#include "nox_report.h"
#include "nox_task.h"

using namespace cfg_internal;

namespace {


// A null path is printed as "(null)". The line comes from the caller, so that helpers such as
// GetWord can report the line of the accessor that called them.
void ReportPath(int line, const char *format, const char *path) {
  Report(line, nox_AssertStr(format, path ? path : "(null)"));
}
#define CFG_REPORT_PATH(format, path) ReportPath(__LINE__, (format), (path))

// The size a value of this type takes, after the checks of cfg_KeySet step 2; -1 when refused.
int64_t CheckedSize(int type, const void *data, uint32_t size) {
  // The result is the byte count that StoreValue gets, not always the caller's size. KeySetImpl
  // turns every -1 from here into cfg_E_SIZE, a null data pointer or an unknown type included.
  switch (type) {
    case cfg_T_u8ar:
      if (size == 0) {
        CFG_REPORT("expected a positive size to be stored");
        return -1;
      }
      return size <= cfg_VALUE_MAX && data ? int64_t(size) : -1;
    case cfg_T_Ascii: {
      // A text comes with size 0 and is measured here, NUL included: "abc" gives 4. strnlen stops
      // at cfg_VALUE_MAX, so a text without a NUL in that range gives cfg_VALUE_MAX + 1 and is
      // refused without reading further.
      if (size != 0 || data == nullptr) return -1;
      size_t n = strnlen(static_cast<const char *>(data), cfg_VALUE_MAX) + 1;
      return n <= cfg_VALUE_MAX ? static_cast<int64_t>(n) : -1;
    }
    case cfg_T_u32ar:
    case cfg_T_f32ar:
      // Unlike u8ar, an empty array is allowed here, and only then may data be null. The size is
      // in bytes, so 3 elements are 12.
      return size % 4 == 0 && size <= cfg_VALUE_MAX && (data || size == 0) ? int64_t(size) : -1;
    case cfg_T_u32:
    case cfg_T_Bool:
    case cfg_T_Float:
      return size == 4 && data ? 4 : -1;
    case cfg_T_EnumAscii:
      // The caller's size is ignored for a list. The 0 only says "accepted", and the list itself
      // is judged by StoreValue, which has its own codes for a bad one.
      return data ? 0 : -1;
    default:
      return -1;
  }
}

// Selects `text` among the allowed texts of an EnumAscii key (exact comparison).
int SelectEnumText(cfg_Key_t *key, const char *text) {
  // The key must have a block; KeySetLocked ensures this by comparing the whole type byte, which
  // leaves out keys with the no-data bit. Only the 4-byte selection offset changes. With the texts
  // "on" and "off" the starts are 4 and 7, so selecting "off" writes 7. An unknown text leaves the
  // old selection in place.
  uint32_t n = BlockSize(key->block);
  unsigned char *p = key->block->payload;
  for (uint32_t off = 4; off < n && p[off] != '\0';) {
    // The NUL is looked for within the block before strcmp runs, so the comparison can't run past
    // the payload.
    const void *nul = std::memchr(p + off, 0, n - off);
    if (nul == nullptr) break;
    uint32_t len = static_cast<uint32_t>(static_cast<const unsigned char *>(nul) - (p + off));
    if (std::strcmp(reinterpret_cast<const char *>(p + off), text) == 0) {
      std::memcpy(p, &off, 4);
      return 0;
    }
    off += len + 1;
  }
  return cfg_E_NOT_FOUND;
}

// Must run under the configuration's lock, with type and size already passed by CheckedSize. It
// looks the key up twice: first through the fallbacks, to compare with the value a reader would
// see now, then in g alone, to find or make the key that is written. For an overlay the second
// look-up keeps the write out of the source group.
int KeySetLocked(cfg_Config_t *cfg, cfg_Group_t *g, int mode, const char *keyName, int type, const void *data,
                 uint32_t size) {
  // Unchanged values are not rewritten; an overlay may not change a key's type.
  Found f;
  // An equal value returns 0 before the access mode is looked at, so setting an unchanged value
  // succeeds even with cfg_ACCESS_MODIFY_EXISTING_ONLY. kNoCreate keeps this comparison from
  // creating overlay subgroups.
  if (LookupKey(cfg, g, keyName, kNoCreate, &f) == 0) {
    // A value longer than 128 bytes doesn't fit, so ReadKey fails and the value is stored again
    // even when it is equal.
    unsigned char current[128];
    uint32_t n = sizeof current;
    int t;
    if (ReadKey(f.key, &t, current, &n) == 0) {
      if (IsOverlay(g) && t != type) {
        CFG_REPORT("can't change type of key contained by clone");
        return cfg_E_REFUSED;
      }
      // Bools are left out here because ReadKey answers them as 0 or 1. A stored 5 reads as 1, so
      // setting 1 would wrongly pass as unchanged; the next test compares the stored word instead.
      if (t == type && n == size && (f.key->type & kTypeMask) != cfg_T_Bool && std::memcmp(current, data, n) == 0) return 0;
      if (t == type && n == size && (f.key->type & kTypeMask) == cfg_T_Bool && f.key->word == *static_cast<const uint32_t *>(data))
        return 0;
    }
  }
  // Without kNoCreate, so overlay subgroups on the path are created when needed, ready to take the
  // key.
  int rc = LookupKey(cfg, g, keyName, kNoFallback, &f);
  bool created = false;
  if (rc == 0) {
    // Setting a text on an EnumAscii key that has data picks one of its allowed texts and keeps
    // the list and the type. Such a key becomes a plain Ascii key only if it is deleted first.
    if (f.key->type == cfg_T_EnumAscii && type == cfg_T_Ascii) return SelectEnumText(f.key, static_cast<const char *>(data));
  } else if (rc == cfg_E_NOT_FOUND) {
    // "Existing" means held by g itself, since the look-up above did not follow fallbacks.
    if (mode == cfg_ACCESS_MODIFY_EXISTING_ONLY) {
      CFG_REPORT("read-only access");
      return cfg_E_READ_ONLY;
    }
    // A path with '/' can reach an existing key but can't create one: '/' is not allowed in a
    // name, so "a/b" ends here when it was not found.
    if (!ValidName(keyName)) return cfg_E_BAD_NAME;
    rc = AddKey(cfg, g, keyName, &f.key);
    if (rc != 0) return rc;
    f.group = g;
    created = true;
  } else {
    return rc;
  }
  rc = StoreValue(cfg, f.key, type, data, size);
  // Only a key made by this call is taken back. A key that was there before keeps its old value,
  // because StoreValue makes the new block before it frees the old one.
  if (rc != 0 && created) DeleteKey(cfg, f.group, f.key);
  return rc;
}

// Mode, type and size are checked before the lock is taken, since they need nothing from the tree.
// A write-only handle passes, as only cfg_ACCESS_READ_ONLY is refused here; the modify-existing
// mode is settled in KeySetLocked, once it is known whether the key exists.
int KeySetImpl(cfg_Handle_t h, const char *keyName, int type, const void *data, uint32_t size) {
  cfg_Group_t *g;
  cfg_Config_t *cfg;
  int rc = OpenHandle(h, &g, &cfg);
  if (rc != 0) return rc;
  int mode = HandleMode(h);
  if (mode == cfg_ACCESS_READ_ONLY) {
    CFG_REPORT("read-only access");
    return cfg_E_READ_ONLY;
  }
  if (type < cfg_T_u8ar || type > cfg_T_EnumAscii) {
    CFG_REPORT("bad type");
    return cfg_E_TYPE;
  }
  int64_t n = CheckedSize(type, data, size);
  if (n < 0) return cfg_E_SIZE;
  return Guarded([&] {
    ConfigLock lock(cfg);
    return KeySetLocked(cfg, g, mode, keyName, type, data, static_cast<uint32_t>(n));
  });
}

/* ---- Numbers ---------------------------------------------------------------------------- */

enum Policy { kPlain, kEx, kOpt };

// Reads a 4-byte value of the expected type; *value is left alone unless it succeeds.
int ReadWord(cfg_Handle_t h, const char *keyPath, int expected, uint32_t *value) {
  cfg_Type_t t;
  uint32_t v = 0, size = 4;
  int rc = cfg_KeyGet(h, keyPath, &t, &v, &size);
  // The type is compared only after a successful read, so a key without data gives cfg_E_NO_DATA
  // whatever its declared type.
  if (rc == 0 && (t != expected || size != 4)) rc = cfg_E_TYPE;
  if (rc == 0) *value = v;
  return rc;
}

// Each failure returns the fallback; the policy only decides whether it is reported. A key without
// data is reported under kPlain alone, a missing key under kPlain and kEx but not kOpt. Other
// failures, such as a wrong type, are reported under all three.
uint32_t GetWord(cfg_Handle_t h, const char *keyPath, int expected, Policy policy, uint32_t fallback,
                 const char *report, int line) {
  uint32_t v = fallback;
  int rc = ReadWord(h, keyPath, expected, &v);
  if (rc == 0) return v;
  bool silent = (policy == kEx && rc == cfg_E_NO_DATA) ||
                (policy == kOpt && (rc == cfg_E_NO_DATA || rc == cfg_E_NOT_FOUND));
  if (!silent) ReportPath(line, report, keyPath);
  return fallback;
}

// Carries a float through the 32-bit path of GetWord by its bits, not its value: 1.5f becomes
// 0x3FC00000, and BitsFloat turns that back into 1.5f. A cast would give 1 and lose the fraction.
uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float BitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

/* ---- Texts ------------------------------------------------------------------------------ */

// The stored text of a key of public type 2: 0, -9997 no data, -9998 not found, other codes.
int TextLookup(cfg_Handle_t h, const char *keyPath, const char **text) {
  *text = nullptr;
  // The text is not copied: the caller gets an address in the key's own storage, and the lock is
  // given back on return. The pointer is good only until the value is replaced or the key is
  // deleted.
  return WithKey(h, keyPath, kNoCreate, [&](cfg_Config_t *, cfg_Group_t *, Found &f) {
    int t;
    const void *data;
    uint32_t n;
    const int r = KeyTypeAndData(f.key, &t, &data, &n);
    // Tested before r, so a key of another type answers cfg_E_TYPE even when it has no data, and
    // the getters don't hand out their default for it.
    if (t != cfg_T_Ascii) return cfg_E_TYPE;
    // An EnumAscii with nothing selected is not "no data" for the text getters.
    if (r == cfg_E_NO_DATA && f.key->type == cfg_T_EnumAscii) return cfg_E_INTERNAL;
    if (r != 0) return r;
    *text = static_cast<const char *>(data);
    return 0;
  });
}

// Makes the pointers 0, 1 and 2 that the text getters return in place of a text. They must never
// be dereferenced; callers test for a value of at most 2 first.
const char *Small(uintptr_t v) { return reinterpret_cast<const char *>(v); }

// Bit 0 of flags skips the search for a common prefix and parses with prefix 0. Bit 1 passes 0
// instead of 1 as the last argument of nox_EnumStrParse.
int EnumFrom(const char *text, const char *enumList, uint32_t flags) {
  int prefix = (flags & 1) ? 0 : nox_EnumStrFindCommonPrefix(enumList);
  return nox_EnumStrParse(text, enumList, prefix, (flags & 2) ? 0 : 1);
}

/* ---- Arrays ----------------------------------------------------------------------------- */

struct ArrayNames {
  int type;
  // Set when the buffer size must be a multiple of 4.
  bool wordSized;
  // badType and failed are used as formats with the key path as argument. The other three texts
  // are reported as they stand, so a %s in them would not be filled in.
  const char *badSize;
  const char *badType;
  const char *noDefault;
  const char *failed;
  const char *unexpectedSize;
};

// Serves the i8 getter as well, so failures there are reported under the u8ar name.
const ArrayNames kU8 = {cfg_T_u8ar, false, "cfg_KeyGet_u8ar:bad size8", "cfg_KeyGet_u8ar(%s):bad type",
                        "cfg_KeyGet_u8ar:no default", "cfg_KeyGet_u8ar(%s):failed", "cfg_KeyGet_u8ar:unexpected size"};
const ArrayNames kU32 = {cfg_T_u32ar, true, "cfg_KeyGet_u32ar:bad size8", "cfg_KeyGet_u32ar(%s):bad type",
                         "cfg_KeyGet_u32ar:no default", "cfg_KeyGet_u32ar:failed", "cfg_KeyGet_u32ar:unexpected size"};
const ArrayNames kF32 = {cfg_T_f32ar, true, "cfg_KeyGet_f32ar:bad size8", "cfg_KeyGet_f32ar(%s):bad type",
                         "cfg_KeyGet_f32ar:no default", "cfg_KeyGet_f32ar(%s):failed", "cfg_KeyGet_f32ar:unexpected size"};

// Reads an array key into buf (size bytes), or copies the default when the key holds no data.
// After a report buf is left alone.
void GetArray(const ArrayNames &names, cfg_Handle_t h, const char *keyPath, void *buf, const void *def, uint32_t size) {
  if (size == 0 || (names.wordSized && size % 4 != 0)) {
    CFG_REPORT(names.badSize);
    return;
  }
  cfg_Type_t t;
  uint32_t stored = 0;
  // With a null buffer and size 0 this only asks for the type and the stored size.
  int rc = cfg_KeyGet(h, keyPath, &t, nullptr, &stored);
  // Must come before the test of rc. cfg_KeyGet sets the type even when it fails, so a missing key
  // shows up here as a bad type and does not get the default; only a declared key of the right
  // type without data does.
  if (t != names.type) {
    CFG_REPORT_PATH(names.badType, keyPath);
    return;
  }
  if (rc == cfg_E_NO_DATA) {
    if (def == nullptr) {
      CFG_REPORT(names.noDefault);
      return;
    }
    std::memmove(buf, def, size);
    return;
  }
  if (rc != 0) {
    CFG_REPORT_PATH(names.failed, keyPath);
    return;
  }
  // The sizes must match exactly: a 16-byte key read into 12 bytes is reported, not cut short.
  if (stored != size) {
    CFG_REPORT(names.unexpectedSize);
    return;
  }
  // The lock is not held between the two calls. Passing the room of buf again makes a value that
  // has grown meanwhile fail instead of overrunning the buffer.
  uint32_t n = size;
  rc = cfg_KeyGet(h, keyPath, &t, buf, &n);
  if (rc != 0) CFG_REPORT_PATH(names.failed, keyPath);
}

// The format takes the key name as %s and the code as %d. The line reported is the one below for
// every setter, so the text has to name the setter.
void SetReport(const char *format, const char *keyName, int rc) {
  CFG_REPORT(nox_AssertStr(format, keyName ? keyName : "(null)", rc));
}

/* ---- 16-bit arrays ---------------------------------------------------------------------- */

enum class Op16 { kGet, kSet };

// 16-bit arrays are kept as u32ar, one 4-byte number per element. Here size counts the bytes of
// the 16-bit buffer: 6 bytes are 3 elements and 12 stored bytes. Keys are never created, so a set
// needs a key that exists, either declared without data or already holding an array of the same
// length.
int Key16Locked(cfg_Config_t *cfg, cfg_Group_t *g, const char *keyPath, Op16 op, void *buf, const void *def,
                uint32_t size, int32_t min, int32_t max, bool isSigned) {
  Found f;
  int rc = LookupKey(cfg, g, keyPath, kNoCreate, &f);
  if (rc != 0) return rc;
  cfg_Key_t *key = f.key;
  uint32_t elements = size / 2;
  if (key->type & kNoData) {
    if (op == Op16::kGet) {
      if (def == nullptr) {
        CFG_REPORT("s_Key_16ar:no default");
      } else {
        std::memmove(buf, def, size);
      }
      // The default has been copied, yet the code still says that there was no data. Key16 passes
      // it on without reporting a failure.
      return cfg_E_NO_DATA;
    }
    if (PublicType(key->type) != cfg_T_u32ar) {
      CFG_REPORT("s_Key_16ar:unexpected type");
      return cfg_E_TYPE;
    }
    std::vector<uint32_t> words(elements);
    for (uint32_t i = 0; i < elements; ++i) {
      // Signed elements are sign-extended so that they read back as the same number: -2 is stored
      // as 0xFFFFFFFE, while the unsigned 0xFFFE is stored as 0x0000FFFE.
      words[i] = isSigned ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<const int16_t *>(buf)[i]))
                          : static_cast<const uint16_t *>(buf)[i];
    }
    // 2 * size stays within cfg_VALUE_MAX because Key16 refuses buffers larger than half of it.
    return StoreValue(cfg, key, cfg_T_u32ar, words.data(), 2 * size);
  }
  if (PublicType(key->type) != cfg_T_u32ar) {
    CFG_REPORT("s_Key_16ar:unexpected type");
    return cfg_E_TYPE;
  }
  unsigned char *data;
  uint32_t stored;
  if ((key->type & kTypeMask) == kInlineU32ar) {
    data = reinterpret_cast<unsigned char *>(&key->word);
    // Bits 5 to 7 hold the byte count minus 1. A type byte of 0x6B is type 11 with 3 in those
    // bits, so 4 bytes, which is a single element.
    stored = ((key->type >> kInlineShift) & 7u) + 1;
  } else if (key->block != nullptr) {
    data = key->block->payload;
    stored = BlockSize(key->block);
  } else {
    CFG_REPORT("corrupt data");
    return cfg_E_INTERNAL;
  }
  // The loop below works in place, so a set can change the elements but not their number.
  if (stored != 2 * size) {
    CFG_REPORT("s_Key_16ar:unexpected size");
    return cfg_E_SIZE;
  }
  for (uint32_t i = 0; i < elements; ++i) {
    uint32_t w;
    if (op == Op16::kSet) {
      w = isSigned ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<const int16_t *>(buf)[i]))
                   : static_cast<const uint16_t *>(buf)[i];
      std::memcpy(data + 4 * i, &w, 4);
    } else {
      std::memcpy(&w, data + 4 * i, 4);
      int32_t v = static_cast<int32_t>(w);
      // An element out of range is reported but still delivered by its low 16 bits, and the call
      // returns 0. For example, 70000 (0x11170) read as u16 gives 0x1170, which is 4464.
      if (v < min || v > max) CFG_REPORT("s_Key_16ar:unexpected value");
      uint16_t low = static_cast<uint16_t>(w);
      std::memcpy(static_cast<unsigned char *>(buf) + 2 * i, &low, 2);
    }
  }
  return 0;
}

int Key16(cfg_Handle_t h, const char *keyPath, Op16 op, void *buf, const void *def, uint32_t size, int32_t min,
          int32_t max, bool isSigned) {
  cfg_Group_t *g;
  cfg_Config_t *cfg;
  int rc = OpenHandle(h, &g, &cfg);
  if (rc != 0) return rc;
  // The limit is half of cfg_VALUE_MAX because each 2-byte element takes 4 bytes when stored.
  if (size == 0 || size % 2 != 0 || buf == nullptr || size > cfg_VALUE_MAX / 2) {
    CFG_REPORT("s_Key_16ar:bad size8");
    return cfg_E_SIZE;
  }
  rc = Guarded([&] {
    ConfigLock lock(cfg);
    return Key16Locked(cfg, g, keyPath, op, buf, def, size, min, max, isSigned);
  });
  if (rc != 0 && rc != cfg_E_NO_DATA) CFG_REPORT_PATH("s_Key_16ar(%s):failed", keyPath);
  return rc;
}

}  // namespace

/* ---- General functions ------------------------------------------------------------------ */

int cfg_KeyGet(cfg_Handle_t h, const char *keyPath, cfg_Type_t *type, void *valueBuf, uint32_t *size) {
  // Set before anything can fail, so callers such as GetArray may test the type without looking at
  // the result first.
  if (type) *type = cfg_T_None;
  cfg_Group_t *g;
  cfg_Config_t *cfg;
  int rc = OpenHandle(h, &g, &cfg);
  if (rc != 0) return rc;
  if (HandleMode(h) == cfg_ACCESS_WRITE_ONLY) {
    CFG_REPORT("write-only access");
    return cfg_E_WRITE_ONLY;
  }
  return Guarded([&] {
    ConfigLock lock(cfg);
    int t = cfg_T_None;
    int r = GetValue(cfg, g, keyPath, &t, valueBuf, size);
    // Passed on even when GetValue fails, so a key without data still tells its declared type.
    if (type) *type = static_cast<cfg_Type_t>(t);
    return r;
  });
}

// For cfg_T_Ascii the size must be 0, as the text is measured here; for cfg_T_EnumAscii it is
// ignored.
int cfg_KeySet(cfg_Handle_t h, const char *keyName, cfg_Type_t type, const void *data, uint32_t size) {
  return KeySetImpl(h, keyName, type, data, size);
}

int cfg_KeyDelete(cfg_Handle_t h, const char *keyPath) {
  cfg_Group_t *g;
  cfg_Config_t *cfg;
  int rc = OpenHandle(h, &g, &cfg);
  if (rc != 0) return rc;
  if (IsOverlay(g)) {
    CFG_REPORT("unfinished");
    return cfg_E_UNFINISHED;
  }
  int mode = HandleMode(h);
  if (mode == cfg_ACCESS_READ_ONLY || mode == cfg_ACCESS_MODIFY_EXISTING_ONLY) {
    CFG_REPORT("read-only access");
    return cfg_E_READ_ONLY;
  }
  return Guarded([&] {
    ConfigLock lock(cfg);
    Found f;
    // Neither flag lets the search leave g's own tree or add to it. The path may lead into a
    // subgroup, so the key is taken out of f.group, whose bag holds it, and not out of g.
    int r = LookupKey(cfg, g, keyPath, kNoFallback | kNoCreate, &f);
    if (r != 0) return r;
    DeleteKey(cfg, f.group, f.key);
    return 0;
  });
}

// The lock taken by WithKey covers both the read and the write. A source without data returns its
// code and leaves the destination as it was.
int cfg_KeyCopy(cfg_Handle_t h, const char *dstName, const char *srcPath) {
  return WithKey(h, srcPath, kNoCreate, [&](cfg_Config_t *cfg, cfg_Group_t *g, Found &f) {
    int t;
    const void *data;
    uint32_t n;
    const int r = KeyTypeAndData(f.key, &t, &data, &n);
    if (r != 0) return r;
    // The value is copied out first: setting the destination may free the source's block.
    std::vector<unsigned char> value(static_cast<const unsigned char *>(data), static_cast<const unsigned char *>(data) + n);
    // A Bool is copied as its stored word, so a stored 5 stays 5 and does not turn into 1.
    if ((f.key->type & kTypeMask) == cfg_T_Bool) std::memcpy(value.data(), &f.key->word, 4);
    // CheckedSize wants size 0 for a text and counts the NUL itself. An EnumAscii source arrives
    // here as its selected text of type 2, so the copy gets that text and not the list.
    int64_t size = CheckedSize(t, value.data(), t == cfg_T_Ascii ? 0 : n);
    if (size < 0) return cfg_E_SIZE;
    return KeySetLocked(cfg, g, cfg_ACCESS_WRITABLE, dstName, t, value.data(), static_cast<uint32_t>(size));
  });
}

int cfg_KeyAccess(cfg_Handle_t h, const char *keyPath, void *buf, uint32_t count, uint32_t offset, int direction) {
  return WithKey(h, keyPath, kNoCreate, [&](cfg_Config_t *, cfg_Group_t *, Found &f) {
    // The whole type byte is compared, so a u8ar kept inline or declared without data is refused
    // too.
    if (f.key->type != cfg_T_u8ar || f.key->block == nullptr) return cfg_E_TYPE;
    // Added in 64 bits: an offset of 0xFFFFFFFF with count 1 would wrap to 0 in 32 bits and pass.
    if (uint64_t(offset) + count > BlockSize(f.key->block)) return cfg_E_SIZE;
    unsigned char *value = f.key->block->payload + offset;
    // Direction 1 reads and 2 writes in place; the size of the value never changes. With count 0
    // buf is not touched and may be null.
    if (direction == 1) {
      if (count) std::memcpy(buf, value, count);
    } else if (direction == 2) {
      if (count) std::memcpy(value, buf, count);
    } else {
      return cfg_E_INTERNAL;
    }
    return 0;
  });
}

/* ---- Typed numbers ---------------------------------------------------------------------- */

uint32_t cfg_KeyGet_u32(cfg_Handle_t h, const char *keyPath) {
  // __LINE__ is taken here and in the accessors below, so that a report points at the accessor and
  // not at GetWord.
  return GetWord(h, keyPath, cfg_T_u32, kPlain, 0, "cfg_KeyGet_u32(%s)", __LINE__);
}
uint32_t cfg_KeyGetEx_u32(cfg_Handle_t h, const char *keyPath, uint32_t defaultValue) {
  return GetWord(h, keyPath, cfg_T_u32, kEx, defaultValue, "cfg_KeyGetEx_u32(%s)", __LINE__);
}
uint32_t cfg_KeyGetOpt_u32(cfg_Handle_t h, const char *keyPath, uint32_t defaultValue) {
  return GetWord(h, keyPath, cfg_T_u32, kOpt, defaultValue, "cfg_KeyGetEx_u32(%s)", __LINE__);
}
int cfg_KeyGet_Bool(cfg_Handle_t h, const char *keyPath) {
  return static_cast<int>(GetWord(h, keyPath, cfg_T_Bool, kPlain, 0, "cfg_KeyGet_Bool(%s)", __LINE__));
}
int cfg_KeyGetEx_Bool(cfg_Handle_t h, const char *keyPath, int defaultValue) {
  // A stored value comes back as 0 or 1, but the default is returned unchanged: a default of 7
  // gives 7.
  return static_cast<int>(
      GetWord(h, keyPath, cfg_T_Bool, kEx, static_cast<uint32_t>(defaultValue), "cfg_KeyGetEx_Bool(%s)", __LINE__));
}
int cfg_KeyGetOpt_Bool(cfg_Handle_t h, const char *keyPath, int defaultValue) {
  return static_cast<int>(
      GetWord(h, keyPath, cfg_T_Bool, kOpt, static_cast<uint32_t>(defaultValue), "cfg_KeyGetOpt_Bool(%s)", __LINE__));
}
float cfg_KeyGet_Float(cfg_Handle_t h, const char *keyPath) {
  return BitsFloat(GetWord(h, keyPath, cfg_T_Float, kPlain, 0, "cfg_KeyGetEx_Float(%s)", __LINE__));
}
float cfg_KeyGetEx_Float(cfg_Handle_t h, const char *keyPath, float defaultValue) {
  return BitsFloat(GetWord(h, keyPath, cfg_T_Float, kEx, FloatBits(defaultValue), "cfg_KeyGetEx_Float(%s)", __LINE__));
}
float cfg_KeyGetOpt_Float(cfg_Handle_t h, const char *keyPath, float defaultValue) {
  return BitsFloat(GetWord(h, keyPath, cfg_T_Float, kOpt, FloatBits(defaultValue), "cfg_KeyGetOpt_Float(%s)", __LINE__));
}

/* ---- Texts ------------------------------------------------------------------------------ */

const char *cfg_KeyGet_Ascii(cfg_Handle_t h, const char *keyPath) {
  const char *text;
  int rc = TextLookup(h, keyPath, &text);
  if (rc == 0) return text;
  CFG_REPORT_PATH("cfg_KeyGet_Ascii(%s)", keyPath);
  // 1 stands for no data, 2 for a missing key and 0 for any other failure.
  if (rc == cfg_E_NO_DATA) return Small(1);
  if (rc == cfg_E_NOT_FOUND) return Small(2);
  return Small(0);
}

const char *cfg_KeyGetEx_Ascii(cfg_Handle_t h, const char *keyPath, const char *defaultValue) {
  const char *text;
  int rc = TextLookup(h, keyPath, &text);
  if (rc == 0) return text;
  // The default covers only a key without data. A missing key is reported and gives the marker 2.
  if (rc == cfg_E_NO_DATA) return defaultValue;
  CFG_REPORT_PATH("cfg_KeyGetEx_Ascii(%s) key not found?", keyPath);
  return Small(rc == cfg_E_NOT_FOUND ? 2 : 0);
}

const char *cfg_KeyGetOpt_Ascii(cfg_Handle_t h, const char *keyPath, const char *defaultValue) {
  const char *text;
  int rc = TextLookup(h, keyPath, &text);
  if (rc == 0) return text;
  if (rc == cfg_E_NO_DATA || rc == cfg_E_NOT_FOUND) return defaultValue;
  CFG_REPORT_PATH("cfg_KeyGetOpt_Ascii(%s), keyNameP", keyPath);
  return Small(0);
}

int cfg_KeyGet_AsciiBuf(cfg_Handle_t h, const char *keyPath, char *buf, uint32_t bufSize) {
  cfg_Type_t t;
  uint32_t size = bufSize;
  int rc = cfg_KeyGet(h, keyPath, &t, buf, &size);
  if (rc == 0 && t != cfg_T_Ascii) rc = cfg_E_TYPE;
  // With a null buf or a bufSize of 0, cfg_KeyGet only answers the size and succeeds, so that case
  // is turned into a failure here.
  if (rc == 0 && (buf == nullptr || size > bufSize)) rc = cfg_E_SIZE;
  if (rc != 0) {
    // Leaves an empty text after a failure, so a caller that ignores the result does not read old
    // content.
    if (buf && bufSize) buf[0] = '\0';
    if (rc != cfg_E_NO_DATA) CFG_REPORT_PATH("cfg_KeyGet_AsciiBuf(%s)", keyPath);
  }
  return rc;
}

int cfg_KeyGet_Enum(cfg_Handle_t h, const char *keyPath, const char *enumList, uint32_t flags) {
  const char *text = cfg_KeyGet_Ascii(h, keyPath);
  if (reinterpret_cast<uintptr_t>(text) <= 2) return -1;
  return EnumFrom(text, enumList, flags);
}

int cfg_KeyGetEx_Enum(cfg_Handle_t h, const char *keyPath, int defaultValue, const char *enumList, uint32_t flags) {
  // Passing Small(2) as the default lets the test below catch no data, a missing key and other
  // failures alike.
  const char *text = cfg_KeyGetEx_Ascii(h, keyPath, Small(2));
  if (reinterpret_cast<uintptr_t>(text) <= 2) return defaultValue;
  int index = EnumFrom(text, enumList, flags);
  // A text that is not in the list also gives the default, without a report from here.
  return index < 0 ? defaultValue : index;
}

int cfg_KeyGetOpt_Enum(cfg_Handle_t h, const char *keyPath, int defaultValue, const char *enumList, uint32_t flags) {
  const char *text = cfg_KeyGetOpt_Ascii(h, keyPath, Small(2));
  if (reinterpret_cast<uintptr_t>(text) <= 2) return defaultValue;
  int index = EnumFrom(text, enumList, flags);
  return index < 0 ? defaultValue : index;
}

// Returns the index-th allowed text, counted from 0, whichever one is selected. A negative index
// or one past the end gives null without a report. The text lies in the key's block and lasts only
// as long as that value.
const char *cfg_KeyGet_EnumAscii(cfg_Handle_t h, const char *keyPath, int index) {
  cfg_Group_t *g;
  cfg_Config_t *cfg;
  if (CheckHandle(h, &g, &cfg) != 0) {
    CFG_REPORT("bad handles");
    return nullptr;
  }
  const char *result = nullptr;
  Guarded([&] {
    ConfigLock lock(cfg);
    Found f;
    if (LookupKey(cfg, g, keyPath, kNoCreate, &f) != 0) {
      CFG_REPORT_PATH("key '%s' not found", keyPath);
      return 0;
    }
    if ((f.key->type & kTypeMask) != cfg_T_EnumAscii) {
      CFG_REPORT_PATH("key '%s' is not cfg_T_EnumAscii", keyPath);
      return 0;
    }
    if ((f.key->type & kNoData) || f.key->block == nullptr) {
      CFG_REPORT_PATH("key '%s' contains no data", keyPath);
      return 0;
    }
    uint32_t n = BlockSize(f.key->block);
    const unsigned char *p = f.key->block->payload;
    int i = 0;
    for (uint32_t off = 4; index >= 0 && off < n && p[off] != '\0'; ++i) {
      const void *nul = std::memchr(p + off, 0, n - off);
      if (nul == nullptr) break;
      if (i == index) {
        result = reinterpret_cast<const char *>(p + off);
        break;
      }
      // The offset counts from the start of the payload: with "on" at 4 its NUL is at 6, so the
      // next text starts at 7.
      off = static_cast<uint32_t>(static_cast<const unsigned char *>(nul) - p) + 1;
    }
    return 0;
  });
  return result;
}

/* ---- Typed setters ---------------------------------------------------------------------- */

void cfg_KeySet_u32(cfg_Handle_t h, const char *keyName, uint32_t value) {
  if (cfg_KeySet(h, keyName, cfg_T_u32, &value, 4) != 0) CFG_REPORT("cfg_KeySet_u32()");
}

void cfg_KeySet_Bool(cfg_Handle_t h, const char *keyName, int value) {
  // The int is stored as given, so 5 stays 5 in the key, though the getters answer 1.
  if (cfg_KeySet(h, keyName, cfg_T_Bool, &value, 4) != 0) CFG_REPORT("cfg_KeySet_Bool()");
}

void cfg_KeySet_Float(cfg_Handle_t h, const char *keyName, float value) {
  if (cfg_KeySet(h, keyName, cfg_T_Float, &value, 4) != 0) CFG_REPORT("cfg_KeySet_Float()");
}

void cfg_KeySet_Ascii(cfg_Handle_t h, const char *keyName, const char *text) {
  if (cfg_KeySet(h, keyName, cfg_T_Ascii, text, 0) != 0) CFG_REPORT("cfg_KeySet_Ascii()");
}

void cfg_KeySet_u8ar(cfg_Handle_t h, const char *keyName, const uint8_t *bytes, uint32_t size) {
  int rc = cfg_KeySet(h, keyName, cfg_T_u8ar, bytes, size);
  if (rc != 0) SetReport("cfg_KeySet_u8ar(%s)=%d", keyName, rc);
}

void cfg_KeySet_i8ar(cfg_Handle_t h, const char *keyName, const int8_t *bytes, uint32_t size) {
  // Stored as plain u8ar; nothing in the key tells that the bytes were signed.
  int rc = cfg_KeySet(h, keyName, cfg_T_u8ar, bytes, size);
  if (rc != 0) SetReport("cfg_KeySet_i8ar(%s)=%d", keyName, rc);
}

void cfg_KeySet_u32ar(cfg_Handle_t h, const char *keyName, const uint32_t *elements, uint32_t size) {
  int rc = cfg_KeySet(h, keyName, cfg_T_u32ar, elements, size);
  if (rc != 0) SetReport("cfg_KeySet_u32ar(%s)=%d", keyName, rc);
}

void cfg_KeySet_f32ar(cfg_Handle_t h, const char *keyName, const float *elements, uint32_t size) {
  int rc = cfg_KeySet(h, keyName, cfg_T_f32ar, elements, size);
  if (rc != 0) SetReport("cfg_KeySet_f32ar(%s)=%d", keyName, rc);
}

/* ---- Arrays ----------------------------------------------------------------------------- */

void cfg_KeyGet_u8ar(cfg_Handle_t h, const char *keyPath, uint8_t *buf, const uint8_t *defaultValue, uint32_t size) {
  GetArray(kU8, h, keyPath, buf, defaultValue, size);
}
void cfg_KeyGet_i8ar(cfg_Handle_t h, const char *keyPath, int8_t *buf, const int8_t *defaultValue, uint32_t size) {
  GetArray(kU8, h, keyPath, buf, defaultValue, size);
}
void cfg_KeyGet_u32ar(cfg_Handle_t h, const char *keyPath, uint32_t *buf, const uint32_t *defaultValue, uint32_t size) {
  GetArray(kU32, h, keyPath, buf, defaultValue, size);
}
void cfg_KeyGet_f32ar(cfg_Handle_t h, const char *keyPath, float *buf, const float *defaultValue, uint32_t size) {
  GetArray(kF32, h, keyPath, buf, defaultValue, size);
}

int cfg_KeyGet_u16ar(cfg_Handle_t h, const char *keyPath, uint16_t *buf, const uint16_t *defaultValue, uint32_t size) {
  return Key16(h, keyPath, Op16::kGet, buf, defaultValue, size, 0, 0xFFFF, false);
}
int cfg_KeyGet_i16ar(cfg_Handle_t h, const char *keyPath, int16_t *buf, const int16_t *defaultValue, uint32_t size) {
  return Key16(h, keyPath, Op16::kGet, buf, defaultValue, size, -0x8000, 0x7FFF, true);
}
// The const_cast is sound because Key16Locked only reads buf for Op16::kSet.
int cfg_KeySet_u16ar(cfg_Handle_t h, const char *keyPath, const uint16_t *buf, uint32_t size) {
  return Key16(h, keyPath, Op16::kSet, const_cast<uint16_t *>(buf), nullptr, size, 0, 0xFFFF, false);
}
int cfg_KeySet_i16ar(cfg_Handle_t h, const char *keyPath, const int16_t *buf, uint32_t size) {
  // The limits are used only when reading. An array stored here should be read with the i16
  // getter: -1 is kept as 0xFFFFFFFF, which the u16 getter reports as out of range and delivers as
  // 0xFFFF.
  return Key16(h, keyPath, Op16::kSet, const_cast<int16_t *>(buf), nullptr, size, -0x8000, 0x7FFF, true);
}
