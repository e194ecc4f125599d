// Module #5, CPU Info: it takes no news; its construction fills the processor table.
#include "cpu_timer_internal.h"

namespace _nox {

CPUInfoModule::CPUInfoModule() : InternalModule("CPU Info", nullptr, 0, nullptr, nullptr) {
  nox_internal::CPUInfoStartStop(1);
}

CPUInfoModule::~CPUInfoModule() = default;

}  // namespace _nox

_nox::InternalModule *s_CPUInfoModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::CPUInfoModule>(module);
}
