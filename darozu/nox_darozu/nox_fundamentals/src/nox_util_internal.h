// Inside the utility unit: the parse state of the setup-parameter file, and the one object that
// reads that file when the library is loaded and answers the diagnostics survey about it.
#pragma once

#include <stdint.h>

#include "nox_news.h"
#include "nox_stream.h"

namespace _nox {

// What the setup-parameter grammar fills: the ids a file may set, the values found, and where
// the parse stands (-1 before the header line, 40 when a parameter name is expected, else the id
// whose value is expected).
class SetupParamParse {
 public:
  static constexpr int kSlots = 61;
  static constexpr int kNameExpected = 40;

  SetupParamParse();
  ~SetupParamParse();
  SetupParamParse(const SetupParamParse &) = delete;
  SetupParamParse &operator=(const SetupParamParse &) = delete;

  // The id's index in the allowed list, or -1.
  int FindSlot(int id);
  // Keeps a value for an id that the file may set and has not set yet.
  bool Store(int id, int32_t value, int size);
  // Installs the id's value, when the file gave one, as the library's named parameter.
  bool Install(int id);

  uint8_t allowed[kSlots];
  uint8_t sizes[kSlots];
  char *paramNames;
  int paramPrefix;
  char *levelNames;
  int levelPrefix;
  const int32_t *allowedIds;
  int32_t allowedCount;
  int32_t values[kSlots];
  int lastSlot;
  int state;
};

// Reads the setup-parameter file at path and, when it parses, installs its values; *installed
// tells whether every value was taken. 0, 1 (no header line), -1 (stream) or -2 (syntax).
int ReadSetupParamFile(const char *path, uint8_t *installed);

// The tokens of the setup-parameter file and the bytes that delimit them.
extern const nox_ParseToken_t s_SetupParamTokens[];
extern const char s_SetupParamDelimiters[];

class InitSetupParams : public nox::NewsConsumerObj {
 public:
  InitSetupParams();
  ~InitSetupParams() override;
  // Joins the news system for the diagnostics survey, unless it is connected already.
  void Attach();

  uint8_t enabled;
  uint8_t fileFound;
  uint8_t fileRead;
  uint8_t allInstalled;
  char paramPath[256];
};

}  // namespace _nox
