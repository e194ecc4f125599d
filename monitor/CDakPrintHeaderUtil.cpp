#include "CDakPrintHeaderUtil.h"

namespace {

constexpr const WCHAR* kKeyNames[CDakPrintHeaderUtil::kKeyCount] = {
    u"%%QMXArg",          u"%%QMXArgc",         u"%%QMXJobId",        u"%%QMXFile",
    u"%%QMXStripHeader",  u"%%QMXRunAsSystem",  u"%%QMXProcessWait",  u"%%QMXLaunchDir",
    u"%%QMXEvtFileReady", u"%%QMXEvtStatusReady",
};

constexpr const WCHAR* kTrue = u"True";
constexpr const WCHAR* kFalse = u"False";

}  // namespace

const WCHAR* CDakPrintHeaderUtil::KeyName(int key) {
    return key >= 0 && key < kKeyCount ? kKeyNames[key] : nullptr;
}

CDakPrintHeaderUtil::~CDakPrintHeaderUtil() = default;

std::u16string CDakPrintHeaderUtil::ArgKey(DWORD n) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + n % 10));
        n /= 10;
    } while (n);
    return kKeyNames[kArg] + digits;
}

bool CDakPrintHeaderUtil::AddArg(const WCHAR* value) {
    const DWORD argc = GetArgc();
    if (!SetValue(ArgKey(argc).c_str(), value)) return false;
    return SetHexValue(kKeyNames[kArgc], argc + 1);
}

DWORD CDakPrintHeaderUtil::GetArgc() const {
    return GetHexValue(kKeyNames[kArgc]);
}

bool CDakPrintHeaderUtil::IncrementArgc() {
    return SetHexValue(kKeyNames[kArgc], GetArgc() + 1);
}

const WCHAR* CDakPrintHeaderUtil::GetArg(DWORD n) const {
    return GetValue(ArgKey(n).c_str());
}

bool CDakPrintHeaderUtil::GetFlag(Key key) const {
    const WCHAR* value = GetValue(kKeyNames[key]);
    return value && std::u16string_view(value) == kTrue;
}

bool CDakPrintHeaderUtil::SetFlag(Key key, bool flag) {
    return SetValue(kKeyNames[key], flag ? kTrue : kFalse);
}

bool CDakPrintHeaderUtil::GetStripHeader() const { return GetFlag(kStripHeader); }
bool CDakPrintHeaderUtil::GetRunAsSystem() const { return GetFlag(kRunAsSystem); }
bool CDakPrintHeaderUtil::GetProcessWait() const { return GetFlag(kProcessWait); }
bool CDakPrintHeaderUtil::SetStripHeader(bool flag) { return SetFlag(kStripHeader, flag); }
bool CDakPrintHeaderUtil::SetRunAsSystem(bool flag) { return SetFlag(kRunAsSystem, flag); }
bool CDakPrintHeaderUtil::SetProcessWait(bool flag) { return SetFlag(kProcessWait, flag); }

const WCHAR* CDakPrintHeaderUtil::GetJobId() const { return GetValue(kKeyNames[kJobId]); }
const WCHAR* CDakPrintHeaderUtil::GetLaunchDir() const { return GetValue(kKeyNames[kLaunchDir]); }
const WCHAR* CDakPrintHeaderUtil::GetFile() const { return GetValue(kKeyNames[kFile]); }
bool CDakPrintHeaderUtil::SetJobId(const WCHAR* text) { return SetValue(kKeyNames[kJobId], text); }
bool CDakPrintHeaderUtil::SetLaunchDir(const WCHAR* text) { return SetValue(kKeyNames[kLaunchDir], text); }
bool CDakPrintHeaderUtil::SetFile(const WCHAR* text) { return SetValue(kKeyNames[kFile], text); }
