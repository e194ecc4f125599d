// Critical sections: a futex lock word with the holder's thread id beside it, so that the holder
// may enter again without touching the word.
#include "synchapi.h"

#include "shm.h"

#include <climits>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr DWORD kDefaultSpin = 4000;

DWORD Self() { return static_cast<DWORD>(w32::kern::CurrentTid()); }

DWORD Owner(const CRITICAL_SECTION* cs) { return __atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED); }

bool TryLockWord(CRITICAL_SECTION* cs) {
    LONG expected = 0;
    return __atomic_compare_exchange_n(&cs->LockWord, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

void Acquired(CRITICAL_SECTION* cs) {
    __atomic_store_n(&cs->OwningThread, Self(), __ATOMIC_RELAXED);
    cs->RecursionCount = 1;
}

}  // namespace

extern "C" {

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    InitializeCriticalSectionAndSpinCount(lpCriticalSection, kDefaultSpin);
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
    lpCriticalSection->LockWord = 0;
    lpCriticalSection->OwningThread = 0;
    lpCriticalSection->RecursionCount = 0;
    lpCriticalSection->SpinCount = dwSpinCount;
    return TRUE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    CRITICAL_SECTION* cs = lpCriticalSection;
    // Only the holder finds its own id there, so the test needs no lock.
    if (Owner(cs) == Self()) {
        ++cs->RecursionCount;
        return;
    }
    for (ULONG_PTR spin = 0; spin < cs->SpinCount; ++spin) {
        if (__atomic_load_n(&cs->LockWord, __ATOMIC_RELAXED) == 0 && TryLockWord(cs)) {
            Acquired(cs);
            return;
        }
        __builtin_ia32_pause();
    }
    if (!TryLockWord(cs)) {
        // 2 tells the holder that someone may sleep; whoever takes the word that way keeps the 2,
        // since other sleepers may remain.
        while (__atomic_exchange_n(&cs->LockWord, 2, __ATOMIC_ACQUIRE) != 0)
            ::syscall(SYS_futex, &cs->LockWord, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    }
    Acquired(cs);
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    CRITICAL_SECTION* cs = lpCriticalSection;
    if (Owner(cs) == Self()) {
        ++cs->RecursionCount;
        return TRUE;
    }
    if (!TryLockWord(cs)) return FALSE;
    Acquired(cs);
    return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    CRITICAL_SECTION* cs = lpCriticalSection;
    // A thread that does not hold it has nothing to leave.
    if (Owner(cs) != Self() || cs->RecursionCount <= 0) return;
    if (--cs->RecursionCount > 0) return;
    __atomic_store_n(&cs->OwningThread, 0, __ATOMIC_RELAXED);
    if (__atomic_exchange_n(&cs->LockWord, 0, __ATOMIC_RELEASE) == 2)
        ::syscall(SYS_futex, &cs->LockWord, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    lpCriticalSection->LockWord = 0;
    lpCriticalSection->OwningThread = 0;
    lpCriticalSection->RecursionCount = 0;
}

}  // extern "C"
