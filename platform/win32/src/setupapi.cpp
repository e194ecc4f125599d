// The INF store: "<root>/inf/oem<N>.inf", each a copy of an installed package's INF. An INF is
// known to the store by its bytes, as a package's INF copied again is the same file.
#include "setupapi.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "internal.h"
#include "platform/cutcopy/CutCopyName.h"

namespace w32 {

namespace {

// Copies an INF into the store folder or deletes one from it. The copy call reads the whole
// source, then scans the store once for a file with equal bytes and for a free number. A match is
// reused under its old name and other bytes get the free name. The caller's buffer is checked
// before anything is written, and the path is handed out only after that. Failures reach the
// caller as FALSE with the thread's last error set.
BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

std::string StoreFolder() { return MachineRoot() + "/inf"; }

bool ReadAll(const std::string& path, std::string* bytes, DWORD* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = ErrorFromErrno(errno ? errno : ENOENT);
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) {
        *error = ErrorFromErrno(EIO);
        return false;
    }
    *bytes = all.str();
    return true;
}

// Accepts "oem", one or more digits and ".inf". The shortest such name, "oem0.inf", has 8
// characters, so the size test rejects "oem.inf" before the digit loop could pass it with no
// digits to look at.
bool IsStoreName(const std::string& name) {
    if (name.size() < 8 || name.rfind("oem", 0) != 0 || name.substr(name.size() - 4) != ".inf") return false;
    for (size_t i = 3; i < name.size() - 4; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// The store's copy with these bytes (its file name), and the first free name.
void LookUp(const std::string& bytes, std::string* found, std::string* free) {
    found->clear();
    // One flag per number from 0 to 4095. A bool takes one byte here, so sizeof is also the count
    // of flags, and larger numbers are left unmarked.
    bool used[4096] = {};
    if (DIR* dir = ::opendir(StoreFolder().c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (!IsStoreName(name)) continue;
            const unsigned long n = std::strtoul(name.c_str() + 3, nullptr, 10);
            if (n < sizeof used) used[n] = true;
            std::string other;
            DWORD ignored = 0;
            // Once a match is known no further file is read, but the scan goes on so that the
            // remaining numbers are still marked. A file that can't be read is no match, yet its
            // number stays taken.
            if (found->empty() && ReadAll(StoreFolder() + "/" + name, &other, &ignored) && other == bytes)
                *found = name;
        }
        ::closedir(dir);
    }
    // The lowest gap wins: with oem0.inf, oem1.inf and oem3.inf present, the free name is
    // oem2.inf.
    size_t n = 0;
    while (n < sizeof used && used[n]) ++n;
    *free = "oem" + std::to_string(n) + ".inf";
}

// Writes the copy through a cut copy, made fresh and renamed into place, so that the store never
// holds half an INF; one that a killed process left is removed by a later run.
DWORD WriteCopy(const std::string& name, const std::string& bytes) {
    const std::string path = StoreFolder() + "/" + name;
    const std::string temporary = StoreFolder() + "/" + cutcopy::Name(name, cutcopy::Kind::kNew, cutcopy::NextTag());
    // O_EXCL makes the open fail if the name exists, so the bytes never go into a file or through
    // a link that was already there.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return ErrorFromErrno(errno);
    int error = 0;
    // A write may take only part of the bytes, so the loop resumes at the offset reached. An
    // interrupted write is repeated from the same offset, and one that takes nothing counts as a
    // full disk, which keeps the loop from spinning.
    for (size_t at = 0; at < bytes.size() && error == 0;) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : ENOSPC;
        at += n > 0 ? static_cast<size_t>(n) : 0;
    }
    // An error from close counts too, since some file systems report a failed write only there.
    // The first error is the one kept, and the rename happens only without any.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return ErrorFromErrno(error);
    }
    return ERROR_SUCCESS;
}

}  // namespace

}  // namespace w32

extern "C" {

BOOL WINAPI SetupCopyOEMInfW(PCWSTR SourceInfFileName, PCWSTR, DWORD, DWORD CopyStyle, PWSTR DestinationInfFileName,
                             DWORD DestinationInfFileNameSize, PDWORD RequiredSize,
                             PWSTR* DestinationInfFileNameComponent) {
    using namespace w32;
    if (!SourceInfFileName || !*SourceInfFileName) return Fail(ERROR_INVALID_PARAMETER);
    std::string bytes;
    DWORD error = ERROR_SUCCESS;
    if (!ReadAll(ToLinuxPath(SourceInfFileName), &bytes, &error)) return Fail(error);
    if (::mkdir(StoreFolder().c_str(), 0755) != 0 && errno != EEXIST) return Fail(ErrorFromErrno(errno));

    std::string found, free;
    LookUp(bytes, &found, &free);
    if (found.empty() && (CopyStyle & SP_COPY_REPLACEONLY)) return Fail(ERROR_FILE_NOT_FOUND);
    const std::string name = found.empty() ? free : found;
    const std::u16string path = FromUtf8(StoreFolder() + "/" + name);
    // Set ahead of the buffer checks, so that a call without a buffer, or with one too small,
    // still learns the size in characters, terminator included.
    if (RequiredSize) *RequiredSize = static_cast<DWORD>(path.size() + 1);
    if (DestinationInfFileName && DestinationInfFileNameSize <= path.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (!DestinationInfFileName && DestinationInfFileNameSize) return Fail(ERROR_INVALID_PARAMETER);
    auto answer = [&] {
        if (!DestinationInfFileName) return;
        std::memcpy(DestinationInfFileName, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
        // The component points into the caller's own buffer. For "/r/inf/oem3.inf", 15 characters,
        // the name takes 8, so it starts at offset 7, and RequiredSize was 16.
        if (DestinationInfFileNameComponent)
            *DestinationInfFileNameComponent = DestinationInfFileName + (path.size() - FromUtf8(name).size());
    };
    // The caller gets the name of the existing copy even though the call fails. Without this flag
    // the match is written again under the same name.
    if (!found.empty() && (CopyStyle & SP_COPY_NOOVERWRITE)) {
        answer();
        return Fail(ERROR_FILE_EXISTS);
    }
    if (DWORD e = WriteCopy(name, bytes)) return Fail(e);
    answer();
    return TRUE;
}

BOOL WINAPI SetupUninstallOEMInfW(PCWSTR InfFileName, DWORD Flags, PVOID Reserved) {
    using namespace w32;
    if (!InfFileName || !*InfFileName || Reserved || (Flags & ~SUOI_FORCEDELETE)) return Fail(ERROR_INVALID_PARAMETER);
    const std::string name = ToUtf8(InfFileName);
    if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
        return Fail(ERROR_INVALID_PARAMETER);
    // Anything but a store name is turned away before the unlink, so other files in the folder
    // can't be deleted through this call.
    if (!IsStoreName(name)) return Fail(ERROR_FILE_NOT_FOUND);
    if (::unlink((StoreFolder() + "/" + name).c_str()) != 0) return Fail(ErrorFromErrno(errno));
    return TRUE;
}

}  // extern "C"
