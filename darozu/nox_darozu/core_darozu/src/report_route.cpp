// The reports' way to the alert-box route of the tasking core.
#include "nox_string.h"
#include "report_route.h"

// The alert-box route (tasking core): validates, logs unless logged, filters, shows or queues.
int s_AlertBoxRoute(AlertText &alert, int defaultAnswer, int suppress);

namespace nox_internal {

int RouteAlert(AlertText &text, int defaultAnswer, bool suppress) { return s_AlertBoxRoute(text, defaultAnswer, suppress ? 1 : 0); }

}  // namespace nox_internal
