// The coding tables of the packed Varu-Ved log, built once per process from the frozen rows of
// varuved_tables.h, and the masks.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "nox_report.h"
#include "nox_sem.h"
#include "varuved_internal.h"
#include "varuved_tables.h"

namespace nox_varuved {
namespace {

constexpr char kUnit[] = "varuved_tables";

Tables g_tables;
nox_OneTimeInit_t g_once;
int g_result = -1;

uint8_t Flip(uint8_t e) { return e < 0x80 && isalpha(e) ? static_cast<uint8_t>(e ^ 0x20) : e; }

// Row search order: direct rows first (cheapest first), then the shifted ones.
constexpr int kSearch[] = {0, 5, 1, 6, 7, 8, 2, 4, 3, 9};

bool MakeCode(const uint8_t (&half)[10][16], int c, Code *code) {
  *code = Code{};
  for (int row : kSearch) {
    for (int col = 0; col < 16; ++col) {
      if (half[row][col] != c) continue;
      const uint8_t n = static_cast<uint8_t>(col);
      Code k{};
      switch (row) {
        case 0: k = {0, 0, 1, {n, 0, 0}}; break;
        case 1: k = {0, 0, 2, {0xE, n, 0}}; break;
        case 2: k = {0, 0, 3, {0xE, 0xF, n}}; break;
        case 4: k = {0, 1, 2, {0xF, n, 0}}; break;
        case 3: k = {0, 1, 3, {0xF, 0xE, n}}; break;
        case 5: k = {1, 0, 1, {static_cast<uint8_t>(n & 7), 0, 0}}; break;
        case 6: k = {1, 0, 2, {0xE, static_cast<uint8_t>(n & 7), 0}}; break;
        case 7: k = {1, 0, 2, {0x5, static_cast<uint8_t>(n & 7), 0}}; break;
        case 8: k = {1, 0, 2, {0xD, static_cast<uint8_t>(n & 7), 0}}; break;
        default: k = {1, 1, 2, {0x6, static_cast<uint8_t>(n & 7), 0}}; break;
      }
      // DEL sits in the shift row but is no letter: the shift is the way to it.
      if (c == 0x7F) k.shifted = 0;
      *code = k;
      return true;
    }
  }
  return false;
}

// Decodes one character's code the way the reader does; -1 when it does not give a character.
int DecodeCode(const uint8_t (&half)[10][16], const Code &code) {
  int row = 0;
  bool secondary = code.secondary != 0;
  for (int i = 0; i < code.count; ++i) {
    uint8_t e = half[secondary ? row + 5 : row][code.nibbles[i]];
    if (e < 0x80) return i + 1 == code.count ? e : -1;
    const int target = (e >> 4) & 7;
    if ((e & 15) != 0) return -1;
    row = target;
  }
  return -1;
}

int Build(int) {
  Tables &t = g_tables;
  for (int row = 0; row < 10; ++row) {
    for (int col = 0; col < 16; ++col) {
      const uint8_t e = kRows[row][col];
      t.rows[0][0][row][col] = e;
      t.rows[0][1][row][col] = Flip(e);
    }
  }
  // Variant B: space and newline trade places in both case sets.
  memcpy(t.rows[1], t.rows[0], sizeof t.rows[0]);
  for (auto &half : t.rows[1]) {
    for (auto &row : half) {
      for (uint8_t &e : row) {
        if (e == ' ') e = '\n';
        else if (e == '\n') e = ' ';
      }
    }
  }
  int faults = 0;
  for (int set = 0; set < 2; ++set) {
    for (int c = 0; c < 128; ++c) {
      Code &code = t.code[set][c];
      if (c < 32 && c != 0 && c != '\t' && c != '\n') {
        code = Code{};
        continue;
      }
      if (!MakeCode(t.rows[0][set], c, &code)) {
        nox_Assert(__LINE__, kUnit, "Missing one (or more) encoding(s)!");
        ++faults;
        continue;
      }
      Code closing = code;
      if (closing.secondary) closing.nibbles[closing.count - 1] |= 8;
      if (DecodeCode(t.rows[0][set], code) != c || DecodeCode(t.rows[0][set], closing) != c) ++faults;
    }
  }
  if (faults != 0) nox_Assert(__LINE__, kUnit, "Table!");

  auto fill = [](char (&table)[2][16], const char *group) {
    if (strlen(group) != 14) return false;
    for (int i = 0; i < 16; ++i) {
      const char c = i < 14 ? group[i] : ' ';
      table[0][i] = c;
      table[1][i] = static_cast<char>(Flip(static_cast<uint8_t>(c)));
    }
    return true;
  };
  bool groups = fill(t.first, kGen1First) && fill(t.second, kGen1Second) && fill(t.third, kGen1Third);
  if (strlen(kGen1Digits) == 14) {
    memcpy(t.digits, kGen1Digits, 14);
    t.digits[14] = t.digits[15] = ' ';
  } else {
    groups = false;
  }
  if (!groups) {
    nox_Assert(__LINE__, kUnit, "Bad shiftedStr!");
    ++faults;
  }
  g_result = faults == 0 ? 0 : -1;
  return g_result;
}

uint32_t ReadMaskSetting() {
  const char *text = getenv("NOX_VARUVED_MASK");
  if (text != nullptr && strlen(text) == 8) {
    bool hex = true;
    for (int i = 0; i < 8; ++i) hex = hex && isxdigit(static_cast<unsigned char>(text[i]));
    if (hex) {
      const uint32_t value = static_cast<uint32_t>(strtoul(text, nullptr, 16));
      if (value != 0) return value;
    }
  }
  return 0x5A3C96E1u;
}

}  // namespace

int TablesReady() {
  if (g_once.done) return g_result;
  const intptr_t token = _nox_OneTimeInitBegin(&g_once, Build);
  if (token == 0) return g_result;
  if (token == -1) return -1;
  // A failed build is not tried again: its report was made once.
  Build(0);
  _nox_OneTimeInitEnd(token, 0);
  return g_result;
}

const Tables &CodingTables() { return g_tables; }

uint32_t MaskOf(int selector) {
  static const uint32_t mask1 = ReadMaskSetting();
  return selector == 1 ? mask1 : 0;
}

}  // namespace nox_varuved
