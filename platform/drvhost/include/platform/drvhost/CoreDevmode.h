// The devmode of the substitute's PostScript driver core, described once: the public part
// (DEVMODEW, dmSize 220), the core's private part, then the section of each plug-in, each
// beginning with its size (OEM_DMEXTRAHEADER). dmDriverExtra covers the private part and the
// sections. All numbers are little-endian; offsets count from the start of the public part.
//
//   220  4  signature kSignature
//   224  4  version kVersion
//   228  4  number of features in the option array (the PPD's, at most kMaxFeatures)
//   232  4  fingerprint of the PPD's feature keywords in order (FNV-1a, 32-bit): a devmode of
//           another PPD does not keep its options
//   236  4  bytes of the plug-in sections that follow the private part
//   240     reserved, zero
//   372  4  custom page width, micrometres
//   376  4  custom page height, micrometres
//   380     reserved, zero
//   416  2 × kMaxFeatures  the selected option of each feature, by its index in the PPD, in
//           the PPD's feature order; kNoOption for none; the number of the feature's options
//           selects the custom size of "PageSize"
//   928     the plug-in sections
#pragma once

#include "platform/bytes/ByteOrder.h"
#include "wingdi.h"

#include <cstring>

namespace DrvHost::CoreDevmode {

constexpr DWORD kPublicSize = 220;
constexpr DWORD kSignatureOffset = 220;
constexpr DWORD kVersionOffset = 224;
constexpr DWORD kFeatureCountOffset = 228;
constexpr DWORD kFingerprintOffset = 232;
constexpr DWORD kPluginBytesOffset = 236;
constexpr DWORD kCustomWidthOffset = 372;
constexpr DWORD kCustomHeightOffset = 376;
constexpr DWORD kOptionsOffset = 416;
constexpr DWORD kMaxFeatures = 256;
constexpr DWORD kEnd = kOptionsOffset + 2 * kMaxFeatures;
constexpr DWORD kPrivateSize = kEnd - kPublicSize;

constexpr DWORD kSignature = 0x52435350;  // "PSCR"
constexpr DWORD kVersion = 1;
constexpr WORD kNoOption = 0xFFFF;

static_assert(kPublicSize == sizeof(DEVMODEW), "the private part follows the public one");
static_assert(kPluginBytesOffset + 4 <= kCustomWidthOffset, "header before the custom size");
static_assert(kCustomHeightOffset + 4 <= kOptionsOffset, "custom size before the options");
static_assert(kEnd == 928, "the plug-in sections start at 928");

inline DWORD Get32(const BYTE* dm, DWORD offset) { return w32bytes::LoadLE<DWORD>(dm + offset); }
inline void Put32(BYTE* dm, DWORD offset, DWORD v) { w32bytes::StoreLE(dm + offset, v); }
inline WORD Get16(const BYTE* dm, DWORD offset) { return w32bytes::LoadLE<WORD>(dm + offset); }
inline void Put16(BYTE* dm, DWORD offset, WORD v) { w32bytes::StoreLE(dm + offset, v); }
inline DWORD OptionOffset(DWORD feature) {
    return kOptionsOffset + 2 * feature;
}

}  // namespace DrvHost::CoreDevmode
