// The line buffer, directory quotas, the string cache, the simulation query and colorants.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_util.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

// Answers the line buffer, string cache, simulation and colorant calls with fixed values after
// naming the function to NotAvailable. Pointers come back as nullptr and most numbers as 0, while
// nox_PrintfBufReadNextLine and DiagNews give -1. The void functions have no answer, so the report
// is their only sign. No record or cache is changed, so the order of calls makes no difference.
nox_PrintfBuf_t *nox_PrintfBufCreate(nox_PrintfBuf_t *record, char *buffer, int capacity) {
  NotAvailable("nox_PrintfBufCreate");
  return nullptr;
}

void nox_PrintfBufDestroy(nox_PrintfBuf_t *record) {
  NotAvailable("nox_PrintfBufDestroy");
}

void nox_PrintfBufReset(nox_PrintfBuf_t *record) {
  NotAvailable("nox_PrintfBufReset");
}

int nox_PrintfBufVerifyContext(const nox_PrintfBuf_t *record) {
  NotAvailable("nox_PrintfBufVerifyContext");
  return 0;
}

// args is not consumed here; the caller that started it still owes the va_end.
int nox_VPrintfBuf(nox_PrintfBuf_t *record, const char *format, va_list args) {
  NotAvailable("nox_VPrintfBuf");
  return 0;
}

int nox_FPrintfBuf(nox_PrintfBuf_t *record, const char *format, ...) {
  NotAvailable("nox_FPrintfBuf");
  return 0;
}

// destination is not written and gets no NUL, so it must not be read as a string after -1.
int nox_PrintfBufReadNextLine(nox_PrintfBuf_t *record, char *destination, int filled, int capacity) {
  NotAvailable("nox_PrintfBufReadNextLine");
  return -1;
}

int nox_PrintfBufBeginRefill(nox_PrintfBuf_t *record) {
  NotAvailable("nox_PrintfBufBeginRefill");
  return 0;
}

int nox_PrintfBufEndRefill(nox_PrintfBuf_t *record) {
  NotAvailable("nox_PrintfBufEndRefill");
  return 0;
}

void nox_StringCacheInit(nox_StringCache_t *cache) {
  NotAvailable("nox_StringCacheInit");
}

void nox_StringCacheEmpty(nox_StringCache_t *cache) {
  NotAvailable("nox_StringCacheEmpty");
}

// text is not stored, so a second lookup of the same text gives nullptr again.
const char *nox_StringCacheLookup(nox_StringCache_t *cache, const char *text) {
  NotAvailable("nox_StringCacheLookup");
  return nullptr;
}

void nox_StringCacheDeleteStr(nox_StringCache_t *cache, const char *text) {
  NotAvailable("nox_StringCacheDeleteStr");
}

int32_t DiagNews(void *context, uint32_t newsType, const void *data) {
  NotAvailable("DiagNews");
  return -1;
}

// 0 reads as a plain no; only the report tells it from a real answer.
int isSimulation(void) {
  NotAvailable("isSimulation");
  return 0;
}

uint32_t _hack_isBlahBlah(uint32_t text1, uint32_t text2) {
  NotAvailable("_hack_isBlahBlah");
  return 0;
}

// pixel keeps its values, since no recipe is applied.
uint32_t nox_RunAddColorantsToCmy(const uint32_t *recipes, uint8_t *pixel) {
  NotAvailable("nox_RunAddColorantsToCmy");
  return 0;
}
