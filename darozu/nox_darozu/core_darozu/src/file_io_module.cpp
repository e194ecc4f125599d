// The File I/O module (#6): at the library's start it makes or clears the temporary folder; it
// answers the diagnostics survey when the application runs in restricted-functionality mode; and
// through its parameters a file-system extension installs its hooks.
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <climits>
#include <mutex>
#include <string>

#include "int_darozu.h"
#include "nox_file.h"
#include "nox_fileutil.h"
#include "nox_internals.h"
#include "nox_report.h"
#include "nox_task.h"
#include "report.h"

namespace {

const char kUnit[] = "file_io_module";

const uint32_t kStartNews[] = {0x1000001u, 0};
const uint32_t kDiagnosticsSection[] = {0x50A0000u, 0};
constexpr uint32_t kStartNewsType = 0x1000001u;

// The list of applications that run with restricted functionality.
const char kRestrictedList[] = "/JS_Root/persist/Execrbl.tbl";

constexpr int kHookObjectSize = static_cast<int>(sizeof(nox_FileSysHook *));
constexpr int kHookRecordSize = static_cast<int>(sizeof(nox_FileIOHooks_t));
constexpr int kHookEntries = 9;

uint8_t s_RestrictedMode = 0;
std::once_flag s_RestrictedOnce;
// Set once the start news has made the temporary folder; cleared when the module goes.
int s_FileIOReady = 0;

// True when line names this program: its name, optionally its extension, then white space.
bool LineNamesProgram(const char *line, const char *name, const char *extension) {
  const size_t nameLength = std::strlen(name);
  if (nameLength == 0 || strncasecmp(line, name, nameLength) != 0) return false;
  const char *rest = line + nameLength;
  const size_t extensionLength = std::strlen(extension);
  if (extensionLength != 0 && strncasecmp(rest, extension, extensionLength) == 0) rest += extensionLength;
  return *rest != '\0' && std::isspace(static_cast<unsigned char>(*rest)) != 0;
}

void ReadRestrictedList() {
  nox_internal::LogConfig &log = nox_internal::Log();
  if (log.executableName[0] == '\0') nox_internal::LogConstruct();
  nox_File_t *list = nox_FileOpen(kRestrictedList, NOX_FILE_READ | NOX_FILE_TEXT);
  if (list == nullptr) return;
  if (nox_FileGetClassification(list) == NOX_FILE_CLASS_REGULAR) {
    char line[100];
    while (nox_FileGetsEx(list, line, sizeof line, 0) != nullptr) {
      if (LineNamesProgram(line, log.executableName, log.extension)) {
        s_RestrictedMode = 1;
        break;
      }
    }
  }
  nox_FileCloseEx(list, 0);
}

// The same folder as one the system shares among all its users (the environment's or the C
// library's temporary folder), or among all the programs of the user (her own temporary folder).
bool IsSharedTmp(const char *folder) {
  char resolved[PATH_MAX];
  if (realpath(folder, resolved) == nullptr) return false;
  char user[NOX_PATH_SIZE];
  const char *candidates[] = {std::getenv("TEMP"),
                              std::getenv("TEMPDIR"),
                              std::getenv("TMP"),
                              std::getenv("TMPDIR"),
                              P_tmpdir,
                              "/tmp",
                              "/var/tmp",
                              _nox_UserTmpFolder(user, sizeof user) == 0 ? user : nullptr};
  for (const char *candidate : candidates) {
    char shared[PATH_MAX];
    if (candidate != nullptr && candidate[0] != '\0' && realpath(candidate, shared) != nullptr &&
        std::strcmp(shared, resolved) == 0)
      return true;
  }
  return false;
}

// Makes or clears the temporary folder: 0, or -1 when the folder cannot be had.
int PrepareTmp() {
  const char *tmp = nox_FileSystemTmp();
  if (tmp == nullptr) return -1;
  nox_File_t::TempPath_t scratch;
  const char *folder = _nox_FixWin32Path(&scratch, tmp);
  const int mode = _nox::_OSStatMode(folder, NOX_FILE_NO_LINK_COUNT);
  if (mode < 0) {
    if (nox_DirCreateEx(folder, NOX_FILE_RECURSIVE) != 0) {
      nox_Assert(__LINE__, kUnit, "Failed to create temp directory!");
      return -1;
    }
    return 0;
  }
  if ((static_cast<unsigned>(mode) & 0xF000u) != 0x4000u) {
    nox_Assert(__LINE__, kUnit, nox_AssertStr("Temp directory name \"%s\" already used as a file!", tmp));
    return -1;
  }
  const nox_DarozuInit_t *client = _nox_GetDarozuInit(-1);
  if (client == nullptr || client->clearTmpAtStart == 0) return 0;
  // Other programs keep their files in the system's own folder: it is never ours to empty.
  if (IsSharedTmp(folder)) {
    nox_AssertWarn(__LINE__, kUnit,
                   nox_AssertStr("@5:Temp directory \"%s\" is the system's shared one: not cleared!", folder));
    return 0;
  }
  uint32_t flags = NOX_FILE_RECURSIVE | NOX_FILE_KEEP_TOP;
  if (client->clearTmpForce != 0) flags |= NOX_FILE_FORCE_REMOVE;
  if (nox_DirRemove(folder, flags) != 0) nox_AssertWarn(__LINE__, kUnit, "@5:Failed to clear tmp directory!");
  return 0;
}

int32_t StartNews(_nox::FileIOModule *module) {
  _nox_GeneralSharedProtect(1);
  s_FileIOState.starting = 1;
  int answer = -1;
  if (s_FileIOState.rootLen != 0 && s_FileIOState.tmpReady == 0) {
    answer = PrepareTmp();
    if (answer == 0) {
      s_FileIOState.tmpReady = 1;
      s_FileIOReady = 1;
    }
  }
  s_FileIOState.starting = 0;
  _nox_GeneralSharedProtect(0);
  if (module->Subscribe(kDiagnosticsSection, nullptr, 0) != 0) nox_Assert(__LINE__, kUnit, "");
  return answer;
}

// The module's one survey line (numbered 1, as the survey rules want a written line to be
// answered by its number); none, -1, when the application runs unrestricted.
int32_t Survey(_nox::FileIOModule *module, uint32_t newsType, const void *data) {
  NewsReportView view(newsType, const_cast<void *>(data));
  char *line = view.Line();
  if (line == nullptr) return -1;
  // Text of another consumer goes out first.
  if (view.LineIndex() == 0 && line[0] != '\0') {
    view.LineIndex() = 0;
    return view.Result();
  }
  if (view.LineIndex() >= 1) return -1;
  uint8_t restricted = 0;
  if (module->ParamAccess(_nox_PARAM_EXECUTABLE_FLAG, 1, &restricted, nullptr) <= 0) nox_Assert(__LINE__, kUnit, "");
  if (restricted == 0) return -1;
  const nox_internal::LogConfig &log = nox_internal::Log();
  const char *suffix = log.instanceSuffix;
  const bool numbered = suffix[0] == '-' && suffix[1] >= '0' && suffix[1] <= '9';
  std::snprintf(line, NOX_NEWS_SURVEY_LINE_SIZE, "Application (%s%s%s%s) using restricted-functionality mode!",
                log.executableName, log.extension, numbered ? "#" : "", numbered ? suffix + 1 : suffix);
  view.LineIndex() = 1;
  return view.Result();
}

int32_t FileIONews(void *context, uint32_t newsType, const void *data) {
  auto *module = static_cast<_nox::FileIOModule *>(static_cast<_nox::InternalModule *>(context));
  if (newsType == kStartNewsType) return StartNews(module);
  if ((newsType & 0xFFFF0000u) == kDiagnosticsSection[0]) return Survey(module, newsType, data);
  return 0;
}

// The hook object: looked up as a pointer, installed from a pointer (NULL removes it).
int HookObjectAccess(int size, void *destination, const void *source) {
  if (source == nullptr) {
    void *buffer = destination;
    const int granted = _nox_GetParamBuff(kHookObjectSize, &buffer, size);
    if (granted <= 0) return granted;
    if (granted != kHookObjectSize) return -kHookObjectSize;
    std::memcpy(buffer, &s_FileSysHook, sizeof s_FileSysHook);
    return kHookObjectSize;
  }
  if (size != kHookObjectSize) return -kHookObjectSize;
  std::memcpy(&s_FileSysHook, source, sizeof s_FileSysHook);
  return kHookObjectSize;
}

// The hook record: looked up as far as the buffer goes; installed entry by entry, the entries
// given replacing those installed, when the record's version is this library's.
int HookRecordAccess(int size, void *destination, const void *source) {
  if (source == nullptr) {
    void *buffer = destination;
    const int granted = _nox_GetParamBuff(kHookRecordSize, &buffer, size);
    if (granted > 0) std::memcpy(buffer, &s_FileIOHooks, static_cast<size_t>(granted < kHookRecordSize ? granted : kHookRecordSize));
    return granted;
  }
  if (size != kHookRecordSize) return -kHookRecordSize;
  nox_FileIOHooks_t given;
  std::memcpy(&given, source, sizeof given);
  if (given.version != NOX_DAROZU_INTERFACE_VERSION) return 0;
  void *entries[kHookEntries];
  void *current[kHookEntries];
  static_assert(sizeof entries == offsetof(nox_FileIOHooks_t, version), "nine pointer-sized entries");
  std::memcpy(entries, &given, sizeof entries);
  std::memcpy(current, &s_FileIOHooks, sizeof current);
  int taken = 0;
  for (int i = 0; i < kHookEntries; ++i) {
    if (entries[i] == nullptr) continue;
    current[i] = entries[i];
    ++taken;
  }
  std::memcpy(&s_FileIOHooks, current, sizeof current);
  return taken * static_cast<int>(sizeof(void *));
}

}  // namespace

// 1 once the File I/O module has made the temporary folder, 0 before and after its life.
extern "C" int _nox_FileIOStarted(void) { return s_FileIOReady; }

namespace _nox {

FileIOModule::FileIOModule() : InternalModule("File I/O", FileIONews, 6, kStartNews, nullptr), ordinalNotified(0) {
  const int result = _nox_FileIOEnsureInit();
  if (result != 0) RaiseError("bad Start", result);
}

FileIOModule::~FileIOModule() { s_FileIOReady = 0; }

int FileIOModule::ParamAccess(int selector, int size, void *destination, const void *source) {
  const bool probe = size == 0 && destination == nullptr && source == nullptr;
  if (selector == _nox_PARAM_SETTABLE_LIST) return InternalModule::ParamAccess(selector, size, destination, source);
  if (!probe && _nox_FileIOEnsureInit() != 0) nox_Assert(__LINE__, kUnit, "");
  // A call with a source installs, one without looks up.
  const bool install = source != nullptr;
  switch (selector) {
    case _nox_PARAM_INIT_STRUCT: {
      if (probe) return 1;
      if (size != NOX_DAROZU_INIT_SIZE || destination == nullptr) return 0;
      auto *record = static_cast<nox_DarozuInit_t *>(destination);
      if (record->simpleCoreUseOnly != 0) {
        _nox_U8SetDefault(&record->useOSTmp, 1);
        // A simple client works from its current folder.
        if (install && record->systemRoot == nullptr) {
          char *cwd = nox_GetCurrentDirectory(nullptr, nullptr);
          if (cwd == nullptr || nox_FileSetSystemRoot(cwd) != 0)
            nox_Assert(__LINE__, kUnit, "Error in cwd for simpleCoreUseOnly");
          std::free(cwd);
        }
      }
      return NOX_DAROZU_INIT_SIZE;
    }
    case _nox_PARAM_FILE_PROCS:
      if (probe) return 1;
      return HookObjectAccess(size, destination, source);
    case _nox_PARAM_FILE_PROC_TABLE:
      if (probe) return 1;
      return HookRecordAccess(size, destination, source);
    case _nox_PARAM_EXECUTABLE_FLAG:
      if (probe) return 1;
      if (source != nullptr) return 0;
      std::call_once(s_RestrictedOnce, ReadRestrictedList);
      return _nox_BoolRet(s_RestrictedMode, destination, size);
    case nox_DAROZU_APPLICATION_ORDINAL_PARAM:
      // The frame's notification that the ordinal is known: "$0" expands from now on.
      if (_nox_IsParamInstall(destination, source)) {
        ordinalNotified = 1;
        s_FileIOState.ordinalSet = 1;
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace _nox

_nox::InternalModule *s_FileIOModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::FileIOModule>(module);
}
