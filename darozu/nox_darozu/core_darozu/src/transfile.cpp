// The older file interface kept for clients built against it: thin forwards to the file layer,
// and the open with the caller's source position that turns the never-built truncate flag into
// something sound.
#include <cstring>
#include <mutex>

#include "nox_file.h"
#include "nox_filecompat.h"
#include "nox_report.h"
#include "nox_task.h"

namespace {

// Forwards old-style file calls to the nox_File functions, mostly folding their results into 0 or
// -1 where a status is returned. Opens pass through _nox_FileOpenAt(), which strips
// NOX_FILE_TRUNCATE and warns under the caller's file and line, using a shared, locked list of
// callers to choose how loud the warning is. Calls with no counterpart report an error and return
// a fixed failure value.
const char kUnit[] = "transfile";

// The flags that decide whether a truncating open is a plain overwrite.
constexpr uint32_t kTruncateDecidingBits = 0x400104Fu;

// Each unit that opens with NOX_FILE_TRUNCATE hears about the ignored flag loudly once.
class TruncateUsers {
 public:
  // True the first time the unit asks.
  bool First(const char *unit) {
    std::lock_guard<std::mutex> guard(lock_);
    for (unsigned i = 0; i < count_; ++i)
      if (std::strncmp(units_[i], unit, kNameSize - 1) == 0) return false;
    // When all 32 places are taken, a new unit is not stored and gets true on every call, so its
    // warnings stay at the loud level.
    if (count_ < kUnits) {
      // Copies at most 127 bytes into a zeroed row of 128, so the name stays terminated.
      std::strncpy(units_[count_], unit, kNameSize - 1);
      ++count_;
    }
    return true;
  }

 private:
  static constexpr unsigned kUnits = 32;
  static constexpr size_t kNameSize = 128;
  std::mutex lock_;
  char units_[kUnits][kNameSize] = {};
  unsigned count_ = 0;
};

TruncateUsers s_truncateUsers;

// Takes the line from the caller, so that the report points at the function that was called and
// not at this helper.
int NotImplemented(int line) { return nox_Assert(line, kUnit, "NOT IMPLEMENTED!"); }

}  // namespace

nox_File_t *_nox_FileOpenAt(const char *path, const char *sourceFile, int line, uint32_t flags) {
  if ((flags & NOX_FILE_TRUNCATE) != 0) {
    const char *unit = sourceFile != nullptr ? sourceFile : "";
    // Write must be the only deciding bit set for the open to become an overwrite. With any other
    // of these bits present the flag is just dropped, and the warning has level 5 the first time
    // for a unit and level 4 afterwards.
    if ((flags & kTruncateDecidingBits) == NOX_FILE_WRITE) {
      nox_AssertWarn(line, unit,
                     nox_AssertStr("@4:nox_FileOpen(): %s used (file \"%s\", line %d); forcing NOX_FILE_OVERWRITE flag!%s",
                                   "_UNIMPLEMENTED_ flag NOX_FILE_TRUNCATE", unit, line, ""));
      flags |= NOX_FILE_OVERWRITE;
    } else {
      const int level = s_truncateUsers.First(unit) ? 5 : 4;
      nox_AssertWarn(line, unit,
                     nox_AssertStr("@%d:nox_FileOpen(): _UNIMPLEMENTED_ flag NOX_FILE_TRUNCATE used, but _ignored_! "
                                   "(file \"%s\", line %d)",
                                   level, unit, line));
    }
    // Cleared on both paths, so nox_FileOpen() does not see the flag.
    flags &= ~NOX_FILE_TRUNCATE;
  }
  return nox_FileOpen(path, flags);
}

nox_File_t *_oldS_FileOpen_CAN_VID(const char *path, uint32_t flags) {
  // The old signature carries no caller position, so warnings name this unit, and all callers
  // through here share one entry in s_truncateUsers.
  return _nox_FileOpenAt(path, kUnit, __LINE__, flags);
}

int _oldS_FileClose_CAN_VID(nox_File_t *file) {
  if (nox_FileCloseEx(file, 0) != 0) return nox_Assert(__LINE__, kUnit, "S_FileClose(): error!");
  return 0;
}

unsigned _oldS_FileRead_CAN_VID(nox_File_t *file, void *buffer, int size) { return nox_FileReadEx(file, buffer, size, 0); }

unsigned _oldS_FileWrite_CAN_VID(nox_File_t *file, const void *data, int size) {
  return nox_FileWriteEx(file, data, size, 0);
}

char *_oldS_FileGets_CAN_VID(nox_File_t *file, char *buffer, int size) { return nox_FileGetsEx(file, buffer, size, 0); }

int _oldS_FileScanf_CAN_VID(nox_File_t *file, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int result = nox_FileVfscanf(file, format, args);
  va_end(args);
  return result;
}

int _oldS_FilePrintf_CAN_VID(nox_File_t *file, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int result = nox_FileVfprintf(file, format, args);
  va_end(args);
  return result;
}

int _oldS_FileFlush_CAN_VID(nox_File_t *file) { return nox_FileFlush(file) == 0 ? 0 : -1; }

int _oldS_FileDelete_CAN_VID(const char *path) { return nox_FileRemove(path, NOX_FILE_FORCE_REMOVE) == 0 ? 0 : -1; }

// Returns 0 when the path exists and -1 when it does not, so the result must not be tested as a
// boolean.
int _oldS_FileExists_CAN_VID(const char *path) {
  return nox_FileClassifyEx(path, 0) != NOX_FILE_CLASS_NONE ? 0 : -1;
}

int _oldS_FileGetc_CAN_VID(nox_File_t *) {
  NotImplemented(__LINE__);
  return -1;
}

int _oldS_Ungetc_CAN_VID(int, nox_File_t *) {
  NotImplemented(__LINE__);
  return -1;
}

int _oldS_FilePutc_CAN_VID(int, nox_File_t *) {
  NotImplemented(__LINE__);
  return -1;
}

int _oldS_FilePuts_CAN_VID(const char *, nox_File_t *) {
  NotImplemented(__LINE__);
  return -1;
}

int _oldS_FileIdentify_CAN_VID(const char *) {
  NotImplemented(__LINE__);
  return -1;
}

const char *_oldS_SystemRoot_CAN_VID(void) {
  NotImplemented(__LINE__);
  return nullptr;
}

char *_oldSI_TranslateRoot_CAN_VID(char *, const char *) {
  NotImplemented(__LINE__);
  return nullptr;
}

const char *_oldS_TmpDir_CAN_VID(void) {
  NotImplemented(__LINE__);
  return nullptr;
}

// Returns 0 after the report, where the other int functions without an implementation return -1.
int _oldS_FileIsRdOnly_CAN_VID(const char *) {
  NotImplemented(__LINE__);
  return 0;
}
