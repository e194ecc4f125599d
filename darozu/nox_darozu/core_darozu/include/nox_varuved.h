// The Varu-Ved log: an append-only log file of text records, stored plainly (each record followed
// by a form feed) or packed as 4-bit codes, optionally masked, rotated into numbered backups. A
// reader opens such a file, or a packed text held in memory, and returns its records one by one.
// The log object is the library's; callers hold its pointer.
#pragma once

#include <stdint.h>

#include "nox_export.h"

typedef struct nox_VaruVedLog_s nox_VaruVedLog_t;

// The file's 16-byte header: "HalvoL0G", 0xB3AFC000 (little-endian), format byte, 0, mask
// selector (0 or 1), 0; the body follows.
#define NOX_TELOG_MAGIC "HalvoL0G"
#define NOX_TELOG_SIGNATURE 0xB3AFC000u
#define NOX_TELOG_HEADER_SIZE 16

// Format of a new log: format byte 0 (plain) or 6 (packed), mask selector 0 or 1; bytes 1 and 3
// must be 0 or 1 and have no effect.
typedef struct nox_VaruVedLogFormat_t {
  uint8_t format;
  uint8_t reserved1;
  uint8_t mask;
  uint8_t reserved3;
} nox_VaruVedLogFormat_t;

// Create flags; bits 2-4 hold the number of numbered backups kept (0..7).
#define NOX_TELOG_MUTEX 0x01u
#define NOX_TELOG_AUTOFLUSH 0x02u
#define NOX_TELOG_BACKUP_COUNT(n) (((uint32_t)(n) & 7u) << 2)
#define NOX_TELOG_OPEN_AS_NEEDED 0x20u
// Open flag: the first argument of nox_VaruVedLogOpen is a nox_VaruVedLogMemSource_t.
#define NOX_TELOG_MEMORY_SOURCE 0x40u
// Call flag of nox_VaruVedLogString: flush after this string.
#define NOX_TELOG_FLUSH 0x02u

// Parameters of nox_VaruVedLogParamInstall / nox_VaruVedLogParamLookup.
#define NOX_TELOG_PARAM_IS_WRITER 0
#define NOX_TELOG_PARAM_OPEN_AS_NEEDED 1
#define NOX_TELOG_PARAM_AUTOFLUSH 2
#define NOX_TELOG_PARAM_BACKUP_COUNT 3
#define NOX_TELOG_PARAM_MAX_SIZE 4

// A packed text in memory to read; owned by the caller, it must outlive the reader.
typedef struct nox_VaruVedLogMemSource_t {
  int32_t pos;
  const void *data;
  int32_t size;
  uint8_t format;
  uint8_t swapNibbles;
} nox_VaruVedLogMemSource_t;

// The input or output procedure of a log: (source, buffer, n) -> bytes transferred.
typedef int32_t (*nox_VaruVedLogIOProc_t)(void *source, void *buffer, int32_t n);

#ifdef __cplusplus
static_assert(sizeof(nox_VaruVedLogFormat_t) == 4, "nox_VaruVedLogFormat_t");
static_assert(sizeof(nox_VaruVedLogMemSource_t) == 2 * sizeof(void *) + 8, "nox_VaruVedLogMemSource_t");
#endif

NOX_BEGIN_DECLS

// Writers.
NOX_API nox_VaruVedLog_t *nox_VaruVedLogCreateEx(const char *path, const nox_VaruVedLogFormat_t *format,
                                                 uint32_t flags);
NOX_API int nox_VaruVedLogString(nox_VaruVedLog_t *log, const char *text, uint32_t flags);
NOX_API int nox_VaruVedLogSimpleString(nox_VaruVedLog_t *log, const char *text);
NOX_API int nox_VaruVedLogFlush(nox_VaruVedLog_t *log);
NOX_API int nox_VaruVedLogParamInstall(nox_VaruVedLog_t *log, int param, uint32_t value);
NOX_API int nox_VaruVedLogComplete(nox_VaruVedLog_t *log, int code);
NOX_API int _s_CritLog2(void);

// Writers and readers.
NOX_API int64_t nox_VaruVedLogAccessed(nox_VaruVedLog_t *log, int bytes);
NOX_API int nox_VaruVedLogState(nox_VaruVedLog_t *log);
NOX_API uint32_t nox_VaruVedLogParamLookup(nox_VaruVedLog_t *log, int param);
NOX_API int nox_VaruVedLogBeginIO(nox_VaruVedLog_t *log);
NOX_API int nox_VaruVedLogEndIO(nox_VaruVedLog_t *log);

// Readers.
NOX_API nox_VaruVedLog_t *nox_VaruVedLogOpen(const void *pathOrSource, uint32_t flags);
NOX_API int nox_VaruVedLogReadString(nox_VaruVedLog_t *log, char *buffer, int size);
NOX_API int nox_VaruVedLogClose(nox_VaruVedLog_t *log, int code);

// Packed texts in memory: the first record of a packed text, and the library's warning text.
NOX_API int UnpkEnd(char *destination, int size, const void *packed, int packedSize, int format);
NOX_API const char *_nox_GetWarnStr(void);

NOX_END_DECLS

#ifdef __cplusplus
namespace _nox {

// A reader of a packed text in memory.
class NOX_API UnpkReader {
 public:
  UnpkReader(const void *data, int size, int format);
  ~UnpkReader();
  int Close();
  int Read(char *buffer, int size);
  int MatchPrefix(const char *text);
  int ReadList(int count, char **buffers, int fixedLength);

 private:
  UnpkReader(const UnpkReader &);
  UnpkReader &operator=(const UnpkReader &);

  nox_VaruVedLogMemSource_t source_;
  nox_VaruVedLog_t *reader_;
  int result_;
};

}  // namespace _nox
#endif
