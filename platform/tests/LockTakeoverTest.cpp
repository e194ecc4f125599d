// The locks in shared memory against holders that die: a named object's state lock and the window
// table's lock, their holder killed before each instruction of taking and letting go of them
// (single steps under ptrace) and at random moments beside a process that keeps using them. The
// next locker takes the lock over and the object works. A holder that lives and keeps the lock
// fails the others' calls with ERROR_TIMEOUT.
#include "KernelTestUtil.h"
#include "shm.h"        // the state page's layout, to see from outside when its lock is held
#include "win_table.h"  // the window table's layout, likewise

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using TestSupport::Wide;
using w32test::UniqueName;

namespace {

constexpr char16_t kClass[] = u"W32LockTakeover";

// What a child uses: the named mutex `name` (its state lock, twice for each wait and release), or
// windows (the table's lock, several times for each made and destroyed).
struct Use {
    std::string kind;
    HANDLE mutex = nullptr;

    bool Prepare(const std::string& name) {
        if (kind == "mutex") return (mutex = CreateMutexW(nullptr, FALSE, Wide(name).c_str())) != nullptr;
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = kClass;
        return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }
    bool Once() const {
        if (mutex) {
            const DWORD got = WaitForSingleObject(mutex, 20000);
            return (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) && ReleaseMutex(mutex);
        }
        HWND w = Make();
        return w && DestroyWindow(w);
    }
    static HWND Make() {
        return CreateWindowExW(0, kClass, u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    }
};

// Uses the lock once to warm every lazy binding and per-thread value, stops for its tracer, uses
// it once more (makes a window) and stops again.
TEST_CHILD(takeover_traced) {
    Use use{args.at(0)};
    if (!use.Prepare(args.at(1)) || !use.Once()) return 2;
    ::raise(SIGSTOP);
    // A window made takes the table's lock several times; its destruction, after the second stop,
    // would only take it so again, over a long walk through the table.
    HWND made = nullptr;
    const bool used = use.mutex ? use.Once() : (made = use.Make()) != nullptr;
    ::raise(SIGSTOP);
    if (made) DestroyWindow(made);
    return used ? 0 : 3;
}

// Makes, for each byte read from its standard input, a process that uses the lock until killed,
// and writes its process id to its standard output. Forked from here, a user starts in no time.
TEST_CHILD(takeover_spawner) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGCHLD, SIG_IGN);  // its users are reaped as they are killed
    Use use{args.at(0)};
    if (!use.Prepare(args.at(1))) return 2;
    char byte = 0;
    while (::read(0, &byte, 1) == 1) {
        const pid_t user = ::fork();
        if (user == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (;;) (void)use.Once();
        }
        if (user < 0 || ::write(1, &user, sizeof user) != static_cast<ssize_t>(sizeof user)) return 3;
    }
    return 0;
}

// Starts this program as the child `name`, its standard input and output the given descriptors
// (-1: kept), under trace when `traced`.
pid_t StartSelf(const std::string& name, const std::vector<std::string>& args, bool traced, int in = -1, int out = -1) {
    std::vector<std::string> words = {TestSupport::SelfPath(), TestSupport::kChildSwitch, name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
        if ((in >= 0 && ::dup2(in, 0) < 0) || (out >= 0 && ::dup2(out, 1) < 0)) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// A child under trace, run one instruction at a time from its first stop to its second.
class Tracee {
public:
    Tracee(const std::string& kind, const std::string& name) {
        pid_ = StartSelf("takeover_traced", {kind, name}, true);
        int status = 0;
        // The stop after exec, then any signal on the way to the child's own stop.
        while (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_ && WIFSTOPPED(status)) {
            if (WSTOPSIG(status) == SIGSTOP) {
                ready_ = true;
                break;
            }
            ::ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_EXITKILL);
            ::ptrace(PTRACE_CONT, pid_, nullptr, WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status));
        }
        if (!ready_ && pid_ > 0 && (WIFEXITED(status) || WIFSIGNALED(status))) pid_ = -1;
    }
    ~Tracee() { Kill(); }
    Tracee(const Tracee&) = delete;
    Tracee& operator=(const Tracee&) = delete;

    bool Ready() const { return ready_; }
    // One instruction; false once the child reached its second stop, or ended.
    bool Step() {
        int status = 0;
        if (::ptrace(PTRACE_SINGLESTEP, pid_, nullptr, 0) != 0 || ::waitpid(pid_, &status, 0) != pid_) return false;
        return WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP;
    }
    // The address of the instruction the child runs next.
    uintptr_t Ip() const {
        user_regs_struct regs{};
        iovec io{&regs, sizeof regs};
        if (::ptrace(PTRACE_GETREGSET, pid_, reinterpret_cast<void*>(NT_PRSTATUS), &io) != 0) return 0;
#if defined(__x86_64__)
        return regs.rip;
#else
        return regs.pc;
#endif
    }
    pid_t Pid() const { return pid_; }
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, __WALL) == pid_ && !WIFEXITED(status) && !WIFSIGNALED(status)) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Where the functions that take and let go of a shared lock word lie in process `pid`: from the
// symbol table of the substitute's library and the place the process mapped it.
struct CodeRanges {
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
    bool Holds(uintptr_t ip) const {
        for (const auto& [begin, end] : ranges)
            if (ip >= begin && ip < end) return true;
        return false;
    }
};

::testing::AssertionResult LockCode(pid_t pid, CodeRanges* code) {
    Dl_info info{};
    char real[PATH_MAX];
    if (!::dladdr(reinterpret_cast<void*>(&CreateMutexW), &info) || !info.dli_fname ||
        !::realpath(info.dli_fname, real))
        return ::testing::AssertionFailure() << "the substitute's library is not found";
    std::ifstream in(real, std::ios::binary);
    const std::string elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (elf.size() < sizeof(Elf64_Ehdr) || std::memcmp(elf.data(), ELFMAG, SELFMAG) != 0 || elf[EI_CLASS] != ELFCLASS64)
        return ::testing::AssertionFailure() << real << " is no 64-bit ELF file";
    Elf64_Ehdr eh;
    std::memcpy(&eh, elf.data(), sizeof eh);
    auto at = [&](uint64_t offset, auto* out) {
        if (offset + sizeof *out > elf.size()) return false;
        std::memcpy(out, elf.data() + offset, sizeof *out);
        return true;
    };
    // The first loaded segment, at the lowest address: where the process mapped the file's start.
    uint64_t firstLoad = UINT64_MAX;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        if (at(eh.e_phoff + uint64_t{i} * eh.e_phentsize, &ph) && ph.p_type == PT_LOAD && ph.p_offset == 0)
            firstLoad = ph.p_vaddr & ~uint64_t{0xfff};
    }
    const char* const names[] = {"_ZN3w324kern8LockWord", "_ZN3w324kern10UnlockWord", "_ZN3w324kern11TryLockWord"};
    std::vector<std::pair<uint64_t, uint64_t>> found;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr symtab, strtab;
        if (!at(eh.e_shoff + uint64_t{i} * eh.e_shentsize, &symtab) || symtab.sh_type != SHT_SYMTAB ||
            !at(eh.e_shoff + uint64_t{symtab.sh_link} * eh.e_shentsize, &strtab))
            continue;
        for (uint64_t s = 0; s + sizeof(Elf64_Sym) <= symtab.sh_size; s += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            if (!at(symtab.sh_offset + s, &sym) || ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_size == 0 ||
                strtab.sh_offset + sym.st_name >= elf.size())
                continue;
            const char* name = elf.data() + strtab.sh_offset + sym.st_name;
            for (const char* prefix : names)
                if (std::strncmp(name, prefix, std::strlen(prefix)) == 0)
                    found.emplace_back(sym.st_value, sym.st_value + sym.st_size);
        }
    }
    if (found.empty() || firstLoad == UINT64_MAX)
        return ::testing::AssertionFailure() << real << " has no symbol table that names the lock's functions";
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        unsigned long begin = 0, end = 0, offset = 0;
        char path[PATH_MAX + 1] = "";
        if (std::sscanf(line.c_str(), "%lx-%lx %*s %lx %*s %*s %4096s", &begin, &end, &offset, path) == 4 &&
            offset == 0 && std::strcmp(path, real) == 0) {
            for (const auto& [b, e] : found) code->ranges.emplace_back(begin - firstLoad + b, begin - firstLoad + e);
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "process " << pid << " has not mapped " << real;
}

// A shared page, mapped here to see its lock word.
class Page {
public:
    explicit Page(const std::string& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        void* mem = ::mmap(nullptr, bytes_, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (mem != MAP_FAILED) mem_ = mem;
    }
    ~Page() {
        if (mem_) ::munmap(mem_, bytes_);
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    // The lock word of an object's state (`table` false) or of the window table.
    const uint32_t* Word(bool table) const {
        if (!mem_) return nullptr;
        return table ? &static_cast<const w32::win::SharedTable*>(mem_)->lock.word
                     : &static_cast<const w32::kern::SharedState*>(mem_)->lock.word;
    }

private:
    size_t bytes_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* mem_ = nullptr;
};

std::string TableFile() { return w32test::ObjectBase() + "/" + std::to_string(::geteuid()) + "/windows"; }

// This process's side: it keeps the object in use throughout (the mutex open, a window of its
// own in the table) and checks, after a holder was killed, that the lock is had and the object
// works.
class Keeper {
public:
    explicit Keeper(const std::string& kind) : use_{kind} {}
    ~Keeper() {
        if (window_) DestroyWindow(window_);
        if (use_.mutex) CloseHandle(use_.mutex);
    }
    ::testing::AssertionResult Start(const std::string& name) {
        if (!use_.Prepare(name)) return ::testing::AssertionFailure() << "no " << use_.kind;
        if (!use_.mutex) {
            window_ = CreateWindowExW(0, kClass, u"keeper", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
            if (!window_) return ::testing::AssertionFailure() << "no window, error " << GetLastError();
        }
        return ::testing::AssertionSuccess();
    }
    // Uses the object once: every lock is had within its bound, and the object does its work.
    ::testing::AssertionResult Works() const {
        if (!use_.Once()) return ::testing::AssertionFailure() << use_.kind << " failed, error " << GetLastError();
        if (window_ && !SetWindowTextW(window_, u"kept"))
            return ::testing::AssertionFailure() << "the kept window failed, error " << GetLastError();
        return ::testing::AssertionSuccess();
    }
    HANDLE Mutex() const { return use_.mutex; }
    HWND Window() const { return window_; }

private:
    Use use_;
    HWND window_ = nullptr;
};

struct Kind {
    const char* kind;
    bool table;
};
const Kind kKinds[] = {{"mutex", false}, {"window", true}};

// One use of the lock in a traced child, one instruction at a time: the address of each
// instruction, and whether the lock was held before it.
struct Trace {
    std::vector<uintptr_t> ips;
    std::vector<bool> held;
    CodeRanges code;
};

::testing::AssertionResult Record(const std::string& kind, const std::string& name, const uint32_t* word,
                                  Trace* trace) {
    Tracee t(kind, name);
    if (!t.Ready()) return ::testing::AssertionFailure() << "the traced child did not start (ptrace refused?)";
    auto located = LockCode(t.Pid(), &trace->code);
    if (!located) return located;
    // Far more than one use takes; a child that runs on past it is stuck.
    constexpr size_t kBudget = 2000000;
    do {
        trace->ips.push_back(t.Ip());
        trace->held.push_back(__atomic_load_n(word, __ATOMIC_ACQUIRE) != 0);
    } while (trace->ips.size() < kBudget && t.Step());
    if (trace->ips.size() >= kBudget) return ::testing::AssertionFailure() << "the use did not end";
    return ::testing::AssertionSuccess();
}

}  // namespace

// A holder killed before any instruction of taking or letting go of the lock, or while it holds
// it, leaves the lock to the next locker: the object that another process keeps in use works at
// once, within the lock's bound. Each instruction of the lock's functions that one use runs is a
// place to kill it, and so is the first instruction after each leaving of them.
TEST(LockTakeover, AHolderKilledAtAnyInstructionOfTheLockLeavesItToTheNextLocker) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.kind);
        const std::string name = UniqueName("takeover-step");
        Keeper keeper(k.kind);
        ASSERT_TRUE(keeper.Start(name));
        Page page(k.table ? TableFile() : w32test::ShmFileOf(name));
        ASSERT_NE(page.Word(k.table), nullptr);

        Trace trace;
        ASSERT_TRUE(Record(k.kind, name, page.Word(k.table), &trace));
        std::vector<size_t> places;
        std::set<uintptr_t> seen;
        size_t heldSteps = 0;
        for (size_t i = 0; i < trace.ips.size(); ++i) {
            const bool in = trace.code.Holds(trace.ips[i]);
            const bool after = i > 0 && trace.code.Holds(trace.ips[i - 1]);
            if ((in || after) && seen.insert(trace.ips[i]).second) places.push_back(i);
            heldSteps += trace.held[i];
        }
        ASSERT_GT(heldSteps, 0u) << "the use never held the lock";
        ASSERT_GT(places.size(), 4u) << "the use never ran the lock's code";
        EXPECT_TRUE(keeper.Works());

        for (size_t place : places) {
            SCOPED_TRACE("killed after " + std::to_string(place) + " of " + std::to_string(trace.ips.size()) +
                         " instructions, " + (trace.held[place] ? "holding" : "not holding") + " the lock");
            Tracee t(k.kind, name);
            ASSERT_TRUE(t.Ready());
            for (size_t i = 0; i < place; ++i) ASSERT_TRUE(t.Step());
            t.Kill();
            ASSERT_TRUE(keeper.Works());
        }
    }
}

// A holder that lives and keeps the lock (stopped while it holds it) fails the others' calls with
// ERROR_TIMEOUT once the lock's bound has passed; once it is killed the object works.
TEST(LockTakeover, ALockThatALiveHolderKeepsFailsTheCallWithATimeout) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.kind);
        const std::string name = UniqueName("takeover-kept");
        Keeper keeper(k.kind);
        ASSERT_TRUE(keeper.Start(name));
        Page page(k.table ? TableFile() : w32test::ShmFileOf(name));
        const uint32_t* word = page.Word(k.table);
        ASSERT_NE(word, nullptr);

        Tracee t(k.kind, name);
        ASSERT_TRUE(t.Ready());
        bool held = false;
        for (size_t i = 0; i < 2000000 && !held; ++i) {
            ASSERT_TRUE(t.Step()) << "the use ended without holding the lock";
            held = __atomic_load_n(word, __ATOMIC_ACQUIRE) != 0;
        }
        ASSERT_TRUE(held);

        if (k.table) {
            SetLastError(0);
            EXPECT_EQ(Use::Make(), nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
            SetLastError(0);
            EXPECT_FALSE(DestroyWindow(keeper.Window()));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
        } else {
            SetLastError(0);
            EXPECT_EQ(WaitForSingleObject(keeper.Mutex(), 0), WAIT_FAILED);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
        }
        t.Kill();
        EXPECT_TRUE(keeper.Works());
    }
}

// Processes that use the lock without end are killed at random moments for a few seconds, a new
// one started for each, while this process keeps using the object: every use of it here has the
// lock within its bound and works.
TEST(LockTakeover, UsersKilledAtRandomMomentsLeaveTheLockToTheKeeper) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.kind);
        const std::string name = UniqueName("takeover-random");
        Keeper keeper(k.kind);
        ASSERT_TRUE(keeper.Start(name));

        int requests[2], answers[2];
        ASSERT_EQ(::pipe2(requests, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(answers, O_CLOEXEC), 0);
        const pid_t spawner = StartSelf("takeover_spawner", {k.kind, name}, false, requests[0], answers[1]);
        ::close(requests[0]);
        ::close(answers[1]);
        ASSERT_GT(spawner, 0);
        auto startUser = [&]() -> pid_t {
            pid_t user = -1;
            const char byte = 1;
            if (::write(requests[1], &byte, 1) != 1 || ::read(answers[0], &user, sizeof user) != sizeof user) return -1;
            return user;
        };

        // The keeper's uses, beside the users and their deaths; an object that stops working ends them.
        std::atomic<bool> stop{false}, failed{false};
        std::string failure;  // read once `failed` is set, or after the join
        size_t uses = 0;
        std::thread keeping([&] {
            // Windows are this thread's own: it makes its own beside the kept one.
            Keeper own(k.kind);
            if (!own.Start(name)) {
                failure = "the keeping thread could not start";
                failed = true;
                return;
            }
            while (!stop.load()) {
                if (auto works = own.Works(); !works) {
                    failure = works.message();
                    failed = true;
                    return;
                }
                ++uses;
            }
        });

        std::vector<pid_t> users;
        for (int i = 0; i < 3; ++i) users.push_back(startUser());
        std::mt19937 random(std::random_device{}());
        size_t kills = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
        while (std::chrono::steady_clock::now() < end && !failed && users.back() > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            pid_t& victim = users[random() % users.size()];
            ::kill(victim, SIGKILL);
            ++kills;
            victim = startUser();
            if (victim <= 0) break;
        }
        stop = true;
        keeping.join();
        for (pid_t user : users)
            if (user > 0) ::kill(user, SIGKILL);
        ::close(requests[1]);
        ::close(answers[0]);
        int status = 0;
        EXPECT_EQ(::waitpid(spawner, &status, 0), spawner);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "spawner status " << status;
        EXPECT_EQ(failure, "") << "after " << kills << " kills and " << uses << " uses";
        EXPECT_GT(kills, 0u);
        EXPECT_TRUE(keeper.Works());
    }
}
