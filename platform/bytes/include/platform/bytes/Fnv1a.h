// FNV-1a, the hash of the system's in-memory indexes and fingerprints (the statement reader's
// keyword index, the driver core's PPD fingerprint, the substitute's shared-memory names).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>

namespace w32bytes {

template <class Word>
struct Fnv1aParameters;

template <>
struct Fnv1aParameters<std::uint32_t> {
    static constexpr std::uint32_t kOffsetBasis = 2166136261u;
    static constexpr std::uint32_t kPrime = 16777619u;
};

template <>
struct Fnv1aParameters<std::uint64_t> {
    static constexpr std::uint64_t kOffsetBasis = 14695981039346656037ull;
    static constexpr std::uint64_t kPrime = 1099511628211ull;
};

// A hash fed in steps. Each unit is one step, taken whole as an unsigned value: a UTF-16 unit
// is one step of 16 bits, not two bytes. A hash kept in stored names may start from a basis of
// its own.
template <class Word>
class Fnv1aHash {
public:
    constexpr explicit Fnv1aHash(Word basis = Fnv1aParameters<Word>::kOffsetBasis) : hash_(basis) {}

    template <class Unit>
    constexpr Fnv1aHash& Add(Unit unit) {
        hash_ = (hash_ ^ Word(std::make_unsigned_t<Unit>(unit))) * Fnv1aParameters<Word>::kPrime;
        return *this;
    }

    // Every unit as map gives it.
    template <class Unit, class Map = std::identity>
    constexpr Fnv1aHash& Add(std::basic_string_view<Unit> units, Map map = {}) {
        for (Unit unit : units) Add(map(unit));
        return *this;
    }

    constexpr Word Value() const { return hash_; }

private:
    Word hash_;
};

// The hash of units as map gives them.
template <class Word, class Unit, class Map = std::identity>
constexpr Word Fnv1a(std::basic_string_view<Unit> units, Map map = {}) {
    return Fnv1aHash<Word>().Add(units, map).Value();
}

// The published values for a one-byte text guard the parameters against a mistyped digit.
static_assert(Fnv1a<std::uint32_t>(std::string_view("a")) == 0xE40C292Cu);
static_assert(Fnv1a<std::uint64_t>(std::string_view("a")) == 0xAF63DC4C8601EC8Cull);
static_assert(Fnv1a<std::uint64_t>(std::string_view("foobar")) == 0x85944171F73967E8ull);

}  // namespace w32bytes
