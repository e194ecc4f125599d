#include "pending.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

#include "win32.h"

namespace nox_internal {

namespace {

constexpr DWORD kNotImplemented = 120;  // ERROR_CALL_NOT_IMPLEMENTED

}  // namespace

void NotAvailable(const char *name) {
  // Never destroyed: names are still told from at-exit hooks that run after static destructors.
  static std::mutex *lock = new std::mutex;
  static std::set<std::string> *told = new std::set<std::string>;
  bool first;
  try {
    std::lock_guard<std::mutex> guard(*lock);
    first = told->insert(name).second;
  } catch (...) {
    first = true;  // telling twice is better than not at all
  }
  if (first) {
    char line[256];
    int n = std::snprintf(line, sizeof line, "nox_darozu: %s is not available yet\n", name);
    if (n > 0) {
      ssize_t written = ::write(STDERR_FILENO, line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
      (void)written;
    }
  }
  SetLastError(kNotImplemented);
}

}  // namespace nox_internal
