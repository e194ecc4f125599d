#include "monitor/CSharedBuffer.h"

#include "w32seh.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace {

std::u16string Companion(const WCHAR* name, const char16_t* suffix) {
    return std::u16string(name) + suffix;
}

// One copy or fill that touches the view, run under a fault guard: the mapping's file may have
// been shrunk by its owner since the view was made, and a page past its new end no longer
// exists. What such a copy read is not the owner's data, whether the page faulted or was mended.
struct ViewCopy {
    void* to;
    const void* from;  // null: fill `to` with zeros
    size_t length;
    uintptr_t viewStart;
    uintptr_t viewEnd;
};

void WINAPI RunViewCopy(void* context) {
    auto* copy = static_cast<ViewCopy*>(context);
    if (copy->from) {
        std::memcpy(copy->to, copy->from, copy->length);
    } else {
        std::memset(copy->to, 0, copy->length);
    }
}

// Only a fault on the view's own pages is ours to take; anything else is a fault of the program
// and goes on as it would without the guard.
LONG WINAPI ViewFaultsOnly(const W32_FAULT* fault, void* context) {
    const auto* copy = static_cast<const ViewCopy*>(context);
    const auto at = reinterpret_cast<uintptr_t>(fault->dataAddress);
    const bool page = fault->code == EXCEPTION_IN_PAGE_ERROR || fault->code == EXCEPTION_ACCESS_VIOLATION;
    return page && at >= copy->viewStart && at < copy->viewEnd ? EXCEPTION_EXECUTE_HANDLER
                                                                : EXCEPTION_CONTINUE_SEARCH;
}

// Whether a creation failed for want of memory or room for the object's pages.
bool NoRoom(DWORD error) {
    return error == ERROR_DISK_FULL || error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY;
}

}  // namespace

bool CSharedBuffer::GuardedCopy(void* to, const void* from, size_t length) {
    if (m_failure == kUnreadable) return false;
    // The substitute mends a view whose file was shrunk with zero pages and tells so afterwards;
    // the guard catches a fault on a view it could not mend.
    ViewCopy copy{to, from, length, reinterpret_cast<uintptr_t>(m_view), reinterpret_cast<uintptr_t>(m_view) + m_size};
    if (W32RunGuarded(RunViewCopy, &copy, ViewFaultsOnly, nullptr, nullptr) == 0 && !W32ViewLostMemory(m_view)) {
        return true;
    }
    m_failure = kUnreadable;
    return false;
}

bool CSharedBuffer::GuardedFill(DWORD length) {
    return GuardedCopy(m_view, nullptr, length);
}

CSharedBuffer::CSharedBuffer(const WCHAR* name, const void* initialData, DWORD size, StopCheck stop)
    : m_stop(std::move(stop)) {
    m_failure = kNotMade;
    if (!name || size == 0) return;
    // The first creation that fails tells why the buffer was not made.
    DWORD error = ERROR_SUCCESS;
    m_mutex = CreateMutexW(nullptr, FALSE, Companion(name, u"-Mtx").c_str());
    if (!m_mutex) error = GetLastError();
    m_event = CreateEventW(nullptr, FALSE, FALSE, Companion(name, u"-Evt").c_str());
    if (!m_event && error == ERROR_SUCCESS) error = GetLastError();
    if (!m_mutex || !m_event) {
        Release();
        if (NoRoom(error)) m_failure = kNoRoom;
        return;
    }
    // The mapping is made and filled under the lock, so that a writer in another process that
    // opens it at once cannot have its first record erased by this fill.
    if (!Lock()) {
        Release();
        return;
    }
    m_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
    const bool created = m_mapping && GetLastError() != ERROR_ALREADY_EXISTS;
    if (m_mapping) m_view = static_cast<BYTE*>(MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, size));
    if (!m_view) error = GetLastError();
    bool filled = m_view != nullptr;
    if (m_view) {
        m_size = size;
        if (created) filled = initialData ? GuardedCopy(m_view, initialData, size) : GuardedFill(size);
    }
    Unlock();
    if (filled) {
        m_failure = kNone;
    } else {
        const Failure failure = m_failure == kNotMade && NoRoom(error) ? kNoRoom : m_failure;
        Release();
        m_failure = failure;
    }
}

CSharedBuffer::CSharedBuffer(const WCHAR* name) {
    m_failure = kNotMade;
    if (!name) return;
    m_mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
    m_mutex = CreateMutexW(nullptr, FALSE, Companion(name, u"-Mtx").c_str());
    m_event = CreateEventW(nullptr, FALSE, FALSE, Companion(name, u"-Evt").c_str());
    if (m_mapping && m_mutex) {
        m_view = static_cast<BYTE*>(MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        MEMORY_BASIC_INFORMATION region{};
        if (m_view && VirtualQuery(m_view, &region, sizeof region) != 0) {
            m_size = static_cast<DWORD>(std::min<SIZE_T>(region.RegionSize, 0xFFFFFFFFu));
        }
    }
    if (m_size == 0) {
        Release();
    } else {
        m_failure = kNone;
    }
}

CSharedBuffer::~CSharedBuffer() {
    Release();
}

void CSharedBuffer::Release() {
    delete[] m_snapshot;
    m_snapshot = nullptr;
    if (m_view) UnmapViewOfFile(m_view);
    m_view = nullptr;
    m_size = 0;
    for (HANDLE* handle : {&m_mapping, &m_mutex, &m_event}) {
        if (*handle) CloseHandle(*handle);
        *handle = nullptr;
    }
}

bool CSharedBuffer::Lock() {
    if (!m_mutex) return false;
    // The wait goes in short steps, so that whoever waits here for another process can give up
    // as soon as the work the copy serves has gone.
    DWORD waited = WAIT_TIMEOUT;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        const ULONGLONG spent = GetTickCount64() - start;
        if (spent >= kLockTimeout) break;
        const DWORD step = m_stop ? std::min<DWORD>(kStopCheckMs, static_cast<DWORD>(kLockTimeout - spent))
                                  : static_cast<DWORD>(kLockTimeout - spent);
        waited = WaitForSingleObject(m_mutex, step);
        if (waited != WAIT_TIMEOUT) break;
        if (m_stop && m_stop()) {
            m_failure = kStopped;
            return false;
        }
    }
    // An abandoned lock is ours now: its owner died, and every copy replaces or reads the
    // whole buffer anyway.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return true;
    m_failure = kLockHeld;
    return false;
}

void CSharedBuffer::Unlock() {
    ReleaseMutex(m_mutex);
}

bool CSharedBuffer::Write(const void* data, DWORD length) {
    if (!Lock()) return false;
    const bool cleared = GuardedFill(m_size);
    const bool copied = cleared && data && length <= m_size && GuardedCopy(m_view, data, length);
    // A view that could not be written holds no record to signal.
    if (m_failure != kUnreadable) {
        m_failure = kNone;
        if (m_event) SetEvent(m_event);
    }
    Unlock();
    return copied;
}

bool CSharedBuffer::Read(void* destination, DWORD length, DWORD* count) {
    if (!m_view) {
        if (count) *count = 0;
        return length == 0;
    }
    if (!Lock()) {
        if (count) *count = 0;
        return false;
    }
    DWORD n = m_size;
    if (destination && length) {
        n = std::min(length, m_size);
        if (!GuardedCopy(destination, m_view, n)) n = 0;
    }
    if (count) *count = n;
    Unlock();
    if (m_failure == kUnreadable) return false;
    m_failure = kNone;
    return length <= m_size;
}

const BYTE* CSharedBuffer::Snapshot() {
    delete[] m_snapshot;
    m_snapshot = nullptr;
    if (!m_view || m_size == 0) return nullptr;
    m_snapshot = new (std::nothrow) BYTE[m_size];
    DWORD copied = 0;
    if (m_snapshot && !Read(m_snapshot, m_size, &copied)) {
        delete[] m_snapshot;
        m_snapshot = nullptr;
    }
    return m_snapshot;
}
