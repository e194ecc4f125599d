#include "HotJournal.h"
#include "internal.h"
#include "judge.h"
#include "own_files.h"
#include "registry_hive.h"
#include "winreg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sqlite3.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <filesystem>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

ino_t Inode(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 ? sb.st_ino : 0;
}

}  // namespace

// Writers in other processes commit to a database while its files are loosened and replaced over
// and over, as a starting host replaces an older version's files: every commit is in the database
// afterwards, and no writer fails. A writer that began on the old files before the new one was in
// place finishes first; one that begins later finds its file replaced and writes to the new one.
TEST(OwnFiles, ADatabaseReplacedUnderItsWritersKeepsEveryCommit) {
    const std::string dir = w32::MachineRoot() + "/own-files";
    ASSERT_EQ(w32::own::PrivateFolder(dir), ERROR_SUCCESS);
    const std::string path = dir + "/hive.db";
    {
        std::shared_ptr<w32::Hive> hive;
        ASSERT_EQ(w32::Hive::Open(path, true, false, &hive), ERROR_SUCCESS);
    }
    constexpr int kWriters = 3;
    constexpr DWORD kCommits = 100;  // at least, by each writer
    constexpr int kReplacements = 12;
    // Each writer tells on `told` what it committed, or the call that failed with its errors; it
    // goes on until `stop` is closed and it committed kCommits values.
    int told[2], stop[2];
    ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(told[0]);
            ::close(stop[1]);
            const auto tell = [&](const std::string& line) {
                const std::string text = "writer " + std::to_string(w) + ": " + line + "\n";
                [[maybe_unused]] ssize_t n = ::write(told[1], text.data(), text.size());
            };
            const auto fail = [&](const std::string& call, LONG err) {
                tell(call + " failed: error " + std::to_string(err) + " (" + w32::own::LastFailure() + ")");
            };
            // A hive of the machine's: the writer replaces loose files itself when it opens them.
            std::shared_ptr<w32::Hive> hive;
            if (LONG err = w32::Hive::Open(path, false, true, &hive)) {
                fail("opening the hive", err);
                ::_exit(10);
            }
            const auto commit = [&](DWORD i) {
                const std::u16string name = w32::FromUtf8("w" + std::to_string(w) + "-" + std::to_string(i));
                const auto* data = reinterpret_cast<const BYTE*>(&i);
                const std::string which = " of value " + std::to_string(i);
                w32::Hive::Transaction t(*hive, true);
                LONG err = t.Begin();
                if (err != ERROR_SUCCESS) fail("beginning the transaction" + which, err);
                if (err == ERROR_SUCCESS &&
                    (err = hive->SetValue(w32::Hive::kRootKey, name, REG_DWORD, data, sizeof i)) != ERROR_SUCCESS)
                    fail("setting the value" + which, err);
                if (err == ERROR_SUCCESS && (err = t.Commit()) != ERROR_SUCCESS) fail("committing" + which, err);
                return err == ERROR_SUCCESS;
            };
            const auto stopped = [&] {
                struct pollfd p = {stop[0], POLLIN, 0};
                return ::poll(&p, 1, 0) == 1;
            };
            DWORD i = 0;
            for (; i < kCommits || !stopped(); ++i) {
                if (!commit(i)) ::_exit(11);
            }
            tell("committed " + std::to_string(i));
            ::_exit(0);
        }
        writers.push_back(pid);
    }
    ::close(told[1]);
    ::close(stop[0]);
    int replaced = 0;
    for (int round = 0; round < 20 * kReplacements && replaced < kReplacements; ++round) {
        for (const char* suffix : {"", "-wal", "-shm"}) ::chmod((path + suffix).c_str(), 0644);
        const ino_t before = Inode(path);
        EXPECT_EQ(w32::own::PrivateDatabase(path), ERROR_SUCCESS);
        if (Inode(path) != before) ++replaced;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(stop[1]);
    std::vector<int> codes;
    for (const pid_t pid : writers) {
        int status = 0;
        codes.push_back(::waitpid(pid, &status, 0) != pid ? -1
                        : WIFEXITED(status)               ? WEXITSTATUS(status)
                                                          : 128 + WTERMSIG(status));
    }
    std::string reports;
    char buffer[4096];
    for (ssize_t n; (n = ::read(told[0], buffer, sizeof buffer)) > 0;) reports.append(buffer, static_cast<size_t>(n));
    ::close(told[0]);
    for (int code : codes) EXPECT_EQ(code, 0) << reports;
    EXPECT_EQ(replaced, kReplacements) << "the files were not replaced while the writers wrote";
    DWORD committed = 0;
    for (size_t at = 0; (at = reports.find("committed ", at)) != std::string::npos; at += 10)
        committed += static_cast<DWORD>(std::stoul(reports.substr(at + 10)));

    std::shared_ptr<w32::Hive> hive;
    ASSERT_EQ(w32::Hive::Open(path, false, false, &hive), ERROR_SUCCESS);
    w32::Hive::Transaction t(*hive, false);
    ASSERT_EQ(t.Begin(), ERROR_SUCCESS);
    w32::Hive::Info info;
    ASSERT_EQ(hive->QueryInfo(w32::Hive::kRootKey, &info), ERROR_SUCCESS);
    EXPECT_EQ(info.values, committed) << "commits were lost: " << reports;
    t.Commit();
    struct stat sb {};
    ASSERT_EQ(::stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 077, 0u);
}

namespace {

// A child process that takes hold of something (`hold`, which makes system calls only), tells its
// one-byte answer, and keeps what it holds until the object goes; `failed` is the answer when no
// child could be made.
class HoldingChild {
public:
    HoldingChild(const std::function<char()>& hold, char failed) : told_(failed) {
        int told[2], letGo[2];
        if (::pipe2(told, O_CLOEXEC) != 0) return;
        if (::pipe2(letGo, O_CLOEXEC) != 0) {
            ::close(told[0]);
            ::close(told[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(told[0]);
            ::close(letGo[1]);
            const char answer = hold();
            [[maybe_unused]] ssize_t n = ::write(told[1], &answer, 1);
            char go;
            n = ::read(letGo[0], &go, 1);
            ::_exit(0);
        }
        ::close(told[1]);
        ::close(letGo[0]);
        letGo_ = letGo[1];
        if (pid_ > 0 && ::read(told[0], &told_, 1) != 1) told_ = failed;
        ::close(told[0]);
    }
    ~HoldingChild() {
        if (letGo_ >= 0) ::close(letGo_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;
    char Told() const { return told_; }

private:
    pid_t pid_ = -1;
    int letGo_ = -1;
    char told_;
};

// Another user who opened a database's files for writing while its folders were opened to her by
// hand (0711), and holds write locks on the lock bytes SQLite's connections take: the index's
// writer's and checkpointer's, and the database's pending and reserved bytes (its readers' range
// is read-locked by this process's connection). `byEndedChild`: process-associated locks, taken by
// a child of hers that shared her open files (clone with CLONE_FILES) and has ended; else her own
// open-file-description locks. She lets go when the object goes.
class Stranger {
public:
    Stranger(const std::string& path, bool byEndedChild) {
        const std::string root = w32::MachineRoot(), folder = path.substr(0, path.rfind('/'));
        struct stat rootStat {};
        struct stat folderStat {};
        if (::stat(root.c_str(), &rootStat) != 0 || ::stat(folder.c_str(), &folderStat) != 0) return;
        ::chmod(root.c_str(), 0711);
        ::chmod(folder.c_str(), 0711);
        const std::string shm = path + "-shm";
        her_ = std::make_unique<HoldingChild>(
            [&] {
                char locked = 0;
                int fd[2] = {-1, -1};
                struct flock locks[2]{};
                locks[0].l_type = locks[1].l_type = F_WRLCK;
                locks[0].l_start = 120;
                locks[0].l_len = 2;
                locks[1].l_start = 0x40000000;
                locks[1].l_len = 2;
                if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
                    fd[0] = ::open(shm.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW);
                    fd[1] = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW);
                    if (!byEndedChild) {
                        for (int i = 0; i < 2; ++i) locked += fd[i] >= 0 && ::fcntl(fd[i], F_OFD_SETLK, &locks[i]) == 0;
                    } else if (const long child = ::syscall(SYS_clone, CLONE_FILES | SIGCHLD, 0, 0, 0, 0); child == 0) {
                        for (int i = 0; i < 2; ++i) ::fcntl(fd[i], F_SETLK, &locks[i]);
                        ::_exit(0);
                    } else if (child > 0 && ::waitpid(static_cast<pid_t>(child), nullptr, 0) == child) {
                        for (int i = 0; i < 2; ++i) {
                            struct flock probe = locks[i];
                            locked += fd[i] >= 0 && ::fcntl(fd[i], F_OFD_GETLK, &probe) == 0 &&
                                      probe.l_type == F_WRLCK && probe.l_pid == child;
                        }
                    }
                }
                return locked;
            },
            -1);
        ::chmod(folder.c_str(), folderStat.st_mode & 07777);
        ::chmod(root.c_str(), rootStat.st_mode & 07777);
    }

    // On how many of the two places she holds her lock.
    int Locked() const { return her_ ? her_->Told() : -1; }

private:
    std::unique_ptr<HoldingChild> her_;
};

LONG SetValue(w32::Hive& hive, const std::u16string& name, DWORD value) {
    w32::Hive::Transaction t(hive, true);
    LONG err = t.Begin();
    if (err == ERROR_SUCCESS)
        err = hive.SetValue(w32::Hive::kRootKey, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    return err == ERROR_SUCCESS ? t.Commit() : err;
}

// The longest the refusal of a database takes: it waits on nothing of the refused files, whatever
// locks another user holds on them, so it ends well before a connection's busy wait would.
constexpr std::chrono::milliseconds kRefusalBound(w32::own::kBusyTimeoutMs * 2 / 3);

// What a file is, to tell whether it changed: its kind and mode, owner and inode, and a regular
// file's content (hashed); "missing" when there is none.
std::string State(const std::string& path) {
    struct stat sb {};
    if (::lstat(path.c_str(), &sb) != 0) return "missing";
    std::string text = "mode " + std::to_string(sb.st_mode) + ", uid " + std::to_string(sb.st_uid) + ", inode " +
                       std::to_string(sb.st_ino);
    if (S_ISREG(sb.st_mode)) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        text += ", hashed " + std::to_string(std::hash<std::string>{}(all.str()));
    }
    return text;
}

// The states of a database's files and of every folder from the machine root to it.
std::vector<std::string> DatabaseStates(const std::string& path) {
    std::vector<std::string> states;
    for (const char* suffix : {"", "-wal", "-shm", "-journal", ".new", ".gate"})
        states.push_back(path + suffix + ": " + State(path + suffix));
    const std::string root = w32::MachineRoot();
    for (size_t slash = root.size(); slash != std::string::npos; slash = path.find('/', slash + 1))
        states.push_back(path.substr(0, slash) + ": " + State(path.substr(0, slash)));
    return states;
}

// Opens the database at the path as a hive of the machine's, in a new process (a child of this
// one, which drops the connections it inherited), with its standard error in `output`: the error
// the opening answered, or -1 when the child did not end within the refusal's bound.
int OpenedInANewProcess(const std::string& path, const std::string& output) {
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 2);
        std::shared_ptr<w32::Hive> hive;
        ::_exit(static_cast<int>(w32::Hive::Open(path, false, true, &hive) & 0xFF));
    }
    ::close(out);
    if (pid < 0) return -1;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + kRefusalBound;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return ended == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a line of the output refuses the database (its path, then "is refused") for one of the
// reasons given (key words of the reason), and, when given, with that advice. `path` may also name
// what is refused by its kind ("the machine root /R").
::testing::AssertionResult Refuses(const std::string& output, const std::string& path,
                                   const std::vector<std::string>& reasons, const char* advice = nullptr) {
    std::ifstream in(output);
    std::string all;
    for (std::string line; std::getline(in, line);) {
        all += line + "\n";
        if (line.find(path + " is refused") == std::string::npos) continue;
        if (advice && line.find(std::string(". ") + advice + ".") == std::string::npos)
            return ::testing::AssertionFailure() << "refused with other advice than \"" << advice << "\": " << line;
        for (const std::string& reason : reasons)
            if (line.find(reason) != std::string::npos) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "refused for another reason than \"" << reasons.front() << "\": " << line;
    }
    return ::testing::AssertionFailure() << "no line refuses " << path << ":\n" << all;
}

}  // namespace

// Another user's write locks on a database's files that others could write, her own or those of an
// ended child of hers, hold nothing up: the database is refused at once, never copied and none of
// its files changed, and a new process that needs it is refused it with the line that says why.
TEST(OwnFiles, ADatabaseOthersCouldWriteIsRefusedAtOnceWhateverLocksAStrangerHolds) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    const struct {
        const char* what;
        bool byEndedChild;
    } cases[] = {{"her own locks", false}, {"locks of an ended child of hers", true}};
    // Numbered on across repeated runs in one process, where a hive stays open by its path.
    static int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = w32::MachineRoot() + "/own-strangers";
        ASSERT_EQ(w32::own::PrivateFolder(dir), ERROR_SUCCESS);
        const std::string path = dir + "/hive" + std::to_string(++n) + ".db";
        std::shared_ptr<w32::Hive> hive;
        ASSERT_EQ(w32::Hive::Open(path, true, true, &hive), ERROR_SUCCESS);
        ASSERT_EQ(SetValue(*hive, u"before", 1), ERROR_SUCCESS);
        std::vector<std::string> reasons;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            ASSERT_EQ(::chmod((path + suffix).c_str(), 0666), 0);
            reasons.push_back(path + suffix + " is writable by other users (mode 0666)");
        }
        {
            Stranger her(path, c.byEndedChild);
            ASSERT_EQ(her.Locked(), 2) << "she holds what the loosened files gave her";
            const std::vector<std::string> before = DatabaseStates(path);
            auto refusal = std::async(std::launch::async, [&] { return w32::own::PrivateDatabase(path); });
            ASSERT_EQ(refusal.wait_for(kRefusalBound), std::future_status::ready) << "the refusal waited on her locks";
            EXPECT_EQ(refusal.get(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
            const std::string output = dir + "/opened.err";
            EXPECT_EQ(OpenedInANewProcess(path, output), ERROR_ACCESS_DENIED);
            EXPECT_TRUE(Refuses(output, path, reasons));
            ::unlink(output.c_str());
            EXPECT_EQ(DatabaseStates(path), before) << "the refused database was changed";
        }
        fs::remove_all(dir);
    }
}

// Each thing that makes a database others could write or hold refuses it, with its reason, and
// leaves it as it is: its file, log or index writable by others or another user's, a link or no
// regular file at its name, and its folder or a folder between it and the machine root (the
// machine root included) writable by others or another user's. PrivateDatabase refuses it, and a
// new process that opens it is refused it with one line that says why: a fault of the database's
// own files names the database, with the database's advice; one of a folder or of the machine
// root names the machine root, with the machine root's advice.
TEST(OwnFiles, ADatabaseIsRefusedForWhatOthersCouldWriteOrHold) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    const std::string root = w32::MachineRoot();
    struct Where {
        std::string outer, folder, path;  // a folder between the machine root and the database's, its folder, itself
    };
    struct Case {
        const char* what;
        std::function<bool(const Where&)> make;
        std::function<std::string(const Where&)> reason;
        bool machineRoots = false;  // a fault of the machine root or of one of its folders
    };
    const std::string her = std::to_string(65534);
    const std::vector<Case> cases = {
        {"the database writable by everyone", [](const Where& w) { return ::chmod(w.path.c_str(), 0666) == 0; },
         [](const Where& w) { return w.path + " is writable by other users (mode 0666)"; }},
        {"its log writable by its group", [](const Where& w) { return ::chmod((w.path + "-wal").c_str(), 0620) == 0; },
         [](const Where& w) { return w.path + "-wal is writable by other users (mode 0620)"; }},
        {"its index another user's",
         [](const Where& w) { return ::chown((w.path + "-shm").c_str(), 65534, 65534) == 0; },
         [&](const Where& w) { return w.path + "-shm belongs to user " + her; }},
        {"a link at its name",
         [](const Where& w) {
             return ::rename(w.path.c_str(), (w.folder + "/real.db").c_str()) == 0 &&
                    ::symlink("real.db", w.path.c_str()) == 0;
         },
         [](const Where& w) { return w.path + " is a symbolic link"; }},
        {"a FIFO at its name",
         [](const Where& w) {
             return ::rename(w.path.c_str(), (w.folder + "/real.db").c_str()) == 0 &&
                    ::mkfifo(w.path.c_str(), 0600) == 0;
         },
         [](const Where& w) { return w.path + " is not a regular file"; }},
        {"its folder writable by everyone", [](const Where& w) { return ::chmod(w.folder.c_str(), 0777) == 0; },
         [](const Where& w) { return "the folder " + w.folder + " is writable by other users (mode 0777)"; }, true},
        {"its folder another user's", [](const Where& w) { return ::chown(w.folder.c_str(), 65534, 65534) == 0; },
         [&](const Where& w) { return "the folder " + w.folder + " belongs to user " + her; }, true},
        {"a folder on its way writable by its group",
         [](const Where& w) { return ::chmod(w.outer.c_str(), 0770) == 0; },
         [](const Where& w) { return "the folder " + w.outer + " is writable by other users (mode 0770)"; }, true},
        {"the machine root writable by everyone", [&](const Where&) { return ::chmod(root.c_str(), 0777) == 0; },
         [&](const Where&) { return "the folder " + root + " is writable by other users (mode 0777)"; }, true},
    };
    struct stat rootStat {};
    ASSERT_EQ(::stat(root.c_str(), &rootStat), 0);
    // Numbered on across repeated runs in one process, where a hive stays open by its path.
    static int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string outer = root + "/own-refused" + std::to_string(++n);
        const Where where{outer, outer + "/sub", outer + "/sub/hive.db"};
        ASSERT_EQ(w32::own::PrivateFolder(where.outer), ERROR_SUCCESS);
        ASSERT_EQ(w32::own::PrivateFolder(where.folder), ERROR_SUCCESS);
        {
            // Its log and index are there, as while the machine's processes have it open.
            std::shared_ptr<w32::Hive> hive;
            ASSERT_EQ(w32::Hive::Open(where.path, true, true, &hive), ERROR_SUCCESS);
            ASSERT_EQ(SetValue(*hive, u"before", 1), ERROR_SUCCESS);
            const bool made = c.make(where);
            const std::vector<std::string> before = DatabaseStates(where.path);
            EXPECT_TRUE(made);
            if (made) {
                EXPECT_EQ(w32::own::PrivateDatabase(where.path), static_cast<DWORD>(ERROR_ACCESS_DENIED));
                const std::string output = root + "/own-refused.err";
                EXPECT_EQ(OpenedInANewProcess(where.path, output), ERROR_ACCESS_DENIED);
                EXPECT_TRUE(c.machineRoots ? Refuses(output, "the machine root " + root, {c.reason(where)},
                                                     w32::judge::kMachineRootAdvice)
                                           : Refuses(output, "the registry hive " + where.path, {c.reason(where)},
                                                     w32::judge::kDatabaseAdvice));
                ::unlink(output.c_str());
                EXPECT_EQ(DatabaseStates(where.path), before) << "the refused database was changed";
            }
        }
        ::chmod(root.c_str(), rootStat.st_mode & 07777);
        fs::remove_all(outer);
    }
}

// A connection's passing judging holds for what it saw of the file: once its file's mode changed in
// a way that still passes (0600 to 0640, readable by its group, as an older version left files),
// the next call or busy tick judges it whole, and those after a judging that passed cost one look at
// the file again until that judging's time is over, not a whole judging each until the connection
// is opened again. A loosening of its folder meanwhile is found once that time is over. The calls
// that must fall within the time are made on a connection whose time is longer than any run, so
// that they do however loaded the machine is; the databases' own time is waited out.
TEST(OwnFiles, AConnectionsJudgingHoldsForWhatItSawNotWhatItOpened) {
    const std::string dir = w32::MachineRoot() + "/own-judged";
    ASSERT_EQ(w32::own::PrivateFolder(dir), ERROR_SUCCESS);
    const std::string path = dir + "/judged.db";
    w32::own::Connection::Kind kind;
    kind.create = true;
    kind.guarded = true;
    kind.title = "the spooler database";
    kind.setup = "PRAGMA journal_mode=WAL;";
    kind.schema = "CREATE TABLE IF NOT EXISTS t(x);";
    kind.fromSqlite = [](int rc) -> DWORD { return rc == SQLITE_OK ? ERROR_SUCCESS : ERROR_CANTOPEN; };
    kind.judgedFor = std::chrono::hours(1);
    {
        std::unique_ptr<w32::own::Connection> connection;
        ASSERT_EQ(w32::own::Connection::Open(path, kind, &connection), static_cast<DWORD>(ERROR_SUCCESS));
        // Its folder loosened and its file's mode changed within the time of the opening's judging:
        // the change has the next call judge it whole, which finds the folder.
        ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        EXPECT_EQ(connection->Judge(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "a changed file taken for judged";
        // A refusal is not recorded: the next call judges it whole again, and passes once the
        // folder is closed again.
        ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
        EXPECT_EQ(connection->Judge(), static_cast<DWORD>(ERROR_SUCCESS));
        // Loosened right after the judging that saw 0640: within its time, calls and busy ticks
        // take the file for judged.
        ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
        EXPECT_EQ(connection->Judge(), static_cast<DWORD>(ERROR_SUCCESS)) << "judged whole at a call";
        EXPECT_FALSE(connection->Loosened()) << "judged whole at a busy tick";
        // A busy tick judges a changed file whole as well.
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        EXPECT_TRUE(connection->Loosened()) << "a changed file taken for judged at a busy tick";
        ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    }
    kind.judgedFor = w32::own::kJudgedFor;
    {
        std::unique_ptr<w32::own::Connection> connection;
        ASSERT_EQ(w32::own::Connection::Open(path, kind, &connection), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(connection->Judge(), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
        // Once the databases' time is over, the loosening is found, and refused until it is undone.
        std::this_thread::sleep_for(w32::own::kJudgedFor + std::chrono::milliseconds(100));
        EXPECT_TRUE(connection->Loosened());
        EXPECT_EQ(connection->Judge(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
        EXPECT_EQ(connection->Judge(), static_cast<DWORD>(ERROR_SUCCESS));
    }
    fs::remove_all(dir);
}

// A folder of the machine root's owner is closed to others where it is; a link is never followed
// and another user's folder never taken, and neither is changed.
TEST(OwnFiles, AFolderIsClosedInPlaceButNeverThroughALinkOrFromAnotherUser) {
    const std::string base = w32::MachineRoot() + "/own-folders";
    fs::create_directories(base);
    const std::string target = base + "/target";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> make;
        DWORD error;
        mode_t mode;  // of the folder afterwards (the target's, for a link)
    };
    const std::vector<Case> cases = {
        {"missing", [](const std::string&) { return true; }, ERROR_SUCCESS, 0700},
        {"open to others",
         [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0 && ::chmod(p.c_str(), 0755) == 0; },
         ERROR_SUCCESS, 0700},
        {"a link", [&](const std::string& p) { return ::symlink(target.c_str(), p.c_str()) == 0; }, ERROR_ACCESS_DENIED,
         0755},
        {"another user's",
         [](const std::string& p) {
             return ::mkdir(p.c_str(), 0755) == 0 && ::chmod(p.c_str(), 0755) == 0 &&
                    ::chown(p.c_str(), 65534, 65534) == 0;
         },
         ERROR_ACCESS_DENIED, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "another user's" && ::geteuid() != 0) continue;
        const std::string path = base + "/" + c.what;
        ASSERT_TRUE(c.make(path));
        EXPECT_EQ(w32::own::PrivateFolder(path), c.error);
        struct stat sb {};
        ASSERT_EQ(::stat(path.c_str(), &sb), 0);
        EXPECT_TRUE(S_ISDIR(sb.st_mode));
        EXPECT_EQ(sb.st_mode & 07777, c.mode);
    }
    fs::remove_all(base);
}

namespace {

using w32test::WriteHotJournal;

// Runs the statements on a database with SQLite alone; "" when they ran, else SQLite's message.
std::string Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string said;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        said = db ? sqlite3_errmsg(db) : "cannot open";
    } else if (char* message = nullptr; sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        said = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
    }
    sqlite3_close(db);
    return said;
}

// The tables of a database, read without playing back a journal or writing anything ("|" after
// each name); "unreadable" when it cannot be read so.
std::string Tables(const std::string& path) {
    sqlite3* db = nullptr;
    std::string tables = "unreadable";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &stmt,
                               nullptr) == SQLITE_OK) {
            tables.clear();
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
                tables += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + "|";
            if (rc != SQLITE_DONE) tables = "unreadable";
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return tables;
}

// A process of hers that holds a database whole, as SQLite's exclusive lock does (its pending,
// reserved and shared bytes write-locked), as a writer does through the first switch of a new
// database to WAL; it lets go when the object goes.
class HeldWhole {
public:
    explicit HeldWhole(const std::string& path)
        : child_(
              [&] {
                  struct flock whole {};
                  whole.l_type = F_WRLCK;
                  whole.l_whence = SEEK_SET;
                  whole.l_start = 0x40000000;
                  whole.l_len = 2 + 510;
                  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
                  return static_cast<char>(fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0);
              },
              0) {}
    bool Held() const { return child_.Told() == 1; }

private:
    HoldingChild child_;
};

// Another process of root's that shares a database, as a reader's connection does (SQLite's shared
// lock: its readers' range read-locked), for `ms` milliseconds from its making, then ends. It lets
// go on its own: a process forked meanwhile holds no way to keep it.
class SharedForAWhile {
public:
    SharedForAWhile(const std::string& path, int ms) {
        int told[2];
        if (::pipe2(told, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(told[0]);
            struct flock share {};
            share.l_type = F_RDLCK;
            share.l_whence = SEEK_SET;
            share.l_start = 0x40000000 + 2;
            share.l_len = 510;
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const char held = fd >= 0 && ::fcntl(fd, F_SETLK, &share) == 0;
            [[maybe_unused]] ssize_t n = ::write(told[1], &held, 1);
            const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
            ::nanosleep(&pause, nullptr);
            ::_exit(0);
        }
        ::close(told[1]);
        char held = 0;
        held_ = pid_ > 0 && ::read(told[0], &held, 1) == 1 && held == 1;
        ::close(told[0]);
    }
    ~SharedForAWhile() {
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    SharedForAWhile(const SharedForAWhile&) = delete;
    SharedForAWhile& operator=(const SharedForAWhile&) = delete;
    bool Held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

}  // namespace

// Our databases keep their log in -wal: a rollback journal beside one is refused whoever owns it,
// the owners' own private one included, since SQLite would play it back into the database (and
// one that root's `sqlite3` shell once opened is root's whoever wrote it). The one exception is
// the journal of a new, empty database's first switch to WAL, which SQLite makes through one: cut
// before or after the database's first page was written, the journal is removed when the database
// is next opened, never played back, so that the database holds nothing of the journal's, even a
// journal that holds another user's pages; while the switch is under way (the database held
// whole), the journal is the switching writer's and the database is not refused. The cut switch's
// journal is removed while the opening holds the database whole: while another process shares the
// database, the opening waits for it to let go, and the journal is never played back meanwhile.
TEST(OwnFiles, ARollbackJournalIsRefusedUnlessANewDatabasesCutFirstSwitchLeftIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    const std::string root = w32::MachineRoot();
    const std::string dir = root + "/own-journals";
    ASSERT_EQ(w32::own::PrivateFolder(dir), ERROR_SUCCESS);
    // Her pages: a database with a table of hers, which a journal of her pages would restore.
    const std::string hers = dir + "/hers.db";
    ASSERT_EQ(Sql(hers, "CREATE TABLE her(x); INSERT INTO her VALUES('hers');"), "");
    enum Database { kEmpty, kFirstPage, kWithTables };
    enum Outcome { kOpens, kOpensAfterAShare, kRefused, kUnderWay };
    const struct {
        const char* what;
        Database database;
        uid_t owner;
        mode_t mode;
        Outcome outcome;
        const char* reason;  // after the journal's name
    } rows[] = {
        {"a cut first switch, before the database's first page, her pages in root's private journal", kEmpty, 0, 0600,
         kOpens, ""},
        {"a cut first switch, after the database's first page, her pages in root's private journal", kFirstPage, 0,
         0600, kOpens, ""},
        {"a cut first switch, after the database's first page, while another process shares the database", kFirstPage,
         0, 0600, kOpensAfterAShare, ""},
        {"a cut first switch, before the database's first page, while another process shares the database", kEmpty, 0,
         0600, kOpensAfterAShare, ""},
        {"a first switch under way", kEmpty, 0, 0600, kUnderWay, ""},
        {"a database with tables, root's private journal", kWithTables, 0, 0600, kRefused,
         " is a rollback journal, which these databases never keep"},
        {"a database with tables, a journal that root's sqlite3 shell handed to root", kWithTables, 0, 0644, kRefused,
         " is a rollback journal, which these databases never keep"},
        {"an empty database, her journal", kEmpty, 65534, 0600, kRefused, " belongs to user 65534"},
        {"the first page of a new database, a journal others could write", kFirstPage, 0, 0666, kRefused,
         " is writable by other users (mode 0666)"},
    };
    // Numbered on across repeated runs in one process, where a hive stays open by its path.
    static int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = dir + "/hive" + std::to_string(++n) + ".db", journal = path + "-journal";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        if (row.database == kFirstPage) {
            // What the first switch writes: the first page, with an empty schema, in WAL's format.
            ASSERT_EQ(Sql(path, "PRAGMA journal_mode=WAL;"), "");
            struct stat sb {};
            ASSERT_EQ(::stat(path.c_str(), &sb), 0);
            ASSERT_EQ(sb.st_size, 4096);
        } else if (row.database == kWithTables) {
            std::shared_ptr<w32::Hive> hive;
            ASSERT_EQ(w32::Hive::Open(path, false, true, &hive), ERROR_SUCCESS);
            ASSERT_EQ(SetValue(*hive, u"before", 1), ERROR_SUCCESS);
        }
        ASSERT_TRUE(WriteHotJournal(hers, journal));
        ASSERT_EQ(::chown(journal.c_str(), row.owner, row.owner), 0);
        ASSERT_EQ(::chmod(journal.c_str(), row.mode), 0);
        const std::string output = dir + "/opened.err";
        switch (row.outcome) {
            case kOpens:
            case kOpensAfterAShare: {
                std::unique_ptr<SharedForAWhile> reader;
                if (row.outcome == kOpensAfterAShare) {
                    reader = std::make_unique<SharedForAWhile>(path, 1500);
                    ASSERT_TRUE(reader->Held());
                }
                EXPECT_EQ(OpenedInANewProcess(path, output), ERROR_SUCCESS);
                reader.reset();
                EXPECT_FALSE(fs::exists(fs::symlink_status(journal))) << "the cut switch's journal is still there";
                EXPECT_EQ(Tables(path), "key_security|keys|sqlite_sequence|vals|") << "her pages were played back";
                break;
            }
            case kUnderWay: {
                HeldWhole writer(path);
                ASSERT_TRUE(writer.Held());
                EXPECT_EQ(w32::own::JudgeDatabase(path, "the registry hive"), static_cast<DWORD>(ERROR_SUCCESS));
                EXPECT_TRUE(fs::exists(fs::symlink_status(journal))) << "the journal was taken from its writer";
                break;
            }
            case kRefused: {
                const std::vector<std::string> before = DatabaseStates(path);
                EXPECT_EQ(w32::own::PrivateDatabase(path), static_cast<DWORD>(ERROR_ACCESS_DENIED));
                EXPECT_EQ(OpenedInANewProcess(path, output), ERROR_ACCESS_DENIED);
                EXPECT_TRUE(
                    Refuses(output, "the registry hive " + path, {journal + row.reason}, w32::judge::kDatabaseAdvice));
                EXPECT_EQ(DatabaseStates(path), before) << "the refused database was changed";
                break;
            }
        }
        ::unlink(output.c_str());
    }
    fs::remove_all(dir);
}

// A database that an opening made and could not set up is removed again, with its log and index,
// whether the opening failed before the database's first page was written (its switch to WAL) or
// after it (its tables): the hives that Hive::Open makes (a user's, the machine's) and a database
// that its connection makes (Connection::Open, as the spooler's). Each opening runs in a new
// process whose files may grow no larger than the limit, so that its writes fail there.
TEST(OwnFiles, ADatabaseThatAFailedOpeningMadeIsRemovedAgain) {
    const std::string dir = w32::MachineRoot() + "/own-failed";
    ASSERT_EQ(w32::own::PrivateFolder(dir), ERROR_SUCCESS);
    const struct {
        const char* what;
        std::function<DWORD(const std::string&)> open;
    } openings[] = {
        {"a user's hive",
         [](const std::string& path) {
             std::shared_ptr<w32::Hive> hive;
             return static_cast<DWORD>(w32::Hive::Open(path, true, false, &hive));
         }},
        {"a hive of the machine's",
         [](const std::string& path) {
             std::shared_ptr<w32::Hive> hive;
             return static_cast<DWORD>(w32::Hive::Open(path, true, true, &hive));
         }},
        {"a database its connection makes",
         [](const std::string& path) {
             w32::own::Connection::Kind kind;
             kind.create = true;
             kind.guarded = true;
             kind.title = "the spooler database";
             kind.setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
             kind.schema = "CREATE TABLE IF NOT EXISTS t(x);";
             kind.fromSqlite = [](int rc) -> DWORD { return rc == SQLITE_OK ? ERROR_SUCCESS : ERROR_DISK_FULL; };
             std::unique_ptr<w32::own::Connection> connection;
             return w32::own::Connection::Open(path, kind, &connection);
         }},
    };
    const struct {
        const char* what;
        rlim_t limit;
    } limits[] = {{"before its first page", 0}, {"after its first page", 4096}};
    static int n = 0;
    for (const auto& opening : openings) {
        for (const auto& limit : limits) {
            SCOPED_TRACE(std::string(opening.what) + ", failing " + limit.what);
            const std::string path = dir + "/made" + std::to_string(++n) + ".db";
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::signal(SIGXFSZ, SIG_IGN);
                const struct rlimit size = {limit.limit, limit.limit};
                if (::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(125);
                const DWORD err = opening.open(path);
                ::_exit(err == ERROR_SUCCESS ? 0 : err == ERROR_ACCESS_DENIED ? 5 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 1) << "the opening did not fail on a write";
            for (const char* suffix : {"", "-wal", "-shm", "-journal"})
                EXPECT_FALSE(fs::exists(fs::symlink_status(path + suffix))) << path + suffix << " was left behind";
        }
    }
    fs::remove_all(dir);
}

namespace {

// How many times the thread has left a processor, of its own accord or not: it grows only once the
// thread has run.
long Switches(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/status");
    long switches = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            switches += std::stol(line.substr(line.find(':') + 1));
    return switches;
}

}  // namespace

// Writers that keep coming, each taking its share of the writers' lock before the one before it lets
// go, so that the writers' share is never free, do not keep the replacing of the database out: it
// has its turn, the writers that come after it wait, and it is done once the writer that was in has
// let go. The writers come at the replacing's own pace, one each time its thread has been on a
// processor again, so that the rounds it takes do not depend on the machine's load.
TEST(OwnFiles, AReplacingHasItsTurnWhileWritersKeepComing) {
    const std::string dir = w32::MachineRoot() + "/own-turn";
    ASSERT_EQ(w32::own::PrivateFolder(dir), ERROR_SUCCESS);
    // Numbered on across repeated runs in one process, where a hive stays open by its path.
    static int n = 0;
    const std::string path = dir + "/hive" + std::to_string(++n) + ".db";
    {
        std::shared_ptr<w32::Hive> hive;
        ASSERT_EQ(w32::Hive::Open(path, true, false, &hive), ERROR_SUCCESS);
        ASSERT_EQ(SetValue(*hive, u"before", 1), ERROR_SUCCESS);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) ::chmod((path + suffix).c_str(), 0644);
    const ino_t before = Inode(path);
    // Writers' rounds: as many as the replacing may take, and as many as the writers keep coming.
    constexpr int kBound = 10;
    constexpr int kRounds = 200;
    int in = w32::own::LockWriters(path, F_RDLCK, std::chrono::seconds(0));
    ASSERT_GE(in, 0) << std::strerror(errno);
    std::atomic<pid_t> thread{0};
    std::atomic<bool> done{false};
    DWORD replaced = ERROR_INVALID_FUNCTION;
    std::thread replacing([&] {
        thread = static_cast<pid_t>(::syscall(SYS_gettid));
        replaced = w32::own::PrivateDatabase(path);
        done = true;
    });
    while (thread == 0) std::this_thread::yield();
    int rounds = 0;
    for (long seen = Switches(thread); !done && rounds < kRounds; ++rounds) {
        while (!done && Switches(thread) == seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
        seen = Switches(thread);
        if (done) break;
        // The next writer comes; when it cannot get in, the replacing has its turn, and the writer
        // that was in finishes.
        const int next = w32::own::LockWriters(path, F_RDLCK, std::chrono::seconds(0));
        if (next < 0) {
            EXPECT_EQ(errno, ETIMEDOUT) << std::strerror(errno);
            break;
        }
        ::close(in);
        in = next;
    }
    ::close(in);
    replacing.join();
    EXPECT_EQ(replaced, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_LE(rounds, kBound) << "writers kept the replacing out for " << rounds << " rounds";
    EXPECT_NE(Inode(path), before) << "the files were not replaced";
    fs::remove_all(dir);
}
