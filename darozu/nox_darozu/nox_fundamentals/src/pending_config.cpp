// Configurations.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_config.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

int cfg_GroupSave(cfg_Handle_t h, void *stream, cfg_WriteProc_t writeProc) {
  NotAvailable("cfg_GroupSave");
  return cfg_E_UNFINISHED;
}

int cfg_GroupLoad(cfg_Handle_t h, int existingOnly, const char *groupName, void *stream, cfg_ReadProc_t readProc) {
  NotAvailable("cfg_GroupLoad");
  return cfg_E_UNFINISHED;
}

cfg_Handle_t cfg_GroupLoadFromFile(const char *name, cfg_Handle_t h, int existingOnly, const char *groupName) {
  NotAvailable("cfg_GroupLoadFromFile");
  return 0;
}

int cfg_GroupSaveFile(cfg_Handle_t h, const char *name) {
  NotAvailable("cfg_GroupSaveFile");
  return cfg_E_UNFINISHED;
}

int cfg_PrintGroupOrKey(cfg_Handle_t h, const char *path, FILE *file) {
  NotAvailable("cfg_PrintGroupOrKey");
  return cfg_E_UNFINISHED;
}

