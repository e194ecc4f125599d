// The frame's small modules: Semaphores, Strings and General (TCP Darozu is in tcp_darozu.cpp).
#include "int_darozu.h"
#include "nox_strings.h"
#include "nox_task.h"

namespace {

// Defines three modules as thin subclasses that hand their name, callbacks and settings to a
// base-class constructor, plus a factory function for each that defers to a shared template. Two
// of them pass this zero-ended list along with a news handler; the Strings module passes a
// start/stop function instead.
const uint32_t kStartNewsOnly[] = {0x1000001u, 0};

int32_t SemsNews(void *, uint32_t, const void *) { return 0; }

// On the start news the library counts as started: slot 0 holds the answer 1.
int32_t GeneralNews(void *, uint32_t newsType, const void *) {
  // Other news falls through to 0. A failed mark is reported but does not change the result, so
  // the sender still sees 0.
  if (newsType == 0x1000001u) {
    const int32_t started = 1;
    if (_nox_SetFakeQuery(0, &started) != 1) nox_Assert(__LINE__, __FILE_NAME__, "General: start mark failed!");
  }
  return 0;
}

}  // namespace

namespace _nox {

SemsModule::SemsModule() : InternalModule("Semaphores", SemsNews, 1, kStartNewsOnly, nullptr) {}

SemsModule::~SemsModule() {
  _nox_LogInternal("darozu_obj", __FILE_NAME__, __LINE__, nox_LVL_TRACE, "SemsModule destruct\n");
}

// Lets through just a read of the settable list: another selector, a null destination or a
// non-null source (a write) gives 0 without reaching the base class.
int SemsModule::ParamAccess(int selector, int size, void *destination, const void *source) {
  if (selector != _nox_PARAM_SETTABLE_LIST || destination == nullptr || source != nullptr) return 0;
  return InternalModule::ParamAccess(selector, size, destination, source);
}

StringsModule::StringsModule() : TransitionModule("Strings", _nox_StringsSysStartStop, nullptr, 0, 0) {}
StringsModule::~StringsModule() = default;

GeneralModule::GeneralModule() : InternalModule("General", GeneralNews, 19, kStartNewsOnly, nullptr) {}
GeneralModule::~GeneralModule() = default;

}  // namespace _nox

_nox::InternalModule *s_SemsModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::SemsModule>(module);
}
_nox::InternalModule *s_StringsModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::StringsModule>(module);
}
_nox::InternalModule *s_GeneralModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::GeneralModule>(module);
}
