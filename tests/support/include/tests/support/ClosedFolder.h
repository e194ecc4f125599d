// A folder for a test's trees that root keeps for later use (a developer's build that
// W32_TRUSTED_CODE names, a build that the system folder links into): such a name must lie in a
// folder whose every folder on its way is root's and closed to other users' writes, so never in
// the temporary folder, which lies in the sticky /tmp. The folder is made (root's, 0755, so that
// the test's other users pass through it) in the first of the usual folders of root's that passes
// (as the home folders' parent, where a developer keeps his clone); the test removes it.
//
// It is never made in the host's own folder, where a test that crashed would leave it: a case
// that needs one runs again, alone, where that folder is a new tmpfs of its own with the host's
// entries bound back in (PrivateMounts.h), which goes with the run's last process whatever the
// case leaves there. Root only (a mount namespace).
//
//     void SetUp() override {
//         if (!TestSupport::InPrivateFolder()) return;  // the case runs again where it is
//         base_ = TestSupport::MakeClosedFolder("stem");
//     }
//     TEST_F(Suite, Case) {
//         if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
//         ... the case itself, with its trees in base_ ...
//     }
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/PrivateMounts.h"

namespace TestSupport {

// Set in the environment of the run: the host's folder that is a tmpfs there, as
// "<folder>:<device>:<inode>" of the host's own.
inline constexpr char kPrivateFolderVariable[] = "W32_TEST_PRIVATE_FOLDER";

// Whether the folder and every folder on its way are root's and closed to other users' writes.
inline bool ClosedToOthers(const std::filesystem::path& folder) {
    std::filesystem::path way;
    for (const auto& part : folder) {
        way /= part;
        struct stat sb {};
        if (::lstat(way.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode) || sb.st_uid != 0 || (sb.st_mode & 022) != 0)
            return false;
    }
    return true;
}

// The folder of root's, closed to others, that the trees are made in; empty when there is none.
inline std::string ClosedParent() {
    for (const char* parent : {"/home", "/srv", "/opt", "/var/lib"})
        if (ClosedToOthers(parent)) return parent;
    return {};
}

// The folder that is a tmpfs of this run's own, when this is such a run and the folder is indeed
// no longer the host's, but a tmpfs; empty otherwise.
inline std::string PrivateFolder() {
    const char* text = std::getenv(kPrivateFolderVariable);
    if (!text) return {};
    const std::string value = text;
    const size_t inode = value.rfind(':');
    const size_t device = inode == std::string::npos || inode == 0 ? std::string::npos : value.rfind(':', inode - 1);
    if (device == std::string::npos) return {};
    const std::string folder = value.substr(0, device);
    struct stat sb {};
    struct statfs fs {};
    if (::lstat(folder.c_str(), &sb) != 0 || ::statfs(folder.c_str(), &fs) != 0 ||
        fs.f_type != 0x01021994 /* TMPFS_MAGIC */)
        return {};
    if (std::to_string(sb.st_dev) == value.substr(device + 1, inode - device - 1) &&
        std::to_string(sb.st_ino) == value.substr(inode + 1))
        return {};
    return folder;
}

inline bool InPrivateFolder() { return !PrivateFolder().empty(); }

// Runs the current test case again, alone, where the folder of ClosedParent is a tmpfs of its own,
// and records how that went in the current case: a failure when the run failed, a skip when it
// could not be made (not root, no such folder, no mount namespace here). Its output goes where
// this program's goes.
inline void RerunWithPrivateFolder() {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
    if (std::getenv(kPrivateFolderVariable)) {
        // This is the run already, in a folder that is not what was asked for: never again.
        ADD_FAILURE() << "the folder named in " << kPrivateFolderVariable << " is not a tmpfs of this run's own";
        return;
    }
    const std::string parent = ClosedParent();
    if (parent.empty()) GTEST_SKIP() << "no folder of root's closed to others for the test's trees";
    struct stat sb {};
    if (::lstat(parent.c_str(), &sb) != 0) GTEST_SKIP() << parent << " cannot be examined";
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    const PrivateMounts mounts = PrivateMounts::OverFolder(parent);
    const int code = RunWithPrivateMounts(
        mounts, {self, std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
        EnvironmentWith({std::string(kPrivateFolderVariable) + "=" + parent + ":" + std::to_string(sb.st_dev) + ":" +
                         std::to_string(sb.st_ino)}));
    if (code == kNoPrivateMounts) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(code, 0) << "the run with a tmpfs of its own on " << parent << " failed (its output is above)";
}

// A new folder "<parent>/<stem>.XXXXXX" of root's, 0755, in the folder that is a tmpfs of this
// run's own (InPrivateFolder); empty in any other run, or when it cannot be made.
inline std::filesystem::path MakeClosedFolder(const std::string& stem) {
    const std::string parent = PrivateFolder();
    if (parent.empty() || !ClosedToOthers(parent)) return {};
    std::string name = parent + "/" + stem + ".XXXXXX";
    if (!::mkdtemp(name.data())) return {};
    if (::chmod(name.c_str(), 0755) == 0) return name;
    ::rmdir(name.c_str());
    return {};
}

}  // namespace TestSupport
