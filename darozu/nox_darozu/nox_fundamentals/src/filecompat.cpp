// The descriptor table: small integer descriptors over file objects for code written against a
// C run-time descriptor table, and the lock that guards it.
#include <cstdint>
#include <new>

#include "nox_filecompat.h"
#include "nox_task.h"

namespace {

const char kUnit[] = "filecompat";

// The six magic handles of the standard streams (stdio and descriptor kinds): never closed by the
// table itself.
bool IsMagic(const nox_File_t *file) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(file);
  return value >= static_cast<uintptr_t>(-8) && ((value + 1) & 3) != 0;
}

void BadDesc(int line) { nox_Assert(line, kUnit, "Bad fileDesc!"); }

}  // namespace

const unsigned nox::FileDescPool::_MinDescs = 3;

/* ---- _nox::FileDescLock ---------------------------------------------------------------------- */

namespace _nox {

FileDescLock::FileDescLock(nox::FileDescProtectMode mode) : sem(nullptr), lockedFirst(-1), lockedLast(-1), mode(mode) {
  if (mode == nox::kFileDescNoLock) return;
  sem = nox_SemMCreate();
  if (sem == nullptr) {
    nox_AssertSometimes(nullptr, 0, nox_LVL_ERROR, __LINE__, kUnit, "_nox::FileDescLock()");
    throw -1;
  }
}

FileDescLock::~FileDescLock() {
  if (lockedFirst != -1) nox_Assert(__LINE__, kUnit, "");
  nox_SemDestroy(sem);
}

FileDescLock &FileDescLock::operator=(const FileDescLock &other) {
  sem = other.sem;
  lockedFirst = other.lockedFirst;
  lockedLast = other.lockedLast;
  mode = other.mode;
  return *this;
}

// In mode 2 the mutex is held from a successful Lock to its Unlock. In mode 1 the range is only
// bookkeeping, but it is still tested and set under the mutex: two threads never both find it
// free.
int FileDescLock::Lock(int first, int last) {
  if (mode != nox::kFileDescNoLock && nox_SemTake(sem) != 0) return -1;
  const bool free = lockedFirst == -1 && 0 <= first && first <= last;
  if (free) {
    lockedFirst = first;
    lockedLast = last;
  }
  if (mode == nox::kFileDescLockTable || (mode >= nox::kFileDescLockAll && !free)) nox_SemGive(sem);
  return free ? first : -1;
}

int FileDescLock::Lock(int d) { return Lock(d, d); }

int FileDescLock::Unlock(int first, int last) {
  if (mode == nox::kFileDescLockTable && nox_SemTake(sem) != 0) return -1;
  const bool held = lockedFirst != -1 && lockedFirst == first && lockedLast == last;
  if (held) lockedFirst = lockedLast = -1;
  if (mode == nox::kFileDescLockTable || (mode >= nox::kFileDescLockAll && held)) nox_SemGive(sem);
  return held ? 0 : -1;
}

int FileDescLock::Unlock(int d) { return Unlock(d, d); }

int FileDescLock::Unlock() { return Unlock(lockedFirst, lockedLast); }

int FileDescLock::FreezeAll() { return mode > nox::kFileDescNoLock ? nox_SemTake(sem) : 0; }

int FileDescLock::UnfreezeAll() { return mode > nox::kFileDescNoLock ? nox_SemGive(sem) : 0; }

}  // namespace _nox

/* ---- nox::FileDescPool ----------------------------------------------------------------------- */

namespace nox {

FileDescPool::FileDescPool(FileDescProtectMode mode, int size)
    : lock(mode), _pool(nullptr), _dTblSz(size > static_cast<int>(_MinDescs) ? size : static_cast<int>(_MinDescs)),
      _freeListRoot(-1) {
  // The table's byte count must fit in 32 bits, as it must on the library's first platform.
  if (static_cast<uint64_t>(_dTblSz) * sizeof(Entry) > UINT32_MAX) throw std::bad_alloc();
  _pool = new Entry[_dTblSz]();
  _Freeze();
  nox_File_t *const standard[3] = {NOX_STDIN_FD, NOX_STDOUT_FD, NOX_STDERR_FD};
  for (int d = 0; d < 3; ++d) {
    _pool[d].file = standard[d];
    _pool[d].nextDesc = -1;
  }
  for (int d = 3; d < _dTblSz; ++d) _IntFree(d);
  Validate(nox_LVL_ERROR, false);
  _Unfreeze();
}

FileDescPool::~FileDescPool() {
  _Freeze();
  if (_pool != nullptr) {
    Validate(nox_LVL_ERROR, false);
    for (int d = 0; d < _dTblSz; ++d)
      if (_pool[d].file != nullptr && !IsMagic(_pool[d].file)) _Close(d);
    delete[] _pool;
    _pool = nullptr;
  }
  _Unfreeze();
}

FileDescPool &FileDescPool::operator=(const FileDescPool &other) {
  lock = other.lock;
  _pool = other._pool;
  _dTblSz = other._dTblSz;
  _freeListRoot = other._freeListRoot;
  return *this;
}

void FileDescPool::_Freeze() {
  if (lock.FreezeAll() != 0) nox_Assert(__LINE__, kUnit, "");
}

void FileDescPool::_Unfreeze() {
  if (lock.UnfreezeAll() != 0) nox_Assert(__LINE__, kUnit, "");
}

bool FileDescPool::LegalDesc(int d) const { return d >= 0 && d < _dTblSz; }

int FileDescPool::Size() const { return _dTblSz; }

bool FileDescPool::_ValidDesc(int d) const { return LegalDesc(d) && _pool[d].file != nullptr; }

nox_File_t *FileDescPool::_LockFile(int d) {
  if (!LegalDesc(d)) {
    BadDesc(__LINE__);
    return nullptr;
  }
  if (lock.Lock(d) < 0) return nullptr;
  if (_pool[d].file != nullptr) return _pool[d].file;
  if (lock.Unlock(d) != 0) nox_Assert(__LINE__, kUnit, "");
  return nullptr;
}

void FileDescPool::_UnlockFile(int d, nox_File_t *file) {
  if (file == nullptr) return;
  if (!LegalDesc(d)) {
    BadDesc(__LINE__);
    return;
  }
  if (lock.Unlock(d) != 0) nox_Assert(__LINE__, kUnit, "_UnlockFile(): internal error!");
}

// The lowest free descriptor, taken off the free list and locked (*locked tells whether the lock
// was had: in mode 1 another thread's descriptor operation may hold the one range); -1 when none
// is free. The caller fills the entry and unlocks it.
int FileDescPool::_Alloc(bool *locked) {
  *locked = false;
  _Freeze();
  int d = _freeListRoot;
  if (d != -1 && !LegalDesc(d)) {
    BadDesc(__LINE__);
    d = -1;
  }
  if (d != -1) {
    _freeListRoot = _pool[d].nextDesc;
    _pool[d].nextDesc = -1;
    *locked = lock.Lock(d) >= 0;
  }
  _Unfreeze();
  return d;
}

// Puts d on the free list in its ordered place; the caller holds the freeze. A descriptor that is
// on the list already is reported and left as it is.
void FileDescPool::_IntFree(int d) {
  if (!LegalDesc(d)) {
    BadDesc(__LINE__);
    return;
  }
  int32_t *link;
  if (d > 0 && _pool[d - 1].file == nullptr) {
    link = &_pool[d - 1].nextDesc;
  } else {
    link = &_freeListRoot;
    while (static_cast<uint32_t>(*link) < static_cast<uint32_t>(d) && LegalDesc(*link)) link = &_pool[*link].nextDesc;
  }
  const int32_t next = *link;
  if (!(static_cast<uint32_t>(next) > static_cast<uint32_t>(d))) {
    nox_Assert(__LINE__, kUnit, "_IntFree: free list bad!");
    return;
  }
  _pool[d].nextDesc = next;
  _pool[d].file = nullptr;
  *link = d;
}

void FileDescPool::_Free(int d) {
  _Freeze();
  _IntFree(d);
  _Unfreeze();
}

// Makes the given descriptor ready for use (closing what it holds) and locks it (*locked tells
// whether the lock was had); -1 when it lies outside the table, cannot be closed or is not found
// on the free list.
int FileDescPool::_Realloc(int d, bool *locked) {
  *locked = false;
  if (!LegalDesc(d)) return -1;
  _Freeze();
  if (_pool[d].file != nullptr) {
    const int closed = _Close(d);
    if (closed < 0 || _pool[d].file != nullptr) {
      _Unfreeze();
      return -1;
    }
    if (closed > 0) nox_AssertWarn(__LINE__, kUnit, "@5:_Realloc(): _Close failed!");
  }
  if (_freeListRoot == d) {
    _freeListRoot = _pool[d].nextDesc;
  } else {
    int before = d - 1;
    while (before >= 0 && !(_pool[before].file == nullptr && _pool[before].nextDesc == d)) --before;
    if (before < 0) {
      nox_Assert(__LINE__, kUnit, "_Realloc(): not found in free list!");
      _Unfreeze();
      return -1;
    }
    _pool[before].nextDesc = _pool[d].nextDesc;
  }
  _pool[d].nextDesc = -1;
  *locked = lock.Lock(d) >= 0;
  if (!*locked) nox_Assert(__LINE__, kUnit, "");
  _Unfreeze();
  return d;
}

int FileDescPool::_Close(int d) {
  nox_File_t *file = _LockFile(d);
  if (file == nullptr) return -1;
  int result;
  if (_pool[d].nextDesc < 0) {
    result = 0;
    if (nox_FileCloseEx(file, 0) != 0) {
      nox_AssertWarn(__LINE__, kUnit, "@5:nox_FileClose() failed!");
      result = 1;
    }
  } else {
    result = _Delist(d);
    if (result < 0) {
      // A descriptor whose ring cannot be mended stays in use: freeing it would leave a member
      // pointing at a free entry.
      _UnlockFile(d, file);
      return -1;
    }
  }
  _Free(d);
  _UnlockFile(d, file);
  return result;
}

int FileDescPool::_Delist(int d) {
  _Freeze();
  if (!_ValidDesc(d) || !LegalDesc(_pool[d].nextDesc)) {
    nox_Assert(__LINE__, kUnit, "Bad fileDesc for _Delist()!");
    _Unfreeze();
    return -1;
  }
  const int32_t after = _pool[d].nextDesc;
  int32_t member = after;
  int found = -1;
  for (int steps = 0; steps < _dTblSz && LegalDesc(member); ++steps) {
    if (_pool[member].nextDesc == d) {
      found = member;
      break;
    }
    member = _pool[member].nextDesc;
  }
  if (found < 0) {
    nox_Assert(__LINE__, kUnit, "FileDescPool::_Delist(): _pool corrupted!");
    _Unfreeze();
    return -1;
  }
  _pool[found].nextDesc = after == found ? -1 : after;
  _pool[d].nextDesc = -1;
  _Unfreeze();
  return 0;
}

// A descriptor for Dup and MakeDesc, locked when *locked says so: the lowest free one for a
// negative target, else the target made ready. A target that cannot be made ready is left as it
// is.
int FileDescPool::_Obtain(int target, bool *locked) {
  return target >= 0 ? _Realloc(target, locked) : _Alloc(locked);
}

// The whole open runs frozen: until its entry is filled, a taken descriptor looks free to the
// free list's neighbour test, and another thread's free must not link through it.
int FileDescPool::Open(const char *path, uint32_t flags) {
  _Freeze();
  bool locked;
  const int d = _Alloc(&locked);
  if (d < 0) {
    _Unfreeze();
    return -1;
  }
  nox_File_t *file = _nox_FileOpenAt(path, kUnit, __LINE__, flags | NOX_FILE_UNBUFFERED);
  if (file == nullptr)
    _IntFree(d);
  else
    _pool[d].file = file;
  _Unfreeze();
  if (locked && lock.Unlock(d) != 0) nox_Assert(__LINE__, kUnit, "");
  return file == nullptr ? -99 : d;
}

int FileDescPool::MakeDesc(nox_File_t *file, int d) {
  _Freeze();
  int result = -1;
  if (nox_FileCheckHandle(file)) {
    bool locked;
    result = _Obtain(d, &locked);
    if (result >= 0) {
      if (_pool[result].file != nullptr) nox_Assert(__LINE__, kUnit, "Still assigned!");
      _pool[result].file = file;
      if (locked && lock.Unlock(result) != 0) nox_Assert(__LINE__, kUnit, "");
    }
  }
  _Unfreeze();
  return result;
}

int FileDescPool::Dup(int d, int target) {
  _Freeze();
  int result = -1;
  if (_ValidDesc(d)) {
    if (target == d) {
      result = d;
    } else {
      bool locked;
      result = _Obtain(target, &locked);
      if (result >= 0) {
        _pool[result].file = _pool[d].file;
        _pool[result].nextDesc = _pool[d].nextDesc >= 0 ? _pool[d].nextDesc : d;
        _pool[d].nextDesc = result;
        if (locked && lock.Unlock(result) != 0) nox_Assert(__LINE__, kUnit, "");
      }
    }
  }
  _Unfreeze();
  return result;
}

int FileDescPool::Close(int d) {
  _Freeze();
  const int result = _Close(d);
  _Unfreeze();
  return result;
}

unsigned FileDescPool::Read(int d, void *buffer, int size, uint32_t extra) {
  nox_File_t *file = _LockFile(d);
  const unsigned result = nox_FileReadEx(file, buffer, size, extra);
  _UnlockFile(d, file);
  return result;
}

unsigned FileDescPool::Write(int d, const void *buffer, int size, uint32_t extra) {
  nox_File_t *file = _LockFile(d);
  const unsigned result = nox_FileWriteEx(file, buffer, size, extra);
  _UnlockFile(d, file);
  return result;
}

int FileDescPool::IsError(int d) {
  nox_File_t *file = _LockFile(d);
  const int result = nox_FileError(file);
  _UnlockFile(d, file);
  return result;
}

int FileDescPool::IsEOF(int d, uint32_t extra) {
  nox_File_t *file = _LockFile(d);
  const int result = nox_FileEOFEx(file, extra);
  _UnlockFile(d, file);
  return result;
}

int FileDescPool::SeekPos(int d, int64_t offset, int whence, uint32_t extra) {
  nox_File_t *file = _LockFile(d);
  const int result = nox_FileSeekEx(file, offset, whence, extra);
  _UnlockFile(d, file);
  return result;
}

int64_t FileDescPool::TellPos(int d, uint32_t extra) {
  nox_File_t *file = _LockFile(d);
  const int64_t result = nox_FileTellEx(file, extra);
  _UnlockFile(d, file);
  return result;
}

int FileDescPool::Isatty(int d) {
  nox_File_t *file = _LockFile(d);
  const int result = nox_FileIsatty(file);
  _UnlockFile(d, file);
  return result;
}

int FileDescPool::Stat(int d, nox_Stat_t *stat, uint32_t extra) {
  nox_File_t *file = _LockFile(d);
  const int result = nox_FileStatEx(file, stat, extra);
  _UnlockFile(d, file);
  return result;
}

bool FileDescPool::Validate(nox_LvlLog_t level, bool checkStandardHandles) {
  _Freeze();
  int failures = 0;
  auto test = [&](bool ok, const char *text) {
    if (ok) return;
    ++failures;
    nox_AssertWarn(__LINE__, kUnit, nox_AssertStr("@%d:Test {%s} failed!", static_cast<int>(level), text));
  };
  test(_pool != nullptr, "_pool != NULL");
  if (_pool == nullptr) {
    _Unfreeze();
    return false;
  }
  test(_dTblSz >= static_cast<int>(_MinDescs), "_dTblSz >= _MinDescs");
  test(LegalDesc(_freeListRoot) || _freeListRoot == -1, "LegalDesc(_freeListRoot) || (_freeListRoot == -1)");

  int32_t nextFree = _freeListRoot;
  for (int idx = 0; idx < _dTblSz; ++idx) {
    const Entry *entry = &_pool[idx];
    if (entry->file != nullptr) {
      if (checkStandardHandles || !IsMagic(entry->file))
        test(nox_FileCheckHandle(entry->file) != 0, "nox_FileCheckHandle(entry->file)");
      if (entry->nextDesc == -1) continue;
      const bool linkOk = LegalDesc(entry->nextDesc) && _pool[idx].nextDesc != idx;
      test(linkOk, "LegalDesc(entry->nextDesc) && (_pool[idx].nextDesc != idx)");
      if (!linkOk) continue;
      int32_t link = entry->nextDesc;
      for (int steps = 0; link != idx; ++steps) {
        if (steps >= _dTblSz) {
          test(false, "unterminated_shared_desc_list_check--");
          break;
        }
        if (!LegalDesc(link)) {
          test(false, "LegalDesc(link)");
          break;
        }
        test(_pool[link].file == entry->file, "_pool[link].file == entry->file");
        link = _pool[link].nextDesc;
      }
    } else {
      test(idx == nextFree, "idx == nextFree");
      if (entry->nextDesc != -1)
        test(LegalDesc(entry->nextDesc) && entry->nextDesc > idx, "LegalDesc(nextFree) && (nextFree > idx)");
      // An expected free descriptor still ahead stays expected.
      if (!(idx != nextFree && static_cast<uint32_t>(nextFree) > static_cast<uint32_t>(idx))) nextFree = entry->nextDesc;
    }
  }
  _Unfreeze();
  if (failures > 0)
    nox_Assert(__LINE__, kUnit,
               nox_AssertStr("FileDescPool::Validate(): %d error%s detected!", failures, failures == 1 ? "" : "s"));
  return failures == 0;
}

}  // namespace nox
