// Files as far as the library's frame needs them: the File I/O module and path components.
#include <cstring>

#include "int_darozu.h"
#include "nox_file.h"
#include "nox_fileutil.h"

namespace {

// The file procedures installed by a file-system extension.
void *s_fileProcs = nullptr;
nox_FileIOHooks_t s_fileProcTable = {};

}  // namespace

namespace _nox {

FileIOModule::FileIOModule() : InternalModule("File I/O", nullptr, 0, nullptr, nullptr), ordinalNotified(0) {}

FileIOModule::~FileIOModule() = default;

int FileIOModule::ParamAccess(int selector, int size, void *destination, const void *source) {
  // A call with no size, destination or source only asks whether the selector is known; the cases
  // that support this answer 1 without touching any state.
  const bool probe = size == 0 && destination == nullptr && source == nullptr;
  // Install notices are handled before the switch, so a selector that arrives in that form never
  // reaches the cases below. Just the application ordinal leaves a trace; the answer is 0 either
  // way.
  if (_nox_IsParamInstall(destination, source)) {
    if (selector == nox_DAROZU_APPLICATION_ORDINAL_PARAM) ordinalNotified = 1;
    return 0;
  }
  switch (selector) {
    case _nox_PARAM_SETTABLE_LIST:
      return InternalModule::ParamAccess(selector, size, destination, source);
    case _nox_PARAM_INIT_STRUCT:
      if (probe) return 1;
      // The structure is written only when the caller's size matches exactly, since another size
      // would mean another layout; otherwise 0 reports that nothing was done.
      if (size == NOX_DAROZU_INIT_SIZE && destination != nullptr) {
        auto *next = static_cast<nox_DarozuInit_t *>(destination);
        if (next->simpleCoreUseOnly) _nox_U8SetDefault(&next->useOSTmp, 1);
        return NOX_DAROZU_INIT_SIZE;
      }
      return 0;
    case _nox_PARAM_FILE_PROCS:
      if (probe) return 1;
      // The direction follows from the source: null reads the stored pointer out, anything else
      // replaces it. The procedure table below works the same way.
      if (source == nullptr) return _nox_ExactRet(&s_fileProcs, sizeof s_fileProcs, destination, size);
      return _nox_ExactSet(&s_fileProcs, sizeof s_fileProcs, source, size);
    case _nox_PARAM_FILE_PROC_TABLE:
      if (probe) return 1;
      if (source == nullptr) return _nox_ExactRet(&s_fileProcTable, sizeof s_fileProcTable, destination, size);
      return _nox_ExactSet(&s_fileProcTable, sizeof s_fileProcTable, source, size);
    case _nox_PARAM_EXECUTABLE_FLAG:
      if (probe) return 1;
      // This flag can be read but not set: a call that brings a source gets 0.
      if (source != nullptr) return 0;
      return _nox_BoolRet(0, destination, size);
    default:
      return 0;
  }
}

}  // namespace _nox

_nox::InternalModule *s_FileIOModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::FileIOModule>(module);
}
