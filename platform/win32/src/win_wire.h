// The frame of a window message between two processes, on the receiving process's socket.
// One frame is a fixed header and `payloadBytes` of UTF-16 text (little-endian, no terminator).
// A frame that breaks any rule below ends its connection; other connections go on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace w32::win::wire {

inline constexpr uint32_t kMagic = 0x4d323357;  // "W32M"
inline constexpr uint16_t kVersion = 1;
inline constexpr uint32_t kMaxPayload = 1u << 20;  // bytes; texts longer than half a million characters are refused

enum Kind : uint16_t {
    kPost = 1,   // a posted message, or a change to apply to a window (`apply` not 0)
    kSend = 2,   // a sent message; one reply follows on the same connection
    kReply = 3,  // the answer to a kSend
};

// What the payload of a kSend is, and what its reply carries.
enum TextKind : uint32_t {
    kNoText = 0,
    kTextIn = 1,         // the payload is the text lParam points to
    kTextOutSized = 2,   // wParam is the caller's buffer size; the reply's payload is the text
    kTextOutUnsized = 3, // the reply's payload is the text
};

struct FrameHeader {
    uint32_t magic;
    uint16_t version;
    uint16_t kind;
    uint32_t hwnd;
    uint32_t message;
    uint64_t wParam;
    uint64_t lParam;  // kReply: the result
    uint32_t extra;   // kPost: the change (Apply); kSend: TextKind
    uint32_t payloadBytes;
    int32_t pos[5];   // kPost of a position change: x, y, cx, cy, flags
    uint32_t status;  // kReply: 0, or the error the call fails with
};
static_assert(sizeof(FrameHeader) == 64, "the frame header is 64 bytes");
static_assert(offsetof(FrameHeader, wParam) == 16, "FrameHeader.wParam");
static_assert(offsetof(FrameHeader, payloadBytes) == 36, "FrameHeader.payloadBytes");
static_assert(offsetof(FrameHeader, status) == 60, "FrameHeader.status");

}  // namespace w32::win::wire
