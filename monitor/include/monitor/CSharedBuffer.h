// The named status buffer through which QMXPrint reports job status to the port monitor.
#pragma once

#include "win32.h"

#include <functional>

// A named page-file mapping with its companions: the mutex named by "%s-Mtx", which every
// copy into or out of the buffer holds so that no reader sees half a record, and the
// auto-reset event named by "%s-Evt", set after every write. Either process may create the
// objects first; each object closes only its own handles, and the named objects live while
// any process holds one. A buffer that could not be made has size 0 and no handles: it
// copies and signals nothing.
//
// The objects may belong to another user, who can hold the lock for ever or shrink the mapping
// under the view. No wait here is without a bound, and a copy through a view whose pages are gone
// fails instead of ending the process; either way the buffer tells why (GetFailure).
class CSharedBuffer {
public:
    // How long a copy waits for another process to release the lock before giving up.
    static constexpr DWORD kLockTimeout = 5000;
    // How often a lock wait asks its stop check whether it should give up early.
    static constexpr DWORD kStopCheckMs = 100;
    // The size QMXPrint creates the buffer with.
    static constexpr DWORD kDefaultSize = 4096;

    // Why the buffer copies nothing: it was never made, or could not be made for want of memory
    // for its objects (shared memory full), its lock stayed held, a wait was given up at the stop
    // check's word, or its pages could not be read or written.
    enum Failure { kNone = 0, kNotMade, kNoRoom, kLockHeld, kStopped, kUnreadable };

    // Asked while a copy waits for the lock: true ends the wait (the copy fails with kStopped).
    using StopCheck = std::function<bool()>;

    // Create form: creates the mapping with size bytes (or opens the existing one, whose
    // creator fixed its size) with its mutex and event, and maps size bytes of it. Only a
    // process that creates a new mapping fills it, from initialData (size bytes) or with
    // zeros; opening an existing buffer never erases a status already written. An existing
    // mapping smaller than size, a null name or a size of 0 leaves the object empty.
    CSharedBuffer(const WCHAR* name, const void* initialData, DWORD size, StopCheck stop = {});
    // Open form: opens an existing mapping and maps all of it; the size is that of the mapped
    // region, in whole pages. The mutex and event are created when missing; the mapping and
    // the mutex are required, the event is not.
    explicit CSharedBuffer(const WCHAR* name);
    virtual ~CSharedBuffer();

    CSharedBuffer(const CSharedBuffer&) = delete;
    CSharedBuffer& operator=(const CSharedBuffer&) = delete;

    // Replaces the whole content: clears the buffer, copies the data when it fits, and sets
    // the event. True when the data was copied; a record longer than the buffer leaves the
    // buffer all zero and still sets the event.
    bool Write(const void* data, DWORD length);
    // Copies the start of the buffer (at most length bytes) into destination and stores the
    // count copied; with a null destination or a length of 0 it copies nothing and stores the
    // buffer's size. True when length does not exceed the size.
    bool Read(void* destination, DWORD length, DWORD* count);
    // A private copy of the whole buffer, owned by this object and valid until the next call
    // or the destructor; null when the buffer is empty or could not be copied.
    const BYTE* Snapshot();

    // The auto-reset event set by every write, for waiting; null when there is none.
    HANDLE GetEvent() const { return m_event; }
    // Usable bytes of the view; 0 when the object failed to build.
    DWORD GetSize() const { return m_size; }
    // Why the last copy (or the build) failed; kNone while every copy has succeeded. A buffer
    // whose view could not be read or written stays failed: every later copy fails too.
    Failure GetFailure() const { return m_failure; }

private:
    bool Lock();
    void Unlock();
    void Release();
    // Copies between the view and private memory; false when the view's pages are gone.
    bool GuardedCopy(void* to, const void* from, size_t length);
    bool GuardedFill(DWORD length);

    DWORD m_size = 0;
    BYTE* m_view = nullptr;
    HANDLE m_mapping = nullptr;
    HANDLE m_mutex = nullptr;
    HANDLE m_event = nullptr;
    BYTE* m_snapshot = nullptr;
    StopCheck m_stop;
    Failure m_failure = kNone;
};
