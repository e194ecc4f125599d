// Overlapped reading and committed memory. Each handle opened with FILE_FLAG_OVERLAPPED has a
// queue of reads that one worker thread of its own serves in order, on a duplicate of the
// handle's descriptor, so that closing the handle never pulls the descriptor from under a read.
// A read of a regular file whose bytes are all in the page cache is done at once on the caller's
// thread instead, as Windows may do too: handing it to the worker and waking the caller again
// would cost more than the copy itself. Only what would have to wait for the disk goes behind.
// Every read that went behind and has not ended is listed in one place, which is what lets
// CancelIo, the close of a handle and VirtualFree find the reads they must stop or wait for; a
// read done at once is over before ReadFile returns, like a read without an OVERLAPPED record.
#include "file_overlapped.h"

#include "internal.h"
#include "memoryapi.h"
#include "synchapi.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

namespace w32 {

namespace {

// How long a caller waiting for a read under way keeps looking before it sleeps: a read of one
// large buffer from the cache takes about this long, and a sleep and a wake-up cost as much.
constexpr auto kSpin = std::chrono::microseconds(50);

// Spins until the condition holds or kSpin has passed; whether it holds.
template <class Condition>
bool SpinFor(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (condition()) return true;
            __builtin_ia32_pause();
        }
        if (std::chrono::steady_clock::now() >= until) return condition();
    }
}

struct Request {
    OverlappedQueue* queue;
    LPOVERLAPPED record;
    HANDLE event;
    char* buffer;
    DWORD size;
    uint64_t offset;
    DWORD done = 0;  // bytes the caller already read from the cache before handing the rest over
    std::thread::id issuer;
    std::atomic<bool> cancelled{false};
    std::list<Request>::iterator self;
};

// One lock guards every queue and the lists below: a read is long next to the work done under it.
struct State {
    std::mutex lock;
    std::condition_variable settled;  // a read has ended
    std::list<Request> reads;         // every read issued in the background and not yet ended
    std::map<uintptr_t, size_t> committed;  // committed regions: base and length
    std::multimap<size_t, uintptr_t> kept;  // released regions kept for reuse: length and base
    size_t keptBytes = 0;
};

// Released committed memory kept for the next commit of the same length, up to this much. A page
// the process has never touched costs a fault on its first use, and in a virtual machine the
// host's work too, milliseconds for a pair of read buffers; clearing a kept region takes
// microseconds.
constexpr size_t kKeptBytes = size_t(4) << 20;

State& Shared() {
    static State* state = new State;  // workers may still run during static destruction
    return *state;
}

size_t PageSize() {
    static const size_t size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<size_t>(page) : size_t{4096};
    }();
    return size;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Reads from a regular file at an offset until the count is reached or the file ends; a read
// that starts at or past the end is ERROR_HANDLE_EOF. Bytes read before a failure are kept.
DWORD ReadRegular(int fd, char* buffer, DWORD size, uint64_t offset, DWORD* count) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (done) break;
            return ErrorFromErrno(errno);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
        // A short read of a regular file is its end; asking again past it would misalign an
        // unbuffered read.
        if (static_cast<size_t>(n) < size - (done - static_cast<size_t>(n))) break;
    }
    *count = static_cast<DWORD>(done);
    return done == 0 && size != 0 ? ERROR_HANDLE_EOF : ERROR_SUCCESS;
}

// The part of a read of a regular file that the page cache holds, read without waiting for the
// disk: true when that is all of it, or all up to the end of the file; else *count bytes came
// and the rest is for the worker (as is a read from the end on, which fails). *unsupported tells
// a system or file system that cannot read without waiting.
bool ReadCached(int fd, char* buffer, DWORD size, uint64_t offset, DWORD* count, bool* unsupported) {
    iovec whole{buffer, size};
    ssize_t n;
    do {
        n = ::preadv2(fd, &whole, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    } while (n < 0 && errno == EINTR);
    *unsupported = n < 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS);
    *count = n > 0 ? static_cast<DWORD>(n) : 0;
    if (n == static_cast<ssize_t>(size)) return true;
    // A short answer is the end of the file or the first page not in the cache.
    struct stat st;
    return n > 0 && ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) <= offset + static_cast<uint64_t>(n);
}

// A read from a pipe: what arrives first, up to the count; waits until then unless cancelled
// (wake, an eventfd, is written to interrupt the wait).
DWORD ReadStream(int fd, int wake, Request& r, DWORD* count) {
    *count = 0;
    for (;;) {
        if (r.cancelled.load(std::memory_order_acquire)) return ERROR_OPERATION_ABORTED;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno);
        }
        if (fds[1].revents & POLLIN) {
            uint64_t drained;
            while (::read(wake, &drained, sizeof drained) > 0) {
            }
            continue;
        }
        const ssize_t n = ::read(fd, r.buffer, r.size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return ErrorFromErrno(errno);
        if (n == 0 && r.size != 0) return ERROR_HANDLE_EOF;
        *count = static_cast<DWORD>(n);
        return ERROR_SUCCESS;
    }
}

}  // namespace

class OverlappedQueue {
public:
    ~OverlappedQueue() {
        if (fd >= 0) ::close(fd);
        if (wake >= 0) ::close(wake);
    }

    int fd = -1;            // the worker's own duplicate of the handle's descriptor
    int wake = -1;          // interrupts the wait of a pipe read (pipes only)
    bool regular = false;   // pread at offsets; else read what arrives
    // A regular file read through the page cache: its callers first take what the cache holds.
    std::atomic<bool> cached{false};
    bool started = false;   // the worker runs
    bool closed = false;    // the handle is closed: the worker ends when its reads have
    int taken = 0;          // reads that waiting callers took over and are doing on fd
    std::deque<Request*> waiting;
    Request* running = nullptr;
    std::condition_variable work;
};

namespace {

// The read of a regular file, from where the caller left it to the worker.
DWORD ReadRest(OverlappedQueue& queue, Request& r, DWORD* count) {
    DWORD rest = 0;
    DWORD error = ReadRegular(queue.fd, r.buffer + r.done, r.size - r.done, r.offset + r.done, &rest);
    if (error == ERROR_HANDLE_EOF && r.done != 0) error = ERROR_SUCCESS;
    *count = r.done + rest;
    return error;
}

// Ends a read: the count, the status and then the event, as Windows does; the record is not
// touched afterwards. Lock held: a caller who saw the status and issues the next read on the
// same event resets it under the lock, never before this set.
void Finish(Request* r, DWORD count, DWORD error) {
    State& state = Shared();
    r->record->InternalHigh = count;
    __atomic_store_n(&r->record->Internal, static_cast<ULONG_PTR>(error), __ATOMIC_RELEASE);
    if (r->event) SetEvent(r->event);
    state.reads.erase(r->self);
    state.settled.notify_all();
}

// Stops a read: one waiting its turn ends at once as cancelled; the one under way is told to
// stop, which only a pipe read still waiting for data heeds. Lock held.
void Cancel(Request* r) {
    OverlappedQueue& queue = *r->queue;
    if (queue.running == r) {
        r->cancelled.store(true, std::memory_order_release);
        if (queue.wake >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t ignored = ::write(queue.wake, &one, sizeof one);
        }
        return;
    }
    for (auto it = queue.waiting.begin(); it != queue.waiting.end(); ++it) {
        if (*it == r) {
            queue.waiting.erase(it);
            Finish(r, 0, ERROR_OPERATION_ABORTED);
            return;
        }
    }
}

void Serve(std::shared_ptr<OverlappedQueue> queue) {
    State& state = Shared();
    std::unique_lock<std::mutex> guard(state.lock);
    for (;;) {
        queue->work.wait(guard, [&] { return !queue->waiting.empty() || queue->closed; });
        if (queue->waiting.empty()) {
            // The descriptor stays open until the reads that callers took over are done.
            queue->work.wait(guard, [&] { return queue->taken == 0; });
            break;
        }
        Request* r = queue->waiting.front();
        queue->waiting.pop_front();
        queue->running = r;
        guard.unlock();
        DWORD count = 0;
        DWORD error = ERROR_OPERATION_ABORTED;
        if (!r->cancelled.load(std::memory_order_acquire))
            error = queue->regular ? ReadRest(*queue, *r, &count) : ReadStream(queue->fd, queue->wake, *r, &count);
        guard.lock();
        queue->running = nullptr;
        Finish(r, count, error);
    }
}

// The worker's descriptors and thread, made with the first read. Lock held.
// A caller about to wait for a read of a regular file that the worker has not begun does it
// itself: on a busy machine the worker may not get a processor for a while, and the caller has
// nothing else to do. False when the read is not there to take.
bool TakeOver(LPOVERLAPPED record) {
    State& state = Shared();
    std::unique_lock<std::mutex> guard(state.lock);
    Request* r = nullptr;
    for (Request& candidate : state.reads) {
        if (candidate.record == record) {
            r = &candidate;
            break;
        }
    }
    if (!r || !r->queue->regular) return false;
    OverlappedQueue& queue = *r->queue;
    auto it = std::find(queue.waiting.begin(), queue.waiting.end(), r);
    if (it == queue.waiting.end()) return false;
    queue.waiting.erase(it);
    ++queue.taken;
    guard.unlock();
    DWORD count = 0;
    const DWORD error = ReadRest(queue, *r, &count);
    guard.lock();
    Finish(r, count, error);
    --queue.taken;
    queue.work.notify_one();
    return true;
}

DWORD Start(const std::shared_ptr<OverlappedQueue>& queue, int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return ErrorFromErrno(errno);
    queue->regular = S_ISREG(st.st_mode);
    queue->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (queue->fd < 0) return ErrorFromErrno(errno);
    if (!queue->regular) {
        queue->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (queue->wake < 0) return ErrorFromErrno(errno);
    }
    try {
        std::thread(Serve, queue).detach();
    } catch (const std::system_error&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    queue->started = true;
    return ERROR_SUCCESS;
}

bool Overlaps(const Request& r, uintptr_t base, size_t length) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(r.buffer);
    return begin < base + length && base < begin + r.size;
}

}  // namespace

std::shared_ptr<OverlappedQueue> PrepareFileFlags(int fd, DWORD flagsAndAttributes) {
    if (flagsAndAttributes & FILE_FLAG_NO_BUFFERING) {
        // A file system without direct I/O refuses the flag; its reads then go through the cache.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_DIRECT);
    }
    if (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (!(flagsAndAttributes & FILE_FLAG_OVERLAPPED)) return nullptr;
    auto queue = std::make_shared<OverlappedQueue>();
    // An unbuffered read always goes to the disk, so it always goes to the worker.
    struct stat st;
    const int flags = ::fcntl(fd, F_GETFL);
    queue->cached = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && !(flags & O_DIRECT);
    return queue;
}

void CloseOverlappedQueue(OverlappedQueue& queue) {
    std::lock_guard<std::mutex> guard(Shared().lock);
    queue.closed = true;
    while (!queue.waiting.empty()) Cancel(queue.waiting.front());
    if (queue.running) Cancel(queue.running);
    queue.work.notify_one();
}

BOOL ReadFileOverlapped(const std::shared_ptr<OverlappedQueue>& queue, int fd, LPVOID buffer, DWORD bytesToRead,
                        LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    const uint64_t offset = (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
    HANDLE event = overlapped->hEvent;
    if (!queue) {
        // A handle without FILE_FLAG_OVERLAPPED reads now, at the offset, and moves its pointer.
        DWORD count = 0;
        DWORD error = ReadRegular(fd, static_cast<char*>(buffer), bytesToRead, offset, &count);
        if (error == ERROR_SUCCESS) ::lseek(fd, static_cast<off_t>(offset + count), SEEK_SET);
        overlapped->InternalHigh = count;
        overlapped->Internal = error;
        if (event) SetEvent(event);
        if (bytesRead) *bytesRead = count;
        return error == ERROR_SUCCESS ? TRUE : Fail(error);
    }
    DWORD done = 0;
    if (queue->cached.load(std::memory_order_relaxed) && bytesToRead != 0) {
        bool unsupported = false;
        if (ReadCached(fd, static_cast<char*>(buffer), bytesToRead, offset, &done, &unsupported)) {
            // Done already: the record and the event tell so as if the read had ended behind.
            overlapped->InternalHigh = done;
            __atomic_store_n(&overlapped->Internal, static_cast<ULONG_PTR>(ERROR_SUCCESS), __ATOMIC_RELEASE);
            if (event && !SetEvent(event)) return FALSE;
            if (bytesRead) *bytesRead = done;
            return TRUE;
        }
        // A file system that cannot read without waiting: every read goes behind from now on.
        if (unsupported) queue->cached.store(false, std::memory_order_relaxed);
    }
    State& state = Shared();
    try {
        std::lock_guard<std::mutex> guard(state.lock);
        if (event && !ResetEvent(event)) return FALSE;
        overlapped->InternalHigh = 0;
        overlapped->Internal = STATUS_PENDING;
        if (!queue->started) {
            if (DWORD error = Start(queue, fd)) {
                overlapped->Internal = error;
                return Fail(error);
            }
        }
        Request& r = state.reads.emplace_front();
        r.self = state.reads.begin();
        r.queue = queue.get();
        r.record = overlapped;
        r.event = event;
        r.buffer = static_cast<char*>(buffer);
        r.size = bytesToRead;
        r.offset = offset;
        r.done = done;
        r.issuer = std::this_thread::get_id();
        queue->waiting.push_back(&r);
        queue->work.notify_one();
    } catch (const std::bad_alloc&) {
        overlapped->Internal = ERROR_NOT_ENOUGH_MEMORY;
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    return Fail(ERROR_IO_PENDING);
}

LPVOID CommitMemory(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
    if (address || size == 0 || (allocationType & ~MEM_RESERVE) != MEM_COMMIT || protect != PAGE_READWRITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const size_t length = (size + PageSize() - 1) / PageSize() * PageSize();
    State& state = Shared();
    void* base = nullptr;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        auto kept = state.kept.find(length);
        if (kept != state.kept.end()) {
            base = reinterpret_cast<void*>(kept->second);
            state.keptBytes -= length;
            state.kept.erase(kept);
        }
    }
    if (base) {
        std::memset(base, 0, length);  // committed memory starts out zeroed
    } else {
        base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    try {
        std::lock_guard<std::mutex> guard(state.lock);
        state.committed.emplace(reinterpret_cast<uintptr_t>(base), length);
    } catch (const std::bad_alloc&) {
        ::munmap(base, length);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return base;
}

bool IsCommittedRegion(LPVOID address) {
    std::lock_guard<std::mutex> guard(Shared().lock);
    return Shared().committed.count(reinterpret_cast<uintptr_t>(address)) != 0;
}

BOOL ReleaseCommittedRegion(LPVOID address, SIZE_T size, DWORD freeType) {
    if (freeType != MEM_RELEASE || size != 0) return Fail(ERROR_INVALID_PARAMETER);
    State& state = Shared();
    std::unique_lock<std::mutex> guard(state.lock);
    auto region = state.committed.find(reinterpret_cast<uintptr_t>(address));
    if (region == state.committed.end()) return Fail(ERROR_INVALID_PARAMETER);
    const uintptr_t base = region->first;
    const size_t length = region->second;
    auto into = [&] {
        for (const Request& r : state.reads)
            if (Overlaps(r, base, length)) return true;
        return false;
    };
    for (auto it = state.reads.begin(); it != state.reads.end();) {
        Request* r = &*it++;  // Cancel may end (and unlink) this read, never another
        if (Overlaps(*r, base, length)) Cancel(r);
    }
    state.settled.wait(guard, [&] { return !into(); });
    state.committed.erase(base);
    if (state.keptBytes + length <= kKeptBytes) {
        try {
            state.kept.emplace(length, base);
            state.keptBytes += length;
            return TRUE;
        } catch (const std::bad_alloc&) {
        }
    }
    guard.unlock();
    ::munmap(address, length);
    return TRUE;
}

}  // namespace w32

extern "C" {

BOOL WINAPI GetOverlappedResult(HANDLE, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
    if (!overlapped) return w32::Fail(ERROR_INVALID_PARAMETER);
    auto status = [&] { return __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE); };
    if (status() == STATUS_PENDING) {
        if (!wait) return w32::Fail(ERROR_IO_INCOMPLETE);
        if (!w32::TakeOver(overlapped)) w32::SpinFor([&] { return status() != STATUS_PENDING; });
        if (overlapped->hEvent) {
            // The event may also be set by someone else: only the status says the read ended.
            while (status() == STATUS_PENDING) {
                if (WaitForSingleObject(overlapped->hEvent, INFINITE) == WAIT_FAILED) return FALSE;
                if (status() == STATUS_PENDING) std::this_thread::yield();
            }
        } else {
            w32::State& state = w32::Shared();
            std::unique_lock<std::mutex> guard(state.lock);
            state.settled.wait(guard, [&] { return status() != STATUS_PENDING; });
        }
    }
    if (bytesTransferred) *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    const auto error = static_cast<DWORD>(status());
    return error == ERROR_SUCCESS ? TRUE : w32::Fail(error);
}

BOOL WINAPI CancelIo(HANDLE file) {
    std::shared_ptr<w32::OverlappedQueue> queue;
    if (!w32::OverlappedQueueOf(file, &queue)) return FALSE;
    if (!queue) return TRUE;
    const std::thread::id caller = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(w32::Shared().lock);
    for (size_t i = 0; i < queue->waiting.size();) {
        w32::Request* r = queue->waiting[i];
        if (r->issuer == caller) w32::Cancel(r);
        else ++i;
    }
    if (queue->running && queue->running->issuer == caller) w32::Cancel(queue->running);
    return TRUE;
}

BOOL WINAPI GetDiskFreeSpaceA(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                              LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters) {
    std::string path = ".";
    if (rootPathName && !w32::AnsiToLinuxPath(rootPathName, &path)) return w32::Fail(ERROR_INVALID_PARAMETER);
    if (path.empty()) return w32::Fail(ERROR_PATH_NOT_FOUND);
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_DIOALIGN, &sx) != 0)
        return w32::Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : w32::ErrorFromErrno(errno));
    struct statvfs vfs;
    if (::statvfs(path.c_str(), &vfs) != 0) return w32::Fail(w32::ErrorFromErrno(errno));
    const uint64_t sector = (sx.stx_mask & STATX_DIOALIGN) && sx.stx_dio_offset_align ? sx.stx_dio_offset_align : 512;
    const uint64_t block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    const uint64_t perCluster = block > sector ? block / sector : 1;
    const uint64_t cluster = perCluster * sector;
    auto clusters = [&](uint64_t blocks) {
        const uint64_t n = blocks * block / cluster;
        return static_cast<DWORD>(n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n);
    };
    if (sectorsPerCluster) *sectorsPerCluster = static_cast<DWORD>(perCluster);
    if (bytesPerSector) *bytesPerSector = static_cast<DWORD>(sector);
    if (numberOfFreeClusters) *numberOfFreeClusters = clusters(vfs.f_bavail);
    if (totalNumberOfClusters) *totalNumberOfClusters = clusters(vfs.f_blocks);
    return TRUE;
}

}  // extern "C"
