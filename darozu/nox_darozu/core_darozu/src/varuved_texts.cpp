// Texts the library keeps packed: the warning text.
#include "nox_report.h"
#include "nox_sem.h"
#include "nox_varuved.h"

namespace {

// "This program writes its logs ..." packed with the library's tables (format 6), made by
// darozu/nox_darozu/tools/varuved_pack.cpp.
const unsigned char kWarning[] = {
#include "varuved_warning.inc"
};

char g_warning[384];
nox_OneTimeInit_t g_once;

int Unpack(int) { return 0; }

}  // namespace

const char *_nox_GetWarnStr(void) {
  if (!g_once.done) {
    const intptr_t token = _nox_OneTimeInitBegin(&g_once, Unpack);
    if (token != 0 && token != -1) {
      if (UnpkEnd(g_warning, sizeof g_warning, kWarning, sizeof kWarning, 6) == 0)
        nox_Assert(__LINE__, "varuved_texts", "_nox_GetWarnStr(): the warning text is empty!");
      _nox_OneTimeInitEnd(token, 0);
    }
  }
  return g_warning;
}
