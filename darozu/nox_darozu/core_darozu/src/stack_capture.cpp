// Texts of machine state for reports: the calling thread's stack and code addresses as
// "module:symbol" (both by the capture library libnoxdbg.so, when it is there), the file of the
// module holding an address, the texts of system error codes, and nox_AssertStr, the per-thread
// formatter every report uses.
#include "stack_capture.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "nox_task.h"
#include "task_msg.h"
#include "w32seh.h"
#include "win32.h"
#include "winbase.h"

#define CAPTURE_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

constexpr DWORD kUserDefaultLanguage = 0x400;
constexpr char kCaptureLibrary[] = "libnoxdbg.so";

std::atomic<nox_GetStackProc_t> s_getStack{nullptr};
std::atomic<nox_AddrToBufProc_t> s_addrToBuf{nullptr};
std::mutex s_bindLock;
void *s_captureLibrary = nullptr;

// The folder of this library, with its final slash; empty when unknown.
std::string OwnFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void *>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Text after the first colon empty: the capture library knew the module but no symbol.
bool NoSymbol(const char *text, int size) {
  const char *colon = strchr(text, ':');
  if (colon == nullptr || colon[1] != '\0') return false;
  return static_cast<int>(colon - text) + 1 + 2 < size;  // two more characters fit behind it
}

void WINAPI ReadByteGuarded(void *context) {
  auto *request = static_cast<std::pair<const volatile uint8_t *, uint8_t> *>(context);
  request->second = *request->first;
}

}  // namespace

namespace _nox {

void BindCaptureLibrary() {
  std::lock_guard<std::mutex> hold(s_bindLock);
  if (s_getStack.load() != nullptr) return;
  if (s_captureLibrary != nullptr) {
    // Unbound earlier and still mapped: bound again as it was.
    s_getStack = reinterpret_cast<nox_GetStackProc_t>(dlsym(s_captureLibrary, "nox_GetStack"));
    s_addrToBuf = reinterpret_cast<nox_AddrToBufProc_t>(dlsym(s_captureLibrary, "nox_AddrToBuf"));
    return;
  }
  const std::string folder = OwnFolder();
  if (folder.empty()) return;
  void *library = dlopen((folder + kCaptureLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return;
  auto getStack = reinterpret_cast<nox_GetStackProc_t>(dlsym(library, "nox_GetStack"));
  auto addrToBuf = reinterpret_cast<nox_AddrToBufProc_t>(dlsym(library, "nox_AddrToBuf"));
  if (getStack == nullptr || addrToBuf == nullptr) {
    dlclose(library);
    return;
  }
  s_captureLibrary = library;
  s_getStack = getStack;
  s_addrToBuf = addrToBuf;
}

void UnbindCaptureLibrary() {
  std::lock_guard<std::mutex> hold(s_bindLock);
  s_getStack = nullptr;
  s_addrToBuf = nullptr;
  // The library stays mapped: another thread may have loaded a procedure just before and be
  // running it now; unmapping it under that thread would crash the process.
}

bool CaptureLibraryBound() { return s_getStack.load() != nullptr; }

bool ProbeByte(const void *address, uint8_t *value) {
  if (address == nullptr || value == nullptr) return false;
  // The kernel copies the byte for us and answers EFAULT for an address we may not read.
  iovec local{value, 1};
  iovec remote{const_cast<void *>(address), 1};
  ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (n == 1) return true;
  if (n < 0 && errno == EFAULT) return false;
  // Where the call is not allowed: read under a fault guard.
  std::pair<const volatile uint8_t *, uint8_t> request{static_cast<const volatile uint8_t *>(address), 0};
  if (W32RunGuarded(ReadByteGuarded, &request, nullptr, nullptr, nullptr) != 0) return false;
  *value = request.second;
  return true;
}

}  // namespace _nox

int nox_GetCurrStack(void **frames, int maxFrames, int skip) {
  if (skip < 0) CAPTURE_ASSERT("bad start");
  if (skip < 1) skip = 1;
  if (frames != nullptr) frames[0] = nullptr;
  nox_GetStackProc_t capture = s_getStack.load();
  if (capture == nullptr) return 0;
  // The control, integer and segment registers of the calling thread (0x10007 on its system).
  CONTEXT context{};
  context.ContextFlags = CONTEXT_AMD64 | 0x7;
  HANDLE thread = GetCurrentThread();
  if (frames != nullptr && maxFrames > 0 && GetThreadContext(thread, &context))
    capture(&context, thread, frames, maxFrames, skip + 1);  // one more: this function's own frame
  return 1;
}

int nox_AddrToBuf(const void *address, char *buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  nox_AddrToBufProc_t name = s_addrToBuf.load();
  if (name == nullptr) return 0;
  if (buffer == nullptr || size <= 0) return 1;
  name(address, buffer, size);
  buffer[size - 1] = '\0';
  if (NoSymbol(buffer, size)) {
    // An incremental-link thunk: a relative jump (0xE9, 32-bit displacement) to the code.
    const uint8_t *code = static_cast<const uint8_t *>(address);
    uint8_t opcode = 0;
    const void *target = address;
    if (_nox::ProbeByte(code, &opcode) && opcode == 0xE9) {
      uint8_t displacement[4];
      bool readable = true;
      for (int i = 0; i < 4 && readable; ++i) readable = _nox::ProbeByte(code + 1 + i, &displacement[i]);
      if (readable) {
        int32_t offset;
        memcpy(&offset, displacement, sizeof offset);
        target = code + 5 + offset;
      }
    }
    if (target != address) {
      name(target, buffer, size);
      buffer[size - 1] = '\0';
    }
    if (NoSymbol(buffer, size)) {
      const size_t used = strlen(buffer);
      snprintf(buffer + used, static_cast<size_t>(size) - used, " 0x%0*lx", 8,
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
    }
  }
  return 1;
}

int nox_LookupModuleByAddr(const void *address, char *buffer, int size) {
  if (address == nullptr || buffer == nullptr || size == 0) {
    CAPTURE_ASSERT("nox_LookupModuleByAddr(): Bad param(s)!");
    return 0;
  }
  if (size < 0) {
    CAPTURE_ASSERT("nox_size_t2u32(): overflow");
    return 0;
  }
  buffer[0] = '\0';
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(address, &region, sizeof region) == 0 || region.AllocationBase == nullptr) return 0;
  DWORD written = GetModuleFileNameA(static_cast<HMODULE>(region.AllocationBase), buffer, static_cast<DWORD>(size));
  if (written == 0 || buffer[0] == '\0') return 0;
  buffer[size - 1] = '\0';
  return 1;
}

const char *nox_OsErrTextEx(uint32_t code, const char *prefix, char *buffer, int size) {
  if (buffer == nullptr || size <= 0) return prefix;
  // The code is printed as the signed 32-bit number it is on the system that defines it.
  int n = snprintf(buffer, static_cast<size_t>(size), "%scode %li:", prefix ? prefix : "",
                   static_cast<long>(static_cast<int32_t>(code)));
  if (n < 0 || n >= size) return prefix;
  char *text = buffer + n;
  *text = '\0';
  DWORD written = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, kUserDefaultLanguage, text,
                                 static_cast<DWORD>(size - n), nullptr);
  if (written == 0) {
    *text = '\0';
  } else if (char *cr = strrchr(text, '\r')) {
    *cr = '\0';
  }
  return buffer;
}

const char *nox_OsErrText(const char *prefix, int size, char *buffer) {
  return nox_OsErrTextEx(GetLastError(), prefix, buffer, size);
}

const char *nox_AssertStr(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const char *text = _nox::CallerTaskMsg()->Format(format, args);
  va_end(args);
  return text;
}
