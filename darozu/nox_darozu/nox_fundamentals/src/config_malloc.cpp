// Statistics of the process heap, for leak hunting in long runs.
#include <malloc.h>

#include "nox_config.h"
#include "nox_task.h"

// Gives free memory back to the system first. glibc counts free chunks and directly mapped blocks
// but keeps no count of the chunks in use inside its arenas: the block counts are therefore the
// free chunks plus the mapped blocks (total) and the mapped blocks (occupied); the space figures
// are exact.
void nox_MallocCheck(void) {
  malloc_trim(0);
  struct mallinfo2 mi = mallinfo2();
  size_t freeBlocks = mi.ordblks + mi.smblks;
  size_t totalSpace = mi.arena + mi.hblkhd;
  size_t usedSpace = mi.uordblks + mi.hblkhd;
  size_t usedBlocks = mi.hblks;
  _nox_LogInternal("darozu_obj", __FILE__, __LINE__, 3, "MALLOC: total blocks=%d space=%d, occupied blocks=%d space=%d\n",
                   static_cast<int>(freeBlocks + usedBlocks), static_cast<int>(totalSpace),
                   static_cast<int>(usedBlocks), static_cast<int>(usedSpace));
}
