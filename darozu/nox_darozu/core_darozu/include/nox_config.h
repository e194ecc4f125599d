// Configurations: in-memory trees of named groups holding named, typed keys, reached through
// handles that carry an access mode; a binary file form, a printed form, group merge and compare,
// and struct templates that map a group onto a C structure. Functions answer 0 or one of the
// cfg_E_* codes.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "nox_export.h"

typedef struct cfg_Config_s cfg_Config_t;
typedef struct cfg_Group_s cfg_Group_t;
typedef struct cfg_Key_s cfg_Key_t;
typedef struct nox_MemProvider_s nox_MemProvider_t;

// A group's address with the access mode in its two low bits.
typedef uintptr_t cfg_Handle_t;

typedef enum cfg_Access_t {
  cfg_ACCESS_WRITABLE = 0,
  cfg_ACCESS_READ_ONLY = 1,
  cfg_ACCESS_MODIFY_EXISTING_ONLY = 2,
  cfg_ACCESS_WRITE_ONLY = 3
} cfg_Access_t;

// Key types; 0 is a group and 9 nothing found where a type is answered.
typedef enum cfg_Type_t {
  cfg_T_Group = 0,
  cfg_T_u8ar = 1,
  cfg_T_Ascii = 2,
  cfg_T_u32ar = 3,
  cfg_T_u32 = 4,
  cfg_T_Bool = 5,
  cfg_T_Float = 6,
  cfg_T_f32ar = 7,
  cfg_T_EnumAscii = 8,
  cfg_T_None = 9
} cfg_Type_t;

// Result codes.
#define cfg_E_WRITE_ONLY (-9983)
#define cfg_E_READ_ONLY (-9984)
#define cfg_E_UNFINISHED (-9985)
#define cfg_E_REFUSED (-9986)
#define cfg_E_FILE_VERSION (-9987)
#define cfg_E_NOT_CONFIG_FILE (-9988)
#define cfg_E_TRANSFER (-9989)
#define cfg_E_OPEN_FOR_WRITE (-9990)
#define cfg_E_NO_MEMORY (-9991)
#define cfg_E_CONTAINED (-9992)
#define cfg_E_DELETED_GROUP (-9993)
#define cfg_E_SIZE (-9994)
#define cfg_E_TYPE (-9995)
#define cfg_E_BAD_NAME (-9996)
#define cfg_E_NO_DATA (-9997)
#define cfg_E_NOT_FOUND (-9998)
#define cfg_E_EXISTS (-9999)
#define cfg_E_INTERNAL (-10000)

// Names are 1..32 characters; values at most 16384 bytes (EnumAscii lists excepted: up to 1 MiB,
// each text shorter than 16384).
#define cfg_NAME_MAX 32
#define cfg_VALUE_MAX 0x4000

// Transfer procedures of the binary form: 0 when all count bytes were transferred.
typedef int (*cfg_WriteProc_t)(void *stream, const void *bytes, uint32_t count);
typedef int (*cfg_ReadProc_t)(void *stream, void *buffer, uint32_t count);

// One field of a struct template; a template ends with an all-zero entry. kind: bits 0-6 the
// field type, bit 7 placed at an explicit offset (size is then the offset).
typedef struct cfg_StructTemplate_t {
  uint16_t size;
  uint8_t kind;
  uint8_t flags;
  const char *name;
  const void *aux;
} cfg_StructTemplate_t;

// A printf-like output procedure of the struct printer.
typedef int (*cfg_PrintProc_t)(const char *format, ...);

#ifdef __cplusplus
static_assert(sizeof(cfg_StructTemplate_t) == 3 * sizeof(void *), "cfg_StructTemplate_t");
#endif

NOX_BEGIN_DECLS

// Groups and handles.
NOX_API int cfg_Create(nox_MemProvider_t *provider, int useHeap, cfg_Handle_t *root);
NOX_API int cfg_GroupCreate(cfg_Handle_t h, const char *name, cfg_Handle_t *group);
NOX_API int cfg_GroupHandle(cfg_Handle_t h, const char *path, cfg_Handle_t *group);
NOX_API int cfg_GroupHandleWritable(cfg_Handle_t h, const char *path, cfg_Handle_t *group);
NOX_API int cfg_GroupHandleModifyExistingOnly(cfg_Handle_t h, const char *path, cfg_Handle_t *group);
NOX_API int cfg_GroupHandleWriteOnly(cfg_Handle_t h, const char *path, cfg_Handle_t *group);
NOX_API int cfg_GroupClone(cfg_Handle_t h, cfg_Handle_t *overlay);
NOX_API int cfg_GroupDelete(cfg_Handle_t h, const char *path);
NOX_API int cfg_GroupHandleByIndex(cfg_Handle_t h, uint32_t index, cfg_Handle_t *group, char *nameBuf);
NOX_API int cfg_KeyGetByIndex(cfg_Handle_t h, uint32_t index, char *nameBuf, cfg_Type_t *type, void *valueBuf,
                              uint32_t *size);
NOX_API int cfg_KeyOrGroupHandleGetByIndex(cfg_Handle_t h, uint32_t index, cfg_Type_t *type, char *nameBuf,
                                           void *valueBuf, uint32_t *size);

// Keys.
NOX_API int cfg_KeyGet(cfg_Handle_t h, const char *keyPath, cfg_Type_t *type, void *valueBuf, uint32_t *size);
NOX_API int cfg_KeySet(cfg_Handle_t h, const char *keyName, cfg_Type_t type, const void *data, uint32_t size);
NOX_API int cfg_KeyDelete(cfg_Handle_t h, const char *keyPath);
NOX_API int cfg_KeyCopy(cfg_Handle_t h, const char *dstName, const char *srcPath);
NOX_API int cfg_KeyAccess(cfg_Handle_t h, const char *keyPath, void *buf, uint32_t count, uint32_t offset,
                          int direction);
NOX_API uint32_t cfg_KeyGet_u32(cfg_Handle_t h, const char *keyPath);
NOX_API uint32_t cfg_KeyGetEx_u32(cfg_Handle_t h, const char *keyPath, uint32_t defaultValue);
NOX_API uint32_t cfg_KeyGetOpt_u32(cfg_Handle_t h, const char *keyPath, uint32_t defaultValue);
NOX_API int cfg_KeyGet_Bool(cfg_Handle_t h, const char *keyPath);
NOX_API int cfg_KeyGetEx_Bool(cfg_Handle_t h, const char *keyPath, int defaultValue);
NOX_API int cfg_KeyGetOpt_Bool(cfg_Handle_t h, const char *keyPath, int defaultValue);
NOX_API float cfg_KeyGet_Float(cfg_Handle_t h, const char *keyPath);
NOX_API float cfg_KeyGetEx_Float(cfg_Handle_t h, const char *keyPath, float defaultValue);
NOX_API float cfg_KeyGetOpt_Float(cfg_Handle_t h, const char *keyPath, float defaultValue);
// The stored text, or 0 (failure), 1 (no data), 2 (not found).
NOX_API const char *cfg_KeyGet_Ascii(cfg_Handle_t h, const char *keyPath);
NOX_API const char *cfg_KeyGetEx_Ascii(cfg_Handle_t h, const char *keyPath, const char *defaultValue);
NOX_API const char *cfg_KeyGetOpt_Ascii(cfg_Handle_t h, const char *keyPath, const char *defaultValue);
NOX_API int cfg_KeyGet_AsciiBuf(cfg_Handle_t h, const char *keyPath, char *buf, uint32_t bufSize);
NOX_API int cfg_KeyGet_Enum(cfg_Handle_t h, const char *keyPath, const char *enumList, uint32_t flags);
NOX_API int cfg_KeyGetEx_Enum(cfg_Handle_t h, const char *keyPath, int defaultValue, const char *enumList,
                              uint32_t flags);
NOX_API int cfg_KeyGetOpt_Enum(cfg_Handle_t h, const char *keyPath, int defaultValue, const char *enumList,
                               uint32_t flags);
NOX_API const char *cfg_KeyGet_EnumAscii(cfg_Handle_t h, const char *keyPath, int index);
NOX_API void cfg_KeySet_u32(cfg_Handle_t h, const char *keyName, uint32_t value);
NOX_API void cfg_KeySet_Bool(cfg_Handle_t h, const char *keyName, int value);
NOX_API void cfg_KeySet_Float(cfg_Handle_t h, const char *keyName, float value);
NOX_API void cfg_KeySet_Ascii(cfg_Handle_t h, const char *keyName, const char *text);
NOX_API void cfg_KeySet_u8ar(cfg_Handle_t h, const char *keyName, const uint8_t *bytes, uint32_t size);
NOX_API void cfg_KeySet_i8ar(cfg_Handle_t h, const char *keyName, const int8_t *bytes, uint32_t size);
NOX_API void cfg_KeySet_u32ar(cfg_Handle_t h, const char *keyName, const uint32_t *elements, uint32_t size);
NOX_API void cfg_KeySet_f32ar(cfg_Handle_t h, const char *keyName, const float *elements, uint32_t size);
NOX_API void cfg_KeyGet_u8ar(cfg_Handle_t h, const char *keyPath, uint8_t *buf, const uint8_t *defaultValue,
                             uint32_t size);
NOX_API void cfg_KeyGet_i8ar(cfg_Handle_t h, const char *keyPath, int8_t *buf, const int8_t *defaultValue,
                             uint32_t size);
NOX_API void cfg_KeyGet_u32ar(cfg_Handle_t h, const char *keyPath, uint32_t *buf, const uint32_t *defaultValue,
                              uint32_t size);
NOX_API void cfg_KeyGet_f32ar(cfg_Handle_t h, const char *keyPath, float *buf, const float *defaultValue,
                              uint32_t size);
NOX_API int cfg_KeyGet_u16ar(cfg_Handle_t h, const char *keyPath, uint16_t *buf, const uint16_t *defaultValue,
                             uint32_t size);
NOX_API int cfg_KeyGet_i16ar(cfg_Handle_t h, const char *keyPath, int16_t *buf, const int16_t *defaultValue,
                             uint32_t size);
NOX_API int cfg_KeySet_u16ar(cfg_Handle_t h, const char *keyPath, const uint16_t *buf, uint32_t size);
NOX_API int cfg_KeySet_i16ar(cfg_Handle_t h, const char *keyPath, const int16_t *buf, uint32_t size);

// The binary file, text files and dumps.
NOX_API int cfg_GroupSave(cfg_Handle_t h, void *stream, cfg_WriteProc_t writeProc);
NOX_API int cfg_GroupLoad(cfg_Handle_t h, int existingOnly, const char *groupName, void *stream,
                          cfg_ReadProc_t readProc);
NOX_API cfg_Handle_t cfg_GroupLoadFromFile(const char *name, cfg_Handle_t h, int existingOnly, const char *groupName);
NOX_API int cfg_GroupSaveFile(cfg_Handle_t h, const char *name);
NOX_API int cfg_PrintGroupOrKey(cfg_Handle_t h, const char *path, FILE *file);
NOX_API void nox_MallocCheck(void);

// Two groups: merge, duplicate (empty the destination first), compare (1 equal, 0 different).
NOX_API int cfg_GroupMerge(cfg_Handle_t toGroup, cfg_Handle_t fromGroup);
NOX_API int cfg_GroupDuplicate(cfg_Handle_t toGroup, cfg_Handle_t fromGroup);
NOX_API int cfg_GroupCompare(cfg_Handle_t toGroup, cfg_Handle_t fromGroup);

// Struct templates.
NOX_API int cfg_GroupGetEx_Struct(cfg_Handle_t h, void *structure, const cfg_StructTemplate_t *tmpl, uint32_t flags);
NOX_API int cfg_GroupGet_Struct(cfg_Handle_t h, void *structure, const cfg_StructTemplate_t *tmpl);
NOX_API int cfg_GroupGetOpt_Struct(cfg_Handle_t h, void *structure, const cfg_StructTemplate_t *tmpl);
NOX_API int cfg_GroupPrintEx_Struct(cfg_PrintProc_t printProc, const void *structure, const cfg_StructTemplate_t *tmpl,
                                    int indent, int indentStep, uint32_t flags);
NOX_API int cfg_GroupPrint_Struct(const void *structure, const cfg_StructTemplate_t *tmpl);
// Checks a template of count entries (the last all zero) against the compiler's offsets (the last
// negative): 0, -1 bad end, -2 bad entry, -3 an offset differs. Every entry counts as placed in
// sequence: templates with explicit offsets are not covered.
NOX_API int _cfg_DEBUG_StructTemplate_Check(const cfg_StructTemplate_t *tmpl, const int32_t *offsets, int count);

NOX_END_DECLS
