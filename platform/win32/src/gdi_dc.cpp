#include "gdi_dc.h"

#include "w32types.h"

namespace w32::gdi {

namespace {
int Refuse(int result) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return result;
}
}  // namespace

int DeviceContext::StartDoc(const void*) { return Refuse(-1); }
int DeviceContext::StartPage() { return Refuse(-1); }
int DeviceContext::EndPage() { return Refuse(-1); }
int DeviceContext::EndDoc() { return Refuse(-1); }
int DeviceContext::AbortDoc() { return Refuse(-1); }
int DeviceContext::Escape(int, int, const char*, int, char*) { return 0; }
bool DeviceContext::Reset(const DEVMODEW*) { return Refuse(0) != 0; }
bool DeviceContext::TextOut(int, int, UINT, const RECT*, const WCHAR*, int, const INT*) { return Refuse(0) != 0; }
bool DeviceContext::PatBlt(int, int, int, int, DWORD) { return Refuse(0) != 0; }
int DeviceContext::StretchDIBits(int, int, int, int, int, int, int, int, const void*, const void*, UINT, DWORD) {
    return Refuse(0);
}
int DeviceContext::GetDeviceCaps(int) { return 0; }

}  // namespace w32::gdi
