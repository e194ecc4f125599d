// File objects: the stdio and descriptor kinds behind the handles of the file interface, the
// wrappers a file-system extension puts in front of them, their one-block storage, the check that
// recognises a stale or foreign handle, the low-level open and the six standard handles.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "w32crt.h"
#include "fileapi.h"
#include "winbase.h"

#include "entry_guard.h"
#include "nox_darozu.h"
#include "nox_internals.h"

namespace {

// A macro rather than a function, so that __LINE__ and __FILE__ name the place of the failed
// check. Many of its users go on to return a failure value afterwards, so keep those returns.
#define FILE_ASSERT(message) nox_Assert(__LINE__, __FILE__, (message))

// The open-mode bits a file object keeps; the byte's other bits mark a live object.
constexpr uint8_t kOpenModeBits = NOX_FILE_READ | NOX_FILE_WRITE | NOX_FILE_APPEND | NOX_FILE_TEXT | NOX_FILE_UNBUFFERED;
// _Construct sets these bits in the flags byte whatever the open mode, so the flags of a live
// object are never 0 and zeroing the byte is enough to mark it dead.
constexpr uint8_t kMarkerBits = static_cast<uint8_t>(~kOpenModeBits);
constexpr uint8_t kCheckConstant = 0xA5;

static_assert(sizeof(_nox::BufferedFileAccess) == sizeof(_nox::UnbufferedFileAccess), "one size for both kinds");
// Also the offset of the name copy behind an access object that starts its block. One constant
// serves both kinds only because the assertion above holds their sizes equal.
constexpr size_t kAccessSize = sizeof(_nox::BufferedFileAccess);

// The standard handles are small negative numbers cast to pointers. Of -8 to -1, the test drops -5
// and -1, where value + 1 is a multiple of 4, which leaves -8, -7, -6, -4, -3 and -2.
bool IsMagic(const nox_File_t *handle) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  return value >= static_cast<uintptr_t>(-8) && ((value + 1) & 3) != 0;
}

// Tells the static slots of the standard handles from heap blocks; MemDestruct relies on it to
// keep free away from the former.
bool InStdStorage(const void *block) {
  const unsigned char *p = static_cast<const unsigned char *>(block);
  const unsigned char *first = &s_FileIOState.stdFiles[0][0];
  return p >= first && p < first + sizeof s_FileIOState.stdFiles;
}

// The hook object's override, when it is to serve this file.
template <class Fn>
Fn Override(Fn nox_FileSysHook::*member, const nox_File_t *file, unsigned long flags) {
  // A null result means that the caller does its own work. The hooked mark is read from the file
  // passed in, so a wrapper must pass the object it wraps: its own mark is cleared on
  // construction.
  nox_FileSysHook *hook = s_FileSysHook;
  if (hook == nullptr || hook->*member == nullptr || file->hooked == 0 || (flags & NOX_FILE_NO_HOOK_OBJECT) != 0)
    return nullptr;
  return hook->*member;
}

// A new descriptor until the file object under construction owns it: a construction that stops
// on the way closes it, so that no failure leaves it open.
class PendingDescriptor {
 public:
  explicit PendingDescriptor(int descriptor) : fd_(descriptor) {}
  PendingDescriptor(const PendingDescriptor &) = delete;
  PendingDescriptor &operator=(const PendingDescriptor &) = delete;
  ~PendingDescriptor() {
    if (fd_ >= 0) _close(fd_);
  }
  // Hands the descriptor over and forgets it, so the destructor then finds -1 and closes nothing.
  // Call it just when something else has become responsible for closing.
  int Release() {
    const int descriptor = fd_;
    fd_ = -1;
    return descriptor;
  }

 private:
  int fd_;
};

// Builds an access object of the kind the flags ask for in place; the object owns the
// descriptor, and one whose construction throws has closed it.
_nox::FileAccess *ConstructAccess(void *where, int fd, const char *name, unsigned long flags) {
  // Both constructors keep the name pointer as given, so the name must live as long as the object;
  // the callers here place it in the same block.
  if (flags & NOX_FILE_UNBUFFERED) return new (where) _nox::UnbufferedFileAccess(fd, name, flags);
  return new (where) _nox::BufferedFileAccess(fd, name, flags);
}

// The position before, and the end: seeks to the end and back.
bool SeekEndAndBack(nox_File_t *file, unsigned long flags, int64_t *position, int64_t *end) {
  *position = file->Tell(flags);
  if (*position < 0) FILE_ASSERT("");
  if (file->Seek(0, NOX_SEEK_END, flags) != 0) FILE_ASSERT("");
  *end = file->Tell(flags);
  if (*end < 0) FILE_ASSERT("");
  // The old position can be restored only if the first Tell succeeded. The flags go through to
  // Tell and Seek unchanged, so a seek override applies here too unless they exclude it.
  if (*position >= 0 && file->Seek(*position, NOX_SEEK_SET, flags) != 0) FILE_ASSERT("");
  return *position >= 0 && *end >= 0;
}

// Picks the mode for attaching a stream to a descriptor that is already open. READ with WRITE
// gives "rb+", or "rt+" with TEXT. Creating and truncating were settled by OpenDesc, which also
// adds WRITE to APPEND, so APPEND alone does not reach the default case by way of the low-level
// open.
const char *StdioMode(unsigned long flags) {
  const bool text = (flags & NOX_FILE_TEXT) != 0;
  switch (flags & (NOX_FILE_READ | NOX_FILE_WRITE | NOX_FILE_APPEND)) {
    case NOX_FILE_READ:
      return text ? "rt" : "rb";
    case NOX_FILE_WRITE:
      return text ? "wt" : "wb";
    case NOX_FILE_READ | NOX_FILE_WRITE:
      return text ? "rt+" : "rb+";
    case NOX_FILE_WRITE | NOX_FILE_APPEND:
      return text ? "at" : "ab";
    case NOX_FILE_READ | NOX_FILE_WRITE | NOX_FILE_APPEND:
      return text ? "at+" : "ab+";
    default:
      FILE_ASSERT("nox_FileOpen(): invalid flags!");
      return text ? "rt+" : "rb+";
  }
}

}  // namespace

/* ---- nox_File_t ------------------------------------------------------------------------------ */

nox_File_t::nox_File_t() : stream(nullptr), name(nullptr), flags(0), lockState(0), check(0), hooked(0) {}

// Copies the stream and name pointers as they are: both objects then refer to the same stream and
// the same text.
nox_File_t::nox_File_t(const nox_File_t &other) = default;

nox_File_t &nox_File_t::operator=(const nox_File_t &other) = default;

// Clears what _ValidityOK tests, so that a destroyed object no longer passes as a live one. The
// stream is not closed here; that is up to the derived classes.
nox_File_t::~nox_File_t() {
  flags = 0;
  check = 0;
  name = nullptr;
}

// Fallbacks for a kind of file without character or formatted operations: they answer the failure
// value of the matching stdio call. The form with flags drops them and calls the plain one.
int nox_File_t::Getc(unsigned long) { return Getc(); }
int nox_File_t::Getc() { return -1; }
int nox_File_t::Ungetc(int) { return -1; }
char *nox_File_t::Gets(char *, int) { return nullptr; }
int nox_File_t::VFscanf(const char *, va_list) { return -1; }
int nox_File_t::Putc(int) { return -1; }
int nox_File_t::Puts(const char *) { return -1; }
int nox_File_t::VFprintf(const char *, va_list) { return -1; }
int nox_File_t::SetBufSize(unsigned) { return -1; }

// The result is cut to eight bits, so the two top bits of the flags do not count. Flags of 0xFF
// give 0xFC after the shift and 0x59 after the exclusive or.
uint8_t nox_File_t::_CalcValidity() const { return static_cast<uint8_t>((flags << 2) ^ kCheckConstant); }

// Besides the marker bits, the check byte must agree with the flags, so code that changes the
// flags of a live object has to recompute check or the handle is refused. A closed object can
// still pass; Validate looks at the stream or descriptor for that.
bool nox_File_t::_ValidityOK() const {
  return flags != 0 && (flags & kMarkerBits) == kMarkerBits && check == _CalcValidity();
}

const char *nox_File_t::_Filename() const { return name; }

// Keeps the pointer, not a copy of the text. Flags outside the open-mode bits are dropped here,
// and check must come last because it is computed from the finished flags.
void nox_File_t::_Construct(uint8_t openFlags, const char *fileName) {
  if (fileName == nullptr) FILE_ASSERT("");
  name = fileName;
  flags = static_cast<uint8_t>((openFlags & kOpenModeBits) | kMarkerBits);
  check = _CalcValidity();
}

// A stream already present is kept and the call refused, since overwriting the pointer would lose
// the only reference to an open stream.
void nox_File_t::_Construct(FILE *fileStream, uint8_t openFlags, const char *fileName) {
  if (stream != nullptr) {
    FILE_ASSERT("Can't reinit!");
    return;
  }
  stream = fileStream;
  _Construct(openFlags, fileName);
}

// The low-level open knows nothing of either hook, so its caller must have opted out of both; one
// flag alone is not enough.
bool nox_File_t::_OpenFlagsOK(uint32_t openFlags) {
  const uint32_t both = NOX_FILE_NO_HOOK_OBJECT | NOX_FILE_NO_HOOK_RECORD;
  return (openFlags & both) == both;
}

// Lays out one block as offset bytes for the object followed by the name and its terminator. With
// offset 40 and the name "a.db" it allocates 45 bytes and puts the copy at byte 40. A block passed
// in is taken to be large enough; a new one comes back through the reference and is the caller's
// to free.
char *nox_File_t::MemConstruct(void *&block, unsigned offset, const char *fileName, int, unsigned long) {
  if (fileName == nullptr) {
    FILE_ASSERT("");
    return nullptr;
  }
  const size_t length = std::strlen(fileName);
  if (block == nullptr) {
    size_t size = offset + length + 1;
    if (size < 12) size = 12;
    block = std::malloc(size);
    if (block == nullptr) return nullptr;
  }
  char *copy = static_cast<char *>(block) + offset;
  std::memcpy(copy, fileName, length + 1);
  return copy;
}

// The name lies inside the block, so it is blanked before the block is freed. The slots of the
// standard handles are static storage and stay allocated.
void nox_File_t::MemDestruct(void *block, const char *fileName) {
  if (fileName != nullptr) const_cast<char *>(fileName)[0] = '\0';
  if (block != nullptr && !InStdStorage(block)) std::free(block);
}

// The low two bits select the stream and bit 2 the kind: -8, -7 and -6 give the unbuffered slots
// 0, 2 and 4, while -4, -3 and -2 give the stdio slots 1, 3 and 5. SetupStdInOutErr must fill the
// slots in this same order.
nox_File_t *nox_File_t::StdMagicFile(nox_File_t *magic) {
  if (!IsMagic(magic)) {
    FILE_ASSERT("StdMagicFile(): not magic value!");
    return nullptr;
  }
  _nox_FileIOEnsureInit();
  const uintptr_t value = reinterpret_cast<uintptr_t>(magic);
  const unsigned index = static_cast<unsigned>((value & 3) * 2 + ((value & 4) != 0 ? 1 : 0));
  return reinterpret_cast<nox_File_t *>(s_FileIOState.stdFiles[index]);
}

/* ---- _nox::FileAccess ------------------------------------------------------------------------ */

namespace _nox {

// A descriptor of -1 stands for none; closing, locking and Validate test for a negative value.
FileAccess::FileAccess() : fd(-1) {}

FileAccess::FileAccess(const FileAccess &other) = default;

FileAccess &FileAccess::operator=(const FileAccess &other) = default;

// A plain file is its own access object, while a wrapper answers with the one it wraps. Validate
// can thus reach the real descriptor through either.
FileAccess *FileAccess::_Access() { return this; }

int FileAccess::_FileNo() const { return fd; }

void FileAccess::_FileNo(int descriptor) { fd = descriptor; }

int FileAccess::Isatty() { return fd >= 0 && _isatty(fd) ? 1 : 0; }

// Supports two transitions: from unlocked (0) to exclusive (2), and back with a request of 0.
// Asking again for a lock already held is refused, as is unlocking a file that is not locked.
int FileAccess::LockChange(unsigned long request) {
  const bool lock = (request == NOX_FILE_LOCK_EX || request == (NOX_FILE_LOCK_EX | NOX_FILE_LOCK_WAIT)) && lockState == 0;
  const bool unlock = request == 0 && lockState == 2;
  if (!lock && !unlock) {
    FILE_ASSERT("OPERATION NOT YET SUPPORTED!");
    return -1;
  }
  if (fd < 0) return -1;
  // nox_flock: 2 exclusive, +4 without waiting, 8 unlock.
  const int operation = unlock ? 8 : ((request & NOX_FILE_LOCK_WAIT) != 0 ? 2 : 2 | 4);
  const int result = nox_flock(fd, operation);
  // The state follows only a successful call, so after a failed attempt the same request can be
  // made again.
  if (result == 0) lockState = unlock ? 0 : 2;
  return result;
}

// Moves the file position to the end for a moment and then back, so nothing else may read or write
// through the same file meanwhile. A negative result means that the end could not be told.
int64_t FileAccess::Size(unsigned long openFlags) {
  int64_t position = 0, end = 0;
  SeekEndAndBack(this, openFlags, &position, &end);
  return end;
}

int FileAccess::Resize(int64_t size) {
  if ((flags & NOX_FILE_WRITE) == 0) return -1;
  // The size is changed on the descriptor, beneath any stdio buffer. Data still buffered would
  // otherwise be written after the change and could make the file longer again.
  if (Flush(0) != 0) FILE_ASSERT("Resize(): Flush() failed!");
  return _ChangeSize(size);
}

int FileAccess::_ChangeSize(int64_t size) {
  if (size < 0) return -1;
  // _chsize_s answers 0 or an error code, which is reduced here to 0 or -1.
  return _chsize_s(fd, size) == 0 ? 0 : -1;
}

// Gives the release function that fits the object's kind, so that whoever holds the file can
// destroy it and free its block without knowing which kind it is.
nox_File_t::MemDestructor_t FileAccess::MemDestructor() { return &FileAccess::MemDestruct; }

// The name is fetched first because the destructor sets the member to null, and the base function
// still needs it to blank the text. The destructor also closes a file that is still open.
void FileAccess::MemDestruct(void *block, void *object) {
  FileAccess *access = static_cast<FileAccess *>(object);
  const char *fileName = access != nullptr ? access->name : nullptr;
  if (access != nullptr) access->~FileAccess();
  nox_File_t::MemDestruct(block, fileName);
}

// Lays out one block as prefix, access object and name. The prefix is rounded up to the alignment:
// with an alignment of 8, 20 becomes 24. A block passed in must have room for the rounded prefix,
// the object, the name and its terminator.
FileAccess *FileAccess::MemConstruct(void *&block, unsigned prefixSize, const char *fileName, int descriptor,
                                     unsigned long openFlags) {
  if (fileName == nullptr) {
    FILE_ASSERT("");
    return nullptr;
  }
  // The prefix keeps the access object aligned for its pointers.
  const unsigned prefix = (prefixSize + alignof(FileAccess) - 1) & ~static_cast<unsigned>(alignof(FileAccess) - 1);
  const bool ownBlock = block == nullptr;
  char *copy = nox_File_t::MemConstruct(block, prefix + static_cast<unsigned>(kAccessSize), fileName, descriptor, openFlags);
  if (copy == nullptr) return nullptr;
  FileAccess *access = GuardEntry<FileAccess *>(
      nullptr, [&] { return ConstructAccess(static_cast<char *>(block) + prefix, descriptor, copy, openFlags); });
  // Only a block allocated by this call is freed, and the caller's pointer is reset so that it is
  // not freed twice. A block that was passed in stays with its owner.
  if (access == nullptr && ownBlock) {
    nox_File_t::MemDestruct(block, copy);
    block = nullptr;
  }
  return access;
}

// Turns a handle into the object to work on, or null. Callers must go on with the result and not
// with the handle, because a standard handle is a mere number that resolves to its slot.
nox_File_t *FileAccess::Validate(nox_File_t *handle, const char *operation) {
  if (handle == nullptr) {
    nox_AssertWarn(__LINE__, __FILE__,
                   nox_AssertStr("@8:NOX File I/O: %s provided NULL handle!", operation != nullptr ? operation : "<unknown>"));
    return nullptr;
  }
  // The other values just below 0 are no objects at all: never read through them.
  if (reinterpret_cast<uintptr_t>(handle) >= static_cast<uintptr_t>(-8) && !IsMagic(handle)) return nullptr;
  nox_File_t *object = IsMagic(handle) ? nox_File_t::StdMagicFile(handle) : handle;
  if (object != nullptr && object->_ValidityOK()) {
    // Intact marks do not prove that the file is open, as Close leaves them in place. The stdio
    // kind must still have its stream, the unbuffered kind a descriptor.
    if ((object->flags & NOX_FILE_UNBUFFERED) == 0) {
      if (object->stream != nullptr) return object;
    } else if (object->_Access() != nullptr && object->_Access()->fd >= 0) {
      return object;
    }
  }
  _ReportBadHandle(handle, object, operation);
  return nullptr;
}

void FileAccess::_ReportBadHandle(nox_File_t *handle, nox_File_t *resolved, const char *operation) {
  // Warns just for standard handles whose object has lost its marks; other bad handles are refused
  // without a message. The low two bits pick the name, so -7 and -3 both report OUT.
  if (!IsMagic(handle) || resolved == nullptr || resolved->_ValidityOK()) return;
  static const char *const kStream[4] = {"IN", "OUT", "ERR", "???"};
  nox_AssertWarn(__LINE__, __FILE__,
                 nox_AssertStr("@5:NOX File I/O: %s using closed NOX_STD%s handle!",
                               operation != nullptr ? operation : "<unknown>",
                               kStream[reinterpret_cast<uintptr_t>(handle) & 3]));
}

// Runs once, during initialisation, before the other stages have begun. stdReady is set before the
// slots are filled, so a second call is refused even if this one fails.
int FileAccess::SetupStdInOutErr(s_FileIOState_t *state, nox_File_t::TempPath_t &scratch) {
  if (state == nullptr || !state->initialising || state->tmpReady || state->starting || state->stdReady) {
    FILE_ASSERT("Bad calling state!");
    return -1;
  }
  state->stdReady = 1;
  static const char *const kSuffix[3] = {"in", "out", "err"};
  FILE *const streams[3] = {stdin, stdout, stderr};
  int result = 0;
  for (int i = 0; i < 3; ++i) {
    std::snprintf(scratch.path, sizeof scratch.path, "/dev/std%s", kSuffix[i]);
    // The longest name, "/dev/stderr", has 11 characters, which is the limit given to HandleInit
    // below.
    if (std::strlen(scratch.path) > 12) FILE_ASSERT("");
    const uint8_t openFlags = i == 0 ? NOX_FILE_READ | NOX_FILE_TEXT : NOX_FILE_WRITE | NOX_FILE_APPEND | NOX_FILE_TEXT;
    // Fills the even slot with the unbuffered object and the odd one with the stdio object over
    // the same standard stream. If the first fails, the second is skipped, but the loop still goes
    // on to the remaining streams.
    if (HandleInit(state->stdFiles[2 * i], sizeof state->stdFiles[0], openFlags | NOX_FILE_UNBUFFERED,
                   reinterpret_cast<void *>(static_cast<intptr_t>(i)), scratch.path, 11) != 0 ||
        HandleInit(state->stdFiles[2 * i + 1], sizeof state->stdFiles[0], openFlags, streams[i], scratch.path, 11) != 0)
      result = -1;
  }
  return result;
}

// Builds an object in a fixed slot around a stream or descriptor that is already open. The
// unbuffered flag decides how streamOrFd is read, so flag and argument must agree. The slot must
// hold the object plus longestName + 1 bytes for the name.
int FileAccess::HandleInit(void *slot, unsigned slotSize, uint8_t openFlags, void *streamOrFd, const char *fileName,
                           unsigned longestName) {
  if (slot == nullptr || fileName == nullptr || slotSize < kAccessSize + longestName + 1) {
    FILE_ASSERT("Bad param(s)!");
    return -1;
  }
  char *copy = static_cast<char *>(slot) + kAccessSize;
  nox_StrLCpy(copy, fileName, longestName + 1);
  return GuardEntry(-1, [&] {
    if (openFlags & NOX_FILE_UNBUFFERED)
      new (slot) UnbufferedFileAccess(openFlags, static_cast<int>(reinterpret_cast<intptr_t>(streamOrFd)), copy);
    else
      new (slot) BufferedFileAccess(openFlags, static_cast<FILE *>(streamOrFd), copy);
    return 0;
  });
}

int FileAccess::OpenDesc(const char *path, unsigned long &openFlags) {
  // A read-only file cannot be opened for writing, so the attribute has to go before the open.
  // Other classes, such as directories, keep their attributes.
  if ((openFlags & NOX_FILE_FORCE_REMOVE) != 0 && nox_File_t::IsReadOnly(path, static_cast<uint32_t>(openFlags)) == 1) {
    const int kind = nox_File_t::Classify(path, static_cast<uint32_t>(openFlags));
    if (kind == NOX_FILE_CLASS_REGULAR || kind == NOX_FILE_CLASS_SPECIAL) SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  }
  // Changes the caller's flags too, as they are passed by reference: the object built later must
  // record WRITE, and StdioMode needs it. READ with APPEND thus opens as _O_RDWR with _O_APPEND
  // and gets "ab+" as its stream mode.
  if (openFlags & (NOX_FILE_OVERWRITE | NOX_FILE_APPEND)) openFlags |= NOX_FILE_WRITE;
  int oflag;
  switch (openFlags & (NOX_FILE_READ | NOX_FILE_WRITE)) {
    case NOX_FILE_READ:
      oflag = _O_RDONLY;
      break;
    case NOX_FILE_WRITE:
      oflag = _O_WRONLY;
      break;
    case NOX_FILE_READ | NOX_FILE_WRITE:
      oflag = _O_RDWR;
      break;
    default:
      FILE_ASSERT("nox_FileOpen(): Neither READ nor WRITE set!");
      oflag = _O_RDONLY;
      break;
  }
  if (openFlags & NOX_FILE_APPEND) oflag |= _O_APPEND;
  if (openFlags & NOX_FILE_CREATE) oflag |= _O_CREAT;
  if (openFlags & NOX_FILE_OVERWRITE) oflag |= _O_TRUNC;
  // One of the two modes is always named, because the C runtime would otherwise apply its
  // process-wide default.
  oflag |= (openFlags & NOX_FILE_TEXT) != 0 ? _O_TEXT : _O_BINARY;
  if (openFlags & NOX_FILE_ASYNC) FILE_ASSERT("NOX_FILE_ASYNC NOT YET IMPLEMENTED!");
  return _open(path, oflag, _S_IREAD | _S_IWRITE);
}

// No lock is taken while opening: any lock bit makes the open fail. The file is closed here
// because the destructor of a class does not run when its own constructor throws.
int FileAccess::_DoOpenLock(unsigned long openFlags) {
  if ((openFlags & NOX_FILE_LOCK_BITS) == 0) return 0;
  Close(openFlags);
  nox_AssertSometimes(nullptr, 0, nox_LVL_ERROR, __LINE__, __FILE__, "file locking failed!");
  throw -1;
}

/* ---- _nox::BufferedFileAccess ---------------------------------------------------------------- */

BufferedFileAccess::BufferedFileAccess(int descriptor, const char *fileName, unsigned long openFlags) {
  PendingDescriptor pending(descriptor);
  if (descriptor < 0) FILE_ASSERT("");
  _Construct(static_cast<uint8_t>(openFlags & kOpenModeBits), fileName);
  FILE *opened = _fdopen(descriptor, StdioMode(openFlags));
  if (opened == nullptr) {
    // Saved at once, since the calls that follow may change errno before the message is built.
    const int error = errno;
    if (openFlags & NOX_FILE_CREATE) FILE_ASSERT("nox_FileOpen(): empty file created, but not cleaned up on error!");
    flags = 0;
    check = 0;
    // Released before closing, so that the guard does not close the same descriptor again when the
    // exception unwinds.
    _close(pending.Release());
    nox_AssertSometimes(nullptr, 0, nox_LVL_ERROR, __LINE__, __FILE__,
                        nox_AssertStr("%s OK, %s failed (%d:%s)!", "open()", "_fdopen()", error, std::strerror(error)));
    throw -1;
  }
  // From here the stream holds the descriptor, and a refused lock closes the stream.
  pending.Release();
  stream = opened;
  fd = descriptor;
  _DoOpenLock(openFlags);
}

// Takes over an open stream without _fdopen or the lock check. The descriptor is derived from the
// stream, for the operations that work on the descriptor directly.
BufferedFileAccess::BufferedFileAccess(uint8_t openFlags, FILE *fileStream, const char *fileName) {
  _Construct(fileStream, openFlags, fileName);
  fd = fileStream != nullptr ? fileno(fileStream) : -1;
}

BufferedFileAccess::BufferedFileAccess(const BufferedFileAccess &other) = default;

BufferedFileAccess &BufferedFileAccess::operator=(const BufferedFileAccess &other) = default;

// fclose closes the descriptor beneath the stream as well, so fd is only forgotten. Closing it
// separately could hit a number that has been reused since.
BufferedFileAccess::~BufferedFileAccess() {
  if (stream != nullptr) std::fclose(stream);
  stream = nullptr;
  fd = -1;
}

int BufferedFileAccess::Close(unsigned long) {
  if (stream == nullptr) return -1;
  // The stream is gone after fclose whatever it answers: it must not be closed twice.
  const int result = std::fclose(stream);
  stream = nullptr;
  fd = -1;
  return result;
}

int BufferedFileAccess::Flush(unsigned long) { return nox_fflush(stream); }

// An item size of 1 makes the result a byte count. A short count can mean the end or an error;
// IsEOF and IsError tell them apart.
unsigned BufferedFileAccess::Read(void *buffer, unsigned size, unsigned long) {
  return static_cast<unsigned>(std::fread(buffer, 1, size, stream));
}

int BufferedFileAccess::Getc() { return getc(stream); }

int BufferedFileAccess::Ungetc(int character) { return ungetc(character, stream); }

char *BufferedFileAccess::Gets(char *buffer, int size) { return std::fgets(buffer, size, stream); }

int BufferedFileAccess::VFscanf(const char *format, va_list args) { return std::vfscanf(stream, format, args); }

unsigned BufferedFileAccess::Write(const void *data, unsigned size, unsigned long) {
  return static_cast<unsigned>(std::fwrite(data, 1, size, stream));
}

int BufferedFileAccess::Putc(int character) { return putc(character, stream); }

int BufferedFileAccess::Puts(const char *text) { return std::fputs(text, stream); }

int BufferedFileAccess::VFprintf(const char *format, va_list args) { return std::vfprintf(stream, format, args); }

// A size of 0 turns buffering off. setvbuf has to be called before any other operation on the
// stream.
int BufferedFileAccess::SetBufSize(unsigned size) {
  return std::setvbuf(stream, nullptr, size != 0 ? _IOFBF : _IONBF, size) == 0 ? 0 : -1;
}

// Turns each form of seek into an absolute one. At position 100, an offset of -20 from the current
// position becomes 80; an offset of 0 from the end of a 500-byte file becomes 500.
int BufferedFileAccess::Seek(int64_t offset, int whence, unsigned long openFlags) {
  if (FileAccess::Validate(this, "nox_File_t::_Seek()") == nullptr) {
    FILE_ASSERT("");
    return -1;
  }
  if (auto seek = Override(&nox_FileSysHook::seekOverride, this, openFlags)) return seek(this, offset, whence);
  int64_t base = 0;
  switch (whence) {
    case NOX_SEEK_SET:
      break;
    case NOX_SEEK_CUR:
      base = ftello(stream);
      if (base < 0) return -1;
      break;
    case NOX_SEEK_END:
      // The length is taken from the descriptor and misses data still in the stream's buffer, so
      // that is written out first.
      nox_fflush(stream);
      base = _filelengthi64(fd);
      if (base < 0) return -1;
      break;
    default:
      FILE_ASSERT("Invalid whence value");
      return -1;
  }
  return fseeko(stream, static_cast<off_t>(base + offset), SEEK_SET) == 0 ? 0 : -1;
}

int64_t BufferedFileAccess::Tell(unsigned long) {
  if (FileAccess::Validate(this, "_nox::BufferedFileAccess::_Tell()") == nullptr) {
    FILE_ASSERT("");
    return -1;
  }
  // Asks the stream and not the descriptor, whose position differs by whatever stdio has read
  // ahead or not yet written.
  return ftello(stream);
}

// True only after a read has run into the end; standing exactly at the end is not enough. The
// unbuffered kind compares positions instead.
int BufferedFileAccess::IsEOF(unsigned long) { return std::feof(stream) ? 1 : 0; }

int BufferedFileAccess::IsError() { return std::ferror(stream) ? 1 : 0; }

void BufferedFileAccess::ClearError() { std::clearerr(stream); }

/* ---- _nox::UnbufferedFileAccess -------------------------------------------------------------- */

UnbufferedFileAccess::UnbufferedFileAccess(int descriptor, const char *fileName, unsigned long openFlags) {
  PendingDescriptor pending(descriptor);
  _Construct(static_cast<uint8_t>(openFlags & kOpenModeBits), fileName);
  if (descriptor < 0) FILE_ASSERT("");
  // The object must own the descriptor before the lock check, which closes the file itself on
  // refusal. If the guard still held it, it would be closed twice.
  fd = pending.Release();
  _DoOpenLock(openFlags);
}

UnbufferedFileAccess::UnbufferedFileAccess(uint8_t openFlags, int descriptor, const char *fileName) {
  _Construct(openFlags, fileName);
  fd = descriptor;
  if (descriptor < 0) FILE_ASSERT("");
}

UnbufferedFileAccess::UnbufferedFileAccess(const UnbufferedFileAccess &other) = default;

UnbufferedFileAccess &UnbufferedFileAccess::operator=(const UnbufferedFileAccess &other) = default;

UnbufferedFileAccess::~UnbufferedFileAccess() {
  if (fd >= 0) _close(fd);
  fd = -1;
}

int UnbufferedFileAccess::Close(unsigned long) {
  if (fd < 0) return -1;
  // The descriptor is released whatever close answers: it must not be closed twice.
  const int result = _close(fd);
  fd = -1;
  return result;
}

// This kind holds no data of its own, so there is normally nothing to do. Only bit 0x40 on a file
// open for writing makes the system commit its data to disk.
int UnbufferedFileAccess::Flush(unsigned long flushFlags) {
  if ((flushFlags & 0x40) != 0 && (flags & NOX_FILE_WRITE) != 0) return _commit(fd) == 0 ? 0 : -1;
  return 0;
}

// A failure, which _read reports as -1, becomes 0 and so looks like the end of the file. IsError
// does not tell them apart, as it always answers 0 for this kind.
unsigned UnbufferedFileAccess::Read(void *buffer, unsigned size, unsigned long) {
  const int count = _read(fd, buffer, size);
  return count > 0 ? static_cast<unsigned>(count) : 0;
}

unsigned UnbufferedFileAccess::Write(const void *data, unsigned size, unsigned long) {
  const int count = _write(fd, data, size);
  return count > 0 ? static_cast<unsigned>(count) : 0;
}

int UnbufferedFileAccess::Seek(int64_t offset, int whence, unsigned long openFlags) {
  if (FileAccess::Validate(this, "nox_File_t::_Seek()") == nullptr) {
    FILE_ASSERT("");
    return -1;
  }
  if (auto seek = Override(&nox_FileSysHook::seekOverride, this, openFlags)) return seek(this, offset, whence);
  // whence is passed on unchanged, so the NOX_SEEK values must equal those of the C runtime.
  return _lseeki64(fd, offset, whence) < 0 ? -1 : 0;
}

int64_t UnbufferedFileAccess::Tell(unsigned long) {
  if (FileAccess::Validate(this, "_nox::UnbufferedFileAccess::_Tell()") == nullptr) {
    FILE_ASSERT("");
    return -1;
  }
  return _telli64(fd);
}

// Without a stream there is no end mark, so the position is compared with the end: in a 500-byte
// file, 500 answers 1 and 499 answers 0. Nothing has to be read first, but the position moves for
// a moment.
int UnbufferedFileAccess::IsEOF(unsigned long openFlags) {
  int64_t position = 0, end = 0;
  SeekEndAndBack(this, openFlags, &position, &end);
  return position == end ? 1 : 0;
}

int UnbufferedFileAccess::IsError() { return 0; }

void UnbufferedFileAccess::ClearError() {}

/* ---- Wrappers of a file-system extension ----------------------------------------------------- */

_FileWrapper::_FileWrapper(int, FileAccess *wrapped, unsigned long) : access(wrapped) {
  if (wrapped != nullptr) {
    // Copies the base fields so that the wrapper passes Validate as a handle itself. The lock
    // state and the hook mark are then cleared, because they belong to the wrapped object, where
    // LockChange and Override look for them.
    nox_File_t::operator=(*wrapped);
    lockState = 0;
    hooked = 0;
  }
}

_FileWrapper::_FileWrapper(const _FileWrapper &other) = default;

_FileWrapper &_FileWrapper::operator=(const _FileWrapper &other) = default;

// The stream belongs to the wrapped object, so the copied pointer is dropped and not closed.
_FileWrapper::~_FileWrapper() { stream = nullptr; }

FileAccess *_FileWrapper::_Access() { return access; }
int _FileWrapper::Close(unsigned long) { return access->Close(0); }
int _FileWrapper::Flush(unsigned long flushFlags) { return access->Flush(flushFlags); }
unsigned _FileWrapper::Read(void *buffer, unsigned size, unsigned long readFlags) {
  return access->Read(buffer, size, readFlags);
}
int _FileWrapper::Getc() { return access->Getc(); }
int _FileWrapper::Ungetc(int character) { return access->Ungetc(character); }
char *_FileWrapper::Gets(char *buffer, int size) { return access->Gets(buffer, size); }
int _FileWrapper::VFscanf(const char *format, va_list args) { return access->VFscanf(format, args); }
unsigned _FileWrapper::Write(const void *data, unsigned size, unsigned long writeFlags) {
  return access->Write(data, size, writeFlags);
}
int _FileWrapper::Putc(int character) { return access->Putc(character); }
int _FileWrapper::Puts(const char *text) { return access->Puts(text); }
int _FileWrapper::VFprintf(const char *format, va_list args) { return access->VFprintf(format, args); }
int _FileWrapper::Isatty() { return access->Isatty(); }
int _FileWrapper::SetBufSize(unsigned size) { return access->SetBufSize(size); }
int _FileWrapper::LockChange(unsigned long request) { return access->LockChange(request); }
int _FileWrapper::Seek(int64_t offset, int whence, unsigned long seekFlags) {
  return access->Seek(offset, whence, seekFlags);
}
int64_t _FileWrapper::Tell(unsigned long tellFlags) { return access->Tell(tellFlags); }
int64_t _FileWrapper::Size(unsigned long sizeFlags) { return access->Size(sizeFlags); }
int _FileWrapper::Resize(int64_t size) { return access->Resize(size); }
int _FileWrapper::IsEOF(unsigned long eofFlags) { return access->IsEOF(eofFlags); }
int _FileWrapper::IsError() { return access->IsError(); }
void _FileWrapper::ClearError() { access->ClearError(); }
nox_File_t::MemDestructor_t _FileWrapper::MemDestructor() { return &_FileWrapper::MemDestruct; }

// The wrapped object is read out before the wrapper is destroyed. It is then destroyed in turn and
// the block freed, once for both.
void _FileWrapper::MemDestruct(void *block, void *wrapper) {
  _FileWrapper *self = static_cast<_FileWrapper *>(wrapper);
  FileAccess *wrapped = self != nullptr ? self->access : nullptr;
  if (self != nullptr) self->~_FileWrapper();
  FileAccess::MemDestruct(block, wrapped);
}

FileWrapper::FileWrapper(int unused, FileAccess *wrapped, unsigned long openFlags) : _FileWrapper(unused, wrapped, openFlags) {}

FileWrapper::FileWrapper(const FileWrapper &other) = default;

FileWrapper &FileWrapper::operator=(const FileWrapper &other) = default;

FileWrapper::~FileWrapper() = default;

// The override is looked up with the wrapped object, which carries the hook mark, but is called
// with the wrapper, the handle the caller holds.
int FileWrapper::Getc(unsigned long getFlags) {
  if (auto getc = Override(&nox_FileSysHook::getcOverride, access, getFlags)) return getc(this);
  return access->Getc();
}

int FileWrapper::Getc() { return Getc(0ul); }

// This operation has no flags parameter, so 0 is passed and a caller cannot bypass the override;
// the same goes for Gets and VFscanf.
int FileWrapper::Ungetc(int character) {
  if (auto ungetc = Override(&nox_FileSysHook::ungetcOverride, access, 0)) return ungetc(this, character);
  return access->Ungetc(character);
}

char *FileWrapper::Gets(char *buffer, int size) {
  if (auto gets = Override(&nox_FileSysHook::getsOverride, access, 0)) return gets(this, buffer, size);
  return access->Gets(buffer, size);
}

int FileWrapper::VFscanf(const char *format, va_list args) {
  if (auto scan = Override(&nox_FileSysHook::vfscanfOverride, access, 0)) return scan(this, format, args);
  return access->VFscanf(format, args);
}

// An override that wants the ordinary seek must add NOX_FILE_NO_HOOK_OBJECT to its flags. Without
// that, the wrapped object's own Seek looks up the override again and calls it once more.
int FileWrapper::Seek(int64_t offset, int whence, unsigned long seekFlags) {
  if (auto seek = Override(&nox_FileSysHook::seekOverride, access, seekFlags)) return seek(this, offset, whence);
  return access->Seek(offset, whence, seekFlags);
}

int FileWrapper::IsEOF(unsigned long eofFlags) {
  if (auto eof = Override(&nox_FileSysHook::isEOFOverride, access, eofFlags)) return eof(this);
  return access->IsEOF(eofFlags);
}

}  // namespace _nox

/* ---- The low-level open ---------------------------------------------------------------------- */

// Opens a plain file object (descriptor or stdio by NOX_FILE_UNBUFFERED); NULL on failure.
nox_File_t *_nox_FileLowOpen(const char *path, unsigned long openFlags) {
  if (!nox_File_t::_OpenFlagsOK(static_cast<uint32_t>(openFlags)))
    FILE_ASSERT("_FileOpen(): Encryption/Secure-Erase unsupported at this level!");
  // May add WRITE to openFlags, so the construction below must use the changed value.
  const int fd = _nox::FileAccess::OpenDesc(path, openFlags);
  if (fd < 0) return nullptr;
  void *block = nullptr;
  // The object goes to the start of the block and the name right behind it, at kAccessSize. Until
  // ConstructAccess is called, the descriptor still has to be closed by hand.
  char *copy = nox_File_t::MemConstruct(block, static_cast<unsigned>(kAccessSize), path, fd, openFlags);
  if (copy == nullptr) {
    _close(fd);
    return nullptr;
  }
  // A construction that throws has closed the descriptor: only the block is left to free.
  _nox::FileAccess *object =
      _nox::GuardEntry<_nox::FileAccess *>(nullptr, [&] { return ConstructAccess(block, fd, copy, openFlags); });
  if (object == nullptr) {
    nox_File_t::MemDestruct(block, copy);
    return nullptr;
  }
  // The block is later released through the handle's address, so the object must begin exactly
  // where the block does.
  if (static_cast<void *>(object) != block) FILE_ASSERT("Darozu requires nox_File_t to appear first in the File obj storage!");
  return object;
}
