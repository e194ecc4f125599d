// Inside the library: the log record and its delivery routes, the per-module log filter and the
// view of a survey news item.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "nox_darozu.h"

// Where a log line comes from: module tag, source file, line, thread id (the tasks' log context).
struct LogSite;

// One log line, built on the caller's stack and never allocated: "0x<thread> <s>.<ms> <module>
// <level digit> <file> <line> " then the message, cut at the record's capacity.
class LogRecord {
 public:
  // Record flags.
  static constexpr uint8_t kDebugger = 1;
  static constexpr uint8_t kStandardError = 2;
  static constexpr uint8_t kNoAlertLine = 4;
  static constexpr int kCapacity = 2048;

  LogRecord(const char *format, va_list args, int level, const LogSite &site, uint8_t flags);
  // The finished line.
  const char *Text() const;

  int32_t seconds;
  uint16_t milliseconds;
  int16_t timezone;
  int16_t dstflag;
  uint8_t timeValid;
  uint8_t level;  // low four bits
  uint8_t flags;
  const char *message;  // the message alone, inside text
  const char *line;     // the whole line
  char text[kCapacity];
  const char *textPointer;  // set when the line is complete
};

// One of the eight delivery routes: (host name, where from, the record); the line's number in
// the log file, or -1 when the file did not take it. Route bits: 1 honour the record's flags,
// 2 level 7, 4 a client output procedure is installed.
typedef int (*nox_LogRoute_t)(const char *hostName, const LogSite *site, LogRecord *record);
extern const nox_LogRoute_t s_LvlLogRoutes[8];

// The client's output procedure (internal parameter -0x7FF4); the routes pass the host name as
// the cookie.
typedef int (*nox_LogOutputProc_t)(intptr_t cookie, const LogSite *site, const LogRecord *record);

// The per-module log filter: the minimum level of a module, the filter itself (made on first
// use), and its freeze at stop (destroyed at shut down).
class LogJudge;
int s_LogFilterLevel(const char *moduleTag);
LogJudge *s_LogJudge();
void s_LogJudgeStop(bool shutDown);

// A survey news item as its news procedure sees it.
class NewsReportView {
 public:
  NewsReportView(uint32_t newsType, void *data);
  // type & 0xFF000000
  uint32_t Category() const;
  // The news type without its line index (bits 0..14).
  uint32_t SectionType() const;
  // The line asked for; the news procedure may move it.
  int &LineIndex();
  // The survey's 256-byte line buffer.
  char *Line() const;
  // The news procedure's answer: the line index when the line buffer holds text, else -1.
  int Result() const;

 private:
  uint32_t type_;
  void *data_;
  int lineIndex_;
};

/* ---- Alerts and the tasking modules (tasking.cpp, alert_box.cpp, alert_log.cpp) ---------- */

// Shows an alert by its kind and the client's filters, or returns the default answer when it is
// suppressed, filtered or droppable; -1 for an invalid record (alert_box.cpp).
class AlertText;
int s_AlertBoxRoute(AlertText &alert, int defaultAnswer, int suppress);

namespace _nox {
class AlertBoxFilters;
}
struct nox_AlertBoxParams_t;
typedef int (*nox_AlertBoxProc_t)(const struct nox_AlertBoxParams_t *request, const char *text);

// What Tasking Core holds for the alert boxes: the display procedure (the default one unless a
// client installed its own), the content filter (the pass-all one unless a client installed its
// own) and the remote alert address (0: none).
nox_AlertBoxProc_t _nox_AlertBoxProc(void);
_nox::AlertBoxFilters *_nox_AlertBoxFilter(void);
uint32_t _nox_RemoteAlertAddr(void);
// Shows the "Remote Alerts Started" box that waited for the client initialisation.
void _nox_RemoteAlertsBannerIfPending(void);

// The default display procedure: a message box (alert_box.cpp).
int s_DefaultAlertBoxProc(const nox_AlertBoxParams_t *request, const char *text);
// The Tasking module's news procedure: the alert task from the start news to the stop news.
int32_t s_TaskingNewsProc(void *module, uint32_t newsType, const void *data);

// 1 once the File I/O module has started the file layer (file_io_module.cpp).
extern "C" int _nox_FileIOStarted(void);

/* ---- Diagnostics commands (news 0x2000002) ------------------------------------------------ */

// The data of a diagnostics command: where the result goes (0 done, -1 refused), the number of
// words and the words, e.g. {"utility-nox", "noxlog", "filter", "add", "abcd*", "3"}.
typedef struct _nox_DiagsCommand_t {
  int32_t *result;
  int32_t wordCount;
  const char *words[10];
} _nox_DiagsCommand_t;

/* ---- File layer: state, one-time initialisation and hooks (nox_file*.cpp) ------------------ */

#include "nox_file.h"

// Room for one standard file object and its name of at most 11 characters.
#define NOX_FILE_STD_SLOT_SIZE ((sizeof(_nox::BufferedFileAccess) + 12 + 7) & ~(size_t)7)

// The file layer's state; one static instance, zero at load.
struct s_FileIOState_t {
  uint8_t tmpReady;      // the File I/O module's start made or cleared tmp: tmp is final
  uint8_t starting;      // the File I/O module's start news is being handled
  uint8_t stdReady;      // the six standard file objects exist
  uint8_t initialising;  // the one-time initialisation runs
  uint8_t ordinalSet;    // the application ordinal is known: "$0" expands
  uint8_t rootOnScsi0;   // root itself begins with "/scsi0/"
  char root[NOX_PATH_SIZE];  // the system root, ending with a separator once initialised
  uint32_t rootLen;
  char tmp[NOX_PATH_SIZE];  // the temporary folder, ending with one separator
  // Per standard stream (input, output, error): its descriptor object, then its stdio object.
  alignas(void *) unsigned char stdFiles[6][NOX_FILE_STD_SLOT_SIZE];
};
extern s_FileIOState_t s_FileIOState;

// Initialises the file layer once per process: 0, or the failure of that run (kept for every
// later call). Every entry of the file layer calls it before it touches the state.
int _nox_FileIOEnsureInit(void);
// The path without one trailing separator (written to scratch), or the path itself.
const char *_nox_FixWin32Path(nox_File_t::TempPath_t *scratch, const char *path);
// The user's own temporary folder of the system (GetTempPathW: in the machine root, closed to
// other users, whatever TEMP or TMPDIR say), ending with one '/', into buffer: 0, or -1 when it
// cannot be had or does not fit.
int _nox_UserTmpFolder(char *buffer, size_t size);

// The plain open below the hooks (both bypass flags expected): a descriptor object with
// NOX_FILE_UNBUFFERED, else a stdio object; NULL on failure.
nox_File_t *_nox_FileLowOpen(const char *path, unsigned long flags);

// The hooks of a file-system extension: the installed record (merged entry by entry by the File
// I/O module) and the hook object (NULL when none).
extern nox_FileIOHooks_t s_FileIOHooks;
extern nox_FileSysHook *s_FileSysHook;
// The hook object's claim on a path: 0 when no object is installed or it does not claim it.
int _nox_FileHookClaims(const char *path);
// True when a record entry is to do an operation on path: the entry is set, flags lack
// NOX_FILE_NO_HOOK_RECORD, and flags have NOX_FILE_SECURE (when secureSelects) or the record's
// predicate says yes for path.
bool _nox_FileRecordApplies(const void *entry, const char *path, uint32_t flags, bool secureSelects);
