#include "monitor/CSharedBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

std::u16string Companion(const WCHAR* name, const char16_t* suffix) {
    return std::u16string(name) + suffix;
}

}  // namespace

CSharedBuffer::CSharedBuffer(const WCHAR* name, const void* initialData, DWORD size) {
    if (!name || size == 0) return;
    m_mutex = CreateMutexW(nullptr, FALSE, Companion(name, u"-Mtx").c_str());
    m_event = CreateEventW(nullptr, FALSE, FALSE, Companion(name, u"-Evt").c_str());
    if (!m_mutex || !m_event) {
        Release();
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
    if (m_view) {
        m_size = size;
        if (created) {
            if (initialData) {
                std::memcpy(m_view, initialData, size);
            } else {
                std::memset(m_view, 0, size);
            }
        }
    }
    Unlock();
    if (!m_view) Release();
}

CSharedBuffer::CSharedBuffer(const WCHAR* name) {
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
    if (m_size == 0) Release();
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
    // An abandoned lock is ours now: its owner died, and every copy replaces or reads the
    // whole buffer anyway.
    const DWORD waited = WaitForSingleObject(m_mutex, kLockTimeout);
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

void CSharedBuffer::Unlock() {
    ReleaseMutex(m_mutex);
}

bool CSharedBuffer::Write(const void* data, DWORD length) {
    if (!Lock()) return false;
    if (m_size) std::memset(m_view, 0, m_size);
    const bool copied = data && m_view && length <= m_size;
    if (copied) std::memcpy(m_view, data, length);
    if (m_event) SetEvent(m_event);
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
        std::memcpy(destination, m_view, n);
    }
    if (count) *count = n;
    Unlock();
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
