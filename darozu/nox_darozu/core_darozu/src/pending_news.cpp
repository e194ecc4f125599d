// The news service, its surveys, accounts and consumer classes.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_news.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;
