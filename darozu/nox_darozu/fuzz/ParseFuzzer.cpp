// libFuzzer entry of the stream parsers: whatever the bytes, the comment skipper, the
// setup-parameter grammar and the keyword lists give only their documented results and never
// read past the data (the data is an exact heap copy, so ASan sees any over-read).
//
// Input: byte 0 chooses (0: comment skipper, 1: skipper after a taken "/", 2: the setup-parameter
// grammar, 3: keyword list), the rest is the text.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "nox_stream.h"
#include "nox_util_internal.h"

namespace {

int Parse(int mode, std::vector<uint8_t> &bytes) {
  nox_Stream_t record{};
  nox_Stream_t *stream = nox_StreamConstruct(nox_StreamProcs1Block(), &record, nullptr, nullptr, nullptr,
                                             bytes.data(), nullptr, static_cast<uint32_t>(bytes.size()),
                                             nox_STREAM_QUIET);
  if (stream == nullptr) return 0;
  int result = 0;
  if (mode <= 1) {
    if (mode == 1) ++stream->cur;
    result = nox_ParseSkipCComment(stream, mode);
    if (result != 0 && result != 3 && result != -1 && result != -2) abort();
  } else {
    _nox::SetupParamParse parse;
    result = nox_ParseForTokens(stream, _nox::s_SetupParamTokens, _nox::s_SetupParamDelimiters, &parse);
    if (result < -2 || result > 3 || result == 2) abort();
    if (parse.state < -1 || parse.state > 40) abort();
  }
  nox_StreamDestruct(stream, nullptr, 0);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int mode = data[0] % 4;
  if (mode == 3) {
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    static const nox_ArgListEntry_t list[] = {{"Y[ES]", 1}, {"ENAB[LE]", 2}, {"A[B]C", 3}, {"Q", 4}, {nullptr, 0}};
    const int32_t value = nox_ArgListFind(text.c_str(), list, -9);
    if (value != -9 && (value < 1 || value > 4)) abort();
    const int b = nox_AsciiToBool(text.c_str());
    if (b < -1 || b > 1) abort();
    return 0;
  }
  std::vector<uint8_t> bytes(data + 1, data + size);
  Parse(mode, bytes);
  return 0;
}
