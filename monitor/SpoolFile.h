// The job file that the port writes a job into.
#pragma once

#include "win32.h"

#include <string>

#include <sys/types.h>

// A new file, created for the job's owner and readable by nobody else. Windows gives such a file
// its owner through the creating thread's identity; here the file is made with owner-only
// permissions and, when the monitor runs as root, handed to the owner.
class SpoolFile {
public:
    SpoolFile() = default;
    ~SpoolFile();

    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // Creates the file; it must not exist yet (an existing file or a link in its place is never
    // opened). False with the last error set when it cannot be created.
    bool Create(const std::u16string& path, uid_t uid, gid_t gid);
    // Appends all the bytes; false when any of them could not be written.
    bool Write(const void* bytes, DWORD length);
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    const std::u16string& Path() const { return m_path; }

    // The Linux form of a path that may use either separator.
    static std::string LinuxPath(const std::u16string& path);

private:
    int m_fd = -1;
    std::u16string m_path;
};
