// Inside the library: where the reports hand their alert texts, and the prologue of every report.
#pragma once

class AlertText;

namespace nox_internal {

// Hands an alert text to the alert-box route: the answer (1 OK/Retry/Yes/Try Again, 2 Abort/No,
// 3 Cancel, 0 Ignore/Continue, -1 failure), or defaultAnswer when the box is not shown.
int RouteAlert(AlertText &text, int defaultAnswer, bool suppress);

// The first step of every report: completes the client settings with the modules' defaults so
// that the thresholds hold them, until the library knows the client initialisation is complete.
void ReportPrologue();

}  // namespace nox_internal
