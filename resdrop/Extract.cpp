#include "Extract.h"

#include "EmbeddedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

int SplitResdropLine(const std::string& line, std::vector<std::string>* tokens)
{
    tokens->assign(1, std::string());
    std::string text = line;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ' || text[at] == '\t') {
            ++at;
            continue;
        }
        if (text[at] == '"') {
            if (tokens->size() == 1) {
                return kResdropQuotedFirst;
            }
            const size_t close = text.find('"', at + 1);
            if (at + 1 >= text.size() || close == std::string::npos) {
                return kResdropUnclosedQuote;
            }
            tokens->push_back(text.substr(at + 1, close - at - 1));
            // The closing quote becomes a separator.
            text[close] = ' ';
            at = close + 1;
            continue;
        }
        const size_t end = text.find_first_of(" \t\"", at);
        tokens->push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end;
    }
    return kResdropWritten;
}

void StripQuotes(std::string* text)
{
    std::string kept;
    for (char c : *text) {
        if (c != '"') {
            kept += c;
        }
    }
    *text = std::move(kept);
}

namespace {

// The target folder, opened without following a link in its last part; -1 (after a line naming
// it on standard error) when it is a link, no folder, or cannot be opened.
int OpenTargetFolder(const std::string& folder)
{
    // A trailing slash would make the open follow a link that the folder's name stands for.
    std::string name = folder;
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        return fd;
    }
    const int error = errno;
    struct stat link {};
    if (::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        std::fprintf(stderr, "resdrop: %s is a link, not a folder: nothing is written through it\n", folder.c_str());
    } else if (error == ENOTDIR) {
        std::fprintf(stderr, "resdrop: %s is not a folder\n", folder.c_str());
    } else {
        std::fprintf(stderr, "resdrop: the folder %s cannot be opened: %s\n", folder.c_str(), std::strerror(error));
    }
    return -1;
}

// Writes the whole of data to the new file; false with errno set when a write fails.
bool WriteWhole(int fd, const unsigned char* data, size_t size, size_t* written)
{
    *written = 0;
    while (*written < size) {
        const ssize_t n = ::write(fd, data + *written, size - *written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        *written += static_cast<size_t>(n);
    }
    return true;
}

// Writes one file of the table into the folder: into a new file of a name of its own, which then
// replaces the final name. Whoever else can write into the folder may have put a link or a file
// of that name there; it is replaced, never written through or into. False after a line naming
// the file on standard error.
bool WriteFile(int folderFd, const std::string& folder, const EmbeddedFile& row)
{
    const std::string path = folder + "/" + row.name;
    std::string temporary;
    int fd = -1;
    // A name another user has taken is passed over; a random part keeps the names from being
    // taken ahead.
    std::random_device random;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        temporary = "." + std::string(row.name) + "." + suffix;
        fd = ::openat(folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        std::fprintf(stderr, "resdrop: %s cannot be opened for writing: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    size_t written = 0;
    bool whole = WriteWhole(fd, row.data, row.size, &written);
    int error = errno;
    if (::close(fd) != 0 && whole) {
        whole = false;
        error = errno;
    }
    if (!whole) {
        ::unlinkat(folderFd, temporary.c_str(), 0);
        std::fprintf(stderr, "resdrop: %s was not written whole (%zu of %u bytes): %s\n", path.c_str(), written,
                     static_cast<unsigned>(row.size), std::strerror(error));
        return false;
    }
    if (::renameat(folderFd, temporary.c_str(), folderFd, row.name) != 0) {
        error = errno;
        ::unlinkat(folderFd, temporary.c_str(), 0);
        std::fprintf(stderr, "resdrop: %s cannot be replaced: %s\n", path.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

}  // namespace

int ExtractMain(int count, char** tokens)
{
    std::string folder = ".";
    for (int i = 1; i < count; ++i) {
        const char* token = tokens[i];
        const char* rest = nullptr;
        if (std::strncmp(token, "-d", 2) == 0) {
            rest = token + 2;
        } else if (std::strncmp(token, "-unzipDir", 9) == 0) {
            rest = token + 9;
        } else {
            continue;
        }
        if (*rest) {
            folder = rest;
        } else if (i + 1 < count) {
            folder = tokens[++i];
        }
    }
    StripQuotes(&folder);

    const int folderFd = OpenTargetFolder(folder);
    if (folderFd < 0) {
        return kResdropFailed;
    }
    int result = kResdropWritten;
    for (const EmbeddedFile* row = EmbeddedFileTable; row->data; ++row) {
        if (!WriteFile(folderFd, folder, *row)) {
            result = kResdropFailed;
            break;
        }
    }
    ::close(folderFd);
    return result;
}
