// The hash of the framework's in-memory text indexes (the string soup's index and the slot cache
// of the key-table writers): eight bytes of a text per step, so that the long invocation texts
// of a PPD cost a few multiplications each. No stored format holds its values.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace PPDParser {

namespace TextHashDetail {

constexpr uint64_t kSeed = 0x243F6A8885A308D3ull;
constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

// Folds a 64-bit word into the state: the two halves of their 128-bit product, so that every
// bit of the word reaches every bit of the state.
inline uint64_t Mix(uint64_t state, uint64_t word) {
    const unsigned __int128 product = static_cast<unsigned __int128>(state ^ word) * kMultiplier;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

}  // namespace TextHashDetail

inline uint64_t HashText(std::u16string_view text) {
    using namespace TextHashDetail;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t left = text.size() * sizeof(char16_t);
    uint64_t state = kSeed ^ left;
    while (left >= 8) {
        uint64_t word;
        std::memcpy(&word, bytes, 8);
        state = Mix(state, word);
        bytes += 8;
        left -= 8;
    }
    if (left) {
        uint64_t word = 0;
        std::memcpy(&word, bytes, left);
        state = Mix(state, word);
    }
    return Mix(state, kSeed);
}

}  // namespace PPDParser
