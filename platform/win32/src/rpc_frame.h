// The frames of local RPC, described once: rpc_runtime.cpp places every field by these offsets.
// On the socket a frame is its length (u32, of the body that follows) and its body. Numbers are
// little-endian (platform/bytes/ByteOrder.h).
//
// Call body:    kind (u32: kKindCall), interface UUID, major and minor version (u16 each),
//               procedure number (u32), then the arguments.
// Ping body:    kind (u32: kKindPing) alone.
// Answer body:  status (u32: 0 or the fault), then the results.
// Arguments and results: a long is a u32, a hyper a u64, a string its unit count with the zero
// (u32; 0 for a null string) and then its units (u16 each, or bytes for a narrow string), a
// context handle the u64 that the server gave out on that connection (0: none).
#pragma once

#include <cstddef>
#include <cstdint>

namespace w32::rpc_frame {

struct Field {
    std::size_t offset;
    std::size_t size;
    constexpr std::size_t End() const { return offset + size; }
};

inline constexpr Field kLength{0, 4};
inline constexpr std::size_t kBody = kLength.End();

inline constexpr std::uint32_t kKindCall = 1;
inline constexpr std::uint32_t kKindPing = 2;

// A UUID as the frames hold it: Data1 (u32), Data2 and Data3 (u16), Data4 (8 bytes as they are).
namespace uuid {
inline constexpr Field kData1{0, 4};
inline constexpr Field kData2{4, 2};
inline constexpr Field kData3{6, 2};
inline constexpr Field kData4{8, 8};
inline constexpr std::size_t kSize = kData4.End();
}  // namespace uuid

namespace call {
inline constexpr Field kKind{0, 4};
inline constexpr Field kInterface{4, uuid::kSize};
inline constexpr Field kMajor{20, 2};
inline constexpr Field kMinor{22, 2};
inline constexpr Field kProcedure{24, 4};
inline constexpr std::size_t kArguments = kProcedure.End();
}  // namespace call

namespace answer {
inline constexpr Field kStatus{0, 4};
inline constexpr std::size_t kResults = kStatus.End();
}  // namespace answer

// Each field follows the one before it, with nothing between.
static_assert(uuid::kData2.offset == uuid::kData1.End() && uuid::kData3.offset == uuid::kData2.End() &&
              uuid::kData4.offset == uuid::kData3.End() && uuid::kSize == 16);
static_assert(call::kInterface.offset == call::kKind.End() && call::kMajor.offset == call::kInterface.End() &&
              call::kMinor.offset == call::kMajor.End() && call::kProcedure.offset == call::kMinor.End());
static_assert(call::kArguments == 28 && answer::kResults == 4 && kBody == 4);

}  // namespace w32::rpc_frame
