// Storage names: the address of one stored object (space, id, type, subspace, component) packed
// into one 64-bit value, and its short text name.
#pragma once

#include <stdint.h>

#include "nox_export.h"

typedef uint64_t sto_Uri_t;

// Field positions: space bits 0-15, id 16-37, type 38-46, subspace 47, component 48-63.
#define STO_URI_SPACE_MAX 0xFFFFu
#define STO_URI_ID_MAX 0x3FFFFFu
#define STO_URI_TYPE_MAX 511u
#define STO_URI_COMPONENT_MAX 0xFFFFu

// Special spaces: global spaces, scratch, "dunit", temporary storage.
#define STO_SPACE_GLOBAL_FIRST 61424u
#define STO_SPACE_GLOBAL_LAST 65519u
#define STO_SPACE_SCRATCH 0xFFF0u
#define STO_SPACE_DUNIT 0xFFF2u
#define STO_SPACE_TEMP 0xFFF4u

// Name buffers hold at least this many characters.
#define STO_NAME_SIZE 80
// What parse_uri answers for a text that is no storage name.
#define STO_URI_INVALID ((sto_Uri_t)-1)

NOX_BEGIN_DECLS

NOX_API sto_Uri_t sto_UriMake(uint32_t space, uint32_t subspace, uint32_t id, uint32_t component, uint32_t type);
NOX_API uint32_t sto_UriGetSpace(sto_Uri_t uri);
NOX_API uint32_t sto_UriGetSubspace(sto_Uri_t uri);
NOX_API uint32_t sto_UriGetId(sto_Uri_t uri);
NOX_API uint32_t sto_UriGetComponent(sto_Uri_t uri);
NOX_API uint32_t sto_UriGetType(sto_Uri_t uri);
NOX_API sto_Uri_t sto_UriSetSpace(sto_Uri_t uri, uint32_t space);
NOX_API sto_Uri_t sto_UriSetSubspace(sto_Uri_t uri, uint32_t subspace);
NOX_API sto_Uri_t sto_UriSetId(sto_Uri_t uri, uint32_t id);
NOX_API sto_Uri_t sto_UriSetComponent(sto_Uri_t uri, uint32_t component);
NOX_API sto_Uri_t sto_UriSetType(sto_Uri_t uri, uint32_t type);
NOX_API int job_get_name(sto_Uri_t uri, char *buffer);
NOX_API char *uri_get_name(sto_Uri_t uri, char *buffer);
NOX_API sto_Uri_t parse_uri(char *text);

NOX_END_DECLS
