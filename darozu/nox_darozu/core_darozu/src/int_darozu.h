// Inside the library: the frame's thirteen internal modules, their base classes and factories,
// the named-parameter routing and the helpers that every ParamAccess answers with.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <new>

#include "nox_darozu.h"

#include "nox_news.h"

/* ---- Selectors ---------------------------------------------------------------------------- */

// Internal selectors: -0x8000 .. -0x7FEC; a report names them "_nox_INTERNALS_BASE + n".
enum {
  _nox_INTERNALS_BASE = -0x8000,
  _nox_PARAM_SETTABLE_LIST = -0x8000,      // record of the settable public ids
  _nox_PARAM_INIT_STRUCT = -0x7FFF,        // completion of a client settings record, or a bool
  _nox_PARAM_LOAD_LIBRARY_PROC = -0x7FFE,  // procedure that loads libraries
  _nox_PARAM_ALERT_FILTER = -0x7FFD,       // alert-box content filter
  _nox_PARAM_FILE_PROCS = -0x7FFC,         // pointer to a table of file procedures
  _nox_PARAM_FILE_PROC_TABLE = -0x7FFB,    // table of file procedures
  _nox_PARAM_PROC_LOOKUP_HOOK = -0x7FFA,   // used by nox_LookupProcInLibrary without a handle
  _nox_PARAM_EXECUTABLE_FLAG = -0x7FF8,    // File I/O's flag about the running executable
  _nox_PARAM_KIT = -0x7FF6,                // the library kit
  _nox_PARAM_SHUTDOWN_ON_LAST_DROP = -0x7FF5,
  _nox_PARAM_LOG_OUTPUT_PROC = -0x7FF4,  // the client's log output procedure
  _nox_PARAM_BG_BOOT = -0x7FF2,          // the background boot
  _nox_PARAM_ALWAYS_ONE = -0x7FF1,
  _nox_PARAM_OS_VERSION_SET = -0x7FED,
  _nox_PARAM_INTERNALS_LAST = -0x7FEC
};

#define _nox_PARAM_SLOTS 61
#define _nox_MODULE_COUNT 13

// Slot of a selector: public ids 0..39, internal selectors 40..60; above 60: none.
static inline unsigned _nox_ParamSlot(int selector) {
  return (selector < 0 || (selector >= 40 && selector <= 60)) ? (unsigned)(selector + 0x8028)
                                                              : (unsigned)selector;
}

// The answer to a settable-list lookup (selector -0x8000).
typedef struct _nox_ParamList_s {
  const int32_t *ids;
  int32_t count;
} _nox_ParamList_t;

/* ---- ParamAccess helpers ------------------------------------------------------------------ */

NOX_BEGIN_DECLS

// The look-up side of the buffer protocol: the size to write (> 0), minus the size needed, or 0.
// A given size of -4 allocates the buffer with malloc and stores it in *buffer.
NOX_API int _nox_GetParamBuff(int needed, void **buffer, int given);
NOX_API int _nox_IntRet(int value, void *destination, int size, int minimum);
NOX_API int _nox_BoolRet(int value, void *destination, int size);
NOX_API int _nox_DataRet(const void *source, int sourceSize, void *destination, int size);
NOX_API int _nox_DataSet(void *destination, int capacity, const void *source, int sourceSize);
NOX_API int _nox_IntSet(int *out, const void *source, int sourceSize, int minimum);
NOX_API int _nox_U32Set(uint32_t *out, const void *source, int sourceSize, int minimum);
NOX_API int _nox_Bool8Set(uint8_t *out, const void *source, int sourceSize);
// Writes a field of the installed client settings by offset and width.
NOX_API int _nox_DarozuInitSetInt0(int offset, int width, int value);
NOX_API int _nox_InitFieldSetU8(nox_DarozuInit_t *record, uint8_t *field, int value);
NOX_API int _nox_InitFieldSetU32(nox_DarozuInit_t *record, uint32_t *field, uint32_t value);
// Writes a byte field only while it is 0.
NOX_API int _nox_U8SetDefault(uint8_t *field, int value);

// Completes next through every module (current may be NULL); the number of modules asked.
NOX_API int _nox_ModulesSetInit(nox_DarozuInit_t *current, nox_DarozuInit_t *next);
// True once the client initialisation has completed.
NOX_API int _nox_DarozuInitDone(void);
NOX_API int _nox_ModulesFinishStartup(void);
NOX_API int _nox_ModulesFullShutdown(void);
NOX_API void _nox_InternalModulesDestroy(void);

// Inside a catch-all: -1, or the thrown short, int or long when it is not 0.
NOX_API void _nox_CatchErrorCode(int *code);

NOX_END_DECLS

// True for the notification form of ParamAccess: the same non-NULL buffer as both ends.
static inline int _nox_IsParamInstall(const void *destination, const void *source) {
  return source != NULL && source == destination;
}

/* ---- Modules ------------------------------------------------------------------------------ */

// A module's news procedure: (the module, news type, news data), a signed answer; the news
// service's delivery procedure.
typedef int32_t (*_nox_ModuleNewsProc_t)(void *context, uint32_t newsType, const void *data);
// A transition module's news procedure, given the module's news account.
typedef int32_t (*_nox_TransitionNewsProc_t)(void *account, uint32_t newsType, const void *data);
// A transition module's start (1) and stop (0).
typedef int (*_nox_StartStopProc_t)(int start);

namespace _nox {
class InternalModule;
}
NOX_BEGIN_DECLS
// Runs a module's destructor in place without freeing it.
NOX_API void _nox_ModuleDestruct(_nox::InternalModule *module);
NOX_END_DECLS

namespace _nox {

#define NOX_MODULE_BASE : public nox::NewsConsumerObj

// The base of the library's internal modules: a news consumer that answers its named
// parameters and takes part in finish-startup and the phased shutdown.
class NOX_API InternalModule NOX_MODULE_BASE {
 public:
  InternalModule(const char *name, _nox_ModuleNewsProc_t newsProc, int priority,
                 const uint32_t *subscriptions, uint32_t *idSlot);
  virtual ~InternalModule();

  virtual int ParamAccess(int selector, int size, void *destination, const void *source);
  virtual int DoFinishStartup();
  virtual int DoShutdownPhase(int phase);

  int FinishStartup();
  int ShutdownPhase(int phase);
  int FullShutdown();
  int ParamInstall(int selector, int size, void *buffer);
  // Reports "NOX/Darozu: <name> Module: <text> (error=<code>)" and throws the code.
  void RaiseError(const char *text, int code);

  int8_t phase;  // -1 built, 0 started, 1..4 shutdown phase begun, 127 done
  const char *name;
};

// A module with a start/stop procedure and an optional news procedure given its account.
class NOX_API TransitionModule : public InternalModule {
 public:
  TransitionModule(const char *name, _nox_StartStopProc_t startStop,
                   _nox_TransitionNewsProc_t newsProc, int priority, int flags);
  ~TransitionModule() override;

  _nox_StartStopProc_t startStop;
  _nox_TransitionNewsProc_t transitionNews;
  nox::NewsConsumerAccount_t accountCopy;  // the module's news account when construction ended
  uint32_t connectionId;
};

class NOX_API SemsModule : public InternalModule {
 public:
  SemsModule();
  ~SemsModule() override;
  int ParamAccess(int selector, int size, void *destination, const void *source) override;
};

class NOX_API CoreUtilModule : public InternalModule {
 public:
  CoreUtilModule();
  ~CoreUtilModule() override;
  int ParamAccess(int selector, int size, void *destination, const void *source) override;
};

class NOX_API CPUInfoModule : public InternalModule {
 public:
  CPUInfoModule();
  ~CPUInfoModule() override;
};

class NOX_API TimersModule : public InternalModule {
 public:
  TimersModule();
  ~TimersModule() override;
  int DoFinishStartup() override;
  int DoShutdownPhase(int phase) override;
};

class NOX_API StringsModule : public TransitionModule {
 public:
  StringsModule();
  ~StringsModule() override;
};

class NOX_API DarozuModule : public InternalModule {
 public:
  DarozuModule();
  ~DarozuModule() override;
  int ParamAccess(int selector, int size, void *destination, const void *source) override;

  uint8_t bgBooted;
  uint8_t bgStage;
  uint8_t shutdownOnLastDrop;
  char dnsSearchList[128];
  uint32_t buildVersion;
  char versionText[15];
  void *procLookupHook;
  uint32_t newsConnectionId;
  struct {
    uint32_t threadId;
    uint32_t tickCount;
    int32_t clock;
  } bootStamp;
  void *libHandle;
  uint32_t libUseCount;
  int32_t paramTable[_nox_PARAM_SLOTS];
  uint32_t paramCount;
};

// Modules of the tasking and file units (slots 0, 2, 3 and 6).
class NOX_API TaskingCoreModule : public InternalModule {
 public:
  TaskingCoreModule();
  ~TaskingCoreModule() override;
  int ParamAccess(int selector, int size, void *destination, const void *source) override;
};

class NOX_API TaskingModule : public InternalModule {
 public:
  TaskingModule();
  ~TaskingModule() override;
};

// Module #3: keeps the library alive at least 400 ms from its construction to the end of the news
// shutdown (s_EnsureMinLibLifespan).
class NOX_API MinLifespanModule : public InternalModule {
 public:
  MinLifespanModule();
  ~MinLifespanModule() override;
  int DoFinishStartup() override;
  int DoShutdownPhase(int phase) override;
};

class NOX_API FileIOModule : public InternalModule {
 public:
  FileIOModule();
  ~FileIOModule() override;
  int ParamAccess(int selector, int size, void *destination, const void *source) override;

  uint8_t ordinalNotified;  // set by a notification of parameter 35
};

// Slot 10: defined by the log outputs' unit together with s_VaruVedLogModuleFactory (priority 7,
// no subscriptions). It owns parameters 4 and 27-31 and completes bytes 40-44 and offset 48.
class NOX_API VaruVedLogModule : public InternalModule {
 public:
  VaruVedLogModule();
  ~VaruVedLogModule() override;
  int ParamAccess(int selector, int size, void *destination, const void *source) override;
};

// Module #11 (tcp_darozu.cpp): its news procedure starts and stops the sockets and the remote
// news service; it owns the allowed-peers parameter (NOX_SOCK_ALLOWED_PEERS_PARAM).
class NOX_API TCPDarozuModule : public TransitionModule {
 public:
  TCPDarozuModule();
  ~TCPDarozuModule() override;
  int ParamAccess(int selector, int size, void *destination, const void *source) override;
};

class NOX_API GeneralModule : public InternalModule {
 public:
  GeneralModule();
  ~GeneralModule() override;
};

// Builds its module in static storage when given NULL; destroys it in place when given it.
typedef InternalModule *(*ModuleFactory_t)(InternalModule *module);

// The slots of the module table.
enum ModuleId {
  kTaskingCoreModule = 0,
  kSemsModule = 1,
  kTaskingModule = 2,
  kMinLifespanModule = 3,
  kCoreUtilModule = 4,
  kCPUInfoModule = 5,
  kFileIOModule = 6,
  kTimersModule = 7,
  kStringsModule = 8,
  kDarozuModule = 9,
  kVaruVedLogModule = 10,
  kTCPDarozuModule = 11,
  kGeneralModule = 12
};

// Checks that storage of `reserved` bytes holds a module of `needed` bytes; when it does not,
// reports "Insufficient memory size!" and throws -1, so that the slot's creation fails.
NOX_API void ModuleStorageCheck(size_t reserved, size_t needed);

// The common body of the factories: module M in static storage of `Reserved` bytes (its own
// size unless a factory reserves a fixed amount). Every factory is one line:
//   _nox::InternalModule *s_XModuleFactory(_nox::InternalModule *m) {
//     return _nox::StaticModuleFactory<_nox::XModule>(m);
//   }
template <class M, size_t Reserved = sizeof(M)>
InternalModule *StaticModuleFactory(InternalModule *module) {
  alignas(M) static unsigned char storage[Reserved];
  if (module == nullptr) {
    ModuleStorageCheck(Reserved, sizeof(M));
    return new (storage) M();
  }
  _nox_ModuleDestruct(module);
  return nullptr;
}

// Module #index of the table.
NOX_API InternalModule *Module(InternalModule **table, unsigned index);

// Reads an install buffer into a 64-bit value, and a level 1..9 (other values: 0, unchanged).
NOX_API int I64Set(int64_t *out, const void *source, int sourceSize, int minimum);
NOX_API int LvlSet(int *out, const void *source, int sourceSize);

inline int IntSet(int *out, const void *source, int sourceSize, int minimum) {
  return _nox_IntSet(out, source, sourceSize, minimum);
}
inline int U32Set(uint32_t *out, const void *source, int sourceSize, int minimum) {
  return _nox_U32Set(out, source, sourceSize, minimum);
}
inline int Bool8Set(uint8_t *out, const void *source, int sourceSize) {
  return _nox_Bool8Set(out, source, sourceSize);
}

}  // namespace _nox

#undef NOX_MODULE_BASE

NOX_BEGIN_DECLS
// The 13-slot module table, creating the modules once.
NOX_API _nox::InternalModule **_nox_InternalModules(void);
NOX_END_DECLS

// The factories of this part of the library, in table slots 1, 4, 5, 7, 8, 9, 10, 11, 12; slots
// 0, 2, 3 and 6 belong to the tasking and file units. The Varu-Ved Log module (slot 10) and its
// factory live with the log outputs: until that unit defines s_VaruVedLogModuleFactory, a weak
// default in the frame builds a module of that name that answers nothing of its own.
_nox::InternalModule *s_TaskingCoreModuleFactory(_nox::InternalModule *module);
_nox::InternalModule *s_TaskingModuleFactory(_nox::InternalModule *module);
_nox::InternalModule *s_MinLifespanModuleFactory(_nox::InternalModule *module);
_nox::InternalModule *s_FileIOModuleFactory(_nox::InternalModule *module);
_nox::InternalModule *s_SemsModuleFactory(_nox::InternalModule *module);
_nox::InternalModule *s_CoreUtilModuleFactory(_nox::InternalModule *module);
_nox::InternalModule *s_CPUInfoModuleFactory(_nox::InternalModule *module);
_nox::InternalModule *s_TimersModuleFactory(_nox::InternalModule *module);
_nox::InternalModule *s_StringsModuleFactory(_nox::InternalModule *module);
_nox::InternalModule *s_DarozuModuleFactory(_nox::InternalModule *module);
_nox::InternalModule *s_VaruVedLogModuleFactory(_nox::InternalModule *module);
_nox::InternalModule *s_TCPDarozuModuleFactory(_nox::InternalModule *module);
_nox::InternalModule *s_GeneralModuleFactory(_nox::InternalModule *module);

// The factories in slot order.
extern const _nox::ModuleFactory_t s_ModuleFactories[_nox_MODULE_COUNT];

/* ---- Frame and routing internals (not exported) ------------------------------------------ */

// The parameter name list (40 names, then an empty one) and its size with every terminator.
extern const char _nox_DarozuParamNames[];
extern const int _nox_DarozuParamNamesSize;
// Builds the routing table and Darozu Core's settable list, once every module exists.
void _nox_ParamRoutingBuild(_nox::InternalModule **table);
// At the start news: reports each slot still routed to module #0 that module #0 does not answer.
void _nox_ParamReportUnowned(_nox::InternalModule **table);
// The module that owns a selector (0 for a selector without a slot).
unsigned _nox_ParamOwner(int selector);
// "@<level>:NOX/Darozu <owner>: parameter <name> not handled!"; level 0 picks 2 or 5.
void _nox_ParamNotHandled(int selector, int level, const char *owner);
// Exact-size values (pointers, records): only a buffer or a source of exactly that size.
int _nox_ExactRet(const void *source, int sourceSize, void *destination, int size);
int _nox_ExactSet(void *destination, int fieldSize, const void *source, int sourceSize);
// A text install: size -4 measures it; the last counted byte must be its NUL.
int _nox_TextSet(char *destination, int capacity, const void *source, int sourceSize);
// The core-started record is done.
int _nox_DarozuCoreStartedDone(void);
// The client initialisation: 0 done, 1 begun, -1 never begun; the caller's file and line.
int _nox_DarozuInitQuery(void);
const char *_nox_DarozuInitCaller(int *line);
uint8_t *_nox_DarozuDefaultsApplied(void);
// The process identity text that prefixes titles and banners.
const char *_nox_ProcIDStr(void);

// Darozu Core answers routed settable-list look-ups with the whole list once routing is built.
void _nox_DarozuRoutingBuilt(void);
// The library's client-information table (parameter 36) and its change count.
nox_ClientInfoQuery_t *_nox_ClientInfoDefaultQuery(void);

// The Core Utils log hooks. The log unit defines them; the frame has weak stand-ins until then.
// _nox_CoreUtilsLogParam answers selectors 3, 5, 13, 23, 26 and -0x7FF4 (look-up and install
// forms) and every notification Core Utils receives (0: the start, 25: the SYS_EVT level),
// in the ParamAccess conventions; _nox_CoreUtilsLogNews is Core Utils' news procedure (priority 8,
// no subscriptions of its own); Construct/Destruct run in Core Utils' constructor and destructor.
int _nox_CoreUtilsLogParam(int selector, int size, void *destination, const void *source);
int32_t _nox_CoreUtilsLogNews(uint32_t newsType, const void *data);
void _nox_CoreUtilsLogConstruct(void);
void _nox_CoreUtilsLogDestruct(void);

static_assert(sizeof(_nox_ParamList_t) == 16, "ids and count");

/* ---- System version value and user physical pages (nox_version) --------------------------- */

// The version value: high word platform (bits 28..31; 1 Windows, 2 this system), major, minor,
// build; low word edition x 100 + service-pack major, service-pack minor, product class, flags
// (2 server R2, 0x40 native x64). As a 64-bit number the high word is the upper half, so that
// the 8 bytes of a parameter buffer hold the low word first.
#define _nox_VERSION(high, low) ((uint64_t)(uint32_t)(high) << 32 | (uint32_t)(low))
#define _nox_VERSION_HIGH(value) ((uint32_t)((uint64_t)(value) >> 32))
#define _nox_VERSION_LOW(value) ((uint32_t)(value))
#define _nox_PLATFORM_WINDOWS 1u
#define _nox_PLATFORM_HERE 2u

struct _OSVERSIONINFOEXA;

NOX_BEGIN_DECLS

// The version value of a system described by its version record, the platform code to give it,
// whether the native system is x64 and what GetSystemMetrics(SM_SERVERR2) answers; 0 (reported)
// for numbers that do not fit. The edition codes are Windows' own: other platforms get 0.
NOX_API uint64_t _nox_OsVersionFromInfo(const struct _OSVERSIONINFOEXA *info, uint32_t platform, int nativeX64,
                                        int serverR2);
// The running system's value (platform _nox_PLATFORM_HERE), computed on first use.
NOX_API uint64_t _nox_OsVersionComputed(void);
// 1 when both values are of the same platform; 1 when value is at least reference (never across
// platforms).
NOX_API int _nox_VersionSamePlatform(uint64_t value, uint64_t reference);
NOX_API int _nox_VersionAtLeast(uint64_t value, uint64_t reference);
// _nox_VersionAtLeast of the reported version (nox_DAROZU_OS_VERSION) against the reference.
NOX_API int _nox_OsVersionAtLeast(uint64_t reference);
// Tasking Core's answer for nox_DAROZU_OS_VERSION and _nox_PARAM_OS_VERSION_SET (the
// distribution version), in the ParamAccess conventions.
NOX_API int _nox_OsVersionParam(int selector, int size, void *destination, const void *source);
// Tasking Core's construction and destruction: binds the physical-page entry points of
// "kernel32.dll" and enables "SeLockMemoryPrivilege" (the can-allocate flag), then gives them
// up. The page functions start it themselves when the module has not.
NOX_API void _nox_PhysicalPagesStart(void);
NOX_API void _nox_PhysicalPagesStop(void);

NOX_END_DECLS

/* ---- Alerts (tasking) --------------------------------------------------------------------- */

// Tasking Core's alert-box display procedure is installed and read under this selector.
enum { _nox_PARAM_ALERT_BOX_PROC = _nox_PARAM_LOAD_LIBRARY_PROC };
