// The machine's name and the process's window station.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "winbase.h"
#include "winsta.h"

namespace {

// The one window station of the process; its address is its handle.
struct WindowStation {
  int unused;
} s_station;

// Only the exact value "1" marks a service; unset or anything else means an interactive process.
// The environment is read on each call, so a mark set later counts from then on.
bool IsServiceProcess() {
  const char* mark = std::getenv("W32_SERVICE");
  return mark != nullptr && std::strcmp(mark, "1") == 0;
}

}  // namespace

extern "C" {

// On success *nSize becomes the length without the terminating null; when the buffer is too small,
// the size needed with it.
BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
  if (nSize == nullptr || (lpBuffer == nullptr && *nSize != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // One byte is held back and stays zero, since gethostname may leave a cut name unterminated.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "LOCALHOST");
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  size_t n = 0;
  for (const char* p = host; *p != '\0' && *p != '.' && n < MAX_COMPUTERNAME_LENGTH; ++p)
    name[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  // For host "web01.lan", n is 5: a buffer of 5 fails with *nSize set to 6. A null buffer with
  // size 0 ends here too, as n + 1 is at least 1.
  if (*nSize < n + 1) {
    *nSize = static_cast<DWORD>(n + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::memcpy(lpBuffer, name, n + 1);
  *nSize = static_cast<DWORD>(n);
  return TRUE;
}

HWINSTA WINAPI GetProcessWindowStation(void) { return reinterpret_cast<HWINSTA>(&s_station); }

BOOL WINAPI GetUserObjectInformationA(HANDLE hObj, int nIndex, PVOID pvInfo, DWORD nLength, LPDWORD lpnLengthNeeded) {
  if (hObj != static_cast<HANDLE>(&s_station)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const bool service = IsServiceProcess();
  USEROBJECTFLAGS flags = {FALSE, FALSE, service ? 0u : WSF_VISIBLE};
  const char* name = service ? "Service-0x0-3e7$" : "WinSta0";
  const void* data;
  DWORD size;
  if (nIndex == UOI_FLAGS) {
    data = &flags;
    size = sizeof flags;
  } else if (nIndex == UOI_NAME) {
    data = name;
    size = static_cast<DWORD>(std::strlen(name) + 1);
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Stored before the buffer is checked, so a caller can ask for the size with a null buffer
  // first.
  if (lpnLengthNeeded != nullptr) *lpnLengthNeeded = size;
  if (pvInfo == nullptr || nLength < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(pvInfo, data, size);
  return TRUE;
}

void W32MarkServiceProcess(void) { setenv("W32_SERVICE", "1", 1); }

}  // extern "C"
