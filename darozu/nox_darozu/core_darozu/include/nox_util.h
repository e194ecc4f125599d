// Utilities: a line buffer that carries printf output of any length through a fixed buffer,
// directory quotas, a string cache, the simulation query and colorant mixing.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "nox_export.h"
#include "nox_file.h"

// A line buffer; text has textSize + 1 bytes, the last always NUL.
typedef struct nox_PrintfBuf_t {
  char *text;
  int32_t textSize;
  uint32_t ownFlags;
  char *textEnd;
  int32_t produced;
  char *readPos;
} nox_PrintfBuf_t;

typedef struct nox_DirQuota_s nox_DirQuota_t;

// A cache of texts, one copy of each, so that cached texts compare by pointer: a bag of entries
// (root, count, comparison and its argument), initialised by nox_StringCacheInit.
#include "nox_trees.h"
typedef nox_Bag_t nox_StringCache_t;

struct _stat32;

#ifdef __cplusplus
static_assert(sizeof(nox_PrintfBuf_t) == 3 * sizeof(void *) + 16, "nox_PrintfBuf_t");
static_assert(sizeof(nox_StringCache_t) == 4 * sizeof(void *), "nox_StringCache_t: four words");
#endif

NOX_BEGIN_DECLS

// The line buffer.
NOX_API nox_PrintfBuf_t *nox_PrintfBufCreate(nox_PrintfBuf_t *record, char *buffer, int capacity);
NOX_API void nox_PrintfBufDestroy(nox_PrintfBuf_t *record);
NOX_API void nox_PrintfBufReset(nox_PrintfBuf_t *record);
NOX_API int nox_PrintfBufVerifyContext(const nox_PrintfBuf_t *record);
NOX_API int nox_VPrintfBuf(nox_PrintfBuf_t *record, const char *format, va_list args);
NOX_API int nox_FPrintfBuf(nox_PrintfBuf_t *record, const char *format, ...) __attribute__((format(printf, 2, 3)));
NOX_API int nox_PrintfBufReadNextLine(nox_PrintfBuf_t *record, char *destination, int filled, int capacity);
NOX_API int nox_PrintfBufBeginRefill(nox_PrintfBuf_t *record);
NOX_API int nox_PrintfBufEndRefill(nox_PrintfBuf_t *record);

// Directory quotas.
NOX_API nox_DirQuota_t *nox_DirQuota_Create(const char *directory, uint64_t limitBytes);
NOX_API void nox_DirQuota_Destroy(nox_DirQuota_t *quota);
NOX_API int nox_DirQuota_Add(nox_DirQuota_t *quota, const char *fileName, const struct _stat32 *status);
NOX_API int nox_DirQuota_Remove(nox_DirQuota_t *quota, const char *fileName, const struct _stat32 *status);
NOX_API int nox_DirQuota_Unlink(nox_DirQuota_t *quota, const char *fileName);
NOX_API int nox_DirQuota_Refresh(nox_DirQuota_t *quota);
NOX_API int nox_DirQuota_NoteCreation(int32_t *dirTime);
NOX_API int32_t nox_DirQuota_Empty(nox_DirQuota_t *quota);
NOX_API const char *nox_DirQuota_Path(nox_DirQuota_t *quota, const char *fileName);

// The string cache.
NOX_API void nox_StringCacheInit(nox_StringCache_t *cache);
NOX_API void nox_StringCacheEmpty(nox_StringCache_t *cache);
NOX_API const char *nox_StringCacheLookup(nox_StringCache_t *cache, const char *text);
NOX_API void nox_StringCacheDeleteStr(nox_StringCache_t *cache, const char *text);

// The setup parameters' diagnostics answer: (the reader object, news type, news data).
NOX_API int32_t DiagNews(void *context, uint32_t newsType, const void *data);

// Simulation and colorants. A recipe table holds up to four words (byte 1 C, 2 M, 3 Y) ended by
// 0; a pixel is eight bytes (byte 0 kept, 1..3 C, M, Y, 4..7 the extra colorants).
NOX_API int isSimulation(void);
// The discovery's answer to two words ("UPDL", "isSimulation" as text signatures): a pointer to
// the simulation flag, or 0.
NOX_API uintptr_t _hack_isBlahBlah(uint32_t word1, uint32_t word2);
NOX_API uint32_t nox_RunAddColorantsToCmy(const uint32_t *recipes, uint8_t *pixel);

NOX_END_DECLS
