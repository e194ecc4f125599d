// nox_darozu, the system's support library: this header brings in its whole interface. Here are
// the library frame (start on first use, client initialisation and exit), the client's
// initialisation record, the named parameters and the library kit.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "nox_export.h"
#include "nox_report.h"
#include "nox_sem.h"
#include "nox_misc.h"
#include "nox_mem.h"
#include "nox_timer.h"
#include "nox_msgq.h"

// The interface version a client is built against (2.10.02).
#define NOX_DAROZU_INTERFACE_VERSION 0x21002u

/* ---- Client initialisation record --------------------------------------------------------- */

// Registers a hook to run at process exit (the client's atexit); 0 on success.
typedef void (*nox_AtExitHook_t)(void);
typedef int (*nox_AtExitRegistrar_t)(nox_AtExitHook_t hook);

// The client's settings, filled by the client and completed by the library's modules; a field
// left 0 takes its module's default. Levels are nox_LvlLog_t values in one byte. The pointers are
// pointer-sized, so the record is larger than the 72 bytes of a 32-bit build: use
// NOX_DAROZU_INIT_SIZE and offsetof, never fixed offsets.
typedef struct nox_DarozuInit_s {
  const void *mainConnect;  // the main client's news connection request, or NULL
  uint8_t clientStartsNews;
  uint8_t noAutoStartPhase2;
  uint8_t noReadyNews;
  uint8_t clientStopsNews;
  uint8_t noAutoShutdownPhase;
  uint8_t reserved9[3];
  uint8_t remoteNewsPortOffset;  // also the application ordinal (parameter 35)
  uint8_t noCleanShutdown;       // parameter 22
  uint8_t remoteNewsEnable;
  uint8_t simpleCoreUseOnly;  // simple core use: changes several defaults
  uint8_t noBackgroundBoot;   // no background boot at client initialisation
  uint8_t noAtforkProtect;    // parameter 21
  uint8_t reserved18[2];
  nox_AtExitRegistrar_t exitRegisterProc;  // parameter 37
  const char *systemRoot;
  const char *sysTmpCustom;
  uint8_t catchExceptions;  // parameter 20
  uint8_t useOSTmp;
  uint8_t clearTmpAtStart;
  uint8_t clearTmpForce;
  uint8_t outputMinimum;   // parameter 3; 0 means 2
  uint8_t noSysEvtOutput;  // parameter 13
  uint8_t warnLogMinimum;  // parameter 26
  uint8_t reserved39;
  uint8_t logFileDisabled;     // parameter 27, negated
  uint8_t fileMinimum;         // parameter 4
  uint8_t logOpenAsNeeded;     // parameter 28
  uint8_t logAutoflushLvl;     // parameter 29
  uint8_t logAutobackupCount;  // parameter 30
  uint8_t reserved45[3];
  uint32_t logMaxSizeThreshold;  // parameter 31
  uint8_t remoteAlertListener;
  uint8_t assertContinueTests;    // parameter 14
  uint8_t alertQueueDepth;        // messages of the asynchronous alert queue
  uint8_t alertTryLvlMin;         // parameter 15
  uint8_t alertLvlMin;            // parameter 16
  uint8_t alertFatalLvlMin;       // parameter 17
  uint8_t alertFatalCrashLvlMin;  // parameter 18
  uint8_t alertErrorLogMin;       // parameter 19
  uint32_t remoteIpAddr;          // parameter 7, IPv4 in host order
  uint32_t remoteAlertTimeout;    // parameter 24
  uint8_t quietRemoteAlerts;
  uint8_t alertSysEvtEquivLvl;   // parameter 25
  uint8_t alertFatalExitLvlMin;  // parameter 38
  uint8_t alertFatalExitSkipFw;  // parameter 39
} nox_DarozuInit_t;

#define NOX_DAROZU_INIT_SIZE ((int)sizeof(nox_DarozuInit_t))

// The argument of _nox_DarozuExit: return instead of ending the process, and the exit code.
typedef struct nox_DarozuExit_s {
  uint8_t returnInstead;
  int8_t exitCode;
} nox_DarozuExit_t;

/* ---- Named parameters --------------------------------------------------------------------- */

typedef enum nox_DarozuParam_t {
  nox_DAROZU_STARTED_PARAM = 0,
  nox_DAROZU_VERSION_PARAM = 1,
  nox_DAROZU_WARN_STR_PARAM = 2,
  nox_DAROZU_MIN_LVL_LOG_OUT_PARAM = 3,
  nox_DAROZU_MIN_LVL_LOG_FILE_PARAM = 4,
  nox_DAROZU_FIELD_TEST_PARAM = 5,
  nox_DAROZU_MEM_HEAP_THRESHOLD = 6,
  nox_DAROZU_ALERT_IP_ADDR = 7,
  nox_DAROZU_RESERVED_PARAM = 8,
  nox_DAROZU_PARAM_ENUM_STR = 9,
  nox_DAROZU_PARAM_ENUM_COMMON_PFX = 10,
  nox_DAROZU_LVL_LOG_ENUM_STR = 11,
  nox_DAROZU_LVL_LOG_ENUM_COMMON_PFX = 12,
  nox_DAROZU_LVL_LOG_OUT_NO_SYS_EVT = 13,
  nox_DAROZU_ASSERT_CONTINUE_TESTS = 14,
  nox_DAROZU_ALERT_TRY_LVL_MIN = 15,
  nox_DAROZU_ALERT_LVL_MIN = 16,
  nox_DAROZU_ALERT_FATAL_LVL_MIN = 17,
  nox_DAROZU_ALERT_FATAL_CRASH_LVL_MIN = 18,
  nox_DAROZU_ALERT_ERROR_LOG_MIN = 19,
  nox_DAROZU_CATCH_EXCEPTIONS_PARAM = 20,
  nox_DAROZU_NO_ATFORK_PROTECT_PARAM = 21,
  nox_DAROZU_NO_CLEAN_SHUTDOWN_PARAM = 22,
  nox_DAROZU_DEBUGGER_OUT_PARAM = 23,
  nox_DAROZU_REMOTE_ALERT_TIMEOUT = 24,
  nox_DAROZU_ALERT_SYS_EVT_EQUIV_LVL = 25,
  nox_DAROZU_MIN_LVL_LOG_AS_WARN = 26,
  nox_DAROZU_TELOG_ENABLE_PARAM = 27,
  nox_DAROZU_TELOG_OPEN_AS_NEEDED = 28,
  nox_DAROZU_TELOG_AUTOFLUSH_LVL = 29,
  nox_DAROZU_TELOG_AUTOBACKUP_COUNT = 30,
  nox_DAROZU_TELOG_MAX_SIZE_THRESHOLD = 31,
  nox_DAROZU_DNS_SEARCH_LIST = 32,
  nox_DAROZU_OS_VERSION = 33,
  nox_DAROZU_DIST_VERSION_PARAM = 34,
  nox_DAROZU_APPLICATION_ORDINAL_PARAM = 35,
  nox_DAROZU_CLIENT_GLOBAL_QUERY_TABLE = 36,
  nox_DAROZU_EXECUTABLE_ATEXIT_PROC = 37,
  nox_DAROZU_ALERT_FATAL_EXIT_LVL_MIN = 38,
  nox_DAROZU_ALERT_FATAL_EXIT_SKIP_FW = 39
} nox_DarozuParam_t;

#define nox_DAROZU_PARAM_COUNT 40

/* ---- Library kit -------------------------------------------------------------------------- */

typedef struct nox_DarozuKit_s nox_DarozuKit_t;

// What a client keeps to pin the library in memory and to reach its first entry points without
// linking to them (internal parameter -0x7FF6).
struct nox_DarozuKit_s {
  uintptr_t magic;  // NOX_DAROZU_INTERFACE_VERSION
  uintptr_t pins;   // the kit's pin count
  int (*assertProc)(int line, const char *file, const char *message);
  void *libHandle;
  int (*libOwnerUse)(nox_DarozuKit_t *kit, const char *libraryName);
  int (*libOwnerDrop)(nox_DarozuKit_t *kit, int force);
  int (*darozuInit)(const nox_DarozuInit_t *init, uint32_t version, uint32_t unused,
                    const char *file, int line, nox_AtExitRegistrar_t registrar);
  int (*bootedHereSince)(const uint32_t stamp[2]);
  int (*paramLookup)(int selector, void *buffer, int size);
  int (*paramInstall)(int selector, const void *data, int size);
};

NOX_BEGIN_DECLS

// 1 when the core is available (booted already, booted now, or being booted by this thread);
// 0 when the boot failed.
NOX_API int _nox_DarozuEnsureCoreStarted(void);
// query non-zero: 0 when this thread is booting the core now, else 1. query 0: boots the core;
// 0 on success, 1 on failure.
NOX_API int _nox_DarozuBootInit(int query);
// 0, or -2 when no at-exit registrar is known or it refused the hook.
NOX_API int _nox_DarozuInit(const nox_DarozuInit_t *init, uint32_t version, uint32_t unused,
                            const char *file, int line, nox_AtExitRegistrar_t registrar);
// Reports a wrong interface version; -1.
NOX_API int _nox_DarozuVersionAssert(uint32_t version, const char *caller, const char *file,
                                     int line);
// Shuts the news system down, then returns the exit code or ends the process (NULL: exit 0).
NOX_API int _nox_DarozuExit(const nox_DarozuExit_t *options);
// The client's settings; before the client initialisation mode 0 gives NULL, -1 the record
// without a report, any other mode the record with a report.
NOX_API nox_DarozuInit_t *_nox_GetDarozuInit(int mode);

// Named parameters: bytes delivered or taken (> 0), minus the size needed, or 0.
NOX_API int nox_DarozuParamLookup(int selector, void *buffer, int size);
NOX_API int nox_DarozuParamInstall(int selector, const void *data, int size);

// 0 all baseline texts, 1 the date, 2 the revision, 3 the version text; NULL above 3.
NOX_API const char *nox_DarozuGetBaselineVersion(int selection);

// The kit's procedures.
NOX_API int s_LibOwnerUse(nox_DarozuKit_t *kit, const char *libraryName);
NOX_API int s_LibOwnerDrop(nox_DarozuKit_t *kit, int force);
NOX_API int s_BootedHereSince(const uint32_t stamp[2]);

NOX_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(nox_DarozuInit_t) == 88, "client settings with pointer-sized pointers");
static_assert(offsetof(nox_DarozuInit_t, remoteNewsPortOffset) == 16, "byte 12");
static_assert(offsetof(nox_DarozuInit_t, exitRegisterProc) == 24, "offset 20");
static_assert(offsetof(nox_DarozuInit_t, catchExceptions) == 48, "byte 32");
static_assert(offsetof(nox_DarozuInit_t, logMaxSizeThreshold) == 64, "offset 48");
static_assert(offsetof(nox_DarozuInit_t, remoteIpAddr) == 76, "offset 60");
static_assert(offsetof(nox_DarozuInit_t, alertFatalExitSkipFw) == 87, "byte 71");
static_assert(sizeof(nox_DarozuExit_t) == 2, "two option bytes");
static_assert(sizeof(nox_DarozuKit_t) == 10 * sizeof(void *), "ten pointer-sized words");
#endif

// The rest of the library's interface.
#include "nox_strings.h"
#include "nox_string.h"
#include "nox_growbuf.h"
#include "nox_trees.h"
#include "nox_task.h"
#include "nox_news.h"
#include "nox_newsreports.h"
#include "nox_file.h"
#include "nox_fileutil.h"
#include "nox_filecompat.h"
#include "nox_stream.h"
#include "nox_util.h"
#include "nox_config.h"
#include "sto_uri.h"
