// The cut copies that killed runs leave, cleared by a later run on a machine root of its own: a new
// one of a process that is gone goes, what such a run put aside goes back to its free name (the only
// copy of what it replaced) or goes when a newer file stands there; a copy under way, another
// user's file and other names stay.
#include "platform/cutcopy/CutCopyName.h"
#include "platform/sysprogs/CutCopies.h"
#include "tests/support/ScratchTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A process id that no process has: a child that has ended and been reaped.
pid_t GonePid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace

TEST(CutCopies, NamesAreReadAsTheyAreMade) {
    cutcopy::Parsed parsed;
    ASSERT_TRUE(cutcopy::Parse(cutcopy::Name("a.new-1-2", cutcopy::Kind::kOld, {5, 7}), &parsed));
    EXPECT_EQ(parsed.name, "a.new-1-2");
    EXPECT_EQ(parsed.kind, cutcopy::Kind::kOld);
    EXPECT_EQ(parsed.pid, 5);
    for (const char* other : {"x.new-5-0", ".x.new-5", ".x.new--0", ".x.new-05-0", ".x.new-5-0a", "..new-5-0",
                              ".x.new-99999999-0", ".x.old-5-", ".x.gone-5-0"})
        EXPECT_FALSE(cutcopy::Parse(other, &parsed)) << other;
}

TEST(CutCopies, AKilledRunsCopiesGoAndWhatItPutAsideIsNeverLost) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    // A folder of the case's own, gone with it however it ends.
    const TestSupport::ScratchTree made("cut-copies");
    ASSERT_FALSE(made.Path().empty());
    const fs::path folder = made.Path();
    const pid_t dead = GonePid(), live = ::getpid();
    auto name = [](const std::string& file, cutcopy::Kind kind, pid_t pid) {
        return cutcopy::Name(file, kind, {pid, 0});
    };
    using cutcopy::Kind;
    enum class Then { kGone, kStays, kPutBack, kSuperseded };
    struct Case {
        const char* what;
        std::string entry;
        std::string stand;   // what stands at the copy's name: "file", "link", "hers", "second name"
        const char* atName;  // what the name holds: nullptr for nothing
        Then then;
    } cases[] = {
        {"a new copy of a process that is gone", name("a", Kind::kNew, dead), "file", nullptr, Then::kGone},
        {"a new link of a process that is gone", name("b", Kind::kNew, dead), "link", nullptr, Then::kGone},
        {"a new copy under way", name("c", Kind::kNew, live), "file", nullptr, Then::kStays},
        {"another user's file at a new copy's name", name("d", Kind::kNew, dead), "hers", nullptr, Then::kStays},
        {"what a killed run put aside, its name free", name("e", Kind::kOld, dead), "file", nullptr, Then::kPutBack},
        {"what a killed run put aside, another file at its name", name("f", Kind::kOld, dead), "file", "newer",
         Then::kSuperseded},
        {"a second name of the file at its name", name("g", Kind::kOld, dead), "second name", "same", Then::kGone},
        {"what a run under way put aside", name("h", Kind::kOld, live), "file", nullptr, Then::kStays},
        {"a name of another pattern", ".i.new-" + std::to_string(dead), "file", nullptr, Then::kStays},
    };
    const fs::path target = folder / "target";
    std::ofstream(target) << "target";
    for (const auto& c : cases) {
        cutcopy::Parsed cut;
        const std::string file = cutcopy::Parse(c.entry, &cut) ? cut.name : "i";
        if (c.atName) std::ofstream(folder / file) << c.atName;
        if (c.stand == "link") {
            fs::create_symlink(target, folder / c.entry);
        } else if (c.stand == "second name") {
            fs::create_hard_link(folder / file, folder / c.entry);
        } else {
            std::ofstream(folder / c.entry) << c.what;
            if (c.stand == "hers") {
                ASSERT_EQ(::chown((folder / c.entry).c_str(), 65534, 65534), 0);
            }
        }
    }

    const sysprogs::ClearedCutCopies cleared = sysprogs::ClearCutCopies(folder.string());

    std::vector<std::pair<std::string, std::string>> putBack, superseded;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cutcopy::Parsed cut;
        const std::string file = cutcopy::Parse(c.entry, &cut) ? cut.name : "i";
        const bool there = fs::exists(fs::symlink_status(folder / c.entry));
        EXPECT_EQ(there, c.then == Then::kStays);
        if (c.then == Then::kPutBack) {
            EXPECT_EQ(Read(folder / file), c.what);
            putBack.emplace_back((folder / file).string(), (folder / c.entry).string());
        }
        if (c.then == Then::kSuperseded) {
            superseded.emplace_back((folder / c.entry).string(), (folder / file).string());
        }
        if (c.atName) {
            EXPECT_EQ(Read(folder / file), c.atName);
        }
    }
    EXPECT_EQ(cleared.removed, 3);
    auto sorted = [](std::vector<std::pair<std::string, std::string>> pairs) {
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    };
    EXPECT_EQ(sorted(cleared.putBack), putBack);
    EXPECT_EQ(sorted(cleared.superseded), superseded);
    EXPECT_TRUE(cleared.kept.empty());
    EXPECT_EQ(Read(target), "target");
}
