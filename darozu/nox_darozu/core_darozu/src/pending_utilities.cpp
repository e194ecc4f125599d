// Core utilities that are not built yet: random numbers, conversions, byte swaps, file locks,
// compile-time facts, client information and enumeration lists. Each answers its failure value
// (pending.h): 0 for the conversions, -3 for the fact queries, NULL for texts.
#include <cerrno>

#include "nox_darozu.h"
#include "pending.h"

nox_Random_t *nox_Random_Start(nox_Random_t * /*state*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

double nox_Random_Unit(nox_Random_t * /*state*/) {
  NOX_NOT_AVAILABLE();
  return 0.0;
}

uint32_t nox_Random_Scaled(nox_Random_t * /*state*/, uint32_t /*n*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

void nox_Random_Save(const nox_Random_t * /*state*/, uint32_t * /*words*/) { NOX_NOT_AVAILABLE(); }

void nox_Random_Load(nox_Random_t * /*state*/, const uint32_t * /*words*/) { NOX_NOT_AVAILABLE(); }

int nox_AsciiTou32(const char * /*text*/, uint32_t * /*value*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_AsciiToi32(const char * /*text*/, int32_t * /*value*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_AsciiToi16(const char * /*text*/, int16_t * /*value*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_AsciiToi8(const char * /*text*/, int8_t * /*value*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_AsciiTou32r(const char * /*text*/, uint32_t * /*value*/, unsigned /*radix*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_AsciiTou64r(const char * /*text*/, uint64_t * /*value*/, unsigned /*radix*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_u32toAscii(uint32_t /*value*/, char * /*buffer*/, int /*size*/, int /*bitsPerDigit*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_u64toAscii(uint64_t /*value*/, char * /*buffer*/, int /*size*/, int /*bitsPerDigit*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_MaxLog2(uint32_t /*value*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

uint16_t _byteswap_ushort(uint16_t /*value*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

uint32_t _byteswap_ulong(uint32_t /*value*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

uint64_t _byteswap_uint64(uint64_t /*value*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_flock(int /*fd*/, int /*operation*/) {
  NOX_NOT_AVAILABLE();
  errno = ENOSYS;
  return -1;
}

int nox_fflush(FILE * /*stream*/) {
  NOX_NOT_AVAILABLE();
  return EOF;
}


int s_CmpStructKeyNodes(const void * /*a*/, const void * /*b*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_CompileTimeQuery(const nox_PrefixStrings_t * /*table*/, const char * /*name*/,
                         char * /*buffer*/, int /*size*/) {
  NOX_NOT_AVAILABLE();
  return -3;
}

int nox_CompileTimeTableGetNext(const nox_PrefixStrings_t * /*table*/, int /*index*/,
                                char * /*buffer*/, int /*size*/) {
  NOX_NOT_AVAILABLE();
  return -3;
}

int nox_PrintCompileTimeQuery(const nox_PrefixStrings_t * /*table*/, const char * /*format*/,
                              const char * /*name*/) {
  NOX_NOT_AVAILABLE();
  return -3;
}

const char *nox_ClientInfoQuery(nox_ClientInfoQuery_t * /*query*/, nox_ClientInfoKey_t * /*key*/,
                                nox_ClientInfoCache_t * /*cache*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

int nox_ClientInfoRevise(nox_ClientInfoQuery_t * /*query*/, const nox_ClientInfoKey_t * /*key*/,
                         const char * /*value*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int nox_EnumStrFindCommonPrefix(const char * /*list*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_EnumStrParse(const char * /*text*/, const char * /*list*/, int /*prefixLength*/,
                     int /*ignoreCase*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

const char *nox_EnumStrGet(int /*index*/, const char * /*list*/, int /*prefixLength*/,
                           const char * /*defaultText*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

int nox_Printf(const char * /*format*/, ...) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_Trace(const char * /*format*/, ...) {
  NOX_NOT_AVAILABLE();
  return 0;
}
