// Process, privilege and debugger queries and the packed-text reader, not built yet. Each
// answers its failure value (pending.h); a reader made meanwhile holds nothing.
#include <cstring>

#include "nox_internals.h"
#include "pending.h"

int nox_IsService(void) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_HasAdminPrivs(void) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_CheckDebugger(void) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_SetDebugger(int /*debugger*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

namespace _nox {

UnpkReader::UnpkReader(const void * /*data*/, uint32_t /*size*/, uint8_t /*format*/)
    : source_(), reader_(nullptr), result_(-1) {
  NOX_NOT_AVAILABLE();
}

UnpkReader::~UnpkReader() = default;

int UnpkReader::Close() {
  NOX_NOT_AVAILABLE();
  return -1;
}

}  // namespace _nox
