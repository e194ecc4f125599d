// Lock holders of the library's thread-safe objects.
#include "nox_sem.h"

#include "nox_report.h"

namespace nox {
namespace tasksafe {

// Ties a mutex to an object's lifetime and a hold on it to a scope: Base creates and destroys the
// mutex, while Lock takes it, or a Lockable's own lock, on construction and gives it back on
// destruction.
Base::Base() : mutex(nox_SemMCreate()), ownsMutex(1) {
  if (!mutex) {
    nox_AssertSometimes(nullptr, 0, nox_LVL_FATAL, __LINE__, __FILE_NAME__, "SemMCreate failed!");
    throw -1;
  }
}

Base::~Base() {
  if (ownsMutex && mutex) {
    if (nox_SemDestroy(mutex) != 0) nox_Assert(__LINE__, __FILE_NAME__, "Destroy failed!");
    mutex = nullptr;
  }
}

Lockable::~Lockable() = default;

Lock::Lock(Base *object) : base_(object), lockable_(nullptr) {
  if (!base_ || nox_SemTake(base_->Mutex()) != 0) nox_Assert(__LINE__, __FILE_NAME__, "");
}

Lock::Lock(Lockable *object) : base_(nullptr), lockable_(object) {
  if (!lockable_ || lockable_->Take() != 0) nox_Assert(__LINE__, __FILE_NAME__, "");
}

// base_ and lockable_ are never both set, so one give answers the one take.
Lock::~Lock() {
  int r = -1;
  if (base_) r = nox_SemGive(base_->Mutex());
  else if (lockable_) r = lockable_->Give();
  if (r != 0) nox_Assert(__LINE__, __FILE_NAME__, "");
}

}  // namespace tasksafe
}  // namespace nox
