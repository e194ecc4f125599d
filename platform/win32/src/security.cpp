// SIDs, access lists and security descriptors in their binary Windows forms, and the access
// check that the registry applies to keys created with a DACL.
#include "security.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aclapi.h"
#include "platform/bytes/ByteOrder.h"
#include "thread_identity.h"
#include "winreg.h"

namespace w32::security {

namespace {

// SID layout: revision (1), sub-authority count, 6-byte authority (big-endian), sub-authorities.
const size_t kSidHeader = 8;
// A SID that passes the checks below is therefore at most 8 + 4 * 15 = 68 bytes long.
const BYTE kMaxSubAuthorities = 15;

using w32bytes::LoadLE;
using w32bytes::StoreLE;

size_t SidLength(const BYTE* sid) {
    return kSidHeader + 4 * size_t(sid[1]);
}

// The room test comes first so that the revision and count bytes are never read past the buffer. A
// count of 2, for example, needs 16 bytes of room; spare room after the SID is accepted.
bool SidValid(const BYTE* sid, size_t room) {
    return room >= kSidHeader && sid[0] == 1 && sid[1] <= kMaxSubAuthorities && SidLength(sid) <= room;
}

std::string MakeSid(std::initializer_list<DWORD> subs, BYTE authority) {
    std::string sid(kSidHeader + 4 * subs.size(), '\0');
    sid[0] = 1;
    sid[1] = char(subs.size());
    sid[7] = char(authority);
    size_t i = 0;
    // The authority goes in the last byte of its big-endian field, but sub-authorities are
    // little-endian. MakeSid({32, 544}, 5) gives 16 bytes: 1, 2, five zeros, 5, then the two
    // DWORDs.
    for (DWORD s : subs) StoreLE(reinterpret_cast<BYTE*>(&sid[kSidHeader + 4 * i++]), s);
    return sid;
}

// The SIDs that stand for the user: its account, Everyone and, for root, Local System and
// Administrators.
std::vector<std::string> SidsOf(uid_t uid) {
    std::vector<std::string> sids = {MakeSid({21, 0, 0, 0, DWORD(uid)}, 5), MakeSid({0}, 1)};
    if (uid == 0) {
        sids.push_back(MakeSid({18}, 5));
        sids.push_back(MakeSid({32, 544}, 5));
    }
    return sids;
}

// Replaces generic bits with the registry rights they imply and then clears them, so that masks
// can be compared bit by bit.
ACCESS_MASK MapGeneric(ACCESS_MASK mask) {
    if (mask & GENERIC_ALL) mask |= KEY_ALL_ACCESS;
    if (mask & 0x80000000u) mask |= KEY_READ;
    if (mask & 0x40000000u) mask |= KEY_WRITE;
    if (mask & 0x20000000u) mask |= KEY_EXECUTE;
    return mask & ~(GENERIC_ALL | 0x80000000u | 0x40000000u | 0x20000000u);
}

// Calls f(type, flags, mask, sid bytes) for each ACE; false for a malformed list.
template <class F>
bool ForEachAce(const std::string& acl, F f) {
    const BYTE* p = reinterpret_cast<const BYTE*>(acl.data());
    // The size stored at offset 2 must match the buffer exactly, and the length test must run
    // first to make that read legal.
    if (acl.size() < sizeof(ACL) || LoadLE<WORD>(p + 2) != acl.size()) return false;
    WORD count = LoadLE<WORD>(p + 4);
    size_t at = sizeof(ACL);
    for (WORD i = 0; i < count; ++i) {
        if (at + sizeof(ACE_HEADER) > acl.size()) return false;
        const BYTE* ace = p + at;
        WORD size = LoadLE<WORD>(ace + 2);
        // The smallest entry is 16 bytes: type, flags, size and mask take 8, and a SID without
        // sub-authorities takes 8 more. This also guarantees that the loop advances.
        if (size < 8 + kSidHeader || at + size > acl.size()) return false;
        if (!SidValid(ace + 8, size - 8u)) return false;
        // Entries ahead of a malformed one have already reached f when false is returned, so a
        // caller that collects results must check the return value or validate the list
        // beforehand.
        f(ace[0], ace[1], LoadLE<DWORD>(ace + 4),
          std::string(reinterpret_cast<const char*>(ace + 8), SidLength(ace + 8)));
        // Steps by the stored entry size, not the SID length, so padding after a SID is skipped.
        at += size;
    }
    return true;
}

}  // namespace

// An identity set for the thread takes precedence over the effective user of the process.
uid_t EffectiveUid() {
    uid_t uid = 0;
    gid_t gid = 0;
    return GetThreadIdentity(&uid, &gid) ? uid : ::geteuid();
}

bool CopyAcl(const void* acl, std::string* out) {
    if (!acl) return false;
    const BYTE* p = static_cast<const BYTE*>(acl);
    // The length comes from the list's own header, so acl must point to at least that many
    // readable bytes. On failure out keeps its old value.
    std::string copy(reinterpret_cast<const char*>(p), LoadLE<WORD>(p + 2));
    if (!ForEachAce(copy, [](BYTE, BYTE, ACCESS_MASK, const std::string&) {})) return false;
    *out = std::move(copy);
    return true;
}

// Walks the entries in order, and the first one to mention a right decides it. Denying 0x2 and
// then allowing 0x3 grants 0x1, while the reverse order grants 0x3. A malformed list or one
// without matching entries grants nothing.
ACCESS_MASK GrantedAccess(const std::string& acl, uid_t uid, bool inheritedOnly) {
    const std::vector<std::string> sids = SidsOf(uid);
    ACCESS_MASK granted = 0, denied = 0;
    bool ok = ForEachAce(acl, [&](BYTE type, BYTE flags, ACCESS_MASK mask, const std::string& sid) {
        // With inheritedOnly, just the entries that containers pass on count; otherwise entries
        // that exist only to be inherited are skipped, as they do not apply to the key itself.
        if (inheritedOnly ? !(flags & CONTAINER_INHERIT_ACE) : (flags & INHERIT_ONLY_ACE)) return;
        bool mine = false;
        for (const auto& s : sids) mine = mine || s == sid;
        if (!mine) return;
        mask = MapGeneric(mask);
        if (type == ACCESS_DENIED_ACE_TYPE) denied |= mask & ~granted;
        else if (type == ACCESS_ALLOWED_ACE_TYPE) granted |= mask & ~denied;
    });
    return ok ? granted : 0;
}

// Only container inheritance counts, the same flag GrantedAccess tests for inheritedOnly; an entry
// with just OBJECT_INHERIT_ACE does not.
bool HasInheritable(const std::string& acl) {
    bool any = false;
    ForEachAce(acl, [&](BYTE, BYTE flags, ACCESS_MASK, const std::string&) { any = any || (flags & CONTAINER_INHERIT_ACE); });
    return any;
}

}  // namespace w32::security

namespace {

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

}  // namespace

extern "C" {

// Takes at most 8 sub-authorities, the number of parameters, although a valid SID may have 15. The
// caller owns the result and releases it with FreeSid.
BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                                     DWORD s0, DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7,
                                     PSID* pSid) {
    if (!pIdentifierAuthority || !pSid || nSubAuthorityCount == 0 || nSubAuthorityCount > 8)
        return Fail(ERROR_INVALID_PARAMETER);
    const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    auto* sid = static_cast<BYTE*>(std::calloc(1, 8 + 4 * size_t(nSubAuthorityCount)));
    if (!sid) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    sid[0] = 1;
    sid[1] = nSubAuthorityCount;
    // The authority is a byte array already in big-endian order, so it is copied without swapping.
    std::memcpy(sid + 2, pIdentifierAuthority->Value, 6);
    for (BYTE i = 0; i < nSubAuthorityCount; ++i) w32bytes::StoreLE(sid + 8 + 4 * i, subs[i]);
    *pSid = sid;
    return TRUE;
}

PVOID WINAPI FreeSid(PSID pSid) {
    std::free(pSid);
    return nullptr;
}

// No buffer length is known here, so only the header is checked; the caller must ensure that the
// sub-authorities it announces are really there.
BOOL WINAPI IsValidSid(PSID pSid) {
    const BYTE* sid = static_cast<const BYTE*>(pSid);
    return sid && sid[0] == 1 && sid[1] <= w32::security::kMaxSubAuthorities;
}

DWORD WINAPI GetLengthSid(PSID pSid) {
    return IsValidSid(pSid) ? DWORD(w32::security::SidLength(static_cast<const BYTE*>(pSid))) : 0;
}

// FALSE can mean different or invalid, so the last error is reset to ERROR_SUCCESS to tell the two
// apart. Comparing lengths first keeps memcmp within both SIDs.
BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2) {
    if (!IsValidSid(pSid1) || !IsValidSid(pSid2)) return Fail(ERROR_INVALID_SID);
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = GetLengthSid(pSid1);
    return n == GetLengthSid(pSid2) && std::memcmp(pSid1, pSid2, n) == 0;
}

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
    if (!pSecurityDescriptor) return Fail(ERROR_INVALID_PARAMETER);
    if (dwRevision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_UNKNOWN_REVISION);
    // Everything but the revision is zero, so a fresh descriptor reports no DACL.
    SECURITY_DESCRIPTOR sd{};
    sd.Revision = SECURITY_DESCRIPTOR_REVISION;
    std::memcpy(pSecurityDescriptor, &sd, sizeof sd);
    return TRUE;
}

// Stores the pointer without copying the list, so pDacl must outlive its use through the
// descriptor. A present but null DACL stays distinct from an absent one.
BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                                      BOOL bDaclDefaulted) {
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_PARAMETER);
    // Both bits are cleared first so that nothing from an earlier call survives.
    sd->Control = WORD(sd->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    if (bDaclPresent) {
        sd->Control |= SE_DACL_PRESENT;
        if (bDaclDefaulted) sd->Control |= SE_DACL_DEFAULTED;
        sd->Dacl = pDacl;
    } else {
        sd->Dacl = nullptr;
    }
    return TRUE;
}

// Hands back the stored pointer itself, so the caller gains no ownership of the list.
BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent, PACL* pDacl,
                                      LPBOOL lpbDaclDefaulted) {
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    if (!sd || !lpbDaclPresent || !pDacl || !lpbDaclDefaulted) return Fail(ERROR_INVALID_PARAMETER);
    *lpbDaclPresent = (sd->Control & SE_DACL_PRESENT) != 0;
    *pDacl = *lpbDaclPresent ? sd->Dacl : nullptr;
    *lpbDaclDefaulted = (sd->Control & SE_DACL_DEFAULTED) != 0;
    return TRUE;
}

// Merges the requested entries into a copy of OldAcl, which stays untouched, and serializes the
// result into a new block owned by the caller. Errors are returned directly, not through
// SetLastError. No entries and no OldAcl yield a valid empty list.
DWORD WINAPI SetEntriesInAclW(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_W pListOfExplicitEntries, PACL OldAcl,
                              PACL* NewAcl) {
    if (!NewAcl || (cCountOfExplicitEntries && !pListOfExplicitEntries)) return ERROR_INVALID_PARAMETER;
    *NewAcl = nullptr;
    struct Ace {
        BYTE type, flags;
        ACCESS_MASK mask;
        // Raw SID bytes, which may include zeros; comparison relies on the string's length, not on
        // a terminator.
        std::string sid;
    };
    std::vector<Ace> aces;
    if (OldAcl) {
        std::string old;
        if (!w32::security::CopyAcl(OldAcl, &old)) return ERROR_INVALID_ACL;
        // CopyAcl has already validated this list, so the result needs no check.
        w32::security::ForEachAce(old, [&](BYTE type, BYTE flags, ACCESS_MASK mask, const std::string& sid) {
            aces.push_back({type, flags, mask, sid});
        });
    }
    for (ULONG i = 0; i < cCountOfExplicitEntries; ++i) {
        const EXPLICIT_ACCESS_W& e = pListOfExplicitEntries[i];
        // ptstrName is reinterpreted as a SID pointer below, which holds only for this trustee
        // form.
        if (e.Trustee.TrusteeForm != TRUSTEE_IS_SID) return ERROR_NOT_SUPPORTED;
        auto* sidBytes = reinterpret_cast<const BYTE*>(e.Trustee.ptstrName);
        if (!IsValidSid(const_cast<BYTE*>(sidBytes))) return ERROR_INVALID_SID;
        std::string sid(reinterpret_cast<const char*>(sidBytes), w32::security::SidLength(sidBytes));
        BYTE flags = BYTE(e.grfInheritance & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE |
                                              INHERIT_ONLY_ACE));
        auto drop = [&](BYTE type) {
            std::erase_if(aces, [&](const Ace& a) { return a.sid == sid && a.type == type; });
        };
        switch (e.grfAccessMode) {
            // Existing entries stay, so an earlier denial of the same right still wins in
            // GrantedAccess. SET_ACCESS removes such denials first.
            case GRANT_ACCESS:
                aces.push_back({ACCESS_ALLOWED_ACE_TYPE, flags, e.grfAccessPermissions, sid});
                break;
            case SET_ACCESS:
                drop(ACCESS_ALLOWED_ACE_TYPE);
                drop(ACCESS_DENIED_ACE_TYPE);
                aces.push_back({ACCESS_ALLOWED_ACE_TYPE, flags, e.grfAccessPermissions, sid});
                break;
            case DENY_ACCESS:
                // Denying entries come first, as in a canonical list.
                aces.insert(aces.begin(), {ACCESS_DENIED_ACE_TYPE, flags, e.grfAccessPermissions, sid});
                break;
            // Only the trustee matters here; the permissions and inheritance flags of the request
            // are ignored.
            case REVOKE_ACCESS:
                drop(ACCESS_ALLOWED_ACE_TYPE);
                drop(ACCESS_DENIED_ACE_TYPE);
                break;
            default:
                return ERROR_INVALID_PARAMETER;
        }
    }
    size_t size = sizeof(ACL);
    for (const Ace& a : aces) size += 8 + a.sid.size();
    // The size and count fields are 16 bits wide, and a truncated size would make ForEachAce
    // reject the list.
    if (size > 0xFFFF || aces.size() > 0xFFFF) return ERROR_INVALID_PARAMETER;
    auto* out = static_cast<BYTE*>(std::calloc(1, size));
    if (!out) return ERROR_NOT_ENOUGH_MEMORY;
    out[0] = ACL_REVISION;
    w32bytes::StoreLE(out + 2, WORD(size));
    w32bytes::StoreLE(out + 4, WORD(aces.size()));
    size_t at = sizeof(ACL);
    // Writes the layout that ForEachAce reads. An entry for Everyone, with its 12-byte SID, takes
    // 20 bytes.
    for (const Ace& a : aces) {
        out[at] = a.type;
        out[at + 1] = a.flags;
        w32bytes::StoreLE(out + at + 2, WORD(8 + a.sid.size()));
        w32bytes::StoreLE(out + at + 4, a.mask);
        std::memcpy(out + at + 8, a.sid.data(), a.sid.size());
        at += 8 + a.sid.size();
    }
    *NewAcl = reinterpret_cast<PACL>(out);
    return ERROR_SUCCESS;
}

}  // extern "C"
