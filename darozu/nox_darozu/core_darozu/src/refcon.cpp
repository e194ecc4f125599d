// Data holders and survey reference contexts: nox::CDataMgr owns one block described by a
// nox_DataSpec_t and runs its procedures so that nothing they throw escapes; _nox::C_RefCon is
// the survey reference context that holds such a block; nox_SurveyRefCon is their base, found in
// a survey's tree by its name key.
#include <stdlib.h>
#include <string.h>

#include "nox_news.h"
#include "nox_task.h"

#define REFCON_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

struct BlockCall {
  nox_DataProc_t proc;
  void *context;
  void *data;
};

int32_t ForwardBlockCall(void *argument) {
  const BlockCall *call = static_cast<const BlockCall *>(argument);
  if (call == nullptr || call->proc == nullptr || call->data == nullptr) {
    REFCON_ASSERT("");
    return 0;
  }
  call->proc(call->context, call->data);
  return 0;
}

// Runs a procedure of a data description on the block: 0 when it returned, the thrown value (-1
// for 0) when a library throw or a C++ exception ended it, 4 when the catching itself failed;
// without procedure or block, the number of the two that are missing.
int RunOnBlock(nox_DataProc_t proc, void *context, void *data) {
  if (proc == nullptr || data == nullptr) return (proc == nullptr ? 1 : 0) + (data == nullptr ? 1 : 0);
  BlockCall call = {proc, context, data};
  nox_CatchResult_t result = {0, 0};
  switch (_nox_CatchAllExceptions(&result, ForwardBlockCall, &call, 1)) {
    case 0:
      return 0;
    case 1:
    case 2:
      return result.value != 0 ? result.value : -1;
    default:
      return 4;
  }
}

}  // namespace

namespace nox {

bool CDataMgr::SpecValid(const nox_DataSpec_t *desc) {
  return desc != nullptr && desc->size != 0 && desc->construct != nullptr && desc->destroy != nullptr;
}

CDataMgr::CDataMgr(const nox_DataSpec_t &desc) : destroyProc(nullptr), context(nullptr), data(nullptr) {
  if (!SpecValid(&desc)) {
    nox_AssertSometimes(nullptr, 0, nox_LVL_FATAL, __LINE__, __FILE_NAME__, "CDataMgr() c'tor failed");
    throw -1;
  }
  destroyProc = desc.destroy;
  context = desc.context;
}

CDataMgr::~CDataMgr() {
  if (data == nullptr) return;
  if (RunOnBlock(destroyProc, context, data) != 0) REFCON_ASSERT("_DestructMem(): Illegal exception thrown!");
  free(data);
  data = nullptr;
}

void *CDataMgr::Data() { return data; }

int CDataMgr::_Alloc(const nox_DataSpec_t &desc) {
  if (!SpecValid(&desc) || data != nullptr) {
    REFCON_ASSERT("Bad caller!");
    if (data != nullptr) return -1;
  }
  data = malloc(desc.size);
  return data != nullptr ? 0 : -1;
}

}  // namespace nox

nox_SurveyRefCon::nox_SurveyRefCon(const char *text, uint32_t refConId) : nameBuf(), id(refConId), name(nameBuf) {
  if (text != nullptr) {
    const size_t length = strlen(text);
    if (length >= sizeof nameBuf) REFCON_ASSERT("");  // cut to the buffer
    const size_t kept = length < sizeof nameBuf ? length : sizeof nameBuf - 1;
    memcpy(nameBuf, text, kept);
    nameBuf[kept] = '\0';
  }
  key = _nox_StringSigValue(nameBuf);
}

nox_SurveyRefCon::~nox_SurveyRefCon() {
  if (!IsFree()) REFCON_ASSERT("Survey refCon still active!");
}

namespace _nox {

C_RefCon::C_DataWrap::C_DataWrap(const nox_DataSpec_t &desc) : nox::CDataMgr(desc) {
  if (_Alloc(desc) != 0) {
    nox_AssertSometimes(nullptr, 0, nox_LVL_FATAL, __LINE__, __FILE_NAME__, "Mem alloc failed!");
    throw -1;
  }
  const int result = RunOnBlock(desc.construct, desc.context, data);
  if (result != 0) REFCON_ASSERT(nox_AssertStr("Illegal exception %d thrown!", result));
}

C_RefCon::C_DataWrap::~C_DataWrap() = default;

C_RefCon::C_RefCon(const nox_DataSpec_t &desc, const char *text, uint32_t refConId)
    : nox_SurveyRefCon(text, refConId), mgr(desc) {}

C_RefCon::~C_RefCon() = default;

}  // namespace _nox

namespace nox {
namespace tasksafe {

_BSTRoot::_BSTRoot(nox_BSTCompare_t compare, uint32_t flags) {
  try {
    Create(compare, flags);
  } catch (int code) {
    nox_AssertSometimes(nullptr, 0, nox_LVL_ERROR, __LINE__, __FILE_NAME__, "tasksafe::BSTRoot: nox_BSTCreate() failed!");
    throw code;
  }
}

_BSTRoot::~_BSTRoot() = default;

}  // namespace tasksafe
}  // namespace nox
