// What a machine root's processes leave in its object folder, and where that folder is made: a
// process killed while it holds objects leaves nothing once the next process of its user has
// swept the folder, removing a machine root removes its object folder with it, and the parent
// folder of object folders is taken from the environment only when it may be trusted.
#include "KernelTestUtil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/MachineRoot.h"

namespace fs = std::filesystem;
using w32test::Wide;

namespace {

// Runs the child on the machine root args[0] (with the parent folder of object folders args[2],
// when given): it takes them before the substitute reads its environment.
void UseRoot(const std::vector<std::string>& args) {
    ::setenv("W32_ROOT", args.at(0).c_str(), 1);
    if (args.size() > 2) ::setenv("W32_OBJECTS_PARENT", args.at(2).c_str(), 1);
}

// The object folder recorded in a machine root; empty when there is none.
std::string ObjectsOf(const std::string& root) {
    std::error_code error;
    const fs::path objects = fs::read_symlink(fs::path(root) / "objects", error);
    return error ? std::string() : objects.string();
}

// The names in a folder, "." and ".." left out.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder, error)) names.insert(e.path().filename().string());
    return names;
}

// A fresh folder in the test program's temporary folder: removed, with the object folders of the
// machine roots in it, when the test ends.
class OwnRoots : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = TestSupport::ScratchFolder() + "/" + TestSupport::UniqueName("own-roots");
        ASSERT_TRUE(fs::create_directory(folder_));
        fs::permissions(folder_, fs::perms::owner_all);
    }
    void TearDown() override { TestSupport::RemoveWithObjects(folder_); }
    std::string Make(const std::string& name) {
        const std::string root = folder_ + "/" + name;
        fs::create_directories(root);
        fs::permissions(root, fs::perms::owner_all);
        return root;
    }
    std::string folder_;
};

}  // namespace

// Makes a named event, a mutex it keeps, a mapping and a window, and is killed with them all.
TEST_CHILD(leftovers_killed) {
    UseRoot(args);
    const std::u16string name = Wide(args.at(1));
    if (!CreateEventW(nullptr, TRUE, FALSE, (name + u"-event").c_str())) return 2;
    if (!CreateMutexW(nullptr, TRUE, (name + u"-mutex").c_str())) return 3;
    if (!CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, (name + u"-mapping").c_str()))
        return 4;
    if (!CreateWindowExW(0, u"STATIC", u"left", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr)) return 5;
    ::kill(::getpid(), SIGKILL);
    return 6;
}

// Uses a named object of its own and lets it go, as any next process of the machine root would.
TEST_CHILD(leftovers_next) {
    UseRoot(args);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, Wide(args.at(1)).c_str());
    if (!event) return 2;
    return CloseHandle(event) ? 0 : 3;
}

// Makes a named object and ends without letting it go.
TEST_CHILD(leftovers_keep) {
    UseRoot(args);
    return CreateEventW(nullptr, TRUE, FALSE, Wide(args.at(1)).c_str()) ? 0 : GetLastError();
}

TEST_F(OwnRoots, AKilledProcessLeavesNothingOnceTheNextProcessHasSwept) {
    const std::string root = Make("root");
    const std::string name = TestSupport::UniqueName("killed");
    TestSupport::Child killed("leftovers_killed", {root, name});
    ASSERT_TRUE(killed.Started());
    killed.End();

    const std::string own = ObjectsOf(root) + "/" + std::to_string(::geteuid());
    const std::set<std::string> left = Names(own);
    for (const char* file : {"-event", "-mutex", "-mapping"})
        EXPECT_TRUE(left.count("k." + name + file)) << "the killed process made no " << file;
    EXPECT_TRUE(left.count("windows"));

    TestSupport::Child next("leftovers_next", {root, TestSupport::UniqueName("next")});
    ASSERT_TRUE(next.Started());
    EXPECT_EQ(next.End(), 0u);
    // The folder lock stays for as long as the machine root does.
    EXPECT_EQ(Names(own), std::set<std::string>{".lock"});
}

TEST_F(OwnRoots, RemovingMachineRootsRemovesTheirObjectFolders) {
    // A root of the test's own, one nested in it (made once the outer one is in use: a machine root
    // holds nothing else when it is first used), and the fallback root of a temporary folder.
    std::vector<std::string> roots, objects;
    for (const std::string& name :
         {std::string("root"), std::string("root/nested"), "temp/w32root-" + std::to_string(::getuid())}) {
        const std::string root = roots.emplace_back(Make(name));
        TestSupport::Child keep("leftovers_keep", {root, TestSupport::UniqueName("kept")});
        ASSERT_TRUE(keep.Started());
        EXPECT_EQ(keep.End(), 0u);
        objects.push_back(ObjectsOf(root));
        ASSERT_FALSE(objects.back().empty()) << root;
        ASSERT_TRUE(fs::is_directory(objects.back()));
    }
    // A link of that name to a folder that is no object folder is left alone.
    const std::string other = Make("other");
    fs::create_directories(fs::path(roots[0]) / "elsewhere");
    fs::create_directory_symlink(other, fs::path(roots[0]) / "elsewhere" / "objects");

    TestSupport::RemoveWithObjects(folder_ + "/root");
    TestSupport::RemoveWithObjects(folder_ + "/temp");
    EXPECT_FALSE(fs::exists(folder_ + "/root"));
    EXPECT_FALSE(fs::exists(folder_ + "/temp"));
    for (const std::string& folder : objects) EXPECT_FALSE(fs::exists(fs::symlink_status(folder))) << folder;
    EXPECT_TRUE(fs::is_directory(other));
}

// A process makes its machine root's object folder in the parent folder its environment names
// when that is a real folder of its own or root's that nobody else may write, reached through no
// link but its own or root's (then in the folder the link leads to), and makes none at all
// otherwise.
TEST_F(OwnRoots, TheObjectFolderIsMadeInATrustedParentOnly) {
    const struct {
        const char* name;
        fs::perms mode;
        bool link;
        bool made;
    } cases[] = {
        {"owner only", fs::perms::owner_all, false, true},
        {"others may pass", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, false, true},
        {"anybody may write", fs::perms::all, false, false},
        {"its own link to a sound folder", fs::perms::owner_all, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = Make(TestSupport::UniqueName("root"));
        const std::string parent = Make(TestSupport::UniqueName("parent"));
        fs::permissions(parent, c.mode);
        std::string given = parent;
        if (c.link) {
            given = parent + "-link";
            fs::create_directory_symlink(parent, given);
        }
        TestSupport::Child keep("leftovers_keep", {root, TestSupport::UniqueName("parented"), given});
        ASSERT_TRUE(keep.Started());
        const DWORD code = keep.End();
        if (c.made) {
            EXPECT_EQ(code, 0u);
            EXPECT_EQ(fs::path(ObjectsOf(root)).parent_path(), fs::path(parent));
        } else {
            EXPECT_EQ(code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
            EXPECT_EQ(ObjectsOf(root), "");
            EXPECT_TRUE(Names(parent).empty());
        }
        fs::permissions(parent, fs::perms::owner_all);
    }
}
