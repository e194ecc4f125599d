// Directories: the iterator over one directory's entries with an optional name pattern, and the
// operations on whole trees (create with parents, remove, move, copy) and the disk space query.
// Tree walks never follow a symbolic link: a link is removed or copied as the link it is, so a
// walk cannot leave its tree or loop.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fileapi.h"
#include "w32crt.h"
#include "w32types.h"
#include "winbase.h"

#include "entry_guard.h"
#include "nox_file.h"
#include "nox_fileutil.h"
#include "nox_internals.h"
#include "nox_report.h"
#include "nox_strings.h"
#include "nox_task.h"

// The working record of a directory copy: both paths grow and shrink by one entry name per
// level, so a whole tree is copied with one pair of buffers.
struct s_DirCopy_t {
  char destPath[NOX_PATH_SIZE];
  char srcPath[NOX_PATH_SIZE];
  // Both lengths leave out the terminator and the trailing '/'. nox_File_t::DirCopy sets them to
  // the entry's full path before it calls itself for a subfolder and puts them back afterwards.
  uint32_t destLen;
  uint32_t srcLen;
  uint32_t dirFlags;   // the caller's flags without NOX_FILE_NO_HOOK_OBJECT
  uint32_t copyFlags;  // what a file copy honours
};

namespace {

const char kUnit[] = "nox_dir";

// Mode bits of the C run time's status.
constexpr unsigned kModeTypeMask = 0xF000u;
// The type bits are one field, to be compared as a whole after masking and not tested bit by bit:
// a block device has 0x6000, which contains the 0x4000 bit but is no directory.
constexpr unsigned kModeDirectory = 0x4000u;
constexpr unsigned kModeRegular = 0x8000u;

bool IsSep(char c) { return c == '/' || c == '\\'; }

// The path with '\' as '/', for the few calls made on the Linux form directly.
std::string LinuxForm(const char *path) {
  std::string out(path);
  for (char &c : out)
    if (c == '\\') c = '/';
  return out;
}

// True when path is itself a symbolic link (a dangling one included).
bool IsLink(const char *path) {
  // lstat looks at the link itself; stat would follow it, so a link to a folder would pass for the
  // folder and a dangling link for nothing at all.
  struct stat status;
  return lstat(LinuxForm(path).c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// True when something, a dangling link included, is at path.
bool Exists(const char *path) {
  struct stat status;
  return lstat(LinuxForm(path).c_str(), &status) == 0;
}

// Seconds since 1970 of a Windows time stamp.
int64_t UnixTime(const FILETIME &time) {
  // The two halves form a count of 100 ns ticks since 1601, and the constant is that count at the
  // start of 1970. 116444736010000000 ticks thus give 1. The division truncates toward zero, so
  // half a second before 1970 gives 0.
  const int64_t ticks = (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (ticks - 116444736000000000LL) / 10000000LL;
}

void Fill(nox_DirEntry_t &entry, const WIN32_FIND_DATAA &found) {
  // A name longer than the entry's buffer is cut to fit, so the terminator has room in either
  // case.
  const size_t length = strnlen(found.cFileName, sizeof entry.name - 1);
  std::memcpy(entry.name, found.cFileName, length);
  entry.name[length] = '\0';
  entry.attributes = found.dwFileAttributes;
  // The high half counts units of 4 GiB: high 1 and low 0 make 4294967296 bytes.
  entry.size = (static_cast<int64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  entry.mtime = UnixTime(found.ftLastWriteTime);
}

// The pattern match of directory entries; letters compare without case.
int WildcardMatch(const char *name, const char *pattern) {
  // Compares character by character up to a star, then tries each place where the rest of the
  // pattern could start. For "abc.txt" and "*.TXT" the star passes over "abc", the '.' matches,
  // and the nested call compares "txt" with "TXT". The recursion goes one level deeper per group
  // of stars.
  for (;;) {
    while (*pattern != '*') {
      // At the end of the name the pattern must have ended too, so '?' does not match a missing
      // character. A pattern that ends first fails on the next line, as its terminator equals no
      // character of the name: "ab" does not match "abc".
      if (*name == '\0') return *pattern == '\0' ? 1 : 0;
      if (*pattern != '?' && nox_ToLower(*pattern) != nox_ToLower(*name)) return 0;
      ++name;
      ++pattern;
    }
    while (*pattern == '*') ++pattern;
    // A star at the end takes whatever is left, even nothing, so "abc*" matches "abc".
    if (*pattern == '\0') return 1;
    if (*name == '\0') return 0;
    const char c = *pattern;
    for (; *name != '\0'; ++name) {
      // The first character after the star is checked here before recursing, which saves a call
      // for every position that cannot match.
      if ((c == '?' || nox_ToLower(c) == nox_ToLower(*name)) && WildcardMatch(name + 1, pattern + 1) != 0) return 1;
    }
    return 0;
  }
}

// The canonical form of path, whose tail may not exist yet: the deepest existing ancestor
// resolved, the rest appended. Empty when it cannot be told.
std::string Canonical(std::string path) {
  if (path.empty()) return std::string();
  // The loop below cuts the path at its slashes until something resolves, so a relative path first
  // needs the working directory in front.
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return std::string();
    path = std::string(cwd) + "/" + path;
  }
  std::string tail;
  // Each round that fails to resolve moves the last name from path to the front of tail. With only
  // /data existing, "/data/new/sub" gives tail "sub", then "new/sub"; then "/data" resolves and
  // the result is "/data/new/sub".
  for (;;) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) {
      std::string out = resolved;
      // A resolved root already ends in '/', so no second one is added; otherwise the prefix test
      // in InsideOf would compare different spellings of the same path.
      if (!tail.empty()) out += (out.back() == '/' ? "" : "/") + tail;
      return out;
    }
    const size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return std::string();
    const std::string name = path.substr(cut + 1);
    // A doubled or trailing slash gives an empty name, which is dropped.
    if (!name.empty()) tail = tail.empty() ? name : name + "/" + tail;
    path = cut == 0 ? "/" : path.substr(0, cut);
  }
}

// True when destination is source or lies inside it.
bool InsideOf(const char *destination, const char *source) {
  const std::string src = Canonical(LinuxForm(source));
  const std::string dst = Canonical(LinuxForm(destination));
  if (src.empty() || dst.empty()) return false;
  if (dst == src) return true;
  // The slash at the end keeps siblings apart: "/data/ab" starts with "/data/a" but not with
  // "/data/a/". The root has its slash already.
  const std::string prefix = src == "/" ? src : src + "/";
  return dst.compare(0, prefix.size(), prefix) == 0;
}

// Removes a symbolic link itself, never what it points to.
int RemoveLink(const char *path) { return unlink(LinuxForm(path).c_str()) == 0 ? 0 : -1; }

// Copies a symbolic link as a link to the same target.
int CopyLink(const char *destination, const char *source, uint32_t flags) {
  char target[PATH_MAX];
  // readlink writes no terminator, so one byte is held back for the one set below.
  const ssize_t length = readlink(LinuxForm(source).c_str(), target, sizeof target - 1);
  if (length < 0) return -1;
  target[length] = '\0';
  const std::string dest = LinuxForm(destination);
  // Exists also sees a dangling link, which would make symlink fail just as a file would.
  if (Exists(destination)) {
    if ((flags & NOX_FILE_OVERWRITE) == 0) return -1;
    const int removed = IsLink(destination) ? RemoveLink(destination) : nox_FileRemove(destination, flags & NOX_FILE_REMOVE_BITS);
    if (removed != 0) return -1;
  }
  // The target text is taken over unchanged, so a relative target is resolved from the folder of
  // the new link.
  return symlink(target, dest.c_str()) == 0 ? 0 : -1;
}

// Removes what a failed copy made in a destination folder that was there before it.
void RemoveCreated(const std::string &folder, const std::vector<std::string> &names) {
  for (const std::string &name : names) {
    // The names are joined without a separator, so folder must end in '/'.
    const std::string path = folder + name;
    // The link test comes first so that a link to a folder is unlinked and does not reach the
    // recursive removal.
    if (IsLink(path.c_str()))
      RemoveLink(path.c_str());
    else if (nox_FileClassifyEx(path.c_str(), 0) == NOX_FILE_CLASS_DIR)
      nox_File_t::DirRemove(path.c_str(), NOX_FILE_RECURSIVE | NOX_FILE_FORCE_REMOVE);
    else
      nox_FileRemove(path.c_str(), NOX_FILE_FORCE_REMOVE);
  }
}

}  // namespace

/* ---- The iterator -------------------------------------------------------------------------- */

nox_Dir_s::nox_Dir_s(const char *path, const char *pattern)
    : basename(fullPath),
      wildcard(nullptr),
      findData(),
      findHandle(INVALID_HANDLE_VALUE),
      firstError(0),
      firstPending(0),
      entryType(0),
      classCache(255) {
  fullPath[0] = '\0';
  const char *translated =
      path != nullptr ? nox_FileTranslatePathEx(fullPath, sizeof fullPath, path, NOX_PATH_COPY) : nullptr;
  size_t length = translated != nullptr ? std::strlen(fullPath) : 0;
  // Three more bytes are needed: separator, star and terminator. With a size of N the longest path
  // is N - 3 characters, which puts the '/' at N - 3, the '*' at N - 2 and the terminator at N -
  // 1. On failure the handle stays invalid, and Next reports the end at once.
  if (translated == nullptr || length >= NOX_PATH_SIZE - 2) {
    nox_Assert(__LINE__, kUnit, "nox_Dir_s(): INVALID PATHNAME!");
    fullPath[0] = '\0';
    return;
  }
  while (length > 1 && IsSep(fullPath[length - 1])) --length;
  // The folder and its separator (a root already ends in one), then the find pattern.
  if (length == 0 || !IsSep(fullPath[length - 1])) fullPath[length++] = '/';
  fullPath[length] = '*';
  fullPath[length + 1] = '\0';
  WIN32_FIND_DATAA found;
  HANDLE handle = FindFirstFileA(fullPath, &found);
  // Opening the search already delivers the first entry or an error. Either is kept for the first
  // call of Next, which must not fetch another entry before using it.
  firstPending = 1;
  firstError = 0;
  int failure = 0;
  if (handle == INVALID_HANDLE_VALUE) {
    firstError = GetLastError();
    // Having no entries is not a failure of the constructor, but the handle stays invalid, so
    // nox_DirOpenEx still returns NULL for such a folder.
    if (firstError != ERROR_NO_MORE_FILES) failure = -1;
  } else {
    findHandle = handle;
    Fill(findData, found);
  }
  // The star is cut off again: fullPath now ends in its separator, and basename marks the place
  // where Next writes each entry's name.
  fullPath[length] = '\0';
  basename = fullPath + length;
  if (failure == 0 && pattern != nullptr) {
    // The iterator owns this copy of the pattern and frees it in Close, so the caller's string
    // need not outlive the call.
    wildcard = strdup(pattern);
    if (wildcard == nullptr) failure = -1;
  }
  if (failure != 0) {
    // Validity is read before Close resets the handle. A folder that could not be opened leaves an
    // invalid object for the caller to test; the throw is left for a pattern copy that failed
    // after a successful open. Close must come before it, because the destructor does not run for
    // an object whose constructor throws.
    const bool wasValid = Valid();
    Close();
    if (wasValid) {
      nox_AssertWarn(__LINE__, kUnit, "@8:nox_Dir_s() failed!");
      throw failure;
    }
  }
}

nox_Dir_s::nox_Dir_s(const nox_Dir_s &other) { *this = other; }

nox_Dir_s &nox_Dir_s::operator=(const nox_Dir_s &other) {
  if (this == &other) return *this;
  std::memcpy(fullPath, other.fullPath, sizeof fullPath);
  // basename points into the object's own buffer, so its offset is carried over and not the
  // pointer, which would lead into the other object.
  basename = fullPath + (other.basename - other.fullPath);
  wildcard = other.wildcard;
  findData = other.findData;
  findHandle = other.findHandle;
  firstError = other.firstError;
  firstPending = other.firstPending;
  entryType = other.entryType;
  classCache = other.classCache;
  return *this;
}

nox_Dir_s::~nox_Dir_s() { Close(); }

// Both members are reset after their release, so calling it again, as the destructor may do, has
// no effect.
void nox_Dir_s::Close() {
  std::free(wildcard);
  wildcard = nullptr;
  if (Valid()) FindClose(findHandle);
  findHandle = INVALID_HANDLE_VALUE;
}

bool nox_Dir_s::Valid() const { return findHandle != INVALID_HANDLE_VALUE && findHandle != nullptr; }

const char *nox_Dir_s::FullPath() const { return fullPath; }

const char *nox_Dir_s::Basename() const { return basename; }

const char *nox_Dir_s::Wildcard() const { return wildcard; }

// The attributes mean something only once Next has read an entry; entryType is 0 before that and
// again after the end.
bool nox_Dir_s::IsLink() const { return entryType != 0 && (findData.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Fetches entries until one passes, in this order: special names, type, pattern, room in the
// buffer, and status if asked for. The name is then in place behind the folder in fullPath, so
// FullPath and Classify refer to the entry just returned.
const char *nox_Dir_s::Next(unsigned skipType, nox_Stat_t *stat, uint32_t flags) {
  for (;;) {
    DWORD error = 0;
    if (firstPending != 0) {
      firstPending = 0;
      error = firstError;
    } else if (!Valid()) {
      error = ERROR_NO_MORE_FILES;
    } else {
      WIN32_FIND_DATAA found;
      if (FindNextFileA(findHandle, &found) != FALSE)
        Fill(findData, found);
      else
        error = GetLastError() != 0 ? GetLastError() : ERROR_NO_MORE_FILES;
    }
    if (error != 0) {
      // With the type and the name cleared, fullPath is the folder itself again and IsLink answers
      // false.
      entryType = 0;
      *basename = '\0';
      return nullptr;
    }
    const char *name = findData.name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // The path layer reads '\' as a separator: such a name would lead outside this folder.
    if (std::strchr(name, '\\') != nullptr) {
      nox_AssertWarn(__LINE__, kUnit,
                     nox_AssertStr("@5:nox_Dir_s::Next(): name \"%s\" in \"%s\" holds '\\': skipped!", name, fullPath));
      continue;
    }
    // A link is an entry of its own, never the folder it may lead to.
    const bool isLink = (findData.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A link with the directory attribute still counts as a file here, which keeps DirRemove and
    // DirCopy from descending into its target.
    const bool isDir = !isLink && (findData.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // These values are compared directly with skipType: 1 leaves out files and links, 2 leaves out
    // directories. The pattern is tried only afterwards and applies to directories as well.
    entryType = isDir ? 2 : 1;
    if (!isDir) classCache = 1;
    if (entryType == skipType) continue;
    if (wildcard != nullptr && WildcardMatch(name, wildcard) == 0) continue;
    // The bytes from basename to the end of the buffer. The length must be smaller, not equal, to
    // leave room for the terminator.
    const size_t room = static_cast<size_t>(fullPath + sizeof fullPath - basename);
    if (room == 0) {
      nox_Assert(__LINE__, kUnit, "Bad MaxName");
      continue;
    }
    const size_t length = std::strlen(name);
    bool usable = length < room;
    if (usable) {
      std::memcpy(basename, name, length + 1);
      // The status is read through fullPath, so the name must have been copied there first.
      // Without a stat pointer the entry is returned without this check.
      if (stat != nullptr && nox_FileStatByNameEx(fullPath, stat, flags) != 0) usable = false;
    }
    if (!usable) {
      if (std::strchr(name, '?') == nullptr) continue;
      nox_Assert(__LINE__, kUnit, nox_AssertStr("stat(\"%s\")!", fullPath));
    }
    // The name lies in findData and is overwritten when the next call fetches an entry; a caller
    // that wants to keep it must copy it.
    return name;
  }
}

// After Next the type is already known and the file system is not asked. Before the first entry or
// after the end, fullPath names the folder itself and its mode is read; only a result of 0 or more
// is remembered.
int nox_Dir_s::Classify(uint32_t flags) {
  if (entryType == 1) return static_cast<int8_t>(classCache);
  if (entryType == 2) return NOX_FILE_CLASS_DIR;
  const int classification = _Classify(flags | NOX_PATH_MAY_NOT_EXIST);
  if (classification >= 0) {
    classCache = static_cast<uint8_t>(classification);
    entryType = _SkipTypeFromClassify(static_cast<int8_t>(classification));
  }
  return classification;
}

int nox_Dir_s::_Classify(uint32_t flags) {
  // A negative mode means the status could not be read and counts as nothing being there.
  const int mode = _nox::_OSStatMode(fullPath, flags);
  if (mode < 0) return NOX_FILE_CLASS_NONE;
  switch (static_cast<unsigned>(mode) & kModeTypeMask) {
    case kModeDirectory:
      return NOX_FILE_CLASS_DIR;
    case kModeRegular:
      return NOX_FILE_CLASS_REGULAR;
    default:
      nox_Assert(__LINE__, kUnit, "Unclassified type!");
      return NOX_FILE_CLASS_UNKNOWN;
  }
}

uint8_t nox_Dir_s::_SkipTypeFromClassify(int8_t classification) {
  if (classification == 0) return NOX_DIR_SKIP_DIRS;
  return classification > 0 ? NOX_DIR_SKIP_FILES : NOX_DIR_ALL;
}

/* ---- The iterator's C interface ------------------------------------------------------------ */

nox_Dir_s *nox_DirOpenEx(const char *path, const char *pattern, uint32_t flags) {
  return _nox::GuardEntry<nox_Dir_s *>(nullptr, [&]() -> nox_Dir_s * {
    // An installed file system hook supplies the iterator unless the caller sets
    // NOX_FILE_NO_HOOK_OBJECT.
    nox_Dir_s *dir = (flags & NOX_FILE_NO_HOOK_OBJECT) == 0 && s_FileSysHook != nullptr
                         ? s_FileSysHook->DirOpen(path, pattern, flags)
                         : new nox_Dir_s(path, pattern);
    // The constructor does not throw for a folder that cannot be opened, so the invalid object is
    // dropped here and callers need to test only for NULL.
    if (dir != nullptr && !dir->Valid()) {
      delete dir;
      dir = nullptr;
    }
    return dir;
  });
}

// NULL is allowed, and nox_DirMove and DirCopy rely on it after an open that failed.
void nox_DirClose(nox_Dir_s *dir) { delete dir; }

const char *nox_DirNextEx(nox_Dir_s *dir, unsigned skipType, nox_Stat_t *stat, uint32_t flags) {
  if (dir == nullptr) {
    nox_AssertWarn(__LINE__, kUnit, "@5:nox_DirNextEx(): NULL dir ptr!");
    return nullptr;
  }
  return dir->Next(skipType, stat, flags);
}

const char *nox_DirNextFullPathEx(nox_Dir_s *dir, unsigned skipType, nox_Stat_t *stat, uint32_t flags) {
  if (dir == nullptr) {
    nox_AssertWarn(__LINE__, kUnit, "@5:nox_DirNextFullPathEx(): NULL dir ptr!");
    return nullptr;
  }
  // The path lies in the iterator's own buffer and changes with the next call.
  return dir->Next(skipType, stat, flags) != nullptr ? dir->FullPath() : nullptr;
}

const char *nox_DirFullPath(nox_Dir_s *dir) {
  if (dir == nullptr) {
    nox_Assert(__LINE__, kUnit, "nox_DirFullPath(): NULL dir pointer!");
    return nullptr;
  }
  return dir->FullPath();
}

int nox_DirClassify(nox_Dir_s *dir) {
  if (dir == nullptr) {
    nox_Assert(__LINE__, kUnit, "nox_DirClassify(): NULL dir pointer!");
    return -1;
  }
  return dir->Classify(0);
}

int nox_FileNameWildcardMatch(const char *name, const char *pattern) {
  if (name == nullptr || pattern == nullptr) {
    nox_Assert(__LINE__, kUnit, "");
    return 0;
  }
  return WildcardMatch(name, pattern);
}

/* ---- Whole directories ---------------------------------------------------------------------- */

int nox_DirCreateEx(const char *path, uint32_t flags) {
  const bool recursive = (flags & NOX_FILE_RECURSIVE) != 0;
  // The recursive way writes into the path and measures it against this buffer, so it asks for a
  // copy with NOX_PATH_COPY.
  nox_File_t::TempPath_t buffer;
  char *translated = path != nullptr ? nox_FileTranslatePathEx(buffer.path, sizeof buffer.path, path,
                                                                recursive ? NOX_PATH_COPY : 0)
                                     : nullptr;
  if (translated == nullptr || translated[0] == '\0') return -1;
  const int classification = nox_FileClassifyEx(translated, flags);
  // A folder that is already there counts as success; anything else at that path is a failure.
  if (classification == NOX_FILE_CLASS_DIR) return 0;
  if (classification != NOX_FILE_CLASS_NONE) return -1;
  // A folder another program made meanwhile is as good as one made here.
  if (_mkdir(translated) == 0 || nox_FileClassifyEx(translated, flags) == NOX_FILE_CLASS_DIR) return 0;
  if (!recursive) return -1;

  // Create the missing parents one after the other, from the top down.
  size_t length = std::strlen(translated);
  // The loop below creates one folder per separator, so the last name needs one behind it as well.
  if (!IsSep(translated[length - 1])) {
    if (length + 1 >= sizeof buffer.path) return -1;
    translated[length++] = '/';
    translated[length] = '\0';
  }
  for (char *p = translated; *p != '\0'; ++p)
    if (*p == '\\') *p = '/';
  char *walk = translated;
  if (walk[0] == '/' && walk[1] == '/') walk += 2;  // a network path: its server is no folder
  bool first = true;
  for (char *sep = std::strchr(walk, '/'); sep != nullptr; sep = std::strchr(sep + 1, '/')) {
    // The path is cut after the separator, not at it, so the root remains "/". "/a/b/" is visited
    // as "/", "/a/" and "/a/b/", and the saved character is put back before the search for the
    // next separator.
    const char saved = sep[1];
    sep[1] = '\0';
    if (nox_FileClassifyEx(translated, 0) == NOX_FILE_CLASS_NONE && (!first || nox_IsNonRelPath(translated, 0) != 0) &&
        _mkdir(translated) != 0 && nox_FileClassifyEx(translated, 0) != NOX_FILE_CLASS_DIR) {
      sep[1] = saved;
      return -1;
    }
    sep[1] = saved;
    first = false;
  }
  return nox_FileClassifyEx(translated, 0) == NOX_FILE_CLASS_DIR ? 0 : -1;
}

// Without NOX_FILE_RECURSIVE only the folder itself is removed, which fails while it holds
// entries. With it the contents go first, and the folder follows only if every entry could be
// removed.
int nox_File_t::DirRemove(const char *path, uint32_t flags) {
  if ((flags & NOX_FILE_FORCE_REMOVE) != 0) nox_File_t::SetReadOnly(path, 0, 0);
  int result = 0;
  if ((flags & NOX_FILE_RECURSIVE) != 0) {
    nox_Dir_s *dir = nox_DirOpenEx(path, nullptr, flags & NOX_FILE_NO_HOOK_OBJECT);
    if (dir == nullptr) return -1;
    while (const char *entry = nox_DirNextFullPathEx(dir, NOX_DIR_ALL, nullptr, NOX_FILE_NO_LINK_COUNT)) {
      int removed;
      // Links must be sorted out before Classify, which gives the same answer for a link as for a
      // file.
      if (dir->IsLink()) {
        removed = RemoveLink(entry);
      } else {
        switch (dir->Classify(flags)) {
          case NOX_FILE_CLASS_REGULAR:
            removed = nox_FileRemove(entry, flags & NOX_FILE_REMOVE_BITS);
            break;
          case NOX_FILE_CLASS_SPECIAL:
            if ((flags & NOX_FILE_FORCE_REMOVE) != 0) {
              removed = nox_FileRemove(entry, flags & NOX_FILE_REMOVE_BITS);
            } else {
              nox_AssertWarn(__LINE__, kUnit,
                             nox_AssertStr("@5:\"Special\" file \"%s\" of known type not deleted!", entry));
              removed = -1;
            }
            break;
          case NOX_FILE_CLASS_DIR:
            // NOX_FILE_KEEP_TOP holds for the outermost folder only; without taking it out, every
            // emptied subfolder would stay behind.
            removed = nox_File_t::DirRemove(entry, flags & ~NOX_FILE_KEEP_TOP);
            break;
          default:
            nox_Assert(__LINE__, kUnit, nox_AssertStr("File \"%s\" of unknown type can't be deleted!", entry));
            removed = -1;
            break;
        }
      }
      // A failure does not end the walk: the other entries are still removed, and the last failure
      // becomes the result.
      if (removed != 0) result = removed;
    }
    nox_DirClose(dir);
  }
  if (result == 0 && (flags & NOX_FILE_KEEP_TOP) == 0) result = _rmdir(path);
  return result;
}

int nox_DirRemove(const char *path, uint32_t flags) {
  nox_File_t::TempPath_t buffer;
  const char *translated = path != nullptr ? nox_FileTranslatePathEx(buffer.path, sizeof buffer.path, path, 0) : nullptr;
  if (translated == nullptr || translated[0] == '\0') return -1;
  // A link to a folder is no folder of ours to empty.
  if (IsLink(translated)) return -1;
  return nox_File_t::DirRemove(translated, flags);
}

int nox_DirMove(const char *destination, const char *source, uint32_t flags) {
  nox_File_t::TempPath_t destBuffer, srcBuffer;
  const char *dest = destination != nullptr
                         ? nox_FileTranslatePathEx(destBuffer.path, sizeof destBuffer.path, destination, NOX_PATH_COPY)
                         : nullptr;
  const char *src =
      source != nullptr ? nox_FileTranslatePathEx(srcBuffer.path, sizeof srcBuffer.path, source, NOX_PATH_COPY) : nullptr;
  if (dest == nullptr || src == nullptr || dest[0] == '\0' || src[0] == '\0') return -1;

  // The name under which the old destination waits; empty means nothing had to step aside.
  std::string aside;
  if ((flags & NOX_FILE_OVERWRITE) != 0 && Exists(dest)) {
    // The destination steps aside rather than going first, so a failed move loses nothing. A
    // folder with contents is never replaced.
    if (!IsLink(dest) && nox_FileClassifyEx(dest, 0) == NOX_FILE_CLASS_DIR) {
      nox_Dir_s *probe = nox_DirOpenEx(dest, nullptr, NOX_FILE_NO_HOOK_OBJECT);
      // A folder that cannot be opened counts as not empty, so the move is refused rather than
      // risking its contents.
      const bool empty = probe != nullptr && probe->Next(NOX_DIR_ALL, nullptr, NOX_FILE_NO_LINK_COUNT) == nullptr;
      nox_DirClose(probe);
      if (!empty) return -1;
    } else if (!IsLink(dest) && nox_FileIsReadOnlyEx(dest, 0) > 0) {
      return -1;  // a read-only file is never replaced by a move
    }
    for (unsigned n = 0; aside.empty() && n < 100; ++n) {
      // For process 4242 and destination "data" the first candidate is "data.nox_aside4242_0". The
      // process id keeps concurrent programs apart, and the counter passes over names that are
      // taken or cannot be used.
      std::string candidate = std::string(dest) + ".nox_aside" + std::to_string(getpid()) + "_" + std::to_string(n);
      if (!Exists(candidate.c_str()) && MoveFileExA(dest, candidate.c_str(), 0) != FALSE) aside = candidate;
    }
    if (aside.empty()) return -1;
  }
  if (MoveFileExA(src, dest, 0) == FALSE) {
    // The old destination goes back to its place. If even that fails it is kept under its
    // temporary name, and the report tells where it is.
    if (!aside.empty() && MoveFileExA(aside.c_str(), dest, 0) == FALSE)
      nox_Assert(__LINE__, kUnit, nox_AssertStr("nox_DirMove(): \"%s\" kept as \"%s\"!", dest, aside.c_str()));
    return -1;
  }
  if (!aside.empty()) {
    // The move itself has succeeded by now, so a failure to discard the old destination does not
    // change the result. A plain _rmdir is enough for a folder, since it was found empty above.
    const uint32_t removeFlags = flags & NOX_FILE_MOVE_REMOVE_BITS;
    if (IsLink(aside.c_str()))
      RemoveLink(aside.c_str());
    else if (nox_FileClassifyEx(aside.c_str(), 0) == NOX_FILE_CLASS_DIR)
      _rmdir(aside.c_str());
    else
      nox_FileRemove(aside.c_str(), removeFlags | NOX_FILE_FORCE_REMOVE);
  }
  return 0;
}

int nox_File_t::DirCopy(s_DirCopy_t *copy) {
  bool preExisting = false;
  // A link in the destination's place is treated like a file, so that it is replaced itself
  // instead of the copy going into the folder it leads to.
  const int classification = IsLink(copy->destPath) ? NOX_FILE_CLASS_REGULAR : nox_FileClassifyEx(copy->destPath, copy->dirFlags);
  if (classification == NOX_FILE_CLASS_DIR) {
    // Without flags this removes only an empty folder, so a failure tells that there are contents
    // to merge with. The flag decides what may be undone after an error.
    if (nox_DirRemove(copy->destPath, 0) != 0) preExisting = true;
  } else if (classification != NOX_FILE_CLASS_NONE && (copy->dirFlags & NOX_FILE_OVERWRITE) != 0) {
    const int removed = IsLink(copy->destPath) ? RemoveLink(copy->destPath)
                                               : nox_FileRemove(copy->destPath, copy->dirFlags & NOX_FILE_REMOVE_BITS);
    if (removed != 0) return removed;
  }
  // An empty folder removed above is made anew here. A file still in the way, because
  // NOX_FILE_OVERWRITE was not given, makes nox_DirCreateEx fail. NOX_FILE_CREATE lets missing
  // parents be created too.
  if (!preExisting &&
      nox_DirCreateEx(copy->destPath, (copy->dirFlags & NOX_FILE_CREATE) != 0 ? NOX_FILE_RECURSIVE : 0) != 0)
    return -1;

  int result = 0;
  std::vector<std::string> created;  // entries this copy made in a folder that was there
  nox_Dir_s *dir = copy->srcLen < NOX_PATH_SIZE && copy->destLen < NOX_PATH_SIZE
                       ? nox_DirOpenEx(copy->srcPath, nullptr, copy->dirFlags & NOX_FILE_NO_HOOK_OBJECT)
                       : nullptr;
  if (dir == nullptr || copy->srcLen + 1 >= NOX_PATH_SIZE || copy->destLen + 1 >= NOX_PATH_SIZE) {
    result = -1;
  } else {
    // Where entry names start, one past the separator. For "/data/src" the length is 9, the '/'
    // goes to index 9 and names start at 10.
    const uint32_t srcBase = copy->srcLen + 1, destBase = copy->destLen + 1;
    copy->srcPath[copy->srcLen] = '/';
    copy->destPath[copy->destLen] = '/';
    copy->srcPath[srcBase] = copy->destPath[destBase] = '\0';
    while (const char *name = dir->Next(NOX_DIR_ALL, nullptr, NOX_FILE_NO_LINK_COUNT)) {
      const size_t length = std::strlen(name);
      // The sum is the index of the terminator, so it must stay below the buffer size.
      if (srcBase + length >= NOX_PATH_SIZE || destBase + length >= NOX_PATH_SIZE) {
        nox_Assert(__LINE__, kUnit, "Pathname(s) too long!");
        result = -1;
        break;
      }
      std::memcpy(copy->srcPath + srcBase, name, length + 1);
      std::memcpy(copy->destPath + destBase, name, length + 1);
      // The nested DirCopy reads these lengths, so they must cover the entry before the call:
      // "sub" under "/data/src" gives 10 + 3 = 13.
      copy->srcLen = static_cast<uint32_t>(srcBase + length);
      copy->destLen = static_cast<uint32_t>(destBase + length);
      // This must be asked before copying; afterwards an entry that was there before could not be
      // told from a new one, and the clean-up would delete it.
      const bool existed = preExisting && Exists(copy->destPath);
      int copied = 0;
      if (dir->IsLink()) {
        copied = CopyLink(copy->destPath, copy->srcPath, copy->copyFlags);
      } else {
        switch (dir->Classify(copy->dirFlags)) {
          case NOX_FILE_CLASS_REGULAR:
            copied = nox_FileCopy(copy->destPath, copy->srcPath, copy->copyFlags);
            break;
          case NOX_FILE_CLASS_DIR:
            // Without NOX_FILE_RECURSIVE a subfolder is passed over and does not count as a
            // failure.
            if ((copy->dirFlags & NOX_FILE_RECURSIVE) != 0) copied = nox_File_t::DirCopy(copy);
            break;
          default:
            nox_Assert(__LINE__, kUnit, "Unknown type can't be copied!");
            copied = -1;
            break;
        }
      }
      // Exists is needed besides the result, because a subfolder passed over also leaves 0 without
      // creating anything.
      if (copied == 0 && preExisting && !existed && Exists(copy->destPath)) created.emplace_back(name);
      copy->srcLen = srcBase - 1;
      copy->destLen = destBase - 1;
      copy->srcPath[srcBase] = copy->destPath[destBase] = '\0';
      if (copied != 0) {
        result = copied;
        break;
      }
    }
    // The separators are taken off again so that the calling level finds both paths as it passed
    // them; it tests destPath once more after the call.
    copy->srcPath[copy->srcLen] = '\0';
    copy->destPath[copy->destLen] = '\0';
  }
  // The source iterator is closed before the clean-up and may be NULL here.
  nox_DirClose(dir);

  if (result != 0) {
    // No partial copy stays behind: a new destination goes, a folder that was there keeps only
    // what it held before.
    if (!preExisting)
      nox_DirRemove(copy->destPath, NOX_FILE_RECURSIVE | NOX_FILE_FORCE_REMOVE);
    else
      RemoveCreated(std::string(copy->destPath) + "/", created);
  }
  return result;
}

int nox_DirCopy(const char *destination, const char *source, uint32_t flags) {
  // This combination is only reported; the copy goes on.
  if ((flags & (NOX_FILE_FORCE_REMOVE | NOX_FILE_SECURE)) != 0 && (flags & NOX_FILE_OVERWRITE) == 0)
    nox_Assert(__LINE__, kUnit,
               "nox_DirCopy(): NOX_FILE_FORCE_REMOVE/NOX_FILE_SECURE flags require NOX_FILE_OVERWRITE flag!");
  s_DirCopy_t copy;
  if (source == nullptr || nox_FileTranslatePathEx(copy.srcPath, sizeof copy.srcPath, source, NOX_PATH_COPY) == nullptr) {
    nox_Assert(__LINE__, kUnit,
               nox_AssertStr("nox_DirCopy(): bad src path \"%s\"!", source != nullptr ? source : "<NULL pointer>"));
    return -1;
  }
  if (destination == nullptr ||
      nox_FileTranslatePathEx(copy.destPath, sizeof copy.destPath, destination, NOX_PATH_COPY) == nullptr) {
    nox_Assert(__LINE__, kUnit,
               nox_AssertStr("nox_DirCopy(): bad dest path \"%s\"!",
                             destination != nullptr ? destination : "<NULL pointer>"));
    return -1;
  }
  // Trailing separators are removed because DirCopy adds its own; a path that is only the root
  // keeps its one character.
  size_t srcLen = std::strlen(copy.srcPath), destLen = std::strlen(copy.destPath);
  while (srcLen > 1 && IsSep(copy.srcPath[srcLen - 1])) copy.srcPath[--srcLen] = '\0';
  while (destLen > 1 && IsSep(copy.destPath[destLen - 1])) copy.destPath[--destLen] = '\0';
  if (srcLen >= NOX_PATH_SIZE) {
    nox_Assert(__LINE__, kUnit, "Illegal src path length!");
    return -1;
  }
  if (destLen >= NOX_PATH_SIZE) {
    nox_Assert(__LINE__, kUnit, "Illegal dest path length!");
    return -1;
  }
  // A copy into itself would never end and would destroy its own source on failure.
  if (InsideOf(copy.destPath, copy.srcPath)) {
    nox_AssertWarn(__LINE__, kUnit,
                   nox_AssertStr("@5:nox_DirCopy(): \"%s\" is \"%s\" or lies inside it!", copy.destPath, copy.srcPath));
    return -1;
  }
  copy.srcLen = static_cast<uint32_t>(srcLen);
  copy.destLen = static_cast<uint32_t>(destLen);
  copy.dirFlags = flags & ~NOX_FILE_NO_HOOK_OBJECT;
  copy.copyFlags = flags & (NOX_FILE_OVERWRITE | NOX_FILE_FORCE_REMOVE | NOX_FILE_NO_HOOK_OBJECT);
  return nox_File_t::DirCopy(&copy);
}

int nox_DirDiskSpaceGet(const char *path, uint64_t *total, uint64_t *available) {
  nox_File_t::TempPath_t buffer;
  const char *translated = path != nullptr ? nox_FileTranslatePathEx(buffer.path, sizeof buffer.path, path, 0) : nullptr;
  ULARGE_INTEGER freeToCaller, totalBytes, freeBytes;
  if (translated == nullptr || GetDiskFreeSpaceExA(translated, &freeToCaller, &totalBytes, &freeBytes) == FALSE) {
    // A failure gives the system's error code, or -1 when none is recorded, so it cannot be taken
    // for the 0 of success.
    const DWORD error = GetLastError();
    return error != 0 ? static_cast<int>(error) : -1;
  }
  // The second value is the free space of the whole volume, not the part open to the caller, which
  // freeToCaller holds.
  const uint64_t values[2] = {totalBytes.QuadPart, freeBytes.QuadPart};
  uint64_t *const outs[2] = {total, available};
  for (int i = 0; i < 2; ++i) {
    // Either output may be NULL when the caller wants just one of the numbers.
    if (outs[i] == nullptr) continue;
    // From 2^63 on the value would turn negative in a signed 64-bit size. This is reported, but
    // the value is still stored.
    if (values[i] >= (uint64_t{1} << 63)) nox_Assert(__LINE__, kUnit, "s_DiskSz2nox_off_t(): overflow");
    *outs[i] = values[i];
  }
  return 0;
}
