// The private escapes through which the user-interface plug-in and the rendering plug-in hand
// each other the job's names, options and the printing application's process.
#pragma once

#include <cstdint>

// The record of every private escape, for input and output alike (little-endian, packed): the
// escape code, the record size (the call's input size), the magic, then the payload: none (12
// bytes), a 32-bit value (16 bytes) or a NUL-terminated UTF-8 text in a 1024-byte field (1036
// bytes).
#pragma pack(push, 1)
struct PrivateEscapeRecord {
    uint32_t code;
    uint32_t size;
    uint32_t magic;
    union {
        uint32_t value;
        char text[1024];
    } payload;
};
#pragma pack(pop)
static_assert(sizeof(PrivateEscapeRecord) == 1036, "PrivateEscapeRecord is 1036 bytes");

constexpr uint32_t ESCAPE_MAGIC = 0xEDED;
constexpr uint32_t kEscapeHeadSize = 12;
constexpr uint32_t kEscapeValueSize = 16;
constexpr uint32_t kEscapeTextSize = 1036;
constexpr uint32_t kEscapeTextField = 1024;

enum PrivateEscape : uint32_t {
    ESCAPE_SET_JOB_OPTIONS = 69905,
    ESCAPE_SET_OUTPUT_FILE = 69906,
    ESCAPE_SET_STATUS_EVENT = 69907,
    ESCAPE_SET_FILE_READY_EVENT = 69908,
    ESCAPE_SET_PROCESS_ID = 69909,
    ESCAPE_SET_LAUNCH_FAILED = 69910,
    ESCAPE_GET_COPY_COUNT = 70161,
    ESCAPE_GET_JOB_NAME = 70162,
    ESCAPE_GET_LAUNCH_FAILED = 70163,
    ESCAPE_GET_JOB_OPTIONS_SET = 70164,
    ESCAPE_GET_STATUS_EVENT = 70165,
    ESCAPE_GET_FILE_READY_EVENT = 70166,
    ESCAPE_GET_OUTPUT_FILE = 70167,
};
