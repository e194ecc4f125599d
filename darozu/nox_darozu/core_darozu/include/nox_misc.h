// The core's general services (unit nox_misc): random numbers, number and text conversions, byte
// swaps, whole-file locks, compile-time facts and client information, enumeration name lists,
// the levelled log and its output functions, path display, minimum-period actions, CPU
// information and affinity, and the process queries (service, rights, debugger).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "nox_export.h"
#include "nox_report.h"
#include "nox_sem.h"

/* ---- Random numbers (MRG32k3a) ------------------------------------------------------------- */

// The generator's state: six integer values held in doubles. Each caller owns its state.
typedef struct nox_Random_s {
  double s10, s11, s12;
  double s20, s21, s22;
} nox_Random_t;

/* ---- Prefix-strings tables: compile-time facts and client information ---------------------- */

// One row of a prefix-strings table: {NULL, NULL} ends it, {NULL, sep} sets the separator,
// {text, sep} sets the prefix, any other row is a fact {name, value}.
typedef struct nox_PrefixStrings_s {
  const char *text;
  const char *second;
} nox_PrefixStrings_t;

// Where client information is looked up: a table (first row {NULL, ":"}) and its change count,
// which moves twice around every revision.
typedef struct nox_ClientInfoQuery_s {
  nox_PrefixStrings_t *table;
  uint32_t changeCount;
} nox_ClientInfoQuery_t;

// The entry asked for: "prefix:name", or the name alone when the prefix is empty.
typedef struct nox_ClientInfoKey_s {
  const char *prefix;
  const char *name;
} nox_ClientInfoKey_t;

// A caller's memory of its last answer; all zero is empty.
typedef struct nox_ClientInfoCache_s {
  const nox_PrefixStrings_t *table;
  uint32_t changeCount;
  const char *prefix;
  const char *name;
  const char *value;
} nox_ClientInfoCache_t;

/* ---- Path display ------------------------------------------------------------------------- */

// How to print a path within a width: "%-.*s%s%-*s" with (headLength, path, "..." when
// path[tailStart] is not NUL, padWidth, path + tailStart).
typedef struct nox_PathFormat_s {
  const char *path;
  uint32_t headLength;
  uint32_t tailStart;
  uint32_t padWidth;
} nox_PathFormat_t;

/* ---- Minimum-period actions --------------------------------------------------------------- */

// Lets an action run at most once per period. A zero-filled record is ready for use.
struct nox_MinPeriodic_s {
  uint32_t due;        // millisecond count from which the action may run again
  uint32_t remaining;  // time to due at the last test, which keeps the test right across wrap
  nox_OneTimeInit_t once;
  nox_Sem_t lock;  // recursive mutex, made on first use
  uint64_t count;  // requests since the action last ran, this one included
};

typedef int (*nox_MinPeriodicProc_t)(void *argument, nox_MinPeriodic_t *record);

/* ---- CPU information ---------------------------------------------------------------------- */

// One CPUID request and its answer. cpuType 0 asks for set-up, 1 executes. After leaf 0, ebx, edx
// and ecx hold the vendor text and terminator ends it.
typedef struct nox_CPUID_s {
  uint32_t cpuType;
  uint32_t leaf;
  uint32_t subleaf;
  uint32_t eax;
  uint32_t ebx;
  uint32_t edx;
  uint32_t ecx;
  uint8_t terminator;
} nox_CPUID_t;

// Indexes of the CPU table above the 64 logical-processor codes.
enum {
  nox_CPU_INFO_LOGICAL = 64,
  nox_CPU_INFO_PHYSICAL = 65,
  nox_CPU_INFO_PACKAGES = 66,
  nox_CPU_INFO_PROCESS_MASK = 67,
  nox_CPU_INFO_FEATURES = 68
};

// nox_CPUsGetAllowedMaskEx / nox_CPUsSetAllowedMaskEx flags.
#define nox_CPUS_WIDEN_PROCESS 1
#define nox_CPUS_PROCESS 2

/* ---- Reports: the procedure that a level chooses ------------------------------------------ */

// repeatCount 0 is a single report; otherwise the occurrences it stands for (all ones when the
// count no longer fits).
typedef int (*nox_ReportProc_t)(unsigned level, int line, uint32_t repeatCount, const char *file,
                                const char *message);

NOX_BEGIN_DECLS

NOX_API nox_Random_t *nox_Random_Start(nox_Random_t *state);
NOX_API double nox_Random_Unit(nox_Random_t *state);
NOX_API uint32_t nox_Random_Scaled(nox_Random_t *state, uint32_t n);
// Six big-endian words in state order.
NOX_API void nox_Random_Save(const nox_Random_t *state, uint32_t words[6]);
NOX_API void nox_Random_Load(nox_Random_t *state, const uint32_t words[6]);

// Text to number: 1 when the whole text was a number that fits, else 0.
NOX_API int nox_AsciiTou32(const char *text, uint32_t *value);
NOX_API int nox_AsciiToi32(const char *text, int32_t *value);
NOX_API int nox_AsciiToi16(const char *text, int16_t *value);
NOX_API int nox_AsciiToi8(const char *text, int8_t *value);
NOX_API int nox_AsciiTou32r(const char *text, uint32_t *value, unsigned radix);
NOX_API int nox_AsciiTou64r(const char *text, uint64_t *value, unsigned radix);
// Digits in radix 2^bitsPerDigit; 1, or 0 when the buffer is too small.
NOX_API int nox_u32toAscii(uint32_t value, char *buffer, int size, int bitsPerDigit);
NOX_API int nox_u64toAscii(uint64_t value, char *buffer, int size, int bitsPerDigit);
// Index of the highest set bit; -1 for 0.
NOX_API int nox_MaxLog2(uint32_t value);

NOX_API uint16_t _byteswap_ushort(uint16_t value);
NOX_API uint32_t _byteswap_ulong(uint32_t value);
NOX_API uint64_t _byteswap_uint64(uint64_t value);

// BSD-style lock of a whole run-time descriptor's file: 1 shared, 2 exclusive, +4 do not wait,
// 8 unlock. Not named flock: the C library owns that name in this process.
NOX_API int nox_flock(int fd, int operation);
NOX_API int nox_fflush(FILE *stream);
NOX_API int nox_IsAlpha(char c);
// Tree comparator for nodes followed by a pointer to {4-byte tag, name}: strcmp of the names.
NOX_API int s_CmpStructKeyNodes(const void *a, const void *b);

// Compile-time facts. NULL table: this build's. 0 written (-1 for an undefined fact), the size
// needed when the buffer is short (negative for an undefined fact), -2 not found, -3 bad call.
NOX_API int nox_CompileTimeQuery(const nox_PrefixStrings_t *table, const char *name, char *buffer,
                                 int size);
NOX_API int nox_CompileTimeTableGetNext(const nox_PrefixStrings_t *table, int index, char *buffer,
                                        int size);
NOX_API int nox_PrintCompileTimeQuery(const nox_PrefixStrings_t *table, const char *format,
                                      const char *name);

// Client information (NULL query: the library's, parameter 36).
NOX_API const char *nox_ClientInfoQuery(nox_ClientInfoQuery_t *query, nox_ClientInfoKey_t *key,
                                        nox_ClientInfoCache_t *cache);
// 0, -1 no table, -2 no such entry.
NOX_API int nox_ClientInfoRevise(nox_ClientInfoQuery_t *query, const nox_ClientInfoKey_t *key,
                                 const char *value);

// Enumeration name lists: NUL-terminated names in value order, ended by an empty name.
NOX_API int nox_EnumStrFindCommonPrefix(const char *list);
NOX_API int nox_EnumStrParse(const char *text, const char *list, int prefixLength, int ignoreCase);
NOX_API const char *nox_EnumStrGet(int index, const char *list, int prefixLength,
                                   const char *defaultText);

// Obsolete print entry points, kept for old clients.
NOX_API int nox_Printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
NOX_API int nox_Trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Levelled log. A negative level logs at its absolute value and keeps the record out of the
// alert log.
NOX_API int nox_LvlLog(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
NOX_API int _nox_OutDebug(const char *format, ...) __attribute__((format(printf, 1, 2)));
NOX_API int _nox_OutTrace(const char *format, ...) __attribute__((format(printf, 1, 2)));
NOX_API int _nox_OutPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
NOX_API int _nox_OutWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));
NOX_API int _nox_OutError(const char *format, ...) __attribute__((format(printf, 1, 2)));
NOX_API int _nox_OutSerious(const char *format, ...) __attribute__((format(printf, 1, 2)));
NOX_API int _nox_OutSysEvt(const char *format, ...) __attribute__((format(printf, 1, 2)));
NOX_API int _nox_OutFatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
NOX_API int _nox_OutCritical(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A performance record: level 7 unless the format begins with a level prefix.
NOX_API int _nox_PerfLog(const char *format, ...);
// The level name list (size 151, common prefix 8).
NOX_API const char *_nox_LogLvlEnumStrParams(int *size, int *prefixLength);
// Rebuilds the process identity text "host/program<suffix>: ".
NOX_API void _nox_SetProcIDStr(void);
// 0, or -1 for a NULL path or a maximum of 3 or less.
NOX_API int nox_PathFormat(nox_PathFormat_t *record, const char *path, uint32_t minimumWidth,
                           uint32_t maximumLength);
// Copies from the terminator backwards, so that a concurrent reader always meets a terminator.
NOX_API char *_nox_SafeStrCopy(char *destination, const char *source);

// Reports: the default alert title of a level ("Warning!", "Sys-Evt Error!"); its length or -1.
NOX_API int _nox_AlertTitleDefault(unsigned level, char *buffer, int size);
// The report procedure that the client's thresholds choose for a level.
NOX_API nox_ReportProc_t _nox_ReportProcForLvl(unsigned level);
NOX_API int _nox_AssertDialogReport(unsigned level, int line, uint32_t repeatCount, const char *file,
                                    const char *message);
NOX_API int _nox_AlertReport(unsigned level, int line, uint32_t repeatCount, const char *file,
                             const char *message);
NOX_API int _nox_LogReport(unsigned level, int line, uint32_t repeatCount, const char *file,
                           const char *message);

// Minimum-period actions: the action's result when it ran, 0 when held back, -1 on failure.
NOX_API int nox_MinPeriodicAction(nox_MinPeriodic_t *record, void *argument,
                                  nox_MinPeriodicProc_t action, uint32_t periodMs);
NOX_API int nox_MinPeriodicActionWait(nox_MinPeriodic_t *record, void *argument,
                                      nox_MinPeriodicProc_t action, uint32_t periodMs);
NOX_API int nox_MinPeriodicActionEx(nox_MinPeriodic_t *record, void *argument,
                                    nox_MinPeriodicProc_t action, uint32_t periodMs, int wait);
NOX_API void nox_MinPeriodic_Free(nox_MinPeriodic_t *record);

// CPU information and affinity masks.
NOX_API int nox_CPUID(nox_CPUID_t *record);
NOX_API uint64_t nox_CPUGetInfo(unsigned index);
NOX_API uint64_t nox_CPUsGetAllowedMask(void);
NOX_API uint64_t nox_CPUsGetAllowedMaskEx(int flags);
NOX_API int nox_CPUsSetAllowedMask(uint64_t mask);
NOX_API int nox_CPUsSetAllowedMaskEx(uint64_t mask, int flags);

// Process queries.
NOX_API int nox_IsService(void);
NOX_API int nox_HasAdminPrivs(void);
NOX_API int nox_CheckDebugger(void);
// Log records go to the debugger (non-zero) or to standard error; the previous choice.
NOX_API int nox_SetDebugger(int debugger);

NOX_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(nox_Random_t) == 48, "six doubles");
static_assert(sizeof(nox_PrefixStrings_t) == 16, "two text pointers");
static_assert(sizeof(nox_ClientInfoQuery_t) == 16, "table and change count");
static_assert(sizeof(nox_ClientInfoCache_t) == 40, "table, count, prefix, name, value");
static_assert(sizeof(nox_PathFormat_t) == 24, "path and three words");
static_assert(sizeof(nox_MinPeriodic_t) == 40, "period record");
static_assert(sizeof(nox_CPUID_t) == 32, "seven words and the terminator");
#endif
