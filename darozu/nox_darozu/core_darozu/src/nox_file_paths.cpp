// Virtual path roots: "/JS_Root/" and "/scsi0/" stand for the system root, chosen once per
// process (the "r:" argument, the registry's "ProgramPath", or the current folder); the library's
// temporary folder; the one-time initialisation of the file layer; the small path functions built
// on the translation. Paths handed out use '/' so that they work with plain Linux calls.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "fileapi.h"
#include "w32crt.h"
#include "winnls.h"
#include "winreg.h"

#include "nox_darozu.h"
#include "nox_internals.h"
#include "report.h"

// Path functions lead into TranslatePathEx, which makes sure initialisation has run and then swaps
// a virtual prefix for the root held in s_FileIOState. Initialisation tries its root sources in
// order, and SetRootFromPath completes and checks each candidate. The temporary folder is worked
// out later, on request, because the client's settings may first replace the root. Real paths,
// comparisons and joined paths build on the same translation, so virtual names work there too.
// Root text and root length are shared by the process and must change together.
s_FileIOState_t s_FileIOState;

namespace {

constexpr unsigned kPathSize = NOX_PATH_SIZE;
constexpr uint32_t kHooksVersion = NOX_DAROZU_INTERFACE_VERSION;

nox_OneTimeInit_t s_initOnce;
std::atomic<int> s_initFailure{0};  // the failure of the one run, once it failed
// Kept per thread: only the thread that runs the initialisation may pass through early, while
// others still go to the one-time guard.
thread_local bool t_inInit = false;
nox_MinPeriodic_t s_badVariablePeriod;

#define FILE_ASSERT(message) nox_Assert(__LINE__, __FILE__, (message))

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Status of a path: 0 when it is there (mode filled), -1 otherwise.
int StatMode(const char *path, unsigned *mode) {
  struct _stat32i64 st;
  if (path == nullptr || _stat32i64(path, &st) != 0) return -1;
  *mode = st.st_mode;
  return 0;
}

bool IsDirectory(const char *path) {
  unsigned mode = 0;
  // The type bits are compared as a whole, because one type can contain another's bits: a block
  // device (0x6000) includes the directory bit (0x4000).
  return StatMode(path, &mode) == 0 && (mode & _S_IFMT) == _S_IFDIR;
}

// Copies the root into the state: the length, or -1 when it does not fit.
int CopyRoot(const char *path) {
  size_t n = std::strlen(path);
  // The longest path that fits has kPathSize - 1 characters. A longer one empties the root, so no
  // earlier candidate stays behind.
  if (n >= kPathSize) {
    s_FileIOState.root[0] = '\0';
    return -1;
  }
  std::memcpy(s_FileIOState.root, path, n + 1);
  return static_cast<int>(n);
}

// Must follow every change of the root text, since translation copies rootLen bytes without
// measuring again.
void SetRootFacts() {
  s_FileIOState.rootLen = static_cast<uint32_t>(std::strlen(s_FileIOState.root));
  // A root under "/scsi0/" turns that prefix into a real path. With root "/scsi0/srv/",
  // translating "/scsi0/srv/a" again would otherwise give "/scsi0/srv/srv/a".
  s_FileIOState.rootOnScsi0 = std::strncmp(s_FileIOState.root, "/scsi0/", 7) == 0;
}

// Takes path (or, for NULL, the root as it stands) as the system root: 0, -1 for an empty or
// overlong one, -2 for one that is relative or names no folder.
int SetRootFromPath(const char *path) {
  int n = path != nullptr ? CopyRoot(path) : static_cast<int>(std::strlen(s_FileIOState.root));
  char *root = s_FileIOState.root;
  // Translation joins by plain copying, so the root has to end in a separator: "/srv/game" becomes
  // "/srv/game/". If separator and terminator do not both fit, the path counts as overlong.
  if (n >= 1 && n <= static_cast<int>(kPathSize) - 1 && !IsSep(root[n - 1])) {
    if (n + 1 < static_cast<int>(kPathSize)) {
      root[n++] = '/';
      root[n] = '\0';
    } else {
      n = -1;
    }
  }
  if (n < 1 || n > static_cast<int>(kPathSize) - 1) {
    nox_Assert(__LINE__, __FILE__, nox_AssertStr("File I/O Init: Path %s!", n == 0 ? "empty" : "overflow"));
    root[0] = '\0';
    return -1;
  }
  nox_File_t::TempPath_t scratch;
  // The checks use a form without the final separator; the root itself keeps it.
  const char *bare = _nox_FixWin32Path(&scratch, root);
  if (nox_IsNonRelPath(bare, 1) && IsDirectory(bare)) return 0;
  nox_Assert(__LINE__, __FILE__, nox_AssertStr("Bad System Root \"%s\"!", root));
  // The rejected text stays in the root here, unlike the -1 case, so a caller must test the result
  // and not just look for an empty root.
  return -2;
}

// The value of the last "r:" argument ("r:value", or "r:" followed by the value), or NULL.
const char *ArgOptionValue(char letter) {
  char **argv = __argv;
  if (argv == nullptr) return nullptr;
  int argc = 0;
  while (argv[argc] != nullptr) ++argc;
  // Searching backwards makes the last option win: with "r:/a r:/b" the value is "/b". Index 0,
  // the program name, is not considered.
  for (int i = argc - 1; i >= 1; --i) {
    const char *arg = argv[i];
    if (arg[0] != letter || arg[1] != ':') continue;
    const char *value = arg + 2;
    // A bare "r:" takes the next argument. As the very last argument it yields an empty string,
    // which SetRootFromPath rejects with -1.
    if (*value == '\0' && i + 1 < argc) value = argv[i + 1];
    if (*value == '\0') FILE_ASSERT("Empty pValue!");
    return value;
  }
  return nullptr;
}

// The registry's program folder with "/server/" appended, for the caller to free; NULL when none.
char *RegistryProgramPath() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\NOX\\SERVER", 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  char *value = nullptr;
  uint32_t size = 0;
  // The first read passes no buffer and only asks for the size; the upper limit keeps a damaged
  // value from causing a huge allocation.
  if (_nox_RegRead1(key, "ProgramPath", REG_SZ, nullptr, 0, &size) == 0 && size > 0 && size < 0x10000) {
    // Eight bytes for "/server/" and one for the terminator.
    const uint32_t capacity = size + 8 + 1;
    value = static_cast<char *>(std::calloc(capacity, 1));
    uint32_t got = size;
    // The value can change between the two reads, so the second size is checked before it is used
    // as an index.
    if (value != nullptr && _nox_RegRead1(key, "ProgramPath", REG_SZ, value, size, &got) == 0 && got <= size) {
      // A value stored without its terminator is cut at the size read.
      value[got] = '\0';
      nox_StrLCat(value, "/server/", capacity);
    } else {
      std::free(value);
      value = nullptr;
    }
  }
  RegCloseKey(key);
  return value;
}

int FileIOInit() {
  s_FileIOState_t &state = s_FileIOState;
  state.initialising = 1;
  s_FileIOHooks.version = kHooksVersion;
  state.tmp[0] = '\0';
  // An empty root means "none found yet" to the steps below. Without an "r:" argument the result
  // is still 0, which is why they test both root and result.
  state.root[0] = '\0';

  nox_File_t::TempPath_t scratch;
  if (_nox::FileAccess::SetupStdInOutErr(&state, scratch) != 0) FILE_ASSERT("Failure!");

  int result = 0;
  if (const char *value = ArgOptionValue('r')) result = SetRootFromPath(value);

  // A bad "r:" value is not final: the registry is tried next. If it has no value either, the
  // earlier failure stands and leads on to the current folder.
  if (state.root[0] == '\0' || result != 0) {
    if (char *value = RegistryProgramPath()) {
      result = SetRootFromPath(value);
      std::free(value);
    }
  }

  if (state.root[0] == '\0' || result != 0) {
    uint32_t size = kPathSize;
    if (nox_GetCurrentDirectory(state.root, &size) == nullptr) {
      FILE_ASSERT("");
      state.root[0] = '\0';
    }
    // A program started in the system's own folder keeps its files beside it, in the parent.
    const char *last = nox_BasenameEx(state.root, nullptr, 0);
    // Just the first six letters are compared, ignoring case, so "System32" matches as well.
    if (last != nullptr && strncasecmp(last, "system", 6) == 0) state.root[last - state.root] = '\0';
    // The candidate already sits in the root buffer; NULL has it completed in place instead of
    // copied onto itself.
    result = SetRootFromPath(nullptr);
  }

  if (result != 0) {
    FILE_ASSERT("Bad directory name construction!");
    state.root[0] = '\0';
  }
  SetRootFacts();
  state.initialising = 0;
  return result;
}

// Appends the expansion of one "$" variable: the characters written, or -1 when it does not fit.
int ExpandVariable(char c, char *out, unsigned remaining) {
  char text[96];
  // Until ordinalSet is true, "$0" falls to the last branch, which reports it and writes a plain
  // "0".
  if (c == '0' && s_FileIOState.ordinalSet) {
    std::snprintf(text, sizeof text, "%s%s", nox_internal::Log().executableName, nox_internal::Log().instanceSuffix);
  } else if (c == '$') {
    // "$$" becomes the process number: in process 41, "log$$" turns into "log41".
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(nox_GetCurrentProcessID()));
  } else {
    nox_AssertSometimes(&s_badVariablePeriod, 30000, nox_LVL_FATAL, __LINE__, __FILE__, "Bad '$' variable!");
    if (c == '\0') return 0;  // a final '$' is dropped
    // An unknown variable stands for its own letter, so "$x" writes "x".
    text[0] = c;
    text[1] = '\0';
  }
  size_t n = std::strlen(text);
  // One byte is held back for the terminator, which TranslatePathEx writes after the last piece.
  if (n + 1 > remaining) return -1;
  std::memcpy(out, text, n);
  return static_cast<int>(n);
}

}  // namespace

int _nox_FileIOEnsureInit(void) {
  if (s_initOnce.done) return 0;
  if (t_inInit) return 0;  // a report made during the initialisation comes back here
  if (int failure = s_initFailure.load()) return failure;
  intptr_t token = _nox_OneTimeInitBegin(&s_initOnce, nullptr);
  if (token == 0) return 0;
  if (token == -1) return -1;
  // Another thread may have failed between the first look and the moment this one got the token,
  // so the stored failure is read again.
  int result = s_initFailure.load();
  if (result == 0) {
    t_inInit = true;
    result = FileIOInit();
    t_inInit = false;
    if (result != 0) {
      // Stored before the report is made: t_inInit is already false, so a report that calls back
      // in must find the failure here rather than enter the one-time guard again.
      s_initFailure.store(result);
      FILE_ASSERT("Could not initialize Darozu file I/O!");
    }
  }
  _nox_OneTimeInitEnd(token, result);
  return result;
}

// Drops one final separator. The result is either the given pointer or the scratch buffer, so both
// must outlive its use.
const char *_nox_FixWin32Path(nox_File_t::TempPath_t *scratch, const char *path) {
  if (path == nullptr) return path;
  size_t n = std::strlen(path);
  if (n >= kPathSize) FILE_ASSERT("s_FixWin32Path(): input path too long!");
  // A lone "/" and a drive root such as "C:\" keep their separator, since without it they would
  // mean something else.
  if (n >= 2 && IsSep(path[n - 1]) && path[n - 2] != ':') {
    // Text already in the scratch buffer is shortened in place, which avoids copying a buffer onto
    // itself.
    if (path != scratch->path) {
      size_t keep = n - 1 < kPathSize - 1 ? n - 1 : kPathSize - 1;
      std::memcpy(scratch->path, path, keep);
      scratch->path[keep] = '\0';
    } else {
      scratch->path[n - 1] = '\0';
    }
    return scratch->path;
  }
  return path;
}

char *nox_File_t::TranslatePathEx(char *buffer, unsigned size, const char *path, uint32_t flags) {
  if (_nox_FileIOEnsureInit() != 0) FILE_ASSERT("");
  if (path == nullptr || flags > NOX_PATH_COPY) {
    FILE_ASSERT("TranslatePathEx(): Bad argument(s)!");
    return nullptr;
  }
  const s_FileIOState_t &state = s_FileIOState;
  unsigned prefix = 0;
  bool js = false;
  // The letters match in either case, unlike "/scsi0/", which must match exactly.
  if (path[0] == '/' && std::toupper(static_cast<unsigned char>(path[1])) == 'J' && strncasecmp(path + 2, "S_Root/", 7) == 0) {
    prefix = 9;
    js = true;
  } else if (!state.rootOnScsi0 && std::strncmp(path, "/scsi0/", 7) == 0) {
    prefix = 7;
  }
  // Without a prefix the caller's own pointer comes back and the buffer is not touched. Callers
  // must therefore use the return value, and must not write through it when the input was
  // constant.
  if (prefix == 0 && (flags & NOX_PATH_COPY) == 0) return const_cast<char *>(path);
  if (size == 0 || buffer == nullptr) return nullptr;
  buffer[0] = '\0';
  if (state.rootLen >= kPathSize) FILE_ASSERT("Bad sysRoot.path!");

  char *out = buffer;
  unsigned remaining = size;
  const char *in = path;
  bool ok = true;
  if (prefix != 0) {
    // Equality fails too, because the terminator needs a byte after the root.
    if (state.rootLen >= size) {
      ok = false;
    } else {
      std::memcpy(out, state.root, state.rootLen);
      out += state.rootLen;
      remaining -= state.rootLen;
      in += prefix;
    }
  }
  while (ok && *in != '\0') {
    // Variables are expanded only under "/JS_Root/"; elsewhere a '$' is an ordinary character.
    if (js && *in == '$') {
      char c = in[1];
      // Counts the input used up: 1 for a final '$', 2 for "$x", 4 for "${x}". The brace test
      // looks at in[2] before in[3], so it does not read past the end.
      unsigned length = c == '\0' ? 1 : 2;
      if (c == '{' && in[2] != '\0' && in[3] == '}') {
        c = in[2];
        length = 4;
      }
      int written = ExpandVariable(c, out, remaining);
      if (written < 0) {
        ok = false;
        break;
      }
      out += written;
      remaining -= static_cast<unsigned>(written);
      in += length;
      continue;
    }
    if (remaining <= 1) {
      ok = false;
      break;
    }
    *out++ = *in++;
    --remaining;
  }
  if (!ok) {
    if (std::strlen(path) >= kPathSize) FILE_ASSERT("Bad input path!");
    // A path that does not fit leaves an empty buffer, not a shortened name that could point to
    // another file.
    buffer[0] = '\0';
    return nullptr;
  }
  *out = '\0';
  return buffer;
}

char *nox_File_t::TranslatePath(TempPath_t *buffer, const char *path) {
  // A NULL buffer is accepted as long as the path has no virtual prefix; otherwise the result is
  // NULL.
  return TranslatePathEx(buffer != nullptr ? buffer->path : nullptr, kPathSize, path, 0);
}

char *nox_File_t::TranslatePathAlways(TempPath_t *buffer, const char *path) {
  return TranslatePathEx(buffer != nullptr ? buffer->path : nullptr, kPathSize, path, NOX_PATH_COPY);
}

char *nox_FileTranslatePathEx(char *buffer, int size, const char *path, uint32_t flags) {
  if (path == nullptr || flags > NOX_PATH_COPY) {
    FILE_ASSERT("nox_FileTranslatePathEx(): Bad argument(s)!");
    return nullptr;
  }
  // A negative size becomes 0, since a direct conversion to unsigned would make it enormous.
  return nox_File_t::TranslatePathEx(buffer, size > 0 ? static_cast<unsigned>(size) : 0u, path, flags);
}

char *nox_FileTranslatePath(char *buffer, const char *path) {
  return nox_FileTranslatePathEx(buffer, static_cast<int>(kPathSize), path, 0);
}

int nox_FileSetSystemRoot(const char *path) {
  // Initialisation has to come first, because a later run would overwrite the root set here.
  if (_nox_FileIOEnsureInit() != 0) FILE_ASSERT("");
  if (path == nullptr) return -1;
  size_t n = std::strlen(path);
  // Leaves room for an added separator and the terminator. An empty path passes and becomes "/";
  // whether the folder exists is not checked.
  if (n >= kPathSize - 1) return -1;
  std::memcpy(s_FileIOState.root, path, n + 1);
  if (n == 0 || !IsSep(path[n - 1])) {
    s_FileIOState.root[n] = '/';
    s_FileIOState.root[n + 1] = '\0';
  }
  SetRootFacts();
  return 0;
}

const char *nox_FileSystemRoot(void) {
  _nox_FileIOEnsureInit();
  // This is the live buffer, so its text changes when the root is set again.
  return s_FileIOState.root;
}

int _nox_UserTmpFolder(char *buffer, size_t size) {
  WCHAR wide[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, wide);
  if (length == 0 || length > MAX_PATH || size < 2) return -1;
  // Two bytes are held back for the separator and the terminator. Given an explicit length, the
  // conversion does not add a terminator itself.
  const int n = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(length), buffer, static_cast<int>(size) - 2,
                                    nullptr, nullptr);
  if (n <= 0) return -1;
  buffer[n] = '\0';
  if (!IsSep(buffer[n - 1])) {
    buffer[n] = '/';
    buffer[n + 1] = '\0';
  }
  return 0;
}

const char *nox_FileSystemTmp(void) {
  s_FileIOState_t &state = s_FileIOState;
  if (_nox_FileIOEnsureInit() != 0) FILE_ASSERT("");
  if (state.tmpReady) return state.tmp;
  if (!state.starting) FILE_ASSERT("File I/O not started!");
  // Paired with the call that passes 0 at the end; a return added in between would have to make
  // that call too.
  _nox_GeneralSharedProtect(1);
  const nox_DarozuInit_t *client = _nox_GetDarozuInit(-1);
  // Done before the paths are joined, so that the default "tmp" lies under the client's root.
  if (client != nullptr && client->systemRoot != nullptr) nox_FileSetSystemRoot(client->systemRoot);

  // The system's temporary folder is the user's own: a folder that every user shares (TEMP, TMPDIR,
  // /tmp) holds names that another user can take first.
  const char *systemFolder = nullptr;
  char userFolder[kPathSize];
  if (client != nullptr && client->useOSTmp) {
    if (_nox_UserTmpFolder(userFolder, sizeof userFolder) == 0 && IsDirectory(userFolder)) systemFolder = userFolder;
    if (systemFolder == nullptr)
      nox_AssertWarn(__LINE__, __FILE__, "@5:NOX/Darozu Startup: Util.TmpDir.useOSTmp flag ignored (tmp not found)!");
  }

  const char *custom = client != nullptr ? client->sysTmpCustom : nullptr;
  const char *wanted = custom != nullptr ? custom : "tmp";
  bool done = false;
  if (custom != nullptr && nox_IsNonRelPath(custom, 0)) {
    // The folder may still have to be created, so its absence is no error.
    if (nox_FileRealPathEx(state.tmp, kPathSize, custom, NOX_PATH_COPY | NOX_PATH_MAY_NOT_EXIST) != nullptr) {
      done = true;
      if (systemFolder != nullptr)
        nox_AssertWarn(__LINE__, __FILE__,
                       "@5:NOX/Darozu Startup: Non-relative Util.SysTmpCustom pathname overrides Util.TmpDir.useOSTmp flag!");
    } else {
      FILE_ASSERT(nox_AssertStr("Bad tmp path \"%s\"!", custom));
      wanted = "tmp";
      // Forgetting the bad path lets the system folder, if one was found, be used in its place.
      custom = nullptr;
    }
  }
  if (!done && systemFolder != nullptr) {
    if (nox_StrLCpy(state.tmp, systemFolder, kPathSize) >= kPathSize) FILE_ASSERT("");
    if (custom == nullptr) done = true;
  }
  if (!done) {
    // The root brings its own separator: "/srv/", "tmp" and "/" give "/srv/tmp/".
    const char *parts[] = {state.root, wanted, "/"};
    char joined[kPathSize];
    if (nox_StrLCatList(joined, static_cast<int>(kPathSize), parts, 3, 0) >= static_cast<int>(kPathSize)) FILE_ASSERT("");
    if (nox_FileRealPathEx(state.tmp, kPathSize, joined, NOX_PATH_MAY_NOT_EXIST) == nullptr) {
      FILE_ASSERT("");
      nox_StrLCpy(state.tmp, joined, kPathSize);
    }
  }

  size_t n = std::strlen(state.tmp);
  if (n <= 1) FILE_ASSERT("");
  // Callers append names directly, so a single final separator is wanted: "/srv/tmp//" loses one
  // and "/srv/tmp" gains one.
  if (n >= 2 && IsSep(state.tmp[n - 1]) && IsSep(state.tmp[n - 2])) {
    state.tmp[n - 1] = '\0';
  } else if (n >= 1 && !IsSep(state.tmp[n - 1])) {
    if (n >= kPathSize - 1) {
      FILE_ASSERT("Bad path len!");
      state.tmp[n - 1] = '/';
    } else {
      state.tmp[n] = '/';
      state.tmp[n + 1] = '\0';
    }
  }
  _nox_GeneralSharedProtect(0);
  return state.tmp;
}

char *nox_FileRealPathEx(char *buffer, int size, const char *path, uint32_t flags) {
  nox_File_t::TempPath_t translated, local;
  const char *source = path != nullptr
                           ? nox_File_t::TranslatePathEx(translated.path, kPathSize, path, flags & NOX_PATH_COPY)
                           : nullptr;
  if (buffer == nullptr || size <= 0 || source == nullptr) {
    FILE_ASSERT("nox_FileRealPathEx(): bad argument(s)!");
    return nullptr;
  }
  // One buffer given as input and output: the absolute form is made beside it first.
  const bool useLocal = source == buffer;
  char *out = useLocal ? local.path : buffer;
  const size_t outSize = useLocal ? kPathSize : static_cast<size_t>(size);
  if (_fullpath(out, source, outSize) == nullptr) return nullptr;
  // When the path must exist and does not, NULL is returned, though a separate output buffer
  // already holds the absolute form.
  if ((flags & NOX_PATH_MAY_NOT_EXIST) == 0 && nox_FileClassifyEx(out, 0) < 0) return nullptr;
  if (useLocal) {
    if (std::strlen(local.path) >= static_cast<size_t>(size)) return nullptr;
    std::strcpy(buffer, local.path);
  }
  for (char *p = buffer; *p != '\0'; ++p)
    if (*p == '\\') *p = '/';
  return buffer;
}

char *nox_FilePathConstructEx(char *buffer, int size, const char *const *parts, int count, int reserved) {
  if (buffer == nullptr || size <= 0 || parts == nullptr || reserved != 0) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    FILE_ASSERT("nox_FilePathConstructEx(): bad parameter(s)!");
    return nullptr;
  }
  // Parts are joined before translation, so a prefix or variable split across them is still
  // recognised. A count of 0 gives an empty path, not a failure.
  char joined[kPathSize] = "";
  if (count > 0 &&
      nox_StrLCatList(joined, static_cast<int>(kPathSize), const_cast<const char **>(parts), count, 0) >= static_cast<int>(kPathSize))
    return nullptr;
  return nox_File_t::TranslatePathEx(buffer, static_cast<unsigned>(size), joined, NOX_PATH_COPY);
}

// Neither file has to exist. A path that cannot be resolved counts as different, even from itself.
int nox_FilePathsCompare(const char *path1, const char *path2) {
  char a[kPathSize], b[kPathSize];
  if (nox_FileRealPathEx(a, kPathSize, path1, NOX_PATH_MAY_NOT_EXIST) == nullptr ||
      nox_FileRealPathEx(b, kPathSize, path2, NOX_PATH_MAY_NOT_EXIST) == nullptr)
    return 0;
  // Linux names differ by case.
  return std::strncmp(a, b, kPathSize) == 0;
}

// Compares the first path component only, ignoring leading separators and case: "/Maps/a" equals
// "maps/b", while "map" differs from "maps".
int nox_FileNamesCompare(const char *name1, const char *name2) {
  if (name1 == nullptr || name2 == nullptr) {
    FILE_ASSERT("");
    return 0;
  }
  while (IsSep(*name1)) ++name1;
  while (IsSep(*name2)) ++name2;
  for (;; ++name1, ++name2) {
    const bool end1 = *name1 == '\0' || IsSep(*name1);
    const bool end2 = *name2 == '\0' || IsSep(*name2);
    if (end1 || end2) return end1 && end2;
    if (nox_ToLower(*name1) != nox_ToLower(*name2)) return 0;
  }
}

char *nox_FileCreateUniqueEx(char *buffer, uint32_t flags) {
  if (buffer == nullptr) {
    FILE_ASSERT("");
    return nullptr;
  }
  // The number 0 makes the call pick a free name and create the file, so the name is already taken
  // when it returns.
  if (GetTempFileNameA(nox_FileSystemTmp(), "tmp", 0, buffer) == 0) {
    FILE_ASSERT("");
    buffer[0] = '\0';
    return nullptr;
  }
  for (char *p = buffer; *p != '\0'; ++p)
    if (*p == '\\') *p = '/';
  if (flags & NOX_FILE_SECURE) {
    // The extension takes the new file over when it opens it as a secure file.
    nox_File_t *file = nox_FileOpen(buffer, NOX_FILE_SECURE | NOX_FILE_READ);
    if (file == nullptr) return nullptr;
    nox_FileCloseEx(file, 0);
  }
  return buffer;
}
