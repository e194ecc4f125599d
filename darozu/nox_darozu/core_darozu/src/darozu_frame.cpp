// The library frame: the boot on first use, the table of the thirteen internal modules, the base
// classes of the modules, the client initialisation and the exit, finish-startup and the phased
// shutdown.
#include <cstring>

#include "int_darozu.h"
#include "nox_task.h"

// Brings the library up in stages and takes it down again. The first caller of
// _nox_DarozuEnsureCoreStarted boots: _nox_DarozuBootInit has _nox_InternalModules run the
// factories in index order and build the parameter routing. _nox_DarozuInit then needs a working
// exit hook, passes the client's settings through the modules and starts the news. Finish-startup
// walks the modules in index order, full shutdown in reverse. One-time records guard boot,
// creation and client initialisation, and the thread ids beside them let the booting or creating
// thread call back in. Module errors travel as thrown integers and become return codes where they
// are caught.
#define FRAME_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

// The library's one init record, all in static storage.
struct InitRecord {
  nox_DarozuInit_t client;
  // Stays -1 until _nox_DarozuInit records its caller, so _nox_DarozuInitCaller can show that no
  // init has begun.
  int32_t line;
  const char *file;
  nox_OneTimeInit_t once;
  uint8_t initialised;
  // Set as soon as the exit hook is registered, which is before once is done; InitQuery reports
  // the time between as 1.
  uint8_t exitHooked;
  uint8_t defaultsApplied;
  nox_DarozuInit_t *self;
};

InitRecord s_init = {{}, -1, "", {}, 0, 0, 0, &s_init.client};

// The boot: the core-started record, the thread that boots, and whether a boot is in progress.
nox_OneTimeInit_t s_coreStarted = {};
volatile uint32_t s_bootThread = 0;
volatile int s_booting = 0;

// The module table, its creation record and the re-entry guard of the creating thread.
_nox::InternalModule *s_modules[_nox_MODULE_COUNT] = {};
nox_OneTimeInit_t s_modulesOnce = {};
volatile int s_creating = 0;
volatile uint32_t s_creatingThread = 0;

void ClientAtExit() { _nox_NewsAtExit("client atexit()"); }

// 0 initialisation done, 1 begun (the at-exit hook is in place) but not complete, -1 never begun.
int InitQuery() {
  if (s_init.once.done) return 0;
  return s_init.exitHooked ? 1 : -1;
}

// Must run inside a catch block, because _nox_CatchErrorCode rethrows the exception in flight to
// learn its type.
int CaughtCode() {
  int code = -1;
  _nox_CatchErrorCode(&code);
  return code;
}

}  // namespace

/* ---- Boot ------------------------------------------------------------------------------- */

int _nox_DarozuEnsureCoreStarted(void) {
  if (s_coreStarted.done) return 1;
  // The booting thread gets 0 from the query and is told the core is started; entering the
  // one-time init again from inside its own boot would have it wait on itself.
  if (_nox_DarozuBootInit(1) == 0) return 1;
  intptr_t token = _nox_OneTimeInitBegin(&s_coreStarted, _nox_DarozuBootInit);
  if (token == 0) return 1;
  // Here -1 means the one-time init could not be entered, whereas 0 above means another call has
  // already completed it.
  if (token == -1) return 0;
  return _nox_OneTimeInitEnd(token, _nox_DarozuBootInit(0)) == 0 ? 1 : 0;
}

int _nox_DarozuCoreStartedDone(void) { return s_coreStarted.done != 0; }

// Until the log's process identity is there, titles go without it.
__attribute__((weak)) const char *_nox_ProcIDStr(void) { return ""; }

int _nox_DarozuBootInit(int query) {
  // As a query the result is 0 only for the thread that is booting right now; other threads, and
  // calls outside a boot, get 1. With a query of 0 the same function does the boot, and 0 then
  // means success.
  if (query != 0) return (s_booting && s_bootThread == nox_GetCurrentThreadID()) ? 0 : 1;
  if (s_booting) FRAME_ASSERT("_nox_DarozuBootInit(): called more than once!");
  // The thread id is stored before the flag, so a query that sees s_booting set compares against
  // the id of this boot.
  s_bootThread = nox_GetCurrentThreadID();
  s_booting = 1;
  _nox::InternalModule **table = _nox_InternalModules();
  s_booting = 0;
  // Testing slot 0 is enough: a failed creation empties the whole table again, and a successful
  // one fills each slot.
  return (table != nullptr && table[0] != nullptr) ? 0 : 1;
}

/* ---- The module table ------------------------------------------------------------------- */

_nox::InternalModule **_nox_InternalModules(void) {
  if (s_modulesOnce.done) return s_modules;
  // A module that calls back into the library while it is being made sees the table so far.
  if (s_creating && s_creatingThread == nox_GetCurrentThreadID()) return s_modules;
  intptr_t token = _nox_OneTimeInitBegin(&s_modulesOnce, _nox_DarozuBootInit);
  if (token == 0 || token == -1) return s_modules;
  // As in the boot, the id goes in before the flag that makes other calls look at it.
  s_creatingThread = nox_GetCurrentThreadID();
  s_creating = 1;
  int failed = 0;
  for (int i = 0; i < _nox_MODULE_COUNT; ++i) {
    _nox::InternalModule *module = nullptr;
    try {
      // Each factory works both ways: given null it makes its module, given a module it destroys
      // it.
      module = s_ModuleFactories[i](nullptr);
    } catch (...) {
      module = nullptr;
      (void)CaughtCode();
    }
    if (module == nullptr) {
      nox_Assert(__LINE__, __FILE_NAME__, nox_AssertStr("Failed to create module #%d!", i));
      failed = 1;
      break;
    }
    s_modules[i] = module;
  }
  if (!failed) {
    // Routing probes each module without a null check, so it may run only on a full table.
    // s_creating is still set, so modules that call back during the probing get the table instead
    // of entering the one-time init again.
    _nox_ParamRoutingBuild(s_modules);
  } else {
    // Undoes a partial creation in reverse order. If module 5 fails, slots 4 down to 0 are
    // destroyed, so a module goes before the lower-numbered ones it was created after.
    for (int i = _nox_MODULE_COUNT - 1; i >= 0; --i) {
      if (s_modules[i] == nullptr) continue;
      _nox::InternalModule *module = s_modules[i];
      // The slot is emptied before the destroying call, so a lookup made during destruction finds
      // null and not a module that is half gone.
      s_modules[i] = nullptr;
      try {
        s_ModuleFactories[i](module);
      } catch (...) {
        (void)CaughtCode();
      }
    }
  }
  s_creating = 0;
  if (_nox_OneTimeInitEnd(token, failed) != 0) FRAME_ASSERT("NOX-Darozu: Startup of internal modules failed!");
  return s_modules;
}

// Empty slots are skipped and each slot is cleared before its module is destroyed, so a second
// call finds nothing to do. An exception from one module is swallowed and the rest are still
// destroyed.
void _nox_InternalModulesDestroy(void) {
  for (int i = _nox_MODULE_COUNT - 1; i >= 0; --i) {
    _nox::InternalModule *module = s_modules[i];
    if (module == nullptr) continue;
    s_modules[i] = nullptr;
    try {
      s_ModuleFactories[i](module);
    } catch (...) {
      (void)CaughtCode();
    }
  }
}

// Runs the destructor but frees nothing; the storage stays with whoever provided it.
void _nox_ModuleDestruct(_nox::InternalModule *module) {
  if (module != nullptr) module->~InternalModule();
}

// Valid only while an exception is being handled, since a bare throw without one ends the program.
// Thrown short, int and long values give the code. A thrown 0 or another type leaves -1, so a
// caught 0 is not mistaken for success.
void _nox_CatchErrorCode(int *code) {
  if (code == nullptr) return;
  *code = -1;
  try {
    throw;
  } catch (short value) {
    if (value != 0) *code = value;
  } catch (int value) {
    if (value != 0) *code = value;
  } catch (long value) {
    if (value != 0) *code = static_cast<int>(value);
  } catch (...) {
  }
}

namespace _nox {

void ModuleStorageCheck(size_t reserved, size_t needed) {
  if (reserved < needed) {
    nox_AssertSometimes(nullptr, 0, nox_LVL_FATAL, __LINE__, __FILE_NAME__, "Insufficient memory size!");
    // The throw keeps a module from being constructed in storage that is too small; if it happens
    // inside a factory, the creation loop catches it and treats the module as failed.
    throw -1;
  }
}

InternalModule *Module(InternalModule **table, unsigned index) {
  if (table == nullptr || index >= _nox_MODULE_COUNT) {
    FRAME_ASSERT("Args!");
    return nullptr;
  }
  if (table[index] == nullptr) FRAME_ASSERT("Module(): NULL module!");
  return table[index];
}

/* ---- The module base -------------------------------------------------------------------- */

InternalModule::InternalModule(const char *moduleName, _nox_ModuleNewsProc_t newsProc, int priority,
                               const uint32_t *subscriptions, uint32_t *idSlot)
    : phase(-1), name(moduleName != nullptr ? moduleName : "<\?\?\?>") {
  int result = 0;
  // A news procedure and a nonzero priority must come together or both be absent, and
  // subscriptions or an id slot make sense only with a procedure. For example, a procedure with
  // priority 0 ends in RaiseError.
  if (moduleName == nullptr || (newsProc == nullptr) != (priority == 0) ||
      (newsProc == nullptr && (subscriptions != nullptr || idSlot != nullptr))) {
    result = -1;
  } else if (newsProc != nullptr) {
    const nox_NewsConsumer_t consumer = {moduleName, "NOX/Darozu:Core"};
    // The context handed to the connection is an InternalModule pointer, so a callback has to cast
    // back through that type first.
    const nox_NewsAddress_t address = {newsProc, this};
    result = Connect(&consumer, &address, static_cast<uint8_t>(priority), subscriptions, idSlot);
  }
  if (result != 0) RaiseError("Constructor failed!", result);
}

InternalModule::~InternalModule() = default;

// The default answers only the settable-list lookup, with an empty list.
int InternalModule::ParamAccess(int selector, int size, void *destination, const void *source) {
  if (selector != _nox_PARAM_SETTABLE_LIST || source != nullptr) return 0;
  // No buffer and size 0 is a size query, answered with the negated size. Any nonzero answer also
  // counts as a claim when the routing is built.
  if (size == 0 && destination == nullptr) return -static_cast<int>(sizeof(_nox_ParamList_t));
  const _nox_ParamList_t empty = {nullptr, 0};
  return _nox_DataRet(&empty, sizeof empty, destination, size);
}

int InternalModule::DoFinishStartup() { return 0; }

int InternalModule::DoShutdownPhase(int /*phase*/) { return 0; }

int InternalModule::FinishStartup() {
  // phase is -1 until startup is finished, so a second call is refused with -1. It moves to 0
  // before the work, so a failed finish cannot be repeated either.
  if (phase >= 0) return -1;
  phase = 0;
  try {
    return DoFinishStartup();
  } catch (...) {
    return CaughtCode();
  }
}

int InternalModule::ShutdownPhase(int number) {
  if (number <= 0) FRAME_ASSERT("ShutdownPhase(): bad phase number!");
  // Phases only move forward: a number already reached returns 0 without calling the module.
  if (number <= phase) return 0;
  phase = static_cast<int8_t>(number);
  int result;
  try {
    result = DoShutdownPhase(number);
  } catch (...) {
    result = CaughtCode();
  }
  // A result of 0 means the module needs no further phase. 127 lies above the phase numbers
  // FullShutdown uses, so later calls fall out at once.
  if (result == 0) phase = 127;
  return result;
}

int InternalModule::FullShutdown() {
  // Resumes after the last phase tried: phase 2 continues with 3, while -1 and 0 both start with
  // 1. With 127 the loop does not run and the result is 0.
  int first = (phase > 0 ? phase : 0) + 1;
  for (int n = first; n <= 4; ++n) {
    int result = ShutdownPhase(n);
    if (result < 0)
      nox_Assert(__LINE__, __FILE_NAME__, nox_AssertStr("%s::ShutdownPhase(%i) failed!", name, n));
    // A positive result asks for the next phase; 0 ends the shutdown and a negative value aborts
    // it. A module that still answers positive at phase 4 gets -1 below.
    if (result <= 0) return result;
  }
  return phase == 127 ? 0 : -1;
}

int InternalModule::ParamInstall(int selector, int size, void *buffer) {
  // The same buffer goes in as destination and source, so the module can read the data and change
  // it in place.
  return ParamAccess(selector, size, buffer, buffer);
}

void InternalModule::RaiseError(const char *text, int code) {
  nox_AssertSometimes(nullptr, 0, nox_LVL_FATAL, __LINE__, __FILE_NAME__,
                      nox_AssertStr("NOX/Darozu: %s Module: %s (error=%d)", name,
                                    text != nullptr ? text : "FATAL ERROR", code));
  // Throws a plain int, so the code survives up to _nox_CatchErrorCode. It does not return, and
  // callers rely on that to leave a constructor.
  throw code;
}

/* ---- Transition modules ----------------------------------------------------------------- */

namespace {

// The news connection of a transition module: its news procedure, given the account copy.
int32_t TransitionForward(void *context, uint32_t newsType, const void *data) {
  // The context was stored as an InternalModule pointer; a direct cast from void to the derived
  // type would be wrong if the base did not lie at offset 0.
  auto *module = static_cast<TransitionModule *>(static_cast<InternalModule *>(context));
  if (module->transitionNews == nullptr) return 0;
  return module->transitionNews(&module->accountCopy, newsType, data);
}

}  // namespace

// connectionId is written by the base's connection (flag bit 0), so it has no initialiser here.
TransitionModule::TransitionModule(const char *moduleName, _nox_StartStopProc_t startStopProc,
                                   _nox_TransitionNewsProc_t newsProc, int priority, int flags)
    : InternalModule(moduleName, newsProc != nullptr ? TransitionForward : nullptr,
                     newsProc != nullptr ? priority : 0, nullptr,
                     (newsProc != nullptr && (flags & 1) != 0) ? &connectionId : nullptr),
      startStop(startStopProc),
      transitionNews(newsProc),
      accountCopy() {
  // Covers the cases where the base was given no id slot. With flags 2 and a news procedure there
  // is a connection, but its id is not kept and this field is 0.
  if (newsProc == nullptr || (flags & 1) == 0) connectionId = 0;
  if (startStop != nullptr) {
    int result = startStop(1);
    // The throw leaves the constructor, so this class's destructor does not run and a failed start
    // is not followed by startStop(0).
    if (result != 0) RaiseError("bad Start", result);
  }
  accountCopy = **this;
}

TransitionModule::~TransitionModule() {
  if (startStop != nullptr) startStop(0);
}

}  // namespace _nox

/* ---- Client initialisation and exit ----------------------------------------------------- */

int _nox_DarozuInit(const nox_DarozuInit_t *init, uint32_t version, uint32_t /*unused*/, const char *file,
                    int line, nox_AtExitRegistrar_t registrar) {
  // Works on a copy, which lets the registrar be filled in and the modules adjust the settings
  // without touching the caller's record.
  nox_DarozuInit_t next;
  if (init != nullptr) std::memcpy(&next, init, sizeof next);
  else std::memset(&next, 0, sizeof next);
  if (version != NOX_DAROZU_INTERFACE_VERSION) _nox_DarozuVersionAssert(version, "Darozu Init", file, line);
  if (s_init.client.exitRegisterProc == nullptr && next.exitRegisterProc == nullptr)
    next.exitRegisterProc = registrar;

  intptr_t token = _nox_OneTimeInitBegin(&s_init.once, nullptr);
  if (token == -1) return -1;
  if (token == 0) {
    // A repeated init is reported against the caller's own file and line and returns 0; the
    // settings it brought are dropped.
    nox_AssertSometimes(nullptr, 0, nox_LVL_ERROR, line, file,
                        nox_AssertStr("%s%s%s", _nox_ProcIDStr(), "nox_DarozuInit() called", " more than once!"));
    return 0;
  }
  s_init.line = line;
  s_init.file = file != nullptr ? file : "";

  nox_AtExitRegistrar_t hookWith =
      next.exitRegisterProc != nullptr ? next.exitRegisterProc : s_init.client.exitRegisterProc;
  // Without a registered exit hook the init ends here with -2, before any module has seen the
  // settings.
  if (hookWith == nullptr || hookWith(ClientAtExit) != 0) return _nox_OneTimeInitEnd(token, -2);
  s_init.exitHooked = 1;
  if (!_nox_TaskingSysStarted()) FRAME_ASSERT("_nox_DarozuInit(): _nox_TaskingSysStarted() isn't!");
  // The modules get the settings in force and the proposed ones side by side, so s_init.client may
  // be overwritten only after this call.
  if (_nox_ModulesSetInit(&s_init.client, &next) != _nox_MODULE_COUNT)
    FRAME_ASSERT("_nox_DarozuInit(): not every module completed the settings!");
  std::memcpy(&s_init.client, &next, sizeof next);
  s_init.defaultsApplied = 1;
  s_init.initialised = 1;
  // The start notification: every module sees the completed settings.
  for (int i = 0; i < _nox_MODULE_COUNT; ++i) {
    if (s_modules[i] != nullptr) s_modules[i]->ParamInstall(nox_DAROZU_STARTED_PARAM, NOX_DAROZU_INIT_SIZE, &s_init.client);
  }
  return _nox_OneTimeInitEnd(token, _nox_NewsInit(&s_init.client));
}

// True once the exit hook is in place, even while the rest of the init is running;
// _nox_DarozuInitQuery tells the two states apart.
int _nox_DarozuInitDone(void) { return s_init.exitHooked && InitQuery() >= 0; }

int _nox_DarozuInitQuery(void) { return InitQuery(); }

const char *_nox_DarozuInitCaller(int *line) {
  if (line != nullptr) *line = s_init.line;
  return s_init.file;
}

uint8_t *_nox_DarozuDefaultsApplied(void) { return &s_init.defaultsApplied; }

int _nox_DarozuVersionAssert(uint32_t version, const char *caller, const char *file, int line) {
  bool plausible;
  // Decides whether file and line can be printed. Versions below 0x20000 get -99 and <BAD ARGS>;
  // those up to 0x21001 are printed as given; above that the pointer and the line must look
  // reasonable. The version itself is split into hex parts, so 0x20103 prints as 2.01.03.
  if (version < 0x20000u) plausible = false;
  else if (version <= 0x21001u) plausible = true;
  else plausible = reinterpret_cast<uintptr_t>(file) > 9999u && line < 9999;
  if (!s_coreStarted.done && !_nox_DarozuEnsureCoreStarted()) FRAME_ASSERT("NOX/Darozu boot initialization failed!");
  if (version == NOX_DAROZU_INTERFACE_VERSION) FRAME_ASSERT("Don't call directly!");
  nox_Assert(__LINE__, __FILE_NAME__,
             nox_AssertStr("NOX/Darozu Version %X.%02X.%02X: %s was called with wrong version %X.%02X.%02X from line "
                           "%d in %s",
                           2u, 0x10u, 0x02u, caller != nullptr ? caller : "", version >> 16, (version >> 8) & 0xFFu,
                           version & 0xFFu, plausible ? line : -99, plausible ? (file ? file : "") : "<BAD ARGS>"));
  return -1;
}

int _nox_DarozuExit(const nox_DarozuExit_t *options) {
  const nox_DarozuExit_t none = {0, 0};
  if (options == nullptr) options = &none;
  // Copied before the exit news goes out, so a handler that changes the caller's options cannot
  // alter the exit code.
  const nox_DarozuExit_t chosen = *options;
  _nox_NewsAtExit("nox_DarozuExit()");
  if (chosen.returnInstead == 0) exit(chosen.exitCode);
  return chosen.exitCode;
}

nox_DarozuInit_t *_nox_GetDarozuInit(int mode) {
  if (!_nox_TaskingSysStarted() || !s_init.initialised) {
    // Mode 0 turns a missing init into null, -1 returns the record quietly as it stands, and other
    // modes assert first.
    if (mode == 0) return nullptr;
    if (mode != -1) FRAME_ASSERT("NOX/Darozu not initialized!");
  }
  return s_init.self;
}

/* ---- Finish-startup and shutdown -------------------------------------------------------- */

int _nox_ModulesFinishStartup(void) {
  for (int i = 0; i < _nox_MODULE_COUNT; ++i) {
    _nox::InternalModule *module = _nox::Module(s_modules, static_cast<unsigned>(i));
    if (module == nullptr) return -1;
    int result = module->FinishStartup();
    // Stops at the first failure and leaves the later modules unstarted. A second full pass fails
    // at module 0 with -1, because its phase is no longer negative.
    if (result != 0) {
      nox_Assert(__LINE__, __FILE_NAME__,
                 nox_AssertStr("Module #%d: %s::FinishStartup() failed!", i, module->name));
      return result;
    }
  }
  return 0;
}

int _nox_ModulesFullShutdown(void) {
  int all = 0;
  for (int i = _nox_MODULE_COUNT - 1; i >= 0; --i) {
    _nox::InternalModule *module = s_modules[i];
    if (module == nullptr) continue;
    int result = module->FullShutdown();
    if (result != 0)
      nox_Assert(__LINE__, __FILE_NAME__, nox_AssertStr("Module #%d: %s::FullShutodwn() failed!", i, module->name));
    // The results are OR-ed so that one failure does not stop the others: the total is 0 only if
    // each module present finished.
    all |= result;
  }
  return all;
}
