// The Darozu Core module's exported names that are not built yet: baseline texts and the library
// kit's procedures. Each answers its failure value (pending.h).
#include "nox_darozu.h"
#include "pending.h"

const char *nox_DarozuGetBaselineVersion(int /*selection*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

int s_LibOwnerUse(nox_DarozuKit_t * /*kit*/, const char * /*libraryName*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int s_LibOwnerDrop(nox_DarozuKit_t * /*kit*/, int /*force*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int s_BootedHereSince(const uint32_t * /*stamp*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}
