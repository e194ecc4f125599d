// The RPC run-time's UUID functions.
#pragma once

#include "objbase.h"

typedef GUID UUID;
typedef LONG RPC_STATUS;
typedef WCHAR* RPC_WSTR;

#define RPC_S_OK 0L
#define RPC_S_OUT_OF_MEMORY 14L
#define RPC_S_INVALID_STRING_UUID 1705L

W32_BEGIN_DECLS

// A new random (version 4) UUID from the system's random source.
RPC_STATUS WINAPI UuidCreate(UUID* Uuid);
// The 36-character text form of a UUID in lower-case hexadecimal, without braces
// ("1b4e28ba-2fa1-11d2-883f-0016d3cca427"): a new text that RpcStringFreeW frees.
RPC_STATUS WINAPI UuidToStringW(const UUID* Uuid, RPC_WSTR* StringUuid);
// Reads that form back (either case); RPC_S_INVALID_STRING_UUID for any other text. A null
// text gives the nil UUID.
RPC_STATUS WINAPI UuidFromStringW(RPC_WSTR StringUuid, UUID* Uuid);
// Frees a text of UuidToStringW and sets *String to null.
RPC_STATUS WINAPI RpcStringFreeW(RPC_WSTR* String);

W32_END_DECLS
