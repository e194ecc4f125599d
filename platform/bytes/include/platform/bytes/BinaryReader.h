// Reads numbers of one byte order and runs of bytes from the front of a byte buffer, never past
// its end: a read that does not fit reads nothing, answers false (or 0) and fails the reader for
// good, so that a parser can read a whole record and check once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/bytes/ByteOrder.h"

namespace w32bytes {

class BinaryReader {
public:
    explicit BinaryReader(std::span<const std::uint8_t> bytes, Order order = Order::kLittle)
        : bytes_(bytes), order_(order) {}

    template <Unsigned T>
    bool Read(T* v) {
        const std::uint8_t* p = Take(sizeof(T));
        if (!p) return false;
        *v = Load<T>(p, order_);
        return true;
    }

    // The next number, or 0 with the reader failed.
    template <Unsigned T>
    T Read() {
        T v = 0;
        Read(&v);
        return v;
    }

    // The next n bytes, or nullptr with the reader failed.
    const std::uint8_t* Take(std::size_t n) {
        if (!good_ || n > Remaining()) {
            good_ = false;
            return nullptr;
        }
        const std::uint8_t* p = bytes_.data() + pos_;
        pos_ += n;
        return p;
    }

    bool Skip(std::size_t n) { return Take(n) != nullptr; }

    bool Good() const { return good_; }
    std::size_t Position() const { return pos_; }
    std::size_t Remaining() const { return bytes_.size() - pos_; }

private:
    std::span<const std::uint8_t> bytes_;
    Order order_;
    std::size_t pos_ = 0;
    bool good_ = true;
};

}  // namespace w32bytes
