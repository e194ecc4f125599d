// Security identifiers and access lists inside the substitute: who the calling thread acts as,
// and what an access list grants that user.
#pragma once

#include <sys/types.h>

#include <string>

#include "w32types.h"

namespace w32::security {

// The user the calling thread acts as: the one it impersonates, else the process's effective user.
uid_t EffectiveUid();

// A copy of a valid ACL (its AclSize bytes); false for a malformed one.
bool CopyAcl(const void* acl, std::string* out);

// The rights the ACL grants uid, generic rights mapped to the key rights. Root stands for Local
// System and Administrators too. inheritedOnly: only the entries that sub keys inherit
// (CONTAINER_INHERIT_ACE) count, as for a key that takes its ancestor's list; else entries
// marked INHERIT_ONLY_ACE do not count.
ACCESS_MASK GrantedAccess(const std::string& acl, uid_t uid, bool inheritedOnly);

// Whether the ACL has an entry that sub keys inherit.
bool HasInheritable(const std::string& acl);

}  // namespace w32::security
