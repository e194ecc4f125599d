// The identity both sides of PrinterSelectionRpc declare.
#pragma once

#include "rpc.h"

namespace printer_selection_rpc {

// 885a8af7-d87a-490f-83e1-505ffb8b5478, version 1.0.
constexpr GUID kInterfaceId = {0x885a8af7, 0xd87a, 0x490f, {0x83, 0xe1, 0x50, 0x5f, 0xfb, 0x8b, 0x54, 0x78}};
constexpr USHORT kMajorVersion = 1;
constexpr USHORT kMinorVersion = 0;

}  // namespace printer_selection_rpc
