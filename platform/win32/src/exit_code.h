// Exit codes wider than the 8 bits a Linux process hands its parent: ExitProcess leaves the full
// code for the parent that started the process through CreateProcessW.
#pragma once

#include <sys/types.h>

#include "w32types.h"

namespace w32 {

// Called when the parent has reaped the child with the low byte `status`: the full code that
// the child left, when its low byte agrees, replaces *code; the note is removed either way.
void TakeFullExitCode(pid_t pid, int status, DWORD* code);

}  // namespace w32
