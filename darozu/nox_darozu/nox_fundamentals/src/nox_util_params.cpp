// The parse state of the setup-parameter file (the ids a file may set, the values found) and the
// reading of one file into the library's named parameters.
#include <cstdlib>

#include "nox_darozu.h"
#include "nox_misc.h"
#include "nox_report.h"
#include "nox_stream.h"
#include "nox_task.h"

#include "int_darozu.h"
#include "nox_util_internal.h"

namespace {

#define UTIL_ASSERT(message) nox_Assert(__LINE__, "nox_util", (message))

constexpr int kStdioBufferSize = 320;

// Without a name table the parameter still gets a printable text, so the warning about a failed
// install works even when the constructor's lookups failed.
const char *ParamName(const _nox::SetupParamParse &parse, int id) {
  if (parse.paramNames == nullptr) return "<invalid>";
  return nox_EnumStrGet(id, parse.paramNames, 0, "<invalid>");
}

}  // namespace

namespace _nox {

/* ---- The parse state ---------------------------------------------------------------------- */

SetupParamParse::SetupParamParse()
    : allowed{}, sizes{}, paramNames(nullptr), paramPrefix(0), levelNames(nullptr), levelPrefix(0),
      allowedIds(nullptr), allowedCount(0), values{}, lastSlot(0), state(-1) {
  _nox_ParamList_t list = {nullptr, 0};
  // The lookup must return exactly the size of the list structure. Anything else, or a count
  // without ids, leaves an empty list, and then Store() refuses every id.
  if (nox_DarozuParamLookup(_nox_PARAM_SETTABLE_LIST, &list, sizeof list) != static_cast<int>(sizeof list) ||
      (list.ids == nullptr && list.count != 0) || list.count < 0) {
    UTIL_ASSERT("_nox_INTERNALS_PARAM_FILE_ALLOWED!");
    list = {nullptr, 0};
  }
  // The list index addresses `values` and `sizes`, so the count may not exceed their kSlots
  // entries.
  if (list.count > kSlots) {
    UTIL_ASSERT("");
    list.count = kSlots;
  }
  allowedIds = list.ids;
  allowedCount = list.count;
  // `allowed` is indexed by the id itself, `values` and `sizes` by the id's place in the list.
  // With the list {7, 12}, id 12 sets allowed[12] but keeps its value in values[1].
  for (int i = 0; i < allowedCount; ++i)
    if (allowedIds[i] >= 0 && allowedIds[i] < kSlots) allowed[allowedIds[i]] = 1;

  void *names = nullptr;
  // Table and prefix are kept or dropped together. The first lookup may have succeeded before the
  // second fails, hence the free; a kept table is freed by the destructor.
  if (nox_DarozuParamLookup(nox_DAROZU_PARAM_ENUM_STR, &names, -4) <= 0 ||
      nox_DarozuParamLookup(nox_DAROZU_PARAM_ENUM_COMMON_PFX, &paramPrefix, 4) <= 0) {
    UTIL_ASSERT("Param tbl!");
    std::free(names);
    names = nullptr;
    paramPrefix = 0;
  }
  paramNames = static_cast<char *>(names);
  void *levels = nullptr;
  if (nox_DarozuParamLookup(nox_DAROZU_LVL_LOG_ENUM_STR, &levels, -4) <= 0 ||
      nox_DarozuParamLookup(nox_DAROZU_LVL_LOG_ENUM_COMMON_PFX, &levelPrefix, 4) <= 0) {
    UTIL_ASSERT("Lvl-log tbl!");
    std::free(levels);
    levels = nullptr;
    levelPrefix = 0;
  }
  levelNames = static_cast<char *>(levels);
}

SetupParamParse::~SetupParamParse() {
  std::free(paramNames);
  std::free(levelNames);
}

// The search starts at the last hit and wraps around: with five ids and lastSlot 3 it tries 3, 4,
// 0, 1, 2. Lookups in list order thus end after a step or two.
int SetupParamParse::FindSlot(int id) {
  if (allowedCount <= 0) return -1;
  int start = (lastSlot >= 0 && lastSlot < allowedCount) ? lastSlot : 0;
  for (int k = 0; k < allowedCount; ++k) {
    int slot = (start + k) % allowedCount;
    if (allowedIds[slot] == id) {
      lastSlot = slot;
      return slot;
    }
  }
  return -1;
}

bool SetupParamParse::Store(int id, int32_t value, int size) {
  if (id < 0 || id >= kNameExpected || !allowed[id]) return false;
  int slot = FindSlot(id);
  if (slot < 0) {
    UTIL_ASSERT("");
    return false;
  }
  values[slot] = value;
  sizes[slot] = static_cast<uint8_t>(size);
  // Clearing the mark makes a second Store() for the same id return false, so the first value
  // stays.
  allowed[id] = 0;
  return true;
}

bool SetupParamParse::Install(int id) {
  if (allowedCount > 0 && allowedIds == nullptr) UTIL_ASSERT("");
  int slot = FindSlot(id);
  if (slot < 0) return false;
  // Size 0 means the file gave no value, which counts as success and leaves the parameter alone.
  if (sizes[slot] == 0) return true;
  return nox_DarozuParamInstall(id, &values[slot], sizes[slot]) > 0;
}

/* ---- Reading the file --------------------------------------------------------------------- */

int ReadSetupParamFile(const char *path, uint8_t *installed) {
  uint8_t bufferA[kStdioBufferSize];
  uint8_t bufferB[kStdioBufferSize];
  nox_Stream_t record;
  nox_Stream_t *stream =
      nox_StreamConstruct(nox_StreamProcsFILEStdIO(), &record, nullptr, nullptr, const_cast<char *>(path), bufferA,
                          bufferB, kStdioBufferSize, nox_STREAM_QUIET | nox_STREAM_FILE_STDIO_BUFFERED);
  // `*installed` is written only after a successful parse; on this and other failures the caller's
  // value stays.
  if (stream == nullptr) return -1;
  SetupParamParse parse;
  int result = nox_ParseForTokens(stream, s_SetupParamTokens, s_SetupParamDelimiters, &parse);
  // The end of the input after the header line is a complete file.
  if (result == NOX_PARSE_END && parse.state != -1) result = 0;
  if (nox_StreamDestruct(stream, nullptr, 0) == 0) UTIL_ASSERT("StreamDestroy failed!");
  // Values are installed only once the whole file has parsed, so a syntax error near its end
  // changes no parameter.
  if (result == 0) {
    *installed = 1;
    for (int i = 0; i < parse.allowedCount; ++i) {
      const int id = parse.allowedIds[i];
      // One refused value does not stop the rest; it only clears `*installed`, and the result
      // remains 0.
      if (parse.Install(id)) continue;
      nox_AssertWarn(__LINE__, "nox_util",
                     nox_AssertStr("@5:Failed to install setup parameter %s\n", ParamName(parse, id)));
      *installed = 0;
    }
  }
  return result;
}

}  // namespace _nox
