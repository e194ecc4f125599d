// Named parameters and the ParamAccess helpers that are not built yet. Each answers its failure
// value (0: nothing delivered or taken; -1 for the field writers) (pending.h).
#include "int_darozu.h"
#include "pending.h"

int nox_DarozuParamLookup(int /*selector*/, void * /*buffer*/, int /*size*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_DarozuParamInstall(int /*selector*/, const void * /*data*/, int /*size*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int _nox_GetParamBuff(int /*needed*/, void ** /*buffer*/, int /*given*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int _nox_IntRet(int /*value*/, void * /*destination*/, int /*size*/, int /*minimum*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int _nox_BoolRet(int /*value*/, void * /*destination*/, int /*size*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int _nox_DataRet(const void * /*source*/, int /*sourceSize*/, void * /*destination*/, int /*size*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int _nox_DataSet(void * /*destination*/, int /*capacity*/, const void * /*source*/, int /*sourceSize*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int _nox_IntSet(int * /*out*/, const void * /*source*/, int /*sourceSize*/, int /*minimum*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int _nox_U32Set(uint32_t * /*out*/, const void * /*source*/, int /*sourceSize*/, int /*minimum*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int _nox_Bool8Set(uint8_t * /*out*/, const void * /*source*/, int /*sourceSize*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int _nox_DarozuInitSetInt0(int /*offset*/, int /*width*/, int /*value*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int _nox_InitFieldSetU8(nox_DarozuInit_t * /*record*/, uint8_t * /*field*/, int /*value*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int _nox_InitFieldSetU32(nox_DarozuInit_t * /*record*/, uint32_t * /*field*/, uint32_t /*value*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int _nox_U8SetDefault(uint8_t * /*field*/, int /*value*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

namespace _nox {

int I64Set(int64_t * /*out*/, const void * /*source*/, int /*sourceSize*/, int /*minimum*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int LvlSet(int * /*out*/, const void * /*source*/, int /*sourceSize*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

}  // namespace _nox
