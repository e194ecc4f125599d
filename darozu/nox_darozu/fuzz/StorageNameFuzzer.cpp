// libFuzzer entry of the storage name reader: whatever the text, parse_uri gives a URI or -1 and
// reads nothing past the text's NUL; a URI it gives has a name that fits the name buffer.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "sto_uri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The text sits at the very end of its block, so that a read past the NUL is caught.
  std::vector<char> text(size + 1);
  memcpy(text.data(), data, size);
  text[size] = '\0';
  const sto_Uri_t uri = parse_uri(text.data());
  char name[STO_NAME_SIZE];
  if (uri != STO_URI_INVALID) {
    uri_get_name(uri, name);
    if (memchr(name, '\0', sizeof name) == nullptr) __builtin_trap();
  }
  // The first eight bytes as a URI: every one has a name.
  if (size >= sizeof(sto_Uri_t)) {
    sto_Uri_t raw;
    memcpy(&raw, data, sizeof raw);
    uri_get_name(raw, name);
    if (memchr(name, '\0', sizeof name) == nullptr) __builtin_trap();
  }
  return 0;
}
