// The older file functions and the descriptor table.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_filecompat.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

// Lets users of the descriptor pool and its lock link while that family is unbuilt. Each function
// body hands its own qualified name to NotAvailable, then gives a fixed answer: -1 from the signed
// results, 0 from the unsigned transfers, false from the bool checks. Arguments are not read and
// no state is kept, so no call depends on an earlier one. _MinDescs is real data, not a
// placeholder answer: the static member needs this one definition in the program.
const unsigned nox::FileDescPool::_MinDescs = 3;

namespace _nox {

// A constructor has no result to carry a failure, so the NotAvailable call is the only sign of it;
// mode is not stored.
FileDescLock::FileDescLock(nox::FileDescProtectMode mode) {
  NotAvailable("_nox::FileDescLock::FileDescLock");
}

// Destructors are noexcept unless declared otherwise, so an exception let out of NotAvailable here
// would end in std::terminate.
FileDescLock::~FileDescLock() {
  NotAvailable("_nox::FileDescLock::~FileDescLock");
}

// Copies nothing from other. The signature demands a reference, so the result cannot show the
// failure.
FileDescLock &FileDescLock::operator=(const FileDescLock &other) {
  NotAvailable("_nox::FileDescLock::operator=");
  return *this;
}

int FileDescLock::Lock(int first, int last) {
  NotAvailable("_nox::FileDescLock::Lock");
  return -1;
}

// Passes the same text as the range overload, so the name alone does not tell which Lock was
// called; the Unlock overloads share theirs too.
int FileDescLock::Lock(int d) {
  NotAvailable("_nox::FileDescLock::Lock");
  return -1;
}

int FileDescLock::Unlock(int first, int last) {
  NotAvailable("_nox::FileDescLock::Unlock");
  return -1;
}

int FileDescLock::Unlock(int d) {
  NotAvailable("_nox::FileDescLock::Unlock");
  return -1;
}

int FileDescLock::Unlock() {
  NotAvailable("_nox::FileDescLock::Unlock");
  return -1;
}

int FileDescLock::FreezeAll() {
  NotAvailable("_nox::FileDescLock::FreezeAll");
  return -1;
}

int FileDescLock::UnfreezeAll() {
  NotAvailable("_nox::FileDescLock::UnfreezeAll");
  return -1;
}

}  // namespace _nox

namespace nox {

FileDescPool::FileDescPool(FileDescProtectMode mode, int size) {
  NotAvailable("nox::FileDescPool::FileDescPool");
}

FileDescPool::~FileDescPool() {
  NotAvailable("nox::FileDescPool::~FileDescPool");
}

FileDescPool &FileDescPool::operator=(const FileDescPool &other) {
  NotAvailable("nox::FileDescPool::operator=");
  return *this;
}

// With false for any d, a caller that checks first turns every descriptor away.
bool FileDescPool::LegalDesc(int d) const {
  NotAvailable("nox::FileDescPool::LegalDesc");
  return false;
}

int FileDescPool::Size() const {
  NotAvailable("nox::FileDescPool::Size");
  return -1;
}

int FileDescPool::Open(const char *path, uint32_t flags) {
  NotAvailable("nox::FileDescPool::Open");
  return -1;
}

int FileDescPool::MakeDesc(nox_File_t *file, int d) {
  NotAvailable("nox::FileDescPool::MakeDesc");
  return -1;
}

int FileDescPool::Dup(int d, int target) {
  NotAvailable("nox::FileDescPool::Dup");
  return -1;
}

int FileDescPool::Close(int d) {
  NotAvailable("nox::FileDescPool::Close");
  return -1;
}

// The result is unsigned: -1 would turn into 4294967295 and look like a huge transfer, so failure
// is 0 here and in Write. buffer is left unwritten.
unsigned FileDescPool::Read(int d, void *buffer, int size, uint32_t extra) {
  NotAvailable("nox::FileDescPool::Read");
  return 0;
}

unsigned FileDescPool::Write(int d, const void *buffer, int size, uint32_t extra) {
  NotAvailable("nox::FileDescPool::Write");
  return 0;
}

int FileDescPool::IsError(int d) {
  NotAvailable("nox::FileDescPool::IsError");
  return -1;
}

// -1 is non-zero, so a loop that runs while this is 0 stops, although Read keeps giving 0 bytes.
int FileDescPool::IsEOF(int d, uint32_t extra) {
  NotAvailable("nox::FileDescPool::IsEOF");
  return -1;
}

int FileDescPool::SeekPos(int d, int64_t offset, int whence, uint32_t extra) {
  NotAvailable("nox::FileDescPool::SeekPos");
  return -1;
}

// 0 would be a valid position, the start of the file, so failure has to be negative.
int64_t FileDescPool::TellPos(int d, uint32_t extra) {
  NotAvailable("nox::FileDescPool::TellPos");
  return -1;
}

int FileDescPool::Isatty(int d) {
  NotAvailable("nox::FileDescPool::Isatty");
  return -1;
}

// Nothing is stored in *stat; its fields may be used only after a result other than -1.
int FileDescPool::Stat(int d, nox_Stat_t *stat, uint32_t extra) {
  NotAvailable("nox::FileDescPool::Stat");
  return -1;
}

bool FileDescPool::Validate(nox_LvlLog_t level, bool checkStandardHandles) {
  NotAvailable("nox::FileDescPool::Validate");
  return false;
}

}  // namespace nox
