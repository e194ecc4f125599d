// The line buffer, directory quotas, the string cache, the simulation query and colorants.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_util.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

nox_DirQuota_t *nox_DirQuota_Create(const char *directory, uint64_t limitBytes) {
  NotAvailable("nox_DirQuota_Create");
  return nullptr;
}

void nox_DirQuota_Destroy(nox_DirQuota_t *quota) {
  NotAvailable("nox_DirQuota_Destroy");
}

int nox_DirQuota_Add(nox_DirQuota_t *quota, const char *fileName, const struct _stat32 *status) {
  NotAvailable("nox_DirQuota_Add");
  return -1;
}

int nox_DirQuota_Remove(nox_DirQuota_t *quota, const char *fileName, const struct _stat32 *status) {
  NotAvailable("nox_DirQuota_Remove");
  return -1;
}

int nox_DirQuota_Unlink(nox_DirQuota_t *quota, const char *fileName) {
  NotAvailable("nox_DirQuota_Unlink");
  return -1;
}

int nox_DirQuota_Refresh(nox_DirQuota_t *quota) {
  NotAvailable("nox_DirQuota_Refresh");
  return -1;
}

int nox_DirQuota_NoteCreation(int32_t *dirTime) {
  NotAvailable("nox_DirQuota_NoteCreation");
  return 0;
}

int32_t nox_DirQuota_Empty(nox_DirQuota_t *quota) {
  NotAvailable("nox_DirQuota_Empty");
  return 0;
}

const char *nox_DirQuota_Path(nox_DirQuota_t *quota, const char *fileName) {
  NotAvailable("nox_DirQuota_Path");
  return nullptr;
}
