// The packed-text reader's record reads, not built yet: nothing is read (pending.h).
#include "nox_internals.h"
#include "pending.h"

namespace _nox {

int UnpkReader::Read(char *buffer, int size) {
  NOX_NOT_AVAILABLE();
  if (buffer != nullptr && size > 0) buffer[size - 1] = '\0';
  return -1;
}

int UnpkReader::MatchPrefix(const char * /*text*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int UnpkReader::ReadList(int /*count*/, char ** /*buffers*/, int /*fixedLength*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

}  // namespace _nox
