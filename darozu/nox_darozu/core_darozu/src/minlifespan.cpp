// Module #3, "EnsureMinLibLifespan": at least 400 ms pass between the construction of the library's
// modules and the end of the news shutdown, so that a client which starts the library and leaves
// at once does not tear it down while its own threads are still settling.
#include <cstdint>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_misc.h"

namespace {

constexpr uint32_t kLifespanMs = 400;

// 2 at load; each call that lowers it waits for the period. Written by the library's start-up
// and shutdown only, which run one at a time.
int32_t s_lifespanLevel = 2;
// A zero-filled record is ready; its first wait passes at once and starts the period.
nox_MinPeriodic_t s_lifespanPeriod;

}  // namespace

int s_EnsureMinLibLifespan(int32_t level) {
  if (level >= s_lifespanLevel || level < -1) return 0;
  if (level == 0) {
    nox_Assert(__LINE__, __FILE_NAME__, "UNEXPECTED!");
    return -1;
  }
  s_lifespanLevel = level;
  int result = nox_MinPeriodicActionWait(&s_lifespanPeriod, nullptr, nullptr, kLifespanMs) < 0 ? -1 : 0;
  if (level < 0) nox_MinPeriodic_Free(&s_lifespanPeriod);
  return result;
}

namespace _nox {

MinLifespanModule::MinLifespanModule() : InternalModule("EnsureMinLibLifespan", nullptr, 0, nullptr, nullptr) {
  const int result = s_EnsureMinLibLifespan(1);
  if (result != 0) RaiseError("bad s_EnsureMinLibLifespan(+1)", result);
}

MinLifespanModule::~MinLifespanModule() { FullShutdown(); }

int MinLifespanModule::DoFinishStartup() { return s_EnsureMinLibLifespan(2); }

int MinLifespanModule::DoShutdownPhase(int phase) { return s_EnsureMinLibLifespan(phase); }

}  // namespace _nox

_nox::InternalModule *s_MinLifespanModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::MinLifespanModule>(module);
}
