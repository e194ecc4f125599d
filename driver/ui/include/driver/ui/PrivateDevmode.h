// The plug-in's private devmode section: the values of the settings of key table 5 as one
// checksummed blob, sized, defaulted, converted and merged through IPrintOemUI::DevMode.
#pragma once

#include "driver/framework/ByteLayout.h"
#include "win32.h"

class CfgSettings;
struct _OEMDMPARAM;

// The section (little-endian, packed): a header of 16 bytes, then the settings blob, whose size is
// that of buffer 9 of the printer's settings model.
struct OemPrivateDevmode {
    using SectionSize = PPDParser::LEField<DWORD, 0>;  // blob size + 16
    using Signature = PPDParser::LEField<DWORD, 4>;    // kSignature
    using Version = PPDParser::LEField<DWORD, 8>;      // kVersion
    using Checksum = PPDParser::LEField<DWORD, 12>;    // BlobChecksum of the blob
    static constexpr DWORD kHeaderSize = 16;
    static_assert(PPDParser::Tiles<SectionSize, Signature, Version, Checksum>(0, kHeaderSize));

    // 'NOXI' as a four-character constant; also the plug-in's signature.
    static constexpr DWORD kSignature = 0x4E4F5849;
    static constexpr DWORD kVersion = 1;
};

// r := r * 9 XOR byte over the bytes, in 32 bits, from 0.
DWORD BlobChecksum(const BYTE* bytes, DWORD count);

// A section in the driver's memory: only a pointer and the blob size of the model. Usable when the
// model exists, the section size is not 0 and the capacity is 0 (unknown) or holds the section.
class CDevmode {
public:
    CDevmode(void* section, DWORD capacity, CfgSettings* model);

    bool IsUsable() const { return m_section != nullptr; }
    BYTE* GetBlob() const;
    DWORD GetBlobSize() const;
    DWORD GetSectionSize() const;
    // Size field, signature, version and checksum all hold.
    bool IsValid() const;
    bool UpdateChecksum();
    // Refused for itself, a smaller section or an invalid other.
    bool CopyFrom(const CDevmode& other);

    // Writes the default section (buffer 9 of the model) into section; false when it does not fit
    // or the model cannot give its buffer.
    static bool WriteDefault(void* section, DWORD capacity, CfgSettings* model);

private:
    BYTE* m_section = nullptr;
    DWORD m_blobSize = 0;
};

// IPrintOemUI::DevMode's services for both plug-ins: OEMDM_SIZE, the default section, CONVERT and
// MERGE (which also apply the outside overrides to the output public devmode).
HRESULT HandleOemDevMode(DWORD mode, _OEMDMPARAM* param, CfgSettings* model);
