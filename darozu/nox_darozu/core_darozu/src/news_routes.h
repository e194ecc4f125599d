// News routes: every section of every news category is one bit of a 96-bit route set. A consumer
// holds the set of routes it takes, and a news type decodes to the one route it travels on (or,
// for a type naming a whole category, to the run of bits of that category).
#pragma once

#include <stdint.h>

namespace _nox {
namespace news {

constexpr uint32_t kCategories = 10;  // 0 (internal) and 1..9
constexpr uint32_t kRouteBits = 96;
constexpr uint32_t kFixedRoutes = 63;

struct RouteSet {
  uint32_t words[3] = {0, 0, 0};

  void Set(uint32_t bit) { words[bit / 32] |= 1u << (bit % 32); }
  bool Test(uint32_t bit) const { return (words[bit / 32] >> (bit % 32)) & 1u; }
  void SetRange(uint32_t first, uint32_t end) {
    for (uint32_t bit = first; bit < end; ++bit) Set(bit);
  }
  void Add(const RouteSet &other) {
    for (int i = 0; i < 3; ++i) words[i] |= other.words[i];
  }
  void Remove(const RouteSet &other) {
    for (int i = 0; i < 3; ++i) words[i] &= ~other.words[i];
  }
  bool Empty() const { return (words[0] | words[1] | words[2]) == 0; }
};

// Where one type travels: the run [first, end) of route bits; a single route has end == first + 1.
struct Route {
  uint32_t category;
  uint32_t first;
  uint32_t end;
};

enum class Decoded { kOk, kBadCategory, kBadRoute };

// The sections of each category and the bit each category starts at.
struct RouteTable {
  uint32_t offset[kCategories + 1];
  bool isSurvey[kCategories];

  RouteTable() {
    static const uint32_t kSections[kCategories] = {2, 5, 14, 12, 10, 20, 0, 0, 0, 0};
    uint32_t total = 0;
    for (uint32_t c = 0; c < kCategories; ++c) {
      offset[c] = total;
      total += kSections[c];
      isSurvey[c] = c >= 5;
    }
    offset[kCategories] = total;
  }

  uint32_t Sections(uint32_t category) const { return offset[category + 1] - offset[category]; }
  uint32_t Total() const { return offset[kCategories]; }

  // Gives an external survey category (6..8) its sections: every later category moves up. False
  // when the category is wrong, already has sections or the set would overflow.
  bool AddSections(uint32_t category, uint32_t count) {
    if (category < 6 || category > 8 || count == 0 || Sections(category) != 0) return false;
    if (Total() + count >= kRouteBits) return false;
    for (uint32_t c = category + 1; c <= kCategories; ++c) offset[c] += count;
    return true;
  }

  // The category of a type; a value below 256 is a bare category number.
  static uint32_t CategoryOf(uint32_t type) { return type < 256 ? type : type >> 24; }

  // The section (survey categories) or report index of a type; 0 for a whole category.
  uint32_t IndexOf(uint32_t type) const {
    if (type < 256) return 0;
    const uint32_t category = type >> 24;
    return category < kCategories && isSurvey[category] ? (type >> 16) & 0xFFu : type & 0x7FFFu;
  }

  // Clients use categories 1..9. The index is the section (bits 16..23) in survey categories and
  // the report (bits 0..14) in the others; 0 stands for the whole category, which must have at
  // least one section.
  Decoded Decode(uint32_t type, Route *route) const {
    const uint32_t category = CategoryOf(type);
    if (category < 1 || category > 9) return Decoded::kBadCategory;
    route->category = category;
    const uint32_t index = IndexOf(type);
    if (index == 0) {
      route->first = offset[category];
      route->end = offset[category + 1];
      return route->first < route->end ? Decoded::kOk : Decoded::kBadRoute;
    }
    route->first = offset[category] + index - 1;
    route->end = route->first + 1;
    return route->first < offset[category + 1] ? Decoded::kOk : Decoded::kBadRoute;
  }
};

}  // namespace news
}  // namespace _nox
