// Module #5, CPU Info: its name and its news settings (it takes no news).
#include "int_darozu.h"

namespace _nox {

CPUInfoModule::CPUInfoModule() : InternalModule("CPU Info", nullptr, 0, nullptr, nullptr) {}
CPUInfoModule::~CPUInfoModule() = default;

}  // namespace _nox

_nox::InternalModule *s_CPUInfoModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::CPUInfoModule>(module);
}
