// Module #7, Timers: priority 4, no subscriptions. Its construction reads the performance
// counter's frequency and measures the time-stamp counter briefly; finish-startup asks for the
// accurate background measurement; stop and shut-down news run its two shutdown phases.
#include "cpu_timer_internal.h"

namespace {

constexpr uint32_t kStopNews = 0x1000004u;
constexpr uint32_t kShutDownNews = 0x1000005u;

int32_t TimersNews(void *context, uint32_t type, const void *) {
  auto *module = static_cast<_nox::InternalModule *>(context);
  if (type == kStopNews) {
    nox_internal::TimersTrace("Q");
    return module->ShutdownPhase(1);
  }
  if (type == kShutDownNews) {
    nox_internal::TimersTrace("q");
    return module->ShutdownPhase(2);
  }
  return 0;
}

}  // namespace

namespace _nox {

TimersModule::TimersModule() : InternalModule("Timers", TimersNews, 4, nullptr, nullptr) {
  int error = nox_internal::TimersStart();
  if (error != 0) RaiseError("TimersModule init failed", error);
}

TimersModule::~TimersModule() { nox_internal::TimersStop(); }

int TimersModule::DoFinishStartup() { return nox_internal::TimersFinishStartup(); }

int TimersModule::DoShutdownPhase(int phase) { return nox_internal::TimersShutdownPhase(phase); }

}  // namespace _nox

_nox::InternalModule *s_TimersModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::TimersModule>(module);
}
