// libnoxdbg.so, the capture library that libnox_darozu.so loads from its own folder: the calling
// thread's return addresses, and code addresses as "module:symbol" texts.
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr int kMostFrames = 256;

const char *BaseName(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// A backtrace that something interposes (a sanitizer's) may put frames of its own before ours.
constexpr int kMostForeign = 4;

// The index of the first return address into nox_GetStack itself among the first entries of
// raw: the frames to skip are counted from there. 0 when none is found.
int OwnFrame(void *const *raw, int count);

}  // namespace

extern "C" {

// (register context (unused: the calling thread is walked), thread handle (unused), frame array of
// maxFrames + 1 entries, maxFrames, skip): the return addresses of the calling thread from the
// skip-th on, this procedure's own frame counting as the first skipped one; NULL after the last.
__attribute__((visibility("default"))) void nox_GetStack(const void * /*context*/, void * /*thread*/, void **frames,
                                                         int maxFrames, int skip) {
  if (frames == nullptr || maxFrames <= 0) return;
  if (skip < 0) skip = 0;
  void *raw[kMostFrames];
  const int wanted = maxFrames + skip + kMostForeign < kMostFrames ? maxFrames + skip + kMostForeign : kMostFrames;
  const int count = backtrace(raw, wanted);
  const int own = OwnFrame(raw, count);
  int n = 0;
  for (int i = own + skip; i < count && n < maxFrames; ++i) frames[n++] = raw[i];
  frames[n] = nullptr;
}

// (code address, buffer, size): "module:symbol" when the address lies inside a symbol the dynamic
// linker knows, "module:" when it lies in a module without one, "?:" outside every module.
__attribute__((visibility("default"))) void nox_AddrToBuf(const void *address, char *buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  Dl_info info{};
  void *entry = nullptr;
  if (address == nullptr || dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || info.dli_fname == nullptr) {
    snprintf(buffer, static_cast<size_t>(size), "?:");
    return;
  }
  const ElfW(Sym) *symbol = static_cast<const ElfW(Sym) *>(entry);
  const char *name = "";
  if (info.dli_sname != nullptr && info.dli_saddr != nullptr && symbol != nullptr) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(info.dli_saddr);
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    // The nearest symbol below the address names it only when the address lies inside it.
    if (at == start || (at > start && at - start < symbol->st_size)) name = info.dli_sname;
  }
  snprintf(buffer, static_cast<size_t>(size), "%s:%s", BaseName(info.dli_fname), name);
}

}  // extern "C"

namespace {

int OwnFrame(void *const *raw, int count) {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void *>(&nox_GetStack), &self) == 0 || self.dli_saddr == nullptr) return 0;
  for (int i = 0; i < count && i <= kMostForeign; ++i) {
    Dl_info at{};
    if (dladdr(raw[i], &at) != 0 && at.dli_saddr == self.dli_saddr) return i;
  }
  return 0;
}

}  // namespace
