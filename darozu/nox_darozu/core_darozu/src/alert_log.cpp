// The alert log: one text record per alert appended to "/scsi0/tmp/AlertLog.txt" under the
// file's exclusive lock, so that the writers of every process keep their records whole. The file
// is kept below 1 MiB; a new or cut file first receives the tail of the security history, and
// security alerts are also appended to that history.
#include <cstdio>
#include <cstring>
#include <new>

#include "entry_guard.h"
#include "int_darozu.h"
#include "nox_file.h"
#include "nox_internals.h"
#include "nox_misc.h"
#include "nox_task.h"

namespace {

constexpr char kAlertLog[] = "/scsi0/tmp/AlertLog.txt";
constexpr char kHistory[] = "/scsi0/persist/int_sec.log";
constexpr int64_t kMaxLogSize = 0xFFFFF;
constexpr int kHistoryLimit = 65536;
// Every record begins with a tab, twelve '=', a line feed and the record separator.
constexpr char kOpener[] = "\t============\n\x1e";
constexpr char kShortFormat[] = "%s%s\n\37%s@ 0x%04lx_%04lx\n\37%s\n";
constexpr char kSiteFormat[] = "%s%s\n\37%s%s%s@ 0x%04lx_%04lx%s\n\37%s (line %d in file %-.*s%s%-*s)\n%s%s";

// The file layer answers once it has been seen started.
bool FileLayerStarted() {
  static volatile bool seen = false;
  if (!seen && _nox_FileIOStarted()) seen = true;
  return seen;
}

int WriteShort(nox_File_t *file, const char *name, unsigned long stamp, const char *text) {
  return nox_FileFprintf(file, kShortFormat, kOpener, name, _nox_ProcIDStr(), stamp >> 16, stamp & 0xFFFFul, text);
}

int WriteSite(nox_File_t *file, const char *name, unsigned long stamp, const char *text, const AlertLogSite &site) {
  const char *kind = site.kind != nullptr ? site.kind : "";
  const char *repeat = site.repeat != nullptr ? site.repeat : "";
  const char *trailer = site.trailer != nullptr ? site.trailer : "";
  const char *path = site.file.path != nullptr ? site.file.path : "";
  const bool cut = site.file.path != nullptr && path[site.file.tailStart] != 0;
  return nox_FileFprintf(file, kSiteFormat, kOpener, name, _nox_ProcIDStr(), kind, kind[0] != 0 ? " " : "", stamp >> 16,
                         stamp & 0xFFFFul, repeat, text, site.line, static_cast<int>(site.file.headLength), path,
                         cut ? "..." : "", static_cast<int>(site.file.padWidth),
                         site.file.path != nullptr ? path + site.file.tailStart : "", trailer, trailer[0] != 0 ? "\n" : "");
}

// Copies the last part of source (at most limit bytes, from its first record opener on) to file.
void s_AlertLogCopyTail(const char *source, nox_File_t *file, int limit) {
  nox_File_t *from = nox_FileOpen(source, NOX_FILE_READ);
  if (from == nullptr) return;
  const int64_t size = nox_FileSizeEx(from, 0);
  if (size > 0) {
    const int n = size < limit ? static_cast<int>(size) : limit;
    char *buffer = new (std::nothrow) char[static_cast<size_t>(n)];
    bool found = true;
    if (buffer != nullptr && n < size) {
      found = false;
      if (nox_FileSeekEx(from, size - n, NOX_SEEK_SET, 0) == 0) {
        int previous = 0;
        for (int c = nox_FileGetcEx(from, 0); c != EOF; c = nox_FileGetcEx(from, 0)) {
          if (previous == '\t' && c == '=') {
            found = nox_FileSeekEx(from, -2, NOX_SEEK_CUR, 0) == 0;
            break;
          }
          previous = c;
        }
      }
    }
    if (buffer != nullptr && found) {
      const unsigned got = nox_FileReadEx(from, buffer, n, 0);
      if (got > 0) nox_FileWriteEx(file, buffer, static_cast<int>(got), 0);
    }
    delete[] buffer;
  }
  nox_FileCloseEx(from, 0);
}

// "Security" (either case of its first letter) within the first 27 characters of the text.
bool IsSecurityText(const char *text) {
  const size_t length = strnlen(text, 27);
  for (size_t i = 0; i + 6 <= length; ++i)
    if ((text[i] == 'S' || text[i] == 's') && std::memcmp(text + i + 1, "ecuri", 5) == 0) return true;
  return false;
}

}  // namespace

int _nox_LogAlert(const char *name, const char *text, const AlertLogSite *site) {
  if (!FileLayerStarted()) return 0;
  if (_nox_BusyThread(4, 1) != 0) return 0;
  if (name == nullptr) name = "";
  if (text == nullptr) text = "";
  const int outcome = _nox::GuardEntry(-1, [&] {
    int result = 0;
    const unsigned long stamp = nox_MsCount();
    bool created = false;
    nox_File_t *file = _nox_FileOpenAt(kAlertLog, __FILE__, __LINE__, NOX_FILE_WRITE | NOX_FILE_APPEND);
    if (file == nullptr) {
      file = _nox_FileOpenAt(kAlertLog, __FILE__, __LINE__, NOX_FILE_WRITE | NOX_FILE_APPEND | NOX_FILE_CREATE);
      created = file != nullptr;
    }
    if (file == nullptr || nox_FileLockChange(file, NOX_FILE_LOCK_EX | NOX_FILE_LOCK_WAIT) != 0) {
      result = -1;
    } else {
      if (nox_FileSizeEx(file, 0) > kMaxLogSize) {
        if (nox_FileResizeEx(file, 0, 0) == 0) {
          AlertLogSite note = {};
          nox_PathFormat(&note.file, __FILE__, 0, 64);
          note.line = __LINE__;
          note.kind = "LOGGING DATA OVERFLOW";
          note.repeat = "";
          note.trailer = "";
          if (WriteSite(file, "SERIOUS", stamp, "Exceeded maximum log-file size; truncated!", note) <= 0) result = -1;
          created = true;
        } else {
          result = -1;
        }
      }
      if (result == 0) {
        if (created && nox_FileClassifyEx(kHistory, 0) == NOX_FILE_CLASS_REGULAR)
          s_AlertLogCopyTail(kHistory, file, kHistoryLimit);
        result = site != nullptr ? WriteSite(file, name, stamp, text, *site) : WriteShort(file, name, stamp, text);
        if (result > 0 && text[0] != 0 && IsSecurityText(text)) {
          nox_File_t *history = nox_FileOpen(kHistory, NOX_FILE_WRITE | NOX_FILE_APPEND | NOX_FILE_CREATE);
          if (history != nullptr) {
            WriteShort(history, name, stamp, text);
            nox_FileCloseEx(history, 0);
          }
        }
      }
      if (nox_FileFlush(file) != 0) result = -1;
      if (nox_FileLockChange(file, 0) != 0) nox_LvlLog(-nox_LVL_SERIOUS, "Unlock /scsi0/tmp/AlertLog.txt failed!\n");
    }
    if (file != nullptr && nox_FileCloseEx(file, 0) != 0) result = -1;
    return result;
  });
  if (outcome <= 0) nox_LvlLog(-nox_LVL_SERIOUS, "Can't write out error-log text to log-file!\n");
  _nox_BusyThread(4, 0);
  return outcome;
}
