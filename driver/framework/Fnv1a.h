// FNV-1a, the hash of the framework's in-memory indexes: the keyword index of the statement
// reader and the slot cache of the key-table writers. No stored format holds its values.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>

template <class Word>
struct Fnv1aParameters;

template <>
struct Fnv1aParameters<uint32_t> {
    static constexpr uint32_t kOffsetBasis = 2166136261u;
    static constexpr uint32_t kPrime = 16777619u;
};

template <>
struct Fnv1aParameters<uint64_t> {
    static constexpr uint64_t kOffsetBasis = 14695981039346656037ull;
    static constexpr uint64_t kPrime = 1099511628211ull;
};

// The hash of units as map gives them. Each unit is one step, taken whole as an unsigned value:
// a UTF-16 unit is one step of 16 bits, not two bytes.
template <class Word, class Unit, class Map = std::identity>
constexpr Word Fnv1a(std::basic_string_view<Unit> units, Map map = {}) {
    using Parameters = Fnv1aParameters<Word>;
    Word hash = Parameters::kOffsetBasis;
    for (Unit unit : units) {
        const auto mapped = map(unit);
        hash = (hash ^ Word(std::make_unsigned_t<decltype(mapped)>(mapped))) * Parameters::kPrime;
    }
    return hash;
}

// The published values for a one-byte text guard the parameters against a mistyped digit.
static_assert(Fnv1a<uint32_t>(std::string_view("a")) == 0xE40C292Cu);
static_assert(Fnv1a<uint64_t>(std::string_view("a")) == 0xAF63DC4C8601EC8Cull);
static_assert(Fnv1a<uint64_t>(std::string_view("foobar")) == 0x85944171F73967E8ull);
