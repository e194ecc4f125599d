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
constexpr uint64_t kSecondSeed = 0x13198A2E03707344ull;
constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kThirdSeed = 0xA4093822299F31D0ull;
constexpr uint64_t kFourthSeed = 0x082EFA98EC4E6C89ull;

// Folds a 64-bit word into the state: the two halves of their 128-bit product, so that every
// bit of the word reaches every bit of the state.
inline uint64_t Mix(uint64_t state, uint64_t word) {
    const unsigned __int128 product = static_cast<unsigned __int128>(state ^ word) * kMultiplier;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

template <class Word>
inline uint64_t Load(const unsigned char* bytes) {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The last count (below 8) bytes as one word, each loaded whole: a word put together in memory
// byte by byte would wait for every byte's store.
inline uint64_t Tail(const unsigned char* bytes, size_t count) {
    uint64_t word = 0;
    size_t at = 0;
    if (count & 4) {
        word = Load<uint32_t>(bytes);
        at = 4;
    }
    if (count & 2) {
        word |= Load<uint16_t>(bytes + at) << (8 * at);
        at += 2;
    }
    if (count & 1)
        word |= uint64_t(bytes[at]) << (8 * at);
    return word;
}

// Two words folded at once: the halves of their 128-bit product, each word first xored with a
// constant of its own.
inline uint64_t MixPair(uint64_t first, uint64_t second) {
    const unsigned __int128 product = static_cast<unsigned __int128>(first) * second;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

}  // namespace TextHashDetail

// Texts of up to sixteen units (keywords, option names, the words of constraints: nearly every
// text hashed) take two or three overlapping loads and one or two multiplications; longer texts
// go sixteen bytes a step in two independent lanes, so that the multiplications overlap.
inline uint64_t HashText(std::u16string_view text) {
    using namespace TextHashDetail;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t left = text.size() * sizeof(char16_t);
    if (left <= 16) {
        uint64_t a = 0, b = 0;
        if (left >= 8) {
            a = Load<uint64_t>(bytes);
            b = Load<uint64_t>(bytes + left - 8);
        } else if (left >= 4) {
            a = Load<uint32_t>(bytes);
            b = Load<uint32_t>(bytes + left - 4);
        } else if (left) {
            a = Load<uint16_t>(bytes);
        }
        return MixPair(a ^ kSeed, b ^ kSecondSeed ^ left);
    }
    if (left <= 32) {
        const uint64_t head = MixPair(Load<uint64_t>(bytes) ^ kSeed, Load<uint64_t>(bytes + 8) ^ kSecondSeed);
        const uint64_t tail = MixPair(Load<uint64_t>(bytes + left - 16) ^ kThirdSeed,
                                      Load<uint64_t>(bytes + left - 8) ^ kFourthSeed ^ left);
        return MixPair(head ^ kMultiplier, tail ^ kSeed);
    }
    uint64_t first = kSeed ^ left;
    uint64_t second = kSecondSeed;
    while (left >= 16) {
        first = Mix(first, Load<uint64_t>(bytes));
        second = Mix(second, Load<uint64_t>(bytes + 8));
        bytes += 16;
        left -= 16;
    }
    if (left >= 8) {
        first = Mix(first, Load<uint64_t>(bytes));
        bytes += 8;
        left -= 8;
    }
    if (left)
        first = Mix(first, Tail(bytes, left));
    return Mix(first, second);
}

}  // namespace PPDParser
