#include "shm.h"

#include "liveness.h"
#include "object_folder.h"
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

// Segments this process has open, by shared-memory name, and their counts of users. Held only
// for a look at them, never while anything else is waited for.
std::mutex g_lock;
std::unordered_map<std::string, Segment*>& Named() {
    static auto* named = new std::unordered_map<std::string, Segment*>;
    return *named;
}

size_t RoundUp(uint64_t n, size_t to) { return static_cast<size_t>((n + to - 1) / to * to); }

uint64_t RandomKey() {
    uint64_t key = 0;
    while (::getrandom(&key, sizeof key, 0) < 0 && errno == EINTR) {
    }
    return key;
}

// Object names: an optional "Global\" or "Local\" prefix (one namespace here, as for the
// services' session), then any characters but '\', compared case-sensitively.
bool FileNameOf(const WCHAR* name, std::string* out) {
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
    std::string shm = "k.";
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

// An object file in the user's folder is used only when it is a plain file of that user (root
// hands over what it makes for the user) that still admits its owner alone and has no other name:
// the folder is the user's, who may have put anything there.
bool MayOpenExisting(int fd, uid_t uid) {
    struct stat sb {};
    return ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_uid == uid && (sb.st_mode & 077) == 0 &&
           sb.st_nlink == 1;
}

// Private objects are ordered among themselves only: a count does, without asking the kernel.
std::atomic<uint64_t> g_privateOrder{0};

void InitState(SharedState* st, Kind kind, uint64_t dataBytes, const StateInit& init, bool shared) {
    std::memset(static_cast<void*>(st), 0, sizeof *st);
    st->kind = kind;
    st->order = shared ? RandomKey() : g_privateOrder.fetch_add(1, std::memory_order_relaxed);
    st->size = dataBytes;
    if (init) init(st);
    __atomic_store_n(&st->magic, kMagic, __ATOMIC_RELEASE);
}

size_t SegmentBytes(Kind kind, uint64_t dataBytes) {
    return kind == Kind::Mapping ? PageSize() + RoundUp(dataBytes, PageSize()) : PageSize();
}

// g_lock not held: a named segment has already left Named(), and the wait for its folder's lock,
// which the folder's user may hold, holds up nobody else.
void Destroy(Segment* seg) {
    if (!seg->key.empty()) {
        FolderLock lock(seg->folder, seg->uid, seg->gid);
        // Only the last process of the machine gets the exclusive lock; a thread of this one that
        // opened the name again meanwhile holds a shared lock of its own.
        if (lock.Held() && ::flock(seg->fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(seg->folder, seg->file.c_str(), 0);
        ::close(seg->fd);
        UnguardRegion(seg->state);
    } else if (seg->fd >= 0) {
        ::close(seg->fd);
    }
    if (seg->mapped) ::munmap(seg->state, seg->mapped);
    else delete seg->state;
    delete seg;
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
    if (fd < 0 || !SizeAndReserve(fd, SegmentBytes(kind, dataBytes))) {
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

// Where a named object of the calling thread's user lives.
struct Place {
    uid_t uid = 0;
    gid_t gid = 0;
    int folder = -1;
    std::string file;
    std::string key;  // among this process's segments: the user and the file
};

bool PlaceOf(const WCHAR* name, Place* place) {
    if (!FileNameOf(name, &place->file)) return false;
    CallerIdentity(&place->uid, &place->gid);
    place->folder = ObjectFolder(place->uid, place->gid);
    if (place->folder < 0) return false;
    place->key = std::to_string(place->uid) + "/" + place->file;
    return true;
}

// g_lock held. The segment this process has open by the place's key, with one more user; *known
// false when there is none. Null with the last error set when the one it has cannot serve.
Segment* TakeKnown(Kind kind, const Place& place, bool* known) {
    auto it = Named().find(place.key);
    *known = it != Named().end();
    if (!*known) return nullptr;
    Segment* seg = it->second;
    if (seg->state->kind != kind || (kind == Kind::Mapping && !MappingSound(seg->fd, seg->state))) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!MayOpenExisting(seg->fd, place.uid)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    ++seg->users;
    return seg;
}

// Opens (and with `create`, makes) the named segment. Called without g_lock: the folder's lock,
// which the folder's user may hold, is waited for with no lock of the process held, so that she
// holds up only her own objects. Named segments of a folder enter Named() only under its lock.
Segment* AttachNamed(Kind kind, const Place& place, bool create, uint64_t dataBytes, const StateInit& init,
                     bool* existed) {
    bool known = false;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        Segment* seg = TakeKnown(kind, place, &known);
        if (known) {
            *existed = seg != nullptr;
            return seg;
        }
    }

    FolderLock lock(place.folder, place.uid, place.gid);
    if (!lock.Held()) {
        ::SetLastError(lock.Error());
        return nullptr;
    }
    {
        // Another thread may have opened it while this one waited.
        std::lock_guard<std::mutex> guard(g_lock);
        Segment* seg = TakeKnown(kind, place, &known);
        if (known) {
            *existed = seg != nullptr;
            return seg;
        }
    }
    const int folder = place.folder;
    const char* file = place.file.c_str();
    const size_t header = PageSize();
    bool fresh = false;
    int fd = -1;
    if (create) {
        fd = ::openat(folder, file, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) fresh = true;
        else if (errno != EEXIST) {
            SetLastErrorFromErrno(errno);
            return nullptr;
        }
    }
    if (fd < 0) {
        fd = ::openat(folder, file, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // A link by the name is nothing of ours.
            SetLastErrorFromErrno(errno == ELOOP ? EACCES : errno);
            return nullptr;
        }
    }
    if (!fresh && !MayOpenExisting(fd, place.uid)) {
        ::close(fd);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (fresh && place.uid != ::geteuid() && ::fchown(fd, place.uid, place.gid) != 0) {
        // Made by root for the user it acts as: that user's own processes must be able to open it.
        SetLastErrorFromErrno(errno);
        ::unlinkat(folder, file, 0);
        ::close(fd);
        return nullptr;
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
                ::unlinkat(folder, file, 0);
                ::close(fd);
                ::SetLastError(ERROR_FILE_NOT_FOUND);
                return nullptr;
            }
            fresh = true;
        }
    }
    if (fresh) {
        if (!SizeAndReserve(fd, SegmentBytes(kind, dataBytes)) ||
            (mem = ::mmap(nullptr, header, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
            SetLastErrorFromErrno(errno);
            ::unlinkat(folder, file, 0);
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
    // Every process of ours takes its shared lock under the folder's lock, where nobody of ours
    // holds the exclusive one: a name whose lock is held anyway is held by a stranger, who would
    // keep us waiting for ever.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        UnguardRegion(mem);
        ::munmap(mem, header);
        if (fresh) ::unlinkat(folder, file, 0);
        ::close(fd);
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }

    auto* seg = new Segment;
    seg->state = static_cast<SharedState*>(mem);
    seg->mapped = header;
    seg->fd = fd;
    seg->key = place.key;
    seg->folder = folder;
    seg->file = place.file;
    seg->uid = place.uid;
    seg->gid = place.gid;
    seg->users = 1;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        Named()[place.key] = seg;
    }
    *existed = !fresh;
    return seg;
}

}  // namespace

size_t PageSize() {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

bool SizeAndReserve(int fd, size_t bytes) {
    int error = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0 ? 0 : errno;
    while (error == 0 && (error = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes))) == EINTR) {
    }
    if (error == 0) return true;
    // Left empty, the file promises no page that is not there to whoever maps it next.
    [[maybe_unused]] const int emptied = ::ftruncate(fd, 0);
    errno = error;
    return false;
}

Segment* CreateSegment(Kind kind, const WCHAR* name, uint64_t dataBytes, const StateInit& init, bool* existed) {
    *existed = false;
    if (!name || !*name) return CreateUnnamed(kind, dataBytes, init);
    Place place;
    if (!PlaceOf(name, &place)) return nullptr;
    return AttachNamed(kind, place, true, dataBytes, init, existed);
}

Segment* OpenSegment(Kind kind, const WCHAR* name) {
    if (!name) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Place place;
    if (!PlaceOf(name, &place)) return nullptr;
    bool existed = false;
    return AttachNamed(kind, place, false, 0, nullptr, &existed);
}

void AcquireSegment(Segment* seg) {
    std::lock_guard<std::mutex> guard(g_lock);
    ++seg->users;
}

void ReleaseSegment(Segment* seg) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (--seg->users != 0) return;
        // From here on no thread finds it; one that opens the name again gets a segment of its own.
        auto it = seg->key.empty() ? Named().end() : Named().find(seg->key);
        if (it != Named().end() && it->second == seg) Named().erase(it);
    }
    Destroy(seg);
}

namespace {

constexpr uint32_t kTidMask = ~kLockWaiters;

long Futex(uint32_t* word, int op, uint32_t value, const timespec* relative) {
    return ::syscall(SYS_futex, word, op, value, relative, nullptr, 0);
}

// The lock's word and its holder's stamp, as the one 8-byte value they make in memory.
using PairWord = uint64_t __attribute__((may_alias));
PairWord* Pair(WordLock* st) { return reinterpret_cast<PairWord*>(&st->word); }
constexpr bool kLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
constexpr uint64_t PairOf(uint32_t word, uint32_t stamp) {
    return kLittle ? (uint64_t{stamp} << 32 | word) : (uint64_t{word} << 32 | stamp);
}
constexpr uint32_t WordOf(uint64_t pair) { return static_cast<uint32_t>(kLittle ? pair : pair >> 32); }
constexpr uint32_t StampOf(uint64_t pair) { return static_cast<uint32_t>(kLittle ? pair >> 32 : pair); }

// The calling thread's stamp: the low half of its start time, read once per thread (0 when it
// cannot be read, which leaves a holder to be judged by its id alone).
uint32_t OwnStamp() {
    thread_local pid_t t_tid = 0;
    thread_local uint32_t t_stamp = 0;
    const pid_t tid = CurrentTid();
    if (t_tid != tid) {
        t_stamp = static_cast<uint32_t>(OwnThreadStart());
        t_tid = tid;
    }
    return t_stamp;
}

bool Take(WordLock* st, uint64_t* seen, uint64_t mine) {
    return __atomic_compare_exchange_n(Pair(st), seen, mine, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

}  // namespace

bool LockWord(WordLock* st, long boundMs, const timespec* deadline, bool* late) {
    if (late) *late = false;
    const uint32_t me = static_cast<uint32_t>(CurrentTid());
    const uint32_t stamp = OwnStamp();
    uint64_t seen = 0;
    if (Take(st, &seen, PairOf(me, stamp))) return true;
    // Taken from here on with the waiters bit, since others may sleep on the word still.
    const uint64_t mine = PairOf(me | kLockWaiters, stamp);
    timespec bound = AddMs(MonotonicNow(), boundMs);
    const bool byDeadline = deadline && Before(*deadline, bound);
    if (byDeadline) bound = *deadline;
    // Short sleeps at first, since a holder keeps the lock for a few instructions; a holder that
    // is still there after one is looked at, and every slice after that.
    long sliceUs = 200;
    for (;;) {
        seen = __atomic_load_n(Pair(st), __ATOMIC_RELAXED);
        const uint32_t word = WordOf(seen);
        const uint32_t holder = word & kTidMask;
        if (holder > static_cast<uint32_t>(kMaxProcessId)) {
            // No thread has such an id: the word was written over.
            ::SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        // Free; or named for this thread but not taken by this call: a leftover of a thread that
        // had this id before, or a word written over. Taken (over).
        if (word == 0 || holder == me) {
            if (Take(st, &seen, mine)) return true;
            continue;
        }
        const timespec now = MonotonicNow();
        if (!Before(now, bound)) {
            if (late) *late = byDeadline;
            ::SetLastError(ERROR_TIMEOUT);
            return false;
        }
        // The word and the stamp were read together, so they name one holder: the lock is taken
        // over only from the holder found dead, never from one that took it meanwhile.
        if (sliceUs > 200 && ThreadEnded(static_cast<int32_t>(holder), StampOf(seen))) {
            if (Take(st, &seen, mine)) return true;
            continue;
        }
        if (!(word & kLockWaiters) &&
            !__atomic_compare_exchange_n(Pair(st), &seen, PairOf(word | kLockWaiters, StampOf(seen)), false,
                                         __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            continue;
        long leftNs = (bound.tv_sec - now.tv_sec) * 1000000000L + (bound.tv_nsec - now.tv_nsec);
        if (leftNs > sliceUs * 1000L) leftNs = sliceUs * 1000L;
        const timespec wait{leftNs / 1000000000L, leftNs % 1000000000L};
        Futex(&st->word, FUTEX_WAIT, word | kLockWaiters, &wait);
        sliceUs = sliceUs < 20000 ? sliceUs * 4 : 20000;
    }
}

void SetOwner(SharedState* st) {
    __atomic_store_n(&st->ownerToken, ThreadToken(), __ATOMIC_RELAXED);
    st->ownerPid = CurrentPid();
    st->ownerTid = CurrentTid();
    st->ownerStart = OwnStart();
    st->ownerThreadStart = OwnThreadStart();
    st->recursion = 1;
    st->abandoned = 0;
}

void ClearOwner(SharedState* st) {
    __atomic_store_n(&st->ownerToken, 0, __ATOMIC_RELAXED);
    st->ownerPid = 0;
    st->ownerTid = 0;
    st->ownerStart = 0;
    st->ownerThreadStart = 0;
    st->recursion = 0;
}

bool OwnedByCaller(const SharedState* st) {
    return __atomic_load_n(&st->ownerToken, __ATOMIC_RELAXED) == ThreadToken();
}

bool OwnerDied(const SharedState* st) {
    const int32_t pid = __atomic_load_n(&st->ownerPid, __ATOMIC_RELAXED);
    const int32_t tid = __atomic_load_n(&st->ownerTid, __ATOMIC_RELAXED);
    const uint64_t start = __atomic_load_n(&st->ownerStart, __ATOMIC_RELAXED);
    const uint64_t threadStart = __atomic_load_n(&st->ownerThreadStart, __ATOMIC_RELAXED);
    return !ThreadAlive(pid, start, tid, threadStart);
}

bool TryLockWord(WordLock* st) {
    uint64_t seen = 0;
    return Take(st, &seen, PairOf(static_cast<uint32_t>(CurrentTid()), OwnStamp()));
}

void UnlockWord(WordLock* st) {
    if (WordOf(__atomic_exchange_n(Pair(st), 0, __ATOMIC_RELEASE)) & kLockWaiters)
        Futex(&st->word, FUTEX_WAKE, 1, nullptr);
}

bool LockStateBy(SharedState* st, const timespec* deadline, bool* late) {
    return LockWord(&st->lock, kStateLockBoundMs, deadline, late);
}

bool LockState(SharedState* st) { return LockStateBy(st, nullptr, nullptr); }

bool MappingSize(const Segment* seg, uint64_t* size) {
    if (!MappingSound(seg->fd, seg->state)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    *size = __atomic_load_n(&seg->state->size, __ATOMIC_RELAXED);
    return true;
}

void UnlockState(SharedState* st) { UnlockWord(&st->lock); }

void Wake(SharedState* st) {
    // A sleeper counts itself before it sleeps and sleeps only while the word holds what it
    // saw; both sides' read-modify-writes are full barriers, so either the sleeper is counted
    // here or its sleep finds the word moved.
    __atomic_add_fetch(&st->seq, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&st->sleepers, __ATOMIC_SEQ_CST) != 0)
        ::syscall(SYS_futex, &st->seq, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace w32::kern
