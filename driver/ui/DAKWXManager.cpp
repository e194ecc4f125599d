#include "driver/ui/DAKWXManager.h"

#include <wx/app.h>
#include <wx/init.h>

#include <atomic>
#include <mutex>

namespace {

// The manager's own lock: every count and thread change happens under it. A plain process mutex:
// every driver state takes it twice, and a SyncherLock makes a kernel event each time.
std::mutex g_managerLock;
std::atomic<int> g_failStarts{0};

CDAKWXManager g_manager;

}  // namespace

CDAKWXManager::CDAKWXManager() {
    m_ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

CDAKWXManager::~CDAKWXManager() {
    if (m_stop)
        SetEvent(m_stop);
    if (m_thread) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    if (m_stop)
        CloseHandle(m_stop);
    if (m_ready)
        CloseHandle(m_ready);
}

CDAKWXManager& CDAKWXManager::Instance() {
    return g_manager;
}

void CDAKWXManager::FailThreadStartsForTest(int count) {
    g_failStarts = count;
}

void CDAKWXManager::Acquire() {
    std::lock_guard<std::mutex> lock(g_managerLock);
    if (!m_thread && m_ready && m_stop) {
        HANDLE thread = nullptr;
        if (g_failStarts > 0) {
            --g_failStarts;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        } else {
            thread = CreateThread(nullptr, 0, &CDAKWXManager::ThreadProc, this, 0, nullptr);
        }
        // Without a thread nobody would set the ready event: wait only for one that runs.
        if (thread) {
            m_thread = thread;
            WaitForSingleObject(m_ready, INFINITE);
        }
    }
    ++m_count;
}

void CDAKWXManager::Release() {
    std::lock_guard<std::mutex> lock(g_managerLock);
    if (m_count == 0)
        return;
    --m_count;
    if (m_count == 0 && m_thread) {
        SetEvent(m_stop);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
}

LONG CDAKWXManager::GetCount() const {
    std::lock_guard<std::mutex> lock(g_managerLock);
    return m_count;
}

bool CDAKWXManager::IsRunning() const {
    std::lock_guard<std::mutex> lock(g_managerLock);
    return m_thread != nullptr;
}

DWORD WINAPI CDAKWXManager::ThreadProc(LPVOID param) {
    CDAKWXManager* manager = static_cast<CDAKWXManager*>(param);
    wxInitialize();
    SetEvent(manager->m_ready);
    WaitForSingleObject(manager->m_stop, INFINITE);
    wxUninitialize();
    return 0;
}
