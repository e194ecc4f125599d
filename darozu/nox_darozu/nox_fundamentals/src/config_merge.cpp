// Two groups, possibly of two configurations: merge the source into the destination, duplicate it
// (empty the destination first) or compare them. One walk over the source serves all three.
#include <cstring>

#include "config_internal.h"
#include "nox_report.h"
#include "nox_task.h"

using namespace cfg_internal;

namespace {

// Transfer is the way into all three operations: it opens both handles, checks access, locks both
// configurations and then runs one recursive walk. WalkGroups passes a group's keys to KeyStep and
// its subgroups to GroupStep, which finds or makes the counterpart and calls WalkGroups again. The
// steps share a Walk record with the kind of operation, the error code and the found difference; a
// step that returns false ends the whole walk. A duplicate must empty its destination before the
// walk, because its steps add entries without looking for existing ones.
enum class Kind { kMerge, kDuplicate, kCompare };

struct Walk {
  cfg_Config_t *cfg;         // the destination's configuration
  cfg_Group_t *top;          // the destination group of the call
  Kind kind;
  bool modifyExistingOnly;   // destination handle of mode 2
  bool differs = false;
  int result = 0;
};

// The stored form of a key's value: its payload or its data word bytes.
void RawOf(const cfg_Key_t *k, const void **payload, uint32_t *size) {
  int st = k->type & kTypeMask;
  *payload = nullptr;
  *size = 0;
  if (k->type & kNoData) return;
  // An inline array keeps its length minus one in three bits of the type, so a field of 0 means 1
  // byte and 7 means 8 bytes.
  if (st >= kInlineU8ar && st <= kInlineU32ar) {
    *payload = &k->word;
    *size = ((k->type >> kInlineShift) & 7u) + 1;
  } else if (st == cfg_T_u32 || st == cfg_T_Bool || st == cfg_T_Float) {
    *payload = &k->word;
    *size = 4;
  } else if (k->block != nullptr) {
    *payload = k->block->payload;
    *size = BlockSize(k->block);
  }
}

// Values compare as cfg_KeyGet reads them: an EnumAscii as its selected text, a Bool as 0 or 1.
bool SameValue(const cfg_Key_t *a, const cfg_Key_t *b) {
  int ta, tb;
  const void *da, *db;
  uint32_t na, nb;
  int ra = KeyTypeAndData(a, &ta, &da, &na);
  int rb = KeyTypeAndData(b, &tb, &db, &nb);
  if (ta != tb) return false;
  if (ra == cfg_E_NO_DATA && rb == cfg_E_NO_DATA) return true;
  if (ra != 0 || rb != 0 || na != nb) return false;
  // Any nonzero word counts as true, so stored words 1 and 5 are equal here although their bytes
  // differ.
  if ((a->type & kTypeMask) == cfg_T_Bool) return (a->word != 0) == (b->word != 0);
  return std::memcmp(da, db, na) == 0;
}

// The whole type word goes along with the payload, so the no-data flag and an inline length are
// handed on too; without data the payload is null and the size 0.
int CopyKey(cfg_Config_t *cfg, cfg_Key_t *to, const cfg_Key_t *from) {
  const void *payload;
  uint32_t size;
  RawOf(from, &payload, &size);
  return StoreRaw(cfg, to, from->type, payload, size);
}

// The block of dst begins with the 4-byte offset of the selected text, followed by the permitted
// texts, each ended by a null byte. Only that offset changes. With "on" and "off" the texts start
// at 4 and 7, so selecting "off" writes 7; a text not in the list gives cfg_E_NOT_FOUND and leaves
// the old selection.
int SelectText(cfg_Key_t *dst, const cfg_Key_t *src) {
  if (dst->type & kNoData) return cfg_E_NO_DATA;
  int t;
  const void *text;
  uint32_t n;
  int rc = KeyTypeAndData(src, &t, &text, &n);
  if (rc == cfg_E_NO_DATA) return rc;
  if (rc != 0) {
    CFG_REPORT(nox_AssertStr("cfg_GroupMerge(): s_keyTypeAndData() failed for '%s'", src->name));
    return rc;
  }
  uint32_t total = BlockSize(dst->block);
  unsigned char *p = dst->block->payload;
  for (uint32_t off = 4; off < total && p[off] != '\0';) {
    const void *nul = std::memchr(p + off, 0, total - off);
    if (nul == nullptr) break;
    if (std::strcmp(reinterpret_cast<const char *>(p + off), static_cast<const char *>(text)) == 0) {
      std::memcpy(p, &off, 4);
      return 0;
    }
    off = static_cast<uint32_t>(static_cast<const unsigned char *>(nul) - p) + 1;
  }
  CFG_REPORT(nox_AssertStr("cfg_GroupMerge():  enum_ascii(%s) does not contain '%s'", dst->name,
                           static_cast<const char *>(text)));
  return cfg_E_NOT_FOUND;
}

// Stops the walk: false when a failure or (comparing) a difference was found.
bool KeyStep(Walk &w, cfg_Group_t *dst, const cfg_Key_t *k) {
  cfg_Key_t *dk = w.kind == Kind::kDuplicate ? nullptr : FindKey(dst, k->name);
  if (w.kind == Kind::kCompare) {
    if (dk == nullptr || !SameValue(dk, k)) w.differs = true;
    return !w.differs;
  }
  if (dk != nullptr) {
    if (PublicType(dk->type) == PublicType(k->type)) {
      w.result = CopyKey(w.cfg, dk, k);
    } else if ((dk->type & kTypeMask) == cfg_T_EnumAscii && PublicType(k->type) == cfg_T_Ascii) {
      w.result = SelectText(dk, k);
    } else {
      CFG_REPORT("cfg_GroupMerge() may not modify type of existing key");
      w.result = cfg_E_READ_ONLY;
    }
    return w.result == 0;
  }
  if (w.modifyExistingOnly) {
    CFG_REPORT("read-only access");
    w.result = cfg_E_READ_ONLY;
    return false;
  }
  w.result = AddKey(w.cfg, dst, k->name, &dk);
  if (w.result != 0) return false;
  w.result = CopyKey(w.cfg, dk, k);
  // The key was made just above; without this removal a failed store would leave a new key that
  // never got the source's value.
  if (w.result != 0) DeleteKey(w.cfg, dst, dk);
  return w.result == 0;
}

bool WalkGroups(Walk &w, cfg_Group_t *dst, cfg_Group_t *src);

// When A is merged into its own subgroup B, A's keys and other subgroups go into B, while B itself
// is passed over and counts as success.
bool GroupStep(Walk &w, cfg_Group_t *dst, cfg_Group_t *s) {
  // The destination never serves as a source: a destination inside the source would grow forever.
  if (s == dst || s == w.top) return true;
  cfg_Group_t *ds = w.kind == Kind::kDuplicate ? nullptr : FindSubgroup(dst, s->name);
  // Each source key is looked up in the counterpart, so equal key counts are what rules out extra
  // keys there.
  if (w.kind == Kind::kCompare && (ds == nullptr || KeyCount(ds) != KeyCount(s))) {
    w.differs = true;
    return false;
  }
  if (ds == nullptr) {
    if (w.modifyExistingOnly) {
      CFG_REPORT("read-only access");
      w.result = cfg_E_READ_ONLY;
      return false;
    }
    w.result = AddSubgroup(w.cfg, dst, s->name, &ds);
    if (w.result == cfg_E_EXISTS) CFG_REPORT("The group should not have been present");
    if (w.result != 0) return false;
  }
  return WalkGroups(w, ds, s);
}

bool WalkGroups(Walk &w, cfg_Group_t *dst, cfg_Group_t *src) {
  for (const cfg_Key_t *k : Keys(src)) {
    if (!KeyStep(w, dst, k)) return false;
  }
  if (w.kind == Kind::kCompare && SubgroupCount(src) != SubgroupCount(dst)) {
    w.differs = true;
    return false;
  }
  for (cfg_Group_t *s : Subgroups(src)) {
    if (!GroupStep(w, dst, s)) return false;
  }
  return true;
}

// Searches every depth below outer but does not count outer itself; Transfer tests for the same
// group separately.
bool Contains(const cfg_Group_t *outer, const cfg_Group_t *inner) {
  for (cfg_Group_t *s : Subgroups(outer)) {
    if (s == inner || Contains(s, inner)) return true;
  }
  return false;
}

// Every key and group of src has a same-named counterpart in dst.
bool AllExist(cfg_Group_t *dst, const cfg_Group_t *src) {
  for (const cfg_Key_t *k : Keys(src)) {
    if (FindKey(dst, k->name) == nullptr) return false;
  }
  for (cfg_Group_t *s : Subgroups(src)) {
    cfg_Group_t *ds = FindSubgroup(dst, s->name);
    if (ds == nullptr || !AllExist(ds, s)) return false;
  }
  return true;
}

int Transfer(cfg_Handle_t toGroup, cfg_Handle_t fromGroup, Kind kind) {
  cfg_Group_t *to, *from;
  cfg_Config_t *toCfg, *fromCfg;
  int rc = OpenHandle(toGroup, &to, &toCfg);
  if (rc == 0) rc = OpenHandle(fromGroup, &from, &fromCfg);
  if (rc != 0) return rc;
  int mode = HandleMode(toGroup);
  if (kind != Kind::kCompare && mode == cfg_ACCESS_READ_ONLY) {
    CFG_REPORT("read-only access");
    return cfg_E_READ_ONLY;
  }
  if (IsOverlay(from)) {
    CFG_REPORT("unfinished: copy from a clone group not tested");
    return cfg_E_UNFINISHED;
  }
  return _nox::GuardEntry(
      kind == Kind::kCompare ? 0 : cfg_E_NO_MEMORY,
      [&] {
        TwoConfigLock lock(toCfg, fromCfg);
        toCfg->protectedGroup = from;
        toCfg->protectedDeletes = 0;
        Walk w{toCfg, to, kind, kind != Kind::kCompare && mode == cfg_ACCESS_MODIFY_EXISTING_ONLY, false, 0};
        if (to == from) {
          if (kind == Kind::kMerge) return 0;
          if (kind == Kind::kCompare) return 1;
        }
        if (kind == Kind::kDuplicate) {
          // Emptying the destination would destroy a source that lies inside it. The reverse, a
          // destination inside the source, is allowed because the walk skips the destination.
          if (to == from || (toCfg == fromCfg && Contains(to, from))) {
            CFG_REPORT("fromGroup is contained in toGroup");
            return cfg_E_CONTAINED;
          }
          if (w.modifyExistingOnly) {
            // Emptying must not lose what cannot be made again through this handle.
            if (!AllExist(to, from)) {
              CFG_REPORT("read-only access");
              return cfg_E_READ_ONLY;
            }
            // After the emptying the entries have to be added again, which KeyStep and GroupStep
            // refuse while this flag is set.
            w.modifyExistingOnly = false;
          }
          DeleteGroupContent(toCfg, to);
          if (toCfg->protectedDeletes != 0) {
            CFG_REPORT("fromGroup is contained in toGroup");
            return cfg_E_CONTAINED;
          }
        }
        bool done = WalkGroups(w, to, from);
        // A failed duplicate leaves an empty destination, not a partial copy; a failed merge keeps
        // what it had already changed.
        if (kind == Kind::kDuplicate && !done) DeleteGroupContent(toCfg, to);
        if (kind == Kind::kCompare) return done && !w.differs && w.result == 0 ? 1 : 0;
        return w.result;
      },
      [](bool) { CFG_REPORT("allocation failed"); });
}

}  // namespace

int cfg_GroupMerge(cfg_Handle_t toGroup, cfg_Handle_t fromGroup) { return Transfer(toGroup, fromGroup, Kind::kMerge); }

int cfg_GroupDuplicate(cfg_Handle_t toGroup, cfg_Handle_t fromGroup) {
  return Transfer(toGroup, fromGroup, Kind::kDuplicate);
}

// Gives 1 when the walk found no difference and 0 when it found one, but an error code when a
// handle cannot be opened or the source is an overlay.
int cfg_GroupCompare(cfg_Handle_t toGroup, cfg_Handle_t fromGroup) {
  return Transfer(toGroup, fromGroup, Kind::kCompare);
}
