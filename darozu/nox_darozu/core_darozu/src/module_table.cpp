// The module table's factories in slot order. The table is constant; each factory builds its
// module in static storage of its own (int_darozu.h, StaticModuleFactory).
#include "int_darozu.h"

namespace {

// Stands in slot 10 until the log outputs' unit brings the real Varu-Ved Log module: a news
// consumer at the module's priority that owns the module's parameters and takes no value.
class VaruVedLogPlaceholder : public _nox::InternalModule {
 public:
  VaruVedLogPlaceholder() : InternalModule("Varu-Ved Log", &News, 7, nullptr, nullptr) {}
  static int32_t News(void *, uint32_t, const void *) { return 0; }
  int ParamAccess(int selector, int size, void *destination, const void *source) override {
    const bool owned = selector == nox_DAROZU_MIN_LVL_LOG_FILE_PARAM ||
                       (selector >= nox_DAROZU_TELOG_ENABLE_PARAM && selector <= nox_DAROZU_TELOG_MAX_SIZE_THRESHOLD);
    if (size == 0 && destination == nullptr && source == nullptr && owned) return 1;
    if (selector == _nox_PARAM_INIT_STRUCT) return size == NOX_DAROZU_INIT_SIZE ? size : 0;
    if (selector == _nox_PARAM_SETTABLE_LIST && source == nullptr) {
      static const int32_t kSettable[] = {4, 27, 28, 29, 30, 31};
      const _nox_ParamList_t list = {kSettable, 6};
      return _nox_DataRet(&list, sizeof list, destination, size);
    }
    return owned ? 0 : InternalModule::ParamAccess(selector, size, destination, source);
  }
};

}  // namespace

__attribute__((weak)) _nox::InternalModule *s_VaruVedLogModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<VaruVedLogPlaceholder>(module);
}

const _nox::ModuleFactory_t s_ModuleFactories[_nox_MODULE_COUNT] = {
    s_TaskingCoreModuleFactory,  // 0  "Tasking Core"
    s_SemsModuleFactory,         // 1  "Semaphores"
    s_TaskingModuleFactory,      // 2  "Tasking"
    s_MinLifespanModuleFactory,  // 3  "EnsureMinLibLifespan"
    s_CoreUtilModuleFactory,     // 4  "Core Utils"
    s_CPUInfoModuleFactory,      // 5  "CPU Info"
    s_FileIOModuleFactory,       // 6  "File I/O"
    s_TimersModuleFactory,       // 7  "Timers"
    s_StringsModuleFactory,      // 8  "Strings"
    s_DarozuModuleFactory,       // 9  "Darozu Core"
    s_VaruVedLogModuleFactory,   // 10 "Varu-Ved Log"
    s_TCPDarozuModuleFactory,    // 11 "TCP Darozu"
    s_GeneralModuleFactory,      // 12 "General"
};
