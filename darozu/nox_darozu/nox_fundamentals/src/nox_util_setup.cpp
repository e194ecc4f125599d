// The setup parameters: when the library is loaded, one object looks for "nox_params.txt" under
// the system root, parses it and installs the values it finds as the library's named
// parameters, limited to those the library lets a file set; its news procedure answers the
// diagnostics survey with a line about that file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdlib.h>
#include <sys/stat.h>

#include "w32crt.h"
#include "winreg.h"

#include "nox_darozu.h"
#include "nox_file.h"
#include "nox_misc.h"
#include "nox_report.h"
#include "nox_stream.h"
#include "nox_task.h"
#include "nox_util.h"

#include "int_darozu.h"
#include "nox_internals.h"
#include "nox_util_internal.h"

namespace {

#define UTIL_ASSERT(message) nox_Assert(__LINE__, "nox_util", (message))

constexpr char kParamFileName[] = "nox_params.txt";
constexpr int kPathBytes = 256;
constexpr uint32_t kDiagnostics = 0x5000000u;
constexpr uint32_t kParamsSection = 0x5050000u;
constexpr uint32_t kQuietSection = 0x5090000u;
constexpr uint32_t kInternalFileSection = 0x50b0000u;

// The two places searched, in order.
const char *const kFirstPlace[] = {"/JS_Root/", kParamFileName};
const char *const kSecondPlace[] = {"/JS_Root/", "persist", "\\", kParamFileName};
struct Place {
  const char *const *parts;
  int count;
} const s_SetupParamPaths[] = {{kFirstPlace, 2}, {kSecondPlace, 4}};

// True when a and b name the same existing folder.
bool SameFolder(const char *a, const char *b) {
  char *realA = realpath(a, nullptr);
  char *realB = realpath(b, nullptr);
  const bool same = realA != nullptr && realB != nullptr && std::strcmp(realA, realB) == 0;
  std::free(realA);
  std::free(realB);
  return same;
}

// The value of the last "r:" argument, or NULL.
const char *RootArgument() {
  char **argv = __argv;
  if (argv == nullptr) return nullptr;
  int argc = 0;
  while (argv[argc] != nullptr) ++argc;
  for (int i = argc - 1; i >= 1; --i) {
    const char *arg = argv[i];
    if (arg[0] != 'r' || arg[1] != ':') continue;
    if (arg[2] == '\0') return i + 1 < argc ? argv[i + 1] : nullptr;
    return arg + 2;
  }
  return nullptr;
}

// The registry's program folder with "/server/" after it, or an empty text.
void RegistryRoot(char *out, size_t size) {
  out[0] = '\0';
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\NOX\\SERVER", 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  char value[kPathBytes] = {};
  DWORD type = 0;
  DWORD bytes = sizeof value - 1;
  if (RegQueryValueExA(key, "ProgramPath", nullptr, &type, reinterpret_cast<BYTE *>(value), &bytes) == ERROR_SUCCESS &&
      type == REG_SZ)
    std::snprintf(out, size, "%s/server/", value);
  RegCloseKey(key);
}

// The root the program chose itself ("r:", else the registry), or an empty text when the root
// will be the working folder, where any file could redirect the library's alerts and logs.
void ExplicitRoot(char *out, size_t size) {
  out[0] = '\0';
  if (const char *argument = RootArgument()) {
    std::snprintf(out, size, "%s", argument);
    return;
  }
  RegistryRoot(out, size);
}

// Whether the file is at the place under root: the place's path below the root, joined.
bool PlaceHasFile(const char *root, const Place &place) {
  char path[2 * kPathBytes];
  std::snprintf(path, sizeof path, "%s", root);
  for (int i = 1; i < place.count; ++i) {
    const char *part = std::strcmp(place.parts[i], "\\") == 0 ? "/" : place.parts[i];
    const size_t n = std::strlen(path);
    if (i == 1 && n > 0 && path[n - 1] != '/') std::snprintf(path + n, sizeof path - n, "/");
    const size_t m = std::strlen(path);
    std::snprintf(path + m, sizeof path - m, "%s", part);
  }
  struct stat status;
  return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

namespace _nox {

/* ---- The reader object -------------------------------------------------------------------- */

InitSetupParams::InitSetupParams() : enabled(1), fileFound(0), fileRead(0), allInstalled(0), paramPath{} {
  // Nothing of the library is started for a process that gives no root of its own: the file is
  // never read from the working folder.
  char root[kPathBytes + 16];
  ExplicitRoot(root, sizeof root);
  if (root[0] == '\0') return;
  bool candidate = false;
  for (const Place &place : s_SetupParamPaths) candidate = candidate || PlaceHasFile(root, place);
  // The root in effect must be the one chosen (a folder that cannot serve leaves the working one).
  if (candidate && SameFolder(root, nox_FileSystemRoot())) {
    for (const Place &place : s_SetupParamPaths) {
      if (nox_FilePathConstructEx(paramPath, kPathBytes, place.parts, place.count, 0) != nullptr &&
          nox_FileClassifyEx(paramPath, 0) == 1) {
        // The stdio stream opens the path as it stands: Linux separators only.
        for (char *c = paramPath; *c != '\0'; ++c)
          if (*c == '\\') *c = '/';
        fileFound = 1;
        break;
      }
    }
  }
  if (!fileFound) {
    paramPath[0] = '\0';
  } else if (ReadSetupParamFile(paramPath, &allInstalled) == 0) {
    fileRead = 1;
  }
  Attach();
}

void InitSetupParams::Attach() {
  // Once per news system: a stop disconnects the reader, and a later start joins it again.
  if (Check(nullptr) == 0) return;
  static const nox_NewsConsumer_t identity = {"Setup Params", "NOX/Darozu:Fundamentals"};
  // Survey news is routed by section: the three sections answered here.
  static const uint32_t sections[] = {kParamsSection, kQuietSection, kInternalFileSection, 0};
  const nox_NewsSubscriber_t entry = {kDiagnostics, sections, DiagNews, this};
  if (Connect(&identity, &entry, 1, 30, nullptr, 0, nullptr) != 0) UTIL_ASSERT("");
}

InitSetupParams::~InitSetupParams() = default;

}  // namespace _nox

namespace {
// Built while the library is loaded; destroyed, and so disconnected, at process exit.
_nox::InitSetupParams s_InitSetupParamsObject;
}  // namespace

void _nox_SetupParamsAttach(void) { s_InitSetupParamsObject.Attach(); }

/* ---- Diagnostics -------------------------------------------------------------------------- */

int32_t DiagNews(void *context, uint32_t newsType, const void *data) {
  auto *self = static_cast<_nox::InitSetupParams *>(context);
  NewsReportView view(newsType, const_cast<void *>(data));
  if (view.Category() != kDiagnostics || self == nullptr) {
    UTIL_ASSERT("Unexpected input to DiagNews!");
    return -1;
  }
  char *line = view.Line();
  if (line == nullptr) {
    UTIL_ASSERT("NOX DIAGS DISPATCH: Bad survey.output!");
    return -1;
  }
  // Our line goes after another consumer's (index 9 hands the turn back); 10 is ours.
  auto ourTurn = [&]() {
    int &index = view.LineIndex();
    if (index == 0) {
      if (line[0] != '\0') {
        index = 9;
        return false;
      }
      index = 10;
      return true;
    }
    return index == 10;
  };
  nox_PathFormat_t shown{};
  const char *path = self->fileFound ? self->paramPath : kParamFileName;
  if (nox_PathFormat(&shown, path, 0, 64) != 0) shown = {path, 0, 0, 0};
  const char *cut = shown.path[shown.tailStart] != '\0' ? "..." : "";
  const uint32_t section = view.SectionType();
  if (section == kParamsSection) {
    if (ourTurn() && self->enabled) {
      const char *suffix = "";
      if (!self->fileFound)
        suffix = " [file not found]";
      else if (!self->fileRead)
        suffix = " [file error]";
      else if (!self->allInstalled)
        suffix = " [bad parameter(s)]";
      std::snprintf(line, NOX_NEWS_SURVEY_LINE_SIZE, "%sead NOX/Darozu setup parameters from %-.*s%s%-*s%s",
                    self->fileRead ? "R" : "Attempted to r", static_cast<int>(shown.headLength), shown.path, cut,
                    static_cast<int>(shown.padWidth), shown.path + shown.tailStart, suffix);
    }
  } else if (section == kQuietSection) {
    ourTurn();
  } else if (section == kInternalFileSection) {
    if (ourTurn() && self->fileFound)
      std::snprintf(line, NOX_NEWS_SURVEY_LINE_SIZE, "DO NOT RELEASE TO OEM: Found internal file %-.*s%s%-*s!",
                    static_cast<int>(shown.headLength), shown.path, cut, static_cast<int>(shown.padWidth),
                    shown.path + shown.tailStart);
  } else {
    self->Unsubscribe(section);
  }
  return view.Result();
}
