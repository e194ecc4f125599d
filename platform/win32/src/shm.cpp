#include "shm.h"

#include "thread_identity.h"
#include "view_guard.h"

#include <cerrno>
#include <climits>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace w32::kern {

namespace {

constexpr uint32_t kMagic = 0x4b4f424a;  // "KOBJ"
// How long the lock of an object's state may be waited for. Its holders keep it for a few
// instructions; only a stopped process, or one that means harm, keeps it longer.
constexpr long kStateLockBoundMs = 1000;

// Segments this process has open, by shared-memory name, and unnamed segments whose memory must
// stay mapped because a thread of this process still owns the mutex in them.
std::mutex g_lock;
std::unordered_map<std::string, Segment*>& Named() {
    static auto* named = new std::unordered_map<std::string, Segment*>;
    return *named;
}
std::vector<Segment*>& PinnedUnnamed() {
    static auto* pinned = new std::vector<Segment*>;
    return *pinned;
}

size_t RoundUp(uint64_t n, size_t to) { return static_cast<size_t>((n + to - 1) / to * to); }

uint64_t RandomKey() {
    uint64_t key = 0;
    while (::getrandom(&key, sizeof key, 0) < 0 && errno == EINTR) {
    }
    return key;
}

// Serialises creating, opening and letting go of named objects among the processes of the
// machine root. A process that dies holding it releases it with its descriptor.
class DirectoryLock {
public:
    DirectoryLock() {
        std::string path = MachineRoot() + "/.kernel-objects.lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) < 0 && errno == EINTR) {
            }
    }
    ~DirectoryLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd_ = -1;
};

// Object names: an optional "Global\" or "Local\" prefix (one namespace here, as for the
// services' session), then any characters but '\', compared case-sensitively.
bool ShmNameOf(const WCHAR* name, std::string* out) {
    std::u16string_view n(name, WLen(name));
    for (std::u16string_view prefix : {std::u16string_view(u"global\\"), std::u16string_view(u"local\\")}) {
        if (n.size() >= prefix.size()) {
            bool same = true;
            for (size_t i = 0; i < prefix.size() && same; ++i) {
                char16_t c = n[i];
                if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
                same = c == prefix[i];
            }
            if (same) {
                n.remove_prefix(prefix.size());
                break;
            }
        }
    }
    if (n.empty()) {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (n.size() > MAX_PATH) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    if (n.find(u'\\') != std::u16string_view::npos) {
        ::SetLastError(ERROR_BAD_PATHNAME);
        return false;
    }
    std::string utf8 = ToUtf8(n);
    std::string shm = "/" + ShmPrefix() + "k.";
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : utf8) {
        if (c > 0x20 && c < 0x7f && c != '/' && c != '%') {
            shm += static_cast<char>(c);
        } else {
            shm += '%';
            shm += hex[c >> 4];
            shm += hex[c & 15];
        }
    }
    if (shm.size() > 240) {
        // Too long for a file name: keep a readable head and make it unique with a hash.
        const uint64_t h = NameHash(utf8);
        shm.resize(220);
        shm += '#';
        for (int i = 15; i >= 0; --i) shm += hex[(h >> (i * 4)) & 15];
    }
    *out = std::move(shm);
    return true;
}

// The user a kernel object is made for and checked against: the user the calling thread
// impersonates, else the process's own.
void CallerIdentity(uid_t* uid, gid_t* gid) {
    if (!GetThreadIdentity(uid, gid)) {
        *uid = ::geteuid();
        *gid = ::getegid();
    }
}

// An object someone else made under this name may be opened only when it belongs to the caller
// or to root and still admits its owner alone: anything else may be a squatter's, set up to read
// or feed what the caller puts in it.
bool MayOpenExisting(int fd) {
    struct stat sb {};
    if (::fstat(fd, &sb) != 0) return false;
    uid_t uid = 0;
    gid_t gid = 0;
    CallerIdentity(&uid, &gid);
    return (sb.st_uid == uid || sb.st_uid == 0) && (sb.st_mode & 077) == 0;
}

void InitRobust(pthread_mutex_t* m, bool shared) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

// Private objects are ordered among themselves only: a count does, without asking the kernel.
std::atomic<uint64_t> g_privateOrder{0};

void InitState(SharedState* st, Kind kind, uint64_t dataBytes, const StateInit& init, bool shared) {
    std::memset(static_cast<void*>(st), 0, sizeof *st);
    st->kind = kind;
    st->order = shared ? RandomKey() : g_privateOrder.fetch_add(1, std::memory_order_relaxed);
    InitRobust(&st->lock, shared);
    InitRobust(&st->owner, shared);
    st->size = dataBytes;
    if (init) init(st);
    __atomic_store_n(&st->magic, kMagic, __ATOMIC_RELEASE);
}

size_t SegmentBytes(Kind kind, uint64_t dataBytes) {
    return kind == Kind::Mapping ? PageSize() + RoundUp(dataBytes, PageSize()) : PageSize();
}

// True while a living thread of this process owns the mutex in the segment.
bool HeldHere(Segment* seg) {
    SharedState* st = seg->state;
    if (st->kind != Kind::Mutex) return false;
    // A state that cannot be locked is not counted on: its memory stays where it is.
    if (!LockState(st)) return seg->mapped == 0;
    bool held = st->ownerToken != 0 && st->ownerPid == CurrentPid() &&
                ::syscall(SYS_tgkill, CurrentPid(), st->ownerTid, 0) == 0;
    UnlockState(st);
    return held;
}

// g_lock held.
void Destroy(Segment* seg) {
    if (!seg->shmName.empty()) {
        DirectoryLock dl;
        // Only the last process of the machine gets the exclusive lock.
        if (::flock(seg->fd, LOCK_EX | LOCK_NB) == 0) ::shm_unlink(seg->shmName.c_str());
        ::close(seg->fd);
        Named().erase(seg->shmName);
        UnguardRegion(seg->state);
    } else if (seg->fd >= 0) {
        ::close(seg->fd);
    }
    if (seg->mapped) ::munmap(seg->state, seg->mapped);
    else delete seg->state;
    delete seg;
}

// g_lock held: lets go of segments that were kept only for a mutex owner that has since released
// the mutex or ended.
void Sweep() {
    std::vector<Segment*> done;
    for (auto& [name, seg] : Named())
        if (seg->users == 0 && !HeldHere(seg)) done.push_back(seg);
    auto& pinned = PinnedUnnamed();
    for (size_t i = 0; i < pinned.size();) {
        if (!HeldHere(pinned[i])) {
            done.push_back(pinned[i]);
            pinned.erase(pinned.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    for (Segment* seg : done) Destroy(seg);
}

Segment* CreateUnnamed(Kind kind, uint64_t dataBytes, const StateInit& init) {
    if (kind != Kind::Mapping) {
        // Nobody else can name it: its state is this process's own memory.
        auto* seg = new Segment;
        seg->state = new SharedState;
        seg->users = 1;
        InitState(seg->state, kind, dataBytes, init, false);
        return seg;
    }
    // Views map the data again, so a mapping needs a descriptor.
    const size_t header = PageSize();
    const int fd = ::memfd_create("w32-mapping", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(SegmentBytes(kind, dataBytes))) < 0) {
        SetLastErrorFromErrno(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    void* mem = ::mmap(nullptr, header, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mem == MAP_FAILED) {
        SetLastErrorFromErrno(errno);
        ::close(fd);
        return nullptr;
    }
    auto* seg = new Segment;
    seg->state = static_cast<SharedState*>(mem);
    seg->mapped = header;
    seg->fd = fd;
    seg->users = 1;
    InitState(seg->state, kind, dataBytes, init, true);
    return seg;
}

// Whether the file of a named mapping holds the data its page records. A page that records more
// (its owner shrank the file, or wrote a larger size) is refused.
bool MappingSound(int fd, const SharedState* st) {
    struct stat sb {};
    if (::fstat(fd, &sb) != 0) return false;
    const uint64_t size = __atomic_load_n(&st->size, __ATOMIC_RELAXED);
    const uint64_t file = static_cast<uint64_t>(sb.st_size);
    return size != 0 && file >= PageSize() && size <= file - PageSize();
}

// g_lock held. Opens (and with `create`, makes) the named segment.
Segment* AttachNamed(Kind kind, const std::string& shmName, bool create, uint64_t dataBytes, const StateInit& init,
                     bool* existed) {
    auto it = Named().find(shmName);
    if (it != Named().end()) {
        Segment* seg = it->second;
        if (seg->state->kind != kind || (kind == Kind::Mapping && !MappingSound(seg->fd, seg->state))) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // Another thread of this process may act as another user.
        if (!MayOpenExisting(seg->fd)) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        ++seg->users;
        *existed = true;
        return seg;
    }

    DirectoryLock dl;
    const size_t header = PageSize();
    bool fresh = false;
    int fd = -1;
    if (create) {
        fd = ::shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) fresh = true;
        else if (errno != EEXIST) {
            SetLastErrorFromErrno(errno);
            return nullptr;
        }
    }
    if (fd < 0) {
        fd = ::shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            SetLastErrorFromErrno(errno);
            return nullptr;
        }
    }
    if (!fresh && !MayOpenExisting(fd)) {
        ::close(fd);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (fresh && ::geteuid() == 0) {
        // Made by root for the user it acts as: that user's own processes must be able to open it.
        uid_t uid = 0;
        gid_t gid = 0;
        CallerIdentity(&uid, &gid);
        if (uid != 0 && ::fchown(fd, uid, gid) != 0) {
            SetLastErrorFromErrno(errno);
            ::shm_unlink(shmName.c_str());
            ::close(fd);
            return nullptr;
        }
    }
    void* mem = MAP_FAILED;
    if (!fresh) {
        struct stat sb {};
        bool sound = ::fstat(fd, &sb) == 0 && static_cast<size_t>(sb.st_size) >= header;
        if (sound) {
            mem = ::mmap(nullptr, header, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            // Guarded before the first look: the file may shrink at any moment.
            if (mem != MAP_FAILED) GuardRegion(mem, header, PROT_READ | PROT_WRITE);
            sound = mem != MAP_FAILED &&
                    __atomic_load_n(&static_cast<SharedState*>(mem)->magic, __ATOMIC_ACQUIRE) == kMagic;
        }
        if (!sound) {
            // A creator died half-way. When nobody uses the name, it is ours to make again.
            if (mem != MAP_FAILED) {
                UnguardRegion(mem);
                ::munmap(mem, header);
            }
            mem = MAP_FAILED;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                ::SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            if (!create) {
                ::shm_unlink(shmName.c_str());
                ::close(fd);
                ::SetLastError(ERROR_FILE_NOT_FOUND);
                return nullptr;
            }
            fresh = true;
        }
    }
    if (fresh) {
        if (::ftruncate(fd, static_cast<off_t>(SegmentBytes(kind, dataBytes))) < 0 ||
            (mem = ::mmap(nullptr, header, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
            SetLastErrorFromErrno(errno);
            ::shm_unlink(shmName.c_str());
            ::close(fd);
            return nullptr;
        }
        GuardRegion(mem, header, PROT_READ | PROT_WRITE);
        InitState(static_cast<SharedState*>(mem), kind, dataBytes, init, true);
    } else if (static_cast<SharedState*>(mem)->kind != kind ||
               (kind == Kind::Mapping && !MappingSound(fd, static_cast<SharedState*>(mem)))) {
        UnguardRegion(mem);
        ::munmap(mem, header);
        ::close(fd);
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Every process of ours takes its shared lock under the directory lock, where nobody of ours
    // holds the exclusive one: a name whose lock is held anyway is held by a stranger, who would
    // keep us waiting for ever.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        UnguardRegion(mem);
        ::munmap(mem, header);
        if (fresh) ::shm_unlink(shmName.c_str());
        ::close(fd);
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }

    auto* seg = new Segment;
    seg->state = static_cast<SharedState*>(mem);
    seg->mapped = header;
    seg->fd = fd;
    seg->shmName = shmName;
    seg->users = 1;
    Named()[shmName] = seg;
    *existed = !fresh;
    return seg;
}

}  // namespace

size_t PageSize() {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

Segment* CreateSegment(Kind kind, const WCHAR* name, uint64_t dataBytes, const StateInit& init, bool* existed) {
    *existed = false;
    if (!name || !*name) return CreateUnnamed(kind, dataBytes, init);
    std::string shmName;
    if (!ShmNameOf(name, &shmName)) return nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    Sweep();
    return AttachNamed(kind, shmName, true, dataBytes, init, existed);
}

Segment* OpenSegment(Kind kind, const WCHAR* name) {
    if (!name) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string shmName;
    if (!ShmNameOf(name, &shmName)) return nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    Sweep();
    bool existed = false;
    return AttachNamed(kind, shmName, false, 0, nullptr, &existed);
}

void AcquireSegment(Segment* seg) {
    std::lock_guard<std::mutex> guard(g_lock);
    ++seg->users;
}

void ReleaseSegment(Segment* seg) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (--seg->users == 0) {
        if (!HeldHere(seg)) Destroy(seg);
        else if (seg->shmName.empty()) PinnedUnnamed().push_back(seg);
    }
    Sweep();
}

bool LockStateBy(SharedState* st, const timespec* deadline, bool* late) {
    if (late) *late = false;
    int rc = pthread_mutex_trylock(&st->lock);
    if (rc == EBUSY) {
        timespec at = AddMs(MonotonicNow(), kStateLockBoundMs);
        const bool byDeadline = deadline && Before(*deadline, at);
        if (byDeadline) at = *deadline;
        do rc = pthread_mutex_clocklock(&st->lock, CLOCK_MONOTONIC, &at);
        while (rc == EINTR);
        if (rc == ETIMEDOUT) {
            if (late) *late = byDeadline;
            ::SetLastError(ERROR_TIMEOUT);
            return false;
        }
    }
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&st->lock);
        return true;
    }
    if (rc != 0) {
        // Not a lock any more (written over): nothing sound can be done with the object.
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

bool LockState(SharedState* st) { return LockStateBy(st, nullptr, nullptr); }

bool TryLockState(SharedState* st) {
    const int rc = pthread_mutex_trylock(&st->lock);
    if (rc == EOWNERDEAD) pthread_mutex_consistent(&st->lock);
    return rc == 0 || rc == EOWNERDEAD;
}

bool MappingSize(const Segment* seg, uint64_t* size) {
    if (!MappingSound(seg->fd, seg->state)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    *size = __atomic_load_n(&seg->state->size, __ATOMIC_RELAXED);
    return true;
}

void UnlockState(SharedState* st) { pthread_mutex_unlock(&st->lock); }

void Wake(SharedState* st) {
    // A sleeper counts itself before it sleeps and sleeps only while the word holds what it
    // saw; both sides' read-modify-writes are full barriers, so either the sleeper is counted
    // here or its sleep finds the word moved.
    __atomic_add_fetch(&st->seq, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&st->sleepers, __ATOMIC_SEQ_CST) != 0)
        ::syscall(SYS_futex, &st->seq, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace w32::kern
