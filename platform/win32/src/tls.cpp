// Thread-local slots over the C library's thread-specific keys. A new key reads null in every
// thread, which is what a new slot must do; the slots in use are kept in a bit set so that a
// slot that was never allocated, or was freed, is refused rather than read.
#include "processthreadsapi.h"

#include <atomic>
#include <climits>

#include <pthread.h>

namespace {

constexpr unsigned kSlots = PTHREAD_KEYS_MAX;
std::atomic<uint64_t> g_inUse[(kSlots + 63) / 64];

bool InUse(DWORD index) {
    return index < kSlots && (g_inUse[index / 64].load(std::memory_order_acquire) >> (index % 64)) & 1u;
}

}  // namespace

extern "C" {

DWORD WINAPI TlsAlloc(void) {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) {
        ::SetLastError(ERROR_NO_MORE_ITEMS);
        return TLS_OUT_OF_INDEXES;
    }
    if (key >= kSlots) {
        pthread_key_delete(key);
        ::SetLastError(ERROR_NO_MORE_ITEMS);
        return TLS_OUT_OF_INDEXES;
    }
    g_inUse[key / 64].fetch_or(uint64_t{1} << (key % 64), std::memory_order_release);
    return static_cast<DWORD>(key);
}

BOOL WINAPI TlsFree(DWORD dwTlsIndex) {
    if (!InUse(dwTlsIndex)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    g_inUse[dwTlsIndex / 64].fetch_and(~(uint64_t{1} << (dwTlsIndex % 64)), std::memory_order_acq_rel);
    pthread_key_delete(static_cast<pthread_key_t>(dwTlsIndex));
    return TRUE;
}

LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex) {
    if (!InUse(dwTlsIndex)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ::SetLastError(ERROR_SUCCESS);
    return pthread_getspecific(static_cast<pthread_key_t>(dwTlsIndex));
}

BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
    if (!InUse(dwTlsIndex) || pthread_setspecific(static_cast<pthread_key_t>(dwTlsIndex), lpTlsValue) != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
