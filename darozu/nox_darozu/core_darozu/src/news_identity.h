// Consumer identities of the news service: the identity text "name,family", the keys the
// consumer order and the name index are built on, and the default priority of a family.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "nox_news.h"

namespace _nox {
namespace news {

constexpr size_t kIdentitySize = 64;  // identity text with its NUL

// A name or family: 3..31 characters of 32..127 without ',', first and last printable and
// non-blank.
inline bool ValidIdentityPart(const char *text) {
  if (text == nullptr) return false;
  const size_t length = strlen(text);
  if (length < 3 || length > 31) return false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c > 127 || c == ',') return false;
  }
  auto visible = [](unsigned char c) { return c > 32 && c < 127; };
  return visible(static_cast<unsigned char>(text[0])) && visible(static_cast<unsigned char>(text[length - 1]));
}

// Writes "name,family" into text (kIdentitySize bytes); false, leaving text empty, when either
// part breaks the rules.
inline bool IdentityText(const nox_NewsConsumer_t *consumer, char *text) {
  text[0] = '\0';
  if (consumer == nullptr || !ValidIdentityPart(consumer->name) || !ValidIdentityPart(consumer->family)) return false;
  const size_t nameLength = strlen(consumer->name);
  const size_t familyLength = strlen(consumer->family);
  memcpy(text, consumer->name, nameLength);
  text[nameLength] = ',';
  memcpy(text + nameLength + 1, consumer->family, familyLength + 1);
  return true;
}

// The first four characters, big-endian. Every identity text has at least seven characters.
inline uint32_t NameKey(const char *identity) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(identity);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The priority above the first three characters: consumers sort by priority, then by text.
inline uint32_t OrderKey(uint8_t priority, const char *identity) {
  return (uint32_t{priority} << 24) | (NameKey(identity) >> 8);
}

// Consumer order: (priority, identity text) byte-wise.
inline int CompareConsumers(uint8_t priorityA, const char *identityA, uint8_t priorityB, const char *identityB) {
  const uint32_t a = OrderKey(priorityA, identityA), b = OrderKey(priorityB, identityB);
  if (a != b) return a < b ? -1 : 1;
  return strcmp(identityA + 3, identityB + 3);
}

struct FamilyPriority {
  const char *prefix;
  uint8_t defaultPriority;
  uint8_t lowest;
  uint8_t highest;
};

// Searched in this order; the first row whose prefix ends at the family's end or at a ':' wins.
constexpr FamilyPriority kFamilyPriorities[] = {
    {"NOX/Darozu:Core", 10, 1, 19},          {"NOX Internals:KVRT", 20, 20, 20},
    {"NOX Internals:SE", 20, 20, 20},        {"NOX Internals:Alerts", 20, 20, 20},
    {"NOX/Darozu:Fundamentals", 30, 21, 39}, {"Halvo Fundamentals", 50, 41, 59},
    {"NOX Product:Bootup", 60, 60, 60},      {"Driver", 80, 80, 80},
    {"DLC", 130, 120, 139},                  {"UPDL:ACS", 130, 120, 139},
    {"UPDL:DLC", 130, 120, 139},             {"UPDL", 150, 140, 159},
    {"Minor", 240, 240, 240},
};

inline bool FamilyMatches(const char *family, const char *prefix) {
  const size_t length = strlen(prefix);
  return strncmp(family, prefix, length) == 0 && (family[length] == '\0' || family[length] == ':');
}

// The priority a consumer of this family gets when it asks for none; 255 for unknown families.
inline uint8_t DefaultPriority(const char *family) {
  for (const FamilyPriority &row : kFamilyPriorities)
    if (FamilyMatches(family, row.prefix)) return row.defaultPriority;
  return 255;
}

// An explicit priority is taken as it is. It is only suspect when a row whose range holds it
// names a prefix of the family that is followed by neither ':' nor the end, and no later row
// matches the family: the family is then most likely misspelled.
inline bool PrioritySuspect(const char *family, uint8_t priority) {
  const size_t rows = sizeof kFamilyPriorities / sizeof kFamilyPriorities[0];
  for (size_t i = 0; i < rows; ++i) {
    const FamilyPriority &row = kFamilyPriorities[i];
    if (priority < row.lowest || priority > row.highest) continue;
    if (strncmp(family, row.prefix, strlen(row.prefix)) != 0 || FamilyMatches(family, row.prefix)) continue;
    bool laterMatch = false;
    for (size_t j = i + 1; j < rows && !laterMatch; ++j) laterMatch = FamilyMatches(family, kFamilyPriorities[j].prefix);
    if (!laterMatch) return true;
  }
  return false;
}

}  // namespace news
}  // namespace _nox
