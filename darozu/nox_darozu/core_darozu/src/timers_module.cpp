// Module #7, Timers: its name and its news settings (priority 4, no subscriptions).
#include "int_darozu.h"

namespace {

int32_t TimersNews(void *, uint32_t, const void *) { return 0; }

}  // namespace

namespace _nox {

TimersModule::TimersModule() : InternalModule("Timers", TimersNews, 4, nullptr, nullptr) {}
TimersModule::~TimersModule() = default;
int TimersModule::DoFinishStartup() { return 0; }
int TimersModule::DoShutdownPhase(int /*phase*/) { return 0; }

}  // namespace _nox

_nox::InternalModule *s_TimersModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::TimersModule>(module);
}
