// The switch that starts a test program as one of its children (Child.h), on its own for what
// must know a child without the substitute's headers.
#pragma once

namespace TestSupport {

inline constexpr char kChildSwitch[] = "--test-child";

}  // namespace TestSupport
