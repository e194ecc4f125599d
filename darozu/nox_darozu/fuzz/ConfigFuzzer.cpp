// The configuration loader on arbitrary bytes: whatever it takes saves, and the saved file loads
// again into an equal configuration that saves to the same bytes. A file it refuses must leave
// the configuration it was loaded into as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nox_config.h"

namespace {

struct Mem {
  std::string bytes;
  size_t at = 0;
};

int MemWrite(void *stream, const void *bytes, uint32_t count) {
  static_cast<Mem *>(stream)->bytes.append(static_cast<const char *>(bytes), count);
  return 0;
}

int MemRead(void *stream, void *buffer, uint32_t count) {
  Mem *m = static_cast<Mem *>(stream);
  if (m->bytes.size() - m->at < count) return 1;
  std::memcpy(buffer, m->bytes.data() + m->at, count);
  m->at += count;
  return 0;
}

bool Save(cfg_Handle_t h, std::string *out) {
  Mem m;
  if (cfg_GroupSave(h, &m, MemWrite) != 0) return false;
  *out = m.bytes;
  return true;
}

int Load(cfg_Handle_t h, const std::string &bytes, const char *groupName) {
  Mem m;
  m.bytes = bytes;
  return cfg_GroupLoad(h, 0, groupName, &m, MemRead);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  cfg_Handle_t root = 0;
  if (cfg_Create(nullptr, 0, &root) != 0) std::abort();
  cfg_KeySet_u32(root, "held", 1);
  std::string before;
  if (!Save(root, &before)) std::abort();

  if (Load(root, input, nullptr) == 0) {
    std::string saved, again;
    if (!Save(root, &saved)) std::abort();
    cfg_Handle_t copy = 0;
    if (cfg_Create(nullptr, 0, &copy) != 0) std::abort();
    if (Load(copy, saved, nullptr) != 0) std::abort();
    if (cfg_GroupCompare(copy, root) != 1 || cfg_GroupCompare(root, copy) != 1) std::abort();
    if (!Save(copy, &again) || again != saved) std::abort();
    cfg_GroupDelete(copy, nullptr);
  } else {
    std::string after;
    if (!Save(root, &after) || after != before) std::abort();
    // Read as a subgroup, further top-level records are groups of their own names: such a
    // file may load there, and when it does not it leaves nothing either.
    if (Load(root, input, "sub") != 0 && (!Save(root, &after) || after != before)) std::abort();
  }
  cfg_GroupDelete(root, nullptr);
  return 0;
}
