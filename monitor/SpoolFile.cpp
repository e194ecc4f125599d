/*
 * Creates, writes, identifies and removes job files on behalf of the user who owns them. Creation
 * and removal run inside a short-lived OwnerFileIdentity, which switches the calling thread's
 * file-system identity, so the kernel checks that user's rights. Writing needs no switch because
 * the open descriptor already carries the access. A file's Identity, taken while it is open, can
 * later be handed to RemoveIfSame to delete that file and no other.
 */
#include "SpoolFile.h"

#include "platform/utf/Utf.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Translates errno into the Windows error that callers read with GetLastError. A value not listed,
// such as EIO, becomes ERROR_CANNOT_MAKE.
DWORD ErrorOf(int error) {
    switch (error) {
        case EEXIST: return ERROR_FILE_EXISTS;
        case ENOENT: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case ELOOP: return ERROR_ACCESS_DENIED;
        case ENOSPC: return ERROR_DISK_FULL;
        default: return ERROR_CANNOT_MAKE;
    }
}

}  // namespace

OwnerFileIdentity::OwnerFileIdentity(uid_t uid, gid_t gid) {
    // Without root no switch is possible, and for root as the owner none is needed; Ok() stays
    // true in both cases.
    if (::geteuid() != 0 || uid == 0) return;
    // The file-system identity is the calling thread's own: other threads keep root's.
    m_oldGid = static_cast<gid_t>(::setfsgid(gid));
    m_oldUid = static_cast<uid_t>(::setfsuid(uid));
    // Set before the result is checked, so that the destructor also undoes a switch that only half
    // took.
    m_switched = true;
    // setfsuid and setfsgid return the previous id and report no failure, so a second call reads
    // back what the first one did. Going from 0 to 1000, it returns 1000 if the switch took and 0
    // if it was refused.
    m_ok = static_cast<uid_t>(::setfsuid(uid)) == uid && static_cast<gid_t>(::setfsgid(gid)) == gid;
}

OwnerFileIdentity::~OwnerFileIdentity() {
    if (!m_switched) return;
    ::setfsuid(m_oldUid);
    ::setfsgid(m_oldGid);
}

SpoolFile::~SpoolFile() { Close(); }

std::string SpoolFile::LinuxPath(const std::u16string& path) {
    std::u16string slashed = path;
    // Only the separators change: "\tmp\job.pdf" becomes "/tmp/job.pdf", while a drive letter
    // would stay as it is.
    for (auto& c : slashed) {
        if (c == u'\\') c = u'/';
    }
    return w32utf::Utf16ToUtf8(slashed);
}

bool SpoolFile::Create(int folder, const std::string& name, const std::u16string& path, uid_t uid, gid_t gid) {
    Close();
    int fd = -1;
    int error = 0;
    {
        OwnerFileIdentity owner(uid, gid);
        if (!owner.Ok()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Saved at once, because the calls in the owner's destructor may overwrite errno before it
        // is translated below.
        error = errno;
    }
    if (fd < 0) {
        SetLastError(ErrorOf(error));
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

namespace {

// The identity of the file statx found; birth 0 where the file system keeps no birth time.
SpoolFile::Identity IdentityOf(const struct statx& st) {
    SpoolFile::Identity identity;
    // Packs both numbers into one value: major 8, minor 1 gives 0x800000001. Without the cast the
    // shift would be done in 32 bits and lose the major number.
    identity.device = (static_cast<uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
    identity.inode = st.stx_ino;
    if (st.stx_mask & STATX_BTIME)
        identity.birth = static_cast<uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec;
    return identity;
}

}  // namespace

bool SpoolFile::Identify(Identity* identity) const {
    struct statx st;
    // AT_EMPTY_PATH makes statx describe the descriptor itself, so the answer is right even if the
    // file was renamed meanwhile.
    if (m_fd < 0 || ::statx(m_fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return false;
    *identity = IdentityOf(st);
    return true;
}

bool SpoolFile::RemoveIfSame(int folder, const std::string& name, const Identity& identity, uid_t uid, gid_t gid) {
    OwnerFileIdentity owner(uid, gid);
    if (!owner.Ok()) return false;
    struct statx st;
    // A link is examined itself, not its target, and then fails the regular-file test below.
    if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0)
        return errno == ENOENT;
    const Identity found = IdentityOf(st);
    if (!S_ISREG(st.stx_mode) || found.device != identity.device || found.inode != identity.inode ||
        found.birth != identity.birth)
        return false;
    return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
}

bool SpoolFile::Remove(const std::u16string& path, uid_t uid, gid_t gid) {
    // The folder is opened by the process and the file removed relative to it as its owner: her
    // rights decide, in a folder of her own, also where she could not reach that folder by its
    // path herself.
    const std::string file = LinuxPath(path);
    const size_t slash = file.rfind('/');
    // "/home/u/job.pdf" splits into "/home/u" and "job.pdf"; "/job.pdf" gives the folder "/", and
    // a bare "job.pdf" the current folder.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        SetLastError(ErrorOf(errno));
        return false;
    }
    struct stat st;
    // A folder belonging to anyone else is refused with ERROR_ACCESS_DENIED before any removal is
    // tried.
    bool ok = ::fstat(dir, &st) == 0 && st.st_uid == uid;
    DWORD error = ERROR_ACCESS_DENIED;
    if (ok) {
        OwnerFileIdentity owner(uid, gid);
        ok = owner.Ok() && ::unlinkat(dir, name.c_str(), 0) == 0;
        if (!ok && owner.Ok()) error = ErrorOf(errno);
    }
    ::close(dir);
    if (!ok) SetLastError(error);
    return ok;
}

bool SpoolFile::Write(const void* bytes, DWORD length) {
    if (m_fd < 0) return false;
    const char* p = static_cast<const char*>(bytes);
    size_t left = length;
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, left);
        // A signal that arrives before any byte was written is no failure, so the same part is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        // A result of zero is treated as a full disk; carrying on would loop forever. Bytes
        // written before a failure stay in the file.
        if (n <= 0) {
            SetLastError(n < 0 ? ErrorOf(errno) : ERROR_DISK_FULL);
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void SpoolFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    // Resetting the descriptor makes a second Close harmless; otherwise the destructor could close
    // a number that has since been reused. m_path is kept, so Path() still answers.
    m_fd = -1;
}
