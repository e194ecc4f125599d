// Alert boxes: nox_AlertBox and nox_AlertBoxEx build an AlertText, log it, pass it through the
// installed content filter and show it at once or queue it to the alert task "AsyncAlrt", which
// shows queued boxes one after the other. The Tasking module's news procedure starts and stops
// that task with the library.
#include <cstdarg>
#include <cstring>

#include "alert_remote.h"
#include "entry_guard.h"
#include "int_darozu.h"
#include "nox_file.h"
#include "nox_internals.h"
#include "nox_msgq.h"
#include "nox_string.h"
#include "nox_task.h"
#include "task_list.h"
#include "win32.h"
#include "winuser.h"

// A macro rather than a function, so that __LINE__ gives the line of the failed check.
#define ALERT_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

constexpr uint32_t kStartNews = 0x1000001u;
constexpr uint32_t kStopNews = 0x1000004u;
constexpr uint32_t kShutdownNews = 0x1000005u;
constexpr uint32_t kMainClientNews = 0x2000001u;
// Longest title that nox_AlertBoxEx keeps; a longer one is cut to this length, its last three
// characters being "...".
constexpr unsigned kTitleMax = 382;
constexpr char kAlertBoxFile[] = "/scsi0/tmp/AlertBox.txt";

// The alert task and its queue. The flags are plain words: the task writes ended and inBox, the
// news procedure clears running and sets ended only after ending the thread itself.
struct AlertTaskState {
  nox_MsgQ_t *queue = nullptr;
  nox_Task_t *task = nullptr;
  volatile int running = 0;
  // Starts as 1, so that a stop without an earlier start finds no task to wake or end.
  volatile int ended = 1;
  // 1 while the task is inside s_ShowAlertBox, where it cannot read the queue; AlertTaskStop uses
  // this to tell a hanging box from a waiting task.
  volatile int inBox = 0;
  volatile int logFailures = 0;
  nox_MinPeriodic_t failsafe = {};
};
AlertTaskState s_alertTask;

// Reads a "@<digit>:" prefix: the digit, or -1.
int PrefixLevel(const char *text) {
  // The tests run left to right and stop at the first mismatch, so a text shorter than three
  // characters is not read past its NUL. "@4:Disk" gives 4; "@12:Disk" gives -1, because the third
  // character is not a colon.
  if (text != nullptr && text[0] == '@' && text[1] >= '0' && text[1] <= '9' && text[2] == ':') return text[1] - '0';
  return -1;
}

// Formats a box's text. A box without a level takes it from a "@<digit>:" prefix of the format,
// or else of the formatted text, and the prefix is not shown. True when a prefix gave the level.
bool s_AlertBoxFormat(AlertText &box, const char *format, va_list args) {
  int level = box.SignedLevel();
  bool fromPrefix = false;
  if (level == 0) {
    const int prefix = PrefixLevel(format);
    if (prefix >= 0) {
      level = prefix;
      format += 3;
      fromPrefix = true;
    }
  }
  box.VPrintf(format, args);
  // Catches a prefix that came in through an argument, such as format "%s" with "@4:Disk". The
  // level is also still 0 after a "@0:" prefix in the format, so the formatted text is then
  // searched for a second prefix.
  if (level == 0) {
    const int prefix = PrefixLevel(box.Str());
    if (prefix >= 0) {
      level = prefix;
      fromPrefix = true;
      const unsigned length = box.Length();
      // The ranges overlap, hence memmove, and the count includes the NUL. For "@4:Disk" the
      // length is 7, so 5 bytes move and the new length is 4.
      std::memmove(box.Str(), box.Str() + 3, length - 3 + 1);
      box.SetLength(length - 3);
    }
  }
  if (fromPrefix) box.SetLevel(level);
  return fromPrefix;
}

// One entry of the alert-box file per box shown synchronously on this machine.
void AlertBoxFileEntry(const char *title, const char *text) {
  nox_File_t *file = nox_FileOpen(kAlertBoxFile, NOX_FILE_WRITE | NOX_FILE_APPEND | NOX_FILE_CREATE);
  bool written = false;
  if (file != nullptr) {
    // The entry counts as written only when the print gave a positive count and the flush
    // succeeded. A file that did not open leaves written false too, so each of these failures ends
    // in the same log line.
    written = nox_FileFprintf(file, "\t===========\n%s\n%s\n", title, text) > 0 && nox_FileFlush(file) == 0;
    nox_FileCloseEx(file, 0);
  }
  if (!written) _nox_LogFlds(__FILE__, __LINE__, "darozu_obj", nox_LVL_SERIOUS)("Can't log alert-box text!");
}

// Runs on the alert task for queued boxes and on the caller's thread for the others. A box goes
// first to the remote display, if there is one, and then to the installed display procedure;
// without such a procedure the default answer is returned.
int s_ShowAlertBox(const AlertText &box, int defaultAnswer) {
  if (box.RemoteMark() && !box.IsValid()) {
    ALERT_ASSERT("Invalid, remote alertBox parameter(s)!");
    return -1;
  }
  char defaultTitle[20];
  const char *title = box.TitleStr();
  // The request below only points to the title, which may be this function's local buffer, so the
  // request must not be used after this call returns.
  if (title[0] == 0) title = _nox_AlertTitleDefault(box.Level(), defaultTitle, sizeof defaultTitle) > 0 ? defaultTitle : "???";
  const nox_AlertBoxParams_t request = {title, box.Kind(), static_cast<int8_t>(box.Level()),
                                        static_cast<int16_t>(defaultAnswer)};
  // Only boxes of urgency class 64 are entered in the file. Boxes of another class that are shown
  // directly because the task is not running are not.
  if (box.UrgencyClass() == 64 && _nox_FileIOStarted()) {
    const nox_DarozuInit_t *client = _nox_GetDarozuInit(0);
    if (client == nullptr || client->assertContinueTests == 0) AlertBoxFileEntry(title, box.Str());
  }
  // A box that carries the remote mark is not sent on again. An answer of -1 from the remote side
  // does not end the call: the box is then shown here.
  if (!box.RemoteMark() && _nox_RemoteAlertAddr() != 0) {
    const int answer = s_RemoteAlertBox(box);
    if (answer != -1) return answer;
  }
  nox_AlertBoxProc_t show = _nox_AlertBoxProc();
  if (show == nullptr) return defaultAnswer;
  return show(&request, box.Str());
}

// The alert task: shows the queued boxes until the empty wake-up box or the end of "running".
void s_AsyncAlerts(void *arg) {
  nox_MsgQ_t *queue = static_cast<nox_MsgQ_t *>(arg);
  AlertText box(0, 63, 0);
  int failedReads = 0;
  while (s_alertTask.running) {
    if (nox_MsgQRead(queue, &box) != 0) {
      // Counts failed reads in a row, since each box shown sets it back to 0. The limit keeps a
      // broken queue from holding the task in an endless loop.
      if (++failedReads >= 100) {
        ALERT_ASSERT("s_AsyncAlerts(): nox_MsgQRead() failed!");
        break;
      }
      continue;
    }
    // Level 0 marks the wake-up box, as s_AlertBoxRoute returns before queuing a box of that
    // level. running is tested again because it may have been cleared while the read was waiting;
    // a box read after that is not shown.
    if (box.Level() == 0 || !s_alertTask.running) break;
    s_alertTask.inBox = 1;
    const int answer = s_ShowAlertBox(box, 0);
    s_alertTask.inBox = 0;
    if (answer < 0) {
      const bool longer = std::strlen(box.Str()) > 50;
      if (s_alertTask.logFailures) {
        _nox_LogFlds(__FILE__, __LINE__, "darozu_obj", nox_LVL_SYS_EVT)(
            "NOX/Darozu: nox_AlertBox(\"%.*s%s\") failed (code=%d)!", 50, box.Str(), longer ? "..." : "", answer);
      } else {
        nox_AssertWarn(__LINE__, __FILE_NAME__,
                       nox_AssertStr("@9:NOX/Darozu: nox_AlertBox(\"%.*s%s\") failed (code=%d)!", 50, box.Str(),
                                     longer ? "..." : "", answer));
      }
    }
    failedReads = 0;
  }
  s_alertTask.ended = 1;
}

// Accepts every entry, so that AlertTaskStop can clear the whole queue to make room for the
// wake-up box.
int DiscardAll(void *, const void *) { return 1; }

// Ends the alert task's thread where it stands (it hangs in a box).
void AlertTaskTerminate() {
  nox_Task_t *task = s_alertTask.task;
  // A terminated thread does not reach the end of s_AsyncAlerts, so ended has to be set here. The
  // thread's handle stays open until AlertTaskShutdown closes it.
  if (task != nullptr && task->thread != nullptr) TerminateThread(task->thread, 0xFFFFFFFFu);
  s_alertTask.ended = 1;
}

// A failure to create the queue or the task is asserted but does not change the result; boxes are
// then shown on the caller's thread. Only a failed remote subscription returns -1.
int32_t AlertTaskStart(_nox::InternalModule *module) {
  if (_nox::TaskingState *state = _nox::Tasking()) {
    state->debugger = nox_CheckDebugger() != 0 ? 1 : 0;
    nox_SetDebugger(state->debugger);
  }
  // With both sizes -1, Windows removes as many pages as possible from the process's working set.
  SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
  // Until the main client's news sets this to 1, a failed queued box raises an assert warning
  // instead of a log entry.
  s_alertTask.logFailures = 0;
  if (module == nullptr || module->Subscribe(kMainClientNews, 1) != 0) ALERT_ASSERT("Tasking: news subscription failed!");
  const nox_DarozuInit_t *client = _nox_GetDarozuInit(-1);
  const uint32_t depth = client != nullptr && client->alertQueueDepth != 0 ? client->alertQueueDepth : 10;
  s_alertTask.queue = nox_MsgQCreate(sizeof(AlertText), depth, nox_MQ_BLOCK_ON_OVERFLOW);
  if (s_alertTask.queue != nullptr) {
    // Both flags must be set before the spawn: the task tests running first and would leave at
    // once if it were 0, and setting ended afterwards could overwrite the 1 of a task that has
    // already finished.
    s_alertTask.running = 1;
    s_alertTask.ended = 0;
    _nox::g_reservedTaskProc = s_AsyncAlerts;
    nox_Task_t *task = nox_TaskSpawnEx(s_AsyncAlerts, s_alertTask.queue, 0, -9, "AsyncAlrt");
    if (task == NOX_TASK_NONE) {
      s_alertTask.running = 0;
      s_alertTask.ended = 1;
    } else {
      s_alertTask.task = task;
    }
  }
  if (!s_alertTask.running) ALERT_ASSERT("Async-alerts failure!");
  int32_t result = 0;
  if (client != nullptr && client->remoteAlertListener && _nox_RemoteAlertListen(module) != 0) {
    ALERT_ASSERT("Remote alert box subscription failed!");
    result = -1;
  }
  _nox_RemoteAlertsBannerIfPending();
  return result;
}

// Stops queuing, wakes the task with an empty urgent box (or ends its thread when it hangs in a
// box) and arms the 100 ms that the shut down waits for.
int32_t AlertTaskStop() {
  // Cleared first, so that s_AlertBoxRoute stops choosing the queue and the task leaves at its
  // next test.
  s_alertTask.running = 0;
  if (!s_alertTask.ended && s_alertTask.queue != nullptr) {
    AlertText wake(0, 63, 0);
    bool written = false;
    // A sender that passed the running test earlier can refill the queue between the discard and
    // the write, so both are repeated. The write fails on a full queue instead of blocking, which
    // keeps the stop from hanging here.
    for (int attempt = 0; attempt < 100 && !written && !s_alertTask.ended; ++attempt) {
      nox_MsgQDiscard(s_alertTask.queue, nullptr, DiscardAll);
      written = nox_MsgQWriteEx(s_alertTask.queue, &wake, nox_MQ_URGENT | nox_MQ_FAIL_ON_OVERFLOW) == 0;
    }
    if (!written && !s_alertTask.ended) ALERT_ASSERT("nox_MsgQWriteUrgent() failed!");
    if (!s_alertTask.ended && s_alertTask.inBox) AlertTaskTerminate();
  }
  std::memset(&s_alertTask.failsafe, 0, sizeof s_alertTask.failsafe);
  if (nox_MinPeriodicAction(&s_alertTask.failsafe, nullptr, nullptr, 100) < 0) ALERT_ASSERT("nox_MinPeriodic*() failed!");
  return 1;
}

int32_t AlertTaskShutdown() {
  // Waits out the period armed by AlertTaskStop, which gives the task time to read the wake-up box
  // and leave by itself.
  if (nox_MinPeriodicActionWait(&s_alertTask.failsafe, nullptr, nullptr, 100) < 0)
    ALERT_ASSERT("Shutdown failsafe-delay failure!");
  nox_MinPeriodic_Free(&s_alertTask.failsafe);
  // Must come before the queue is destroyed, because a task that is still alive may be reading
  // from it.
  if (!s_alertTask.ended) AlertTaskTerminate();
  if (s_alertTask.queue != nullptr) {
    nox_MsgQDestroy(s_alertTask.queue);
    s_alertTask.queue = nullptr;
  }
  nox_Task_t *task = s_alertTask.task;
  if (task != nullptr) {
    if (task->thread != nullptr) {
      // A task on the reserved record leaves its handle to us.
      if (!CloseHandle(task->thread)) ALERT_ASSERT("Async alerts: closing the task's thread failed!");
      task->thread = nullptr;
    }
    s_alertTask.task = nullptr;
  } else {
    nox_AssertWarn(__LINE__, __FILE_NAME__, "Async alerts failed!");
  }
  return 0;
}

}  // namespace

/* ---- The route -------------------------------------------------------------------------- */

int s_AlertBoxRoute(AlertText &box, int defaultAnswer, int suppress) {
  // The result is -1 for an invalid box or a failed queue write, and 0 for a queued box, whose
  // real answer the caller does not get. Otherwise it is the default answer or the one from
  // s_ShowAlertBox.
  const unsigned urgency = box.UrgencyClass();
  if (!box.IsValid()) {
    ALERT_ASSERT("Invalid alertBox parameter(s)!");
    return -1;
  }
  if (box.Level() == 0) return 0;
  if (!box.LevelFlag()) nox_LvlLog(static_cast<int>(box.Level()), "%s\n", box.Str());
  if (suppress) return defaultAnswer;
  _nox::AlertBoxFilters *filter = _nox_AlertBoxFilter();
  // The filter is asked only about boxes at or above its minimum level, and false withholds the
  // box. This comes after logging, so a withheld box can still appear in the log.
  if (filter != nullptr && box.Level() >= filter->MinLevel() && !filter->Filter(box)) return defaultAnswer;
  // Class 64 needs its answer now and is shown on the caller's thread, as are other boxes while
  // the task is not running. Class 192 is the exception: without the task it is dropped with the
  // default answer.
  if (urgency == 64 || !s_alertTask.running) {
    if (urgency == 192) return defaultAnswer;
    return s_ShowAlertBox(box, defaultAnswer);
  }
  nox_MsgQ_t *queue = s_alertTask.queue;
  if (queue == nullptr) return -1;
  // Class 192 gives up when the queue is full; the other queued classes wait for room.
  const int mode = urgency == 192 ? nox_MQ_FAIL_ON_OVERFLOW : nox_MQ_BLOCK_ON_OVERFLOW;
  return nox_MsgQWriteEx(queue, &box, mode) == 0 ? 0 : -1;
}

/* ---- The default display ---------------------------------------------------------------- */

int s_DefaultAlertBoxProc(const nox_AlertBoxParams_t *request, const char *text) {
  if (request == nullptr) return -1;
  const unsigned kind = request->kind;
  UINT buttons = MB_OK;
  // Bits 3 to 5 choose the buttons; the values 0x00 and 0x10 keep the single OK button.
  switch (kind & 0x38u) {
    case 0x08: buttons = MB_CANCELTRYCONTINUE; break;
    case 0x18: buttons = MB_OKCANCEL; break;
    case 0x20: buttons = MB_YESNO; break;
    case 0x28: buttons = MB_YESNOCANCEL; break;
    case 0x30: buttons = MB_ABORTRETRYIGNORE; break;
    case 0x38: buttons = MB_RETRYCANCEL; break;
    default: break;
  }
  // The sign of the level does not affect the icon: -6 counts as 6 and gives the error icon.
  const int level = request->level < 0 ? -request->level : request->level;
  UINT icon;
  switch (kind & 0x07u) {
    case 1: icon = MB_ICONINFORMATION; break;
    case 2: icon = MB_ICONWARNING; break;
    case 3: icon = MB_ICONERROR; break;
    case 4: icon = MB_ICONQUESTION; break;
    default:
      // The mask leaves out bit 3, so both yes/no button sets, 0x20 and 0x28, get the question
      // icon. The other kinds go by level: 6 and above error, 4 and 5 warning, below that
      // information.
      if ((kind & 0x30u) == 0x20u) icon = MB_ICONQUESTION;
      else if (level > 5) icon = MB_ICONERROR;
      else if (level >= 4) icon = MB_ICONWARNING;
      else icon = MB_ICONINFORMATION;
  }
  if (text == nullptr) text = "";
  // MB_SERVICE_NOTIFICATION requires a null owner window.
  const int shown = MessageBoxA(nullptr, text, request->title,
                                buttons | icon | MB_SERVICE_NOTIFICATION | MB_SETFOREGROUND | MB_TASKMODAL);
  // Folds the buttons into four answers that do not depend on the button set: 1 go ahead or retry,
  // 2 no or abort, 3 cancel, 0 ignore or continue. MessageBoxA itself returns 0 on failure, which
  // becomes -1 here.
  switch (shown) {
    case IDOK: case IDRETRY: case IDYES: case IDTRYAGAIN: return 1;
    case IDABORT: case IDNO: return 2;
    case IDCANCEL: return 3;
    case IDIGNORE: case IDCONTINUE: return 0;
    case 0:
      _nox_LogFlds(__FILE__, __LINE__, "darozu_obj", nox_LVL_SYS_EVT)("NOX/Darozu: MessageBoxA(\"%.50s%s\") failed: error=%d\n",
                                                                     text, std::strlen(text) > 50 ? "..." : "",
                                                                     static_cast<int>(GetLastError()));
      return -1;
    default:
      return -1;
  }
}

/* ---- The exported boxes ----------------------------------------------------------------- */

int nox_AlertBox(const char *format, ...) {
  if (format == nullptr) {
    ALERT_ASSERT("nox_AlertBox(): NULL format!");
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int result = _nox::GuardEntry(-1, [&] {
    // Level 0 lets s_AlertBoxFormat take the level from a prefix. Without one the box becomes
    // nox_LVL_FATAL, while the log line below uses nox_LVL_CRITICAL.
    AlertText box(0, 0, 64);
    if (!s_AlertBoxFormat(box, format, args)) {
      box.SetLevel(nox_LVL_FATAL);
      nox_LvlLog(nox_LVL_CRITICAL, "%s\n", box.Str());
    } else {
      nox_LvlLog(static_cast<int>(box.Level()), "%s\n", box.Str());
    }
    box.SetLevelFlag(false);
    return s_AlertBoxRoute(box, -1, 0);
  });
  // va_end must run in the function that called va_start, so it stays outside the lambda.
  va_end(args);
  return result;
}

int nox_AlertBoxEx(const nox_AlertBoxParams_t *params, const char *format, ...) {
  if (params == nullptr || format == nullptr) {
    ALERT_ASSERT("nox_AlertBoxEx(): bad parameter(s)!");
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int result = _nox::GuardEntry(-1, [&] {
    const size_t titleLength = params->title != nullptr ? std::strlen(params->title) : 0;
    // A title of 382 characters is kept whole. One of 500 gives capacity 382, and the dots go to
    // position 379; as only longer titles are cut, capacity - 3 cannot fall below zero.
    const unsigned capacity = titleLength < kTitleMax ? static_cast<unsigned>(titleLength) : kTitleMax;
    AlertText box(params->level, capacity, params->kind);
    if (params->title != nullptr) {
      box.SetTitleN(params->title, capacity);
      if (titleLength > capacity) box.TitleAppendAt(capacity - 3, "...", 3);
    }
    s_AlertBoxFormat(box, format, args);
    return s_AlertBoxRoute(box, params->defaultResult, 0);
  });
  va_end(args);
  return result;
}

/* ---- Content filters -------------------------------------------------------------------- */

namespace _nox {

AlertBoxFilters::AlertBoxFilters(uint8_t minLevel)
    : installed_(0), minLevel_(minLevel), interfaceStamp_(NOX_DAROZU_INTERFACE_VERSION) {}

// The library holds a pointer to this object while it is installed, so the pointer is withdrawn
// before the object goes away.
AlertBoxFilters::~AlertBoxFilters() { Uninstall(); }

bool AlertBoxFilters::Install() {
  AlertBoxFilters *self = this;
  // The parameter's value is the pointer itself, hence the address of self. The object must stay
  // at the same place until Uninstall succeeds.
  if (nox_DarozuParamInstall(_nox_PARAM_ALERT_FILTER, &self, sizeof self) <= 0) return false;
  installed_ = 1;
  return true;
}

// Puts the pass-all filter back; a library that has already stopped needs no uninstalling.
bool AlertBoxFilters::Uninstall() {
  if (!installed_) return true;
  AlertBoxFilters *none = nullptr;
  bool done = nox_DarozuParamInstall(_nox_PARAM_ALERT_FILTER, &none, sizeof none) > 0;
  if (!done) {
    // Starts as 1, so that a lookup which leaves it unchanged is not taken for a stopped library.
    uint8_t started = 1;
    done = nox_DarozuParamLookup(nox_DAROZU_STARTED_PARAM, &started, 1) > 0 && started == 0;
  }
  // After a failure installed_ stays set, so a later call tries again.
  if (done) installed_ = 0;
  return done;
}

}  // namespace _nox

/* ---- The Tasking module's news ---------------------------------------------------------- */

int32_t s_TaskingNewsProc(void *module, uint32_t newsType, const void *) {
  switch (newsType) {
    case kStartNews:
      return AlertTaskStart(static_cast<_nox::InternalModule *>(module));
    case kStopNews:
      return AlertTaskStop();
    case kShutdownNews:
      return AlertTaskShutdown();
    case kMainClientNews:
      // From now on s_AsyncAlerts logs failed boxes instead of raising an assert warning.
      s_alertTask.logFailures = 1;
      return 0;
    default:
      return 0;
  }
}
