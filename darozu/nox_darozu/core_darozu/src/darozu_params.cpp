// Named parameters: the routing of every selector to the module that owns it, the look-up and
// install entries, and the one buffer protocol that every ParamAccess answers with.
#include <cstdlib>
#include <cstring>

#include "entry_guard.h"
#include "int_darozu.h"
#include "nox_task.h"

// Connects numbered parameters to the modules that own them. The routing build asks the modules
// about each slot and stores the owner's index; look-up and install then go through that index to
// the owner's ParamAccess, with a destination for reading and a source for writing. The Ret and
// Set helpers share one answer convention: positive is the number of bytes handled, a negative
// value is usually the size required, and 0 means nothing was done. The last functions write into
// the client settings record after checking the field's place in it.
#define PARAM_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

// The owner of each slot; 0 (Tasking Core, which reports what nobody answers) until built.
uint8_t s_routing[_nox_PARAM_SLOTS] = {};

// Calling _nox_InternalModules may create the modules on first use, so this can do far more than
// read an array.
_nox::InternalModule *ModuleAt(unsigned index) {
  _nox::InternalModule **table = _nox_InternalModules();
  return (table != nullptr && index < _nox_MODULE_COUNT) ? table[index] : nullptr;
}

// Slots 0 to 39 are the public selectors themselves; from 40 on they stand for negative ones. Slot
// 40 gives 40 - 0x8028 = -0x8000, and slot 47 gives -0x7FF9.
int SelectorOfSlot(unsigned slot) { return slot >= 40 ? static_cast<int>(slot) - 0x8028 : static_cast<int>(slot); }

// Selectors that may go unanswered without much noise: _nox_ParamNotHandled reports them at level
// 2 instead of 5.
bool ExpectedUnowned(int selector) {
  return selector == -0x7FF9 || selector == -0x7FF7 || selector == -0x7FF3 || selector == -0x7FEE ||
         selector == -0x7FEC || selector == nox_DAROZU_RESERVED_PARAM || selector == -0x7FF0 || selector == -0x7FEF;
}

// The checked source of an install: its size, minus the minimum, or 0.
int ChkParamBuf(int minimum, const void *source, int size) {
  if (minimum < 0) {
    PARAM_ASSERT("s_ChkParamBuf(): bad parameter!");
    return 0;
  }
  if (minimum == 0) return 0;
  // With a minimum of 4, a source of 8 bytes passes as 8 and one of 2 bytes yields -4. A null
  // source of size 0 is a size query and also yields -4, while a null source with a nonzero size
  // is refused with 0.
  if (source != nullptr) return size >= minimum ? size : -minimum;
  return size != 0 ? 0 : -minimum;
}

// Reads a source of width 1, 2, 4 or 8 (its low 32 bits) as a signed or unsigned value.
bool ReadWidth(const void *source, int size, bool isSigned, int64_t *value) {
  // The copies go through memcpy because the source may have any alignment. At width 1 the byte
  // 0xFF reads as -1 signed and 255 unsigned; a width such as 3 is refused and *value is left
  // alone.
  switch (size) {
    case 1: {
      uint8_t v;
      std::memcpy(&v, source, 1);
      *value = isSigned ? static_cast<int8_t>(v) : v;
      return true;
    }
    case 2: {
      uint16_t v;
      std::memcpy(&v, source, 2);
      *value = isSigned ? static_cast<int16_t>(v) : v;
      return true;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, source, 4);
      *value = isSigned ? static_cast<int32_t>(v) : v;
      return true;
    }
    case 8: {
      uint64_t v;
      std::memcpy(&v, source, 8);
      *value = isSigned ? static_cast<int32_t>(static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

/* ---- Names ------------------------------------------------------------------------------ */

const char _nox_DarozuParamNames[] =
    "nox_DAROZU_STARTED_PARAM\0nox_DAROZU_VERSION_PARAM\0nox_DAROZU_WARN_STR_PARAM\0"
    "nox_DAROZU_MIN_LVL_LOG_OUT_PARAM\0nox_DAROZU_MIN_LVL_LOG_FILE_PARAM\0nox_DAROZU_FIELD_TEST_PARAM\0"
    "nox_DAROZU_MEM_HEAP_THRESHOLD\0nox_DAROZU_ALERT_IP_ADDR\0nox_DAROZU_RESERVED_8_PARAM\0"
    "nox_DAROZU_PARAM_ENUM_STR\0nox_DAROZU_PARAM_ENUM_COMMON_PFX\0nox_DAROZU_LVL_LOG_ENUM_STR\0"
    "nox_DAROZU_LVL_LOG_ENUM_COMMON_PFX\0nox_DAROZU_LVL_LOG_OUT_NO_SYS_EVT\0nox_DAROZU_ASSERT_CONTINUE_TESTS\0"
    "nox_DAROZU_ALERT_TRY_LVL_MIN\0nox_DAROZU_ALERT_LVL_MIN\0nox_DAROZU_ALERT_FATAL_LVL_MIN\0"
    "nox_DAROZU_ALERT_FATAL_CRASH_LVL_MIN\0nox_DAROZU_ALERT_ERROR_LOG_MIN\0nox_DAROZU_CATCH_EXCEPTIONS_PARAM\0"
    "nox_DAROZU_NO_ATFORK_PROTECT_PARAM\0nox_DAROZU_NO_CLEAN_SHUTDOWN_PARAM\0nox_DAROZU_DEBUGGER_OUT_PARAM\0"
    "nox_DAROZU_REMOTE_ALERT_TIMEOUT\0nox_DAROZU_ALERT_SYS_EVT_EQUIV_LVL\0nox_DAROZU_MIN_LVL_LOG_AS_WARN\0"
    "nox_DAROZU_TELOG_ENABLE_PARAM\0nox_DAROZU_TELOG_OPEN_AS_NEEDED\0nox_DAROZU_TELOG_AUTOFLUSH_LVL\0"
    "nox_DAROZU_TELOG_AUTOBACKUP_COUNT\0nox_DAROZU_TELOG_MAX_SIZE_THRESHOLD\0nox_DAROZU_DNS_SEARCH_LIST\0"
    "nox_DAROZU_OS_VERSION\0nox_DAROZU_DIST_VERSION_PARAM\0nox_DAROZU_APPLICATION_ORDINAL_PARAM\0"
    "nox_DAROZU_CLIENT_GLOBAL_QUERY_TABLE\0nox_DAROZU_EXECUTABLE_ATEXIT_PROC\0"
    "nox_DAROZU_ALERT_FATAL_EXIT_LVL_MIN\0nox_DAROZU_ALERT_FATAL_EXIT_SKIP_FW\0";

// The size counts the written \0 after the last name as well as the literal's own terminator, so
// the list ends with an empty string.
const int _nox_DarozuParamNamesSize = sizeof _nox_DarozuParamNames;

// Builds a readable name and warns. A level of 0 lets the function choose one, and a null owner
// means that no module claimed the selector.
void _nox_ParamNotHandled(int selector, int level, const char *owner) {
  char shown[64];
  const char *name = nullptr;
  if (selector >= 0 && selector < nox_DAROZU_PARAM_COUNT) {
    name = _nox_DarozuParamNames;
    // The selector is the index into the packed names, so their order must match the numbering.
    // Selector 2 skips two strings and lands on nox_DAROZU_WARN_STR_PARAM.
    for (int i = 0; i < selector; ++i) name += std::strlen(name) + 1;
  } else if (selector < 0) {
    // Internal selectors are shown as a distance from the base: -0x7FF9 becomes
    // <_nox_INTERNALS_BASE + 7>.
    std::snprintf(shown, sizeof shown, "<%s + %d>", "_nox_INTERNALS_BASE", selector + 0x8000);
    name = shown;
  } else {
    std::snprintf(shown, sizeof shown, "<%s + %d>", "_nox_DAROZU_PARAM", selector);
    name = shown;
  }
  if (level == 0) level = ExpectedUnowned(selector) ? 2 : 5;
  nox_AssertWarn(__LINE__, __FILE_NAME__,
                 nox_AssertStr("@%d:NOX/Darozu %s: parameter %s not handled!", level,
                               owner != nullptr ? owner : "owning module not found", name));
}

/* ---- Routing ---------------------------------------------------------------------------- */

unsigned _nox_ParamOwner(int selector) {
  unsigned slot = _nox_ParamSlot(selector);
  // A selector outside the table goes to module 0, the same place as one that nobody claimed.
  return slot < _nox_PARAM_SLOTS ? s_routing[slot] : 0;
}

// Needs a table without empty slots, as each entry is called unchecked. The first pass finds an
// owner for each slot; the second gathers the settable ids into the core module's table.
void _nox_ParamRoutingBuild(_nox::InternalModule **table) {
  unsigned current = 0;
  unsigned start = 0;
  for (unsigned slot = 0; slot < _nox_PARAM_SLOTS; ++slot) {
    int selector = SelectorOfSlot(slot);
    for (;;) {
      // Size 0 with two null pointers is a probe: any nonzero answer, including a negative size,
      // claims the selector.
      if (table[current]->ParamAccess(selector, 0, nullptr, nullptr) != 0) {
        s_routing[slot] = static_cast<uint8_t>(current);
        break;
      }
      // The search begins at the previous slot's owner, since neighbouring selectors often share
      // one, and wraps around. If module 3 owned the last slot, it asks 3, 4 and so on to the end,
      // then 0, 1, 2; being back at 3 means nobody answered.
      current = (current + 1) % _nox_MODULE_COUNT;
      if (current == start) {
        _nox_ParamNotHandled(selector, 0, nullptr);
        break;
      }
    }
    start = current;
  }
  // The module base class answers this selector by default, so the probe would settle on whichever
  // module happened to be asked first. The owner is therefore fixed by hand.
  s_routing[_nox_ParamSlot(_nox_PARAM_SETTABLE_LIST)] = _nox::kDarozuModule;
  if (s_routing[_nox_ParamSlot(_nox_PARAM_INIT_STRUCT)] != 0) PARAM_ASSERT("-0x7FFF must route to Tasking Core!");

  auto *core = static_cast<_nox::DarozuModule *>(table[_nox::kDarozuModule]);
  int32_t bySlot[_nox_PARAM_SLOTS];
  // nox_DAROZU_PARAM_COUNT marks an empty place; it also ends up as the filler behind the real ids
  // in paramTable.
  for (int &entry : bySlot) entry = nox_DAROZU_PARAM_COUNT;
  for (unsigned i = 0; i < _nox_MODULE_COUNT; ++i) {
    _nox_ParamList_t list = {nullptr, 0};
    int got = table[i]->ParamAccess(_nox_PARAM_SETTABLE_LIST, sizeof list, &list, nullptr);
    if (got < 1 || (list.ids == nullptr && list.count != 0)) {
      _nox_ParamNotHandled(_nox_PARAM_SETTABLE_LIST, 8, table[i]->name);
      continue;
    }
    for (int k = 0; k < list.count; ++k) {
      int id = list.ids[k];
      unsigned slot = _nox_ParamSlot(id);
      // Refuses ids above 39, ids without a slot, and an id whose slot was already taken, whether
      // by another module or twice in one list.
      bool unexpected = id > 39 || slot >= _nox_PARAM_SLOTS || bySlot[slot] != nox_DAROZU_PARAM_COUNT;
      if (!unexpected && s_routing[slot] != i) {
        _nox::InternalModule *owner = table[s_routing[slot]];
        // Listing an id that is routed elsewhere is accepted only if the routed owner does not
        // answer for it, as when the slot merely kept its default of 0.
        unexpected = owner->ParamAccess(id, 0, nullptr, nullptr) != 0;
      }
      if (unexpected) {
        PARAM_ASSERT("Unexpected param!");
        continue;
      }
      bySlot[slot] = id;
    }
  }
  uint32_t count = 0;
  // Going by slot puts the public ids first in ascending order, then the internal ones. Negative
  // ids pass the comparison too, so only empty places are dropped.
  for (int entry : bySlot)
    if (entry < nox_DAROZU_PARAM_COUNT) core->paramTable[count++] = entry;
  for (uint32_t k = count; k < _nox_PARAM_SLOTS; ++k) core->paramTable[k] = nox_DAROZU_PARAM_COUNT;
  if (count > 39) PARAM_ASSERT("Too many settable parameters!");
  core->paramCount = count;
  _nox_DarozuRoutingBuilt();
}

void _nox_ParamReportUnowned(_nox::InternalModule **table) {
  for (unsigned slot = 0; slot < _nox_PARAM_SLOTS; ++slot) {
    // Routing value 0 can mean that module 0 owns the slot or that nobody does; asking module 0
    // directly separates the two.
    if (s_routing[slot] != 0) continue;
    int selector = SelectorOfSlot(slot);
    if (table[0] != nullptr && table[0]->ParamAccess(selector, 0, nullptr, nullptr) == 0)
      _nox_ParamNotHandled(selector, 0, nullptr);
  }
}

/* ---- Look-up and install ---------------------------------------------------------------- */

int nox_DarozuParamLookup(int selector, void *buffer, int size) {
  // The first look-up in a process may boot the whole core here. Routing has to exist before the
  // owner is read, or each selector would go to module 0.
  if (!_nox_DarozuCoreStartedDone() && !_nox_DarozuEnsureCoreStarted()) PARAM_ASSERT("Darozu core failed to initialize!");
  _nox::InternalModule *owner = ModuleAt(_nox_ParamOwner(selector));
  if (owner == nullptr) return 0;
  // A null buffer is allowed only with size 0, which asks the owner for the required size.
  if (buffer == nullptr && size != 0) return 0;
  return _nox::GuardEntry(0, [&] { return owner->ParamAccess(selector, size, buffer, nullptr); });
}

int nox_DarozuParamInstall(int selector, const void *data, int size) {
  if (!_nox_DarozuCoreStartedDone() && !_nox_DarozuEnsureCoreStarted()) PARAM_ASSERT("Darozu core failed to initialize!");
  _nox::InternalModule *owner = ModuleAt(_nox_ParamOwner(selector));
  if (owner == nullptr) return 0;
  if (data == nullptr && size != 0) return 0;
  // The null destination marks this as a write. Null data with size 0 looks to the owner just like
  // the look-up's size query and stores nothing by itself.
  return _nox::GuardEntry(0, [&] { return owner->ParamAccess(selector, size, nullptr, data); });
}

int _nox_ModulesSetInit(nox_DarozuInit_t *current, nox_DarozuInit_t *next) {
  _nox::InternalModule **table = _nox_InternalModules();
  int asked = 0;
  for (int i = 0; i < _nox_MODULE_COUNT; ++i) {
    if (table == nullptr || table[i] == nullptr) continue;
    const bool told = _nox::GuardEntry(false, [&] {
      // All modules work on the same next record in index order, so a later one sees what earlier
      // ones changed. A null source tells them that there is no separate current record.
      table[i]->ParamAccess(_nox_PARAM_INIT_STRUCT, NOX_DAROZU_INIT_SIZE, next, current == next ? nullptr : current);
      return true;
    });
    // Counts modules whose call came back, whatever ParamAccess answered; _nox_DarozuInit compares
    // the total with the module count.
    if (told) ++asked;
  }
  return asked;
}

/* ---- The buffer protocol ---------------------------------------------------------------- */

int _nox_GetParamBuff(int needed, void **buffer, int given) {
  // For a value of 8 bytes: no buffer and size 0 gives -8, no buffer with another size gives 0, a
  // buffer of 4 gives -8, one of 16 gives 8, and a size of -1 gives -4. Callers write only when
  // the result is positive.
  int result;
  if (buffer == nullptr) PARAM_ASSERT("NULL buffer ptr!");
  if (buffer == nullptr || needed < 0) {
    PARAM_ASSERT("s_GetParamBuff(): bad parameter(s)!");
    return 0;
  }
  if (needed == 0) {
    result = 0;
  } else if (*buffer == nullptr) {
    result = given == 0 ? -needed : 0;
  } else if (given == -4) {
    // Size -4 asks for allocation: the caller's buffer holds a pointer, which receives the new
    // block, and *buffer is redirected so that the helper fills the block. The caller then owns it
    // and must release it with free.
    void *block = std::malloc(static_cast<size_t>(needed));
    if (block == nullptr) {
      PARAM_ASSERT("nox_Malloc() failed!");
      return 0;
    }
    *static_cast<void **>(*buffer) = block;
    *buffer = block;
    result = needed;
  } else if (given < 0) {
    result = -4;
  } else if (given < needed) {
    result = -needed;
  } else {
    result = needed;
  }
  if (result > 0 && *buffer == nullptr) PARAM_ASSERT("Bad result buff being returned!");
  return result;
}

int _nox_IntRet(int value, void *destination, int size, int minimum) {
  int width = _nox_GetParamBuff(minimum, &destination, size);
  if (width <= 0) return width;
  // A larger buffer gets the value at its full width, so no bytes stay unset. With a minimum of 1
  // and a size of 4, four bytes are written; a size of 3 matches no case and returns -minimum. In
  // the allocating mode size is -4, so the width stays at the minimum.
  if (size > width) width = size;
  switch (width) {
    case 1: {
      int8_t v = static_cast<int8_t>(value);
      std::memcpy(destination, &v, 1);
      return 1;
    }
    case 2: {
      int16_t v = static_cast<int16_t>(value);
      std::memcpy(destination, &v, 2);
      return 2;
    }
    case 4:
      std::memcpy(destination, &value, 4);
      return 4;
    case 8: {
      int64_t v = value;
      std::memcpy(destination, &v, 8);
      return 8;
    }
    default:
      return -minimum;
  }
}

int _nox_BoolRet(int value, void *destination, int size) {
  // Normalised first, so that a value such as 256 is not cut to 0 when stored in one byte.
  const int flag = value != 0 ? 1 : 0;
  int width = _nox_GetParamBuff(1, &destination, size);
  if (width <= 0) return width;
  if (size > width) width = size;
  if (width == 1) {
    *static_cast<uint8_t *>(destination) = static_cast<uint8_t>(flag);
    return 1;
  }
  if (width == 4) {
    int32_t v = flag;
    std::memcpy(destination, &v, 4);
    return 4;
  }
  // The width doubles as the minimum here, so _nox_IntRet writes exactly that many bytes.
  if (width == 2 || width == 8) return _nox_IntRet(flag, destination, width, width);
  return -1;
}

int _nox_DataRet(const void *source, int sourceSize, void *destination, int size) {
  // A negative source size means text, measured with its terminator: "abc" counts as 4 bytes. A
  // null source keeps the negative size, and _nox_GetParamBuff rejects it.
  if (sourceSize < 0 && source != nullptr) sourceSize = static_cast<int>(std::strlen(static_cast<const char *>(source)) + 1);
  int width = _nox_GetParamBuff(sourceSize, &destination, size);
  if (width <= 0) return width;
  std::memcpy(destination, source, static_cast<size_t>(sourceSize));
  return sourceSize;
}

// An exact-size value: only into a buffer of exactly its size.
int _nox_ExactRet(const void *source, int sourceSize, void *destination, int size) {
  // A buffer that is too large is refused here and one that is too small in _nox_DataRet: for a
  // 4-byte value, sizes 8 and 2 both return -4.
  if (destination != nullptr && size > sourceSize) return -sourceSize;
  return _nox_DataRet(source, sourceSize, destination, size);
}

int _nox_ExactSet(void *destination, int fieldSize, const void *source, int sourceSize) {
  if (source == nullptr && sourceSize != 0) return 0;
  // A null source of size 0 also arrives here and learns the field's size as a negative number.
  if (sourceSize != fieldSize) return -fieldSize;
  std::memcpy(destination, source, static_cast<size_t>(fieldSize));
  return fieldSize;
}

int _nox_DataSet(void *destination, int capacity, const void *source, int sourceSize) {
  if (source == nullptr || destination == nullptr) return 0;
  if (sourceSize == -4) sourceSize = static_cast<int>(std::strlen(static_cast<const char *>(source)) + 1);
  // Shorter data is accepted, and the rest of the destination keeps its old bytes. Unlike
  // _nox_ExactSet, a null source returns 0 even with size 0.
  if (sourceSize < 0 || sourceSize > capacity) return -capacity;
  std::memcpy(destination, source, static_cast<size_t>(sourceSize));
  return sourceSize;
}

int _nox_TextSet(char *destination, int capacity, const void *source, int sourceSize) {
  if (source == nullptr) return 0;
  if (sourceSize == -4) sourceSize = static_cast<int>(std::strlen(static_cast<const char *>(source)) + 1);
  // The last byte given must be the terminator, which keeps the stored text terminated: "abc" with
  // size 3 is refused and with size 4 accepted. The check comes before the copy, so a refusal
  // leaves the old text in place.
  if (sourceSize <= 0 || sourceSize > capacity || static_cast<const char *>(source)[sourceSize - 1] != '\0')
    return -capacity;
  std::memcpy(destination, source, static_cast<size_t>(sourceSize));
  return sourceSize;
}

// Accepts widths 1, 2, 4 and 8 that reach the minimum and returns the width it consumed. *out
// changes only on success.
int _nox_IntSet(int *out, const void *source, int sourceSize, int minimum) {
  int checked = ChkParamBuf(minimum, source, sourceSize);
  if (checked <= 0) return checked;
  int64_t value;
  if (!ReadWidth(source, sourceSize, true, &value)) return -minimum;
  *out = static_cast<int>(value);
  return sourceSize;
}

// Differs from _nox_IntSet in not extending the sign: a single byte 0xFF becomes 255 and not -1.
int _nox_U32Set(uint32_t *out, const void *source, int sourceSize, int minimum) {
  int checked = ChkParamBuf(minimum, source, sourceSize);
  if (checked <= 0) return checked;
  int64_t value;
  if (!ReadWidth(source, sourceSize, false, &value)) return -minimum;
  *out = static_cast<uint32_t>(value);
  return sourceSize;
}

int _nox_Bool8Set(uint8_t *out, const void *source, int sourceSize) {
  int checked = ChkParamBuf(1, source, sourceSize);
  if (checked <= 0) return checked;
  int64_t value;
  if (!ReadWidth(source, sourceSize, true, &value)) return -1;
  *out = value != 0 ? 1 : 0;
  return sourceSize;
}

namespace _nox {

int I64Set(int64_t *out, const void *source, int sourceSize, int minimum) {
  int checked = ChkParamBuf(minimum, source, sourceSize);
  if (checked <= 0) return checked;
  // Eight bytes are copied directly because ReadWidth would keep just the low 32 bits; narrower
  // sources are sign-extended.
  if (sourceSize == 8) {
    std::memcpy(out, source, 8);
    return 8;
  }
  int64_t value;
  if (!ReadWidth(source, sourceSize, true, &value)) return -minimum;
  *out = value;
  return sourceSize;
}

int LvlSet(int *out, const void *source, int sourceSize) {
  int value = 0;
  int got = _nox_IntSet(&value, source, sourceSize, 1);
  if (got <= 0) return got;
  // Levels run from 1 to 9. The value is read into a local first, so a rejected level leaves *out
  // as it was; 0 then means a bad value, while a negative result means a bad size.
  if (value < 1 || value > 9) return 0;
  *out = value;
  return got;
}

}  // namespace _nox

/* ---- Fields of the client settings ------------------------------------------------------ */

int _nox_InitFieldSetU8(nox_DarozuInit_t *record, uint8_t *field, int value) {
  auto *base = reinterpret_cast<uint8_t *>(record);
  if (record == nullptr || field < base || field >= base + sizeof *record) {
    PARAM_ASSERT("Invalid field location specified!");
    return -1;
  }
  // Takes both signed and unsigned spellings of a byte: -1 and 255 both store 0xFF, while 256 is
  // refused.
  if (value < -128 || value > 255) return -1;
  *field = static_cast<uint8_t>(value);
  return 0;
}

int _nox_InitFieldSetU32(nox_DarozuInit_t *record, uint32_t *field, uint32_t value) {
  auto *base = reinterpret_cast<uint8_t *>(record);
  auto *at = reinterpret_cast<uint8_t *>(field);
  // The whole field must lie inside the record, so the test uses its end; a field that starts in
  // the last three bytes is refused.
  if (record == nullptr || at < base || at + sizeof *field > base + sizeof *record) {
    PARAM_ASSERT("Invalid field location/size specified!");
    return -1;
  }
  std::memcpy(field, &value, sizeof value);
  return 0;
}

int _nox_U8SetDefault(uint8_t *field, int value) {
  if (field == nullptr || value < 0 || value > 255) return -1;
  // Zero counts as not set, so a 0 that was stored on purpose is replaced by the default as well.
  if (*field == 0) *field = static_cast<uint8_t>(value);
  return 0;
}

int _nox_DarozuInitSetInt0(int offset, int width, int value) {
  // Mode -1 returns the record even before the init has completed, so fields can be set early.
  nox_DarozuInit_t *record = _nox_GetDarozuInit(-1);
  if (offset < 0 || width <= 0 || offset + width > NOX_DAROZU_INIT_SIZE) {
    PARAM_ASSERT("Invalid field location/size specified!");
    return -1;
  }
  auto *at = reinterpret_cast<uint8_t *>(record) + offset;
  switch (width) {
    case 1:
      if (value < -128 || value > 255) return -1;
      *at = static_cast<uint8_t>(value);
      return 0;
    case 2:
      // The range covers signed and unsigned 16-bit values: -1 and 65535 store the same two bytes.
      // Width 4 needs no such test, as an int already fits.
      if (value < -32768 || value > 65535) return -1;
      {
        uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(at, &v, 2);
      }
      return 0;
    case 4:
      std::memcpy(at, &value, 4);
      return 0;
    default:
      PARAM_ASSERT("Invalid field size specified!");
      return -1;
  }
}
