// The library's string toolkit: ASCII classification, the upper-case and simplify tables, a line
// wrapper, string arrays, re-entrant tokenisers, comparisons and searches that tolerate NULL and
// can ignore case or stop at a bound, copies with several truncation conventions (one of them
// safe for Shift_JIS double-byte text), a byte-sequence search, an in-place rotation and a
// sscanf that takes a va_list.
//
// Text is 8-bit and classified by byte value as in the "C" locale; nothing here sets a locale.
// Only the duplicates, the string arrays and long scanf formats allocate (malloc/free).
// Argument faults are reported through nox_Assert and the call goes on with its neutral result.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include "nox_export.h"
#include "nox_report.h"

// A counted text: text[length] is its terminator.
typedef struct nox_StringInfo_t {
  char *text;
  uint32_t length;
} nox_StringInfo_t;

typedef struct nox_StringConstInfo_t {
  const char *text;
  uint32_t length;
} nox_StringConstInfo_t;

// Flags of a string array. Callers pass the first three; nox_StringArrayInit adds the last two.
#define STRING_ARRAY_UPCASE 0x01u         // texts are upper-cased as they are copied in
#define STRING_ARRAY_PRESET 0x02u         // every entry has its (empty) string from the start
#define STRING_ARRAY_SPARSE 0x04u         // an entry gets its own malloc at its first write
#define STRING_ARRAY_OWNS_POINTERS 0x08u  // the pointer array was allocated by the library
#define STRING_ARRAY_OWNS_CHARS 0x10u     // the character block was allocated by the library

// A string array; the caller owns the record. A NULL entry is empty. With stringSize 0 every
// string is allocated to fit its text; otherwise each holds stringSize bytes with its
// terminator, either in one character block or (sparse) in a block of its own.
typedef struct nox_StringArray_t {
  char **strings;
  char *stringCharsMem;
  uint32_t count;
  uint32_t used;
  uint16_t stringSize;
  uint16_t flags;
} nox_StringArray_t;

// The failures of nox_StringArrayCopyList.
#define STRING_ARRAY_BAD_ARGS (-999)
#define STRING_ARRAY_NO_MEMORY (-9999)

NOX_BEGIN_DECLS

// ASCII classes; a byte 0x80-0xFF belongs to none.
NOX_API bool nox_IsDigit(char c);
NOX_API bool nox_IsUpper(char c);
NOX_API bool nox_IsLower(char c);
NOX_API char nox_ToUpper(char c);
NOX_API char nox_ToLower(char c);
// Space, NUL and every control character 0x00-0x1F (not 0x7F, nothing above it).
NOX_API bool nox_IsSpace(char c);

// Start (phase nonzero) builds the upper-case and simplify tables; stop leaves them valid. The
// tables are also built by their first use. Gives 0.
NOX_API int _nox_StringsSysStartStop(int phase);

// Copies through the upper-case or the simplify table (upper case; TAB, LF, CR and printable
// ASCII kept; every other byte shown as 0x1A) into size bytes, the rest of them zeroed. 1 when
// the text fitted with its terminator, 0 when it was cut (still terminated).
NOX_API int nox_StrNUpCaseCopy(char *dst, const char *src, unsigned size);
NOX_API int nox_StrNSimplifyCopy(char *dst, const char *src, unsigned size);

// Fills line (size bytes) with the next line of text, broken after '-' or '/', before white
// space, or after punctuation when it must be; gives where the rest begins, or NULL when the
// text is used up. A line of width w needs w + 1 bytes.
NOX_API const char *nox_StringLineWrap(const char *text, char *line, unsigned size);

NOX_API int nox_StringArrayInit(nox_StringArray_t *array, unsigned count, unsigned stringSize,
                                char **strings, char *stringCharsMem, unsigned flags);
// Copies list (up to its first NULL, at most n entries when n >= 0) into the entries from first
// on: the number copied, STRING_ARRAY_BAD_ARGS, or STRING_ARRAY_NO_MEMORY / minus the number
// copied when an allocation failed.
NOX_API int nox_StringArrayCopyList(nox_StringArray_t *array, unsigned first, const char **list,
                                    int n);
NOX_API int nox_StringArrayClearEntry(nox_StringArray_t *array, unsigned index);
// Clears every entry: 0, or how many of the used entries could not be found (-1 for no array).
NOX_API int nox_StringArrayEmpty(nox_StringArray_t *array);
// Releases everything and zeroes the record.
NOX_API void nox_StringArrayFree(nox_StringArray_t *array);

// The next token of text (at most n characters of it) between bytes of delims, terminated in
// place; *cursor is where the next search starts (NULL before the first call and after the
// last token; a set cursor takes precedence over text). NULL when no token is left.
NOX_API char *nox_StrNTok_R(char *text, unsigned n, const char *delims, char **cursor);
NOX_API char *nox_StrTok_R(char *text, const char *delims, char **cursor);

// Comparisons with NULL ordered first. The first two give the library's result as it comes;
// the bounded ones compare signed bytes and give exactly -1, 0 or 1.
NOX_API int nox_StrCmp(const char *a, const char *b);
NOX_API int nox_StrICmp(const char *a, const char *b);
NOX_API int nox_StrNCmp(const char *a, const char *b, int n);
NOX_API int nox_StrNICmp(const char *a, const char *b, int n);

// Searches; each result points into the searched text.
NOX_API char *_nox_StrNChr(char *s, char c, unsigned n);
NOX_API const char *_nox_StrIChr(const char *s, char c);
NOX_API const char *_nox_StrNIChr(const char *s, char c, int n);
NOX_API char *_nox_StrNStrL(char *text, unsigned n, const char *pattern, unsigned patternLength);
// The first place from which the whole rest of text equals pattern ignoring case: text must end
// with the pattern.
NOX_API const char *_nox_StrIStr(const char *text, const char *pattern);
NOX_API const char *_nox_StrNIStr(const char *text, int n, const char *pattern);
// The first place within n characters where the first patternMax characters of pattern stand,
// ignoring case.
NOX_API const char *_nox_StrNIStrN(const char *text, int n, const char *pattern, int patternMax);
NOX_API const char *nox_MemMem(const char *buffer, const char *pattern, unsigned bufferLength,
                               unsigned patternLength);

NOX_API int _nox_StrNLen(const char *s, int max);
NOX_API char *nox_StrDup(const char *s);
NOX_API char *nox_StrNDup(const char *s, int max);

// NULL-tolerant forms of the C copies: a NULL destination or source does nothing.
NOX_API char *nox_StrCpy(char *dst, const char *src);
NOX_API char *nox_StrNCpy(char *dst, const char *src, unsigned n);
NOX_API char *nox_StrCat(char *dst, const char *src);
NOX_API char *nox_StrNCat(char *dst, const char *src, unsigned n);
// Appends within a destination of size bytes (first terminated at size - 1): 1 when the
// appended text fitted, 0 when it was cut.
NOX_API int nox_StrNConcat(char *dst, const char *src, unsigned size);
// At most size - 1 characters and a terminator; gives strlen(src) (size or more means cut).
NOX_API unsigned nox_StrLCpy(char *dst, const char *src, unsigned size);
// Appends within size bytes; gives the length now in dst (size when dst had no terminator).
NOX_API unsigned nox_StrLCat(char *dst, const char *src, unsigned size);
// The list's strings (up to a NULL entry, at most n when n > 0) joined, or NUL-separated with
// flags bit 0; gives the length the whole list needs (size or more means it was cut).
NOX_API int nox_StrLCatList(char *buffer, int size, const char **list, int n, unsigned flags);
// Bounded copy of Shift_JIS text that never splits a double-byte character.
NOX_API char *nox_StrNCpyK(char *dst, const char *src, unsigned size);

// Rotates length bytes left by k in place (a negative k counts from the end).
NOX_API char *nox_StringRotate(char *buffer, unsigned length, int k);

// sscanf with a va_list, for formats of any number of conversions; %n gives the position in the
// whole text. The number of values assigned, or EOF when the input ended before the first.
NOX_API int _nox_VSScanF(const char *text, const char *format, va_list args);
// The same over at most textMax characters of text.
NOX_API int _nox_VSNScanF(const char *text, int textMax, const char *format, va_list args);

NOX_END_DECLS

// The C library's toupper of the byte value c & 0xFF.
static inline int _nox_ToUpperChar(int c) {
  c &= 0xFF;
  return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

static inline int nox_StrLen(const char *s) {
  if (s == NULL) {
    nox_Assert(__LINE__, "nox_strings", "");
    return 0;
  }
  size_t n = strlen(s);
  if (n > 0x7FFFFFFF) {
    nox_Assert(__LINE__, "nox_strings", "nox_size_t2int(): overflow");
    return 0x7FFFFFFF;
  }
  return (int)n;
}

// strncpy that always terminates: 1 when the text fitted, 0 when it was cut.
static inline int nox_StrNCopy(char *dst, const char *src, unsigned n) {
  if (dst == NULL || src == NULL || n == 0) {
    nox_Assert(__LINE__, "nox_strings", "nox_StrNCopy(): bad parameter(s)!");
    return 0;
  }
  size_t length = strnlen(src, n);
  memcpy(dst, src, length);
  if (length < n) {
    memset(dst + length, 0, n - length);  /* padded as strncpy pads */
    return 1;
  }
  dst[n - 1] = 0;
  return 0;
}
