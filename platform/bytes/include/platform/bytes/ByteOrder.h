// Unsigned numbers in a fixed byte order at a place in a byte buffer, whatever the host's own
// order: the one way the system's binary formats (wire frames, records, resource files) read
// and write their numbers. The Load/Store forms trust the caller for the room; the ReadAt and
// WriteAt forms check it and refuse a place that does not hold the whole number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace w32bytes {

enum class Order { kLittle, kBig };

template <class T>
concept Unsigned = std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>;

// A byte of a buffer: the formats come as uint8_t, char or unsigned char.
template <class B>
concept Byte = sizeof(B) == 1 && std::is_integral_v<B>;

template <Unsigned T>
constexpr T ByteSwap(T v) {
    T out = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out = static_cast<T>(out << 8 | (v & 0xFF));
        if constexpr (sizeof(T) > 1) v = static_cast<T>(v >> 8);
    }
    return out;
}

template <Unsigned T, Byte B>
constexpr T Load(const B* p, Order order) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        const std::size_t at = order == Order::kLittle ? sizeof(T) - 1 - i : i;
        if constexpr (sizeof(T) > 1) v = static_cast<T>(v << 8);
        v = static_cast<T>(v | static_cast<unsigned char>(p[at]));
    }
    return v;
}

template <Unsigned T, Byte B>
constexpr void Store(B* p, T v, Order order) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        const std::size_t at = order == Order::kLittle ? i : sizeof(T) - 1 - i;
        p[at] = static_cast<B>(v & 0xFF);
        if constexpr (sizeof(T) > 1) v = static_cast<T>(v >> 8);
    }
}

template <Unsigned T, Byte B>
constexpr T LoadLE(const B* p) {
    return Load<T>(p, Order::kLittle);
}
template <Unsigned T, Byte B>
constexpr T LoadBE(const B* p) {
    return Load<T>(p, Order::kBig);
}
template <Unsigned T, Byte B>
constexpr void StoreLE(B* p, T v) {
    Store(p, v, Order::kLittle);
}
template <Unsigned T, Byte B>
constexpr void StoreBE(B* p, T v) {
    Store(p, v, Order::kBig);
}

// The host's own order, for records that travel "as they lie in memory" and are turned round
// by a receiver of the other order.
template <Unsigned T, Byte B>
T LoadNative(const B* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <Unsigned T, Byte B>
void SwapInPlace(B* p) {
    T v = LoadNative<T>(p);
    v = ByteSwap(v);
    std::memcpy(p, &v, sizeof v);
}

// Whether size bytes from offset lie inside a buffer of total bytes (no overflow on the way).
constexpr bool Fits(std::size_t total, std::size_t offset, std::size_t size) {
    return offset <= total && size <= total - offset;
}

// The number at offset, or false (and *v untouched) when the buffer is too short for it.
template <Unsigned T, Byte B>
constexpr bool ReadAt(std::span<const B> bytes, std::size_t offset, T* v, Order order = Order::kLittle) {
    if (!Fits(bytes.size(), offset, sizeof(T))) return false;
    *v = Load<T>(bytes.data() + offset, order);
    return true;
}

// Writes the number at offset, or answers false (and writes nothing) when it does not fit.
template <Unsigned T, Byte B>
constexpr bool WriteAt(std::span<B> bytes, std::size_t offset, T v, Order order = Order::kLittle) {
    if (!Fits(bytes.size(), offset, sizeof(T))) return false;
    Store(bytes.data() + offset, v, order);
    return true;
}

static_assert(ByteSwap<std::uint32_t>(0x11223344u) == 0x44332211u);
static_assert(ByteSwap<std::uint16_t>(0xA1B2u) == 0xB2A1u);

}  // namespace w32bytes
