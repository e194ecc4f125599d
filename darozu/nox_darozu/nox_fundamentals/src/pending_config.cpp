// Configurations.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_config.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

// Works by reporting its own name through NotAvailable and returning cfg_E_UNFINISHED. The status
// is the result to test: valueBuf and size are left as the caller had them, so a size read back
// afterwards is still the caller's own number.
int cfg_KeyGet(cfg_Handle_t h, const char *keyPath, cfg_Type_t *type, void *valueBuf, uint32_t *size) {
  NotAvailable("cfg_KeyGet");
  // The type pointer is optional. When given, it is set to cfg_T_None, so a caller that switches
  // on the type does not act on an uninitialised variable.
  if (type) *type = cfg_T_None;
  return cfg_E_UNFINISHED;
}

// Neither keyName nor data is read, so nothing is stored and the caller keeps ownership of its
// buffer.
int cfg_KeySet(cfg_Handle_t h, const char *keyName, cfg_Type_t type, const void *data, uint32_t size) {
  NotAvailable("cfg_KeySet");
  return cfg_E_UNFINISHED;
}

int cfg_KeyDelete(cfg_Handle_t h, const char *keyPath) {
  NotAvailable("cfg_KeyDelete");
  return cfg_E_UNFINISHED;
}

// The status is the sole sign that no copy was made; neither path is examined, so a malformed one
// gives the same answer as a good one.
int cfg_KeyCopy(cfg_Handle_t h, const char *dstName, const char *srcPath) {
  NotAvailable("cfg_KeyCopy");
  return cfg_E_UNFINISHED;
}

// buf is neither read nor written, whatever direction, count and offset say.
int cfg_KeyAccess(cfg_Handle_t h, const char *keyPath, void *buf, uint32_t count, uint32_t offset, int direction) {
  NotAvailable("cfg_KeyAccess");
  return cfg_E_UNFINISHED;
}

// The return value has no room for a status, so this 0 looks the same as a stored zero. Callers
// that must tell them apart need cfg_KeyGet and its status.
uint32_t cfg_KeyGet_u32(cfg_Handle_t h, const char *keyPath) {
  NotAvailable("cfg_KeyGet_u32");
  return 0;
}

// Hands back defaultValue unchanged: a call with 25 gets 25, whatever keyPath names.
uint32_t cfg_KeyGetEx_u32(cfg_Handle_t h, const char *keyPath, uint32_t defaultValue) {
  NotAvailable("cfg_KeyGetEx_u32");
  return defaultValue;
}

uint32_t cfg_KeyGetOpt_u32(cfg_Handle_t h, const char *keyPath, uint32_t defaultValue) {
  NotAvailable("cfg_KeyGetOpt_u32");
  return defaultValue;
}

// The failure value 0 reads as false, so a condition on this result takes its false branch.
int cfg_KeyGet_Bool(cfg_Handle_t h, const char *keyPath) {
  NotAvailable("cfg_KeyGet_Bool");
  return 0;
}

int cfg_KeyGetEx_Bool(cfg_Handle_t h, const char *keyPath, int defaultValue) {
  NotAvailable("cfg_KeyGetEx_Bool");
  return defaultValue;
}

int cfg_KeyGetOpt_Bool(cfg_Handle_t h, const char *keyPath, int defaultValue) {
  NotAvailable("cfg_KeyGetOpt_Bool");
  return defaultValue;
}

float cfg_KeyGet_Float(cfg_Handle_t h, const char *keyPath) {
  NotAvailable("cfg_KeyGet_Float");
  return 0.0f;
}

float cfg_KeyGetEx_Float(cfg_Handle_t h, const char *keyPath, float defaultValue) {
  NotAvailable("cfg_KeyGetEx_Float");
  return defaultValue;
}

float cfg_KeyGetOpt_Float(cfg_Handle_t h, const char *keyPath, float defaultValue) {
  NotAvailable("cfg_KeyGetOpt_Float");
  return defaultValue;
}

// Failure is a null pointer, not an empty text; test it before passing it to string functions.
const char *cfg_KeyGet_Ascii(cfg_Handle_t h, const char *keyPath) {
  NotAvailable("cfg_KeyGet_Ascii");
  return nullptr;
}

// Null comes back even when defaultValue is given, unlike the numeric Ex forms, so the caller must
// check the result here too.
const char *cfg_KeyGetEx_Ascii(cfg_Handle_t h, const char *keyPath, const char *defaultValue) {
  NotAvailable("cfg_KeyGetEx_Ascii");
  return nullptr;
}

const char *cfg_KeyGetOpt_Ascii(cfg_Handle_t h, const char *keyPath, const char *defaultValue) {
  NotAvailable("cfg_KeyGetOpt_Ascii");
  return nullptr;
}

int cfg_KeyGet_AsciiBuf(cfg_Handle_t h, const char *keyPath, char *buf, uint32_t bufSize) {
  NotAvailable("cfg_KeyGet_AsciiBuf");
  // Leaves a terminated empty text for callers that print the buffer without testing the status.
  // The size test matters because a zero-sized buffer has no byte to hold the terminator.
  if (buf && bufSize > 0) buf[0] = '\0';
  return cfg_E_UNFINISHED;
}

// Failure is -1 because 0 could be a valid index; test for a negative result before indexing with
// it.
int cfg_KeyGet_Enum(cfg_Handle_t h, const char *keyPath, const char *enumList, uint32_t flags) {
  NotAvailable("cfg_KeyGet_Enum");
  return -1;
}

// defaultValue is returned without being checked against enumList, so a value outside the list
// passes straight through.
int cfg_KeyGetEx_Enum(cfg_Handle_t h, const char *keyPath, int defaultValue, const char *enumList, uint32_t flags) {
  NotAvailable("cfg_KeyGetEx_Enum");
  return defaultValue;
}

int cfg_KeyGetOpt_Enum(cfg_Handle_t h, const char *keyPath, int defaultValue, const char *enumList, uint32_t flags) {
  NotAvailable("cfg_KeyGetOpt_Enum");
  return defaultValue;
}

const char *cfg_KeyGet_EnumAscii(cfg_Handle_t h, const char *keyPath, int index) {
  NotAvailable("cfg_KeyGet_EnumAscii");
  return nullptr;
}

// With no return value, the NotAvailable report is the only trace that the value was not stored.
// The other void setters below behave alike.
void cfg_KeySet_u32(cfg_Handle_t h, const char *keyName, uint32_t value) {
  NotAvailable("cfg_KeySet_u32");
}

void cfg_KeySet_Bool(cfg_Handle_t h, const char *keyName, int value) {
  NotAvailable("cfg_KeySet_Bool");
}

void cfg_KeySet_Float(cfg_Handle_t h, const char *keyName, float value) {
  NotAvailable("cfg_KeySet_Float");
}

void cfg_KeySet_Ascii(cfg_Handle_t h, const char *keyName, const char *text) {
  NotAvailable("cfg_KeySet_Ascii");
}

void cfg_KeySet_u8ar(cfg_Handle_t h, const char *keyName, const uint8_t *bytes, uint32_t size) {
  NotAvailable("cfg_KeySet_u8ar");
}

void cfg_KeySet_i8ar(cfg_Handle_t h, const char *keyName, const int8_t *bytes, uint32_t size) {
  NotAvailable("cfg_KeySet_i8ar");
}

void cfg_KeySet_u32ar(cfg_Handle_t h, const char *keyName, const uint32_t *elements, uint32_t size) {
  NotAvailable("cfg_KeySet_u32ar");
}

void cfg_KeySet_f32ar(cfg_Handle_t h, const char *keyName, const float *elements, uint32_t size) {
  NotAvailable("cfg_KeySet_f32ar");
}

// Neither buf nor defaultValue is touched, so buf keeps its earlier contents. A caller must
// initialise it beforehand, as no status tells it to discard them.
void cfg_KeyGet_u8ar(cfg_Handle_t h, const char *keyPath, uint8_t *buf, const uint8_t *defaultValue, uint32_t size) {
  NotAvailable("cfg_KeyGet_u8ar");
}

void cfg_KeyGet_i8ar(cfg_Handle_t h, const char *keyPath, int8_t *buf, const int8_t *defaultValue, uint32_t size) {
  NotAvailable("cfg_KeyGet_i8ar");
}

void cfg_KeyGet_u32ar(cfg_Handle_t h, const char *keyPath, uint32_t *buf, const uint32_t *defaultValue, uint32_t size) {
  NotAvailable("cfg_KeyGet_u32ar");
}

void cfg_KeyGet_f32ar(cfg_Handle_t h, const char *keyPath, float *buf, const float *defaultValue, uint32_t size) {
  NotAvailable("cfg_KeyGet_f32ar");
}

// Unlike the 8-bit and 32-bit array getters, the 16-bit ones return a status, which tells the
// caller that buf was not filled.
int cfg_KeyGet_u16ar(cfg_Handle_t h, const char *keyPath, uint16_t *buf, const uint16_t *defaultValue, uint32_t size) {
  NotAvailable("cfg_KeyGet_u16ar");
  return cfg_E_UNFINISHED;
}

int cfg_KeyGet_i16ar(cfg_Handle_t h, const char *keyPath, int16_t *buf, const int16_t *defaultValue, uint32_t size) {
  NotAvailable("cfg_KeyGet_i16ar");
  return cfg_E_UNFINISHED;
}

int cfg_KeySet_u16ar(cfg_Handle_t h, const char *keyPath, const uint16_t *buf, uint32_t size) {
  NotAvailable("cfg_KeySet_u16ar");
  return cfg_E_UNFINISHED;
}

int cfg_KeySet_i16ar(cfg_Handle_t h, const char *keyPath, const int16_t *buf, uint32_t size) {
  NotAvailable("cfg_KeySet_i16ar");
  return cfg_E_UNFINISHED;
}

void nox_MallocCheck(void) {
  NotAvailable("nox_MallocCheck");
}

int cfg_GroupMerge(cfg_Handle_t toGroup, cfg_Handle_t fromGroup) {
  NotAvailable("cfg_GroupMerge");
  return cfg_E_UNFINISHED;
}

int cfg_GroupDuplicate(cfg_Handle_t toGroup, cfg_Handle_t fromGroup) {
  NotAvailable("cfg_GroupDuplicate");
  return cfg_E_UNFINISHED;
}

// The result is a status, not a verdict on whether the groups are equal.
int cfg_GroupCompare(cfg_Handle_t toGroup, cfg_Handle_t fromGroup) {
  NotAvailable("cfg_GroupCompare");
  return cfg_E_UNFINISHED;
}

// structure is not written, not even with defaults from tmpl, so its fields hold whatever the
// caller put there.
int cfg_GroupGetEx_Struct(cfg_Handle_t h, void *structure, const cfg_StructTemplate_t *tmpl, uint32_t flags) {
  NotAvailable("cfg_GroupGetEx_Struct");
  return cfg_E_UNFINISHED;
}

int cfg_GroupGet_Struct(cfg_Handle_t h, void *structure, const cfg_StructTemplate_t *tmpl) {
  NotAvailable("cfg_GroupGet_Struct");
  return cfg_E_UNFINISHED;
}

int cfg_GroupGetOpt_Struct(cfg_Handle_t h, void *structure, const cfg_StructTemplate_t *tmpl) {
  NotAvailable("cfg_GroupGetOpt_Struct");
  return cfg_E_UNFINISHED;
}

// printProc is not called, so no output reaches the caller's printer.
int cfg_GroupPrintEx_Struct(cfg_PrintProc_t printProc, const void *structure, const cfg_StructTemplate_t *tmpl,
                            int indent, int indentStep, uint32_t flags) {
  NotAvailable("cfg_GroupPrintEx_Struct");
  return cfg_E_UNFINISHED;
}

int cfg_GroupPrint_Struct(const void *structure, const cfg_StructTemplate_t *tmpl) {
  NotAvailable("cfg_GroupPrint_Struct");
  return cfg_E_UNFINISHED;
}

// The status says nothing about the template: tmpl, offsets and count are not inspected.
int _cfg_DEBUG_StructTemplate_Check(const cfg_StructTemplate_t *tmpl, const int32_t *offsets, int count) {
  NotAvailable("_cfg_DEBUG_StructTemplate_Check");
  return cfg_E_UNFINISHED;
}
