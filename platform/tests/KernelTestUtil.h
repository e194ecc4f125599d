// Helpers of the kernel-object, mapping and process tests: unique object names and starting
// this test program as a child process (tests/support/Child.h).
#pragma once

#include "tests/support/Child.h"
#include "TestText.h"
#include "win32.h"

namespace w32test {

using TestSupport::UniqueName;
using TestSupport::Wide;

}  // namespace w32test
