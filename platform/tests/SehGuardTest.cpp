// Guarded calls: processor faults inside a guard reach its filter as Windows exception records and
// then its handler on the faulting thread; faults outside every guard keep their default action.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tests/support/Child.h"
#include "w32seh.h"

namespace {

const long kPage = sysconf(_SC_PAGESIZE);

// Pages to fault on: one without access, one read-only, and a shared mapping of an empty file
// (reading it is a bus error).
struct FaultPages {
    FaultPages() {
        none = static_cast<char*>(mmap(nullptr, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        readOnly = static_cast<char*>(mmap(nullptr, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        int fd = memfd_create("sehguard", MFD_CLOEXEC);
        if (fd >= 0) {
            beyondFile = static_cast<char*>(mmap(nullptr, kPage, PROT_READ, MAP_SHARED, fd, 0));
            close(fd);
        }
    }
    ~FaultPages() {
        munmap(none, kPage);
        munmap(readOnly, kPage);
        if (beyondFile != MAP_FAILED) munmap(beyondFile, kPage);
    }
    char* none = nullptr;
    char* readOnly = nullptr;
    char* beyondFile = static_cast<char*>(MAP_FAILED);
};

FaultPages& Pages() {
    static FaultPages pages;
    return pages;
}

volatile int g_sink;
volatile int g_zero = 0;

void WINAPI ReadNone(void*) { g_sink = *reinterpret_cast<volatile char*>(Pages().none + 8); }
void WINAPI WriteReadOnly(void*) { *reinterpret_cast<volatile char*>(Pages().readOnly + 16) = 1; }
void WINAPI ReadBeyondFile(void*) { g_sink = *reinterpret_cast<volatile char*>(Pages().beyondFile + 4); }
void WINAPI Illegal(void*) { __builtin_trap(); }
// The division is the fault under test: the undefined-behaviour sanitizer must let it reach the CPU.
__attribute__((no_sanitize("integer-divide-by-zero"))) void WINAPI DivideByZero(void*) { g_sink = 7 / g_zero; }

struct FaultCase {
    const char* name;
    W32_GUARDED_PROC proc;
    DWORD code;
    int signal;
    char* dataAddress;  // expected for memory faults, NULL otherwise
    ULONG_PTR access;
};

std::vector<FaultCase> Cases() {
    return {
        {"read of a page without access", ReadNone, EXCEPTION_ACCESS_VIOLATION, SIGSEGV, Pages().none + 8, 0},
        {"write to a read-only page", WriteReadOnly, EXCEPTION_ACCESS_VIOLATION, SIGSEGV, Pages().readOnly + 16, 1},
        {"read beyond a mapped file's end", ReadBeyondFile, EXCEPTION_IN_PAGE_ERROR, SIGBUS, Pages().beyondFile + 4, 0},
        {"illegal instruction", Illegal, EXCEPTION_ILLEGAL_INSTRUCTION, SIGILL, nullptr, 0},
        {"integer division by zero", DivideByZero, EXCEPTION_INT_DIVIDE_BY_ZERO, SIGFPE, nullptr, 0},
    };
}

// What the filter and the handler of a guard saw.
struct Seen {
    int filterCalls = 0;
    int handlerCalls = 0;
    W32_FAULT filterFault{};
    W32_FAULT handlerFault{};
    pid_t handlerThread = 0;
    int depthInHandler = -1;
    LONG answer = EXCEPTION_EXECUTE_HANDLER;
};

LONG WINAPI Filter(const W32_FAULT* fault, void* context) {
    Seen* seen = static_cast<Seen*>(context);
    ++seen->filterCalls;
    seen->filterFault = *fault;
    return seen->answer;
}

void WINAPI Handler(const W32_FAULT* fault, void* context) {
    Seen* seen = static_cast<Seen*>(context);
    ++seen->handlerCalls;
    seen->handlerFault = *fault;
    seen->handlerThread = gettid();
    seen->depthInHandler = W32GuardDepth();
}

// Runs every case under a guard on the calling thread and checks what its filter and handler saw.
void RunCasesHere() {
    ASSERT_NE(Pages().beyondFile, MAP_FAILED);
    for (const FaultCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        Seen seen;
        W32_FAULT fault{};
        // The guard passes the procedure its own context; the cases ignore it.
        struct Both {
            W32_GUARDED_PROC proc;
            Seen* seen;
        } both{c.proc, &seen};
        int result = W32RunGuarded(
            [](void* p) { static_cast<Both*>(p)->proc(nullptr); }, &both,
            [](const W32_FAULT* f, void* p) { return Filter(f, static_cast<Both*>(p)->seen); },
            [](const W32_FAULT* f, void* p) { Handler(f, static_cast<Both*>(p)->seen); }, &fault);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(seen.filterCalls, 1);
        EXPECT_EQ(seen.handlerCalls, 1);
        EXPECT_EQ(seen.handlerThread, gettid());
        EXPECT_EQ(seen.depthInHandler, 0) << "the handler runs once the guard is left";
        EXPECT_EQ(W32GuardDepth(), 0);
        const W32_FAULT* seenFaults[] = {&seen.filterFault, &seen.handlerFault, &fault};
        for (const W32_FAULT* f : seenFaults) {
            EXPECT_EQ(f->code, c.code);
            EXPECT_EQ(f->signal, c.signal);
            EXPECT_NE(f->address, nullptr);
            EXPECT_EQ(f->dataAddress, c.dataAddress);
            if (c.code == EXCEPTION_ACCESS_VIOLATION) {
                EXPECT_EQ(f->access, c.access);
            }
        }
    }
}

TEST(SehGuard, EachFaultReachesFilterAndHandlerAsItsWindowsCode) { RunCasesHere(); }

TEST(SehGuard, FaultsOnAnotherThreadAreHandledOnThatThread) {
    std::thread worker(RunCasesHere);
    worker.join();
}

TEST(SehGuard, CallThatDoesNotFaultReturnsZeroWithoutFilterOrHandler) {
    Seen seen;
    int ran = 0;
    struct Ctx {
        int* ran;
        Seen* seen;
    } ctx{&ran, &seen};
    int result = W32RunGuarded(
        [](void* p) {
            ++*static_cast<Ctx*>(p)->ran;
            EXPECT_EQ(W32GuardDepth(), 1);
        },
        &ctx, [](const W32_FAULT* f, void* p) { return Filter(f, static_cast<Ctx*>(p)->seen); },
        [](const W32_FAULT* f, void* p) { Handler(f, static_cast<Ctx*>(p)->seen); }, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(seen.filterCalls + seen.handlerCalls, 0);
    EXPECT_EQ(W32RunGuarded(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

// Nested guards: an inner filter that searches on passes the fault to the outer guard only.
struct Nest {
    Seen inner;
    Seen outer;
    int innerResult = -5;
};

TEST(SehGuard, ContinueSearchPassesTheFaultToTheOuterGuard) {
    Nest nest;
    nest.inner.answer = EXCEPTION_CONTINUE_SEARCH;
    int result = W32RunGuarded(
        [](void* p) {
            Nest* n = static_cast<Nest*>(p);
            n->innerResult = W32RunGuarded(
                ReadNone, &n->inner, Filter, Handler, nullptr);
        },
        &nest, nullptr, nullptr, nullptr);
    // The outer guard's NULL filter takes the fault.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(nest.inner.filterCalls, 1);
    EXPECT_EQ(nest.inner.handlerCalls, 0);
    EXPECT_EQ(nest.innerResult, -5) << "the inner guarded call never returned";
    EXPECT_EQ(W32GuardDepth(), 0);
}

TEST(SehGuard, ContinueExecutionRunsTheInstructionAgain) {
    char* page = static_cast<char*>(mmap(nullptr, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(page, MAP_FAILED);
    struct Ctx {
        char* page;
        int filterCalls;
        char value;
    } ctx{page, 0, 0};
    int result = W32RunGuarded(
        [](void* p) {
            Ctx* c = static_cast<Ctx*>(p);
            c->value = *reinterpret_cast<volatile char*>(c->page);
        },
        &ctx,
        [](const W32_FAULT* f, void* p) -> LONG {
            Ctx* c = static_cast<Ctx*>(p);
            ++c->filterCalls;
            if (f->dataAddress != c->page) return EXCEPTION_CONTINUE_SEARCH;
            mprotect(c->page, kPage, PROT_READ);
            return EXCEPTION_CONTINUE_EXECUTION;
        },
        nullptr, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ctx.filterCalls, 1);
    EXPECT_EQ(ctx.value, 0);
    munmap(page, kPage);
}

TEST(SehGuard, CppExceptionLeavesTheGuard) {
    try {
        W32RunGuarded([](void*) { throw std::runtime_error("out"); }, nullptr, nullptr, nullptr, nullptr);
        ADD_FAILURE() << "the exception did not pass";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "out");
    }
    EXPECT_EQ(W32GuardDepth(), 0);
    // The guards still work afterwards.
    EXPECT_EQ(W32RunGuarded(ReadNone, nullptr, nullptr, nullptr, nullptr), 1);
}

// Children: a fault outside every guard, and one that no guard takes, end the process by the
// signal, also after guards have been used; the parent reads the signal's exception code.
TEST_CHILD(seh_unguarded) {
    W32RunGuarded(ReadNone, nullptr, nullptr, nullptr, nullptr);
    if (args.at(0) == "searched") {
        Seen seen;
        seen.answer = EXCEPTION_CONTINUE_SEARCH;
        W32RunGuarded(ReadNone, &seen, Filter, Handler, nullptr);
    } else if (args.at(0) == "sent") {
        raise(SIGFPE);
    } else {
        ReadNone(nullptr);
    }
    return 0;
}

TEST(SehGuard, FaultsNoGuardTakesKeepTheDefaultAction) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own handlers of these signals stand where the default action would: the
    // children leave them to the process, as a normal build does.
    const char* before = std::getenv("ASAN_OPTIONS");
    struct Restore {
        bool had;
        std::string saved;
        ~Restore() { had ? ::setenv("ASAN_OPTIONS", saved.c_str(), 1) : ::unsetenv("ASAN_OPTIONS"); }
    } restore{before != nullptr, before ? before : ""};
    ::setenv("ASAN_OPTIONS", (restore.saved + ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0").c_str(),
             1);
#endif
    const struct {
        const char* mode;
        DWORD code;
    } cases[] = {{"outside", 0xC0000005u}, {"searched", 0xC0000005u}, {"sent", 0xC0000094u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TestSupport::Child child("seh_unguarded", {c.mode});
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(child.End(), c.code);
    }
}

}  // namespace
