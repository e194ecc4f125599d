// The doors of one log line each: the two-step door whose site waits on the calling task's log
// context, the doors that take their site as arguments, and the old door without a site.
#include <stdarg.h>
#include <string.h>

#include "nox_internals.h"
#include "nox_task.h"
#include "report.h"
#include "task_msg.h"

namespace {

using nox_internal::Log;

// The level byte of a line: 0 for none or a negative level, the level scale's top for values
// that do not fit the four bits a record and a log context keep.
int LevelByte(int level) {
  int byte = level > 0 ? (level & 0xFF) : 0;
  return byte > 15 ? nox_LVL_CRITICAL : byte;
}

// A negative level is its magnitude, already logged (no alert line).
int MagnitudeLevel(int level, uint8_t *flags) {
  if (level < 0) {
    *flags |= LogRecord::kNoAlertLine;
    level = -level;
  }
  return level > 15 ? nox_LVL_CRITICAL : level;
}

// Routes: bit 1 the record's flags, 2 level 7 (system event), 4 the client's log callback.
constexpr int kRouteFlags = 1;
constexpr int kRouteSysEvt = 2;
constexpr int kRouteClient = 4;

// The doors with a site of their own and the library's debug-output flags.
int DeliverInternal(const char *tag, const char *file, int line, int level, const char *format, va_list args) {
  uint8_t flags = 0;
  level = MagnitudeLevel(level, &flags);
  const LogSite site = _nox::MakeLogSite(tag != nullptr ? tag : "<?>", file != nullptr ? file : "?", line);
  // Below both minimums no output would take the line: answered as the routes would.
  if (level < Log().overallMinimum) return -1;
  const uint8_t outputFlags = Log().outputFlags;
  const int route = (outputFlags != 0 ? kRouteFlags : 0) | (Log().outputMode == 4 ? kRouteClient : 0);
  LogRecord record(format, args, level, site, static_cast<uint8_t>(outputFlags | flags));
  return s_LvlLogRoutes[route](Log().hostName, &site, &record);
}

// The second step of _nox_LogFlds: the line at the site that the first step left on the calling
// task's log context. Answers the line's length.
int s_LogFldsLine(const char *format, ...) {
  _nox::TaskMsg *msg = _nox::CallerTaskMsg();
  int32_t packed = 0;
  int level = 0;
  const LogSite *site = msg->Take(&packed, &level);
  int length = 0;
  if (level >= Log().overallMinimum) {
    va_list args;
    va_start(args, format);
    LogRecord record(format, args, level, *site, 0);
    va_end(args);
    const int route = kRouteClient | (level == nox_LVL_SYS_EVT ? kRouteSysEvt : 0);
    s_LvlLogRoutes[route](Log().hostName, site, &record);
    length = static_cast<int>(strlen(record.Text()));
  }
  msg->Pop(packed);
  return length;
}

}  // namespace

nox_LogLineProc_t _nox_LogFlds(const char *file, int line, const char *tag, int level) {
  _nox::CallerTaskMsg()->Push(file, line, tag, LevelByte(level));
  return s_LogFldsLine;
}

int _nox_VariadicLog(const char *file, int line, const char *tag, int level, const char *format, ...) {
  uint8_t flags = 0;
  level = MagnitudeLevel(level, &flags);
  if (level < Log().overallMinimum) return 0;
  const LogSite site = _nox::MakeLogSite(tag != nullptr ? tag : "<?>", file != nullptr ? file : "?", line);
  va_list args;
  va_start(args, format);
  LogRecord record(format, args, level, site, flags);
  va_end(args);
  const int route = kRouteClient | (level == nox_LVL_SYS_EVT ? kRouteSysEvt : 0);
  s_LvlLogRoutes[route](Log().hostName, &site, &record);
  return 0;
}

int _nox_LogVargEx(const char *tag, const char *file, int line, int level, const char *format, va_list args) {
  return DeliverInternal(tag, file, line, level, format, args);
}

int _nox_LogInternal(const char *tag, const char *file, int line, int level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  DeliverInternal(tag, file, line, level, format, args);
  va_end(args);
  return 0;
}

int _nox_LogOld(const char *format, ...) {
  va_list args;
  va_start(args, format);
  _nox_LogVargEx("<?>", "?", -1, nox_LVL_TRACE, format, args);
  va_end(args);
  return 0;
}
