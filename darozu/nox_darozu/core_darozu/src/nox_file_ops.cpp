// The C interface of the file layer: one function per operation on an open file, each checking
// its handle first, and the operations on files by name (open, remove, move, copy, classify,
// status, times, read-only state, links). Paths are translated first; an installed file-system
// extension is offered the work where its hooks apply.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "fileapi.h"
#include "handleapi.h"
#include "w32crt.h"
#include "winbase.h"

#include "nox_darozu.h"
#include "nox_internals.h"

namespace {

#define FILE_ASSERT(message) nox_Assert(__LINE__, __FILE__, (message))

using TempPath = nox_File_t::TempPath_t;
using _nox::FileAccess;

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Handle values in the top eight addresses count as special, except those where the value plus one
// is a multiple of four. Worked through, -8, -7, -6, -4, -3 and -2 match, while -5 and -1 do not
// (-5 + 1 = -4 and -1 + 1 = 0, both with the low two bits clear).
bool IsMagic(const nox_File_t *handle) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  return value >= static_cast<uintptr_t>(-8) && ((value + 1) & 3) != 0;
}

int StatPath(const char *path, struct _stat32i64 *st) {
  // A null path gives the same -1 as a failed status call, so callers need a single test.
  if (path == nullptr) return -1;
  return _stat32i64(path, st);
}

// What the system knows of one file, through a handle opened for queries only (no access, every
// sharing mode), as the link count and the file's identity are read; false when it cannot be opened.
bool FileInformation(const char *path, BY_HANDLE_FILE_INFORMATION *info) {
  if (path == nullptr) return false;
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileA open a folder; without it the query would
  // work for files alone.
  HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(handle, info) != FALSE;
  CloseHandle(handle);
  return ok;
}

// The number of names of a file (0 when it cannot be examined).
int LinkCount(const char *path) {
  BY_HANDLE_FILE_INFORMATION info;
  return FileInformation(path, &info) ? static_cast<int>(info.nNumberOfLinks) : 0;
}

// True when both paths name one file (one of them may be a hard link of the other).
bool SameFile(const char *a, const char *b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  // A path that cannot be opened makes the two files count as different, so a destination that
  // does not exist yet passes this test in _Move.
  if (!FileInformation(a, &ia) || !FileInformation(b, &ib)) return false;
  // The file index is unique within one volume only, so the volume serial number has to match as
  // well as both halves of the index.
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

// A record hook of an operation on an open file: the entry is set, its predicate says yes for the
// file's name, and (where the operation has flags) they lack NOX_FILE_NO_HOOK_RECORD.
bool RecordForFile(const void *entry, nox_File_t *file, uint32_t flags) {
  return _nox_FileRecordApplies(entry, file->_Filename(), flags, false);
}

void ClearReadOnly(const char *path) {
  // NOX_FILE_NO_HOOK_OBJECT makes the check look at the disk, where the attribute is then changed.
  // FILE_ATTRIBUTE_NORMAL replaces the whole attribute set, so a hidden or system mark goes too.
  // The outcome is not reported: the delete, copy or rename that follows shows whether it worked.
  if (nox_File_t::IsReadOnly(path, NOX_FILE_NO_HOOK_OBJECT) == 1) SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
}

// The folder part of a path with its separator ("./" when it has none), into folder.
void FolderOf(const char *path, TempPath *folder) {
  // Both kinds of separator count and the last one wins: for "a/b\c.txt" the cut is at index 3, n
  // becomes 4 and the folder is "a/b\". The folder part and its terminator must fit the buffer, as
  // no length is checked here.
  const char *cut = nullptr;
  for (const char *p = path; *p != '\0'; ++p)
    if (IsSep(*p)) cut = p;
  if (cut == nullptr) {
    std::strcpy(folder->path, "./");
    return;
  }
  const size_t n = static_cast<size_t>(cut - path) + 1;
  std::memcpy(folder->path, path, n);
  folder->path[n] = '\0';
}

std::atomic<bool> s_secureWarned{false};

}  // namespace

/* ---- Open files ------------------------------------------------------------------------------ */

nox_File_t *nox_FileOpen(const char *path, uint32_t flags) {
  if (flags & NOX_FILE_TRUNCATE)
    nox_AssertWarn(__LINE__, __FILE__, "IGNORING UNDOCUMENTED/UNIMPLEMENTED/STUPID NOX_FILE_TRUNCATE FLAG!");
  if ((flags & NOX_FILE_SECURE) && !(flags & NOX_FILE_OVERWRITE))
    nox_AssertWarn(__LINE__, __FILE__, "@5:nox_FileOpen(): FILE_SECURE w/o FILE_OVERWRITE flag");
  if ((flags & NOX_FILE_FORCE_REMOVE) && !(flags & NOX_FILE_OVERWRITE))
    FILE_ASSERT("nox_FileOpen(): NOX_FILE_FORCE_REMOVE flag requires NOX_FILE_OVERWRITE flag!");
  TempPath translated;
  const char *p = nox_File_t::TranslatePath(&translated, path);
  if (p == nullptr) return nullptr;

  nox_File_t *result = nullptr;
  nox_FileSysHook *hook = s_FileSysHook;
  // The record hook comes first, then the extension, then the plain open. Open returning true
  // means the extension has settled the matter, even when result is still null, so the disk is not
  // tried after a refusal. Each later stage gets NOX_FILE_NO_HOOK_RECORD added, so that an open
  // passed on with those flags does not come back to the record hook.
  if (_nox_FileRecordApplies(reinterpret_cast<const void *>(s_FileIOHooks.openHook), p, flags, true)) {
    result = s_FileIOHooks.openHook(p, flags);
  } else if (!(flags & NOX_FILE_NO_HOOK_OBJECT) && hook != nullptr &&
             hook->Open(&result, p, flags | NOX_FILE_NO_HOOK_RECORD)) {
    // The extension opened (or refused) the file itself.
  } else {
    result = _nox_FileLowOpen(p, flags | NOX_FILE_NO_HOOK_OBJECT | NOX_FILE_NO_HOOK_RECORD);
  }
  // The mark is copied to the access object whichever of the three ways produced the file, so both
  // objects agree.
  if (result != nullptr && result->_Access() != nullptr) result->_Access()->hooked = result->hooked;
  return result;
}

unsigned nox_FileReadEx(nox_File_t *file, void *buffer, int size, uint32_t flags) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileReadEx()");
  // The size is tested while still signed: cast first, -1 would ask for 4294967295 bytes. An
  // invalid handle, a size of zero or less and a read of nothing all give 0.
  if (f == nullptr || size <= 0) return 0;
  return f->Read(buffer, static_cast<unsigned>(size), flags);
}

unsigned nox_FileWriteEx(nox_File_t *file, const void *data, int size, uint32_t flags) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileWriteEx()");
  if (f == nullptr || size <= 0) return 0;
  if (RecordForFile(reinterpret_cast<const void *>(s_FileIOHooks.writeHook), f, flags)) {
    const int written = s_FileIOHooks.writeHook(f, data, static_cast<unsigned>(size));
    // A negative result from the hook becomes 0, because as an unsigned count -1 would read as a
    // huge successful write.
    return written > 0 ? static_cast<unsigned>(written) : 0;
  }
  return f->Write(data, static_cast<unsigned>(size), flags);
}

// The order matters: the file is closed, then removed by name if asked, and only then is the
// object destroyed, since the name is read from it. Once the handle has passed the check, the
// object is destroyed whatever the result, so the caller must not use the handle again even after
// a failure.
int nox_FileCloseEx(nox_File_t *file, uint32_t flags) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileCloseEx()");
  if (f == nullptr) return -1;
  int result = f->Close(flags);
  // On closing, NOX_FILE_OVERWRITE asks for the file to be deleted. An empty name counts as a
  // failed removal, and a close error takes precedence over the removal's result.
  if (flags & NOX_FILE_OVERWRITE) {
    const char *name = f->_Filename();
    const int removed = name != nullptr && *name != '\0' ? nox_FileRemove(name, flags & NOX_FILE_REMOVE_BITS) : -1;
    if (result == 0) result = removed;
  }
  nox_File_t::MemDestructor_t destruct = f->MemDestructor();
  destruct(f, f);
  return result;
}

int nox_FileLockChange(nox_File_t *file, uint32_t request) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileLockChange()");
  if (f == nullptr) return -1;
  // The test uses the handle as the caller passed it, because the special values are not addresses
  // of objects and f is the object that the calls go through.
  if (IsMagic(file)) {
    FILE_ASSERT("Can't lock standard in/out/err!");
    return -1;
  }
  return f->LockChange(request);
}

int nox_FileGetcEx(nox_File_t *file, uint32_t flags) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileGetcEx()");
  if (f == nullptr) return -1;
  // The other flag bits reach Getc only when the bypass flag is set; without it the form with no
  // argument is used and they are dropped.
  return (flags & NOX_FILE_NO_HOOK_OBJECT) ? f->Getc(flags) : f->Getc();
}

int nox_FileUngetcEx(nox_File_t *file, int character) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileUngetcEx()");
  return f != nullptr ? f->Ungetc(character) : -1;
}

int nox_FilePutcEx(nox_File_t *file, int character, uint32_t flags) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FilePutcEx()");
  if (f == nullptr) return -1;
  if (RecordForFile(reinterpret_cast<const void *>(s_FileIOHooks.putcHook), f, flags))
    return s_FileIOHooks.putcHook(f, character);
  return f->Putc(character);
}

int nox_FilePutsEx(nox_File_t *file, const char *text, uint32_t flags) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FilePutsEx()");
  if (f == nullptr) return -1;
  if (RecordForFile(reinterpret_cast<const void *>(s_FileIOHooks.putsHook), f, flags))
    return s_FileIOHooks.putsHook(f, text);
  return f->Puts(text);
}

// The flags are accepted but have no effect here.
char *nox_FileGetsEx(nox_File_t *file, char *buffer, int size, uint32_t) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileGetsEx()");
  return f != nullptr ? f->Gets(buffer, size) : nullptr;
}

int nox_FileVfscanf(nox_File_t *file, const char *format, va_list args) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileVfscanf()");
  return f != nullptr ? f->VFscanf(format, args) : -1;
}

int nox_FileFscanf(nox_File_t *file, const char *format, ...) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileFscanf()");
  // The handle is checked before va_start, so the early return has no argument list to end.
  if (f == nullptr) return -1;
  va_list args;
  va_start(args, format);
  const int result = f->VFscanf(format, args);
  va_end(args);
  return result;
}

namespace {

// Both formatted output functions end here. The argument list goes either to the hook or to the
// file, not to both, because a va_list cannot be walked twice without a copy.
int Vfprintf(nox_File_t *f, const char *format, va_list args) {
  // Formatted output has no bypass flag: the record's predicate alone decides.
  if (RecordForFile(reinterpret_cast<const void *>(s_FileIOHooks.vfprintfHook), f, 0))
    return s_FileIOHooks.vfprintfHook(f, format, args);
  return f->VFprintf(format, args);
}

}  // namespace

int nox_FileVfprintf(nox_File_t *file, const char *format, va_list args) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileVfprintf()");
  return f != nullptr ? Vfprintf(f, format, args) : -1;
}

int nox_FileFprintf(nox_File_t *file, const char *format, ...) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileFprintf()");
  if (f == nullptr) return -1;
  va_list args;
  va_start(args, format);
  const int result = Vfprintf(f, format, args);
  va_end(args);
  return result;
}

int nox_FileResizeEx(nox_File_t *file, int64_t size, uint32_t flags) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileResizeEx()");
  if (f == nullptr) return -1;
  if (RecordForFile(reinterpret_cast<const void *>(s_FileIOHooks.resizeHook), f, flags))
    return s_FileIOHooks.resizeHook(f, size);
  return f->Resize(size);
}

int nox_FileIsatty(nox_File_t *file) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileIsatty()");
  return f != nullptr ? f->Isatty() : 0;
}

int nox_FileFlush(nox_File_t *file) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileFlush()");
  // 0x40: a descriptor file open for writing is committed to disk as well.
  return f != nullptr ? f->Flush(0x40) : -1;
}

int nox_FileBufSizeSet(nox_File_t *file, unsigned size) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileBufSizeSet()");
  return f != nullptr ? f->SetBufSize(size) : -1;
}

int nox_FileSeekEx(nox_File_t *file, int64_t offset, int whence, uint32_t flags) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileSeekEx()");
  return f != nullptr ? f->Seek(offset, whence, flags) : -1;
}

int64_t nox_FileTellEx(nox_File_t *file, uint32_t flags) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileTellEx()");
  return f != nullptr ? f->Tell(flags) : -1;
}

int64_t nox_FileSizeEx(nox_File_t *file, uint32_t flags) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileSizeEx()");
  // An invalid handle gives 0, the same as an empty file, whereas nox_FileTellEx answers -1.
  return f != nullptr ? f->Size(flags) : 0;
}

int nox_FileEOFEx(nox_File_t *file, uint32_t flags) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileEOFEx()");
  // An invalid handle reports the end of the file, so a loop that reads until the end stops.
  return f != nullptr ? f->IsEOF(flags) : 1;
}

int nox_FileError(nox_File_t *file) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileError()");
  return f != nullptr ? f->IsError() : 0;
}

void nox_FileErrorClear(nox_File_t *file) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileErrorClear()");
  if (f != nullptr) f->ClearError();
}

int nox_FileGetClassification(nox_File_t *file) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileGetClassification()");
  // The class comes from the file's name, not from the open handle, and flags of 0 let the
  // extension answer.
  return f != nullptr ? nox_File_t::Classify(f->_Filename(), 0) : -1;
}

int nox_FileStatEx(nox_File_t *file, nox_Stat_t *stat, uint32_t flags) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileStat()");
  return f != nullptr ? nox_FileStatByNameEx(f->_Filename(), stat, flags) : -1;
}

int nox_FileCheckHandle(nox_File_t *file) {
  nox_File_t *f = FileAccess::Validate(file, "nox_FileCheckHandle()");
  // A valid handle whose file has no name, or an empty one, still gives 0.
  return f != nullptr && f->_Filename() != nullptr && f->_Filename()[0] != '\0' ? 1 : 0;
}

/* ---- Files by name: classification, status, times, read-only state ------------------------- */

int nox_File_t::Classify(const char *path, uint32_t flags) {
  if (!(flags & NOX_FILE_NO_HOOK_OBJECT)) {
    // The claim has three outcomes, used the same way by the other functions by name: 1 hands the
    // work to the extension, 0 goes on to the disk, and any other value fails at once without
    // looking at the disk.
    const int claim = _nox_FileHookClaims(path);
    if (claim == 1) return s_FileSysHook->Classify(path, flags);
    if (claim != 0) return NOX_FILE_CLASS_NONE;
  }
  struct _stat32i64 st;
  if (StatPath(path, &st) != 0) return NOX_FILE_CLASS_NONE;
  if ((st.st_mode & _S_IFMT) == _S_IFDIR) return NOX_FILE_CLASS_DIR;
  if ((st.st_mode & _S_IFMT) == _S_IFREG) return NOX_FILE_CLASS_REGULAR;
  FILE_ASSERT("Unclassified type!");
  return NOX_FILE_CLASS_UNKNOWN;
}

int nox_FileClassifyEx(const char *path, uint32_t flags) {
  // The resulting pointer may lead into either buffer, so both have to live until Classify
  // returns.
  TempPath translated, bare;
  const char *p = nox_File_t::TranslatePath(&translated, path);
  if (p == nullptr) return NOX_FILE_CLASS_NONE;
  return nox_File_t::Classify(_nox_FixWin32Path(&bare, p), flags);
}

int nox_FileClassify(const char *path) { return nox_FileClassifyEx(path, 0); }

int nox_FileStatByNameEx(const char *path, nox_Stat_t *stat, uint32_t flags) {
  if (stat == nullptr) FILE_ASSERT("");
  TempPath translated;
  const char *p = nox_File_t::TranslatePath(&translated, path);
  if (p == nullptr) return -1;
  struct _stat32i64 st;
  std::memset(&st, 0, sizeof st);
  int result = -1;
  nox_FileSysHook *hook = s_FileSysHook;
  // The extension fills the same native structure as the system call, so the copying below serves
  // both. If it answers without setting result, the call fails with -1.
  if (!(flags & NOX_FILE_NO_HOOK_OBJECT) && hook != nullptr && hook->Stat(&result, p, &st, flags)) {
    // The extension answered.
  } else {
    result = _stat32i64(p, &st);
    // The count is read through a second open of the file, which NOX_FILE_NO_LINK_COUNT saves.
    // Folders get 0 without that open.
    if (result == 0 && !(flags & NOX_FILE_NO_LINK_COUNT))
      st.st_nlink = static_cast<int16_t>((st.st_mode & _S_IFMT) == _S_IFDIR ? 0 : LinkCount(p));
  }
  // A null stat is passed over here, so if the assertion returns, the caller still gets the result
  // code.
  if (result == 0 && stat != nullptr) {
    stat->dev = st.st_dev;
    stat->ino = st.st_ino;
    stat->mode = st.st_mode;
    // With the flag the field is 0 even if the extension or the system supplied a count.
    stat->nlink = (flags & NOX_FILE_NO_LINK_COUNT) ? 0 : st.st_nlink;
    stat->uid = st.st_uid;
    stat->gid = st.st_gid;
    stat->rdev = st.st_rdev;
    stat->size = st.st_size;
    stat->atime = st.st_atim.tv_sec;
    stat->mtime = st.st_mtim.tv_sec;
    stat->ctime = st.st_ctim.tv_sec;
    stat->blksize = 4096;
    // The division rounds up to whole blocks: a size of 0 gives 0, 4096 gives 1 and 4097 gives 2
    // (8192 / 4096).
    stat->blocks = (st.st_size + 4095) / 4096;
  }
  return result;
}

int _nox::_OSStatMode(const char *path, uint32_t flags) {
  nox_Stat_t st;
  // The link count is not wanted for the mode, so the extra open is left out.
  if (nox_FileStatByNameEx(path, &st, flags | NOX_FILE_NO_LINK_COUNT) != 0) return -1;
  return st.mode;
}

int nox_FileLinkCount(const char *path, uint32_t flags) {
  TempPath translated;
  const char *p = nox_File_t::TranslatePath(&translated, path);
  if (p == nullptr) return 0;
  int result = 0;
  nox_FileSysHook *hook = s_FileSysHook;
  // When LinkCount of the extension returns true its number is final, even 0; otherwise the disk
  // is asked.
  if (!(flags & NOX_FILE_NO_HOOK_OBJECT) && hook != nullptr && hook->LinkCount(&result, p, flags)) return result;
  return LinkCount(p);
}

int nox_FileModTimeEx(const char *path, int32_t *time, uint32_t flags) {
  TempPath translated, bare;
  const char *p = nox_File_t::TranslatePath(&translated, path);
  if (p == nullptr || time == nullptr) return -1;
  p = _nox_FixWin32Path(&bare, p);
  if (!(flags & NOX_FILE_NO_HOOK_OBJECT)) {
    const int claim = _nox_FileHookClaims(p);
    if (claim == 1) return s_FileSysHook->ModTime(p, time);
    if (claim != 0) return -1;
  }
  struct _stat32i64 st;
  // On failure the caller's time is left unwritten.
  if (StatPath(p, &st) != 0) return -1;
  *time = st.st_mtim.tv_sec;
  return 0;
}

int nox_FileSetModTimeEx(const char *path, int32_t time, uint32_t flags) {
  TempPath translated;
  const char *p = nox_File_t::TranslatePath(&translated, path);
  if (p == nullptr) return -1;
  if (!(flags & NOX_FILE_NO_HOOK_OBJECT)) {
    const int claim = _nox_FileHookClaims(p);
    if (claim == 1) return s_FileSysHook->SetModTime(p, time, flags);
    if (claim != 0) return -1;
  }
  // The two fields are the access and the modification time, so both are set to the same moment.
  struct __utimbuf64 times = {time, time};
  return _utime64(p, &times) == 0 ? 0 : -1;
}

int64_t nox_FileSizeByNameEx(const char *path, uint32_t flags) {
  // A path without a usable class fails here before an open is tried. The flags steer this check
  // and the size query, while the open in between uses NOX_FILE_READ alone and may go through the
  // hooks.
  if (nox_FileClassifyEx(path, flags) < 0) return -1;
  nox_File_t *file = nox_FileOpen(path, NOX_FILE_READ);
  if (file == nullptr) return -1;
  const int64_t size = nox_FileSizeEx(file, flags);
  nox_FileCloseEx(file, 0);
  return size;
}

int nox_File_t::IsReadOnly(const char *path, uint32_t flags) {
  if (!(flags & NOX_FILE_NO_HOOK_OBJECT)) {
    const int claim = _nox_FileHookClaims(path);
    if (claim == 1) return s_FileSysHook->IsReadOnly(path, flags);
    if (claim != 0) return 0;
  }
  // Mode 4 asks for reading and mode 2 for writing, so the answer is 1 for a file that can be read
  // but not written. A missing file fails the first test and gives 0. For a folder _access on
  // Windows tests only that it exists, which also gives 0.
  return _access(path, 4) == 0 && _access(path, 2) != 0 ? 1 : 0;
}

int nox_FileIsReadOnlyEx(const char *path, uint32_t flags) {
  TempPath translated;
  const char *p = nox_File_t::TranslatePath(&translated, path);
  return p != nullptr ? nox_File_t::IsReadOnly(p, flags) : 0;
}

int nox_File_t::SetReadOnly(const char *path, int readOnly, uint32_t flags) {
  // The class decides what is touched. Files have their attribute changed, and so does a folder
  // unless NOX_FILE_NO_LINK_COUNT is set, which in this method means that the folder itself is
  // left alone and its entries are handled. A path of another class, such as a missing one, fails
  // with -1.
  const int kind = Classify(path, flags);
  int result;
  if (kind == NOX_FILE_CLASS_REGULAR || kind == NOX_FILE_CLASS_SPECIAL ||
      (kind == NOX_FILE_CLASS_DIR && !(flags & NOX_FILE_NO_LINK_COUNT))) {
    // With no claim the attribute call below writes the whole set, so setting or clearing the
    // read-only state also drops other settable marks such as hidden.
    const int claim = (flags & NOX_FILE_NO_HOOK_OBJECT) ? 0 : _nox_FileHookClaims(path);
    if (claim == 1)
      result = s_FileSysHook->SetReadOnly(path, readOnly, flags);
    else if (claim != 0)
      result = -1;
    else
      result = SetFileAttributesA(path, readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL) ? 0 : -1;
  } else if (kind == NOX_FILE_CLASS_DIR) {
    result = 0;  // the folder itself stays as it is
  } else {
    return -1;
  }
  // Entries are visited only for a folder whose own step succeeded, and only with one of the two
  // flags.
  if (kind != NOX_FILE_CLASS_DIR || result != 0 || !(flags & (NOX_FILE_RECURSIVE | NOX_FILE_NO_LINK_COUNT))) return result;

  // The entries: every one with NOX_FILE_RECURSIVE, else the files only. A symbolic link is
  // never followed (it could lead out of the tree), and a name holding '\' would read as a path.
  TempPath pattern;
  const size_t n = std::strlen(path);
  if (n + 3 >= sizeof pattern.path) return result;
  std::memcpy(pattern.path, path, n);
  std::strcpy(pattern.path + n, IsSep(path[n - 1]) ? "*" : "/*");
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(pattern.path, &found);
  if (find == INVALID_HANDLE_VALUE) return result;
  do {
    const char *entry = found.cFileName;
    // Following these two names would lead the recursion back to the same folder or up to its
    // parent.
    if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (std::strchr(entry, '\\') != nullptr) continue;
    const bool isDir = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isDir && !(flags & NOX_FILE_RECURSIVE)) continue;
    TempPath full;
    const char *parts[] = {pattern.path, entry};
    full.path[0] = '\0';
    pattern.path[std::strlen(pattern.path) - 1] = '\0';  // drop the '*'
    const int needed = nox_StrLCatList(full.path, sizeof full.path, parts, 2, 0);
    std::strcat(pattern.path, "*");
    // A needed length at or above the buffer size means the joined path was cut short. It could
    // name a different file, so the entry is skipped and counted as a failure.
    if (needed >= static_cast<int>(sizeof full.path)) {
      if (result == 0) result = -1;
      continue;
    }
    const int r = SetReadOnly(full.path, readOnly, flags);
    // The first failure is kept as the result, but the remaining entries are still processed.
    if (r != 0 && result == 0) result = r;
  } while (FindNextFileA(find, &found));
  FindClose(find);
  return result;
}

int nox_FileSetReadOnly(const char *path, int readOnly, uint32_t flags) {
  TempPath translated;
  const char *p = nox_File_t::TranslatePath(&translated, path);
  return p != nullptr ? nox_File_t::SetReadOnly(p, readOnly, flags) : -1;
}

/* ---- Files by name: remove, move, copy, links ----------------------------------------------- */

int nox_FileRemove(const char *path, uint32_t flags) {
  TempPath translated;
  const char *p = nox_File_t::TranslatePath(&translated, path);
  if (p == nullptr) return -1;
  const int kind = nox_FileClassifyEx(p, flags);
  // Folders and missing paths are refused before any hook is asked to remove them.
  if (kind != NOX_FILE_CLASS_REGULAR && kind != NOX_FILE_CLASS_SPECIAL) return -1;
  int result = -1;
  nox_FileSysHook *hook = s_FileSysHook;
  // Unlike in nox_FileOpen, the extension is asked before the record hook here.
  if (!(flags & NOX_FILE_NO_HOOK_OBJECT) && hook != nullptr && hook->Remove(&result, p, flags)) return result;
  if (_nox_FileRecordApplies(reinterpret_cast<const void *>(s_FileIOHooks.removeHook), p, flags, true))
    return s_FileIOHooks.removeHook(p, flags | NOX_FILE_NO_HOOK_OBJECT);
  // The exchange lets exactly one caller in the process print the warning, even when several
  // threads get here together. It is evaluated last, so a removal without NOX_FILE_SECURE does not
  // use the warning up.
  if ((flags & NOX_FILE_SECURE) && !s_secureWarned.exchange(true))
    nox_AssertWarn(__LINE__, __FILE__, "@5:nox_FileRemove(): no secure-erase hook installed: NOX_FILE_SECURE files are removed plainly!");
  // DeleteFileA refuses a file marked read-only, so the mark has to go first.
  if (flags & NOX_FILE_FORCE_REMOVE) ClearReadOnly(p);
  return DeleteFileA(p) ? 0 : -1;
}

int nox_File_t::OverwriteDest(int classification, const char *path, uint32_t flags) {
  // Zero means go ahead and -1 means refuse. A negative class needs no permission to overwrite.
  if (classification < 0) return 0;
  // An existing file is replaced in one step by the copy or the rename, never removed first: a
  // failure then leaves it as it was.
  if (!(flags & NOX_FILE_OVERWRITE) || classification == NOX_FILE_CLASS_DIR) return -1;
  // Neither the copy nor the rename can replace a read-only file, so its attribute is cleared
  // beforehand. It is not set again if the later step fails.
  if (flags & NOX_FILE_FORCE_REMOVE) ClearReadOnly(path);
  return 0;
}

int nox_File_t::OverwriteDest(const char *path, uint32_t flags) { return OverwriteDest(Classify(path, flags), path, flags); }

int nox_File_t::Duplicate(const char *destination, const char *source) {
  // CopyFileA takes the source first, the reverse of this method, and FALSE lets it replace an
  // existing destination.
  return CopyFileA(source, destination, FALSE) ? 0 : -1;
}

int nox_File_t::_Move(const char *destination, const char *source, uint32_t flags) {
  // Two names of one file must not reach the steps below, which replace the destination and may
  // then remove the source.
  if (SameFile(destination, source)) return -1;
  const int kind = Classify(destination, flags);
  const int overwrite = OverwriteDest(kind, destination, flags);
  if (overwrite != 0) return overwrite;
  // Replacing is allowed only if a destination was seen above, so a file created since then is not
  // overwritten.
  const uint32_t replace = kind >= 0 ? 1u : 0u;
  const int renamed = nox_rename_ex(source, destination, replace);
  if (renamed == 0) return 0;
  // A destination that appeared meanwhile stays; only another file system calls for a copy.
  if (renamed == 1 || GetLastError() != ERROR_NOT_SAME_DEVICE) return -1;

  // Another file system: the copy goes to a new name beside the destination and then replaces it
  // in one rename, so that the destination is never missing or half written.
  TempPath folder, temporary;
  FolderOf(destination, &folder);
  // With a unique number of 0 the call also creates an empty file under the new name, which
  // Duplicate then overwrites and which must be deleted on failure. For "D:/save/a.dat" it lies in
  // "D:/save/", so the final rename stays within one file system.
  if (GetTempFileNameA(folder.path, "nox", 0, temporary.path) == 0) return -1;
  if (Duplicate(temporary.path, source) != 0 || nox_rename_ex(temporary.path, destination, replace) != 0) {
    DeleteFileA(temporary.path);
    return -1;
  }
  // The source goes last, when the destination is complete. If it cannot be removed, the new copy
  // is deleted and the move reports failure, so that the file does not end up in both places.
  const int removed = nox_FileRemove(source, flags & NOX_FILE_MOVE_REMOVE_BITS);
  if (removed != 0 && !DeleteFileA(destination)) FILE_ASSERT("Error cleanup failed!");
  return removed;
}

int nox_FileMove(const char *destination, const char *source, uint32_t flags) {
  TempPath destTranslated, sourceTranslated;
  const char *dest = nox_File_t::TranslatePath(&destTranslated, destination);
  const char *src = nox_File_t::TranslatePath(&sourceTranslated, source);
  if (dest == nullptr || src == nullptr) return -1;
  // The source is classified with flags of 0, so the extension is consulted here even when the
  // caller asked to bypass it. Only regular files can be moved, not folders.
  if (nox_FileClassifyEx(src, 0) != NOX_FILE_CLASS_REGULAR) return -1;
  if (_nox_FileRecordApplies(reinterpret_cast<const void *>(s_FileIOHooks.moveHook), src, flags, true))
    return s_FileIOHooks.moveHook(dest, src);
  nox_FileSysHook *hook = (flags & NOX_FILE_NO_HOOK_OBJECT) ? nullptr : s_FileSysHook;
  // NOX_FILE_HOOKED states that the file belongs to the extension, so Claim is not asked. Without
  // an extension the claim is 0, which means hook is not null wherever it is used below.
  const int claim = hook == nullptr ? 0 : (flags & NOX_FILE_HOOKED) ? 1 : hook->Claim(src);
  if (claim == 0) return nox_File_t::_Move(dest, src, flags);
  return claim == 1 ? hook->Move(dest, src, flags) : -1;
}

int nox_FileCopy(const char *destination, const char *source, uint32_t flags) {
  if ((flags & (NOX_FILE_FORCE_REMOVE | NOX_FILE_SECURE)) && !(flags & NOX_FILE_OVERWRITE))
    FILE_ASSERT("nox_FileCopy(): NOX_FILE_FORCE_REMOVE/NOX_FILE_SECURE flags require NOX_FILE_OVERWRITE flag!");
  TempPath destTranslated, sourceTranslated;
  const char *dest = nox_File_t::TranslatePath(&destTranslated, destination);
  const char *src = nox_File_t::TranslatePath(&sourceTranslated, source);
  if (dest == nullptr || src == nullptr) return -1;
  const int destKind = nox_File_t::Classify(dest, flags);
  // The source must be a regular file, and the destination must be either absent or a regular
  // file.
  if (nox_File_t::Classify(src, flags) != NOX_FILE_CLASS_REGULAR ||
      (destKind != NOX_FILE_CLASS_NONE && destKind != NOX_FILE_CLASS_REGULAR))
    return -1;
  nox_FileSysHook *hook = (flags & NOX_FILE_NO_HOOK_OBJECT) ? nullptr : s_FileSysHook;
  const int claim = hook == nullptr ? 0 : (flags & NOX_FILE_HOOKED) ? 1 : hook->Claim(src);
  if (claim == 0) {
    // A file copied onto itself (or its own hard link) would be truncated before it is read.
    if (destKind >= 0 && SameFile(dest, src)) return -1;
    // The permission check comes just before the copy, so a read-only mark is not cleared for a
    // request already refused above.
    const int overwrite = nox_File_t::OverwriteDest(destKind, dest, flags);
    return overwrite != 0 ? overwrite : nox_File_t::Duplicate(dest, src);
  }
  return claim == 1 ? hook->Copy(dest, src, flags) : -1;
}

int nox_FileHardLink(const char *existingPath, const char *newPath) {
  TempPath existingTranslated, newTranslated;
  const char *existing = nox_File_t::TranslatePath(&existingTranslated, existingPath);
  const char *created = nox_File_t::TranslatePath(&newTranslated, newPath);
  if (existing == nullptr || created == nullptr) return -1;
  // CreateHardLinkA takes the new name first. It fails if that name exists or lies on another
  // volume.
  return CreateHardLinkA(created, existing, nullptr) ? 0 : -1;
}

int nox_File_t::SoftCopy(const char *destination, const char *source, void *buffer, unsigned bufferSize, uint32_t flags) {
  // The result is 0 on success, -2 when the source cannot be opened, and another negative value
  // for any other failure.
  if (destination == nullptr || source == nullptr || buffer == nullptr || bufferSize == 0 || (flags & 0xF00004BDu) != 0) {
    FILE_ASSERT("SoftCopy(): invalid parameter(s)!");
    return -1;
  }
  // The source is read through this layer, so the hooks can supply its contents, while the
  // destination is written directly through the C runtime.
  nox_File_t *in = nox_FileOpen(source, flags | NOX_FILE_READ | NOX_FILE_UNBUFFERED);
  if (in == nullptr) return -2;
  int result = -1;
  nox_Stat_t st;
  if (nox_FileStatByNameEx(source, &st, flags | NOX_FILE_NO_LINK_COUNT) == 0) {
    // Binary mode keeps line ends as they are. The permission bits apply only when the file is
    // created: a read-only source gives a read-only copy, but an existing destination keeps its
    // own state.
    const int out = _open(destination, _O_BINARY | _O_TRUNC | _O_CREAT | _O_RDWR, st.mode & (_S_IREAD | _S_IWRITE));
    if (out >= 0) {
      for (;;) {
        // nox_FileReadEx takes a signed size, so a buffer of 3000000000 bytes is used in pieces of
        // at most 2147483647.
        const int bufferInt = bufferSize > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(bufferSize);
        const int count = static_cast<int>(nox_FileReadEx(in, buffer, bufferInt, flags));
        // A count of 0 is the end of the source and leaves 0 as the result. An unsigned value
        // above 0x7FFFFFFF turns negative in the cast and ends the loop as a failure.
        if (count <= 0) {
          result = count;
          break;
        }
        const int written = _write(out, buffer, static_cast<unsigned>(count));
        if (written != count) {
          // A short write reports the size of the piece that was lost: with 4096 bytes read and
          // 1000 written the result is -4096.
          result = -count;
          break;
        }
      }
      // The data is committed to disk only after a complete copy, so an earlier error code is
      // kept. A failed close replaces any result with -1.
      if (result >= 0) result = _commit(out);
      if (_close(out) != 0) result = -1;
    }
  }
  // Flags of 0 are passed on purpose here rather than the caller's, because an overwrite bit would
  // make the close delete the source.
  nox_FileCloseEx(in, 0);
  return result;
}

int _nox_OSFileExcl(const char *, uint32_t flags) {
  if (flags != 0) FILE_ASSERT("flags!");
  return -1;
}
