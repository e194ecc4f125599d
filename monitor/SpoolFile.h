// The job file that the port writes a job into.
#pragma once

#include "win32.h"

#include <cstdint>
#include <string>

#include <sys/types.h>

// A new file, created for the job's owner and readable by nobody else. Windows gives such a file
// its owner through the creating thread's identity; here the creating thread takes the owner's
// file-system identity for the call, so that the file is the owner's from its first moment and
// the owner's own rights, not root's, decide whether it may be made in that folder.
class SpoolFile {
public:
    SpoolFile() = default;
    ~SpoolFile();

    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // Creates the file `name` directly inside the open folder; it must not exist yet (an
    // existing file or a link in its place is never opened). `path` is the file's full name as
    // the job gave it. False with the last error set when it cannot be created.
    bool Create(int folder, const std::string& name, const std::u16string& path, uid_t uid, gid_t gid);
    // Appends all the bytes; false when any of them could not be written.
    bool Write(const void* bytes, DWORD length);
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    const std::u16string& Path() const { return m_path; }
    // Which file this is, as the file system tells files apart: its device and inode, and its
    // birth time (nanoseconds since 1970; 0 where the file system keeps none), which tells a file
    // from a later one that was given the inode of a removed one.
    struct Identity {
        uint64_t device = 0, inode = 0, birth = 0;
    };
    // The open file's identity; false when it is not open.
    bool Identify(Identity* identity) const;

    // Removes the file `name` directly inside the open folder, as its owner, only when it is the
    // file of that identity (a link or another file in its place stays). True when it was
    // removed or is not there at all.
    static bool RemoveIfSame(int folder, const std::string& name, const Identity& identity, uid_t uid, gid_t gid);

    // Removes a file in a folder of its owner as she would; false with the last error set.
    static bool Remove(const std::u16string& path, uid_t uid, gid_t gid);
    // The Linux form of a path that may use either separator.
    static std::string LinuxPath(const std::u16string& path);

private:
    int m_fd = -1;
    std::u16string m_path;
};

// Gives the calling thread the file-system identity of a user for as long as it lives, when the
// process runs as root (otherwise the process's own identity stays).
class OwnerFileIdentity {
public:
    OwnerFileIdentity(uid_t uid, gid_t gid);
    ~OwnerFileIdentity();
    OwnerFileIdentity(const OwnerFileIdentity&) = delete;
    OwnerFileIdentity& operator=(const OwnerFileIdentity&) = delete;

    // False when the switch was needed but did not take.
    bool Ok() const { return m_ok; }

private:
    bool m_switched = false;
    bool m_ok = true;
    uid_t m_oldUid = 0;
    gid_t m_oldGid = 0;
};
