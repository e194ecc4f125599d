// A printer vendor's library for the OEM manager's tests. Its "GetEncryptionData" lists
// kEntries (names and hexadecimal values of at most kMaxValue characters); FakeOemFail makes
// the size query (1) or the filling call (2) fail. Built once with "OEMGetPrinterBitmapInfo"
// and once without it (FAKE_OEM_NO_BITMAP).
#include <cstring>

#include "win32.h"

namespace {

struct Entry {
    const char* name;
    const char* value;
};
// A duplicate name in other case comes later: callers take the last one.
const Entry kEntries[] = {{"Algo_1", "01020304"}, {"Algo_2", "AABBCCDD"}, {"ALGO_1", "DEADBEEF"}, {"Short", "7F"}};
const DWORD kMaxValue = 8;
int g_fail = 0;

void Copy(const char* from, WCHAR* to) {
    for (; *from; ++from, ++to) *to = WCHAR(*from);
    *to = 0;
}

}  // namespace

extern "C" {

#ifndef FAKE_OEM_NO_BITMAP
__attribute__((visibility("default"))) BOOL WINAPI OEMGetPrinterBitmapInfo(void*) {
    return FALSE;
}
#endif

__attribute__((visibility("default"))) BOOL WINAPI GetEncryptionData(WCHAR** names, WCHAR** values, DWORD* count,
                                                                       DWORD* maxValue) {
    if (!count || !maxValue) return FALSE;
    if (!names || !values) {
        if (g_fail == 1) return FALSE;
        *count = DWORD(sizeof kEntries / sizeof kEntries[0]);
        *maxValue = kMaxValue;
        return TRUE;
    }
    if (g_fail == 2) return FALSE;
    for (DWORD i = 0; i < *count && i < sizeof kEntries / sizeof kEntries[0]; ++i) {
        Copy(kEntries[i].name, names[i]);
        Copy(kEntries[i].value, values[i]);
    }
    return TRUE;
}

__attribute__((visibility("default"))) void FakeOemFail(int which) {
    g_fail = which;
}

}  // extern "C"
