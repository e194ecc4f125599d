// Configurations: the tree of groups and keys, handles and their modes, names and paths, overlay
// groups, deletion and enumeration by index.
#include <cstring>
#include <exception>

#include "config_internal.h"
#include "nox_report.h"
#include "nox_task.h"

namespace cfg_internal {

// Keeps a configuration as a tree of groups, each with sorted bags of subgroups and keys, and
// gives callers handles that pair a group with an access mode. The public cfg_ calls first check
// handle and mode, then work on the tree through helpers such as ResolvePath and LookupKey. An
// overlay group points to a fallback group: reads that miss in the overlay go on there, while
// resolving with creation gives the overlay groups of its own. A base group's fallback word holds
// the configuration with the low bit set, so every chain of fallbacks ends at its configuration.
void Report(int line, const char *text) { nox_Assert(line, "config", text); }

namespace {

constexpr uintptr_t kFreedWord = static_cast<uintptr_t>(0xFDFDFDFDFDFDFDFDull);

// The name is stored inline at the end of the record, so a record's size follows from its name: a
// three-letter name adds 4 bytes, NUL included. Deletion computes the size again from the name, so
// a stored name must never change its length.
size_t GroupBytes(size_t nameLength) { return offsetof(cfg_Group_t, name) + nameLength + 1; }
size_t KeyBytes(size_t nameLength) { return offsetof(cfg_Key_t, name) + nameLength + 1; }

int LowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// A bag node is cast straight to its record, so the link has to be the first member of a group and
// of a key. That also lets a null node from a failed find come out as a null record.
inline cfg_Group_t *AsGroup(const nox_BagNode_t *n) {
  return reinterpret_cast<cfg_Group_t *>(const_cast<nox_BagNode_t *>(n));
}
inline cfg_Key_t *AsKey(const nox_BagNode_t *n) { return reinterpret_cast<cfg_Key_t *>(const_cast<nox_BagNode_t *>(n)); }

int NameVsGroup(const void *key, const nox_BagNode_t *node, void *) {
  return CompareNames(static_cast<const char *>(key), AsGroup(node)->name);
}
int GroupVsGroup(const void *key, const nox_BagNode_t *node, void *) {
  return CompareNames(AsGroup(static_cast<const nox_BagNode_t *>(key))->name, AsGroup(node)->name);
}
int NameVsKey(const void *key, const nox_BagNode_t *node, void *) {
  return CompareNames(static_cast<const char *>(key), AsKey(node)->name);
}
int KeyVsKey(const void *key, const nox_BagNode_t *node, void *) {
  return CompareNames(AsKey(static_cast<const nox_BagNode_t *>(key))->name, AsKey(node)->name);
}

// A group keeps only the roots of its bags: a bag descriptor is set up around a root for one
// operation and the (possibly restructured) root stored back.
class BagOn {
 public:
  BagOn(nox_BagNode_t **slot, nox_BagCompare_t compare) : slot_(slot) {
    bag_.root = *slot;
    // The root's size counts its whole tree, so the count needs no storage of its own in the
    // group; an empty bag has a null root and count 0.
    bag_.count = *slot ? (*slot)->size : 0;
    bag_.compare = compare;
    bag_.context = nullptr;
  }
  // Finds go through here too, since even a lookup may move another node to the root. The slot is
  // stale until this runs, so two of these must not work on the same slot at once.
  ~BagOn() { *slot_ = bag_.root; }
  nox_Bag_t *operator->() { return &bag_; }
  nox_Bag_t *get() { return &bag_; }

 private:
  nox_BagNode_t **slot_;
  nox_Bag_t bag_;
};

// Collects the nodes in name order with a stack of its own, so a deep, lopsided tree does not use
// up the call stack. Deletion relies on the list being complete before the first record is freed,
// as the links are gone after that.
void InOrder(nox_BagNode_t *root, std::vector<nox_BagNode_t *> *out) {
  std::vector<nox_BagNode_t *> stack;
  nox_BagNode_t *n = root;
  while (n != nullptr || !stack.empty()) {
    while (n != nullptr) {
      stack.push_back(n);
      n = n->left;
    }
    n = stack.back();
    stack.pop_back();
    out->push_back(n);
    n = n->right;
  }
}

// A record starts with its bag node, whose first word is taken as a sign of life: an odd value or
// the fill pattern cannot be a pointer to an aligned record.
bool RecordLooksFreed(const void *record) {
  uintptr_t first;
  std::memcpy(&first, record, sizeof first);
  return (first & 1) != 0 || first == kFreedWord;
}

// Follows the fallbacks from the handle's group to its base and requires each group on the way to
// be live, so an overlay is refused once a group beneath it is deleted. The group given back is
// the handle's own, not the base; the outputs are written only on success.
int CheckHandleImpl(cfg_Handle_t h, cfg_Group_t **group, cfg_Config_t **config) {
  cfg_Group_t *g = HandleGroup(h);
  if (g == nullptr) return cfg_E_DELETED_GROUP;
  const cfg_Group_t *x = g;
  for (;;) {
    if (x->live != kGroupLive || RecordLooksFreed(x)) return cfg_E_DELETED_GROUP;
    if (!IsOverlay(x)) break;
    x = FallbackGroup(x);
  }
  auto *cfg = reinterpret_cast<cfg_Config_t *>(x->fallback & ~uintptr_t(1));
  if (cfg == nullptr || cfg->magic != kConfigMagic) return cfg_E_DELETED_GROUP;
  if (group) *group = g;
  if (config) *config = cfg;
  return 0;
}

}  // namespace

int CheckHandle(cfg_Handle_t h, cfg_Group_t **group, cfg_Config_t **config) { return CheckHandleImpl(h, group, config); }

int OpenHandle(cfg_Handle_t h, cfg_Group_t **group, cfg_Config_t **config) {
  int rc = CheckHandleImpl(h, group, config);
  if (rc != 0) CFG_REPORT("deleted group");
  return rc;
}

/* ---- Memory ----------------------------------------------------------------------------- */

void *Alloc(cfg_Config_t *cfg, size_t size) {
  // The heap takes its sizes as int. This limit lies below the largest int, so the cast in the
  // next line cannot turn negative; the provider gets the same limit.
  if (size > 0x7FFFFF00u) return nullptr;
  if (cfg->heap) return nox_HeapAlloc(cfg->heap, static_cast<int>(size));
  return cfg->provider->procs->alloc(cfg->provider, size);
}

// The size must be the one given to Alloc, because the heap is told it again; the provider needs
// only the pointer. Callers work it out from the name or the block's size word.
void Free(cfg_Config_t *cfg, void *p, size_t size) {
  if (p == nullptr) return;
  if (cfg->heap) {
    nox_HeapFree(cfg->heap, p, static_cast<int>(size));
  } else {
    cfg->provider->procs->free(cfg->provider, p);
  }
}

cfg_Block_t *AllocBlock(cfg_Config_t *cfg, uint32_t payloadSize) {
  auto *b = static_cast<cfg_Block_t *>(Alloc(cfg, CFG_BLOCK_BYTES(payloadSize)));
  // The size is kept doubled, which leaves the low bit clear: a payload of 5 bytes is stored as
  // 10.
  if (b) b->sizeWord = payloadSize << 1;
  return b;
}

void FreeBlock(cfg_Config_t *cfg, cfg_Block_t *block) {
  if (block) Free(cfg, block, CFG_BLOCK_BYTES(BlockSize(block)));
}

/* ---- Names ------------------------------------------------------------------------------ */

bool ValidName(const char *name, size_t length) {
  if (name == nullptr || length == 0 || length > cfg_NAME_MAX) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // Refuses control characters, the space, DEL and every byte above it. The slash has to stay
    // out of names because ResolvePath splits paths at it.
    if (c <= ' ' || c >= 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

// Counting stops one past the limit, so an overlong name comes out as cfg_NAME_MAX + 1 and is
// refused without being read to its end.
bool ValidName(const char *name) { return name != nullptr && ValidName(name, strnlen(name, cfg_NAME_MAX + 1)); }

// Orders names without regard to ASCII case, so "Net" and "NET" are one name in a bag. Letters
// count as lower case: '_' (95) sorts before 'Z', which is compared as 'z' (122). The bags are
// sorted by this order, so changing it would also change every index-based enumeration.
int CompareNames(const char *a, const char *b) {
  for (;; ++a, ++b) {
    int ca = LowerAscii(static_cast<unsigned char>(*a)), cb = LowerAscii(static_cast<unsigned char>(*b));
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
}

/* ---- Groups ----------------------------------------------------------------------------- */

cfg_Config_t *ConfigOf(const cfg_Group_t *g) {
  while (IsOverlay(g)) g = FallbackGroup(g);
  return reinterpret_cast<cfg_Config_t *>(g->fallback & ~uintptr_t(1));
}

cfg_Group_t *BaseOf(cfg_Group_t *g) {
  while (IsOverlay(g)) g = FallbackGroup(g);
  return g;
}

// Looks in this group alone and does not follow its fallback; that is left to ResolvePath and
// LookupKey.
cfg_Group_t *FindSubgroup(cfg_Group_t *g, const char *name) {
  BagOn bag(&g->subgroups, NameVsGroup);
  return AsGroup(nox_BagFind(bag.get(), name));
}

cfg_Key_t *FindKey(cfg_Group_t *g, const char *name) {
  BagOn bag(&g->keys, NameVsKey);
  return AsKey(nox_BagFind(bag.get(), name));
}

uint32_t SubgroupCount(const cfg_Group_t *g) { return g->subgroups ? g->subgroups->size : 0; }
uint32_t KeyCount(const cfg_Group_t *g) { return g->keys ? g->keys->size : 0; }

// The index is a position in name order, so adding or deleting a sibling can shift it. Callers
// take null as the end of the enumeration.
cfg_Group_t *SubgroupAt(cfg_Group_t *g, uint32_t index) {
  BagOn bag(&g->subgroups, GroupVsGroup);
  return AsGroup(nox_BagFindByRank(bag.get(), index));
}

cfg_Key_t *KeyAt(cfg_Group_t *g, uint32_t index) {
  BagOn bag(&g->keys, KeyVsKey);
  return AsKey(nox_BagFindByRank(bag.get(), index));
}

std::vector<cfg_Group_t *> Subgroups(const cfg_Group_t *g) {
  std::vector<nox_BagNode_t *> nodes;
  nodes.reserve(SubgroupCount(g));
  InOrder(g->subgroups, &nodes);
  std::vector<cfg_Group_t *> out;
  out.reserve(nodes.size());
  for (auto *n : nodes) out.push_back(AsGroup(n));
  return out;
}

std::vector<cfg_Key_t *> Keys(const cfg_Group_t *g) {
  std::vector<nox_BagNode_t *> nodes;
  nodes.reserve(KeyCount(g));
  InOrder(g->keys, &nodes);
  std::vector<cfg_Key_t *> out;
  out.reserve(nodes.size());
  for (auto *n : nodes) out.push_back(AsKey(n));
  return out;
}

int AllocGroup(cfg_Config_t *cfg, const char *name, size_t length, cfg_Group_t **out) {
  *out = nullptr;
  if (!ValidName(name, length)) return cfg_E_BAD_NAME;
  auto *g = static_cast<cfg_Group_t *>(Alloc(cfg, GroupBytes(length)));
  if (g == nullptr) {
    CFG_REPORT("allocation failed");
    return cfg_E_NO_MEMORY;
  }
  // Zeroing gives the bags null roots and ends the copied name with its NUL.
  std::memset(g, 0, GroupBytes(length));
  std::memcpy(g->name, name, length);
  // A new group starts as a base group that belongs to the configuration. Callers that want an
  // overlay replace this word with a plain group pointer, whose low bit is clear.
  g->fallback = reinterpret_cast<uintptr_t>(cfg) | 1;
  g->live = kGroupLive;
  *out = g;
  return 0;
}

// The name must not be null, as it is measured before it is checked. On cfg_E_EXISTS the output
// still gives the group already there. Only the parent itself is searched, so an overlay can be
// given a subgroup that its base has too; that new group is a base group without a fallback.
int AddSubgroup(cfg_Config_t *cfg, cfg_Group_t *parent, const char *name, cfg_Group_t **out) {
  *out = nullptr;
  size_t length = strnlen(name, cfg_NAME_MAX + 1);
  if (!ValidName(name, length)) return cfg_E_BAD_NAME;
  if (cfg_Group_t *existing = FindSubgroup(parent, name)) {
    *out = existing;
    return cfg_E_EXISTS;
  }
  cfg_Group_t *g;
  int rc = AllocGroup(cfg, name, length, &g);
  if (rc != 0) return rc;
  BagOn bag(&parent->subgroups, GroupVsGroup);
  if (nox_BagAdd(bag.get(), &g->link) != nullptr) {
    CFG_REPORT("Unexpectedly found a match");
    Free(cfg, g, GroupBytes(length));
    return cfg_E_INTERNAL;
  }
  *out = g;
  return 0;
}

void UnlinkSubgroup(cfg_Group_t *parent, cfg_Group_t *child) {
  // The bag compares the removed node with others while it restructures: remove by node.
  BagOn bag(&parent->subgroups, GroupVsGroup);
  nox_BagNode_t *removed = nox_BagRemove(bag.get(), &child->link);
  if (removed != &child->link) CFG_REPORT("");
}

void DeleteGroupContent(cfg_Config_t *cfg, cfg_Group_t *g) {
  // Subgroups returns a copy of the list, so each DeleteGroup may free its record without
  // disturbing the loop. The roots are cleared afterwards, since the group itself may survive its
  // content.
  for (cfg_Group_t *sub : Subgroups(g)) DeleteGroup(cfg, sub);
  g->subgroups = nullptr;
  for (cfg_Key_t *key : Keys(g)) {
    FreeKeyData(cfg, key);
    size_t bytes = KeyBytes(strlen(key->name));
    std::memset(key, kFreedFill, bytes);
    Free(cfg, key, bytes);
  }
  g->keys = nullptr;
}

void DeleteGroup(cfg_Config_t *cfg, cfg_Group_t *g) {
  DeleteGroupContent(cfg, g);
  // ConfigOf follows the fallbacks, so the groups beneath an overlay must still exist when the
  // overlay is deleted.
  if (ConfigOf(g) != cfg) {
    CFG_REPORT("deleting bad group");
    return;
  }
  // The protected group loses its content but keeps its record, and the attempt is counted.
  // Callers here that mean to delete any group clear protectedGroup first.
  if (g == cfg->protectedGroup) {
    CFG_REPORT("deleting bad group");
    ++cfg->protectedDeletes;
    return;
  }
  // The length has to be taken before the fill overwrites the name. The fill also wipes the live
  // mark that CheckHandleImpl looks for.
  size_t bytes = GroupBytes(strlen(g->name));
  std::memset(g, kFreedFill, bytes);
  Free(cfg, g, bytes);
}

/* ---- Keys ------------------------------------------------------------------------------- */

int AddKey(cfg_Config_t *cfg, cfg_Group_t *g, const char *name, cfg_Key_t **out) {
  *out = nullptr;
  size_t length = strnlen(name, cfg_NAME_MAX + 1);
  if (!ValidName(name, length)) return cfg_E_BAD_NAME;
  if (cfg_Key_t *existing = FindKey(g, name)) {
    *out = existing;
    return cfg_E_EXISTS;
  }
  auto *key = static_cast<cfg_Key_t *>(Alloc(cfg, KeyBytes(length)));
  if (key == nullptr) {
    CFG_REPORT("allocation failed");
    return cfg_E_NO_MEMORY;
  }
  // The type byte is left at 0, which KeyTypeAndData rejects as an internal error, so the caller
  // must store a value before the key is read.
  std::memset(key, 0, KeyBytes(length));
  std::memcpy(key->name, name, length);
  BagOn bag(&g->keys, KeyVsKey);
  if (nox_BagAdd(bag.get(), &key->link) != nullptr) {
    CFG_REPORT("Unexpectedly found a match");
    Free(cfg, key, KeyBytes(length));
    return cfg_E_INTERNAL;
  }
  *out = key;
  return 0;
}

// The key leaves its bag before anything is freed, because the removal still needs its link and
// compares names. If the bag gives back another node, nothing is freed.
void DeleteKey(cfg_Config_t *cfg, cfg_Group_t *g, cfg_Key_t *key) {
  {
    BagOn bag(&g->keys, KeyVsKey);
    if (nox_BagRemove(bag.get(), &key->link) != &key->link) {
      CFG_REPORT("");
      return;
    }
  }
  FreeKeyData(cfg, key);
  size_t bytes = KeyBytes(strlen(key->name));
  std::memset(key, kFreedFill, bytes);
  Free(cfg, key, bytes);
}

// Leaves the type byte and the word as they are; a caller that keeps the key has to set both, or
// the key would claim a block it no longer has.
void FreeKeyData(cfg_Config_t *cfg, cfg_Key_t *key) {
  FreeBlock(cfg, key->block);
  key->block = nullptr;
}

// Maps a stored type to the one callers see: the flag bits go, and the inline forms 9 to 11 become
// 1 to 3, so 10 gives 2. Anything outside 1 to 11, or a key marked kReplacing, gives 0.
int PublicType(uint8_t typeByte) {
  int t = typeByte & kTypeMask;
  if (typeByte == kReplacing || t < 1 || t > 11) return 0;
  return t > 8 ? t - 8 : t;
}

// Finds a value without copying it: the pointer leads into the key or its block and holds only
// until the key is next stored or deleted. The type is set even when the answer is cfg_E_NO_DATA,
// so a caller can learn the type of a key without a value.
int KeyTypeAndData(const cfg_Key_t *key, int *type, const void **data, uint32_t *size) {
  uint8_t tb = key->type;
  int st = tb & kTypeMask;
  *data = nullptr;
  *size = 0;
  if (tb == kReplacing || st < 1 || st > 11) {
    *type = cfg_T_None;
    CFG_REPORT("");
    return cfg_E_INTERNAL;
  }
  *type = st == cfg_T_EnumAscii ? cfg_T_Ascii : PublicType(tb);
  if (tb & kNoData) return cfg_E_NO_DATA;
  switch (st) {
    case cfg_T_u32:
    case cfg_T_Bool:
    case cfg_T_Float:
      *data = &key->word;
      *size = 4;
      return 0;
    case kInlineU8ar:
    case kInlineAscii:
    case kInlineU32ar:
      *data = &key->word;
      *size = ((tb >> kInlineShift) & 7u) + 1;
      if (*size <= 4) return 0;
      *data = nullptr;
      *size = 0;
      CFG_REPORT("corrupt data");
      return cfg_E_INTERNAL;
    default:
      break;
  }
  if (key->block == nullptr) {
    CFG_REPORT("corrupt data");
    return cfg_E_INTERNAL;
  }
  uint32_t n = BlockSize(key->block);
  const unsigned char *p = key->block->payload;
  if (st != cfg_T_EnumAscii) {
    *data = p;
    *size = n;
    return 0;
  }
  // The payload begins with the offset of the selected text, counted from the payload's start. For
  // "on" and "off" the texts lie at 4 and 7, so an offset of 7 gives "off" with size 4, NUL
  // included. Offset 0 means that nothing is selected; an offset into the first four bytes, past
  // the end, or to a text without a NUL counts as corrupt.
  uint32_t selection = 0;
  if (n >= 4) std::memcpy(&selection, p, 4);
  if (selection == 0) return cfg_E_NO_DATA;
  const void *nul = selection >= 4 && selection < n ? std::memchr(p + selection, 0, n - selection) : nullptr;
  if (nul == nullptr) {
    CFG_REPORT("corrupt data");
    return cfg_E_INTERNAL;
  }
  *data = p + selection;
  *size = static_cast<uint32_t>(static_cast<const unsigned char *>(nul) - (p + selection)) + 1;
  return 0;
}

// Without a buffer, or with room 0, this is a size query: it succeeds and reports the bytes
// needed. A buffer that is too small gets nothing: room for 8 with a 12-byte value gives
// cfg_E_SIZE and sets the size to 12.
int ReadKey(const cfg_Key_t *key, int *type, void *buf, uint32_t *size) {
  const void *data;
  uint32_t n;
  int rc = KeyTypeAndData(key, type, &data, &n);
  if (rc != 0) return rc;
  uint32_t truth;
  if ((key->type & kTypeMask) == cfg_T_Bool) {
    // A boolean reads as exactly 0 or 1 whatever word was stored, so a stored 7 comes back as 1.
    truth = key->word != 0;
    data = &truth;
  }
  uint32_t room = size ? *size : 0;
  if (buf != nullptr && room >= n) {
    std::memcpy(buf, data, n);
    *size = n;
    return 0;
  }
  if (size) *size = n;
  return buf != nullptr && room != 0 ? cfg_E_SIZE : 0;
}

// Stores a value under a ready-made type byte, flags included. All checks and the allocation come
// before the old value is released, so a failure leaves the key as it was.
int StoreRaw(cfg_Config_t *cfg, cfg_Key_t *key, uint8_t typeByte, const void *payload, uint32_t size) {
  int st = typeByte & kTypeMask;
  if (typeByte == kReplacing || st < 1 || st > 11) {
    CFG_REPORT("data corruption?");
    return cfg_E_INTERNAL;
  }
  if (typeByte & kNoData) {
    FreeKeyData(cfg, key);
    key->word = 0;
    key->type = typeByte;
    return 0;
  }
  switch (st) {
    case cfg_T_u8ar:
    case cfg_T_Ascii:
    case cfg_T_u32ar:
    case cfg_T_f32ar:
    case cfg_T_EnumAscii: {
      cfg_Block_t *b = AllocBlock(cfg, size);
      if (b == nullptr) return cfg_E_NO_MEMORY;
      // Copying before FreeKeyData also lets the payload point into the key's present block.
      if (size) std::memcpy(b->payload, payload, size);
      FreeKeyData(cfg, key);
      key->block = b;
      key->word = 0;
      key->type = typeByte;
      return 0;
    }
    default: {
      bool inlineForm = st >= kInlineU8ar;
      // An inline form must have length bits that agree with the size, as KeyTypeAndData later
      // relies on the bits alone; the plain scalars take exactly 4 bytes.
      if (size > 4 || (inlineForm && ((typeByte >> kInlineShift) & 7u) + 1 != size) || (!inlineForm && size != 4)) {
        CFG_REPORT("data corruption?");
        return cfg_E_INTERNAL;
      }
      uint32_t word = 0;
      if (size) std::memcpy(&word, payload, size);
      FreeKeyData(cfg, key);
      key->word = word;
      key->type = typeByte;
      return 0;
    }
  }
}

int StoreValue(cfg_Config_t *cfg, cfg_Key_t *key, int type, const void *data, uint32_t size) {
  switch (type) {
    case cfg_T_u32:
    case cfg_T_Bool:
    case cfg_T_Float:
      if (size != 4) return cfg_E_SIZE;
      return StoreRaw(cfg, key, static_cast<uint8_t>(type), data, 4);
    case cfg_T_u8ar:
    case cfg_T_Ascii:
    case cfg_T_u32ar:
      // Arrays and texts of 1 to 4 bytes go into the key's word and need no block. The stored type
      // is the public one plus 8, with the size minus one in the length bits. A u32 array fits
      // only with one element, and an empty value takes a block of size 0.
      if (size >= 1 && size <= 4 && (type != cfg_T_u32ar || size == 4)) {
        return StoreRaw(cfg, key, static_cast<uint8_t>((type + 8) | ((size - 1) << kInlineShift)), data, size);
      }
      return StoreRaw(cfg, key, static_cast<uint8_t>(type), data, size);
    case cfg_T_f32ar:
      return StoreRaw(cfg, key, cfg_T_f32ar, data, size);
    case cfg_T_EnumAscii: {
      const char *p = static_cast<const char *>(data);
      if (p == nullptr || *p == '\0') {
        CFG_REPORT("no strings given");
        return cfg_E_SIZE;
      }
      // The input is a run of texts ended by an empty one, and the size argument is not used. The
      // total starts with the 4 offset bytes: "on" and "off" make 4 + 3 + 4, and the end mark
      // brings it to 12. The limit is tested with that last byte already counted.
      size_t total = 4;
      for (const char *t = p; *t; t += strlen(t) + 1) {
        size_t n = strnlen(t, cfg_VALUE_MAX);
        if (n >= cfg_VALUE_MAX) {
          CFG_REPORT("string too long");
          return cfg_E_SIZE;
        }
        total += n + 1;
        if (total + 1 > kEnumAsciiMax) {
          CFG_REPORT("string too long");
          return cfg_E_SIZE;
        }
      }
      total += 1;  // the empty text that ends the list
      cfg_Block_t *b = AllocBlock(cfg, static_cast<uint32_t>(total));
      if (b == nullptr) return cfg_E_NO_MEMORY;
      // The first text follows the offset directly, so a new list starts with its first entry
      // selected.
      uint32_t selection = 4;
      std::memcpy(b->payload, &selection, 4);
      std::memcpy(b->payload + 4, p, total - 4);
      FreeKeyData(cfg, key);
      key->block = b;
      key->word = 0;
      key->type = cfg_T_EnumAscii;
      return 0;
    }
    default:
      return cfg_E_TYPE;
  }
}

/* ---- Paths ------------------------------------------------------------------------------ */

int ResolvePath(cfg_Config_t *cfg, cfg_Group_t *start, const char *path, bool allowKey, bool create,
                const char *groupEnd, Found *out) {
  *out = Found{};
  if (path == nullptr) return cfg_E_BAD_NAME;
  cfg_Group_t *cur = start;
  const char *p = path;
  char name[cfg_NAME_MAX + 1];
  for (;;) {
    const char *q = p;
    while (*q && *q != '/') ++q;
    size_t length = static_cast<size_t>(q - p);
    // An empty part is an error, so a leading slash, a doubled one or a trailing one is refused.
    if (length == 0 || length > cfg_NAME_MAX) return cfg_E_BAD_NAME;
    // groupEnd lets LookupKey stop before the key's name: in "net/eth/mtu" it points to the second
    // slash, and "eth" is the last group.
    bool last = *q == '\0' || q == groupEnd;
    std::memcpy(name, p, length);
    name[length] = '\0';

    cfg_Group_t *found;
    for (;;) {
      found = FindSubgroup(cur, name);
      if (found) break;
      if (last && allowKey) {
        if (cfg_Key_t *key = FindKey(cur, name)) {
          out->group = cur;
          out->key = key;
          return 0;
        }
      }
      // Only an overlay gets further here; in a base group a missing name is final, even with
      // creation asked for.
      cfg_Group_t *fb = FallbackGroup(cur);
      if (fb == nullptr) return cfg_E_NOT_FOUND;
      if (!create) {
        // A search without creation moves down to the fallback and stays there for the rest of the
        // path, so the group it finds may belong to the base.
        cur = fb;
        continue;
      }
      cfg_Group_t *g;
      int rc = AllocGroup(cfg, name, length, &g);
      if (rc != 0) return rc;
      Found source;
      // The new group gets the fallback's group of the same name beneath it, so reads still see
      // the old values while writes stay in the overlay. The recursion does the same in every
      // overlay further down. If the name exists nowhere below, the new group simply stays a base
      // group.
      if (ResolvePath(cfg, fb, name, false, true, nullptr, &source) == 0) g->fallback = reinterpret_cast<uintptr_t>(source.group);
      BagOn bag(&cur->subgroups, GroupVsGroup);
      nox_BagAdd(bag.get(), &g->link);
      found = g;
      break;
    }
    if (!last) {
      cur = found;
      p = q + 1;
      continue;
    }
    if (ConfigOf(found) != cfg) {
      CFG_REPORT("group must have been corrupted");
      return cfg_E_INTERNAL;
    }
    out->group = found;
    // This is the group whose bag really holds the result, possibly a fallback of the start;
    // cfg_GroupDelete needs it for unlinking.
    out->parent = cur;
    return 0;
  }
}

int LookupKey(cfg_Config_t *cfg, cfg_Group_t *g, const char *keyPath, unsigned flags, Found *found) {
  *found = Found{};
  if (keyPath == nullptr) return cfg_E_BAD_NAME;
  const char *slash = strrchr(keyPath, '/');
  const char *keyName = slash ? slash + 1 : keyPath;
  size_t length = strnlen(keyName, cfg_NAME_MAX + 1);
  if (length == 0 || length > cfg_NAME_MAX) return cfg_E_BAD_NAME;
  // The whole path is tried again at each level, so the nearest overlay that has the key wins. If
  // an overlay lacks "net/mtu", whether the group or just the key is missing, its fallback is
  // asked next. An error from the path is returned only at the last level.
  for (cfg_Group_t *G = g; G != nullptr; G = FallbackGroup(G)) {
    bool last = (flags & kNoFallback) || !IsOverlay(G);
    cfg_Group_t *R = G;
    if (slash) {
      Found f;
      // Unless kNoCreate is given, this leaves the groups of the path in the overlay even when the
      // key is then found further down.
      int rc = ResolvePath(cfg, G, keyPath, false, !(flags & kNoCreate), slash, &f);
      if (rc != 0) {
        if (last) return rc;
        continue;
      }
      R = f.group;
    }
    if (cfg_Key_t *key = FindKey(R, keyName)) {
      found->group = R;
      found->key = key;
      return 0;
    }
    if (last) return cfg_E_NOT_FOUND;
  }
  return cfg_E_NOT_FOUND;
}

int GetValue(cfg_Config_t *cfg, cfg_Group_t *g, const char *keyPath, int *type, void *buf, uint32_t *size) {
  *type = cfg_T_None;
  Found f;
  // Reading must not change the tree, so no overlay groups are made on the way.
  int rc = LookupKey(cfg, g, keyPath, kNoCreate, &f);
  if (rc != 0) return rc;
  return ReadKey(f.key, type, buf, size);
}

}  // namespace cfg_internal

using namespace cfg_internal;

namespace {


// Guards calls that add or remove groups, which is why modify-existing-only is refused along with
// read-only.
int RefuseReadOnly(int mode) {
  if (mode == cfg_ACCESS_READ_ONLY || mode == cfg_ACCESS_MODIFY_EXISTING_ONLY) {
    CFG_REPORT("read-only access");
    return cfg_E_READ_ONLY;
  }
  return 0;
}

int RefuseWriteOnly(int mode) {
  if (mode == cfg_ACCESS_WRITE_ONLY) {
    CFG_REPORT("write-only access");
    return cfg_E_WRITE_ONLY;
  }
  return 0;
}

void DestroyConfig(cfg_Config_t *cfg) {
  // The semaphore is copied out because the configuration that holds it is gone before it is given
  // back.
  nox_Sem_t sem = cfg->sem;
  nox_SemTake(sem);
  if (cfg->heap == nullptr) {
    // A protected root would be emptied but not freed.
    cfg->protectedGroup = nullptr;
    DeleteGroup(cfg, cfg->root);
    cfg->magic = ~kConfigMagic;
    Free(cfg, cfg, sizeof *cfg);
  } else {
    cfg->magic = ~kConfigMagic;
    // The configuration record and all its groups, keys and blocks come from this heap, so
    // destroying it frees them at once without walking the tree.
    nox_HeapDestroy(cfg->heap);
  }
  nox_SemGive(sem);
  nox_SemDestroy(sem);
}

int GroupHandleAs(cfg_Handle_t h, const char *path, cfg_Handle_t *out, int mode) {
  cfg_Group_t *g;
  cfg_Config_t *cfg;
  int rc = OpenHandle(h, &g, &cfg);
  if (rc == 0) rc = RefuseWriteOnly(HandleMode(h));
  if (rc != 0) return rc;
  if (path == nullptr) {
    // A null path gives a second handle to the same group, with the mode asked for.
    if (out) *out = MakeHandle(g, mode);
    return 0;
  }
  return Guarded([&] {
    ConfigLock lock(cfg);
    Found f;
    // Through an overlay, any mode but read-only creates the overlay's own groups along the path,
    // so later writes do not reach the base. A read-only handle may refer to a group of the
    // fallback.
    int r = ResolvePath(cfg, g, path, false, mode != cfg_ACCESS_READ_ONLY, nullptr, &f);
    if (r == 0 && out) *out = MakeHandle(f.group, mode);
    return r;
  });
}

// Reads the index-th key of the base group: directly when g is the base, else through g so that
// overlay values win.
int KeyByIndex(cfg_Config_t *cfg, cfg_Group_t *g, uint32_t index, char *nameBuf, int *type, void *valueBuf,
               uint32_t *size) {
  // The base's keys set the numbering, so a key that exists only in an overlay is not listed.
  cfg_Group_t *base = BaseOf(g);
  cfg_Key_t *key = KeyAt(base, index);
  if (key == nullptr) return cfg_E_NOT_FOUND;
  // The buffer needs room for cfg_NAME_MAX + 1 bytes. The name is given even if reading the value
  // then fails.
  if (nameBuf) std::strcpy(nameBuf, key->name);
  if (g == base) return ReadKey(key, type, valueBuf, size);
  return GetValue(cfg, g, key->name, type, valueBuf, size);
}

}  // namespace

int cfg_Create(nox_MemProvider_t *provider, int useHeap, cfg_Handle_t *root) {
  if (root) *root = 0;
  if (provider == nullptr) provider = nox_OsMemory();
  nox_Heap_t *heap = nullptr;
  if (useHeap && (nox_HeapCreate(0, 0, provider, &heap) == 0 || heap == nullptr)) return cfg_E_NO_MEMORY;
  auto *cfg = static_cast<cfg_Config_t *>(heap ? nox_HeapAlloc(heap, sizeof(cfg_Config_t))
                                               : provider->procs->alloc(provider, sizeof(cfg_Config_t)));
  if (cfg == nullptr) {
    if (heap) nox_HeapDestroy(heap);
    return cfg_E_NO_MEMORY;
  }
  std::memset(cfg, 0, sizeof *cfg);
  cfg->magic = kConfigMagic;
  cfg->heap = heap;
  cfg->provider = provider;
  cfg->sem = nox_SemMCreate();
  cfg_Group_t *g = nullptr;
  // The root's real name, a slash, would fail ValidName, so the group is made with a placeholder
  // of the same length and renamed below. The equal length keeps the size computed at deletion
  // right.
  if (cfg->sem == nullptr || AllocGroup(cfg, "a", 1, &g) != 0) {
    if (cfg->sem) nox_SemDestroy(cfg->sem);
    if (heap) {
      nox_HeapDestroy(heap);
    } else {
      provider->procs->free(provider, cfg);
    }
    return cfg_E_NO_MEMORY;
  }
  if (g->name[0] != 'a') CFG_REPORT("unexpected bogus name");
  g->name[0] = '/';
  cfg->root = g;
  if (root) *root = MakeHandle(g, cfg_ACCESS_WRITABLE);
  return 0;
}

int cfg_GroupCreate(cfg_Handle_t h, const char *name, cfg_Handle_t *group) {
  if (group) *group = 0;
  cfg_Group_t *g;
  cfg_Config_t *cfg;
  int rc = OpenHandle(h, &g, &cfg);
  if (rc == 0) rc = RefuseReadOnly(HandleMode(h));
  if (rc != 0) return rc;
  // This takes one name, not a path, as a slash is refused. It also stops a null name before
  // AddSubgroup measures it.
  if (!ValidName(name)) return cfg_E_BAD_NAME;
  return Guarded([&] {
    ConfigLock lock(cfg);
    cfg_Group_t *sub;
    int r = AddSubgroup(cfg, g, name, &sub);
    if (r == 0 && group) *group = MakeHandle(sub, cfg_ACCESS_WRITABLE);
    return r;
  });
}

int cfg_GroupHandle(cfg_Handle_t h, const char *path, cfg_Handle_t *group) {
  return GroupHandleAs(h, path, group, cfg_ACCESS_READ_ONLY);
}

int cfg_GroupHandleWritable(cfg_Handle_t h, const char *path, cfg_Handle_t *group) {
  return GroupHandleAs(h, path, group, cfg_ACCESS_WRITABLE);
}

int cfg_GroupHandleModifyExistingOnly(cfg_Handle_t h, const char *path, cfg_Handle_t *group) {
  return GroupHandleAs(h, path, group, cfg_ACCESS_MODIFY_EXISTING_ONLY);
}

int cfg_GroupHandleWriteOnly(cfg_Handle_t h, const char *path, cfg_Handle_t *group) {
  return GroupHandleAs(h, path, group, cfg_ACCESS_WRITE_ONLY);
}

int cfg_GroupClone(cfg_Handle_t h, cfg_Handle_t *overlay) {
  if (overlay) *overlay = 0;
  cfg_Group_t *g;
  cfg_Config_t *cfg;
  int rc = OpenHandle(h, &g, &cfg);
  if (rc != 0) return rc;
  ConfigLock lock(cfg);
  // BaseOf makes this hold for a clone of a clone of the root as well; all of them need the
  // placeholder name.
  bool rootName = BaseOf(g) == cfg->root;
  const char *name = rootName ? "a" : g->name;
  cfg_Group_t *clone;
  rc = AllocGroup(cfg, name, strlen(name), &clone);
  if (rc != 0) return rc;
  if (rootName) clone->name[0] = '/';
  // The clone starts empty and is entered in no bag, so deleting the tree from its root does not
  // reach it. The group it was cloned from must outlive it, since each check of its handle follows
  // this pointer.
  clone->fallback = reinterpret_cast<uintptr_t>(g);
  if (overlay) *overlay = MakeHandle(clone, cfg_ACCESS_WRITABLE);
  return 0;
}

int cfg_GroupDelete(cfg_Handle_t h, const char *path) {
  if (h == 0) return 0;
  cfg_Group_t *g;
  cfg_Config_t *cfg;
  int rc = OpenHandle(h, &g, &cfg);
  if (rc == 0) rc = RefuseReadOnly(HandleMode(h));
  if (rc != 0) return rc;
  // Without a path, the root's handle ends the whole configuration and an overlay is deleted by
  // itself. Another group is refused, as its parent's bag would keep a link to it.
  if (path == nullptr) {
    if (g == cfg->root) {
      return Guarded([&] {
        DestroyConfig(cfg);
        return 0;
      });
    }
    if (!IsOverlay(g)) {
      CFG_REPORT("cfg_GroupDelete() can't delete a group without knowing its parent. Use cfg_GroupDelete(parent, 'name')");
      return cfg_E_REFUSED;
    }
    return Guarded([&] {
      ConfigLock lock(cfg);
      cfg->protectedGroup = nullptr;
      DeleteGroup(cfg, g);
      return 0;
    });
  }
  return Guarded([&] {
    ConfigLock lock(cfg);
    cfg->protectedGroup = nullptr;
    Found f;
    // Creation is on so that a delete through an overlay hits the overlay's own group and spares
    // the base's. After deleting "net" this way, reads through the overlay find the base's "net"
    // again.
    int r = ResolvePath(cfg, g, path, false, true, nullptr, &f);
    if (r != 0) return r;
    // The removal still reads the node and its name, so it has to come before the record is freed.
    UnlinkSubgroup(f.parent, f.group);
    DeleteGroup(cfg, f.group);
    return 0;
  });
}

int cfg_GroupHandleByIndex(cfg_Handle_t h, uint32_t index, cfg_Handle_t *group, char *nameBuf) {
  if (nameBuf) nameBuf[0] = '\0';
  cfg_Group_t *g;
  cfg_Config_t *cfg;
  int rc = OpenHandle(h, &g, &cfg);
  if (rc == 0) rc = RefuseWriteOnly(HandleMode(h));
  if (rc != 0) return rc;
  ConfigLock lock(cfg);
  // The handle given refers to the base's own subgroup, even when the caller's handle is an
  // overlay.
  cfg_Group_t *sub = SubgroupAt(BaseOf(g), index);
  if (sub == nullptr) return cfg_E_NOT_FOUND;
  if (nameBuf) std::strcpy(nameBuf, sub->name);
  if (group) *group = MakeHandle(sub, cfg_ACCESS_WRITABLE);
  return 0;
}

int cfg_KeyGetByIndex(cfg_Handle_t h, uint32_t index, char *nameBuf, cfg_Type_t *type, void *valueBuf, uint32_t *size) {
  if (nameBuf) nameBuf[0] = '\0';
  if (type) *type = cfg_T_None;
  return WithGroup(h, [&](cfg_Config_t *cfg, cfg_Group_t *g) {
    int t = cfg_T_None;
    int r = KeyByIndex(cfg, g, index, nameBuf, &t, valueBuf, size);
    if (type) *type = static_cast<cfg_Type_t>(t);
    return r;
  });
}

int cfg_KeyOrGroupHandleGetByIndex(cfg_Handle_t h, uint32_t index, cfg_Type_t *type, char *nameBuf, void *valueBuf,
                                   uint32_t *size) {
  if (type) *type = cfg_T_None;
  if (nameBuf) nameBuf[0] = '\0';
  cfg_Group_t *g;
  cfg_Config_t *cfg;
  int rc = OpenHandle(h, &g, &cfg);
  if (rc == 0) rc = RefuseWriteOnly(HandleMode(h));
  if (rc != 0) return rc;
  return Guarded([&] {
    ConfigLock lock(cfg);
    cfg_Group_t *base = BaseOf(g);
    uint32_t keys = KeyCount(base);
    // One index runs over the keys first and then the subgroups: with 3 keys and 2 groups, index 3
    // is the first group and 5 is not found.
    if (index < keys) {
      int t = cfg_T_None;
      int r = KeyByIndex(cfg, g, index, nameBuf, &t, valueBuf, size);
      if (type) *type = static_cast<cfg_Type_t>(t);
      return r;
    }
    cfg_Group_t *sub = SubgroupAt(base, index - keys);
    if (sub == nullptr) return cfg_E_NOT_FOUND;
    if (type) *type = cfg_T_Group;
    if (nameBuf) std::strcpy(nameBuf, sub->name);
    if (size) {
      // A group's value is a handle to it. Unlike a key's value, one that does not fit is no
      // error: nothing is copied, the size needed is reported and the call succeeds.
      if (valueBuf && *size >= sizeof(cfg_Handle_t)) {
        cfg_Handle_t sh = MakeHandle(sub, cfg_ACCESS_WRITABLE);
        std::memcpy(valueBuf, &sh, sizeof sh);
      }
      *size = sizeof(cfg_Handle_t);
    }
    return 0;
  });
}
