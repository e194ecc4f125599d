/*
 * Lays out the plug-in's private devmode section, a fixed header followed by the model's settings
 * blob, and answers the driver's devmode requests with it. A CDevmode is a view on a caller's
 * buffer and owns no memory. The header's size, signature, version and checksum decide whether a
 * section may be used. Convert and merge write the defaults first, then copy a valid input over
 * them, and finally apply outside overrides to the public devmode.
 */
#include "driver/ui/PrivateDevmode.h"

#include "driver/framework/CfgSettings.h"
#include "Overrides.h"
#include "printoem.h"

#include <cstring>

// Each step depends on the one before, so the order of the bytes counts: 1, 2 gives 1, then (1 *
// 9) ^ 2 = 11. Overflow wraps at 32 bits. Null or no bytes give 0, so an empty blob has a matching
// checksum too.
DWORD BlobChecksum(const BYTE* bytes, DWORD count) {
    DWORD r = 0;
    for (DWORD i = 0; bytes && i < count; ++i)
        r = (r * 9) ^ DWORD(bytes[i]);
    return r;
}

CDevmode::CDevmode(void* section, DWORD capacity, CfgSettings* model) {
    if (!model)
        return;
    const DWORD blobSize = model->GetBufferSize(kCfgBlobDevmode);
    const DWORD sectionSize = blobSize + OemPrivateDevmode::kHeaderSize;
    // A sum smaller than the blob size means that the addition wrapped. A capacity of 0 means that
    // the caller does not know it, and the room check is skipped.
    if (!section || sectionSize < blobSize || (capacity != 0 && capacity < sectionSize))
        return;
    m_section = static_cast<BYTE*>(section);
    m_blobSize = blobSize;
}

BYTE* CDevmode::GetBlob() const {
    return m_section && m_blobSize ? m_section + OemPrivateDevmode::kHeaderSize : nullptr;
}

DWORD CDevmode::GetBlobSize() const {
    return m_section ? m_blobSize : 0;
}

DWORD CDevmode::GetSectionSize() const {
    return m_section ? m_blobSize + OemPrivateDevmode::kHeaderSize : 0;
}

bool CDevmode::IsValid() const {
    if (!m_section)
        return false;
    // The stored size is compared first, so the checksum is worked out only when the section has
    // exactly the size the model expects.
    return OemPrivateDevmode::SectionSize::Get(m_section) == GetSectionSize() &&
           OemPrivateDevmode::Signature::Get(m_section) == OemPrivateDevmode::kSignature &&
           OemPrivateDevmode::Version::Get(m_section) == OemPrivateDevmode::kVersion &&
           OemPrivateDevmode::Checksum::Get(m_section) == BlobChecksum(GetBlob(), GetBlobSize());
}

// Needed after any change to the blob's bytes; until then IsValid rejects the section.
bool CDevmode::UpdateChecksum() {
    if (!m_section)
        return false;
    OemPrivateDevmode::Checksum::Put(m_section, BlobChecksum(GetBlob(), GetBlobSize()));
    return true;
}

bool CDevmode::CopyFrom(const CDevmode& other) {
    if (&other == this || other.m_section == m_section || !m_section || GetSectionSize() < other.GetSectionSize() ||
        !other.IsValid())
        return false;
    // Header and blob move together, so the copied checksum still fits. memmove allows the two
    // buffers to overlap.
    std::memmove(m_section, other.m_section, other.GetSectionSize());
    m_blobSize = other.m_blobSize;
    return true;
}

bool CDevmode::WriteDefault(void* section, DWORD capacity, CfgSettings* model) {
    if (!section || !model)
        return false;
    const DWORD blobSize = model->GetBufferSize(kCfgBlobDevmode);
    if (capacity < blobSize + OemPrivateDevmode::kHeaderSize)
        return false;
    BYTE* bytes = static_cast<BYTE*>(section);
    if (blobSize != 0) {
        DWORD size = 0;
        const BYTE* blob = model->GetBuffer(kCfgBlobDevmode, &size);
        // The size was asked for separately, so a blob of another length is refused before
        // anything is written.
        if (!blob || size != blobSize)
            return false;
        std::memcpy(bytes + OemPrivateDevmode::kHeaderSize, blob, blobSize);
    }
    OemPrivateDevmode::SectionSize::Put(bytes, blobSize + OemPrivateDevmode::kHeaderSize);
    OemPrivateDevmode::Signature::Put(bytes, OemPrivateDevmode::kSignature);
    OemPrivateDevmode::Version::Put(bytes, OemPrivateDevmode::kVersion);
    OemPrivateDevmode::Checksum::Put(bytes, BlobChecksum(bytes + OemPrivateDevmode::kHeaderSize, blobSize));
    return true;
}

namespace {

HRESULT DevModeResult(DWORD mode, POEMDMPARAM param, CfgSettings* model) {
    if (!param || !model)
        return E_FAIL;
    const DWORD sectionSize = model->GetBufferSize(kCfgBlobDevmode) + OemPrivateDevmode::kHeaderSize;
    // The size request is answered before the capacity check, since the caller uses it to learn
    // how much to allocate.
    if (mode == OEMDM_SIZE) {
        param->cbBufSize = sectionSize;
        return S_OK;
    }
    if (param->cbBufSize < sectionSize)
        return E_FAIL;
    switch (mode) {
    case OEMDM_DEFAULT:
        // A caller left with an unwritten section would take garbage for settings.
        return CDevmode::WriteDefault(param->pOEMDMOut, param->cbBufSize, model) ? S_OK : E_FAIL;
    case OEMDM_CONVERT:
    case OEMDM_MERGE: {
        const CDevmode in(param->pOEMDMIn, 0, model);
        CDevmode out(param->pOEMDMOut, param->cbBufSize, model);
        if (!CDevmode::WriteDefault(param->pOEMDMOut, param->cbBufSize, model))
            return E_FAIL;
        // A section of another PPD or model size is not valid: the output keeps the defaults.
        if (in.IsValid())
            out.CopyFrom(in);
        // The result only tells whether a buffer was found; having none is no failure, so it does
        // not affect the return value.
        ApplyExternalOverrides(param->hPrinter, model, param->pPublicDMOut);
        param->cbBufSize = out.GetSectionSize();
        return S_OK;
    }
    default:
        return S_OK;
    }
}

}  // namespace

HRESULT HandleOemDevMode(DWORD mode, _OEMDMPARAM* param, CfgSettings* model) {
    const HRESULT result = DevModeResult(mode, param, model);
    if (result != S_OK)
        SetLastError(ERROR_INVALID_PARAMETER);
    return result;
}
