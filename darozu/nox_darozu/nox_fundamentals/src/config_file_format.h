// The binary form of a configuration ("nox-cfg-bin"), described once for its writer and reader.
//
//   offset 0   11 bytes  magic "nox-cfg-bin", no terminator
//   offset 11  4 bytes   version 49 in the writer's byte order (this library writes little-endian;
//                        a reader tells a big-endian file by the version's reversed bytes)
//   offset 15            the group record of the saved group (the root is named "/")
//   last byte            0: the end of the top-level group list
//
//   group record: name length (1 byte, 1..32), name, key records, 0, group records of the
//                 subgroups, 0; both lists in case-insensitive name order
//   key record:   name length (1 byte, 1..32), name, type byte (public type 1..8, plus
//                 kNoDataBit for a key without data), then the value unless kNoDataBit is set:
//     1 u8ar, 2 Ascii, 3 u32ar, 8 EnumAscii: 4-byte size S, then S bytes (Ascii: the text and its
//       NUL; u32ar: S/4 numbers of 4 bytes; EnumAscii: the 4-byte selection offset, the texts
//       each with its NUL and an empty text)
//     4 u32, 5 Bool: the 4-byte value (a Bool as stored)
//     6 Float: one float text: 1 byte length L (at most kFloatTextMax), L characters, no NUL
//     7 f32ar: 4-byte size S (a multiple of 4), then S/4 float texts
//
// Every 4-byte number is in the file's byte order; bytes, texts and float texts are not swapped.
// Float texts are written "%.9g" in the "C" locale, which reads back to the same float; files
// written "%g" read as well.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "config_internal.h"
#include "nox_config.h"

namespace cfg_file {

constexpr char kMagic[] = "nox-cfg-bin";
constexpr size_t kMagicSize = sizeof kMagic - 1;
constexpr uint32_t kVersion = 49;
constexpr size_t kVersionOffset = kMagicSize;
constexpr size_t kHeaderSize = kVersionOffset + 4;
static_assert(kMagicSize == 11 && kHeaderSize == 15, "header of the binary form");

constexpr uint8_t kNoDataBit = 0x10;
constexpr uint8_t kEndOfList = 0;
constexpr uint32_t kNameMax = cfg_NAME_MAX;
constexpr uint32_t kValueMax = cfg_VALUE_MAX;
constexpr uint32_t kEnumAsciiMax = cfg_internal::kEnumAsciiMax;
constexpr uint32_t kNestingMax = cfg_internal::kNestingMax;
constexpr uint32_t kFloatTextMax = 31;
// The selection offset ahead of an EnumAscii list.
constexpr uint32_t kEnumSelectionSize = 4;

// "%.9g" of a float, in the "C" locale: at most 15 characters ("-1.17549435e-38").
constexpr int kFloatDigits = 9;

// Writes the float text of value with the given significant digits ("%.*g" in the "C" locale)
// into text (room for at least 32 bytes); its length, or -1 when it does not fit.
int FormatFloat(char *text, size_t room, double value, int digits);

// Reads a whole float text (terminated copy; leading blanks allowed, nothing after the number)
// in the "C" locale. false when it is not a number.
bool ParseFloat(const char *text, double *value);

// A parsed float text as the 32-bit float the key keeps; false when it does not fit 32 bits
// ("config entry lost precision").
bool NarrowFloat(double value, float *narrowed);

}  // namespace cfg_file
