// Appends numbers of one byte order and runs of bytes to a byte buffer (a std::vector<uint8_t>
// or a std::string), for building a frame or record front to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes/ByteOrder.h"

namespace w32bytes {

template <class Buffer>
class BasicBinaryWriter {
public:
    explicit BasicBinaryWriter(Buffer& out, Order order = Order::kLittle) : out_(out), order_(order) {}

    template <Unsigned T>
    BasicBinaryWriter& Write(T v) {
        const std::size_t at = out_.size();
        out_.resize(at + sizeof(T));
        Store(out_.data() + at, v, order_);
        return *this;
    }

    BasicBinaryWriter& WriteBytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const typename Buffer::value_type*>(p);
        out_.insert(out_.end(), b, b + n);
        return *this;
    }

    std::size_t Size() const { return out_.size(); }

private:
    Buffer& out_;
    Order order_;
};

using BinaryWriter = BasicBinaryWriter<std::vector<std::uint8_t>>;
using StringBinaryWriter = BasicBinaryWriter<std::string>;

}  // namespace w32bytes
