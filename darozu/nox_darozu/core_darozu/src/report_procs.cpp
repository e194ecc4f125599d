// What a report does once its level is fixed: the log report (a log line), the alert report (a
// log line and an alert box) and the full assertion report (a log line, the call stack and the
// Abort/Retry/Ignore dialog), chosen by the level against the client's thresholds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "debugapi.h"
#include "int_darozu.h"
#include "libloaderapi.h"
#include "nox_file.h"
#include "nox_string.h"
#include "nox_task.h"
#include "report.h"
#include "report_route.h"

namespace {

constexpr char kUnit[] = "nox_misc";
// The arguments follow this order: short name, repeat suffix, message, line, head length, path,
// ellipsis, pad width, path tail, then two free texts after the line break. Both star fields read
// an int from the variable arguments, which is why the callers cast the lengths.
constexpr char kLineFormat[] = "%s%s: %s (line %d in file %-.*s%s%-*s)\n%s%s";
constexpr int kFrames = 19;
// One slot more than the frames asked for; the arrays start zeroed, so a full capture of 19 still
// ends in a null entry.
constexpr int kFrameSlots = 20;
// Lies outside the route's own answers (-1 to 3), so a box that was not shown cannot be mistaken
// for Ignore, which is 0.
constexpr int kAnswerNotShown = 4;

// A shortened path is printed as head, ellipsis, tail; an empty tail means the head already holds
// the whole path and no dots are wanted.
const char *Ellipsis(const nox_PathFormat_t &display) { return display.path[display.tailStart] ? "..." : ""; }

// The text that stands where no stack can be shown.
const char *CallStackNote(bool captureBound) {
  // Outside the span between the start and stop news the note kept in the log configuration is
  // used, whatever the capture said.
  if (!nox_internal::Log().started) return nox_internal::Log().callStackNote;
  return captureBound ? "<Call stack unavailable>\n" : "Install noxdbg.dll to make stack information available\n";
}

// Writes the frames' texts after the message text, one per line, while there is room.
template <class Text>
void AppendCallStack(Text &text, void *const *frames, int slots) {
  // Each address is named straight into the text's free space, and the length is moved on
  // afterwards. A frame that yields no name still takes an empty line.
  for (int i = 0; i < slots && frames[i] != nullptr; ++i) {
    unsigned room = text.Available();
    if (room < 2) break;
    char *at = text.End();
    int n = nox_AddrToBuf(frames[i], at, static_cast<int>(room));
    unsigned written = n > 0 ? static_cast<unsigned>(strnlen(at, room)) : 0;
    // Room is taken to include the terminator. When name and line break do not both fit, the break
    // replaces the last character: with room 10 and a 9-character name, at[8] becomes the break
    // and at[9] the terminator. The next round then finds too little room and stops.
    if (written + 1 >= room) {
      written = room - 1;
      at[written - 1] = '\n';
    } else {
      at[written++] = '\n';
    }
    at[written] = 0;
    text.SetLength(text.Length() + written);
  }
}

// The alert-log step: the report goes to the alert log when its level reaches byte 59, with its
// place, a word before the time stamp, the repeat suffix and the stack text after the place.
void AlertLogIfDue(unsigned level, const char *title, const char *message, const nox_PathFormat_t &display, int line,
                   const char *word, const char *suffix, const char *stack) {
  if (level < nox_internal::Thresholds().errorLogMin) return;
  const AlertLogSite site = {display, line, word, suffix, stack};
  _nox_LogAlert(title, message, &site);
}

// " (<count> time[s])", or empty for a single report.
void RepeatSuffix(uint32_t repeatCount, char *buffer, size_t size, const char *overflow) {
  // A count of 1 gives " (1 time)" and 3 gives " (3 times)". Text that does not fit is replaced as
  // a whole by the overflow word, so a cut number is never shown.
  buffer[0] = 0;
  if (repeatCount == 0) return;
  int n = snprintf(buffer, size, " (%lu time%s)", static_cast<unsigned long>(repeatCount), repeatCount == 1 ? "" : "s");
  if (n < 0 || static_cast<size_t>(n) >= size) snprintf(buffer, size, "%s", overflow);
}

// The per-thread busy bits of the reports: 1 while the prologue runs, 2 while a full report's
// dialog is prepared and shown. The task record's bits are kept in step for its other readers.
thread_local unsigned t_busy;

// Returns whether the bit was already set on this thread. A caller that gets true is nested inside
// the owner and must leave the bit alone; only the call that got false clears it.
bool BusySet(unsigned bit) {
  const bool was = (t_busy & bit) != 0;
  t_busy |= bit;
  _nox_BusyThread(bit, 1);
  return was;
}

void BusyClear(unsigned bit) {
  t_busy &= ~bit;
  _nox_BusyThread(bit, 0);
}

}  // namespace

namespace nox_internal {

ReportThresholds Thresholds() {
  ReportThresholds t = {5, 6, 8, 255, 4, 3, 255, 0};
  const nox_DarozuInit_t *init = _nox_GetDarozuInit(-1);
  if (init == nullptr) return t;
  // A setting of 0 counts as not set and keeps the default above; for example, a zero
  // alertFatalLvlMin leaves fatalMin at 8.
  if (init->alertTryLvlMin) t.tryMin = init->alertTryLvlMin;
  if (init->alertLvlMin) t.alertMin = init->alertLvlMin;
  if (init->alertFatalLvlMin) t.fatalMin = init->alertFatalLvlMin;
  if (init->alertFatalCrashLvlMin) t.crashMin = init->alertFatalCrashLvlMin;
  if (init->alertErrorLogMin) t.errorLogMin = init->alertErrorLogMin;
  if (init->alertSysEvtEquivLvl) t.sysEvtEquivalent = init->alertSysEvtEquivLvl;
  // These two are copied even when 0, because 0 has a meaning here: a zero exitMin turns the
  // immediate exit off, while the 255 default applies only when there are no settings at all.
  t.exitMin = init->alertFatalExitLvlMin;
  t.exitSkipFw = init->alertFatalExitSkipFw;
  return t;
}

void ReportPrologue() {
  static volatile bool initComplete;
  if (initComplete) return;
  // A report raised by the parameter calls below would come back here on the same thread; the busy
  // bit ends that recursion.
  if (BusySet(1)) return;
  uint8_t zero = 0;
  nox_DarozuParamInstall(_nox_PARAM_INIT_STRUCT, &zero, 1);
  uint8_t done = 0;
  // Until the lookup yields one nonzero byte, the flag stays false and the next report installs
  // again.
  if (nox_DarozuParamLookup(_nox_PARAM_INIT_STRUCT, &done, 1) == 1 && done != 0) initComplete = true;
  BusyClear(1);
}

}  // namespace nox_internal

// Joins the level's short name and a tail chosen by severity, then recases the name only. A short
// name "AB_CD" with the tail " Error!" becomes "Ab-Cd Error!": the underscore turns into a hyphen
// and lets the next letter keep its case, and the loop stops at the first space. Returns the
// length, or -1 when the title does not fit.
int _nox_AlertTitleDefault(unsigned level, char *buffer, int size) {
  if (buffer == nullptr || size <= 0) return -1;
  const char *tail = level >= nox_LVL_SERIOUS ? " Error!" : level >= nox_LVL_WARNING ? "!" : " Output";
  int n = snprintf(buffer, static_cast<size_t>(size), "%s%s", _nox_LvlShortName(static_cast<int>(level)), tail);
  if (n <= 0 || n >= size) return -1;
  bool keepNext = true;  // the first character keeps its case
  for (char *p = buffer; *p >= '!'; ++p) {
    if (*p == '_') {
      *p = '-';
      keepNext = true;
      continue;
    }
    if (!keepNext && *p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    keepNext = false;
  }
  return n;
}

// The fatal test comes first, so it wins over the other two. With the defaults (try 5, alert 6,
// fatal 8) level 4 is only logged, 5 gets an alert and 8 the dialog. A SYS_EVT report is judged by
// its equivalent, 3 by default, and so is only logged.
nox_ReportProc_t _nox_ReportProcForLvl(unsigned level) {
  const nox_internal::ReportThresholds t = nox_internal::Thresholds();
  const unsigned chosen = level == nox_LVL_SYS_EVT ? t.sysEvtEquivalent : level;
  if (chosen >= t.fatalMin) return _nox_AssertDialogReport;
  if (chosen < t.alertMin && chosen < t.tryMin) return _nox_LogReport;
  return _nox_AlertReport;
}

int _nox_LogReport(unsigned level, int line, uint32_t repeatCount, const char *file, const char *message) {
  const char *shortName = _nox_LvlShortName(static_cast<int>(level));
  nox_PathFormat_t display;
  nox_PathFormat(&display, file != nullptr ? file : "", 0, 256);
  char suffix[64];
  RepeatSuffix(repeatCount, suffix, sizeof suffix, "BUFF OVERFLOW!");
  if (message == nullptr) message = "";
  // In field-test mode the alert log is left out here; the ordinary log line below is written
  // either way.
  if (nox_internal::Log().fieldTest == 0) AlertLogIfDue(level, shortName, message, display, line, "", suffix, "");
  nox_LvlLog(-static_cast<int>(level), kLineFormat, shortName, suffix, message, line, static_cast<int>(display.headLength),
             display.path, Ellipsis(display), static_cast<int>(display.padWidth), display.path + display.tailStart, "", "");
  return 0;
}

int _nox_AlertReport(unsigned level, int line, uint32_t repeatCount, const char *file, const char *message) {
  const nox_internal::ReportThresholds t = nox_internal::Thresholds();
  const char *shortName = _nox_LvlShortName(static_cast<int>(level));
  nox_PathFormat_t display;
  nox_PathFormat(&display, file != nullptr ? file : "", 0, 256);
  void *frames[kFrameSlots] = {};
  // The skip count is relative to this function, so moving the call into a helper would shift the
  // first frame shown. The result only says that a capture procedure is bound; whether frames were
  // found is seen from frames[0].
  const bool bound = nox_GetCurrStack(frames, kFrames, 2) != 0;
  if (message == nullptr) message = "";

  AlertText text(static_cast<int>(level), 90, level < t.alertMin ? 192 : 128);
  char title[96];
  // The title is all or nothing: if the prefix or the level part fails, it is emptied.
  if (!(text.SetTitle(nox_internal::Log().prefix) && _nox_AlertTitleDefault(level, title, sizeof title) > 0 &&
        text.TitleAppend(title)))
    text.SetTitle("");
  char suffix[32];
  RepeatSuffix(repeatCount, suffix, sizeof suffix, "OVERFLOW!");
  const bool formatted =
      text.Printf(kLineFormat, shortName, suffix, message, line, static_cast<int>(display.headLength), display.path,
                  Ellipsis(display), static_cast<int>(display.padWidth), display.path + display.tailStart,
                  frames[0] != nullptr ? "" : CallStackNote(bound), "\nhit Ctrl+C to place this text into clipboard\n\n");
  // Marks where the frames begin, so that the alert log can be given the stack part alone out of
  // the finished text.
  const unsigned stackAt = text.Length();
  if (formatted) AppendCallStack(text, frames, kFrameSlots);
  if (nox_internal::Log().fieldTest == 0)
    AlertLogIfDue(level, shortName, message, display, line, "", suffix,
                  frames[0] != nullptr ? text.Str() + stackAt : CallStackNote(bound));
  text.SetLevelFlag(false);
  nox_LvlLog(-static_cast<int>(level), "%s\n", text.Str());
  // Only the route's failure counts as one; which button was pressed makes no difference to an
  // alert.
  return nox_internal::RouteAlert(text, -1, false) < 0 ? -1 : 0;
}

// The log line is written first because its result decides what the dialog shows. The one text
// object serves twice: first as scratch space for the stack, then, after truncation, for the
// dialog body.
int _nox_AssertDialogReport(unsigned level, int line, uint32_t repeatCount, const char *file, const char *message) {
  const nox_internal::ReportThresholds t = nox_internal::Thresholds();
  nox_internal::LogConfig &log = nox_internal::Log();
  const char *shortName = _nox_LvlShortName(static_cast<int>(level));
  if (message == nullptr) message = "";
  if (file == nullptr) file = "";
  AlertText text(static_cast<int>(level), 117, 0);
  nox_PathFormat_t display;
  nox_PathFormat(&display, file, 0, 256);
  if (text.BufferSpace() < 2674) {
    static nox_MinPeriodic_t period;
    nox_AssertSometimes(&period, 1000000, nox_LVL_FATAL, __LINE__, kUnit, "Buff too small!");
  }

  text.SetTitle(log.prefix);
  text.TitleAppend(shortName);
  text.TitleAppend(": ");
  text.TitleAppend("Assertion Failed!");
  const unsigned suffixAt = text.TitleLength();
  // A count of 1 adds nothing here, unlike in the other two reports. From 0x40000000
  // (1,073,741,824) on, words replace the number.
  if (repeatCount > 1) {
    if (repeatCount >= 0x40000000u)
      text.TitleAppend(" (billions of times)");
    else
      text.TitleAppendPrintf(" (%lu times)", static_cast<unsigned long>(repeatCount));
  }
  // The repeat part is copied back out of the title, so the title, the log line and the alert log
  // agree.
  char suffix[48];
  snprintf(suffix, sizeof suffix, "%s", text.TitleStr() + suffixAt);

  void *frames[kFrameSlots] = {};
  const bool bound = nox_GetCurrStack(frames, kFrames, 2) != 0;
  AppendCallStack(text, frames, kFrameSlots);
  char stackText[AlertText::kBufferSize];
  // A copy is needed because the text is truncated for the dialog while the alert log still has to
  // receive the stack.
  snprintf(stackText, sizeof stackText, "%s", frames[0] != nullptr ? text.Str() : CallStackNote(bound));

  const int logResult =
      nox_LvlLog(-static_cast<int>(level), kLineFormat, shortName, suffix, message, line,
                 static_cast<int>(display.headLength), display.path, Ellipsis(display),
                 static_cast<int>(display.padWidth), display.path + display.tailStart, stackText, "");

  const char *heading = "Source code";
  const char *fieldFile = file;
  int fieldLine = line;
  const char *fieldMessage = message;
  char rootedLogPath[sizeof log.logPath * 2] = "";
  bool useFrames = true;
  // In field-test mode the dialog hides source place, message and stack. It points to the log file
  // and the line just written, or shows a bare internal error when logging gave no line number.
  if (log.fieldTest) {
    useFrames = false;
    if (logResult < 1) {
      heading = "Internal";
      fieldFile = "";
      fieldLine = -1;
      fieldMessage = "Unrecoverable internal error.";
    } else {
      heading = "Output log";
      const char *root = nox_FileSystemRoot();
      snprintf(rootedLogPath, sizeof rootedLogPath, "%s%s", root != nullptr ? root : "", log.logPath);
      fieldFile = rootedLogPath;
      fieldLine = logResult;
      fieldMessage = "Unrecoverable internal error -- refer the file \"Varu_Ved.log\" to NOX technical staff.";
    }
  }

  // Not tied to field-test mode, unlike in the other reports, and placed before the dialog and the
  // exits below so that the entry is made even if the process ends there.
  AlertLogIfDue(level, shortName, message, display, line, "Assertion Failed!", suffix, stackText);

  // With exitMin 8 and exitSkipFw 0, a level 8 report exits at once only in field-test mode; a
  // nonzero exitSkipFw drops that condition.
  const bool exitNow = t.exitMin != 0 && level >= t.exitMin && (t.exitSkipFw != 0 || log.fieldTest != 0);
  int answer;
  // A second assertion on this thread while the first one's dialog is up gets no box of its own.
  // It leaves the bit for the outer report to clear and goes on as if the box had not been shown.
  if (BusySet(2)) {
    _nox_LogFlds(__FILE__, __LINE__, "darozu_obj", nox_LVL_FATAL)(
        "Assertion within assertion! (Examine call stack to determine first one.)\n");
    answer = kAnswerNotShown;
  } else {
    nox_PathFormat_t fileDisplay;
    const char *logPart = "";
    const size_t logPathLength = strlen(log.logPath);
    if (log.fieldTest && logResult >= 1) {
      // The root limited so that the log path (at most 128 characters) follows it whole.
      const char *root = nox_FileSystemRoot();
      // A log path of 40 characters leaves 216 for the root; one of 200 counts as 128 and leaves
      // 128.
      uint32_t rootMax = static_cast<uint32_t>(256 - (logPathLength < 128 ? logPathLength : 128));
      nox_PathFormat(&fileDisplay, root != nullptr ? root : "", 0, rootMax);
      logPart = log.logPath;
    } else {
      nox_PathFormat(&fileDisplay, fieldFile, 0, 256);
    }
    text.Truncate(0);
    const bool formatted = text.Printf(
        "%s file  \t%-.*s%s%-*s%-.*s\n%s line  \t%d\nMessage           \t%s\n%s%s", heading,
        static_cast<int>(fileDisplay.headLength), fileDisplay.path, Ellipsis(fileDisplay),
        static_cast<int>(fileDisplay.padWidth), fileDisplay.path + fileDisplay.tailStart, 128, logPart, heading,
        fieldLine, fieldMessage,
        "\nhit Retry  to enter debugger\nhit Ignore to ignore the problem and continue execution\nhit Abort  to "
        "terminate\n\nhit Ctrl+C to place this text into clipboard\n\n",
        useFrames && frames[0] != nullptr ? "" : CallStackNote(bound));
    if (formatted && useFrames) AppendCallStack(text, frames, kFrameSlots);
    text.SetLevelFlag(false);
    text.SetKind(0x33);
    // When the process is to exit anyway, the box is suppressed rather than left waiting for an
    // answer.
    answer = nox_internal::RouteAlert(text, kAnswerNotShown, exitNow);
    BusyClear(2);
  }

  // Ends the process without running exit handlers or flushing stdio buffers.
  if (exitNow) _exit(70);
  if (answer == -1) {
    _nox_LogFlds(__FILE__, __LINE__, "darozu_obj", nox_LVL_FATAL)("Error producing assertion dialog!");
    return -1;
  }
  if (answer == 0) return 0;
  // Abort (2) and Cancel (3) end here; Retry and a box that was not shown continue to the debugger
  // step.
  if (answer != 1 && answer != kAnswerNotShown) abort();
  // Only a real Retry brings up the notice, which gives the process number in hexadecimal for
  // attaching a debugger: process 4660 appears as 0x1234.
  if (answer == 1 && nox_IsService() > 0) {
    AlertText notice(static_cast<int>(level), 259, 0x12);
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, 260);
    notice.SetTitleN(path, 259);
    notice.Printf("\n  Since I am running as a service, before proceeding further,\n  attach debugger, for example:\n"
                  "    msdev -p 0x%lX\n  Once debugger has been attached, dismiss this dialog and hit CANCEL to debug\n",
                  static_cast<unsigned long>(getpid()));
    nox_internal::RouteAlert(notice, 0, false);
  }
  // Breaking in with no debugger to catch it would end the process: only an attached one is asked.
  if (IsDebuggerPresent()) DebugBreak();
  const nox_DarozuInit_t *init = _nox_GetDarozuInit(-1);
  const unsigned crashMin = init != nullptr ? t.crashMin : 255;
  // Decides whether the task survives the debugger step: with crashMin 9 a level 8 report returns
  // 0 and execution continues, while level 9 is logged and aborts.
  if (level < crashMin) return 0;
  nox_LvlLog(static_cast<int>(level), "\nTask is deliberately crashed%s", ".\n");
  abort();
}
