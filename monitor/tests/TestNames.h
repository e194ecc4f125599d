// Names of the objects that a monitor test shares with its children and with the monitor's code.
#pragma once

#include "tests/support/Child.h"

#include <string>

namespace monitortest {

using TestSupport::Wide;

// A name that no other object of this test run uses, under the "Global\" prefix that the job's
// named objects carry.
inline std::string UniqueName(const std::string& stem) { return TestSupport::UniqueName("Global\\" + stem); }

}  // namespace monitortest
