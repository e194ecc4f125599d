// What the support library's tasks lean on: nesting suspend counts, priorities of ended threads,
// thread names, the caller's processor state and module addresses in VirtualQuery.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "libloaderapi.h"
#include "memoryapi.h"
#include "processthreadsapi.h"
#include "synchapi.h"
#include "win32.h"

namespace {

// Drives live threads through the Win32 thread calls and checks what the calls report against what
// can be seen from outside, such as a counter or the name under /proc. Test threads either spin on
// a counter until told to stop or wait on an event, so the test decides when they end and can look
// at them before and after. A handle stays open past its thread's end, which lets the tests tell
// an ended thread from a closed handle.
std::string SystemName(DWORD tid) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    // getline drops the newline that ends comm. If the task entry cannot be opened, the name stays
    // empty.
    std::getline(comm, name);
    return name;
}

// The count grows only while the thread runs, so two equal reads some time apart show it is held.
// The thread keeps a pointer to this object, so it must have ended before the object goes out of
// scope.
struct Spinner {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> count{0};
    static DWORD WINAPI Run(LPVOID arg) {
        auto* s = static_cast<Spinner*>(arg);
        while (!s->stop.load()) s->count.fetch_add(1);
        return 0;
    }
};

TEST(ThreadsMore, SuspendCountsNestOnARunningThread) {
    Spinner s;
    HANDLE h = CreateThread(nullptr, 0, Spinner::Run, &s, 0, nullptr);
    ASSERT_NE(h, nullptr);
    while (s.count.load() == 0) Sleep(1);
    // Each call returns the count from before it: suspends give 0 then 1, resumes give 2, 1 and
    // then 0. The wait above makes sure the thread is already inside its loop when it is first
    // held.
    EXPECT_EQ(SuspendThread(h), 0u);
    EXPECT_EQ(SuspendThread(h), 1u);
    EXPECT_EQ(ResumeThread(h), 2u);
    // One of the two suspends is still in force here, so the count must not move during the sleep.
    const uint64_t held = s.count.load();
    Sleep(20);
    EXPECT_EQ(s.count.load(), held) << "still held once";
    EXPECT_EQ(ResumeThread(h), 1u);
    while (s.count.load() == held) Sleep(1);
    EXPECT_EQ(ResumeThread(h), 0u) << "not held";
    s.stop = true;
    EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    CloseHandle(h);
}

TEST(ThreadsMore, APriorityReadsBackUntilTheThreadEnds) {
    // Manual reset and initially unset: the thread stays alive until the gate is set.
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE h = CreateThread(
        nullptr, 0, [](LPVOID g) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(g), INFINITE); }, gate, 0,
        nullptr);
    ASSERT_NE(h, nullptr);
    for (int p : {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_IDLE, THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_HIGHEST}) {
        EXPECT_TRUE(SetThreadPriority(h, p)) << p;
        EXPECT_EQ(GetThreadPriority(h), p);
    }
    SetEvent(gate);
    ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_ERROR_RETURN);

    // A thread the substitute did not start, opened by id, likewise.
    DWORD tid = 0;
    // The join makes the write to tid visible and ensures the thread has ended before its id is
    // opened.
    std::thread([&] { tid = GetCurrentThreadId(); }).join();
    HANDLE gone = OpenThread(THREAD_QUERY_INFORMATION, FALSE, tid);
    // Opening the id of an ended thread may fail, and that is accepted; only a handle that is
    // given has to report the error.
    if (gone != nullptr) {
        EXPECT_EQ(GetThreadPriority(gone), THREAD_PRIORITY_ERROR_RETURN);
        CloseHandle(gone);
    }
    CloseHandle(h);
    CloseHandle(gate);
}

TEST(ThreadsMore, ThreadNamesReachTheSystemCutTo15Characters) {
    // Linux keeps 16 bytes for a thread name, terminator included, so 15 remain. The second name
    // fits exactly, the third loses all after its 15th character, and a character outside ASCII
    // shows as one question mark.
    struct Case {
        const char16_t* name;
        const char* seen;
    } cases[] = {
        {u"short", "short"},
        {u"exactly15chars!", "exactly15chars!"},
        {u"a name longer than fifteen", "a name longer t"},
        {u"caf\u00e9", "caf?"},
    };
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD tid = 0;
    HANDLE h = CreateThread(
        nullptr, 0, [](LPVOID g) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(g), INFINITE); }, gate, 0,
        &tid);
    ASSERT_NE(h, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seen);
        EXPECT_EQ(SetThreadDescription(h, reinterpret_cast<PCWSTR>(c.name)), S_OK);
        EXPECT_EQ(SystemName(tid), c.seen);
    }
    // The caller itself, and a thread of another origin opened by id.
    std::thread([] {
        EXPECT_EQ(SetThreadDescription(GetCurrentThread(), reinterpret_cast<PCWSTR>(u"self")), S_OK);
        EXPECT_EQ(SystemName(GetCurrentThreadId()), "self");
    }).join();
    // The thread is still waiting at the gate, so the refusal comes from the missing access right
    // and not from its state.
    HANDLE queryOnly = OpenThread(THREAD_QUERY_INFORMATION, FALSE, tid);
    EXPECT_EQ(SetThreadDescription(queryOnly, reinterpret_cast<PCWSTR>(u"x")), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    CloseHandle(queryOnly);
    EXPECT_EQ(SetThreadDescription(h, nullptr), E_INVALIDARG);
    SetEvent(gate);
    WaitForSingleObject(h, 10000);
    // The handle is still open, but the thread behind it has ended.
    EXPECT_EQ(SetThreadDescription(h, reinterpret_cast<PCWSTR>(u"late")), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    CloseHandle(h);
    CloseHandle(gate);
}

TEST(ThreadsMore, ThreadContextOfTheCaller) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;
    ASSERT_TRUE(GetThreadContext(GetCurrentThread(), &context));
    int local = 0;
    const auto stack = reinterpret_cast<DWORD64>(&local);
    EXPECT_NE(context.Rip, 0u);
    // Together the two checks allow a stack pointer from just under 64 KiB below the local to just
    // under 4 KiB above it.
    EXPECT_LT(context.Rsp, stack + 4096) << "the stack pointer is in this thread's stack";
    EXPECT_GT(context.Rsp + 65536, stack);
    MEMORY_BASIC_INFORMATION where{};
    ASSERT_EQ(VirtualQuery(reinterpret_cast<LPCVOID>(context.Rip), &where, sizeof where), sizeof where);
    EXPECT_EQ(where.Type, DWORD(MEM_IMAGE)) << "the instruction pointer is in a module's code";

    // Another thread's state is not read.
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE h = CreateThread(
        nullptr, 0, [](LPVOID g) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(g), INFINITE); }, gate, 0,
        nullptr);
    SetLastError(0);
    // The thread is alive at its gate, so the failure is about whose state is asked for, not about
    // an ended thread.
    EXPECT_FALSE(GetThreadContext(h, &context));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    SetEvent(gate);
    WaitForSingleObject(h, 10000);
    CloseHandle(h);
    CloseHandle(gate);
    EXPECT_FALSE(GetThreadContext(GetCurrentThread(), nullptr));
}

// The nonzero start value places it in the module's initialised data, giving the test a module
// address that is not code.
int g_data = 1;

TEST(ThreadsMore, VirtualQueryOfAnAddressInAModuleGivesItsHandle) {
    struct Case {
        const void* address;
        HMODULE module;
        bool executable;
    } cases[] = {
        {reinterpret_cast<const void*>(&CreateThread), GetModuleHandleW(reinterpret_cast<LPCWSTR>(u"libw32.so")), true},
        {reinterpret_cast<const void*>(&SystemName), GetModuleHandleW(nullptr), true},
        {&g_data, GetModuleHandleW(nullptr), false},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.module, nullptr);
        MEMORY_BASIC_INFORMATION info{};
        ASSERT_EQ(VirtualQuery(c.address, &info, sizeof info), sizeof info);
        EXPECT_EQ(info.AllocationBase, static_cast<PVOID>(c.module));
        EXPECT_EQ(info.Type, DWORD(MEM_IMAGE));
        EXPECT_EQ(info.State, DWORD(MEM_COMMIT));
        // Clearing the low 12 bits gives the start of the 4096-byte page: 0x12345 becomes 0x12000.
        // The region must begin there and reach past the address.
        const auto page = reinterpret_cast<uintptr_t>(c.address) & ~uintptr_t{4095};
        EXPECT_EQ(reinterpret_cast<uintptr_t>(info.BaseAddress), page);
        EXPECT_GT(reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize, reinterpret_cast<uintptr_t>(c.address));
        // Compares two truth values, so data that came back executable fails just as code that did
        // not.
        EXPECT_EQ(info.Protect == PAGE_EXECUTE_READ || info.Protect == PAGE_EXECUTE_READWRITE, c.executable)
            << std::hex << info.Protect;
    }
    MEMORY_BASIC_INFORMATION info{};
    int onStack = 0;
    SetLastError(0);
    EXPECT_EQ(VirtualQuery(&onStack, &info, sizeof info), 0u) << "neither a view nor a module";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

}  // namespace
