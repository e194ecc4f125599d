// Privileges: each stands for a right that Linux grants by capabilities and limits; the process
// enables the ones it holds through AdjustTokenPrivileges.
#include "privilege.h"

#include <linux/capability.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "internal.h"
#include "securitybaseapi.h"
#include "token.h"

namespace {

// Reads the calling thread's effective set, since pid 0 in the header means the caller. A failed
// call counts as not having the capability.
bool CapabilityEffective(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the capability interface fills two 32-bit words, so the array needs both
    // elements even when only one is looked at.
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    // CAP_IPC_LOCK, number 14, is bit 14 of word 0; number 33 would be bit 1 of word 1.
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

bool MayLockMemory() { return w32::LockableMemory() > 0; }

struct Privilege {
    const char* name;
    const char* displayName;
    DWORD id;  // the LUID's low part; its high part is 0
    bool (*held)();
};

// A row's position is its bit in g_enabled. LockMemoryEnabled tests bit 0, so the lock-memory row
// has to stay first, and the 32-bit mask limits the table to 32 rows.
constexpr Privilege kPrivileges[] = {
    {SE_LOCK_MEMORY_NAME, "Lock pages in memory", 4, MayLockMemory},
};

// Bit i: kPrivileges[i] is enabled.
std::atomic<uint32_t> g_enabled{0};

const Privilege* ByName(LPCSTR name) {
    if (!name) return nullptr;
    for (const Privilege& p : kPrivileges)
        if (::strcasecmp(p.name, name) == 0) return &p;
    return nullptr;
}

// The high part must be 0 as well: {4, 0} gives index 0, while {4, 1} gives -1.
int IndexOf(const LUID& luid) {
    for (size_t i = 0; i < std::size(kPrivileges); ++i)
        if (luid.HighPart == 0 && luid.LowPart == kPrivileges[i].id) return static_cast<int>(i);
    return -1;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

bool LocalSystem(LPCSTR system) { return !system || !*system; }

}  // namespace

namespace w32 {

// The soft limit is what counts. If it cannot be read the answer is 0, which makes MayLockMemory
// refuse the privilege.
size_t LockableMemory() {
    if (CapabilityEffective(CAP_IPC_LOCK)) return SIZE_MAX;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return 0;
    return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur);
}

// Reports the recorded bit only; the right itself was checked when AdjustTokenPrivileges set it.
bool LockMemoryEnabled() { return (g_enabled.load() & 1u) != 0; }

}  // namespace w32

extern "C" {

BOOL WINAPI LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid) {
    if (!lpName || !lpLuid) return Fail(ERROR_INVALID_PARAMETER);
    if (!LocalSystem(lpSystemName)) return Fail(ERROR_NOT_SUPPORTED);
    const Privilege* p = ByName(lpName);
    if (!p) return Fail(ERROR_NO_SUCH_PRIVILEGE);
    lpLuid->LowPart = p->id;
    lpLuid->HighPart = 0;
    return TRUE;
}

BOOL WINAPI LookupPrivilegeDisplayNameA(LPCSTR lpSystemName, LPCSTR lpName, LPSTR lpDisplayName,
                                        LPDWORD cchDisplayName, LPDWORD lpLanguageId) {
    if (!lpName || !cchDisplayName || !lpLanguageId) return Fail(ERROR_INVALID_PARAMETER);
    if (!LocalSystem(lpSystemName)) return Fail(ERROR_NOT_SUPPORTED);
    const Privilege* p = ByName(lpName);
    if (!p) return Fail(ERROR_NO_SUCH_PRIVILEGE);
    const DWORD length = static_cast<DWORD>(std::strlen(p->displayName));
    // The size passed in counts the terminator, the one returned on success does not. For the 20
    // characters of "Lock pages in memory", a size of 20 fails and asks for 21, while 21 succeeds
    // and returns 20.
    if (!lpDisplayName || *cchDisplayName <= length) {
        *cchDisplayName = length + 1;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(lpDisplayName, p->displayName, length + 1);
    *cchDisplayName = length;
    *lpLanguageId = MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT);
    return TRUE;
}

// The token only decides whether the caller may adjust; the enabled bits are one set for the whole
// process, whichever token is passed.
BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                                  DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
    auto token = w32::LookupHandleAs<w32::Token>(TokenHandle);
    if (!token) return Fail(ERROR_INVALID_HANDLE);
    if (!(token->Access() & TOKEN_ADJUST_PRIVILEGES)) return Fail(ERROR_ACCESS_DENIED);
    if (!DisableAllPrivileges && !NewState) return Fail(ERROR_INVALID_PARAMETER);

    // Each entry asked for: its index in the table (-1 unknown) and whether it is to be on.
    struct Change {
        int index;
        bool enable;
    };
    // NewState is read completely before PreviousState is written, so both may point to the same
    // buffer.
    std::vector<Change> changes;
    if (DisableAllPrivileges) {
        for (size_t i = 0; i < std::size(kPrivileges); ++i) changes.push_back({static_cast<int>(i), false});
    } else {
        for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
            const LUID_AND_ATTRIBUTES& entry = NewState->Privileges[i];
            changes.push_back({IndexOf(entry.Luid), (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0});
        }
    }
    if (PreviousState) {
        // Unknown entries count here though they are not reported later, so the size is an upper
        // bound. The check precedes the first change, so a short buffer leaves every privilege as
        // it was.
        const DWORD needed = static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                                                changes.size() * sizeof(LUID_AND_ATTRIBUTES));
        if (ReturnLength) *ReturnLength = needed;
        if (BufferLength < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    }

    bool allAssigned = true;
    DWORD reported = 0;
    // Entries apply in order: a privilege listed twice is reported twice, the second time with the
    // state the first left.
    for (const Change& c : changes) {
        if (c.index < 0) {
            allAssigned = false;
            continue;
        }
        const uint32_t bit = 1u << c.index;
        const bool wasOn = (g_enabled.load() & bit) != 0;
        if (PreviousState) {
            LUID_AND_ATTRIBUTES& previous = PreviousState->Privileges[reported++];
            previous.Luid = LUID{kPrivileges[c.index].id, 0};
            previous.Attributes = wasOn ? SE_PRIVILEGE_ENABLED : 0;
        }
        // Disabling needs no right. Enabling asks for it anew each time, and a refusal leaves the
        // bit unchanged.
        if (!c.enable) {
            g_enabled.fetch_and(~bit);
        } else if (kPrivileges[c.index].held()) {
            g_enabled.fetch_or(bit);
        } else {
            allAssigned = false;
        }
    }
    if (PreviousState) PreviousState->PrivilegeCount = reported;
    // A partial result still returns TRUE, so the last error is set on both outcomes: callers tell
    // them apart only by it.
    SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

}  // extern "C"
