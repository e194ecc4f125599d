// The reports' way to the alert-box route.
#include "nox_string.h"
#include "nox_task.h"
#include "report.h"
#include "report_route.h"
#include "winuser.h"

namespace nox_internal {

namespace {

UINT Style(const AlertText &text) {
  const unsigned kind = text.Kind();
  UINT style = (kind & 0x38u) == 0x30u ? MB_ABORTRETRYIGNORE : MB_OK;
  unsigned icon = kind & 7u;
  if (icon == 0) icon = text.Level() <= 3 ? 1 : text.Level() <= 5 ? 2 : 3;
  style |= icon == 1 ? MB_ICONINFORMATION : icon == 2 ? MB_ICONEXCLAMATION : MB_ICONSTOP;
  return style;
}

int Answer(int id) {
  switch (id) {
    case IDOK:
    case IDRETRY:
    case IDYES:
    case IDTRYAGAIN:
      return 1;
    case IDABORT:
    case IDNO:
      return 2;
    case IDCANCEL:
      return 3;
    case IDIGNORE:
    case IDCONTINUE:
      return 0;
    default:
      return -1;
  }
}

}  // namespace

int RouteAlert(AlertText &text, int defaultAnswer, bool suppress) {
  if (!text.IsValid()) {
    nox_Assert(__LINE__, "nox_internals", "Invalid alertBox parameter(s)!");
    return -1;
  }
  if (!text.LevelFlag()) nox_LvlLog(-static_cast<int>(text.Level()), "%s\n", text.Str());
  if (suppress) return defaultAnswer;
  // No asynchronous alert task runs: urgent boxes are shown at once, the others dropped.
  if (text.UrgencyClass() == 192) return defaultAnswer;
  char title[128];
  const char *caption = text.TitleStr();
  if (caption[0] == 0 && _nox_AlertTitleDefault(text.Level(), title, sizeof title) > 0) caption = title;
  return Answer(MessageBoxA(nullptr, text.Str(), caption, Style(text)));
}

}  // namespace nox_internal
