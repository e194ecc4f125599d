// Directory quotas: one directory's files held under a size limit, the oldest removed first. The
// quota keeps every file with its size and time in a bag ordered by time; changes made behind its
// back are found through the directory's own time and answered by rebuilding it.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "w32crt.h"

#include "nox_file.h"
#include "nox_fileutil.h"
#include "nox_report.h"
#include "nox_task.h"
#include "nox_trees.h"
#include "nox_util.h"

namespace {

const char kUnit[] = "nox_util";
const char kTag[] = "darozu_obj";

struct Entry {
  nox_BagNode_t node;  // first: the bag's nodes are entries
  uint64_t fileSize;
  int32_t fileTime;
  char fileName[1];  // the bare name, as long as needed
};

Entry *AsEntry(nox_BagNode_t *node) { return reinterpret_cast<Entry *>(node); }

// Directory times are kept rounded up to even seconds, to compare with file systems that keep
// two-second times.
int32_t EvenUp(int32_t t) { return static_cast<int32_t>((static_cast<int64_t>(t) + 1) / 2 * 2); }

int32_t EvenNow() { return EvenUp(static_cast<int32_t>(std::time(nullptr))); }

int ByTime(const void *key, const nox_BagNode_t *node, void *) {
  const int32_t a = static_cast<const Entry *>(key)->fileTime;
  const int32_t b = reinterpret_cast<const Entry *>(node)->fileTime;
  return a < b ? -1 : a > b ? 1 : 0;
}

void FreeEntry(nox_BagNode_t *node, void *) { std::free(node); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A bare name: not empty, no separator, not "." or "..".
bool IsBare(const char *name) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char *p = name; *p != '\0'; ++p)
    if (IsSeparator(*p)) return false;
  return true;
}

}  // namespace

struct nox_DirQuota_s {
  int32_t dirTime;  // first: nox_DirQuota_NoteCreation is given the quota as its time
  uint64_t usedBytes;
  uint64_t limitBytes;
  nox_Bag_t byTime;
  char *nameInPath;
  char quotaPath[NOX_PATH_SIZE];
};

namespace {

int Rescan(nox_DirQuota_t *quota);

// The directory's path as given at creation (the "/" before the name cut off while in use).
class DirPath {
 public:
  explicit DirPath(nox_DirQuota_t *quota) : slash_(quota->nameInPath - 1) { *slash_ = '\0'; }
  ~DirPath() { *slash_ = '/'; }
  DirPath(const DirPath &) = delete;
  DirPath &operator=(const DirPath &) = delete;

 private:
  char *slash_;
};

// Puts a file's name after the directory in quotaPath. The name is bare, or the directory's path
// as given at creation, "/" and a bare name; anything else is refused, so that a quota never
// reaches a file outside its own directory.
bool PutName(nox_DirQuota_t *quota, const char *fileName) {
  if (fileName == nullptr) {
    nox_Assert(__LINE__, kUnit, "file from wrong directory");
    return false;
  }
  const size_t prefix = static_cast<size_t>(quota->nameInPath - quota->quotaPath);
  const char *bare = std::strncmp(fileName, quota->quotaPath, prefix) == 0 ? fileName + prefix : fileName;
  if (!IsBare(bare)) {
    nox_Assert(__LINE__, kUnit, "file from wrong directory");
    return false;
  }
  const size_t room = sizeof quota->quotaPath - prefix;
  const size_t length = std::strlen(bare);
  if (length >= room) {
    nox_Assert(__LINE__, kUnit, "file name too long");
    return false;
  }
  std::memcpy(quota->nameInPath, bare, length + 1);
  return true;
}

// Takes an entry out of the bag and its size out of the sum; a sum smaller than the size means
// the bookkeeping is wrong, and the quota is rebuilt (result 1). The entry is freed.
int Detach(nox_DirQuota_t *quota, Entry *entry) {
  if (nox_BagRemove(&quota->byTime, entry) != &entry->node) nox_Assert(__LINE__, kUnit, "expected in bag");
  const uint64_t size = entry->fileSize;
  std::free(entry);
  if (quota->usedBytes >= size) {
    quota->usedBytes -= size;
    return 0;
  }
  nox_Assert(__LINE__, kUnit, "quota confused, restarting");
  if (Rescan(quota) != 0) {
    nox_Assert(__LINE__, kUnit, "unable to reestablish state");
    return 0;
  }
  return 1;
}

// Adds a file. Times are unique in the bag: the file's own old record (same time and name) is
// replaced, and a time another file holds is moved on by a second.
int Insert(nox_DirQuota_t *quota, const char *name, const nox_Stat_t *status) {
  const size_t length = std::strlen(name);
  Entry *entry = static_cast<Entry *>(std::malloc(offsetof(Entry, fileName) + length + 1));
  if (entry == nullptr) return -1;
  entry->fileSize = static_cast<uint64_t>(status->size);
  entry->fileTime = status->mtime;
  std::memcpy(entry->fileName, name, length + 1);
  bool fudged = false;
  while (nox_BagNode_t *held = nox_BagAdd(&quota->byTime, &entry->node)) {
    if (std::strcmp(AsEntry(held)->fileName, name) == 0) {
      Detach(quota, AsEntry(held));
      continue;
    }
    if (!fudged) {
      nox_AssertWarn(__LINE__, kUnit, "had to fudge mtime");
      fudged = true;
    }
    entry->fileTime = static_cast<int32_t>(static_cast<uint32_t>(entry->fileTime) + 1u);
    if (entry->fileTime == 0) {
      nox_Assert(__LINE__, kUnit, "not able to find a slot");
      std::free(entry);
      return -1;
    }
  }
  const uint64_t before = quota->usedBytes;
  quota->usedBytes += entry->fileSize;
  if (quota->usedBytes < before) nox_Assert(__LINE__, kUnit, "overflow");
  return 0;
}

// Removes the oldest files until the sum fits the limit; a file that cannot be removed stays
// counted and is skipped.
void Enforce(nox_DirQuota_t *quota) {
  uint32_t k = 0;
  bool removed = false;
  while (quota->usedBytes > quota->limitBytes) {
    nox_BagNode_t *node = nox_BagFindByRank(&quota->byTime, k);
    if (node == nullptr) break;
    Entry *entry = AsEntry(node);
    std::strcpy(quota->nameInPath, entry->fileName);
    if (nox_FileRemove(quota->quotaPath, 0) != 0) {
      nox_AssertWarn(__LINE__, kUnit, "unable to unlink");
      ++k;
      continue;
    }
    removed = true;
    if (Detach(quota, entry) == 1) k = 0;
  }
  if (removed) quota->dirTime = EvenNow();
}

void DropAll(nox_DirQuota_t *quota) {
  nox_BagDelete(&quota->byTime, FreeEntry, nullptr);
  quota->usedBytes = 0;
}

// Rebuilds the quota from the directory's files; -1 (the quota unchanged) when the directory
// cannot be opened, -1 also when an insertion fails (the scan stops there).
int Rescan(nox_DirQuota_t *quota) {
  nox_Dir_s *dir;
  {
    DirPath path(quota);
    dir = nox_DirOpenEx(quota->quotaPath, nullptr, 0);
  }
  if (dir == nullptr) return -1;
  DropAll(quota);
  int result = 0;
  nox_Stat_t status;
  while (const char *name = nox_DirNextEx(dir, NOX_DIR_SKIP_DIRS, &status, NOX_FILE_NO_LINK_COUNT)) {
    if (Insert(quota, name, &status) != 0) {
      result = -1;
      break;
    }
  }
  nox_DirClose(dir);
  Enforce(quota);
  return result;
}

// A file's status in the file layer's form: the size widened, blocks of 4096 bytes.
void FromCrt(const struct _stat32 &crt, nox_Stat_t *status) {
  std::memset(status, 0, sizeof *status);
  status->dev = crt.st_dev;
  status->ino = crt.st_ino;
  status->mode = crt.st_mode;
  status->nlink = crt.st_nlink;
  status->uid = crt.st_uid;
  status->gid = crt.st_gid;
  status->rdev = crt.st_rdev;
  status->size = static_cast<uint32_t>(crt.st_size);
  status->atime = crt.st_atim.tv_sec;
  status->mtime = crt.st_mtim.tv_sec;
  status->ctime = crt.st_ctim.tv_sec;
  status->blksize = 4096;
  status->blocks = (status->size + 4095) / 4096;
}

struct NameSearch {
  const char *name;
};

int IsNotNamed(nox_BagNode_t *node, void *context) {
  return std::strcmp(AsEntry(node)->fileName, static_cast<NameSearch *>(context)->name) == 0 ? 0 : 1;
}

// The entry of the file now in nameInPath: by its time when it has one (an entry of that time
// with another name does not count), else by walking the bag for its name.
Entry *Find(nox_DirQuota_t *quota, const int32_t *time) {
  if (time != nullptr) {
    Entry key;
    key.fileTime = *time;
    nox_BagNode_t *node = nox_BagFind(&quota->byTime, &key);
    if (node != nullptr && std::strcmp(AsEntry(node)->fileName, quota->nameInPath) == 0) return AsEntry(node);
  }
  NameSearch search{quota->nameInPath};
  nox_BagNode_t *node = nox_BagEnumerate(&quota->byTime, IsNotNamed, &search);
  return node != nullptr ? AsEntry(node) : nullptr;
}

}  // namespace

nox_DirQuota_t *nox_DirQuota_Create(const char *directory, uint64_t limitBytes) {
  if (!nox_IsNonRelPath(directory, 1)) {
    nox_Assert(__LINE__, kUnit, "expected absolute name");
    return nullptr;
  }
  // Room for the path, "/", a name of one character and the NUL.
  if (std::strlen(directory) + 3 > NOX_PATH_SIZE) {
    nox_Assert(__LINE__, kUnit, "directory name too long");
    return nullptr;
  }
  struct _stat32 status;
  if (_stat32(directory, &status) != 0) {
    // A folder made here is examined afterwards, so that its time is known from the start.
    if (nox_DirCreateEx(directory, NOX_FILE_RECURSIVE) != 0 || _stat32(directory, &status) != 0) {
      _nox_LogInternal(kTag, kUnit, __LINE__, nox_LVL_PRINT, "unable to create %s", directory);
      return nullptr;
    }
  }
  if ((status.st_mode & _S_IFMT) != _S_IFDIR) {
    nox_Assert(__LINE__, kUnit, "expected directory");
    return nullptr;
  }
  nox_DirQuota_t *quota = static_cast<nox_DirQuota_t *>(std::calloc(1, sizeof(nox_DirQuota_t)));
  if (quota == nullptr) return nullptr;
  quota->dirTime = EvenUp(status.st_mtim.tv_sec);
  const size_t length = std::strlen(directory);
  std::memcpy(quota->quotaPath, directory, length);
  quota->quotaPath[length] = '/';
  quota->nameInPath = quota->quotaPath + length + 1;
  nox_BagInit(&quota->byTime, ByTime, nullptr);
  quota->limitBytes = limitBytes;
  if (Rescan(quota) != 0) {
    nox_DirQuota_Destroy(quota);
    return nullptr;
  }
  return quota;
}

void nox_DirQuota_Destroy(nox_DirQuota_t *quota) {
  if (quota == nullptr) return;
  DropAll(quota);
  std::free(quota);
}

int nox_DirQuota_Add(nox_DirQuota_t *quota, const char *fileName, const struct _stat32 *status) {
  if (quota == nullptr) return 0;
  Enforce(quota);
  if (!PutName(quota, fileName)) return -1;
  struct _stat32 examined;
  if (status == nullptr) {
    if (_stat32(quota->quotaPath, &examined) != 0) {
      nox_Assert(__LINE__, kUnit, "file not found");
      return -1;
    }
    status = &examined;
  }
  nox_Stat_t converted;
  FromCrt(*status, &converted);
  return Insert(quota, quota->nameInPath, &converted);
}

int nox_DirQuota_Remove(nox_DirQuota_t *quota, const char *fileName, const struct _stat32 *status) {
  if (quota == nullptr) return 0;
  if (!PutName(quota, fileName)) return -1;
  const int32_t time = status != nullptr ? status->st_mtim.tv_sec : 0;
  Entry *entry = Find(quota, status != nullptr ? &time : nullptr);
  if (entry == nullptr) {
    nox_Assert(__LINE__, kUnit, "updating without adding");
    return 2;
  }
  return Detach(quota, entry);
}

int nox_DirQuota_Unlink(nox_DirQuota_t *quota, const char *fileName) {
  if (quota == nullptr) return 0;
  if (!PutName(quota, fileName)) return -1;
  struct _stat32 status;
  int32_t time = 0;
  const bool examined = _stat32(quota->quotaPath, &status) == 0;
  if (examined) {
    time = status.st_mtim.tv_sec;
    if (nox_FileRemove(quota->quotaPath, 0) != 0) {
      nox_AssertWarn(__LINE__, kUnit, "unable to unlink");
      return -2;
    }
    quota->dirTime = EvenNow();
  } else {
    nox_Assert(__LINE__, kUnit, "quota usage error");
  }
  Entry *entry = Find(quota, examined ? &time : nullptr);
  if (entry == nullptr) {
    nox_Assert(__LINE__, kUnit, "removing without adding or second time");
    return 2;
  }
  return Detach(quota, entry);
}

int nox_DirQuota_Refresh(nox_DirQuota_t *quota) {
  if (quota == nullptr) return 0;
  int32_t now = 0;
  {
    DirPath path(quota);
    struct _stat32 status;
    if (_stat32(quota->quotaPath, &status) == 0) now = EvenUp(status.st_mtim.tv_sec);
  }
  const int32_t before = quota->dirTime;
  quota->dirTime = now;
  if (now <= before) return 0;
  _nox_LogInternal(kTag, kUnit, __LINE__, nox_LVL_PRINT, "DirQuota: %.*s changed w/o notifying this DirQuota.\n",
                   static_cast<int>(quota->nameInPath - quota->quotaPath - 1), quota->quotaPath);
  return Rescan(quota);
}

int nox_DirQuota_NoteCreation(int32_t *dirTime) {
  if (dirTime != nullptr) *dirTime = EvenNow();
  return 0;
}

int32_t nox_DirQuota_Empty(nox_DirQuota_t *quota) {
  if (quota == nullptr) return 0;
  DropAll(quota);
  nox_Dir_s *dir;
  {
    DirPath path(quota);
    dir = nox_DirOpenEx(quota->quotaPath, nullptr, 0);
  }
  if (dir == nullptr) return 0;
  nox_Stat_t status;
  while (const char *name = nox_DirNextEx(dir, NOX_DIR_SKIP_DIRS, &status, NOX_FILE_NO_LINK_COUNT)) {
    if (!PutName(quota, name)) continue;
    if (nox_FileRemove(quota->quotaPath, 0) != 0) {
      nox_AssertWarn(__LINE__, kUnit, "unable to unlink");
      Insert(quota, quota->nameInPath, &status);
    }
  }
  nox_DirClose(dir);
  quota->dirTime = EvenNow();
  return quota->dirTime;
}

const char *nox_DirQuota_Path(nox_DirQuota_t *quota, const char *fileName) {
  if (quota == nullptr || !PutName(quota, fileName)) return nullptr;
  return quota->quotaPath;
}
