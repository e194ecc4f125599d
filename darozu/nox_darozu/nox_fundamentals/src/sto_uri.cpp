// Storage names: packing the address of a stored object into one 64-bit value, its short text
// name, and reading such a name back.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nox_report.h"
#include "sto_uri.h"

namespace {

const char kUnit[] = "sto_uri";

// Bit positions of the fields.
constexpr unsigned kSpaceShift = 0;
constexpr unsigned kIdShift = 16;
constexpr unsigned kTypeShift = 38;
constexpr unsigned kSubspaceShift = 47;
constexpr unsigned kComponentShift = 48;

// Kinds of type.
constexpr uint32_t kKindMask = 0xF0u;
constexpr uint32_t kRasterM = 0x10u;   // "rtm"
constexpr uint32_t kRasterP = 0x20u;   // "rtp"
constexpr uint32_t kEphemeral = 0x30u;
constexpr uint32_t kTicket = 0x31u;
constexpr uint32_t kSpool = 0x40u;
constexpr uint32_t kColourMask = 0x0Fu;

// Each part of a name holds at most 14 characters.
constexpr size_t kPartSize = 15;

// A value that does not fit its field is reported and cut to the field's width, so that it never
// spills into the neighbouring fields.
uint64_t Checked(uint32_t value, uint32_t max, int line, const char *report) {
  if (value > max) nox_Assert(line, kUnit, report);
  return value & max;
}

sto_Uri_t Replace(sto_Uri_t uri, uint64_t value, uint64_t max, unsigned shift) {
  return (uri & ~(max << shift)) | (value << shift);
}

bool IsRaster(uint32_t type) {
  const uint32_t kind = type & kKindMask;
  return kind == kRasterM || kind == kRasterP;
}

const char *ColourPart(uint32_t type) {
  switch (type & kColourMask) {
    case 1: return ".c";
    case 2: return ".m";
    case 3: return ".y";
    case 4: return ".k";
    case 15: return ".cmyk";
    default: return ".color";
  }
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A number of a name: "0" is 0, any other text hexadecimal; a value that is not positive (no
// digits at all included) is -1. Values beyond 32 bits stop at kNumberMax, which every field
// refuses with its range report.
constexpr int64_t kNumberMax = 0xFFFFFFFF;

int64_t ReadHex(const char *text) {
  if (std::strcmp(text, "0") == 0) return 0;
  const long long value = std::strtoll(text, nullptr, 16);
  if (value <= 0) return -1;
  return value < kNumberMax ? value : kNumberMax;
}

// Cuts the next token off *rest: it ends at the next "-", or when no "-" remains at the next
// space, or at the end of the text. The separator is overwritten with a NUL; *rest then points
// after it (or at the text's final NUL).
char *NextToken(char **rest) {
  char *token = *rest;
  char *separator = std::strchr(token, '-');
  if (separator == nullptr) separator = std::strchr(token, ' ');
  if (separator == nullptr) {
    *rest = token + std::strlen(token);
  } else {
    *separator = '\0';
    *rest = separator + 1;
  }
  return token;
}

uint32_t ColourOf(const char *token) {
  if (std::strcmp(token, "c") == 0) return 1;
  if (std::strcmp(token, "m") == 0) return 2;
  if (std::strcmp(token, "y") == 0) return 3;
  if (std::strcmp(token, "k") == 0) return 4;
  if (std::strcmp(token, "cmyk") == 0) return 15;
  return 0;
}

}  // namespace

sto_Uri_t sto_UriMake(uint32_t space, uint32_t subspace, uint32_t id, uint32_t component, uint32_t type) {
  const uint64_t s = Checked(space, STO_URI_SPACE_MAX, __LINE__, "space range exceeded");
  const uint64_t i = Checked(id, STO_URI_ID_MAX, __LINE__, "id range exceeded");
  const uint64_t t = Checked(type, STO_URI_TYPE_MAX, __LINE__, "type range exceeded");
  const uint64_t c = Checked(component, STO_URI_COMPONENT_MAX, __LINE__, "component range exceeded");
  return (s << kSpaceShift) | (i << kIdShift) | (t << kTypeShift) | (uint64_t{subspace & 1u} << kSubspaceShift) |
         (c << kComponentShift);
}

uint32_t sto_UriGetSpace(sto_Uri_t uri) { return static_cast<uint32_t>((uri >> kSpaceShift) & STO_URI_SPACE_MAX); }

uint32_t sto_UriGetSubspace(sto_Uri_t uri) { return static_cast<uint32_t>((uri >> kSubspaceShift) & 1u); }

uint32_t sto_UriGetId(sto_Uri_t uri) { return static_cast<uint32_t>((uri >> kIdShift) & STO_URI_ID_MAX); }

uint32_t sto_UriGetComponent(sto_Uri_t uri) {
  return static_cast<uint32_t>((uri >> kComponentShift) & STO_URI_COMPONENT_MAX);
}

uint32_t sto_UriGetType(sto_Uri_t uri) { return static_cast<uint32_t>((uri >> kTypeShift) & STO_URI_TYPE_MAX); }

sto_Uri_t sto_UriSetSpace(sto_Uri_t uri, uint32_t space) {
  return Replace(uri, Checked(space, STO_URI_SPACE_MAX, __LINE__, "space range exceeded"), STO_URI_SPACE_MAX,
                 kSpaceShift);
}

sto_Uri_t sto_UriSetSubspace(sto_Uri_t uri, uint32_t subspace) { return Replace(uri, subspace & 1u, 1u, kSubspaceShift); }

sto_Uri_t sto_UriSetId(sto_Uri_t uri, uint32_t id) {
  return Replace(uri, Checked(id, STO_URI_ID_MAX, __LINE__, "id range exceeded"), STO_URI_ID_MAX, kIdShift);
}

sto_Uri_t sto_UriSetComponent(sto_Uri_t uri, uint32_t component) {
  return Replace(uri, Checked(component, STO_URI_COMPONENT_MAX, __LINE__, "component range exceeded"),
                 STO_URI_COMPONENT_MAX, kComponentShift);
}

sto_Uri_t sto_UriSetType(sto_Uri_t uri, uint32_t type) {
  return Replace(uri, Checked(type, STO_URI_TYPE_MAX, __LINE__, "type range exceeded"), STO_URI_TYPE_MAX, kTypeShift);
}

int job_get_name(sto_Uri_t uri, char *buffer) {
  if (buffer == nullptr) {
    nox_Assert(__LINE__, kUnit, "NULL buffer");
    return 0;
  }
  const uint32_t space = sto_UriGetSpace(uri);
  char part[kPartSize];
  if (space >= STO_SPACE_GLOBAL_FIRST && space <= STO_SPACE_GLOBAL_LAST)
    std::snprintf(part, sizeof part, "glob%lx", static_cast<unsigned long>(space - STO_SPACE_GLOBAL_FIRST));
  else if (space == STO_SPACE_SCRATCH)
    std::snprintf(part, sizeof part, "scratch");
  else if (space == STO_SPACE_TEMP)
    std::snprintf(part, sizeof part, "temp");
  else
    std::snprintf(part, sizeof part, "j%lx", static_cast<unsigned long>(space));
  const int written = std::snprintf(buffer, STO_NAME_SIZE, "%s", part);
  return written < STO_NAME_SIZE ? written : STO_NAME_SIZE - 1;
}

char *uri_get_name(sto_Uri_t uri, char *buffer) {
  if (buffer == nullptr) {
    nox_Assert(__LINE__, kUnit, "NULL buffer");
    return nullptr;
  }
  const uint32_t space = sto_UriGetSpace(uri);
  const uint32_t subspace = sto_UriGetSubspace(uri);
  const uint32_t id = sto_UriGetId(uri);
  const uint32_t component = sto_UriGetComponent(uri);
  const uint32_t type = sto_UriGetType(uri);
  if (space == 0 && subspace == 0 && component == 0 && type == 0) {
    std::snprintf(buffer, STO_NAME_SIZE, "tkt%li", static_cast<long>(id));
    return buffer;
  }

  char spacePart[kPartSize], subspacePart[kPartSize], kindPart[kPartSize], idPart[kPartSize];
  char componentPart[kPartSize], colourPart[kPartSize];
  job_get_name(uri, spacePart);
  if (id == 0 || id == 0xFFFF)
    std::snprintf(idPart, sizeof idPart, "-id-");
  else
    std::snprintf(idPart, sizeof idPart, "%lx", static_cast<unsigned long>(id));

  componentPart[0] = '\0';
  colourPart[0] = '\0';
  if (IsRaster(type)) {
    std::snprintf(kindPart, sizeof kindPart, "%s", (type & kKindMask) == kRasterM ? "-rtm" : "-rtp");
    std::snprintf(colourPart, sizeof colourPart, "%s", ColourPart(type));
    if (component != 0) std::snprintf(componentPart, sizeof componentPart, ".%lx", static_cast<unsigned long>(component));
  } else {
    const char *kind = type == kEphemeral ? "-eph" : type == kTicket ? "-tkt" : type == kSpool ? "-spool" : "-undef";
    std::snprintf(kindPart, sizeof kindPart, "%s", kind);
  }

  if (type == kTicket)
    std::snprintf(subspacePart, sizeof subspacePart, "%s", id == 0 ? "" : subspace == 1 ? "pg" : component == 1 ? "aux" : "sect");
  else if (type == kSpool)
    std::snprintf(subspacePart, sizeof subspacePart, "%03lx", static_cast<unsigned long>(component));
  else
    std::snprintf(subspacePart, sizeof subspacePart, "%s", subspace == 0 ? "elt" : "pg");

  if (space == STO_SPACE_SCRATCH) {
    subspacePart[0] = '\0';
    std::snprintf(kindPart, sizeof kindPart, "tkt");
  }
  if (space == STO_SPACE_TEMP) {
    std::snprintf(subspacePart, sizeof subspacePart, "comp");
    if (type == 0) {
      std::snprintf(kindPart, sizeof kindPart, "dunit");
      std::snprintf(componentPart, sizeof componentPart, ".%lx", static_cast<unsigned long>(component));
    }
  }
  if (space == STO_SPACE_DUNIT) {
    std::snprintf(spacePart, sizeof spacePart, "dunit");
    subspacePart[0] = '\0';
    colourPart[0] = '\0';
    std::snprintf(kindPart, sizeof kindPart, "data");
    std::snprintf(idPart, sizeof idPart, "%lx", static_cast<unsigned long>(id));
    std::snprintf(componentPart, sizeof componentPart, ".%lx", static_cast<unsigned long>(component));
  }

  if (type == kTicket && id == 0)
    std::snprintf(buffer, STO_NAME_SIZE, "%s%s", spacePart, kindPart);
  else
    std::snprintf(buffer, STO_NAME_SIZE, "%s-%s%s-%s%s%s", spacePart, subspacePart, kindPart, idPart, componentPart,
                  colourPart);
  return buffer;
}

sto_Uri_t parse_uri(char *text) {
  if (text == nullptr) return STO_URI_INVALID;

  if (std::strncmp(text, "tkt", 3) == 0) {
    // A decimal id, as "tkt%d" reads it.
    char *end;
    long id = std::strtol(text + 3, &end, 10);
    if (end == text + 3) return STO_URI_INVALID;
    if (id > INT32_MAX || id < INT32_MIN) id = -1;
    return sto_UriMake(0, 0, static_cast<uint32_t>(id), 0, 0);
  }

  char *rest = text;
  const char *spaceToken = NextToken(&rest);
  int64_t space;
  if (std::strcmp(spaceToken, "scratch") == 0) {
    space = STO_SPACE_SCRATCH;
  } else if (std::strcmp(spaceToken, "temp") == 0) {
    space = STO_SPACE_TEMP;
  } else if (spaceToken[0] == 'j') {
    space = ReadHex(spaceToken + 1);
  } else if (std::strncmp(spaceToken, "glob", 4) == 0) {
    space = ReadHex(spaceToken + 4);
    if (space >= 0) space = std::min(space + STO_SPACE_GLOBAL_FIRST, kNumberMax);
  } else {
    return STO_URI_INVALID;
  }
  if (space < 0) return STO_URI_INVALID;

  const char *second = NextToken(&rest);
  if (std::strcmp(second, "tkt") == 0) {
    if (space != STO_SPACE_SCRATCH) return sto_UriMake(static_cast<uint32_t>(space), 0, 0, 0, kTicket);
    return sto_UriMake(STO_SPACE_SCRATCH, 0, static_cast<uint32_t>(ReadHex(rest)), 0, kEphemeral);
  }

  uint32_t subspace = 0, component = 0, type = 0;
  if (space != STO_SPACE_TEMP) {
    const char *kind = NextToken(&rest);
    if (std::strcmp(kind, "rtp") == 0)
      type = kRasterP;
    else if (std::strcmp(kind, "rtm") == 0)
      type = kRasterM;
    else if (std::strcmp(kind, "eph") == 0)
      type = kEphemeral;
    else if (std::strcmp(kind, "tkt") == 0)
      type = kTicket;
    else if (std::strcmp(kind, "spool") == 0)
      type = kSpool;
    else
      return STO_URI_INVALID;
    if (std::strcmp(second, "pg") == 0) {
      subspace = 1;
    } else if (std::strcmp(second, "aux") == 0) {
      component = 1;
    } else if (std::strcmp(second, "sspace") == 0) {
      return STO_URI_INVALID;
    }
  }

  // The id is the run of hexadecimal digits; the character that ends it is cut off.
  char *idEnd = rest;
  while (IsHexDigit(*idEnd)) ++idEnd;
  const bool atEnd = *idEnd == '\0';
  *idEnd = '\0';
  const int64_t id = ReadHex(rest);
  rest = atEnd ? idEnd : idEnd + 1;

  // A component follows when the next character is a hexadecimal digit; reading goes on after
  // the "." that ends it. For a raster name, a token that begins with a hexadecimal letter and has
  // no "." after it is the colour ("c", "cmyk", "color"), not a component.
  if (IsHexDigit(*rest)) {
    char *dot = std::strchr(rest, '.');
    const bool colourToken = IsRaster(type) && dot == nullptr && !(*rest >= '0' && *rest <= '9');
    if (!colourToken) {
      if (dot != nullptr) *dot = '\0';
      component = static_cast<uint32_t>(ReadHex(rest));
      rest = dot != nullptr ? dot + 1 : rest + std::strlen(rest);
    }
  }

  if (IsRaster(type)) type += ColourOf(rest);
  return sto_UriMake(static_cast<uint32_t>(space), subspace, static_cast<uint32_t>(id), component, type);
}
