// _wspawnl(_P_DETACH) and waitable timers, as the printer-selection plug-in uses them: a
// detached program that is never left a zombie, and timed waits on timers.
#include "w32crt.h"
#include "synchapi.h"
#include "handleapi.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TestText.h"
#include "tests/support/Child.h"
#include "tests/support/MachineRoot.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Writes its pid and arguments to the file named first, one per line.
TEST_CHILD(spawned_note) {
    // The note is written under a temporary name and renamed once closed, so a parent polling for
    // the final name never reads a half-written file.
    std::ofstream out(args.at(0) + ".tmp");
    out << ::getpid() << "\n";
    for (size_t i = 1; i < args.size(); ++i) out << args[i] << "\n";
    out.close();
    std::rename((args.at(0) + ".tmp").c_str(), args.at(0).c_str());
    return 0;
}

// Writes its pid and where its descriptors 0-2 lead to the file named first, one per line, then
// stays until it is killed.
TEST_CHILD(detached_streams) {
    std::ofstream out(args.at(0) + ".tmp");
    out << ::getpid() << "\n";
    for (int fd = 0; fd < 3; ++fd) {
        char target[512];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
        // readlink adds no terminating null, so the text is built from the length it returns; a
        // closed descriptor gives -1.
        out << (n > 0 ? std::string(target, size_t(n)) : std::string("closed")) << "\n";
    }
    out.close();
    std::rename((args.at(0) + ".tmp").c_str(), args.at(0).c_str());
    // The parent needs the program alive while it checks the pipe; the limit ends the program if
    // nobody kills it.
    std::this_thread::sleep_for(120s);
    return 0;
}

// The lines of a note a spawned child writes (empty when none came within 10 s).
std::vector<std::string> NoteLines(const std::string& note) {
    std::ifstream in;
    // A thousand tries 10 ms apart make up the 10 s. A successful open clears the failure state
    // left by earlier tries, so the reads below work.
    for (int i = 0; i < 1000 && !in.is_open(); ++i) {
        in.open(note);
        if (!in.is_open()) std::this_thread::sleep_for(10ms);
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Returns the state letter from /proc, 0 when the process is no longer listed, or '?' when the
// line has another shape.
char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;  // gone
    // The command name stands in parentheses and may itself contain spaces or parentheses, so the
    // last one is sought. In "42 (a) b) Z 1" the state is two characters after it: Z.
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

TEST(DetachedSpawn, StartsTheProgramWithItsArgumentsAndLeavesNoZombie) {
    const std::string note = TestSupport::ScratchFolder() + "/" + TestSupport::UniqueName("spawned");
    const std::u16string self = TestSupport::Wide(TestSupport::SelfPath());
    const std::u16string child = TestSupport::Wide(TestSupport::kChildSwitch), name = u"spawned_note";
    const std::u16string noteArg = TestSupport::Wide(note), quoted = u"\"/rpc={7B48E7F5-A51D-44aa-90FA-7AA9BE79C979}\"";
    // The pointer is valid only as long as the string it came from, which is why each argument is
    // a named variable and not a temporary.
    auto w = [](const std::u16string& s) { return reinterpret_cast<const WCHAR*>(s.c_str()); };
    // The path comes first and the program's own name second. The switch and the name select the
    // child above, which receives the note path and the quoted text as its arguments. Success
    // returns 0 and no process id, so the id has to come from the note.
    ASSERT_EQ(_wspawnl(_P_DETACH, w(self), w(self), w(child), w(name), w(noteArg), w(quoted), nullptr), 0);

    std::ifstream in;
    for (int i = 0; i < 1000 && !in.is_open(); ++i) {
        in.open(note);
        if (!in.is_open()) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(in.is_open());
    std::string pidText, arg;
    std::getline(in, pidText);
    std::getline(in, arg);
    // The quotes of the command line do not reach the program.
    EXPECT_EQ(arg, "/rpc={7B48E7F5-A51D-44aa-90FA-7AA9BE79C979}");
    const pid_t pid = pid_t(std::stol(pidText));
    char state = 'R';
    // An ended process stays listed with state Z until it is reaped, so only 0 proves that no
    // zombie is left. The loop allows 5 s for that.
    for (int i = 0; i < 500 && (state = ProcessState(pid)) != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(state, 0) << "the ended program is still listed (state " << state << ")";
}

// A detached program has no console: its standard streams lead to the null device. A parent
// whose output and error are a pipe (a host read by its caller) sees that pipe end as soon as
// it lets go of it, while the program still runs.
TEST(DetachedSpawn, HoldsNoneOfTheParentsStandardStreams) {
    const std::string note = TestSupport::ScratchFolder() + "/" + TestSupport::UniqueName("streams");
    const std::u16string self = TestSupport::Wide(TestSupport::SelfPath());
    const std::u16string child = TestSupport::Wide(TestSupport::kChildSwitch), name = u"detached_streams";
    const std::u16string noteArg = TestSupport::Wide(note);
    auto w = [](const std::u16string& s) { return reinterpret_cast<const WCHAR*>(s.c_str()); };

    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    int saved[3];
    // The copies are placed at descriptor 3 or above, clear of the ones about to be replaced, and
    // are closed on exec so the child cannot inherit them.
    for (int fd = 0; fd < 3; ++fd) saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // Text still buffered would otherwise be written into the pipe after the swap.
    std::fflush(stdout);
    std::fflush(stderr);
    // dup2 does not carry the close-on-exec flag over, so the child would inherit these three pipe
    // ends unless the spawn replaces them.
    for (int fd = 0; fd < 3; ++fd) ::dup2(pipeFds[1], fd);
    // The result is only stored here and asserted after the streams are restored, since a failure
    // message printed now would go into the pipe.
    const intptr_t spawned = _wspawnl(_P_DETACH, w(self), w(self), w(child), w(name), w(noteArg), nullptr);
    for (int fd = 0; fd < 3; ++fd) {
        ::dup2(saved[fd], fd);
        ::close(saved[fd]);
    }
    ::close(pipeFds[1]);
    ASSERT_EQ(spawned, 0);

    const std::vector<std::string> lines = NoteLines(note);
    // The process id and one line for each of the three descriptors.
    ASSERT_EQ(lines.size(), 4u);
    const pid_t pid = pid_t(std::stol(lines[0]));
    // A failed ASSERT returns from the test early; the destructor still kills the child on that
    // path.
    struct Ending {
        pid_t pid;
        ~Ending() { ::kill(pid, SIGKILL); }
    } ending{pid};
    for (int fd = 0; fd < 3; ++fd) EXPECT_EQ(lines[size_t(fd + 1)], "/dev/null") << "descriptor " << fd;

    // Once every write end is closed, poll reports the hang-up although only POLLIN was asked for.
    // If the child still held one, the call would time out after 10 s and return 0.
    pollfd end{pipeFds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&end, 1, 10000), 1) << "the pipe is still held";
    char byte;
    // Zero bytes means end of file; a stray byte in the pipe would return 1.
    EXPECT_EQ(::read(pipeFds[0], &byte, 1), 0);
    // The program must still be running, otherwise the pipe could have ended merely because its
    // holder exited.
    const char state = ProcessState(pid);
    EXPECT_TRUE(state != 0 && state != 'Z') << "the program ended early (state " << state << ")";
    ::close(pipeFds[0]);
}

TEST(DetachedSpawn, RefusesWhatCannotStart) {
    const std::u16string missing = u"/nonexistent/QMXPrint", arg = u"x";
    auto w = [](const std::u16string& s) { return reinterpret_cast<const WCHAR*>(s.c_str()); };
    // The failure to start has to reach the caller even though the program would have been
    // detached.
    EXPECT_EQ(_wspawnl(_P_DETACH, w(missing), w(missing), w(arg), nullptr), -1);
    EXPECT_EQ(_wspawnl(0, w(missing), w(missing), nullptr), -1);  // another mode
    EXPECT_EQ(_wspawnl(_P_DETACH, nullptr, nullptr, nullptr), -1);
}

LARGE_INTEGER Relative(std::chrono::milliseconds ms) {
    LARGE_INTEGER due;
    // A negative due time is relative and counts units of 100 ns: 150 ms becomes -1500000.
    due.QuadPart = -int64_t(ms.count()) * 10000;
    return due;
}

TEST(WaitableTimer, NeverSetTimerTimesOutTheWait) {
    HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    ASSERT_NE(timer, nullptr);
    const auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(timer, 50), DWORD(WAIT_TIMEOUT));
    EXPECT_GE(Clock::now() - start, 50ms);
    EXPECT_TRUE(CloseHandle(timer));
}

TEST(WaitableTimer, SignalsAtItsDueTime) {
    struct Case {
        const char* what;
        BOOL manual;
        bool absolute;
        // A manual timer stays signalled after a wait, while a synchronisation timer is reset by
        // the wait it satisfies, so a second wait on it times out.
        bool staysSignalled;
    } cases[] = {
        {"manual, relative", TRUE, false, true},
        {"synchronisation, relative", FALSE, false, false},
        {"manual, absolute", TRUE, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE timer = CreateWaitableTimerW(nullptr, c.manual, nullptr);
        ASSERT_NE(timer, nullptr);
        LARGE_INTEGER due = Relative(150ms);
        if (c.absolute) {
            // 100 ns units since 1601.
            const auto since1970 = std::chrono::duration_cast<std::chrono::microseconds>(
                (std::chrono::system_clock::now() + 150ms).time_since_epoch());
            // Microseconds times 10 are 100 ns units, and the constant is the span from 1601 to
            // 1970 in those units. One second after 1970 is thus 10000000 plus the constant.
            due.QuadPart = since1970.count() * 10 + 116444736000000000LL;
        }
        // The clock starts after the due time was computed, so an absolute timer may fire slightly
        // less than 150 ms from here; the check below allows 10 ms for that.
        const auto start = Clock::now();
        ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
        EXPECT_EQ(WaitForSingleObject(timer, 10000), DWORD(WAIT_OBJECT_0));
        EXPECT_GE(Clock::now() - start, 140ms);
        EXPECT_EQ(WaitForSingleObject(timer, 0), DWORD(c.staysSignalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT));
        // Setting it again makes it unsignalled until the new due time.
        LARGE_INTEGER later = Relative(10000ms);
        // The manual timers are still signalled at this point, so the timeout that follows shows
        // that setting a timer clears its state.
        ASSERT_TRUE(SetWaitableTimer(timer, &later, 0, nullptr, nullptr, FALSE));
        EXPECT_EQ(WaitForSingleObject(timer, 0), DWORD(WAIT_TIMEOUT));
        EXPECT_TRUE(CloseHandle(timer));
    }
}

TEST(WaitableTimer, CancelledTimerDoesNotSignal) {
    HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    LARGE_INTEGER due = Relative(100ms);
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_TRUE(CancelWaitableTimer(timer));
    // The wait lasts four times the due time, long enough for a timer that was not really
    // cancelled to show itself.
    EXPECT_EQ(WaitForSingleObject(timer, 400), DWORD(WAIT_TIMEOUT));
    EXPECT_TRUE(CloseHandle(timer));
}

TEST(WaitableTimer, PeriodicTimerSignalsAgainAndStopsWithItsHandle) {
    // A synchronisation timer is needed here: each wait uses up one signal, so four successful
    // waits take four signals, due at about 20, 50, 80 and 110 ms. A manual timer would satisfy
    // them all with its first.
    HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    LARGE_INTEGER due = Relative(20ms);
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 30, nullptr, nullptr, FALSE));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(WaitForSingleObject(timer, 5000), DWORD(WAIT_OBJECT_0)) << i;
    // Closing the handle ends the timer's thread; nothing is signalled through a dead object.
    EXPECT_TRUE(CloseHandle(timer));
    // This spans more than three periods of 30 ms, so a timer thread that outlived its handle
    // would run while the process is still here to show the damage.
    std::this_thread::sleep_for(100ms);
}

TEST(WaitableTimer, RefusesWhatItDoesNotOffer) {
    HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    LARGE_INTEGER due = Relative(10ms);
    auto routine = [](LPVOID, DWORD, DWORD) {};
    // A completion routine is refused with an error, so a caller cannot wait for a callback that
    // would never come.
    EXPECT_FALSE(SetWaitableTimer(timer, &due, 0, routine, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(SetWaitableTimer(timer, nullptr, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // The event is a valid handle of the wrong kind, so this checks the object's type and not
    // merely whether the handle exists.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(SetWaitableTimer(event, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CancelWaitableTimer(event));
    CloseHandle(event);
    CloseHandle(timer);
}

}  // namespace
