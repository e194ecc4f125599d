// Storage names.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "sto_uri.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

// Answers the storage name calls with fixed failure values after reporting the function's name to
// NotAvailable. sto_uri.cpp defines the same functions with external linkage, so one program can
// link only one of the two files. The packing, reading and replacing calls give 0, which is also
// what sto_uri.cpp packs from five zero fields, so a caller cannot recognise failure by that value
// alone.
sto_Uri_t sto_UriMake(uint32_t space, uint32_t subspace, uint32_t id, uint32_t component, uint32_t type) {
  NotAvailable("sto_UriMake");
  return 0;
}

uint32_t sto_UriGetSpace(sto_Uri_t uri) {
  NotAvailable("sto_UriGetSpace");
  return 0;
}

uint32_t sto_UriGetSubspace(sto_Uri_t uri) {
  NotAvailable("sto_UriGetSubspace");
  return 0;
}

uint32_t sto_UriGetId(sto_Uri_t uri) {
  NotAvailable("sto_UriGetId");
  return 0;
}

uint32_t sto_UriGetComponent(sto_Uri_t uri) {
  NotAvailable("sto_UriGetComponent");
  return 0;
}

uint32_t sto_UriGetType(sto_Uri_t uri) {
  NotAvailable("sto_UriGetType");
  return 0;
}

sto_Uri_t sto_UriSetSpace(sto_Uri_t uri, uint32_t space) {
  NotAvailable("sto_UriSetSpace");
  return 0;
}

sto_Uri_t sto_UriSetSubspace(sto_Uri_t uri, uint32_t subspace) {
  NotAvailable("sto_UriSetSubspace");
  return 0;
}

sto_Uri_t sto_UriSetId(sto_Uri_t uri, uint32_t id) {
  NotAvailable("sto_UriSetId");
  return 0;
}

sto_Uri_t sto_UriSetComponent(sto_Uri_t uri, uint32_t component) {
  NotAvailable("sto_UriSetComponent");
  return 0;
}

sto_Uri_t sto_UriSetType(sto_Uri_t uri, uint32_t type) {
  NotAvailable("sto_UriSetType");
  return 0;
}

// A length of 0 comes with an untouched buffer: not even a NUL is written.
int job_get_name(sto_Uri_t uri, char *buffer) {
  NotAvailable("job_get_name");
  return 0;
}

char *uri_get_name(sto_Uri_t uri, char *buffer) {
  NotAvailable("uri_get_name");
  return nullptr;
}

// Uses the named constant, not 0, because 0 is a packable value. text stays uncut, whereas the
// parser in sto_uri.cpp overwrites separators.
sto_Uri_t parse_uri(char *text) {
  NotAvailable("parse_uri");
  return STO_URI_INVALID;
}
