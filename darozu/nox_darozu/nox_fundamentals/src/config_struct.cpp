// Struct templates: a C structure described field by field and bound to the keys and subgroups
// of a configuration group. Fields are placed by natural C alignment (up to 8 bytes); a filled
// structure prints as a C declaration or in the configuration text notation.
#include <cstdarg>
#include <cstring>
#include <string>

#include "config_internal.h"
#include "nox_misc.h"
#include "nox_report.h"
#include "nox_task.h"

using namespace cfg_internal;

namespace {

// Each operation walks a template entry by entry up to its end mark, and Place turns the entry
// into an offset and a size while moving a running offset on. Reading looks up the key named by
// the entry, checks its type and lets Store write the value in the field's width; printing copies
// the field back out and sends text to a print procedure. Nested structures recurse with the
// template in aux. AlignMask and StructLayout supply the alignment both directions depend on, and
// the flags of an entry can be combined with those of the call.
enum FieldType {
  kPrivate = 0, kStruct, kEnum, kBool8, kBool, kU8, kI8, kU16, kI16, kU32, kI32, kShort, kLong, kUnsigned, kInt,
  kUReg, kIReg, kPtrSize, kFloat, kDouble, kTypeCount
};

// Indexed by FieldType, like the size table below, so a new type needs its entry at the same
// position in all three lists.
const char *const kTypeNames[kTypeCount] = {"PRIVATE", "struct",   "enum",  "bool8",  "Bool",   "u8",     "i8",
                                            "u16",     "i16",      "u32",   "i32",    "short",  "long",   "unsigned",
                                            "int",     "uReg_t",   "iReg_t", "PtrSize_t", "float", "double"};

// The size of each field type; 0 where the entry gives it. PtrSize_t holds an address.
const uint32_t kTypeSizes[kTypeCount] = {0, 0, 0, 1, 4, 1, 1, 2, 2, 4, 4, 2, 4, 4, 4, 4, 4, sizeof(uintptr_t), 4, 8};

constexpr uint8_t kExplicit = 0x80;
constexpr uint8_t kFlagsFromCall = 0x80;
constexpr uint32_t kGetAllowed = 0x487;
constexpr uint32_t kNoDataIsError = 0x400;
constexpr uint32_t kRequired = 4;
constexpr uint32_t kNested = 0x100;
constexpr uint32_t kCNotation = 0x200;
constexpr int kIndentMax = 72;

int TypeOf(const cfg_StructTemplate_t &e) { return e.kind & 0x7F; }
bool IsExplicit(const cfg_StructTemplate_t &e) { return (e.kind & kExplicit) != 0; }
// In an explicit entry size holds the offset, where 0 is valid for a first field, so a null name
// marks the end there. A sequential entry ends the template with size 0, whatever its name.
bool IsEnd(const cfg_StructTemplate_t &e) { return (e.size == 0 && !IsExplicit(e)) || (IsExplicit(e) && e.name == nullptr); }
// With bit 0x80 the entry's flags act as a mask on the call's flags: entry 0x84 and call 0x407
// give 0x04. Without it the entry's own flags hold and the call has no say.
uint32_t EffectiveFlags(const cfg_StructTemplate_t &e, uint32_t callFlags) {
  return (e.flags & kFlagsFromCall) ? (e.flags & callFlags) : e.flags;
}
// mask is the alignment minus one: offset 5 with mask 3 gives (5 + 3) / 4 * 4 = 8. An offset
// already on the boundary is unchanged.
uint32_t AlignUp(uint32_t offset, uint32_t mask) { return (offset + mask) / (mask + 1) * (mask + 1); }

struct Layout {
  uint32_t size = 0;
  uint32_t mask = 0;
};
Layout StructLayout(const cfg_StructTemplate_t *tmpl);

// The size of a field at an explicit offset, from its type.
uint32_t FieldSizeByType(const cfg_StructTemplate_t &e) {
  int t = TypeOf(e);
  if (t == kEnum) {
    // Bits 3 to 6 of the flags hold the size minus one, so flags 0x18 give 3 + 1 = 4 bytes. A size
    // other than 1, 2 or 4 is reported but still returned.
    uint32_t size = ((e.flags >> 3) & 0xF) + 1;
    if (size != 1 && size != 2 && size != 4) CFG_REPORT("s_FieldSizeByType(): bad size for enum!");
    return size;
  }
  if (t >= kBool8 && t < kTypeCount) return kTypeSizes[t];
  CFG_REPORT("UNEXPECTED TYPE!");
  return 0;
}

uint32_t AlignMask(const cfg_StructTemplate_t &e) {
  int t = TypeOf(e);
  uint32_t mask = 0;
  if (t == kPrivate) {
    // The mask asked for in the flags is halved until it no longer exceeds the size: mask 7 with 3
    // bytes becomes 3.
    mask = (e.flags >> 3) & 0xF;
    while (mask > e.size) mask >>= 1;
  } else if (t == kStruct) {
    mask = (e.flags >> 3) & 0xF;
    if (e.aux == nullptr) {
      CFG_REPORT("s_GetAlignmentTypeAlignMask(): bad structTemplate specified!");
    } else {
      Layout inner = StructLayout(static_cast<const cfg_StructTemplate_t *>(e.aux));
      if (inner.mask > mask) mask = inner.mask;
      if (e.size < inner.size) CFG_REPORT("s_GetAlignmentTypeAlignMask(): size error!");
    }
  } else if (t < kTypeCount) {
    mask = e.size ? e.size - 1u : 0u;
  }
  return mask > 7 ? 7 : mask;
}

struct Placed {
  uint32_t offset;
  uint32_t size;
};

// Places one field and moves the running offset past it.
Placed Place(const cfg_StructTemplate_t &e, uint32_t *running, bool alignExplicitEnum) {
  Placed p;
  // An explicit entry ignores the running offset but still sets it to its own end, so a sequential
  // entry after it follows on from there.
  if (IsExplicit(e)) {
    p.size = FieldSizeByType(e);
    p.offset = e.size;
    if (alignExplicitEnum && TypeOf(e) == kEnum && p.size) p.offset = AlignUp(p.offset, p.size - 1);
  } else {
    p.size = e.size;
    p.offset = AlignUp(*running, AlignMask(e));
  }
  *running = p.offset + p.size;
  return p;
}

// For sequential fields u8, u32 and u16 the offsets are 0, 4 and 8, giving size 10 and mask 3. The
// size ends with the last field and is not rounded up to the alignment.
Layout StructLayout(const cfg_StructTemplate_t *tmpl) {
  Layout l;
  uint32_t running = 0;
  for (const cfg_StructTemplate_t *e = tmpl; !IsEnd(*e); ++e) {
    if (IsExplicit(*e)) {
      if (e->size > running) running = e->size;
    } else {
      uint32_t mask = AlignMask(*e);
      if (mask > l.mask) l.mask = mask;
      running = AlignUp(running, mask) + e->size;
    }
    // A template without an end entry would run on into whatever memory follows; an offset above
    // 0xFFFE is taken as the sign of that and ends the loop.
    if (running > 0xFFFE) {
      CFG_REPORT("Termination missing?");
      break;
    }
  }
  l.size = running;
  return l;
}

/* ---- Reading ---------------------------------------------------------------------------- */

// The text of a key for an enumeration field, without reports: -9997, -9998, -9995.
int ReadEnumText(cfg_Handle_t h, const char *name, const char *list, uint32_t flags, int *index) {
  cfg_Group_t *g;
  cfg_Config_t *cfg;
  if (CheckHandle(h, &g, &cfg) != 0) return cfg_E_DELETED_GROUP;
  ConfigLock lock(cfg);
  Found f;
  int rc = LookupKey(cfg, g, name, kNoCreate, &f);
  if (rc == cfg_E_NOT_FOUND) return rc;
  if (rc != 0) return cfg_E_TYPE;
  int t;
  const void *data;
  uint32_t n;
  rc = KeyTypeAndData(f.key, &t, &data, &n);
  if (rc == cfg_E_NO_DATA && (f.key->type & kNoData)) return rc;
  if (rc != 0 || t != cfg_T_Ascii || list == nullptr || list[0] == '\0') return cfg_E_TYPE;
  int prefix = (flags & 1) ? 0 : nox_EnumStrFindCommonPrefix(list);
  *index = nox_EnumStrParse(static_cast<const char *>(data), list, prefix, (flags & 2) ? 0 : 1);
  return *index < 0 ? cfg_E_TYPE : 0;
}

// Keys hold integers of every width and sign as u32, and a double field is read from a Float key;
// Store then converts to the field's own width.
int PublicTypeFor(int fieldType) {
  if (fieldType == kBool8 || fieldType == kBool) return cfg_T_Bool;
  if (fieldType == kFloat || fieldType == kDouble) return cfg_T_Float;
  return cfg_T_u32;
}

// Stores a value read for a field; -9995 when it is out of the field's range (nothing stored).
int Store(unsigned char *at, const cfg_StructTemplate_t &e, uint32_t size, uint32_t value) {
  int t = TypeOf(e);
  // Signed fields test the same 32 bits as a signed number: 0xFFFFFFFF is -1 and fits an i8, while
  // a u8 refuses it because it exceeds 0xFF.
  int32_t s = static_cast<int32_t>(value);
  // The type of v decides how many bytes are written, and memcpy allows a field at an unaligned
  // explicit offset.
  auto put = [&](auto v) {
    std::memcpy(at, &v, sizeof v);
    return 0;
  };
  switch (t) {
    case kEnum:
    case kBool8:
    case kBool:
      if (t == kBool8 && size != 1) break;
      if (t == kBool && size != 4) break;
      // A 1-byte enum is unsigned and a 2-byte one signed, which Printer::Enum mirrors when it
      // reads the field back.
      if (size == 1) return value <= 0xFF ? put(static_cast<uint8_t>(value)) : cfg_E_TYPE;
      if (size == 2) return s >= -0x8000 && s <= 0x7FFF ? put(static_cast<int16_t>(s)) : cfg_E_TYPE;
      if (size == 4) return put(value);
      break;
    case kU8:
      return value <= 0xFF ? put(static_cast<uint8_t>(value)) : cfg_E_TYPE;
    case kI8:
      return s >= -128 && s <= 127 ? put(static_cast<int8_t>(s)) : cfg_E_TYPE;
    case kU16:
      return value <= 0xFFFF ? put(static_cast<uint16_t>(value)) : cfg_E_TYPE;
    case kI16:
    case kShort:
      return s >= -0x8000 && s <= 0x7FFF ? put(static_cast<int16_t>(s)) : cfg_E_TYPE;
    case kU32: case kI32: case kLong: case kUnsigned: case kInt: case kUReg: case kIReg:
      return put(value);
    case kPtrSize:
      return put(static_cast<uintptr_t>(value));
    case kFloat:
      return put(value);
    // value holds the bits of a float, so they must be taken as a float first and only then
    // widened; converting the integer would store a different number.
    case kDouble: {
      float f;
      std::memcpy(&f, &value, 4);
      return put(static_cast<double>(f));
    }
    default:
      CFG_REPORT("Unexpected field type!");
      return cfg_E_TYPE;
  }
  CFG_REPORT("Unexpected size for enum or Bool!");
  return cfg_E_TYPE;
}

// An error does not stop the walk: the remaining fields are still filled and the first error is
// returned. A key that is absent or has no data, where the flags permit it, leaves the field's old
// content, so a caller can set defaults beforehand.
int GetStruct(cfg_Handle_t h, unsigned char *base, const cfg_StructTemplate_t *tmpl, uint32_t callFlags) {
  if (callFlags & ~kGetAllowed) CFG_REPORT("cfg_GroupGetEx_Struct(): illegal flag(s)!");
  int result = 0;
  uint32_t running = 0;
  for (const cfg_StructTemplate_t *e = tmpl; !IsEnd(*e); ++e) {
    uint32_t eff = EffectiveFlags(*e, callFlags);
    Placed p = Place(*e, &running, true);
    int t = TypeOf(*e);
    if (t == kPrivate) continue;
    int rc = 0;
    uint32_t value = 0;
    if (e->name == nullptr) {
      rc = cfg_E_BAD_NAME;
    } else if (t == kStruct) {
      cfg_Handle_t sub = 0;
      rc = cfg_GroupHandle(h, e->name, &sub);
      if (rc == 0) {
        // The nested walk gets the entry's effective flags as its call flags, plus the no-data
        // rule of this call. With call 0x407 and an entry whose own flags are 0x04, the nested
        // call flags are 0x404.
        rc = e->aux ? GetStruct(sub, base + p.offset, static_cast<const cfg_StructTemplate_t *>(e->aux),
                                (callFlags & kNoDataIsError) | (eff & 0x87))
                    : cfg_E_TYPE;
      }
    } else if (t == kEnum) {
      int index = -1;
      rc = ReadEnumText(h, e->name, static_cast<const char *>(e->aux), eff, &index);
      value = static_cast<uint32_t>(index);
    } else if (t < kTypeCount) {
      cfg_Type_t type;
      uint32_t size = 4;
      rc = cfg_KeyGet(h, e->name, &type, &value, &size);
      if (rc == 0 && size != 4) {
        CFG_REPORT("Unexpected size change!");
        rc = cfg_E_SIZE;
      }
      if (rc == 0 && type != PublicTypeFor(t)) rc = cfg_E_TYPE;
    } else {
      CFG_REPORT("Unexpected field type!");
      if (result == 0) result = cfg_E_TYPE;
      continue;
    }
    if (rc != 0) {
      // No data is judged by the call's flags alone, a missing key by the effective flags of the
      // entry, so an entry can be optional inside a strict call.
      bool ignored = (rc == cfg_E_NO_DATA && !(callFlags & kNoDataIsError)) || (rc == cfg_E_NOT_FOUND && !(eff & kRequired));
      if (!ignored) {
        CFG_REPORT("cfg_GroupGetEx_Struct(): fatal error!");
        if (result == 0) result = rc;
      }
      continue;
    }
    if (t == kStruct) continue;
    int stored = Store(base + p.offset, *e, p.size, value);
    if (stored != 0 && result == 0) result = stored;
  }
  return result;
}

/* ---- Printing --------------------------------------------------------------------------- */

int DefaultPrint(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = _nox_LogVargEx("darozu_obj", __FILE__, __LINE__, 3, format, args);
  va_end(args);
  return n;
}

class Printer {
 public:
  Printer(cfg_PrintProc_t proc, int step) : proc_(proc), step_(step) {}

  int Print(const unsigned char *base, const cfg_StructTemplate_t *tmpl, int indent, uint32_t flags);

 private:
  std::string Prefix(int indent) const { return std::string(static_cast<size_t>(indent < 0 ? 0 : indent), ' '); }
  // Nesting stops moving right at the limit: with step 4, indent 68 goes to 72 and 72 stays.
  int Deeper(int indent) const { return indent + step_ <= kIndentMax ? indent + step_ : indent; }
  void Bytes(const unsigned char *at, uint32_t size, int indent, bool c);
  void Enum(const unsigned char *at, const cfg_StructTemplate_t &e, uint32_t size, uint32_t eff, int indent, bool c);

  cfg_PrintProc_t proc_;
  int step_;
};

void Printer::Bytes(const unsigned char *at, uint32_t size, int indent, bool c) {
  std::string prefix = Prefix(indent);
  // Each byte takes five columns, "0x1F" and a space, so at indent 8 a row holds 72 / 5 = 14
  // bytes.
  int perRow = (80 - indent) / 5;
  if (perRow < 1) perRow = 1;
  for (uint32_t i = 0; i < size;) {
    proc_("%s", prefix.c_str());
    for (int k = 0; k < perRow && i < size; ++k, ++i) proc_("%s0x%02X", k == 0 ? (c ? "" : "# ") : " ", at[i]);
    proc_("\n");
  }
}

void Printer::Enum(const unsigned char *at, const cfg_StructTemplate_t &e, uint32_t size, uint32_t eff, int indent,
                   bool c) {
  std::string prefix = Prefix(indent);
  const char *list = static_cast<const char *>(e.aux);
  long value = 0;
  if (size == 1) {
    value = *at;
  } else if (size == 2) {
    int16_t v;
    std::memcpy(&v, at, 2);
    value = v;
  } else {
    uint32_t v = 0;
    std::memcpy(&v, at, size < 4 ? size : 4);
    value = static_cast<int32_t>(v);
  }
  const char *typeName = "enum";
  if (c && (eff & 1) && list) {
    std::string inner = Prefix(Deeper(indent));
    proc_("%s%s\n%s{\n", prefix.c_str(), "enum", prefix.c_str());
    for (const char *n = list; *n; n += strlen(n) + 1) proc_("%s%s,\n", inner.c_str(), n);
    // The brace that closes the enumerator list takes the place of the type word, so the value
    // line reads like "} mode = FAST;".
    typeName = "}";
  }
  int common = (list && list[0] && !(eff & 1)) ? nox_EnumStrFindCommonPrefix(list) : 0;
  const char *name = list && list[0] && value >= 0 && value <= 0x7FFFFFFF
                         ? nox_EnumStrGet(static_cast<int>(value), list, common, nullptr)
                         : nullptr;
  const char *field = e.name ? e.name : "";
  if (name == nullptr) {
    if (c) {
      proc_("%s%s %s = %li;\n", prefix.c_str(), typeName, field, value);
    } else {
      proc_("%s%s => u32(%li),\n", prefix.c_str(), field, value);
    }
  } else if (c) {
    proc_("%s%s %s = %s;\n", prefix.c_str(), typeName, field, name);
  } else {
    proc_("%s%s => %s%s%s,\n", prefix.c_str(), field, "enum('", name, "')");
  }
}

int Printer::Print(const unsigned char *base, const cfg_StructTemplate_t *tmpl, int indent, uint32_t flags) {
  bool c = (flags & kCNotation) != 0;
  int result = 0;
  proc_("%s{\n", c ? Prefix(indent).c_str() : "");
  int outer = indent;
  indent = Deeper(indent);
  std::string prefix = Prefix(indent);
  uint32_t running = 0;
  for (const cfg_StructTemplate_t *e = tmpl; !IsEnd(*e); ++e) {
    uint32_t eff = EffectiveFlags(*e, flags);
    Placed p = Place(*e, &running, false);
    const unsigned char *at = base + p.offset;
    const char *field = e->name ? e->name : "";
    int t = TypeOf(*e);
    const char *typeName = t < kTypeCount ? kTypeNames[t] : "";
    uint32_t u = 0;
    // Copies only the type's own bytes into a zeroed word, so on a little-endian machine u is the
    // field's value, zero-extended. Double and PtrSize_t can be wider than u and are copied in
    // their own cases.
    if (t >= kBool8 && t < kTypeCount && t != kDouble && t != kPtrSize) std::memcpy(&u, at, kTypeSizes[t]);
    switch (t) {
      case kStruct: {
        if (c) {
          proc_("%sstruct\n", prefix.c_str());
        } else {
          proc_("%s%s => ", prefix.c_str(), field);
        }
        // kNested holds back the newline after the closing brace, so the field name or the comma
        // can follow on the same line.
        int rc = e->aux ? Print(at, static_cast<const cfg_StructTemplate_t *>(e->aux), indent, (flags & 0x207) | kNested)
                        : cfg_E_REFUSED;
        if (c) {
          proc_(" %s;\n", field);
        } else {
          proc_(",\n");
        }
        // The jump to done still prints the closing brace, at each level the error passes through.
        if (rc != 0) {
          result = rc;
          goto done;
        }
        break;
      }
      case kU8: case kU16: case kU32: case kUnsigned:
        if (c) {
          proc_("%s%s %s = %lu;\n", prefix.c_str(), typeName, field, static_cast<unsigned long>(u));
        } else {
          proc_("%s%s => u32(%lu),\n", prefix.c_str(), field, static_cast<unsigned long>(u));
        }
        break;
      case kI8: case kI16: case kI32: case kShort: case kLong: case kInt: {
        // u was zero-extended, so the sign is restored from the field's width: an i8 byte 0xFF
        // arrives as 255 and prints as -1.
        long v = t == kI8 ? static_cast<int8_t>(u) : (t == kI16 || t == kShort) ? static_cast<int16_t>(u) : static_cast<int32_t>(u);
        if (c) {
          proc_("%s%s %s = %li;\n", prefix.c_str(), typeName, field, v);
        } else {
          proc_("%s%s => u32(%li),\n", prefix.c_str(), field, v);
        }
        break;
      }
      case kUReg: case kIReg: case kPtrSize: {
        // Addresses print as eight or more hex digits after "0x", as the 32-bit "%08p" did.
        uintptr_t v = u;
        if (t == kPtrSize) std::memcpy(&v, at, sizeof v);
        if (c) {
          proc_("%s%s %s = 0x%08lx;\n", prefix.c_str(), typeName, field, static_cast<unsigned long>(v));
        } else {
          proc_("%s%s => u32(0x%08lx),\n", prefix.c_str(), field, static_cast<unsigned long>(v));
        }
        break;
      }
      case kFloat: case kDouble: {
        double d;
        if (t == kFloat) {
          float f;
          std::memcpy(&f, at, 4);
          d = f;
        } else {
          std::memcpy(&d, at, 8);
        }
        if (c) {
          proc_("%s%s %s = %g;\n", prefix.c_str(), typeName, field, d);
        } else {
          proc_("%s%s => float(%g),\n", prefix.c_str(), field, d);
        }
        break;
      }
      case kBool8: case kBool:
        if (c) {
          proc_("%s%s %s = %s;\n", prefix.c_str(), typeName, field, u ? "TRUE" : "FALSE");
        } else {
          proc_("%s%s => %s%s%s,\n", prefix.c_str(), field, "", u ? "Yes" : "No", "");
        }
        break;
      case kEnum:
        Enum(at, *e, p.size, eff, indent, c);
        break;
      default:
        // An unknown type is reported and then dumped as raw bytes like a private field; the loop
        // goes on with the error kept in result.
        if (t != kPrivate) {
          CFG_REPORT("UNKNOWN DATA TYPE!");
          result = cfg_E_REFUSED;
        }
        if (c) {
          proc_("%s/*PRIVATE*/ char %s[%u] =\n%s{\n", prefix.c_str(), field, p.size, prefix.c_str());
        } else {
          proc_("%s# %s[%u] => PRIVATE(\n", prefix.c_str(), field, p.size);
        }
        Bytes(at, p.size, Deeper(indent), c);
        proc_("%s%s\n", prefix.c_str(), c ? "};" : "# ),");
        break;
    }
  }
done:
  proc_("%s}%s", Prefix(outer).c_str(), (flags & kNested) ? "" : "\n");
  return result;
}

}  // namespace

int cfg_GroupGetEx_Struct(cfg_Handle_t h, void *structure, const cfg_StructTemplate_t *tmpl, uint32_t flags) {
  if (structure == nullptr || tmpl == nullptr) return cfg_E_TYPE;
  return _nox::GuardEntry(cfg_E_NO_MEMORY,
                          [&] { return GetStruct(h, static_cast<unsigned char *>(structure), tmpl, flags); });
}

// Clears the structure over the size StructLayout computes, then reads with 0x407: a key without
// data is an error, and so is a missing one unless its entry leaves out flag 4. An empty template
// gives -1.
int cfg_GroupGet_Struct(cfg_Handle_t h, void *structure, const cfg_StructTemplate_t *tmpl) {
  if (structure == nullptr || tmpl == nullptr) return -1;
  uint32_t size = StructLayout(tmpl).size;
  if (size == 0) return -1;
  std::memset(structure, 0, size);
  return cfg_GroupGetEx_Struct(h, structure, tmpl, 0x407);
}

// Flags 3 leave out 0x400 and 4, so absent keys and keys without data keep what the caller put in
// the structure; an entry whose own flags demand the key still fails without it.
int cfg_GroupGetOpt_Struct(cfg_Handle_t h, void *structure, const cfg_StructTemplate_t *tmpl) {
  return cfg_GroupGetEx_Struct(h, structure, tmpl, 3);
}

int cfg_GroupPrintEx_Struct(cfg_PrintProc_t printProc, const void *structure, const cfg_StructTemplate_t *tmpl,
                            int indent, int indentStep, uint32_t flags) {
  if (flags >= 1024) CFG_REPORT("cfg_GroupPrintEx_Struct(): illegal flag(s)!");
  if (indentStep == 0) indentStep = 4;
  if (indent < 0 || indent > kIndentMax || indentStep < 0 || indentStep > 8) {
    CFG_REPORT("cfg_GroupPrintEx_Struct(): excessive indent!");
    return cfg_E_REFUSED;
  }
  if (structure == nullptr || tmpl == nullptr) return cfg_E_REFUSED;
  return _nox::GuardEntry(cfg_E_NO_MEMORY, [&] {
    Printer printer(printProc ? printProc : DefaultPrint, indentStep);
    return printer.Print(static_cast<const unsigned char *>(structure), tmpl, indent, flags & 0x3FF);
  });
}

int cfg_GroupPrint_Struct(const void *structure, const cfg_StructTemplate_t *tmpl) {
  return cfg_GroupPrintEx_Struct(nullptr, structure, tmpl, 0, 4, 0x207);
}

// count includes the end entry, and offsets holds one number per field with a negative number
// last. Returns -1 for a bad end, -2 for a bad entry, -3 for a wrong offset and 0 if all agree.
int _cfg_DEBUG_StructTemplate_Check(const cfg_StructTemplate_t *tmpl, const int32_t *offsets, int count) {
  if (tmpl == nullptr || offsets == nullptr || count < 2 || offsets[count - 1] >= 0) {
    CFG_REPORT("_cfg_DEBUG_StructTemplate_Check(): bad template end!");
    return -1;
  }
  const cfg_StructTemplate_t &last = tmpl[count - 1];
  if (last.size != 0 || last.kind != 0 || last.flags != 0 || last.name != nullptr || last.aux != nullptr) {
    CFG_REPORT("_cfg_DEBUG_StructTemplate_Check(): bad template end!");
    return -1;
  }
  uint32_t running = 0;
  for (int i = 0; i < count - 1; ++i) {
    const cfg_StructTemplate_t &e = tmpl[i];
    if (e.size == 0 || e.name == nullptr || TypeOf(e) >= kTypeCount || offsets[i] < 0) {
      CFG_REPORT("_cfg_DEBUG_StructTemplate_Check(): bad entry!");
      return -2;
    }
    // Every entry counts as sequential here: explicit offsets are the template's own statement.
    uint32_t offset = AlignUp(running, AlignMask(e));
    // For a u8 followed by a u32, running is 1 and the mask 3, so the second offset has to be 4.
    if (offset != static_cast<uint32_t>(offsets[i])) {
      CFG_REPORT("_cfg_DEBUG_StructTemplate_Check(): bad offset!");
      return -3;
    }
    running = offset + e.size;
  }
  return 0;
}
