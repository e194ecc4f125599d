// Packs a text for the library's packed memory texts (format 6) and prints it as C bytes, one
// record, for an #include inside an array. Run by hand after the library is built:
//
//   g++ -std=c++17 -I ../core_darozu/include -I ../../../platform/win32/include varuved_pack.cpp
//       -L <build>/darozu/nox_darozu -lnox_darozu -Wl,-rpath,<build>/darozu/nox_darozu -o /tmp/varuved_pack
//   /tmp/varuved_pack "the text" > ../core_darozu/src/varuved_warning.inc
//
// A packed text in memory starts in the upper case set and a log file in the lower one, so the
// text is written to a packed log with the case of its letters flipped and the file's body is
// the packed text.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "nox_varuved.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: varuved_pack TEXT\n");
    return 2;
  }
  std::string flipped = argv[1];
  for (char &c : flipped)
    if (isalpha(static_cast<unsigned char>(c))) c = static_cast<char>(c ^ 0x20);
  char path[] = "/tmp/varuved_packXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 1;
  const nox_VaruVedLogFormat_t format = {6, 0, 0, 0};
  nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path, &format, 0);
  if (log == nullptr || nox_VaruVedLogString(log, flipped.c_str(), 0) < 0 || nox_VaruVedLogComplete(log, 0) != 0) return 1;
  FILE *file = fopen(path, "rb");
  if (file == nullptr) return 1;
  fseek(file, NOX_TELOG_HEADER_SIZE, SEEK_SET);
  int c, n = 0;
  while ((c = fgetc(file)) != EOF) printf("0x%02X,%s", c, ++n % 12 == 0 ? "\n" : " ");
  printf("\n");
  fclose(file);
  remove(path);
  return 0;
}
