// Little-endian, unaligned field access for the binary layouts the settings model writes and
// reads back: the key tables and the structure table, the tree images, the soup image, the cache
// file and the settings blobs. Each layout names its fields once, as a field at its offset, and
// checks with static_assert that the fields tile it; writers and readers then use the names and
// never an offset of their own.
#pragma once

#include "w32types.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace PPDParser {

// A value of type T stored little-endian at p (no alignment assumed). T is an integer type, a
// character type or double.
template <class T>
T GetLE(const BYTE* p) {
    static_assert(std::is_arithmetic_v<T> && sizeof(T) <= 8);
    using Bits = std::conditional_t<sizeof(T) == 1, uint8_t,
                                    std::conditional_t<sizeof(T) == 2, uint16_t,
                                                        std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    Bits bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        bits = Bits(bits | (Bits(p[i]) << (8 * i)));
    return std::bit_cast<T>(bits);
}

template <class T>
void PutLE(BYTE* p, T value) {
    static_assert(std::is_arithmetic_v<T> && sizeof(T) <= 8);
    using Bits = std::conditional_t<sizeof(T) == 1, uint8_t,
                                    std::conditional_t<sizeof(T) == 2, uint16_t,
                                                        std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    const Bits bits = std::bit_cast<Bits>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        p[i] = BYTE(bits >> (8 * i));
}

inline WORD ReadLE16(const BYTE* p) { return GetLE<WORD>(p); }
inline DWORD ReadLE32(const BYTE* p) { return GetLE<DWORD>(p); }
inline SHORT ReadSlot(const BYTE* p) { return GetLE<SHORT>(p); }
inline void WriteLE16(BYTE* p, WORD v) { PutLE<WORD>(p, v); }
inline void WriteLE32(BYTE* p, DWORD v) { PutLE<DWORD>(p, v); }

// One field of type T at Offset bytes from the start of its record.
template <class T, DWORD Offset>
struct LEField {
    using Type = T;
    static constexpr DWORD kOffset = Offset;
    static constexpr DWORD kSize = sizeof(T);
    static constexpr DWORD kEnd = Offset + sizeof(T);

    static T Get(const BYTE* record) { return GetLE<T>(record + Offset); }
    static void Put(BYTE* record, T value) { PutLE<T>(record + Offset, value); }
};

// Elements of type T back to back from Offset on: Count of them, or (Count 0) as many as the
// record's own counts say.
template <class T, DWORD Offset, DWORD Count = 0>
struct LEArray {
    using Type = T;
    static constexpr DWORD kOffset = Offset;
    static constexpr DWORD kStride = sizeof(T);
    static constexpr DWORD kEnd = Offset + Count * kStride;

    // The offset just past count elements.
    static constexpr uint64_t End(uint64_t count) { return Offset + kStride * count; }
    static T Get(const BYTE* record, uint64_t index) { return GetLE<T>(record + End(index)); }
    static void Put(BYTE* record, uint64_t index, T value) { PutLE<T>(record + End(index), value); }
};

// Records of the layout Element (Element::kSize bytes each) back to back from Offset on: Count
// of them, or (Count 0) as many as the enclosing record's counts say.
template <class Element, DWORD Offset, DWORD Count = 0>
struct RecordArray {
    static constexpr DWORD kOffset = Offset;
    static constexpr DWORD kStride = Element::kSize;
    static constexpr DWORD kEnd = Offset + Count * kStride;

    static constexpr uint64_t End(uint64_t count) { return Offset + kStride * count; }
    static const BYTE* At(const BYTE* record, uint64_t index) { return record + End(index); }
    static BYTE* At(BYTE* record, uint64_t index) { return record + End(index); }
};

// Size bytes that carry no value (written as zeros) at Offset.
template <DWORD Offset, DWORD Size>
struct ReservedBytes {
    static constexpr DWORD kOffset = Offset;
    static constexpr DWORD kSize = Size;
    static constexpr DWORD kEnd = Offset + Size;

    static void Clear(BYTE* record) { std::memset(record + Offset, 0, Size); }
    static bool AreZero(const BYTE* record) {
        for (DWORD i = Offset; i < kEnd; ++i) {
            if (record[i] != 0)
                return false;
        }
        return true;
    }
};

// True when the parts (fields, arrays of a fixed count, reserved bytes) follow one another from
// offset from to offset to, in the order given, without gap or overlap.
template <class... Parts>
constexpr bool Tiles(DWORD from, DWORD to) {
    DWORD at = from;
    bool joined = true;
    ((joined = joined && Parts::kOffset == at, at = Parts::kEnd), ...);
    return joined && at == to;
}

}  // namespace PPDParser
