// What the property sheet and its tab control share.
#pragma once

#include "prsht.h"

namespace w32 {

// Registers "SysTabControl32" in this process (once).
void RegisterTabControl();
// How far the tab control's display area lies inside its window, for a strip of that height.
RECT TabDisplayInsets(int stripHeight);

}  // namespace w32
