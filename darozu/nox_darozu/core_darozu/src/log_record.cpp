// The levelled log: records built on the caller's stack, the entry points that make them, the
// eight output members that deliver them, the process identity text and the path display.
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "debugapi.h"
#include "libloaderapi.h"
#include "nox_task.h"
#include "report.h"

namespace nox_internal {

namespace {

// Turns a level and a printf-style format into one text record and delivers it to the debugger,
// standard error, an output procedure, _nox_LogAlert and the log file, as the settings in g_log
// allow. The entry points drop a line below overallMinimum before any formatting; LogEmit then
// builds the record and picks a route from s_LvlLogRoutes. Code that changes outputMinimum or
// fileMinimum has to call LogRecompute afterwards, since overallMinimum is derived from both.
// LogConstruct finds the host and program names for the identity text, and LogCoreUtilsNews takes
// the thresholds from the init structure.
constexpr char kNotYetLoaded[] = "<Call-stack library not yet loaded>\n";
constexpr char kAlreadyUnloaded[] = "<Call-stack library already unloaded>\n";
static_assert(sizeof kAlreadyUnloaded == 39, "the note fills its 39 bytes");

LogConfig g_log = [] {
  LogConfig c{};
  c.outputMinimum = nox_LVL_PRINT;
  c.warnLogMinimum = nox_LVL_WARNING;
  c.fileMinimum = nox_LVL_WARNING;
  c.overallMinimum = nox_LVL_PRINT;
  c.outputFlags = LogRecord::kStandardError;
  c.outputProc = LogDefaultOutputProc;
  c.sysEvtEquivalent = nox_LVL_PRINT;
  c.autoflushLevel = nox_LVL_ERROR;
  memcpy(c.callStackNote, kNotYetLoaded, sizeof kNotYetLoaded);
  return c;
}();

const LogSite kDefaultSite = {"<?>", "?", -1, 0};

// The base name of a source path, either separator.
const char *BaseName(const char *path) {
  if (path == nullptr) return "";
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

// A message on standard error as one line of its own: messages carry no line end, and without
// one every message of a run would stand on a single line.
void StandardErrorLine(const char *message) {
  const size_t length = strlen(message);
  fprintf(stderr, length > 0 && message[length - 1] == '\n' ? "%s" : "%s\n", message);
}

}  // namespace

LogConfig &Log() { return g_log; }

const LogSite &LogDefaultSite() { return kDefaultSite; }

// The lower minimum wins because a line wanted by just one output must still pass the entry
// points. With outputMinimum 5 and fileMinimum 3, overallMinimum becomes 3, and OutputMember then
// tests each output by itself.
void LogRecompute() {
  g_log.overallMinimum = g_log.outputMinimum < g_log.fileMinimum ? g_log.outputMinimum : g_log.fileMinimum;
  g_log.sysEvtToAlertLog = static_cast<int32_t>(g_log.sysEvtEquivalent) >= g_log.warnLogMinimum ? 1 : 0;
}

void LogSetOutputProc(nox_LogOutputProc_t proc) {
  if (proc == nullptr || proc == LogDefaultOutputProc) {
    // Mode 4 is cleared before the default procedure is put back and, below, set after the
    // client's is stored, so it goes with a client procedure at each step.
    g_log.outputMode = 0;
    g_log.outputProc = LogDefaultOutputProc;
  } else {
    g_log.outputProc = proc;
    g_log.outputMode = 4;
  }
}

int LogDefaultOutputProc(intptr_t cookie, const LogSite * /*site*/, const LogRecord *record) {
  if (cookie != 0 && record != nullptr) {
    StandardErrorLine(record->message);
    return 1;
  }
  return record != nullptr;
}

void LogConstruct() {
  if (g_log.hostName[0] == 0) {
    char host[256] = "";
    // One byte less than the buffer is offered, so the zeroed last byte still ends a name that was
    // cut short. The substitute keeps the host name from being empty, which _nox_SetProcIDStr
    // depends on.
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == 0) strcpy(host, "[Unknown]");
    snprintf(g_log.hostName, sizeof g_log.hostName, "%s", host);
  }
  if (g_log.executableName[0] == 0) {
    char path[MAX_PATH] = "";
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    const char *base = n > 0 && n < sizeof path ? BaseName(path) : "";
    const char *dot = strrchr(base, '.');
    // The stem ends at the last dot: server.exe gives the name server and the extension .exe. An
    // empty stem becomes [Unknown].
    size_t stem = dot != nullptr ? static_cast<size_t>(dot - base) : strlen(base);
    if (stem == 0) {
      strcpy(g_log.executableName, "[Unknown]");
    } else {
      if (stem > 63) stem = 63;
      memcpy(g_log.executableName, base, stem);
      g_log.executableName[stem] = 0;
    }
    g_log.extension[0] = 0;
    if (dot != nullptr && strlen(dot) < sizeof g_log.extension) strcpy(g_log.extension, dot);
  }
  g_log.processId = static_cast<uint32_t>(getpid());
  s_LogJudge();
  // Comes last, because _nox_SetProcIDStr calls this function when either name is empty. With both
  // filled in, the two do not call each other endlessly.
  _nox_SetProcIDStr();
}

int32_t LogCoreUtilsNews(uint32_t newsType) {
  switch (newsType) {
    case 0x1000001: {
      const nox_DarozuInit_t *init = _nox_GetDarozuInit(-1);
      if (init == nullptr) break;
      // A zero outputMinimum means trace, while a zero in the fields below keeps the current
      // value.
      g_log.outputMinimum = init->outputMinimum != 0 ? static_cast<int>(init->outputMinimum) : static_cast<int>(nox_LVL_TRACE);
      if (init->warnLogMinimum != 0) {
        g_log.warnLogMinimum = init->warnLogMinimum;
        if (init->alertSysEvtEquivLvl != 0) g_log.sysEvtEquivalent = init->alertSysEvtEquivLvl;
      }
      if (init->fileMinimum != 0) g_log.fileMinimum = init->fileMinimum;
      LogRecompute();
      g_log.noSysEvtOutput = init->noSysEvtOutput != 0;
      // The old alert-box text file is the file service's; it is not there to remove yet.
      g_log.started = 1;
      break;
    }
    case 0x1000002:
      g_log.callStackUnloaded = 1;
      memcpy(g_log.callStackNote, kAlreadyUnloaded, sizeof kAlreadyUnloaded);
      break;
    case 0x1000004:
      g_log.started = 0;
      break;
    default:
      break;
  }
  return 0;
}

/* ---- Output members --------------------------------------------------------------------------- */

namespace {

void AlertLine(const char *title, const LogRecord *record) {
  if (g_log.fieldTest == 0 && record->level >= g_log.warnLogMinimum) _nox_LogAlert(title, record->message, nullptr);
}

// Member `Index`: bit 0 the record's flags are honoured, bit 1 the record is of level 7, bit 2 a
// client output procedure takes the place of standard error.
template <int Index>
int OutputMember(const char *hostName, const LogSite *site, LogRecord *record) {
  constexpr bool kFlagged = (Index & 1) != 0;
  constexpr bool kSysEvt = (Index & 2) != 0;
  constexpr bool kClient = (Index & 4) != 0;
  const int level = record->level;
  const uint8_t flags = record->flags;
  if (level < s_LogFilterLevel(site != nullptr ? site->tag : nullptr)) return -1;
  if (level >= g_log.outputMinimum) {
    const char *title = kSysEvt ? "SYS-EVT" : _nox_LvlShortName(level);
    const bool outputs = !kSysEvt || g_log.noSysEvtOutput == 0;
    if (kFlagged && outputs) {
      if (flags & LogRecord::kDebugger) OutputDebugStringA(record->message);
      // On client routes the output procedure takes this place. Routes 4 and 6 can be used with no
      // client installed; LogDefaultOutputProc then writes to standard error, with the host name
      // pointer as its nonzero cookie.
      if (!kClient && (flags & LogRecord::kStandardError)) StandardErrorLine(record->message);
    }
    if (kClient && outputs) g_log.outputProc(reinterpret_cast<intptr_t>(hostName), site, record);
    const bool alertAllowed = !kFlagged || (flags & LogRecord::kNoAlertLine) == 0;
    if (alertAllowed && (!kSysEvt || g_log.sysEvtToAlertLog)) AlertLine(title, record);
  }
  // Stands outside the outputMinimum test, so a line can go to the file alone. The file gets the
  // text with its header, not just the message. The result is the line's count since the last
  // banner, or -1 when nothing was written.
  if (level >= g_log.fileMinimum && g_log.fileOpen == 1) return VaruVedLogWrite(level, record->line);
  return -1;
}

}  // namespace

int LogEmit(const char *format, va_list args, int level, const LogSite &site, uint8_t flags) {
  LogRecord record(format, args, level, site, static_cast<uint8_t>(flags | g_log.outputFlags));
  // Bit 0 is set because the record has just been given outputFlags. A level 7 line with a client
  // procedure gives 2 + 1 + 4 = 7; an ordinary line without one gives 1.
  int index = (level == nox_LVL_SYS_EVT ? 2 : 0) | 1 | (g_log.outputMode == 4 ? 4 : 0);
  return s_LvlLogRoutes[index](g_log.hostName, &site, &record);
}

}  // namespace nox_internal

using nox_internal::g_log;

// Callers compute the index from the route bits, so position n has to hold OutputMember<n>.
const nox_LogRoute_t s_LvlLogRoutes[8] = {
    nox_internal::OutputMember<0>, nox_internal::OutputMember<1>, nox_internal::OutputMember<2>,
    nox_internal::OutputMember<3>, nox_internal::OutputMember<4>, nox_internal::OutputMember<5>,
    nox_internal::OutputMember<6>, nox_internal::OutputMember<7>};

/* ---- The record ------------------------------------------------------------------------------- */

LogRecord::LogRecord(const char *format, va_list args, int recordLevel, const LogSite &site, uint8_t recordFlags)
    : seconds(0),
      milliseconds(0),
      timezone(0),
      dstflag(0),
      timeValid(1),
      level(static_cast<uint8_t>(recordLevel & 0xF)),
      flags(recordFlags),
      message(text),
      line(text),
      text(),
      textPointer(nullptr) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  seconds = static_cast<int32_t>(now.tv_sec);
  milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
  int n = snprintf(text, kCapacity, "0x%04lx %li.%03u %.31s %c %.63s %d ", static_cast<unsigned long>(site.threadId),
                   static_cast<long>(seconds), static_cast<unsigned>(milliseconds), site.tag ? site.tag : "",
                   '0' + level, nox_internal::BaseName(site.file), static_cast<int>(site.line));
  if (n < 0) n = 0;
  // snprintf answers the length it wanted, not what it wrote. The clamp puts message on the
  // terminator when the header alone fills the buffer.
  if (n >= kCapacity) n = kCapacity - 1;
  // The pointers lead into the record's own array, so an output procedure that keeps the text
  // beyond its call has to copy it.
  message = text + n;
  if (format != nullptr && n < kCapacity - 1) {
    va_list copy;
    va_copy(copy, args);
    vsnprintf(text + n, static_cast<size_t>(kCapacity - n), format, copy);
    va_end(copy);
  }
  text[kCapacity - 1] = 0;
  textPointer = text;
}

const char *LogRecord::Text() const { return textPointer; }

/* ---- Entry points ----------------------------------------------------------------------------- */

int nox_LvlLog(int level, const char *format, ...) {
  uint8_t flags = 0;
  const bool negative = level < 0;
  if (negative) {
    // Level -5 is logged as level 5 without an alert line. Such callers get the route's own
    // answer, the others just 1 for passed on or 0 for dropped.
    flags = LogRecord::kNoAlertLine;
    level = -level;
  }
  if (level < g_log.overallMinimum) return negative ? -1 : 0;
  va_list args;
  va_start(args, format);
  int result = nox_internal::LogEmit(format, args, level, nox_internal::LogDefaultSite(), flags);
  va_end(args);
  return negative ? result : 1;
}

namespace {

int OutAt(int level, bool startCore, const char *format, va_list args) {
  if (level < g_log.overallMinimum) return 0;
  if (startCore && !_nox_DarozuEnsureCoreStarted()) nox_Assert(__LINE__, "nox_misc", "Darozu core didn't initialize!");
  nox_internal::LogEmit(format, args, level, nox_internal::LogDefaultSite(), 0);
  return 1;
}

}  // namespace

// A variadic function cannot pass its arguments straight on, so each of these opens the list for
// OutAt. Print and system event lines give startCore as false and are logged without starting the
// core.
#define NOX_OUT_FUNCTION(name, level, startCore)   \
  int name(const char *format, ...) {              \
    va_list args;                                  \
    va_start(args, format);                        \
    int result = OutAt(level, startCore, format, args); \
    va_end(args);                                  \
    return result;                                 \
  }

NOX_OUT_FUNCTION(_nox_OutDebug, nox_LVL_DEBUG, true)
NOX_OUT_FUNCTION(_nox_OutTrace, nox_LVL_TRACE, true)
NOX_OUT_FUNCTION(_nox_OutPrint, nox_LVL_PRINT, false)
NOX_OUT_FUNCTION(_nox_OutWarning, nox_LVL_WARNING, true)
NOX_OUT_FUNCTION(_nox_OutError, nox_LVL_ERROR, true)
NOX_OUT_FUNCTION(_nox_OutSysEvt, nox_LVL_SYS_EVT, false)
NOX_OUT_FUNCTION(_nox_OutFatal, nox_LVL_FATAL, true)
NOX_OUT_FUNCTION(_nox_OutCritical, nox_LVL_CRITICAL, true)

int _nox_OutSerious(const char *format, ...) {
  if (g_log.fieldTest != 0) return 0;
  va_list args;
  va_start(args, format);
  int result = OutAt(nox_LVL_SERIOUS, true, format, args);
  va_end(args);
  return result;
}

int _nox_PerfLog(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int level = nox_LVL_SYS_EVT;
  if (format == nullptr || format[0] == 0) {
    nox_Assert(__LINE__, "nox_misc", "nox_PERF_LOG(): empty string not allowed!");
    if (format == nullptr) format = "";
  } else if (format[0] == '@' && format[1] >= '0' && format[1] <= '9' && format[2] == ':') {
    // "@5:disk %d" logs "disk %d" at level 5; without such a prefix the level stays that of a
    // system event. The tests stop at the terminator, so a short format is not read past its end.
    level = format[1] - '0';
    format += 3;
    // After "@5:" alone the next argument is the format, and the arguments behind it are left for
    // its conversions.
    if (format[0] == 0) format = va_arg(args, const char *);
  }
  int result = 0;
  if (level >= g_log.overallMinimum) {
    nox_internal::LogEmit(format, args, level, nox_internal::LogDefaultSite(), LogRecord::kNoAlertLine);
    result = 1;
  }
  va_end(args);
  return result;
}

const char *_nox_LogLvlEnumStrParams(int *size, int *prefixLength) {
  // The names' common prefix, measured once.
  static const int common = [] {
    const char *first = _nox_LvlNames;
    int length = static_cast<int>(strlen(first));
    // An empty name ends the list. Each name can only shorten the prefix: AB_ONE followed by
    // AB_TWO takes it from 6 to 3.
    for (const char *name = first + length + 1; *name; name += strlen(name) + 1) {
      int i = 0;
      while (i < length && name[i] == first[i]) ++i;
      length = i;
    }
    return length;
  }();
  if (size != nullptr) *size = static_cast<int>(sizeof _nox_LvlNames);
  if (prefixLength != nullptr) *prefixLength = common;
  return _nox_LvlNames;
}

/* ---- Process identity and path display -------------------------------------------------------- */

char *_nox_SafeStrCopy(char *destination, const char *source) {
  // No size is passed, so the destination must have room for the source and its terminator.
  if (destination == nullptr || source == nullptr) return destination;
  size_t n = strlen(source);
  // From the terminator backwards: a reader of the old text always meets a terminator.
  for (size_t i = n + 1; i-- > 0;) reinterpret_cast<volatile char *>(destination)[i] = source[i];
  return destination;
}

void _nox_SetProcIDStr(void) {
  if (g_log.hostName[0] == 0 || g_log.executableName[0] == 0) nox_internal::LogConstruct();
  char text[sizeof g_log.prefix];
  nox_PathFormat_t host, program;
  nox_PathFormat(&host, g_log.hostName, 0, 31);
  nox_PathFormat(&program, g_log.executableName, 0, 31);
  // A name that fits has its tail on the terminator, so neither dots nor tail are printed. A
  // longer one prints as head, dots and tail.
  snprintf(text, sizeof text, "%-.*s%s%-*s/%-.*s%s%-*s%.5s: ", static_cast<int>(host.headLength), host.path,
           host.path[host.tailStart] ? "..." : "", static_cast<int>(host.padWidth), host.path + host.tailStart,
           static_cast<int>(program.headLength), program.path, program.path[program.tailStart] ? "..." : "",
           static_cast<int>(program.padWidth), program.path + program.tailStart, g_log.instanceSuffix);
  _nox_SafeStrCopy(g_log.prefix, text);
}

int nox_PathFormat(nox_PathFormat_t *record, const char *path, uint32_t minimumWidth, uint32_t maximumLength) {
  if (record == nullptr) {
    nox_Assert(__LINE__, "nox_misc", "nox_PathFormat(): bad parameter(s)!");
    return -1;
  }
  memset(record, 0, sizeof *record);
  // The dots take three characters, so a maximum of 3 leaves no room for text. The cleared record
  // still prints as an empty string.
  if (path == nullptr || maximumLength <= 3) {
    nox_Assert(__LINE__, "nox_misc", "nox_PathFormat(): bad parameter(s)!");
    record->path = "";
    return -1;
  }
  record->path = path;
  const int64_t total = static_cast<int64_t>(strlen(path));
  const int64_t base = static_cast<int64_t>(strlen(nox_internal::BaseName(path)));
  const int64_t maximum = maximumLength;
  const int64_t minimum = minimumWidth;
  if (total <= maximum) {
    record->headLength = static_cast<uint32_t>(total);
    record->tailStart = static_cast<uint32_t>(total);
    if (minimum > total) record->padWidth = static_cast<uint32_t>(minimum - total);
  } else if (maximum <= base + 3) {
    // The base name does not fit beside the dots, so only the end of the path is kept. With length
    // 40, base name 30 and maximum 31, tailStart is 40 - 28 = 12, and 3 + 28 makes 31.
    record->headLength = 0;
    record->tailStart = static_cast<uint32_t>(total - (maximum - 3));
    if (minimum > maximum) record->padWidth = static_cast<uint32_t>(minimum - 3);
  } else {
    const int64_t half = maximum / 2;
    // The search for a separator runs outwards from the middle and stops short of the path's first
    // characters. For a maximum of 31, half is 15 and steps is 15 - 5 = 10.
    const int64_t steps = half - (half / 2 < 5 ? half / 2 : 5);
    // The longest head that leaves room for the dots and the base name with its separator: 31 - 10
    // - 4 = 17 for a base name of 10. A separator found below never lengthens it, so the base name
    // stays whole.
    int64_t end = maximum - base - 4;
    for (int64_t i = 0; i < steps; ++i) {
      if (half - i < end && (path[half - i] == '\\' || path[half - i] == '/')) {
        end = half - i + 1;
        break;
      }
      if (half + i < end && (path[half + i] == '\\' || path[half + i] == '/')) {
        end = half + i + 1;
        break;
      }
    }
    // With end 13 in a path of 50, the tail is 15 and starts at 35; 13 + 3 + 15 makes 31.
    const int64_t tail = maximum - end - 3;
    record->headLength = static_cast<uint32_t>(end);
    record->tailStart = static_cast<uint32_t>(total - tail);
    // This is the field width the tail is printed in, not a count of spaces, so it includes the
    // tail's length.
    if (minimum > maximum) record->padWidth = static_cast<uint32_t>(minimum - maximum + tail);
  }
  return 0;
}
