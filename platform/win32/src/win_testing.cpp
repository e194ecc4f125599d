// Helpers for tests that drive windows: waiting for a window of any process.
#include <poll.h>

#include "win_local.h"

using namespace w32::win;

extern "C" {

HWND W32WaitForWindow(LPCWSTR caption, LPCWSTR className, HWND parent, DWORD timeoutMs) {
    // INFINITE becomes the largest deadline, so the time check below does not end the wait. That
    // check comes after a scan, so a timeout of 0 still looks through the table once.
    const uint64_t deadline = timeoutMs == INFINITE ? UINT64_MAX : NowMs() + timeoutMs;
    const std::u16string wantedClass = className ? w32::FoldCase(className) : std::u16string();
    const uint32_t wantedParent = HandleValue(parent);
    auto self = CurrentQueue();
    for (;;) {
        {
            TableLock t;
            if (!t) return nullptr;  // the lock's error
            for (uint32_t i = 1; i < kSlotCount; ++i) {
                const SharedWindow& s = t->slots[i];
                if (s.handle == 0 || (s.flags & kDestroying)) continue;
                if (caption && TextOf(s.text, kTextChars) != std::u16string_view(caption)) continue;
                if (className && w32::FoldCase(TextOf(s.className, kClassChars)) != wantedClass) continue;
                if (parent && s.parent != wantedParent && s.owner != wantedParent) continue;
                // The fields matched, but the process of that slot may have ended; FindSlot checks
                // this and frees such a slot, so the search goes on instead of returning a dead
                // handle.
                if (FindSlot(t.operator->(), s.handle)) return ToHwnd(s.handle);
            }
        }
        ServeSent(*self);
        if (NowMs() >= deadline) break;
        // The wait lasts 10 ms at most, since a new table entry does not wake this queue.
        pollfd p{self->Fd(), POLLIN, 0};
        ::poll(&p, 1, 10);
        if (p.revents) self->Drain();
    }
    ::SetLastError(ERROR_TIMEOUT);
    return nullptr;
}

}  // extern "C"
