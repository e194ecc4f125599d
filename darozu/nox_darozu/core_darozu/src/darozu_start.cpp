// Start of the library core on first use. Until the library frame and its modules are built
// there is nothing to start: the core counts as available, with no module yet.
#include "nox_darozu.h"

int _nox_DarozuEnsureCoreStarted(void) { return 1; }
