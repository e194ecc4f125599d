// The Varu-Ved Log module (internal module #10): opens the log file "Varu_Ved.log" at the start,
// writes a banner at the top of each file, numbers the lines it writes and closes the file at
// shut down. The file itself, its format and its rotation are the Varu-Ved log service's.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "int_darozu.h"
#include "nox_file.h"
#include "nox_internals.h"
#include "report.h"

namespace {

constexpr char kUnit[] = "nox_misc";
constexpr char kBar[] = "============================================================\n";
constexpr uint32_t kDefaultMaxSize = 0x100000;

using nox_internal::Log;

// The Varu-Ved log service's answer to the banner: "Begin" at a new log, "Continue" at a new file.
int Banner(nox_VaruVedLog_t *log, bool begin) {
  char text[500];
  int n = snprintf(text, sizeof text, "%s    Varu-Ved 2.0 Log %s (Log Lvl=%s)", kBar, begin ? "Begin" : "Continue",
                   _nox_LvlShortName(Log().fileMinimum));
  if (n < 0) n = 0;
  time_t now = time(nullptr);
  struct tm local{};
  if (now != static_cast<time_t>(-1) && localtime_r(&now, &local) != nullptr && n < static_cast<int>(sizeof text)) {
    char date[128];
    if (strftime(date, sizeof date, "%A, %B %d, %Y, %H:%M:%S", &local) > 0)
      n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "\n    %s", date);
  }
  const char *cut = "";
  if (n > 200 + static_cast<int>(sizeof kBar) - 1) {
    n = 200 + static_cast<int>(sizeof kBar) - 1;
    cut = "...";
  }
  snprintf(text + n, sizeof text - static_cast<size_t>(n),
           "%s\n    Host=%s/Process=%s%s [0x%04lx]\n    NOX-Darozu version %s\n%s", cut, Log().hostName,
           Log().executableName, Log().instanceSuffix, static_cast<unsigned long>(Log().processId),
           nox_DarozuGetBaselineVersion(0) ? nox_DarozuGetBaselineVersion(0) : "", kBar);
  return nox_VaruVedLogString(log, text, NOX_TELOG_FLUSH);
}

// The log path: the persistent log folder, or the user's own temporary folder when that cannot be
// resolved (never a folder every user shares, where another user could have put anything at the
// log's name); false in the second case, with an empty path when neither can be had.
bool LogPath(char *path, size_t size) {
  path[0] = 0;
  if (nox_FileRealPathEx(path, static_cast<int>(size), "/JS_Root/persist/log_$0", 8192) != nullptr && path[0] != 0)
    return true;
  if (_nox_UserTmpFolder(path, size) != 0) path[0] = 0;
  return false;
}

// Makes the log folder and those above it that are missing.
void MakeFolders(char *path) {
  struct stat st{};
  if (path[0] == 0 || stat(path, &st) == 0) return;
  for (char *p = path + 1; *p != 0; ++p) {
    if (*p != '/') continue;
    *p = 0;
    if (stat(path, &st) != 0) mkdir(path, 0775);
    *p = '/';
  }
  mkdir(path, 0775);
}

nox_OneTimeInit_t g_startOnce;
int g_startResult = -1;

int StartRoutine(int) { return 0; }

// Opens the log file; 0, or -1 when it could not be made.
int Start(const nox_DarozuInit_t *init) {
  nox_internal::LogConfig &c = Log();
  char path[sizeof c.logPath];
  const bool resolved = LogPath(path, sizeof path);
  if (path[0] == 0) return -1;
  size_t length = strlen(path);
  if (length > 0 && path[length - 1] == '/') path[--length] = 0;
  if (length + sizeof "/Varu_Ved.log" > sizeof path) return -1;
  memcpy(path + length, "/Varu_Ved.log", sizeof "/Varu_Ved.log");
  path[length] = 0;
  MakeFolders(path);
  path[length] = '/';
  memcpy(c.logPath, path, sizeof path);

  unsigned backups = init != nullptr ? init->logAutobackupCount : 0;
  if (backups == 0) backups = 3;
  if (backups > 7) {
    char text[96];
    snprintf(text, sizeof text, "Varu-Ved Log: illegal autobackupCount=%u!", backups);
    nox_Assert(__LINE__, kUnit, text);
    backups = 7;
  }
  uint32_t mode = NOX_TELOG_MUTEX | NOX_TELOG_BACKUP_COUNT(backups);
  if (init != nullptr && init->logOpenAsNeeded) mode |= NOX_TELOG_OPEN_AS_NEEDED;
  nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path, nullptr, mode);
  if (log == nullptr) return -1;
  uint32_t maxSize = init != nullptr && init->logMaxSizeThreshold != 0 ? init->logMaxSizeThreshold : kDefaultMaxSize;
  if (nox_VaruVedLogParamInstall(log, NOX_TELOG_PARAM_MAX_SIZE, maxSize) != 0) nox_Assert(__LINE__, kUnit, "");
  if (Banner(log, true) != 0) nox_Assert(__LINE__, kUnit, "");
  if (!resolved) {
    static const char kInvalid[] = "******** LOG PATHNAME WASN'T VALID!";
    nox_VaruVedLogString(log, kInvalid, c.autoflushLevel < nox_LVL_CRITICAL ? NOX_TELOG_FLUSH : 0);
    nox_Assert(__LINE__, kUnit, kInvalid);
  }
  c.log = log;
  c.linesWritten = 0;
  c.fileOpen = 1;
  return 0;
}

// Runs the start once; later calls answer the first one's result.
int StartOnce(const nox_DarozuInit_t *init) {
  if (!g_startOnce.done) {
    intptr_t token = _nox_OneTimeInitBegin(&g_startOnce, StartRoutine);
    if (token != 0 && token != -1) {
      g_startResult = Start(init);
      if (g_startResult != 0) nox_AssertWarn(__LINE__, kUnit, "Varu-Ved-Log: startup failed!");
      _nox_OneTimeInitEnd(token, 0);
    } else if (token == -1) {
      _nox_OneTimeInitEnd(token, -1);
      return -1;
    }
  }
  return g_startResult;
}

}  // namespace

namespace nox_internal {

int VaruVedLogEnable(bool v) {
  nox_DarozuInit_t *init = _nox_GetDarozuInit(-1);
  if (_nox_DarozuInitSetInt0(static_cast<int>(offsetof(nox_DarozuInit_t, logFileDisabled)), 1, v ? 0 : 1) < 0) return 0;
  if ((init != nullptr && init->logFileDisabled) || StartOnce(init) == 0) {
    Log().fileOpen = v ? 1 : 0;
    return 1;
  }
  _nox_DarozuInitSetInt0(static_cast<int>(offsetof(nox_DarozuInit_t, logFileDisabled)), 1, 1);
  return 0;
}

bool VaruVedLogOnOpenLog(int param, uint32_t value) {
  nox_VaruVedLog_t *log = Log().log;
  return log == nullptr || nox_VaruVedLogParamInstall(log, param, value) == 0;
}

int32_t VaruVedLogNews(void * /*context*/, uint32_t newsType, const void * /*data*/) {
  nox_internal::LogConfig &c = Log();
  switch (newsType) {
    case 0x1000001: {
      const nox_DarozuInit_t *init = _nox_GetDarozuInit(-1);
      uint8_t enable = init != nullptr && init->logFileDisabled == 0 ? 1 : 0;
      // A log the Varu-Ved service would not make has been reported already; the start goes on
      // without the file.
      const bool refused = nox_DarozuParamInstall(nox_DAROZU_TELOG_ENABLE_PARAM, &enable, 1) <= 0;
      return refused && g_startResult == 0 ? 1 : 0;
    }
    case 0x1000004:
      c.fileOpen = 0;
      if (c.log != nullptr) {
        nox_VaruVedLogBeginIO(c.log);  // waits for a write in progress
        nox_VaruVedLogEndIO(c.log);
        return 1;
      }
      return 0;
    case 0x1000005:
      c.fileOpen = 0;
      if (nox_VaruVedLog_t *log = c.log) {
        c.log = nullptr;
        if (nox_VaruVedLogComplete(log, 0) != 0) nox_Assert(__LINE__, kUnit, "");
      }
      return 0;
    default:
      return 0;
  }
}

int VaruVedLogWrite(int level, const char *text) {
  LogConfig &c = Log();
  nox_VaruVedLog_t *log = c.log;
  if (log == nullptr || nox_VaruVedLogBeginIO(log) != 0) return -1;
  nox_VaruVedLogString(log, text, static_cast<uint32_t>(level) >= c.autoflushLevel ? NOX_TELOG_FLUSH : 0);
  if (nox_VaruVedLogAccessed(log, 0) == 0) {
    Banner(log, false);
    c.linesWritten = 0;
  }
  int result = c.linesWritten++;
  nox_VaruVedLogEndIO(log);
  return result;
}

}  // namespace nox_internal

