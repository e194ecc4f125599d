// The Varu-Ved log writer: appends records to the live file through a 262-byte block buffer,
// commits whole 256-byte blocks, rewrites the partial last block in place at each flush, and
// rotates the file into numbered backups when it grows past its threshold. Also the operations
// that serve writers and readers alike (position, state, parameters, input/output brackets).
//
// Several processes may keep logs of one name in one folder. A rotation runs whole under the
// folder's lock, each writer writes only into the file it made itself (known by device and
// inode, whatever name a rotation of another process has given it since), and a new live file is
// always a new file: no record goes into another writer's file, and no rotation meets another
// one half done.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nox_fileutil.h"
#include "nox_report.h"
#include "nox_strings.h"
#include "nox_task.h"
#include "varuved_internal.h"
#include "w32crt.h"

using namespace nox_varuved;

namespace {

constexpr char kUnit[] = "varuved_writer";
constexpr uint32_t kMaxSize = 4293918719u;  // 2^32 - 2^20 - 1
constexpr uint32_t kMinSize = 1024;
constexpr uint32_t kNoFileMode = 0x80000000u;
constexpr uint32_t kRenameLimitMs = 120000;

int32_t WriteProc(void *source, void *buffer, int32_t n) {
  FILE *file = static_cast<FILE *>(source);
  if (file == nullptr) return -1;
  if (buffer != nullptr && n > 0) return static_cast<int32_t>(fwrite(buffer, 1, static_cast<size_t>(n), file));
  if (buffer != nullptr && n < 0) return fseek(file, n, SEEK_CUR) == 0 ? 0 : -1;
  return n;
}

unsigned BackupCount(const nox_VaruVedLog_t *log) { return (log->flags >> 2) & 7u; }

void XorMask(nox_VaruVedLog_t *log, int n) {
  const uint32_t mask = log->mask;
  for (int i = 0; i < n; ++i) log->buf[i] ^= static_cast<uint8_t>(mask >> (8 * (i & 3)));
}

// Closes the file if one is open: 0, or the close's failure.
int CloseFile(nox_VaruVedLog_t *log) {
  FILE *file = static_cast<FILE *>(log->source);
  log->source = nullptr;
  return file != nullptr && fclose(file) != 0 ? -1 : 0;
}

// The exclusive lock of the folder that holds a log, for as long as the object lives; without a
// folder that can be opened the rotation runs unlocked, as it would on its own.
class FolderLock {
 public:
  explicit FolderLock(const char *path) {
    char folder[kPathMax];
    const char *cut = nullptr;
    for (const char *p = path; *p != 0; ++p)
      if (*p == '/' || *p == '\\') cut = p;
    size_t length = cut == nullptr ? 0 : cut == path ? 1 : static_cast<size_t>(cut - path);
    if (length >= sizeof folder) length = 0;
    if (length == 0) {
      folder[0] = '.';
      length = 1;
    } else {
      memcpy(folder, path, length);
    }
    folder[length] = 0;
    for (char *p = folder; *p != 0; ++p)
      if (*p == '\\') *p = '/';
    fd_ = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  FolderLock(const FolderLock &) = delete;
  FolderLock &operator=(const FolderLock &) = delete;
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);  // gives the lock back
  }

 private:
  int fd_;
};

// The names of a log's files: the live path (0) and backup i (1..7), the path with everything
// after its last '.' replaced by the digit i ('.' appended when the last component has none, has
// it first, or has a digit after it).
class LogNames {
 public:
  // 0, or the failure the rotation answers: -1 a bad path, -2 no room for the added '.'.
  int Set(const char *path) {
    path_ = path;
    length_ = path != nullptr ? strlen(path) : 0;
    if (length_ == 0 || length_ >= static_cast<size_t>(kPathMax)) {
      nox_Assert(__LINE__, kUnit, "RotateAndStart(): bad path!");
      return -1;
    }
    memcpy(work_, path, length_ + 1);
    size_t end = length_;
    const char *base = nox_BasenameEx(work_, work_, 0);
    if (base == nullptr) base = work_;
    const char *dot = strrchr(base, '.');
    if (dot == nullptr || dot == base || (dot[1] >= '0' && dot[1] <= '9')) {
      if (end + 2 >= sizeof work_) return -2;
      work_[end++] = '.';
      work_[end] = 0;
      dot = work_ + end - 1;
    }
    digit_ = static_cast<size_t>(dot - work_) + 1;
    return 0;
  }
  void Name(char *out, unsigned i) const {
    if (i == 0) {
      memcpy(out, path_, length_ + 1);
    } else {
      memcpy(out, work_, digit_);
      out[digit_] = static_cast<char>('0' + i);
      out[digit_ + 1] = 0;
    }
  }

 private:
  const char *path_ = nullptr;
  size_t length_ = 0;
  char work_[kPathMax];
  size_t digit_ = 0;
};

constexpr unsigned kMostBackups = 7;

bool SameFile(FILE *file, uint64_t device, uint64_t inode) {
  struct stat st{};
  return inode != 0 && fstat(fileno(file), &st) == 0 && static_cast<uint64_t>(st.st_dev) == device &&
         static_cast<uint64_t>(st.st_ino) == inode;
}

// A writer's own file, opened with the mode under the name it has now (the live name, or a
// backup's after another process's rotation), that name in `name`; or NULL. The caller holds the
// folder's lock.
FILE *OpenOwnFile(uint64_t device, uint64_t inode, const LogNames &names, const char *mode, char *name) {
  for (unsigned i = 0; i <= kMostBackups; ++i) {
    names.Name(name, i);
    FILE *file = OpenFile(name, mode);
    if (file == nullptr) continue;
    if (SameFile(file, device, inode)) return file;
    fclose(file);
  }
  return nullptr;
}

bool Exists(const char *path, bool *isDirectory) {
  const uint32_t mode = nox_GetFileModeByPath(path);
  if (mode == kNoFileMode) return false;
  *isDirectory = S_ISDIR(mode);
  return true;
}

// Renames with retries while the file is shared; 0 or the last failure code of nox_rename_ex.
int RenameRetrying(const char *from, const char *to) {
  const uint32_t start = nox_MsCount();
  int failures = 0;
  int result = 0;
  uint32_t elapsed = 0;
  const char *text = "no error";
  for (;;) {
    result = nox_rename_ex(from, to, 0);
    if (result == 0) break;
    ++failures;
    text = result == 1 ? "file exists" : result == 2 ? "sharing error" : "general error";
    elapsed = nox_MsCount() - start;
    // Only a sharing failure can pass: another process has the file open for a moment.
    if (result != 2 || elapsed >= kRenameLimitMs) break;
    nox_TaskSleep(10);
  }
  if (failures > 0 && (result == 0 || failures > 1)) {
    elapsed = nox_MsCount() - start;
    if (elapsed > kRenameLimitMs) elapsed = kRenameLimitMs;
    nox_AssertWarn(__LINE__, kUnit,
                   nox_AssertStr("@%d:Attempted rename of log filed failed %d time%s (%d:%06.3f elapsed)! [%s]",
                                 failures > 10 ? 8 : 6, failures, failures == 1 ? "" : "s",
                                 static_cast<int>(elapsed / 60000), (elapsed % 60000) / 1000.0, text));
  }
  return result;
}

// Moves the numbered backups up by one, the live file becoming backup 1, then starts a new live
// file with its header. 0, or negative when the new file could not be made. The whole of it runs
// under the folder's lock, so that a rotation of another process never meets this one half done.
int RotateAndStart(nox_VaruVedLog_t *log) {
  const char *path = log->path;
  LogNames names;
  const int bad = names.Set(path);
  if (bad != 0) return bad;
  char from[kPathMax];
  char to[kPathMax];
  FolderLock lock(path);

  if (CloseFile(log) != 0) return -1;
  const unsigned count = BackupCount(log);
  unsigned n = 1;
  bool isDirectory = false;
  while (n < count) {
    names.Name(from, n);
    if (!Exists(from, &isDirectory)) break;
    ++n;
  }
  for (int i = static_cast<int>(n); i >= 0; --i) {
    names.Name(from, static_cast<unsigned>(i));
    if (!Exists(from, &isDirectory) || isDirectory) continue;
    int code = 0;
    const char *text = "no error";
    if (static_cast<unsigned>(i) < count) {
      names.Name(to, static_cast<unsigned>(i) + 1);
      code = RenameRetrying(from, to);
      text = code == 1 ? "file exists" : code == 2 ? "sharing error" : "general error";
    } else if (remove(from) != 0) {
      code = errno != 0 ? errno : -1;
      text = strerror(errno);
      nox_Assert(__LINE__, kUnit, "Log removal failure!");
    }
    if (code != 0)
      nox_AssertWarn(__LINE__, kUnit,
                     nox_AssertStr("@5:Progressive backup (%u of %u) of log failed (%d:%s)!", static_cast<unsigned>(i),
                                   count, code, text));
  }

  // Always a new file: one left at the live name by a failed move may be another writer's, which
  // keeps it as it is.
  int result = -1;
  FILE *file = OpenFile(path, "w+bx");
  if (file == nullptr && errno == EEXIST && remove(path) == 0) file = OpenFile(path, "w+bx");
  struct stat made{};
  if (file != nullptr && fstat(fileno(file), &made) == 0) {
    log->fileDevice = static_cast<uint64_t>(made.st_dev);
    log->fileInode = static_cast<uint64_t>(made.st_ino);
  } else if (file != nullptr) {
    fclose(file);
    file = nullptr;
  }
  if (file != nullptr) {
    uint8_t header[NOX_TELOG_HEADER_SIZE];
    memcpy(header, NOX_TELOG_MAGIC, 8);
    const uint32_t signature = NOX_TELOG_SIGNATURE;
    for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<uint8_t>(signature >> (8 * i));
    memcpy(header + 12, log->hdr, 4);
    if (fwrite(header, 1, sizeof header, file) == sizeof header && fflush(file) == 0) result = 0;
    if (result != 0 || (log->flags & NOX_TELOG_OPEN_AS_NEEDED)) {
      if (fclose(file) != 0) result = -1;
    } else {
      log->source = file;
    }
  }
  if (result == 0) log->started = 1;
  log->total = 0;
  log->len = 0;
  log->half = 0;
  log->last = 0;
  log->context = log->returnDigit = log->repeat = log->home = log->caseFlip = log->digit = log->copies = 0;
  log->mark = kNoMark;
  return result;
}

// Writes what the buffer holds, leaving the partial last block in it; 0 or the failure.
int FlushBuffer(nox_VaruVedLog_t *log) {
  const bool packed = log->hdr[0] != 0;
  if (log->len + log->half > 0) {
    const bool consistent = packed ? (log->hdr[0] & 3) == 2 && log->mark < log->len : log->half == 0;
    if (!consistent) nox_Assert(__LINE__, kUnit, "fmt");
  }
  if (log->len >= kBlock) WriteBytes(log, kBlock);
  if (log->status == 0 && log->len < kBlock && log->len + log->half > 0) WriteBytes(log, log->len + log->half);
  FILE *file = static_cast<FILE *>(log->source);
  if (file == nullptr) return log->status;
  if (fflush(file) != 0 || ferror(file) != 0) return -1;
  return log->status;
}

bool RotationDue(const nox_VaruVedLog_t *log) {
  return log->total > log->maxSize && log->status == 0 && BackupCount(log) != 0;
}

void RotateNow(nox_VaruVedLog_t *log) {
  int result = log->source != nullptr ? FlushBuffer(log) : 0;
  if (result == 0) result = RotateAndStart(log);
  log->status = result < 0 ? result : 0;
  if (result != 0) nox_Assert(__LINE__, kUnit, "Log file error!");
}

// Opens the writer's own file again (a log that opens it only as needed) and places it at the end
// of what was committed. When another process's rotation has removed it with the oldest backup,
// a new file is started: the records to come are not lost.
void ReopenOwnFile(nox_VaruVedLog_t *log) {
  LogNames names;
  if (names.Set(log->path) != 0) return;
  char name[kPathMax];
  FILE *file;
  {
    FolderLock lock(log->path);
    file = OpenOwnFile(log->fileDevice, log->fileInode, names, "r+b", name);
  }
  if (file == nullptr) {
    log->status = RotateAndStart(log);
    if (log->status != 0) return;
    FolderLock lock(log->path);
    file = OpenOwnFile(log->fileDevice, log->fileInode, names, "r+b", name);
  }
  if (file == nullptr) return;
  log->source = file;
  if (fseek(file, static_cast<long>(NOX_TELOG_HEADER_SIZE) + static_cast<long>(log->total), SEEK_SET) != 0)
    CloseFile(log);
}

// A writer that keeps its file open and has fallen behind the rotations of other writers by more
// than its backups finds its file removed with the oldest backup. Checked only where rotation is
// on: a log without backups keeps one file, and its strings cost no look at it.
bool OwnFileRemoved(const nox_VaruVedLog_t *log) {
  struct stat st{};
  return BackupCount(log) != 0 && fstat(fileno(static_cast<FILE *>(log->source)), &st) == 0 && st.st_nlink == 0;
}

void PlainAppend(nox_VaruVedLog_t *log, const char *text) {
  size_t rest = strlen(text);
  bool feedStored = false;
  while (!feedStored) {
    const size_t room = static_cast<size_t>(kBlock + 2 - log->len);
    const size_t take = rest < room ? rest : room;
    memcpy(log->buf + log->len, text, take);
    log->len = static_cast<uint16_t>(log->len + take);
    text += take;
    rest -= take;
    if (rest == 0 && log->len < kBlock + 2) {
      log->buf[log->len++] = '\f';
      feedStored = true;
    }
    if (log->len >= kBlock + 2) WriteBytes(log, kBlock);
  }
}

// Removes the writer's own file under whatever name it has now; the live name, when another
// writer has taken it since, stays with that writer.
void RemoveOwnFile(const char *path, uint64_t device, uint64_t inode) {
  LogNames names;
  if (names.Set(path) != 0) return;
  char name[kPathMax];
  FolderLock lock(path);
  FILE *file = OpenOwnFile(device, inode, names, "rb", name);
  if (file == nullptr) return;
  fclose(file);
  remove(name);
}

}  // namespace

namespace nox_varuved {

// Through the run time's open by path, which takes either separator; others may read the file
// while it is written.
FILE *OpenFile(const char *path, const char *mode) { return _fsopen(path, mode, _SH_DENYNO); }

int BeginUse(nox_VaruVedLog_t *log) {
  if (log->sem != nullptr && nox_SemTake(log->sem) != 0) {
    nox_Assert(__LINE__, kUnit, "BeginUse(): semaphore take failed!");
    return -1;
  }
  if (log->use & 2) {
    if (log->sem != nullptr) nox_SemGive(log->sem);
    return -1;
  }
  log->use |= 2;
  return 0;
}

void EndUse(nox_VaruVedLog_t *log) {
  log->use &= static_cast<uint8_t>(~2u);
  if (log->sem != nullptr) nox_SemGive(log->sem);
}

void Free(nox_VaruVedLog_t *log) {
  char *path = log->path;
  memset(log, 0, sizeof *log);
  free(path);
  free(log);
}

void WriteBytes(nox_VaruVedLog_t *log, int n) {
  if (log->mask != 0) XorMask(log, n);
  const int32_t written = log->io(log->source, log->buf, n);
  if (written > 0) log->total += static_cast<uint32_t>(written);
  if (written != n) {
    log->status = -1;
    if (written > n) nox_Assert(__LINE__, kUnit, "Bad return from io proc!");
  }
  // A failed log has lost its data for good: the block goes all the same, so that the buffer
  // never overflows.
  const bool commit = n == kBlock && log->len > kBlock + 1 && (log->mark >= log->len || log->mark >= kBlock);
  if (commit || (log->status < 0 && log->len >= kBlock)) {
    if (log->mark < log->len) log->mark = log->mark >= kBlock ? static_cast<uint16_t>(log->mark - kBlock) : kNoMark;
    log->len = static_cast<uint16_t>(log->len - kBlock);
    memmove(log->buf, log->buf + kBlock, static_cast<size_t>(log->len + log->half));
    return;
  }
  if (log->mask != 0) XorMask(log, n < log->len + log->half ? n : log->len + log->half);
  if (written > 0 && log->io(log->source, log->buf, -written) != 0) log->status = -1;
  if (written > 0) log->total -= static_cast<uint32_t>(written);
}

}  // namespace nox_varuved

nox_VaruVedLog_t *nox_VaruVedLogCreateEx(const char *path, const nox_VaruVedLogFormat_t *format, uint32_t flags) {
  const nox_VaruVedLogFormat_t given = format != nullptr ? *format : nox_VaruVedLogFormat_t{0, 0, 0, 0};
  if ((given.format != 0 && given.format != 6) || given.reserved1 > 1 || given.mask > 1 || given.reserved3 > 1 ||
      flags >= 64) {
    nox_Assert(__LINE__, kUnit, "nox_VaruVedLogCreate(): bad parameter(s) specified!");
    return nullptr;
  }
  if (TablesReady() != 0) return nullptr;
  nox_VaruVedLog_t *log = static_cast<nox_VaruVedLog_t *>(calloc(1, sizeof(nox_VaruVedLog_t)));
  if (log == nullptr) return nullptr;
  if (flags & NOX_TELOG_MUTEX) {
    log->sem = nox_SemMCreate();
    if (log->sem == nullptr) {
      Free(log);
      return nullptr;
    }
  }
  log->flags = flags;
  log->writer = 1;
  log->maxSize = kMaxSize;
  log->mark = kNoMark;
  log->io = WriteProc;
  log->hdr[0] = given.format;
  log->hdr[2] = given.mask;
  log->mask = MaskOf(given.mask);
  log->status = -1;
  if (path != nullptr && path[0] != 0) {
    log->path = strdup(path);
    if (log->path != nullptr) log->status = RotateAndStart(log);
  }
  if (log->status != 0) {
    nox_VaruVedLogComplete(log, -1);
    return nullptr;
  }
  return log;
}

int nox_VaruVedLogString(nox_VaruVedLog_t *log, const char *text, uint32_t flags) {
  if (log == nullptr || !log->writer || text == nullptr) {
    nox_Assert(__LINE__, kUnit, "nox_VaruVedLogString(): bad parameter(s)!");
    return -1;
  }
  if (BeginUse(log) != 0) return -1;
  if (flags != 0 && flags != NOX_TELOG_FLUSH) nox_Assert(__LINE__, kUnit, "Bad flags!");
  int result = -1;
  if (log->status == 0 && log->source == nullptr && log->path != nullptr) {
    ReopenOwnFile(log);
  } else if (log->status == 0 && log->source != nullptr && OwnFileRemoved(log)) {
    // A new file, so that the records to come are not lost with the removed one.
    log->status = RotateAndStart(log);
  }
  if (log->status == 0 && log->source != nullptr) {
    if (log->hdr[0] == 6) {
      result = PackedAppend(log, text);
    } else if (log->hdr[0] == 0) {
      PlainAppend(log, text);
      result = log->status < 0 ? -1 : static_cast<int>(strlen(text));
    }
    if (result >= 0 &&
        ((log->flags & (NOX_TELOG_AUTOFLUSH | NOX_TELOG_OPEN_AS_NEEDED)) != 0 || (flags & NOX_TELOG_FLUSH) != 0))
      result = FlushBuffer(log) == 0 ? 0 : -1;
    if (log->flags & NOX_TELOG_OPEN_AS_NEEDED) {
      if (CloseFile(log) != 0 && result >= 0) result = -2;
    }
  }
  log->status = result < 0 ? -1 : 0;
  if (result >= 0 && RotationDue(log)) RotateNow(log);
  EndUse(log);
  return result;
}

int nox_VaruVedLogSimpleString(nox_VaruVedLog_t *log, const char *text) {
  if (text == nullptr) return -1;
  const size_t length = strlen(text);
  char inline_[1024];
  char *copy = length < sizeof inline_ ? inline_ : static_cast<char *>(malloc(length + 1));
  if (copy == nullptr) return -1;
  nox_StrNSimplifyCopy(copy, text, static_cast<unsigned>(length + 1));
  const int result = nox_VaruVedLogString(log, copy, 0);
  if (copy != inline_) free(copy);
  return result < 0 ? -1 : 0;
}

int nox_VaruVedLogFlush(nox_VaruVedLog_t *log) {
  if (log == nullptr || !log->writer) return -1;
  if (BeginUse(log) != 0) return -1;
  int result = -1;
  const bool recordPending = log->hdr[0] == 0 || log->mark < log->len;
  if (log->status == 0 && recordPending) {
    // An open-as-needed log was flushed and closed after its last string.
    result = log->source != nullptr ? FlushBuffer(log) : 0;
    if (result != 0) log->status = -1;
  }
  EndUse(log);
  return result;
}

int64_t nox_VaruVedLogAccessed(nox_VaruVedLog_t *log, int bytes) {
  if (log == nullptr || BeginUse(log) != 0) return -1;
  int64_t result;
  if (log->status < 0) {
    result = log->status;
  } else if (log->writer) {
    const bool marked = log->mark < log->len;
    const int64_t held = marked ? log->mark : log->len;
    const int64_t position = static_cast<int64_t>(log->total) + held;
    result = bytes ? position : 2 * position + (marked ? log->markHalf : log->half);
  } else {
    const int64_t position = static_cast<int64_t>(log->total) - (log->mark - log->len);
    result = bytes ? position : 2 * position - log->half;
  }
  if (result > 0x7FFFFFFF) result = 0x7FFFFFFF;
  EndUse(log);
  return result;
}

int nox_VaruVedLogState(nox_VaruVedLog_t *log) {
  if (log == nullptr || BeginUse(log) != 0) return -1;
  const int result = log->status < 0 ? log->status : (!log->writer && log->eod) ? 1 : 0;
  EndUse(log);
  return result;
}

int nox_VaruVedLogParamInstall(nox_VaruVedLog_t *log, int param, uint32_t value) {
  if (log == nullptr || param < 0 || param >= 5) {
    nox_Assert(__LINE__, kUnit, "nox_VaruVedLogParamInstall(): bad argument(s)!");
    return -1;
  }
  if (!log->writer || param == NOX_TELOG_PARAM_IS_WRITER) return -1;
  if (BeginUse(log) != 0) return -1;
  int result = 0;
  switch (param) {
    case NOX_TELOG_PARAM_OPEN_AS_NEEDED:
    case NOX_TELOG_PARAM_AUTOFLUSH: {
      const uint32_t flag = param == NOX_TELOG_PARAM_AUTOFLUSH ? NOX_TELOG_AUTOFLUSH : NOX_TELOG_OPEN_AS_NEEDED;
      if (value > 1) {
        result = -1;
        break;
      }
      log->flags = value ? log->flags | flag : log->flags & ~flag;
      if (flag == NOX_TELOG_OPEN_AS_NEEDED && value && log->source != nullptr) {
        // Whatever is buffered is written before the file goes.
        if ((log->hdr[0] == 0 || log->mark < log->len) && FlushBuffer(log) != 0) log->status = -1;
        if (CloseFile(log) != 0) log->status = -1;
      }
      break;
    }
    case NOX_TELOG_PARAM_BACKUP_COUNT:
      if (value > 7) {
        result = -1;
        break;
      }
      log->flags = (log->flags & ~0x1Cu) | (value << 2);
      break;
    default:
      if (value == 0) {
        result = -1;
        break;
      }
      log->maxSize = value < kMinSize ? kMinSize : value > kMaxSize ? kMaxSize : value;
      if (RotationDue(log)) RotateNow(log);
      break;
  }
  EndUse(log);
  return result;
}

uint32_t nox_VaruVedLogParamLookup(nox_VaruVedLog_t *log, int param) {
  if (log == nullptr || param < 0 || param >= 5) {
    nox_Assert(__LINE__, kUnit, "nox_VaruVedLogParamLookup(): bad argument(s)!");
    return 0;
  }
  if (!log->writer) return 0;
  switch (param) {
    case NOX_TELOG_PARAM_IS_WRITER: return 1;
    case NOX_TELOG_PARAM_OPEN_AS_NEEDED: return (log->flags & NOX_TELOG_OPEN_AS_NEEDED) ? 1 : 0;
    case NOX_TELOG_PARAM_AUTOFLUSH: return (log->flags & NOX_TELOG_AUTOFLUSH) ? 1 : 0;
    case NOX_TELOG_PARAM_BACKUP_COUNT: return BackupCount(log);
    default: return log->maxSize;
  }
}

int nox_VaruVedLogBeginIO(nox_VaruVedLog_t *log) {
  if (log == nullptr) return -1;
  if (log->sem == nullptr) return 0;
  const int taken = nox_SemTake(log->sem);
  if (taken != 0) return taken;
  if (log->use != 0) {
    nox_SemGive(log->sem);
    return -2;
  }
  log->use |= 1;
  return 0;
}

int nox_VaruVedLogEndIO(nox_VaruVedLog_t *log) {
  if (log == nullptr) return -1;
  if (log->sem == nullptr) return 0;
  if ((log->use & 1) == 0) return -1;
  log->use &= static_cast<uint8_t>(~1u);
  const int result = log->use != 0 ? -2 : 0;
  return nox_SemGive(log->sem) != 0 ? -1 : result;
}

int nox_VaruVedLogComplete(nox_VaruVedLog_t *log, int code) {
  if (log == nullptr) return code;
  if (!log->writer) return -1;
  nox_Sem_t sem = log->sem;
  if (sem != nullptr && nox_SemTake(sem) != 0) nox_Assert(__LINE__, kUnit, "nox_VaruVedLogComplete(): take failed!");
  if (log->use != 0) {
    if (sem != nullptr) nox_SemGive(sem);
    return -1;
  }
  log->use = 3;
  int result = log->status;
  if (log->source != nullptr) {
    const bool pending = log->hdr[0] == 0 ? log->len > 0 : log->mark < log->len;
    if (log->status == 0 && pending) log->status = FlushBuffer(log);
    result = CloseFile(log) != 0 ? -1 : log->status;
  }
  // The records stay unless the caller discards them or the file was never started: a failed
  // final flush or close keeps what reached the file, and the result says so.
  const bool discard = code != 0 || !log->started;
  char *path = log->path;
  const uint64_t device = log->fileDevice;
  const uint64_t inode = log->fileInode;
  log->path = nullptr;
  Free(log);
  if (sem != nullptr) {
    if (nox_SemGive(sem) != 0) nox_Assert(__LINE__, kUnit, "nox_VaruVedLogComplete(): give failed!");
    nox_SemDestroy(sem);
  }
  if (result == 0) result = code;
  if (discard && path != nullptr) RemoveOwnFile(path, device, inode);
  free(path);
  return result;
}

int _s_CritLog2(void) { return 0; }
