// The Varu-Ved Log module's object: its named parameters and its place in the module table.
#include <stddef.h>

#include "int_darozu.h"
#include "report.h"

namespace {

// Answers and changes the settings of the log file through one function, ParamAccess, whose
// arguments tell a probe, a lookup and an install apart. The values live in up to three places:
// the shared LogConfig, the init structure and the open log. Where an install concerns the open
// log, that log is asked first and the init structure is written only if it agrees. The init
// structure selector instead merges a new structure with the previous one before it is used.
constexpr char kUnit[] = "nox_misc";

using nox_internal::Log;

uint8_t *InitByte(nox_DarozuInit_t *init, size_t offset) { return reinterpret_cast<uint8_t *>(init) + offset; }

// True also when no log is open: the setting then goes only into the init structure, which the
// start reads when it creates the log.
bool OnOpenLog(int param, uint32_t value) { return nox_internal::VaruVedLogOnOpenLog(param, value); }

// This is the answer to the settable list selector; a new parameter needs an entry here as well as
// a case in ParamAccess.
const int32_t kParams[] = {nox_DAROZU_MIN_LVL_LOG_FILE_PARAM,   nox_DAROZU_TELOG_ENABLE_PARAM,
                           nox_DAROZU_TELOG_OPEN_AS_NEEDED,     nox_DAROZU_TELOG_AUTOFLUSH_LVL,
                           nox_DAROZU_TELOG_AUTOBACKUP_COUNT,   nox_DAROZU_TELOG_MAX_SIZE_THRESHOLD};

}  // namespace

namespace _nox {

VaruVedLogModule::VaruVedLogModule() : InternalModule("Varu-Ved Log", nox_internal::VaruVedLogNews, 7, nullptr, nullptr) {}

VaruVedLogModule::~VaruVedLogModule() = default;

int VaruVedLogModule::ParamAccess(int selector, int size, void *destination, const void *source) {
  nox_internal::LogConfig &c = Log();
  // A probe passes nothing at all and asks only whether the selector is known. A call without a
  // source that is not a probe counts as a lookup.
  const bool probe = size == 0 && destination == nullptr && source == nullptr;
  const bool lookup = source == nullptr && !probe;
  nox_DarozuInit_t *init = _nox_GetDarozuInit(-1);
  switch (selector) {
    case nox_DAROZU_MIN_LVL_LOG_FILE_PARAM: {
      if (probe) return 1;
      if (lookup) return _nox_IntRet(c.fileMinimum, destination, size, 1);
      if (_nox_IsParamInstall(destination, source)) return size;
      int level = c.fileMinimum;
      int taken = LvlSet(&level, source, size);
      if (taken > 0) {
        c.fileMinimum = level;
        // Without this the entry points would go on using the old overallMinimum. If the file's
        // level falls from 5 to 2 while outputMinimum is 5, lines of level 2 to 4 would be dropped
        // before they reach the file.
        nox_internal::LogRecompute();
      }
      return taken;
    }
    case nox_DAROZU_TELOG_ENABLE_PARAM: {
      if (probe) return 1;
      if (lookup) return _nox_BoolRet(init == nullptr || init->logFileDisabled == 0, destination, size);
      if (_nox_IsParamInstall(destination, source)) return size;
      uint8_t v = 0;
      int taken = Bool8Set(&v, source, size);
      if (taken <= 0) return taken;
      return nox_internal::VaruVedLogEnable(v != 0) > 0 ? taken : 0;
    }
    case nox_DAROZU_TELOG_OPEN_AS_NEEDED:
    case nox_DAROZU_TELOG_AUTOFLUSH_LVL:
    case nox_DAROZU_TELOG_AUTOBACKUP_COUNT: {
      if (probe) return 1;
      size_t offset = selector == nox_DAROZU_TELOG_OPEN_AS_NEEDED ? offsetof(nox_DarozuInit_t, logOpenAsNeeded)
                      : selector == nox_DAROZU_TELOG_AUTOFLUSH_LVL ? offsetof(nox_DarozuInit_t, logAutoflushLvl)
                                                                   : offsetof(nox_DarozuInit_t, logAutobackupCount);
      if (lookup) {
        int value = init != nullptr ? *InitByte(init, offset) : 0;
        // The open log's own count is preferred, since the start replaces a 0 in the init
        // structure with 3 and cuts values above 7.
        if (selector == nox_DAROZU_TELOG_AUTOBACKUP_COUNT && c.log != nullptr)
          value = static_cast<int>(nox_VaruVedLogParamLookup(c.log, NOX_TELOG_PARAM_BACKUP_COUNT));
        if (selector == nox_DAROZU_TELOG_OPEN_AS_NEEDED) return _nox_BoolRet(value, destination, size);
        return _nox_IntRet(value, destination, size, 1);
      }
      if (_nox_IsParamInstall(destination, source)) return size;
      int value = 0;
      int taken = selector == nox_DAROZU_TELOG_OPEN_AS_NEEDED ? [&] {
        uint8_t b = 0;
        int t = Bool8Set(&b, source, size);
        value = b;
        return t;
      }()
                                                              : IntSet(&value, source, size, 1);
      if (taken <= 0) return taken;
      // A refusal by the open log returns before the init structure is written, so the two do not
      // drift apart.
      if (selector == nox_DAROZU_TELOG_OPEN_AS_NEEDED && !OnOpenLog(NOX_TELOG_PARAM_OPEN_AS_NEEDED, value)) return 0;
      if (selector == nox_DAROZU_TELOG_AUTOBACKUP_COUNT && !OnOpenLog(NOX_TELOG_PARAM_BACKUP_COUNT, value)) return 0;
      if (_nox_DarozuInitSetInt0(static_cast<int>(offset), 1, value) < 0) return 0;
      // VaruVedLogWrite compares each line's level with this copy, so the change takes effect at
      // the next line.
      if (selector == nox_DAROZU_TELOG_AUTOFLUSH_LVL) c.autoflushLevel = static_cast<uint32_t>(value);
      return taken;
    }
    case nox_DAROZU_TELOG_MAX_SIZE_THRESHOLD: {
      if (probe) return 1;
      if (lookup) {
        uint32_t value = init != nullptr ? init->logMaxSizeThreshold : 0;
        if (c.log != nullptr) value = nox_VaruVedLogParamLookup(c.log, NOX_TELOG_PARAM_MAX_SIZE);
        return _nox_IntRet(static_cast<int>(value), destination, size, 4);
      }
      if (_nox_IsParamInstall(destination, source)) return size;
      uint32_t value = 0;
      int taken = U32Set(&value, source, size, 4);
      if (taken <= 0) return taken;
      if (!OnOpenLog(NOX_TELOG_PARAM_MAX_SIZE, value)) return 0;
      if (_nox_DarozuInitSetInt0(static_cast<int>(offsetof(nox_DarozuInit_t, logMaxSizeThreshold)), 4,
                                 static_cast<int>(value)) < 0)
        return 0;
      return taken;
    }
    case _nox_PARAM_SETTABLE_LIST: {
      if (probe) return -static_cast<int>(sizeof(_nox_ParamList_t));
      if (destination == nullptr || source != nullptr) break;
      // Only the small list structure is local; the array it points to is static and outlives the
      // call.
      const _nox_ParamList_t list = {kParams, static_cast<int32_t>(sizeof kParams / sizeof kParams[0])};
      return _nox_DataRet(&list, sizeof list, destination, size);
    }
    case _nox_PARAM_INIT_STRUCT: {
      if (probe) return 1;
      if (destination == nullptr || destination == source) break;
      nox_DarozuInit_t *next = static_cast<nox_DarozuInit_t *>(destination);
      const nox_DarozuInit_t *previous = static_cast<const nox_DarozuInit_t *>(source);
      if (previous != nullptr) {
        // Zero counts as not given in these fields, so the previous value is carried over. A
        // previous logFileDisabled of 1 therefore survives a new structure that has 0 there.
        if (next->logFileDisabled == 0) next->logFileDisabled = previous->logFileDisabled;
        if (next->fileMinimum == 0) next->fileMinimum = previous->fileMinimum;
        if (next->logOpenAsNeeded == 0) next->logOpenAsNeeded = previous->logOpenAsNeeded;
        if (next->logAutoflushLvl == 0) next->logAutoflushLvl = previous->logAutoflushLvl;
        if (next->logAutobackupCount == 0) next->logAutobackupCount = previous->logAutobackupCount;
        if (next->logMaxSizeThreshold == 0) next->logMaxSizeThreshold = previous->logMaxSizeThreshold;
      }
      if (next->simpleCoreUseOnly && next->logFileDisabled == 0) next->logFileDisabled = 1;
      // The default comes after the merge; set earlier, it would hide the previous structure's
      // level.
      if (next->logAutoflushLvl == 0) next->logAutoflushLvl = nox_LVL_ERROR;
      c.autoflushLevel = next->logAutoflushLvl;
      return NOX_DAROZU_INIT_SIZE;
    }
    default:
      break;
  }
  // An unknown selector is a plain 0 for a probe, while a real lookup or install that gets this
  // far can raise the assertion.
  if (probe) return 0;
  if ((destination == nullptr && source == nullptr) || _nox_IsParamInstall(destination, source)) return 0;
  nox_Assert(__LINE__, kUnit, "VaruVedLogModule::ParamAccess(): bad selector!");
  return 0;
}

}  // namespace _nox

_nox::InternalModule *s_VaruVedLogModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::VaruVedLogModule>(module);
}
