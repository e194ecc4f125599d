// The bound on how long a test waits for a child that boots the library, uses it and lets it go.
#pragma once

#include "tests/support/TimeScale.h"

namespace darozu_test {

// A bound against a hang only, which a busy machine never reaches: the child's exit (with its
// check for leaks under the sanitizers) included, grown by the sanitizer build's scale.
inline unsigned ChildHangGuardMs() { return static_cast<unsigned>(TestSupport::Scaled(30000)); }

}  // namespace darozu_test
