// Report levels and the three report entry points. Every unit of the library checks its
// arguments and its own state and reports what it finds with a level, its source line and file
// and a message; a report never throws and returns to its caller, which goes on with its own
// failure result.
#pragma once

#include "nox_export.h"

typedef enum nox_LvlLog_t {
  nox_LVL_IGNORE = 0,
  nox_LVL_DEBUG = 1,
  nox_LVL_TRACE = 2,
  nox_LVL_PRINT = 3,
  nox_LVL_WARNING = 4,
  nox_LVL_ERROR = 5,
  nox_LVL_SERIOUS = 6,
  nox_LVL_SYS_EVT = 7,
  nox_LVL_FATAL = 8,
  nox_LVL_CRITICAL = 9
} nox_LvlLog_t;

// The minimum-period record that thins out repeated reports; its fields are declared with the
// minimum-period actions.
typedef struct nox_MinPeriodic_s nox_MinPeriodic_t;

NOX_BEGIN_DECLS

// Level 8, always the full report; the message is used as it stands.
NOX_API int nox_Assert(int line, const char *file, const char *message);
// Level 4 unless the message begins with the level prefix "@d:".
NOX_API int nox_AssertWarn(int line, const char *file, const char *message);
// Level 0 means 8 with the message's level prefix honoured; other levels are used as given.
// With a period record the report is made at most once per period.
NOX_API int nox_AssertSometimes(nox_MinPeriodic_t *period, unsigned periodMs, int level, int line,
                                const char *file, const char *message);

// The level's name without "nox_LVL_"; "???" above 9.
NOX_API const char *_nox_LvlShortName(int level);
// The text after a leading "@d:" (setting *level to d), or the whole message.
NOX_API const char *_nox_MsgLvlPrefix(const char *message, int *level);
// The ten level names, each ended by a NUL, then one more NUL (151 bytes).
NOX_API extern const char _nox_LvlNames[151];

NOX_END_DECLS

#define NOX_ASSERT(message) nox_Assert(__LINE__, __FILE__, (message))
#define NOX_WARN(message) nox_AssertWarn(__LINE__, __FILE__, (message))
