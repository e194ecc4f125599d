// The library frame's names that are not built yet: client initialisation and exit, the module
// table, the modules' base classes and the modules of the core. Each answers its failure value
// and says once that it is not available (pending.h); a module object is left empty.
#include <cstring>

#include "int_darozu.h"
#include "pending.h"

int _nox_DarozuBootInit(int /*query*/) {
  NOX_NOT_AVAILABLE();
  return 1;
}

int _nox_DarozuInit(const nox_DarozuInit_t * /*init*/, uint32_t /*version*/, uint32_t /*unused*/,
                    const char * /*file*/, int /*line*/, nox_AtExitRegistrar_t /*registrar*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int _nox_DarozuVersionAssert(uint32_t /*version*/, const char * /*caller*/, const char * /*file*/,
                             int /*line*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

// Ends nothing: there is no news system to shut down yet, and the caller learns that.
int _nox_DarozuExit(const nox_DarozuExit_t * /*options*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

nox_DarozuInit_t *_nox_GetDarozuInit(int /*mode*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

int _nox_DarozuInitDone(void) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int _nox_ModulesSetInit(nox_DarozuInit_t * /*current*/, nox_DarozuInit_t * /*next*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int _nox_ModulesFinishStartup(void) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int _nox_ModulesFullShutdown(void) {
  NOX_NOT_AVAILABLE();
  return -1;
}

void _nox_InternalModulesDestroy(void) { NOX_NOT_AVAILABLE(); }

_nox::InternalModule **_nox_InternalModules(void) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

void _nox_ModuleDestruct(_nox::InternalModule * /*module*/) { NOX_NOT_AVAILABLE(); }

void _nox_CatchErrorCode(int *code) {
  NOX_NOT_AVAILABLE();
  if (code != nullptr) *code = -1;
}

namespace _nox {

InternalModule *Module(InternalModule ** /*table*/, unsigned /*index*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

InternalModule::InternalModule(const char *moduleName, _nox_ModuleNewsProc_t /*newsProc*/,
                               int /*priority*/, const uint32_t * /*subscriptions*/,
                               uint32_t * /*idSlot*/)
    : phase(-1), name(moduleName != nullptr ? moduleName : "<\?\?\?>") {
  NOX_NOT_AVAILABLE();
}

InternalModule::~InternalModule() = default;

int InternalModule::ParamAccess(int /*selector*/, int /*size*/, void * /*destination*/,
                                const void * /*source*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int InternalModule::DoFinishStartup() {
  NOX_NOT_AVAILABLE();
  return -1;
}

int InternalModule::DoShutdownPhase(int /*phase*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int InternalModule::FinishStartup() {
  NOX_NOT_AVAILABLE();
  return -1;
}

int InternalModule::ShutdownPhase(int /*phase*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int InternalModule::FullShutdown() {
  NOX_NOT_AVAILABLE();
  return -1;
}

int InternalModule::ParamInstall(int /*selector*/, int /*size*/, void * /*buffer*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

// Raising is what the caller asked for: the code still goes up as the error.
void InternalModule::RaiseError(const char * /*text*/, int code) {
  NOX_NOT_AVAILABLE();
  throw code;
}

TransitionModule::TransitionModule(const char *moduleName, _nox_StartStopProc_t /*startStop*/,
                                   _nox_TransitionNewsProc_t /*newsProc*/, int /*priority*/,
                                   int /*flags*/)
    : InternalModule(moduleName, nullptr, 0, nullptr, nullptr),
      startStop(nullptr),
      transitionNews(nullptr),
      accountCopy(),
      connectionId(0) {
  NOX_NOT_AVAILABLE();
}

TransitionModule::~TransitionModule() = default;

SemsModule::SemsModule() : InternalModule("Semaphores", nullptr, 0, nullptr, nullptr) {
  NOX_NOT_AVAILABLE();
}
SemsModule::~SemsModule() = default;
int SemsModule::ParamAccess(int /*selector*/, int /*size*/, void * /*destination*/,
                            const void * /*source*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

CoreUtilModule::CoreUtilModule() : InternalModule("Core Utils", nullptr, 0, nullptr, nullptr) {
  NOX_NOT_AVAILABLE();
}
CoreUtilModule::~CoreUtilModule() = default;
int CoreUtilModule::ParamAccess(int /*selector*/, int /*size*/, void * /*destination*/,
                                const void * /*source*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

CPUInfoModule::CPUInfoModule() : InternalModule("CPU Info", nullptr, 0, nullptr, nullptr) {
  NOX_NOT_AVAILABLE();
}
CPUInfoModule::~CPUInfoModule() = default;

TimersModule::TimersModule() : InternalModule("Timers", nullptr, 0, nullptr, nullptr) {
  NOX_NOT_AVAILABLE();
}
TimersModule::~TimersModule() = default;
int TimersModule::DoFinishStartup() {
  NOX_NOT_AVAILABLE();
  return -1;
}
int TimersModule::DoShutdownPhase(int /*phase*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

StringsModule::StringsModule() : TransitionModule("Strings", nullptr, nullptr, 0, 0) {
  NOX_NOT_AVAILABLE();
}
StringsModule::~StringsModule() = default;

DarozuModule::DarozuModule()
    : InternalModule("Darozu Core", nullptr, 0, nullptr, nullptr),
      bgBooted(0),
      bgStage(255),
      shutdownOnLastDrop(0),
      dnsSearchList(),
      buildVersion(0),
      versionText(),
      procLookupHook(nullptr),
      newsConnectionId(0),
      bootStamp(),
      libHandle(nullptr),
      libUseCount(0),
      paramTable(),
      paramCount(0) {
  NOX_NOT_AVAILABLE();
}
DarozuModule::~DarozuModule() = default;
int DarozuModule::ParamAccess(int /*selector*/, int /*size*/, void * /*destination*/,
                              const void * /*source*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

TCPDarozuModule::TCPDarozuModule() : TransitionModule("TCP Darozu", nullptr, nullptr, 0, 0) {
  NOX_NOT_AVAILABLE();
}
TCPDarozuModule::~TCPDarozuModule() = default;

GeneralModule::GeneralModule() : InternalModule("General", nullptr, 0, nullptr, nullptr) {
  NOX_NOT_AVAILABLE();
}
GeneralModule::~GeneralModule() = default;

}  // namespace _nox

#define NOX_PENDING_FACTORY(name)                                     \
  _nox::InternalModule *name(_nox::InternalModule * /*module*/) { \
    NOX_NOT_AVAILABLE();                                              \
    return nullptr;                                                   \
  }

NOX_PENDING_FACTORY(s_SemsModuleFactory)
NOX_PENDING_FACTORY(s_CoreUtilModuleFactory)
NOX_PENDING_FACTORY(s_CPUInfoModuleFactory)
NOX_PENDING_FACTORY(s_TimersModuleFactory)
NOX_PENDING_FACTORY(s_StringsModuleFactory)
NOX_PENDING_FACTORY(s_DarozuModuleFactory)
NOX_PENDING_FACTORY(s_TCPDarozuModuleFactory)
NOX_PENDING_FACTORY(s_GeneralModuleFactory)

namespace _nox {
void ModuleStorageCheck(size_t reserved, size_t needed) {
  if (reserved < needed) throw -1;
}
}  // namespace _nox
