// GrowBuf<N>: a byte buffer that keeps its contents in N bytes inside the object and moves them
// to a heap block only when they do not fit, so that the usual small contents cost no
// allocation. One owner uses it at a time. A heap block always belongs to the buffer.
//
// Each size has its growth policy: a growable buffer moves its contents to a larger block on
// demand, in steps of GrowBufStep<N>::value bytes; a fixed one (step 0) never grows while
// keeping its contents, but can still take a fresh heap block when it is given new contents.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "nox_report.h"

// Growth step of GrowBuf<N> in bytes; 0 makes the size a fixed one.
template <unsigned N>
struct GrowBufStep {
  static constexpr unsigned value = 256;
};
// The tasking unit's scratch texts have a fixed room.
template <>
struct GrowBufStep<320> {
  static constexpr unsigned value = 0;
};
template <>
struct GrowBufStep<192> {
  static constexpr unsigned value = 0;
};

template <unsigned N, unsigned Step = GrowBufStep<N>::value>
class GrowBuf {
public:
  // Fresh heap blocks taken for new contents are rounded up to this many bytes.
  static constexpr unsigned kBlockRound = 256;

  GrowBuf() : storage_(inline_), capacity_(N), used_(0) {}
  ~GrowBuf() { Release(); }
  GrowBuf(const GrowBuf &) = delete;
  GrowBuf &operator=(const GrowBuf &) = delete;

  // The bytes in use: the inline array, a heap block, or NULL after a failed Alloc.
  char *Storage() const { return storage_; }
  uint32_t Capacity() const { return capacity_; }
  uint32_t Used() const { return used_; }
  bool IsInline() const { return storage_ == inline_; }

  // A fresh heap block of n bytes in place of the storage; the contents are not kept. When
  // malloc fails the buffer has no storage (every call that hands it out gives NULL) until
  // Release, and the result is false.
  bool Alloc(uint32_t n) {
    Release();
    storage_ = static_cast<char *>(std::malloc(n ? n : 1));
    capacity_ = n;
    used_ = 0;
    if (storage_ == nullptr) {
      nox_Assert(__LINE__, "nox_mem", "nox_Malloc() failed!");
      return false;
    }
    return true;
  }

  // Back to the inline array, freeing a heap block; nothing changes for an inline buffer.
  void Release() {
    if (storage_ == inline_) return;
    std::free(storage_);
    storage_ = inline_;
    capacity_ = N;
    used_ = 0;
  }

  // Room for at least n bytes with the used bytes kept. Never shrinks.
  bool Grow(uint32_t n) {
    if (Step == 0 || storage_ == nullptr) return false;
    if (n <= capacity_) return true;
    uint64_t rounded = (static_cast<uint64_t>(n) + Step - 1) / Step * Step;
    if (rounded > UINT32_MAX) {
      nox_Assert(__LINE__, "nox_mem", "nox_ReAlloc() failed!");
      return false;
    }
    const bool wasInline = IsInline();
    void *block = std::realloc(wasInline ? nullptr : storage_, static_cast<size_t>(rounded));
    if (block == nullptr) {
      nox_Assert(__LINE__, "nox_mem", "nox_ReAlloc() failed!");
      return false;
    }
    if (wasInline) std::memcpy(block, inline_, used_);
    storage_ = static_cast<char *>(block);
    capacity_ = static_cast<uint32_t>(rounded);
    return true;
  }

  // Marks n bytes as used, growing when they do not fit; a smaller n changes nothing.
  char *SetUsed(uint32_t n) {
    if (storage_ == nullptr) return nullptr;
    if (n > used_) {
      if (n > capacity_ && !Grow(n)) return nullptr;
      used_ = n;
    }
    return storage_;
  }

  // n more bytes: where they begin, or NULL when the buffer could not grow.
  char *Extend(uint32_t n) {
    const uint32_t old = used_;
    if (n > UINT32_MAX - old) return nullptr;
    if (SetUsed(old + n) == nullptr) return nullptr;
    return storage_ + old;
  }

  // Room for n bytes without keeping the contents; used becomes n.
  char *SetSize(uint32_t n) {
    if (n > capacity_) {
      uint64_t rounded = (static_cast<uint64_t>(n) + kBlockRound - 1) / kBlockRound * kBlockRound;
      if (rounded > UINT32_MAX) rounded = n;
      if (!Alloc(static_cast<uint32_t>(rounded))) return nullptr;
    }
    if (storage_ == nullptr) return nullptr;
    used_ = n;
    return storage_;
  }

  // The contents become the n bytes at source.
  char *Set(const void *source, uint32_t n) {
    if (source == nullptr) {
      nox_Assert(__LINE__, "nox_mem", "GrowBuf::Set(): NULL source!");
      return nullptr;
    }
    char *storage = SetSize(n);
    if (storage != nullptr && n != 0) std::memcpy(storage, source, n);
    return storage;
  }

  // Appends the n bytes at source: where they were put, or NULL.
  char *Add(const void *source, uint32_t n) {
    if (source == nullptr) {
      nox_Assert(__LINE__, "nox_mem", "GrowBuf::Add(): NULL source!");
      return nullptr;
    }
    char *at = Extend(n);
    if (at != nullptr && n != 0) std::memcpy(at, source, n);
    return at;
  }

private:
  char *storage_;
  uint32_t capacity_;
  uint32_t used_;
  char inline_[N];
};
