// Tasks, locks, texts, log lines, thread-local data, alerts, asynchronous queries, catch
// points, processes, the time stamp and the bit scans.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_task.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

int _nox_LogAlert(const char *name, const char *text, const AlertLogSite *site) {
  NotAvailable("_nox_LogAlert");
  return -1;
}

int nox_AlertBox(const char *format, ...) {
  NotAvailable("nox_AlertBox");
  return -1;
}

int nox_AlertBoxEx(const nox_AlertBoxParams_t *params, const char *format, ...) {
  NotAvailable("nox_AlertBoxEx");
  return -1;
}

namespace _nox {

AlertBoxFilters::~AlertBoxFilters() {
  NotAvailable("_nox::AlertBoxFilters::~AlertBoxFilters");
}

bool AlertBoxFilters::Install() {
  NotAvailable("_nox::AlertBoxFilters::Install");
  return false;
}

bool AlertBoxFilters::Uninstall() {
  NotAvailable("_nox::AlertBoxFilters::Uninstall");
  return false;
}

AlertBoxFilters::AlertBoxFilters(uint8_t minLevel) {
  NotAvailable("_nox::AlertBoxFilters::AlertBoxFilters");
}

}  // namespace _nox
