// Plain path and file functions: path components in which both '/' and '\' separate, the
// non-relative test, the current directory, mode and size of a file, and a rename whose result
// tells a caller that retries what went wrong.
#include <cstdlib>
#include <cstring>

#include "fileapi.h"
#include "w32crt.h"
#include "w32types.h"
#include "winbase.h"

#include "nox_fileutil.h"
#include "nox_report.h"

namespace {

// Splits paths into components, fetches the current directory, and reads mode and size or renames
// a file through Windows-style calls. nox_BasenameEx rests on _nox_PathSegs, which keeps component
// starts in a ring of four pointers; the other functions stand alone and share no changing state.
// Components are pointers into the caller's path, so they live only as long as it does and run on
// to its end.
const char kUnit[] = "fileutil";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Returns the ring index of the last component, not a count. A fifth start overwrites the oldest:
// "/a/b/c/d" puts the root in 0, a, b and c in 1 to 3, then d in 0, and returns 0. Entries not
// reached keep what the caller put there.
int _nox_PathSegs(const char *path, const char *segments[4]) {
  segments[0] = path;
  if (path == nullptr) {
    nox_Assert(__LINE__, kUnit, "nox_Basename(): NULL pathname pointer!");
    return 0;
  }
  unsigned last = 0;
  bool colonSeen = false;
  const char *p = path;
  while (*p != '\0') {
    if (IsSeparator(*p)) {
      while (IsSeparator(*p)) ++p;
      // Trailing separators after a name add nothing; after a root they leave an empty last
      // component, so that a root alone has no name.
      if (*p != '\0' || IsSeparator(*segments[last])) {
        last = (last + 1) & 3u;
        segments[last] = p;
      }
      continue;
    }
    // Only the first colon splits; later ones stay part of a name.
    if (*p == ':' && !colonSeen) {
      colonSeen = true;
      ++p;
      // A drive-relative name (C:name) starts right after the colon.
      if (!IsSeparator(*p)) {
        last = (last + 1) & 3u;
        segments[last] = p;
      }
      continue;
    }
    ++p;
  }
  return static_cast<int>(last);
}

const char *nox_BasenameEx(const char *path, const char *defaultText, int levelsUp) {
  if (path == nullptr || levelsUp < 0 || levelsUp > 3) return defaultText;
  // Cleared first, so that going up further than the path has components finds NULL and gives
  // defaultText.
  const char *segments[4] = {nullptr, nullptr, nullptr, nullptr};
  const unsigned last = static_cast<unsigned>(_nox_PathSegs(path, segments));
  // The unsigned wrap walks the ring backwards: last 0 and levelsUp 1 give 3.
  const unsigned chosen = (last - static_cast<unsigned>(levelsUp)) & 3u;
  if (levelsUp > 0 && chosen == last) return defaultText;
  const char *component = segments[chosen];
  if (component == nullptr || *component == '\0' || IsSeparator(*component)) return defaultText;
  return component;
}

// Strict mode refuses forms that still depend on a current drive or folder: "C:name" and "\name"
// count only when strict is 0.
int nox_IsNonRelPath(const char *path, int strict) {
  if (path == nullptr || path[0] == '\0') return 0;
  if (IsLetter(path[0]) && path[1] == ':') return (!strict || path[2] == '\0' || IsSeparator(path[2])) ? 1 : 0;
  // A Linux absolute path is never relative; '\' keeps its network-path rule.
  if (path[0] == '/') return 1;
  if (path[0] == '\\') return (!strict || path[1] == '\\') ? 1 : 0;
  return 0;
}

// With a NULL buffer, a returned path is heap memory that the caller frees. NULL with *size
// updated means a size query or a buffer too small.
char *nox_GetCurrentDirectory(char *buffer, uint32_t *size) {
  // -1 means no limit was given, so the C library allocates; a buffer without a size counts as 0
  // and is never written.
  int64_t wanted = size != nullptr ? static_cast<int64_t>(*size) : (buffer != nullptr ? 0 : -1);
  char *result = nullptr;
  char *allocated = nullptr;
  if (buffer == nullptr && wanted == 0) {
    char work[260];
    if (_getcwd(work, sizeof work) != nullptr) {
      if (size != nullptr) *size = static_cast<uint32_t>(std::strlen(work) + 1);
      return nullptr;
    }
  } else if (buffer == nullptr && wanted > 0) {
    allocated = static_cast<char *>(std::malloc(static_cast<size_t>(wanted)));
    if (allocated != nullptr && _getcwd(allocated, static_cast<int>(wanted)) != nullptr) result = allocated;
  } else if (buffer == nullptr) {
    result = _getcwd(nullptr, 0);
  } else if (wanted > 0 && _getcwd(buffer, static_cast<int>(wanted)) != nullptr) {
    result = buffer;
  }
  if (result != nullptr) {
    if (size != nullptr) *size = static_cast<uint32_t>(std::strlen(result) + 1);
    return result;
  }
  std::free(allocated);
  // It did not fit: tell the caller the size it needs.
  char *copy = _getcwd(nullptr, 0);
  if (copy == nullptr) {
    nox_Assert(__LINE__, kUnit, "nox_GetCurrentDirectory(): failed!");
    return nullptr;
  }
  if (size != nullptr) *size = static_cast<uint32_t>(std::strlen(copy) + 1);
  std::free(copy);
  return nullptr;
}

uint32_t nox_GetFileModeByPath(const char *path) {
  struct _stat32i64 status;
  if (path == nullptr || _stat32i64(path, &status) != 0) return NOX_FILE_MODE_NONE;
  return status.st_mode;
}

uint32_t nox_GetFileModeByHandle(int fd) {
  struct _stat32 status;
  if (_fstat32(fd, &status) != 0) return NOX_FILE_MODE_NONE;
  return status.st_mode;
}

int64_t nox_GetFileSizeByPath(const char *path) {
  struct _stat32i64 status;
  if (path == nullptr || _stat32i64(path, &status) != 0) return -1;
  return status.st_size;
}

int64_t nox_GetFileSizeByHandle(int fd) { return _filelengthi64(fd); }

int nox_rename_ex(const char *existingName, const char *newName, uint32_t flags) {
  const bool namesGiven = existingName != nullptr && existingName[0] != '\0' && newName != nullptr && newName[0] != '\0';
  if (!namesGiven || flags > 3) nox_Assert(__LINE__, kUnit, "Bad argument(s)!");
  if ((flags & 2u) != 0) nox_Assert(__LINE__, kUnit, "NOT IMPLEMENTED!");
  if (existingName == nullptr || newName == nullptr) return -1;
  if (MoveFileExA(existingName, newName, (flags & 1u) != 0 ? MOVEFILE_REPLACE_EXISTING : 0) != FALSE) return 0;
  // Read straight after the failed move, before another call can replace the error code.
  switch (GetLastError()) {
    case ERROR_SHARING_VIOLATION:
      return NOX_RENAME_SHARING;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return NOX_RENAME_EXISTS;
    default:
      return -1;
  }
}

// The unsigned cast turns negative values into large ones, so they give 0, as does 127.
int nox_IsCntrl(int character) { return static_cast<unsigned>(character) < 32u ? 1 : 0; }
