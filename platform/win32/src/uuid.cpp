// The RPC run-time's UUID calls.
#include "rpc.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Fills the bytes from the system's random source, waiting for it when it is not ready yet.
bool RandomBytes(void* out, size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size) {
        ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int HexValue(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

extern "C" {

RPC_STATUS WINAPI UuidCreate(UUID* Uuid) {
    if (!Uuid) return ERROR_INVALID_PARAMETER;
    if (!RandomBytes(Uuid, sizeof *Uuid)) return ERROR_NOT_ENOUGH_MEMORY;
    Uuid->Data3 = static_cast<WORD>((Uuid->Data3 & 0x0FFF) | 0x4000);  // version 4
    Uuid->Data4[0] = static_cast<BYTE>((Uuid->Data4[0] & 0x3F) | 0x80);  // the RFC 4122 variant
    return RPC_S_OK;
}

RPC_STATUS WINAPI UuidToStringW(const UUID* Uuid, RPC_WSTR* StringUuid) {
    if (!Uuid || !StringUuid) return ERROR_INVALID_PARAMETER;
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Uuid->Data1, Uuid->Data2,
                  Uuid->Data3, Uuid->Data4[0], Uuid->Data4[1], Uuid->Data4[2], Uuid->Data4[3], Uuid->Data4[4],
                  Uuid->Data4[5], Uuid->Data4[6], Uuid->Data4[7]);
    auto* out = static_cast<RPC_WSTR>(std::malloc(sizeof text * sizeof(WCHAR)));
    if (!out) return RPC_S_OUT_OF_MEMORY;
    for (size_t i = 0; i < sizeof text; ++i) out[i] = static_cast<WCHAR>(text[i]);
    *StringUuid = out;
    return RPC_S_OK;
}

RPC_STATUS WINAPI UuidFromStringW(RPC_WSTR StringUuid, UUID* Uuid) {
    if (!Uuid) return ERROR_INVALID_PARAMETER;
    if (!StringUuid) {
        std::memset(Uuid, 0, sizeof *Uuid);
        return RPC_S_OK;
    }
    BYTE bytes[16];
    size_t n = 0;
    for (size_t i = 0; i < 36; ++i) {
        WCHAR c = StringUuid[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return RPC_S_INVALID_STRING_UUID;
            continue;
        }
        int hi = HexValue(c);
        int lo = hi < 0 ? -1 : HexValue(StringUuid[++i]);
        if (hi < 0 || lo < 0) return RPC_S_INVALID_STRING_UUID;
        bytes[n++] = static_cast<BYTE>(hi << 4 | lo);
    }
    if (StringUuid[36] != 0) return RPC_S_INVALID_STRING_UUID;
    Uuid->Data1 = DWORD(bytes[0]) << 24 | DWORD(bytes[1]) << 16 | DWORD(bytes[2]) << 8 | bytes[3];
    Uuid->Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
    Uuid->Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
    std::memcpy(Uuid->Data4, bytes + 8, 8);
    return RPC_S_OK;
}

RPC_STATUS WINAPI RpcStringFreeW(RPC_WSTR* String) {
    if (!String) return ERROR_INVALID_PARAMETER;
    std::free(*String);
    *String = nullptr;
    return RPC_S_OK;
}

}  // extern "C"
