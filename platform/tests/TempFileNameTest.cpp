// GetTempFileNameA in a folder that another user writes to as well: whatever she put at the names
// it tries (links to files of others, links to names not there yet, files, folders) is passed
// over and left as it was, and the name handed back is that of a new, empty file of the caller's.
#include "NarrowFileFixture.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kHer = 65534;

class TempFileName : public NarrowFileTest {};

TEST_F(TempFileName, PassesOverWhatAnotherUserPutAtTheNames) {
    const bool root = ::geteuid() == 0;
    const std::string shared = Linux("shared"), target = Linux("target"), victim = Linux("victim");
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(target.c_str(), 0777), 0);
    // Sticky and open to every user, as /tmp is.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0777), 0);
    Put("victim", "not hers\n");
    const UINT free = 0x7A11;
    char name[64];
    for (UINT n = 1; n <= 0xFFFF; ++n) {
        if (n == free) continue;
        std::snprintf(name, sizeof name, "/shared/p%X.tmp", n);
        const std::string at = dir_ + name;
        switch (n % 4) {
            case 0:
                ASSERT_EQ(::symlink(victim.c_str(), at.c_str()), 0);
                break;
            case 1:
                ASSERT_EQ(::symlink((target + "/" + std::to_string(n)).c_str(), at.c_str()), 0);
                break;
            case 2: {
                const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::write(fd, "hers\n", 5), 5);
                ::close(fd);
                break;
            }
            default:
                ASSERT_EQ(::mkdir(at.c_str(), 0777), 0);
                break;
        }
        if (root) {
            ASSERT_EQ(::lchown(at.c_str(), kHer, kHer), 0);
        }
    }

    char made[MAX_PATH];
    ASSERT_EQ(GetTempFileNameA(P("shared").c_str(), "p", 0, made), free);
    EXPECT_EQ(std::string(made), P("shared") + "/p7A11.tmp");
    struct stat st {};
    ASSERT_EQ(::lstat(Linux("shared/p7A11.tmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    // Every name taken: nothing is made, and nothing of hers changes.
    ASSERT_EQ(::unlink(Linux("shared/p7A11.tmp").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), Linux("shared/p7A11.tmp").c_str()), 0);
    SetLastError(0);
    EXPECT_EQ(GetTempFileNameA(P("shared").c_str(), "p", 0, made), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));

    EXPECT_EQ(Get("victim"), "not hers\n");
    EXPECT_TRUE(std::filesystem::is_empty(target));
    for (UINT n : {2u, 6u, 0xFFFEu}) {
        std::snprintf(name, sizeof name, "shared/p%X.tmp", n);
        EXPECT_EQ(Get(name), "hers\n") << name;
    }
    for (UINT n : {3u, 0xFFFFu}) {
        std::snprintf(name, sizeof name, "shared/p%X.tmp", n);
        EXPECT_TRUE(std::filesystem::is_empty(Linux(name))) << name;
    }
}

}  // namespace
