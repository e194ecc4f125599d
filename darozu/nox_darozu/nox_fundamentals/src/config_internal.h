// The in-memory model of a configuration, shared by the units that build, read, save, load, print
// and copy configurations. Everything here runs under the configuration's semaphore (ConfigLock)
// unless said otherwise.
//
// A configuration (cfg_Config_t) owns a tree of groups; the root group is named "/". Each group
// keeps two splay bags ordered case-insensitively by name: its subgroups and its keys. A group's
// fallback names either the configuration that owns it (an ordinary group) or the group it
// overlays (a clone made by cfg_GroupClone); lookups that find nothing in an overlay go on in its
// source. Records come from the configuration's private heap when it has one, else from its
// memory provider.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "entry_guard.h"
#include "nox_config.h"
#include "nox_mem.h"
#include "nox_sem.h"
#include "nox_trees.h"

namespace cfg_internal {

constexpr uint32_t kConfigMagic = 0xCFBA1F5Fu;
// A group record while it is alive; deletion fills the record with kFreedFill before freeing it.
constexpr uint32_t kGroupLive = 0x47524F55u;
constexpr unsigned char kFreedFill = 0xFE;

// Stored type byte of a key: bits 0-3 the stored type (1..11), 0x10 declared without data, bits
// 5-7 the inline byte count minus 1 (types 9..11). 0xFF: a value being replaced.
constexpr uint8_t kTypeMask = 0x0F;
constexpr uint8_t kNoData = 0x10;
constexpr uint8_t kInlineShift = 5;
constexpr uint8_t kReplacing = 0xFF;
constexpr uint8_t kInlineU8ar = 9;
constexpr uint8_t kInlineAscii = 10;
constexpr uint8_t kInlineU32ar = 11;

// An EnumAscii payload: the 32-bit selection offset (from the payload's start; 0 nothing selected,
// else the start of a text), the allowed texts each with its NUL, and an empty text ending them.
// EnumAscii lists may exceed cfg_VALUE_MAX, up to this many payload bytes; every saved file
// therefore loads again.
constexpr uint32_t kEnumAsciiMax = 1u << 20;
// The deepest group nesting a file may describe.
constexpr uint32_t kNestingMax = 256;

}  // namespace cfg_internal

// A data block: the payload size shifted left by one (bit 0 clear), then the payload. Allocated
// with payload size + 4 bytes.
typedef struct cfg_Block_s {
  uint32_t sizeWord;
  unsigned char payload[1];
} cfg_Block_t;

#define CFG_BLOCK_BYTES(payloadSize) (offsetof(cfg_Block_t, payload) + (size_t)(payloadSize))

struct cfg_Group_s {
  nox_BagNode_t link;          // in the parent's subgroup bag
  uintptr_t fallback;          // the owning cfg_Config_t with bit 0 set, or the overlaid group
  nox_BagNode_t *subgroups;    // root of the subgroup bag
  nox_BagNode_t *keys;         // root of the key bag
  uint32_t live;               // kGroupLive while the record is in use
  char name[cfg_NAME_MAX + 1];  // allocated only as long as the name needs
};

struct cfg_Key_s {
  nox_BagNode_t link;   // in the owning group's key bag
  cfg_Block_t *block;   // types 1, 2, 3, 7, 8 with data
  uint32_t word;        // the value of types 4, 5, 6; the inline bytes of types 9, 10, 11
  uint8_t type;         // stored type byte (see cfg_internal::kTypeMask ...)
  char name[cfg_NAME_MAX + 1];  // allocated only as long as the name needs
};

struct cfg_Config_s {
  cfg_Group_t *root;
  uint32_t magic;                // cfg_internal::kConfigMagic while alive
  cfg_Group_t *protectedGroup;   // a group deletion must not free (merge/duplicate source)
  uint32_t protectedDeletes;     // deletions that met the protected group
  nox_Heap_t *heap;              // the private heap, or NULL
  nox_MemProvider_t *provider;   // records come from here when there is no heap
  nox_Sem_t sem;                 // recursive mutex over the whole tree
};

namespace cfg_internal {

/* ---- Handles ---------------------------------------------------------------------------- */

inline cfg_Group_t *HandleGroup(cfg_Handle_t h) { return reinterpret_cast<cfg_Group_t *>(h & ~uintptr_t(3)); }
inline int HandleMode(cfg_Handle_t h) { return static_cast<int>(h & 3); }
inline cfg_Handle_t MakeHandle(const cfg_Group_t *g, int mode) {
  return reinterpret_cast<uintptr_t>(g) | static_cast<uintptr_t>(mode & 3);
}

// The deleted-group test, then the group and its configuration. -9993 ("deleted group" reported)
// for a null, freed or foreign handle.
int OpenHandle(cfg_Handle_t h, cfg_Group_t **group, cfg_Config_t **config);
// The same test without a report.
int CheckHandle(cfg_Handle_t h, cfg_Group_t **group, cfg_Config_t **config);

/* ---- Groups ----------------------------------------------------------------------------- */

inline bool IsOverlay(const cfg_Group_t *g) { return (g->fallback & 1) == 0; }
inline cfg_Group_t *FallbackGroup(const cfg_Group_t *g) {
  return IsOverlay(g) ? reinterpret_cast<cfg_Group_t *>(g->fallback) : nullptr;
}
// The owning configuration: the end of the fallback chain.
cfg_Config_t *ConfigOf(const cfg_Group_t *g);
// The last group of the fallback chain.
cfg_Group_t *BaseOf(cfg_Group_t *g);

// A name of 1..32 letters, digits and ASCII punctuation other than '/' and '\'.
bool ValidName(const char *name, size_t length);
bool ValidName(const char *name);

// Case-insensitive order of names (the order of every bag).
int CompareNames(const char *a, const char *b);

// Subgroup or key of exactly that name directly in g (no fallbacks); NULL when missing.
cfg_Group_t *FindSubgroup(cfg_Group_t *g, const char *name);
cfg_Key_t *FindKey(cfg_Group_t *g, const char *name);

// Number of subgroups / keys directly in g.
uint32_t SubgroupCount(const cfg_Group_t *g);
uint32_t KeyCount(const cfg_Group_t *g);
// The index-th (case-insensitive name order) subgroup / key of g, or NULL.
cfg_Group_t *SubgroupAt(cfg_Group_t *g, uint32_t index);
cfg_Key_t *KeyAt(cfg_Group_t *g, uint32_t index);
// All subgroups / keys of g in name order, without restructuring the bags: callers may change
// other groups (not g's bags) while they walk the result.
std::vector<cfg_Group_t *> Subgroups(const cfg_Group_t *g);
std::vector<cfg_Key_t *> Keys(const cfg_Group_t *g);

// A new empty ordinary group (not yet in any bag). -9996 bad name, -9991 no memory.
int AllocGroup(cfg_Config_t *cfg, const char *name, size_t length, cfg_Group_t **out);
// Creates the subgroup `name` in parent. -9996, -9999 (one of that name exists; *out gets it),
// -9991.
int AddSubgroup(cfg_Config_t *cfg, cfg_Group_t *parent, const char *name, cfg_Group_t **out);
// Takes the subgroup out of parent's bag (it is not freed).
void UnlinkSubgroup(cfg_Group_t *parent, cfg_Group_t *child);
// Deletes every subgroup (recursively) and key of g; g itself stays.
void DeleteGroupContent(cfg_Config_t *cfg, cfg_Group_t *g);
// Deletes g's content and then g (which must no longer be in a bag). The protected group and
// groups of other configurations are reported and kept.
void DeleteGroup(cfg_Config_t *cfg, cfg_Group_t *g);

/* ---- Keys ------------------------------------------------------------------------------- */

// Creates the key `name` (no data, type byte 0) in g. -9996, -9999 (exists; *out gets it), -9991.
int AddKey(cfg_Config_t *cfg, cfg_Group_t *g, const char *name, cfg_Key_t **out);
// Takes the key out of g's bag and frees it with its data.
void DeleteKey(cfg_Config_t *cfg, cfg_Group_t *g, cfg_Key_t *key);

// The public type (1..8; inline forms as 1..3), the address and the size of a key's value. An
// EnumAscii gives its selected text as type 2. -9997 no data (the type is still given), -10000 a
// corrupt key (reported).
int KeyTypeAndData(const cfg_Key_t *key, int *type, const void **data, uint32_t *size);
// The public type of a key's stored type byte, data or not (0 for an unknown byte).
int PublicType(uint8_t typeByte);

// Stores a value given as the caller sees it (type 1..8, size as cfg_KeySet takes it after its
// checks: texts with their NUL counted, EnumAscii lists with their ending empty text). The new
// data block is made before the old one is freed: on failure (-9991, or -9994/-9996 for a bad
// EnumAscii list) the key keeps its old value.
int StoreValue(cfg_Config_t *cfg, cfg_Key_t *key, int type, const void *data, uint32_t size);
// Stores a value in its stored form: typeByte as kept in the key (stored type, no-data bit and
// inline count) and, when it has data, the payload (block types) or the 1..4 inline/word bytes.
// Made before the old value is freed, as StoreValue.
int StoreRaw(cfg_Config_t *cfg, cfg_Key_t *key, uint8_t typeByte, const void *payload, uint32_t size);
// Frees the key's data block, if any; the key keeps its type byte.
void FreeKeyData(cfg_Config_t *cfg, cfg_Key_t *key);

// Reads a key's value as cfg_KeyGet does: *type the public type; the value into buf when it fits
// *size (a Bool as 4 bytes 0 or 1), *size the value's size; -9994 when buf was given with a
// non-zero *size too small for it, -9997 no data.
int ReadKey(const cfg_Key_t *key, int *type, void *buf, uint32_t *size);
// cfg_KeyGet without the handle and mode checks: the key found from g through fallbacks (no
// overlay groups created), read by ReadKey. *type is 9 when nothing was found.
int GetValue(cfg_Config_t *cfg, cfg_Group_t *g, const char *keyPath, int *type, void *buf, uint32_t *size);

/* ---- Data blocks and raw memory ---------------------------------------------------------- */

void *Alloc(cfg_Config_t *cfg, size_t size);
void Free(cfg_Config_t *cfg, void *p, size_t size);
cfg_Block_t *AllocBlock(cfg_Config_t *cfg, uint32_t payloadSize);
void FreeBlock(cfg_Config_t *cfg, cfg_Block_t *block);
inline uint32_t BlockSize(const cfg_Block_t *b) { return b->sizeWord >> 1; }

/* ---- Paths ------------------------------------------------------------------------------ */

struct Found {
  cfg_Group_t *group = nullptr;   // the group found, or the group holding the key found
  cfg_Group_t *parent = nullptr;  // the group the found group was found in (NULL for the start)
  cfg_Key_t *key = nullptr;       // the key, when the path ended in one
};

// Resolves a '/'-separated path from start: groups, and a key at the end when allowKey. Overlay
// subgroups are created on the way when create. groupEnd, when given, is the '/' that ends the
// group part. -9996 bad component, -9998 not found, -10000 foreign group, -9991 no memory.
int ResolvePath(cfg_Config_t *cfg, cfg_Group_t *start, const char *path, bool allowKey, bool create,
                const char *groupEnd, Found *out);

enum : unsigned { kNoCreate = 1u, kNoFallback = 4u };
// Finds a key by its path from g along g's fallback chain (flags kNoCreate, kNoFallback). *found
// gets the key and the group that holds it. -9996, -9998, or a path failure.
int LookupKey(cfg_Config_t *cfg, cfg_Group_t *g, const char *keyPath, unsigned flags, Found *found);

/* ---- Locking ---------------------------------------------------------------------------- */

// Holds a configuration's semaphore for a scope (recursive: nested holds are fine).
class ConfigLock {
 public:
  explicit ConfigLock(cfg_Config_t *cfg) : sem_(cfg ? cfg->sem : nullptr) {
    if (sem_) nox_SemTake(sem_);
  }
  ~ConfigLock() {
    if (sem_) nox_SemGive(sem_);
  }
  ConfigLock(const ConfigLock &) = delete;
  ConfigLock &operator=(const ConfigLock &) = delete;

 private:
  nox_Sem_t sem_;
};

// Holds two configurations' semaphores, the lower address first, given back in reverse order.
class TwoConfigLock {
 public:
  TwoConfigLock(cfg_Config_t *a, cfg_Config_t *b) : first_(a < b ? a : b), second_(a < b ? b : a) {}

 private:
  ConfigLock first_;
  ConfigLock second_;
};

// Reports through nox_Assert with this unit's name.
void Report(int line, const char *text);

}  // namespace cfg_internal

#define CFG_REPORT(text) ::cfg_internal::Report(__LINE__, (text))

namespace cfg_internal {

// Every entry runs its body through this: what the standard containers may throw becomes
// cfg_E_NO_MEMORY, reported, so no exception leaves the library.
template <typename F>
int Guarded(F &&body) {
  return _nox::GuardEntry(cfg_E_NO_MEMORY, std::forward<F>(body), [](bool) { Report(__LINE__, "allocation failed"); });
}

// Opens the handle and answers body(cfg, g), guarded and under the configuration's lock; a
// failure of the handle is answered as it is.
template <typename F>
int WithGroup(cfg_Handle_t h, F &&body) {
  cfg_Group_t *g;
  cfg_Config_t *cfg;
  int rc = OpenHandle(h, &g, &cfg);
  if (rc != 0) return rc;
  return Guarded([&] {
    ConfigLock lock(cfg);
    return body(cfg, g);
  });
}

// The accessors' common road: as WithGroup, finding the key at keyPath (LookupKey flags) first
// and answering body(cfg, g, found); a failure of the look-up is answered as it is.
template <typename F>
int WithKey(cfg_Handle_t h, const char *keyPath, unsigned lookupFlags, F &&body) {
  return WithGroup(h, [&](cfg_Config_t *cfg, cfg_Group_t *g) {
    Found f;
    int r = LookupKey(cfg, g, keyPath, lookupFlags, &f);
    if (r != 0) return r;
    return body(cfg, g, f);
  });
}

}  // namespace cfg_internal
