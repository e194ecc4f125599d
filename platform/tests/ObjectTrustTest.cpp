// Kernel objects against their other users: a private object stays in its process, a named one
// works across processes, and what another process does to a named object's memory (shrinking
// it, holding its lock) neither kills nor hangs the caller. What a user puts in her own object
// folder, or a lock of it she holds, fails her objects alone and is done nothing to by root. Also
// the machine root's fallback folder, which sits where every user can write.
#include "KernelTestUtil.h"
#include "tests/support/MachineRoot.h"
#include "tests/support/TestUser.h"
#include "tests/support/WaitChild.h"
#include "shm.h"  // the state page's layout, to hold its lock from outside as a stranger would

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "w32seh.h"

using w32test::ShmFileOf;
using w32test::UniqueName;
using w32test::Wide;

namespace {

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

// A process forked from the test that holds the state lock of a named object's page, as a
// process of another user could, until it is killed.
class LockHolder {
public:
    explicit LockHolder(const std::string& shmFile) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const int fd = ::open(shmFile.c_str(), O_RDWR);
            void* page = fd < 0 ? MAP_FAILED : ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (page == MAP_FAILED) ::_exit(1);
            // Takes the lock word as a holder does. Its stamp stays 0, unknown: the id alone tells
            // whether the holder lives.
            auto* lock = &static_cast<w32::kern::SharedState*>(page)->lock;
            uint32_t free = 0;
            const uint32_t me = static_cast<uint32_t>(::gettid());
            if (!__atomic_compare_exchange_n(&lock->word, &free, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
                ::_exit(2);
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~LockHolder() { Kill(); }
    bool Held() const { return held_; }
    // Ends the holder: the lock is then the next taker's, as an abandoned one.
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

}  // namespace

// Sets the named event from another process.
TEST_CHILD(trust_set_event) {
    HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(args.at(0)).c_str());
    if (!h) return 1;
    const BOOL set = SetEvent(h);
    CloseHandle(h);
    return set ? 0 : 2;
}

// Makes the named event and waits to be killed.
TEST_CHILD(trust_hold_event) {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, Wide(args.at(0)).c_str());
    if (!h) return 1;
    for (;;) Sleep(1000);
}

// Names the machine root by making a named object; exit 0 when that worked.
TEST_CHILD(trust_machine_root) {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, u"root-probe");
    if (!h) return 2;
    CloseHandle(h);
    return 0;
}

// An auto-reset event wakes exactly one wait, whoever sets it: another thread for a private
// (unnamed) event, another thread or another process for a named one.
TEST(ObjectPrivacy, AnEventWakesItsWaiterFromAnotherThreadOrProcess) {
    struct Case {
        const char* what;
        bool named;
        bool fromChild;
    } cases[] = {{"unnamed, another thread", false, false},
                 {"named, another thread", true, false},
                 {"named, another process", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = UniqueName("trust-ev");
        HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, c.named ? Wide(name).c_str() : nullptr);
        ASSERT_NE(ev, nullptr);
        std::thread setter;
        TestSupport::Child* child = nullptr;
        if (c.fromChild) {
            child = new TestSupport::Child("trust_set_event", {name});
            ASSERT_TRUE(child->Started());
        } else {
            setter = std::thread([ev] { SetEvent(ev); });
        }
        EXPECT_EQ(WaitForSingleObject(ev, 20000), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(ev, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "auto-reset";
        if (setter.joinable()) setter.join();
        if (child) {
            EXPECT_EQ(child->End(), 0u);
            delete child;
        }
        CloseHandle(ev);
    }
}

// One wait over private and named objects together: any and all, timeouts, and nothing taken by
// a wait for all that did not get all.
TEST(ObjectPrivacy, AWaitOverPrivateAndNamedObjectsTogether) {
    const std::string name = UniqueName("trust-mix");
    HANDLE privateEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE namedEvent = CreateEventW(nullptr, TRUE, FALSE, Wide(name).c_str());
    HANDLE privateSemaphore = CreateSemaphoreW(nullptr, 0, 5, nullptr);
    HANDLE namedMutex = CreateMutexW(nullptr, FALSE, Wide(name + "-mtx").c_str());
    ASSERT_TRUE(privateEvent && namedEvent && privateSemaphore && namedMutex);
    HANDLE all[] = {privateEvent, namedEvent, privateSemaphore, namedMutex};
    auto count = [&] {
        LONG previous = -1;
        ReleaseSemaphore(privateSemaphore, 1, &previous);
        WaitForSingleObject(privateSemaphore, 0);
        return previous;
    };

    struct Step {
        const char* what;
        std::function<void()> before;
        BOOL waitAll;
        DWORD ms;
        DWORD expected;
        LONG semaphoreAfter;
    } steps[] = {
        {"nothing signalled but the mutex: any takes the mutex", [] {}, FALSE, 30, WAIT_OBJECT_0 + 3, 0},
        {"all, with the events unset", [] {}, TRUE, 30, WAIT_TIMEOUT, 0},
        {"all, with the named event set by another process", [&] {
             TestSupport::Child child("trust_set_event", {name});
             EXPECT_EQ(child.End(), 0u);
             ReleaseSemaphore(privateSemaphore, 1, nullptr);
         },
         TRUE, 30, WAIT_TIMEOUT, 1},
        {"all, once the private event is set too", [&] { SetEvent(privateEvent); }, TRUE, 20000, WAIT_OBJECT_0, 0},
        {"any, the private event first", [] {}, FALSE, 0, WAIT_OBJECT_0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.before();
        const DWORD got = WaitForMultipleObjects(4, all, s.waitAll, s.ms);
        EXPECT_EQ(got, s.expected);
        EXPECT_EQ(count(), s.semaphoreAfter);
        // The mutex is ours after each wait that took it: give it back (recursion included).
        while (ReleaseMutex(namedMutex)) {
        }
    }
    // A private event set from another thread ends a wait that also waits on a named object.
    ResetEvent(privateEvent);
    ResetEvent(namedEvent);
    HANDLE two[] = {namedEvent, privateEvent};
    std::thread setter([&] { SetEvent(privateEvent); });
    EXPECT_EQ(WaitForMultipleObjects(2, two, FALSE, 20000), WAIT_OBJECT_0 + 1);
    setter.join();
    for (HANDLE h : all) CloseHandle(h);
}

// CreateThread answers at once with the thread's real id: the id the thread sees, one that
// OpenThread finds, and a priority that holds, whether or not the thread has run yet.
TEST(ObjectPrivacy, ANewThreadIsKnownByItsIdAtOnce) {
    for (DWORD flags : {DWORD{0}, DWORD{CREATE_SUSPENDED}}) {
        SCOPED_TRACE(flags ? "suspended" : "running");
        for (int i = 0; i < 20; ++i) {
            struct Seen {
                HANDLE go;
                DWORD id;
                int priority;
            } seen{CreateEventW(nullptr, TRUE, FALSE, nullptr), 0, 0};
            DWORD id = 0;
            HANDLE t = CreateThread(
                nullptr, 0,
                [](LPVOID p) -> DWORD {
                    auto* s = static_cast<Seen*>(p);
                    s->id = GetCurrentThreadId();
                    WaitForSingleObject(s->go, 20000);
                    s->priority = GetThreadPriority(GetCurrentThread());
                    return 0;
                },
                &seen, flags, &id);
            ASSERT_NE(t, nullptr);
            ASSERT_NE(id, 0u);
            EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_BELOW_NORMAL));
            HANDLE opened = OpenThread(SYNCHRONIZE, FALSE, id);
            EXPECT_NE(opened, nullptr);
            if (flags) {
                EXPECT_EQ(WaitForSingleObject(t, 0), static_cast<DWORD>(WAIT_TIMEOUT));
                EXPECT_EQ(ResumeThread(t), 1u);
            }
            SetEvent(seen.go);
            EXPECT_EQ(WaitForSingleObject(opened ? opened : t, 20000), WAIT_OBJECT_0);
            EXPECT_EQ(seen.id, id);
            EXPECT_EQ(seen.priority, THREAD_PRIORITY_BELOW_NORMAL);
            if (opened) CloseHandle(opened);
            CloseHandle(t);
            CloseHandle(seen.go);
        }
    }
}

// The owner of a named mapping shrinks its memory under a view (to the state page alone, to a
// part of the data, to nothing at all). Reading the view goes on, over zeros where the memory
// went; the view tells it lost memory; the mapping can no longer be opened or mapped again.
TEST(ObjectTrust, AMappingShrunkUnderAViewNeverKillsTheReader) {
    struct Case {
        const char* what;
        off_t keep;         // bytes of the file that remain
        size_t dataPages;   // pages of data that remain readable
        bool guarded;       // the copy runs inside a fault guard of the caller
    } cases[] = {
        {"state page left", static_cast<off_t>(kPage), 0, false},
        {"three data pages left", static_cast<off_t>(4 * kPage), 3, false},
        {"nothing left, copy under the caller's guard", 0, 0, true},
    };
    constexpr size_t kDataPages = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = UniqueName("trust-map");
        HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(kDataPages * kPage), Wide(name).c_str());
        ASSERT_NE(h, nullptr);
        auto* view = static_cast<unsigned char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        ASSERT_NE(view, nullptr);
        std::memset(view, 0x5a, kDataPages * kPage);
        EXPECT_FALSE(W32ViewLostMemory(view));

        const std::string file = ShmFileOf(name);
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(::truncate(file.c_str(), c.keep), 0);

        struct Copy {
            std::vector<unsigned char> out;
            const unsigned char* from;
        } copy{std::vector<unsigned char>(kDataPages * kPage), view};
        auto run = [](void* p) {
            auto* cp = static_cast<Copy*>(p);
            std::memcpy(cp->out.data(), cp->from, cp->out.size());
        };
        if (c.guarded) {
            EXPECT_EQ(W32RunGuarded(run, &copy, nullptr, nullptr, nullptr), 0) << "the guard saw no fault";
        } else {
            run(&copy);
        }
        const size_t kept = c.dataPages * kPage;
        EXPECT_EQ(std::count(copy.out.begin(), copy.out.begin() + static_cast<std::ptrdiff_t>(kept), 0x5a),
                  static_cast<std::ptrdiff_t>(kept));
        EXPECT_EQ(std::count(copy.out.begin() + static_cast<std::ptrdiff_t>(kept), copy.out.end(), 0),
                  static_cast<std::ptrdiff_t>(copy.out.size() - kept));
        EXPECT_TRUE(W32ViewLostMemory(view));
        view[kDataPages * kPage - 1] = 1;  // a write there reaches no one, and does not fault

        // Its page records more than its memory holds now: refused.
        SetLastError(0);
        EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, Wide(name).c_str()), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_EQ(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

        EXPECT_TRUE(UnmapViewOfFile(view));
        EXPECT_TRUE(CloseHandle(h));
    }
}

// Another process holds the lock of a named object's state page and never lets it go. Every
// call on the object ends within the lock's bound, as a failure: a wait, whatever its timeout,
// never answers WAIT_TIMEOUT for an object it could not look at. Once the holder dies the lock is
// taken back and the object works.
TEST(ObjectTrust, AStateLockHeldForEverByAnotherProcessEndsEveryCall) {
    struct Case {
        const char* kind;
        std::function<HANDLE(LPCWSTR)> make;
        std::function<BOOL(HANDLE)> signal;  // null: a mutex, signalled by taking it
    } cases[] = {
        {"event", [](LPCWSTR n) { return CreateEventW(nullptr, FALSE, FALSE, n); }, SetEvent},
        {"semaphore", [](LPCWSTR n) { return CreateSemaphoreW(nullptr, 0, 1, n); },
         [](HANDLE h) { return ReleaseSemaphore(h, 1, nullptr); }},
        {"mutex", [](LPCWSTR n) { return CreateMutexW(nullptr, FALSE, n); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string name = UniqueName(std::string("trust-lock-") + c.kind);
        HANDLE h = c.make(Wide(name).c_str());
        ASSERT_NE(h, nullptr);
        HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        LockHolder holder(ShmFileOf(name));
        ASSERT_TRUE(holder.Held());

        if (c.signal) {
            SetLastError(0);
            EXPECT_FALSE(c.signal(h));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
            SetLastError(0);
            EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
        }
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
        HANDLE pair[] = {other, h};
        EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 50), WAIT_FAILED);
        EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, INFINITE), WAIT_FAILED);

        holder.Kill();
        if (c.signal) {
            EXPECT_TRUE(c.signal(h));
        }
        EXPECT_EQ(WaitForSingleObject(h, 20000), WAIT_OBJECT_0);
        if (!c.signal) {
            EXPECT_TRUE(ReleaseMutex(h));
        }
        CloseHandle(other);
        CloseHandle(h);
    }
}

// A process that was killed cannot let go of its named objects: their files are removed by the
// next process of the user that starts using objects, once nobody uses them.
TEST(ObjectTrust, AKilledProcessLeavesNoObjectBehind) {
    const std::string name = UniqueName("trust-left");
    TestSupport::Child holder("trust_hold_event", {name});
    ASSERT_TRUE(holder.Started());
    std::string file;
    for (int i = 0; i < 800 && file.empty(); ++i) {
        file = ShmFileOf(name);
        if (file.empty()) Sleep(25);
    }
    ASSERT_FALSE(file.empty()) << "the holder made no object";
    EXPECT_EQ(holder.End(0), 0xDEADu) << "not killed";
    EXPECT_EQ(::access(file.c_str(), F_OK), 0) << "gone with its process already";
    // The next process of the user: it makes an object of its own, and nothing else.
    TestSupport::Child next("trust_machine_root", {});
    EXPECT_EQ(next.End(), 0u);
    EXPECT_NE(::access(file.c_str(), F_OK), 0) << file << " outlived every process that used it";
}

// The machine root's fallback folder (no W32_ROOT, XDG_DATA_HOME or HOME), in a temporary folder
// that every user writes to: made owner-only, and judged as any machine root is (the machine
// root's line, exit code 2) when someone else made it first or put her link at its name.
class FallbackRoot : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of the case's own in the program's temporary folder, made as /tmp is.
        std::string dir = TestSupport::ScratchFolder() + "/w32-fallback.XXXXXX";
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        tmp_ = dir;
        ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
        root_ = tmp_ + "/w32root-" + std::to_string(::getuid());
    }
    void TearDown() override {
        if (!tmp_.empty()) TestSupport::RemoveWithObjects(tmp_);
    }

    // Runs the probe child with the fallback as its only choice: its exit code, and what it
    // wrote to standard error in *message.
    int Probe(std::string* message) {
        const std::string errors = tmp_ + "/stderr";
        const std::string self = TestSupport::SelfPath();
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool drop = false;
            for (const char* name : {"W32_ROOT=", "XDG_DATA_HOME=", "HOME=", "TMPDIR="})
                drop = drop || entry.rfind(name, 0) == 0;
            if (!drop) env.push_back(entry);
        }
        env.push_back("TMPDIR=" + tmp_);
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) ::dup2(fd, 2);
            ::execle(self.c_str(), self.c_str(), TestSupport::kChildSwitch, "trust_machine_root", nullptr,
                     envp.data());
            ::_exit(127);
        }
        int status = 0;
        if (pid < 0 || !TestSupport::WaitChild(pid, &status)) return -1;
        std::ifstream in(errors);
        std::stringstream text;
        text << in.rdbuf();
        *message = text.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string tmp_;
    std::string root_;
};

TEST_F(FallbackRoot, IsMadeOwnerOnlyOrRefusedWhenNotTheCallersOwn) {
    TestSupport::TestUser stranger{"w32sq"};
    const std::string refused = "w32: the machine root " + root_ + " is refused: ";
    struct Case {
        const char* what;
        std::function<bool()> prepare;  // false: the case cannot be set up here
        int exitCode;
        std::string says;
    } cases[] = {
        {"absent", [] { return true; }, 0, ""},
        {"ours, open to others", [&] { return ::mkdir(root_.c_str(), 0755) == 0 && ::chmod(root_.c_str(), 0755) == 0; },
         0, ""},
        {"our link to a folder of ours",
         [&] { return ::mkdir((tmp_ + "/elsewhere").c_str(), 0700) == 0 && ::symlink("elsewhere", root_.c_str()) == 0; },
         0, ""},
        {"another user's link",
         [&] {
             return stranger.Made() && ::mkdir((tmp_ + "/elsewhere").c_str(), 0700) == 0 &&
                    ::symlink("elsewhere", root_.c_str()) == 0 && ::lchown(root_.c_str(), stranger.Uid(), -1) == 0;
         },
         2, refused + "the link " + root_ + " belongs to user " + std::to_string(stranger.Uid()) + ". "},
        {"made by another user",
         [&] {
             return stranger.Made() && ::mkdir(root_.c_str(), 0700) == 0 &&
                    ::chown(root_.c_str(), stranger.Uid(), static_cast<gid_t>(-1)) == 0;
         },
         2, refused + "the folder " + root_ + " belongs to user " + std::to_string(stranger.Uid()) + ". "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::RemoveWithObjects(root_);
        TestSupport::RemoveWithObjects(tmp_ + "/elsewhere");
        if (!c.prepare()) {
            std::printf("skipped: %s (needs root and useradd)\n", c.what);
            continue;
        }
        std::string message;
        EXPECT_EQ(Probe(&message), c.exitCode) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        struct stat st {};
        ASSERT_EQ(::stat(root_.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        if (c.exitCode != 0) {
            // Hers as she left it, and nothing made where it leads.
            ASSERT_EQ(::lstat(root_.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, stranger.Uid());
            EXPECT_NE(::access((root_ + "/objects").c_str(), F_OK), 0);
        }
    }
}

namespace {

// Runs `call` on this thread acting as the token's user; what it returned, with the last error it
// left.
template <typename Call>
auto AsUser(HANDLE token, Call call) {
    EXPECT_TRUE(ImpersonateLoggedOnUser(token));
    const auto result = call();
    const DWORD error = GetLastError();
    RevertToSelf();
    SetLastError(error);
    return result;
}

// A user's object folder as root finds it, and what she does in it: root makes and opens objects
// there while acting for her, and she may put anything there, as she may in any folder of hers.
class HerObjectFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the users";
        ASSERT_TRUE(her_.Made() && other_.Made()) << "useradd failed";
        ASSERT_TRUE(W32OpenUserToken(her_.Name().c_str(), TOKEN_ALL_ACCESS, &herToken_));
        ASSERT_TRUE(W32OpenUserToken(other_.Name().c_str(), TOKEN_ALL_ACCESS, &otherToken_));
        // Her folder and its lock file are made by root's first object for her.
        HANDLE first = AsUser(herToken_, [] { return CreateEventW(nullptr, TRUE, FALSE, u"folder-probe"); });
        ASSERT_NE(first, nullptr) << GetLastError();
        CloseHandle(first);
        const std::string base = w32test::ObjectBase();
        folder_ = base + "/" + std::to_string(her_.Uid());
        lock_ = folder_ + "/.lock";
        // Files of others she may link in sit beside the object folders: a hard link stays on
        // one file system.
        victim_ = base.substr(0, base.rfind('/')) + "/" + UniqueName("w32victim");
        struct stat sb {};
        ASSERT_EQ(::lstat(lock_.c_str(), &sb), 0) << lock_;
    }
    void TearDown() override {
        for (HANDLE token : {herToken_, otherToken_}) {
            if (token) CloseHandle(token);
        }
        if (!victim_.empty()) ::unlink(victim_.c_str());
    }

    // Runs `step` in a process of the user's own (her uid and group, nothing of root's); whether
    // it returned true.
    static bool InProcessOf(const TestSupport::TestUser& user, const std::function<bool()>& step) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(user.Gid(), user.Gid(), user.Gid()) != 0 ||
                ::setresuid(user.Uid(), user.Uid(), user.Uid()) != 0)
                ::_exit(2);
            ::_exit(step() ? 0 : 1);
        }
        int how = 0;
        return pid > 0 && ::waitpid(pid, &how, 0) == pid && WIFEXITED(how) && WEXITSTATUS(how) == 0;
    }

    TestSupport::TestUser her_{"w32fl"};
    TestSupport::TestUser other_{"w32fo"};
    HANDLE herToken_ = nullptr;
    HANDLE otherToken_ = nullptr;
    std::string folder_;
    std::string lock_;
    std::string victim_;
};

}  // namespace

// She swaps her folder's lock file for something else. Root, acting for her, takes the lock only
// when it finds a plain file of hers, 0600, with one name; anything else fails her objects alone,
// with ERROR_ACCESS_DENIED, and nothing is done to the file she put there (another user's or
// root's file, linked in, keeps its owner and mode). Once she puts things right, or removes it,
// her objects work again, and a lock file root makes for her is hers.
TEST_F(HerObjectFolder, RootTakesHerLockOnlyWhenItIsASoundFileOfHers) {
    constexpr uid_t kNoFile = static_cast<uid_t>(-1);
    const std::string& victim = victim_;
    const std::string second = folder_ + "/second";
    auto linkIn = [&] { return ::unlink(lock_.c_str()) == 0 && ::link(victim.c_str(), lock_.c_str()) == 0; };
    struct Case {
        const char* what;
        uid_t victimOwner;          // kNoFile: no file of somebody else's is involved
        std::function<bool()> put;  // run as her
        bool victimNameGoes;        // the file's own name is removed once she has linked it in
        bool sound;
    } cases[] = {
        {"another user's file, open to all, linked in", other_.Uid(), linkIn, false, false},
        {"root's file, open to all, linked in", 0, linkIn, false, false},
        {"another user's file linked in, its first name gone", other_.Uid(), linkIn, true, false},
        {"a link to another user's file", other_.Uid(),
         [&] { return ::unlink(lock_.c_str()) == 0 && ::symlink(victim.c_str(), lock_.c_str()) == 0; }, false, false},
        {"her own file, open to others", kNoFile, [&] { return ::chmod(lock_.c_str(), 0644) == 0; }, false, false},
        {"her own file with a second name", kNoFile, [&] { return ::link(lock_.c_str(), second.c_str()) == 0; }, false,
         false},
        {"a folder", kNoFile, [&] { return ::unlink(lock_.c_str()) == 0 && ::mkdir(lock_.c_str(), 0700) == 0; }, false,
         false},
        {"nothing at all", kNoFile, [&] { return ::unlink(lock_.c_str()) == 0; }, false, true},
        {"her own sound file", kNoFile, [] { return true; }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file of somebody else's, held by a descriptor that sees it whatever its names.
        int victimFd = -1;
        if (c.victimOwner != kNoFile) {
            const int fd = ::open(victim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0) << victim;
            ::close(fd);
            ASSERT_EQ(::chown(victim.c_str(), c.victimOwner, c.victimOwner ? other_.Gid() : 0), 0);
            ASSERT_EQ(::chmod(victim.c_str(), 0666), 0);
            victimFd = ::open(victim.c_str(), O_PATH | O_CLOEXEC);
            ASSERT_GE(victimFd, 0);
        }
        ASSERT_TRUE(InProcessOf(her_, c.put)) << "she could not put it there";
        if (c.victimNameGoes) ::unlink(victim.c_str());

        const std::string name = UniqueName("trust-her-lock");
        HANDLE h = AsUser(herToken_, [&] { return CreateEventW(nullptr, TRUE, FALSE, Wide(name).c_str()); });
        const DWORD error = GetLastError();
        if (c.sound) {
            EXPECT_NE(h, nullptr) << error;
            struct stat sb {};
            ASSERT_EQ(::lstat(lock_.c_str(), &sb), 0);
            EXPECT_TRUE(S_ISREG(sb.st_mode));
            EXPECT_EQ(sb.st_uid, her_.Uid());
            EXPECT_EQ(sb.st_mode & 07777, 0600u);
            EXPECT_EQ(sb.st_nlink, 1u);
        } else {
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
            HANDLE opened = AsUser(herToken_, [] { return OpenEventW(SYNCHRONIZE, FALSE, u"folder-probe"); });
            EXPECT_EQ(opened, nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "opened without her folder's lock";
            if (opened) CloseHandle(opened);
        }
        if (h) CloseHandle(h);
        // Another user's objects never notice.
        HANDLE others = AsUser(otherToken_, [&] { return CreateEventW(nullptr, TRUE, FALSE, Wide(name).c_str()); });
        EXPECT_NE(others, nullptr) << GetLastError();
        if (others) CloseHandle(others);
        if (victimFd >= 0) {
            struct stat vs {};
            ASSERT_EQ(::fstat(victimFd, &vs), 0);
            EXPECT_EQ(vs.st_uid, c.victimOwner) << "root handed over a file it did not make";
            EXPECT_EQ(vs.st_mode & 07777, 0666u);
            ::close(victimFd);
        }

        // She puts things right: what she put there goes, and root makes her a lock file again.
        ::unlink(second.c_str());
        if (::unlink(lock_.c_str()) != 0) ::rmdir(lock_.c_str());
        ::unlink(victim.c_str());
        HANDLE again = AsUser(herToken_, [] { return CreateEventW(nullptr, TRUE, FALSE, u"folder-probe"); });
        EXPECT_NE(again, nullptr) << GetLastError();
        if (again) CloseHandle(again);
    }
}

// She holds her folder's lock, its lock file or the folder itself, for ten seconds while threads
// of root wait on it for her. Meanwhile root makes, opens, signals and closes objects of another
// user and of its own many times over: all of it is done before she lets go, since nothing of hers
// holds up anybody else's objects.
TEST_F(HerObjectFolder, HerHeldLockHoldsUpOnlyHerOwnObjects) {
    for (const std::string& what : {lock_, folder_}) {
        SCOPED_TRACE(what);
        int release[2];
        ASSERT_EQ(::pipe(release), 0);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            ::close(release[1]);
            ::close(ready[0]);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(her_.Gid(), her_.Gid(), her_.Gid()) != 0 ||
                ::setresuid(her_.Uid(), her_.Uid(), her_.Uid()) != 0)
                ::_exit(2);
            const int fd = ::open(what.c_str(), O_RDONLY | O_NOFOLLOW);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(3);
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
            // Ten seconds, or until the test lets her go.
            pollfd until{release[0], POLLIN, 0};
            ::poll(&until, 1, 10000);
            ::_exit(0);
        }
        ::close(release[0]);
        ::close(ready[1]);
        char byte = 0;
        const bool held = holder > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        auto letGo = [&] {
            if (release[1] >= 0) ::close(release[1]);
            release[1] = -1;
            if (holder > 0) ::waitpid(holder, nullptr, 0);
        };
        if (!held) {
            letGo();
            FAIL() << "she could not take her folder's lock";
        }

        // Root's threads acting for her, one after another waiting on her lock for as long as she
        // holds it.
        std::atomic<bool> stop{false};
        std::atomic<int> timedOut{0};
        std::atomic<int> made{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 2; ++i) {
            waiters.emplace_back([&, i] {
                const std::string name = UniqueName("trust-her-wait-" + std::to_string(i));
                while (!stop) {
                    HANDLE h =
                        AsUser(herToken_, [&] { return CreateEventW(nullptr, TRUE, FALSE, Wide(name).c_str()); });
                    if (h) {
                        ++made;
                        CloseHandle(h);
                    } else if (GetLastError() == ERROR_TIMEOUT) {
                        ++timedOut;
                    }
                }
            });
        }
        // Once a wait of theirs has ended, they are known to wait on her lock.
        for (int i = 0; i < 2000 && timedOut == 0; ++i) Sleep(10);
        EXPECT_GT(timedOut, 0) << "root never waited on her lock";

        for (int round = 0; round < 10; ++round) {
            for (HANDLE token : {otherToken_, static_cast<HANDLE>(nullptr)}) {
                SCOPED_TRACE(token ? "another user's object" : "root's own object");
                const std::string name = UniqueName("trust-not-her");
                auto call = [&](auto step) { return token ? AsUser(token, step) : step(); };
                HANDLE h = call([&] { return CreateEventW(nullptr, TRUE, FALSE, Wide(name).c_str()); });
                EXPECT_NE(h, nullptr) << GetLastError();
                if (!h) continue;
                HANDLE opened = call([&] { return OpenEventW(EVENT_ALL_ACCESS, FALSE, Wide(name).c_str()); });
                EXPECT_NE(opened, nullptr) << GetLastError();
                EXPECT_TRUE(SetEvent(opened ? opened : h));
                EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
                if (opened) CloseHandle(opened);
                CloseHandle(h);
            }
        }
        EXPECT_EQ(::waitpid(holder, nullptr, WNOHANG), 0) << "root's calls for others waited until she let go";
        EXPECT_EQ(made, 0) << "an object of hers was made while she held her lock";

        stop = true;
        letGo();
        for (auto& t : waiters) t.join();
        // Once she lets go, her objects work again.
        HANDLE h = AsUser(herToken_, [] { return CreateEventW(nullptr, TRUE, FALSE, u"folder-probe"); });
        EXPECT_NE(h, nullptr) << GetLastError();
        if (h) CloseHandle(h);
    }
}

// She keeps putting a fresh lock file of hers, a sound one, in place of her folder's lock file,
// while threads of root acting for her make the same objects of hers at once. However often the
// name moves to another file under them, each object is made by one thread and opened by the
// others.
TEST_F(HerObjectFolder, SwappingHerLockNeverLetsTwoThreadsMakeOneObject) {
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const std::string lock = lock_;
    const std::string fresh = folder_ + "/.lock.swap";
    const pid_t swapper = ::fork();
    if (swapper == 0) {
        ::close(stop[1]);
        ::close(started[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(her_.Gid(), her_.Gid(), her_.Gid()) != 0 ||
            ::setresuid(her_.Uid(), her_.Uid(), her_.Uid()) != 0)
            ::_exit(2);
        const char byte = 1;
        if (::write(started[1], &byte, 1) != 1) ::_exit(3);
        // Until the test lets her go, or for two minutes at most.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        uint64_t swaps = 0;
        for (;; ++swaps) {
            if (swaps % 64 == 0) {
                pollfd go{stop[0], POLLIN, 0};
                if (::poll(&go, 1, 0) != 0 || std::chrono::steady_clock::now() > until) break;
            }
            const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
            if (fd < 0 || ::rename(fresh.c_str(), lock.c_str()) != 0) ::_exit(4);
        }
        ::unlink(fresh.c_str());
        ::_exit(::write(started[1], &swaps, sizeof swaps) == sizeof swaps ? 0 : 5);
    }
    ::close(stop[0]);
    ::close(started[1]);
    char byte = 0;
    const bool swapping = swapper > 0 && ::read(started[0], &byte, 1) == 1;
    uint64_t swaps = 0;
    auto letGo = [&] {
        ::close(stop[1]);
        int how = 0;
        const bool ended = swapper > 0 && ::waitpid(swapper, &how, 0) == swapper && WIFEXITED(how) &&
                           WEXITSTATUS(how) == 0 && ::read(started[0], &swaps, sizeof swaps) == sizeof swaps;
        ::close(started[0]);
        return ended;
    };
    if (!swapping) {
        letGo();
        FAIL() << "she could not start swapping her lock file";
    }

    // Each round, the threads call for the same new names together, in the same order; the first
    // call for a name makes it.
    constexpr int kThreads = 3;
    constexpr int kNames = 8;
    constexpr int kRounds = 1000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string prefix = UniqueName("trust-swap") + "-";
    int round = -1;
    bool done = false;
    std::vector<std::atomic<int>> made(kRounds * kNames);
    std::atomic<int> twice{0};
    std::atomic<int> failed{0};
    std::barrier begin(kThreads, [&]() noexcept {
        done = ++round == kRounds || std::chrono::steady_clock::now() > deadline || twice > 0;
    });
    std::barrier end(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (;;) {
                begin.arrive_and_wait();
                if (done) break;
                HANDLE handles[kNames] = {};
                for (int i = 0; i < kNames; ++i) {
                    const int n = round * kNames + i;
                    const std::u16string name = Wide(prefix + std::to_string(n));
                    handles[i] = AsUser(herToken_, [&] { return CreateEventW(nullptr, TRUE, FALSE, name.c_str()); });
                    if (!handles[i]) {
                        ++failed;
                    } else if (GetLastError() != ERROR_ALREADY_EXISTS && ++made[n] > 1) {
                        ++twice;
                    }
                }
                end.arrive_and_wait();
                for (HANDLE h : handles) {
                    if (h) CloseHandle(h);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(letGo()) << "she could not swap her lock file";
    EXPECT_GT(swaps, 0u);

    int none = 0;
    for (int n = 0; n < round * kNames; ++n) none += made[n] == 0;
    EXPECT_GT(round, 0);
    EXPECT_EQ(twice, 0) << "objects made more than once, of " << round * kNames;
    EXPECT_EQ(none, 0) << "objects nobody made, of " << round * kNames;
    // Each file she puts there is sound: root takes whichever holds the name.
    EXPECT_EQ(failed, 0) << "calls that failed while she swapped her lock file";
    // Her objects work once she stops.
    HANDLE h = AsUser(herToken_, [] { return CreateEventW(nullptr, TRUE, FALSE, u"folder-probe"); });
    EXPECT_NE(h, nullptr) << GetLastError();
    if (h) CloseHandle(h);
}
