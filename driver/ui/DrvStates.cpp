/*
 * Gathers a printer's settings into one key/value cache and writes that cache back to the places
 * it was read from. Load fills m_current from the model's key buffers, then from the core driver's
 * options, the per-user registry store, the private devmode and the public devmode; Commit sends
 * the same cache out through the matching writers. The classes are layered: the base handles
 * watermarks and the private devmode, the middle one the user store, the last one the core driver.
 * If construction fails, the state is cleared, and Load and Commit then refuse to run on it.
 */
#include "driver/ui/DrvStates.h"

#include "driver/framework/CfgSettings.h"
#include "driver/framework/KeyOptSetting.h"
#include "driver/framework/KeyUtility.h"
#include "driver/framework/Soup.h"
#include "driver/support/StrConvert.h"
#include "driver/ui/DAKWXManager.h"
#include "PrinterStorage.h"
#include "driver/ui/PrivateDevmode.h"
#include "printoem.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

const WCHAR CBaseDrvState::kWatermarkKey[] = u"Software\\NOX\\Job Properties\\LocalWaterMarkData";

namespace {

// Takes over an array that must come from new[], so that early returns release it with delete[].
std::unique_ptr<WCHAR[]> Owned(WCHAR* text) {
    return std::unique_ptr<WCHAR[]>(text);
}

// Copies the pointers, not the devmodes behind them, so writing through the record changes the
// caller's devmodes.
DrvStateRecord RecordOf(const OEMUIPSPARAM* param) {
    DrvStateRecord record;
    if (param) {
        record.pOEMDM = param->pOEMDM;
        record.hPrinter = param->hPrinter;
        record.pPublicDM = param->pPublicDM;
    }
    return record;
}

}  // namespace

CBaseDrvState::CBaseDrvState(CfgSettings* model) : CDrvState(model) {
    if (CDrvState::IsValid()) {
        m_watermarks = std::make_unique<CUserStore>(HKEY_CURRENT_USER, kWatermarkKey, 0);
        if (!m_watermarks) {
            Clear();
            CDrvState::Clear();
        }
    }
    // The flags key "*NOXFlags" lists keywords with their flags; as options they answer HasFlag.
    if (CDrvState::IsValid())
        AddFlagsKeyOptions();
}

CBaseDrvState::~CBaseDrvState() = default;

BOOL CBaseDrvState::IsValid() const {
    return CDrvState::IsValid() && m_watermarks != nullptr;
}

// Null means there is no user store: the derived LoadUserStore and SaveUserStore treat it as
// success with nothing to do.
WCHAR* CBaseDrvState::GetSettingsLocation(HANDLE, int) {
    return nullptr;
}

// Dropping m_watermarks is also what makes IsValid answer false from then on.
void CBaseDrvState::Clear() {
    m_coreOptions.Clear();
    m_watermarks.reset();
}

bool CBaseDrvState::LoadFromDevmode(CfgSettings* model, const DrvStateRecord* record, KVCache* cache) {
    if (!model || !model->GetSoup() || !cache || !record || !record->pOEMDM)
        return false;
    // The section in the devmode is the settings blob plus its header, so both sizes are needed to
    // locate it.
    const DWORD sectionSize = model->GetBufferSize(kCfgBlobDevmode) + OemPrivateDevmode::kHeaderSize;
    const CDevmode section(record->pOEMDM, sectionSize, model);
    // A devmode without a blob is not an error: the cache keeps its values and the load still
    // succeeds.
    if (section.GetBlob() && section.GetBlobSize() != 0)
        model->ReadSettingsBlob(cache, 5, section.GetBlob(), section.GetBlobSize());
    return true;
}

bool CBaseDrvState::WriteToDevmode(CfgSettings* model, const DrvStateRecord* record, KVCache* cache) {
    if (!model || !model->GetSoup() || !cache || !record || !record->pOEMDM)
        return false;
    const DWORD sectionSize = model->GetBufferSize(kCfgBlobDevmode) + OemPrivateDevmode::kHeaderSize;
    CDevmode section(record->pOEMDM, sectionSize, model);
    if (section.GetBlob() && section.GetBlobSize() != 0)
        model->WriteSettingsBlob(cache, 5, section.GetBlob(), section.GetBlobSize());
    // Has to follow the blob write, so that the checksum covers the new settings.
    section.UpdateChecksum();
    return true;
}

// Builds the list of feature, NUL, option, NUL pairs closed by one more NUL, and returns the size
// the full list needs, even when the buffer is null or too small. "*Duplex" with "None" takes 6 +
// 4 + 2 = 12 bytes, so the result is 13. An empty list returns 0, with no closing NUL counted.
DWORD CBaseDrvState::BuildOptionList(CBaseSoup* soup, const KVCache* cache, BYTE* buffer, DWORD size) {
    if (!buffer)
        size = 0;
    DWORD count = 0;
    DWORD written = 0;
    bool writing = size != 0;
    if (cache && soup) {
        for (auto it = cache->Begin(); it != cache->End(); ++it) {
            const auto* setting = dynamic_cast<const CKeyOptSetting*>(cache->At(it));
            if (!setting)
                continue;
            const WCHAR* keyword = soup->GetString(setting->GetKey());
            const WCHAR* option = soup->GetString(setting->GetOptionID());
            // An empty keyword is skipped because an empty feature name would read as the end of
            // the list.
            if (!keyword || !option || !*keyword)
                continue;
            // The core driver's list has names without the leading "*"; ReadCoreOptions puts it
            // back.
            StrUtil<char, WCHAR> feature(keyword[0] == u'*' ? keyword + 1 : keyword, CP_THREAD_ACP, 0);
            StrUtil<char, WCHAR> choice(option, CP_THREAD_ACP, 0);
            if (!feature.GetStr() || !choice.GetStr())
                continue;
            const DWORD featureLength = DWORD(std::strlen(feature.GetStr()));
            const DWORD optionLength = DWORD(std::strlen(choice.GetStr()));
            const DWORD pair = featureLength + optionLength + 2;
            // The strict comparison keeps one byte free for the closing NUL: the 12-byte pair
            // above fits in 13 bytes but not in 12. It also keeps written below size, so the
            // subtraction cannot wrap.
            if (writing && pair < size - written) {
                std::memcpy(buffer + written, feature.GetStr(), featureLength + 1);
                std::memcpy(buffer + written + featureLength + 1, choice.GetStr(), optionLength + 1);
                written += pair;
            } else {
                // After the first pair that does not fit, nothing more is written, so the buffer
                // holds an unbroken start of the list while count goes on growing.
                writing = false;
            }
            count += pair;
        }
    }
    if (count != 0) {
        if (buffer && written < size)
            buffer[written] = 0;
        ++count;
    }
    return count;
}

// Each state holds one reference on the shared manager; the destructor gives it back, whether or
// not the state turned out valid.
CDAKBaseState::CDAKBaseState(CfgSettings* model) : CBaseDrvState(model) {
    CDAKWXManager::Instance().Acquire();
}

CDAKBaseState::~CDAKBaseState() {
    CDAKWXManager::Instance().Release();
}

WCHAR* CDAKBaseState::GetSettingsLocation(HANDLE printer, int) {
    return ::GetSettingsLocation(printer);
}

// Overlays the user's saved texts on key buffer 2 and merges the result into cache. Working on a
// temporary copy means that a failure to load the buffer leaves cache untouched.
bool CDAKBaseState::LoadUserStore(CfgSettings* model, const DrvStateRecord* record, KVCache* cache) {
    const auto location = Owned(GetSettingsLocation(record ? record->hPrinter : nullptr, 0));
    if (!location)
        return true;
    if (!model || !m_soup || !cache)
        return false;
    KVCache temp;
    if (!model->LoadKeyBuffer(2, &temp, nullptr, nullptr))
        return false;
    CUserStore store(HKEY_CURRENT_USER, location.get(), 1);
    store.Load();
    for (const auto& [name, entry] : store.GetEntries()) {
        const SoupSlotID slot = m_soup->Find(name.c_str());
        // Only keywords present in buffer 2 are taken; other names in the registry are ignored.
        const CKeySetting* setting = slot.IsValid() ? temp.Find(slot) : nullptr;
        // An empty entry keeps the value from the buffer. SaveUserStore writes such an entry when
        // a setting has no value text.
        if (entry->GetText().empty() || !setting)
            continue;
        std::unique_ptr<CKeySetting> clone(setting->Clone());
        if (clone && clone->SetText(m_soup, &m_definitions, name.c_str(), entry->GetText().c_str()))
            temp.Set(clone.get());
    }
    CfgSettings::ResolveSettingStrings(&temp, m_soup);
    cache->Merge(&temp, true);
    return true;
}

// The reverse of LoadUserStore: buffer 2 is merged with cache, and each setting whose key has a
// string is stored as text under that keyword.
bool CDAKBaseState::SaveUserStore(CfgSettings* model, const DrvStateRecord* record, KVCache* cache) {
    const auto location = Owned(GetSettingsLocation(record ? record->hPrinter : nullptr, 0));
    if (!location)
        return true;
    if (!model || !m_soup || !cache)
        return false;
    KVCache temp;
    if (!model->LoadKeyBuffer(2, &temp, nullptr, nullptr))
        return false;
    temp.Merge(cache, true);
    CfgSettings::CollectSettingStrings(&temp, m_soup);
    CUserStore store(HKEY_CURRENT_USER, location.get(), 1);
    for (auto it = temp.Begin(); it != temp.End(); ++it) {
        const CKeySetting* setting = temp.At(it);
        const WCHAR* keyword = setting ? m_soup->GetString(setting->GetKey()) : nullptr;
        if (!keyword)
            continue;
        const auto value = Owned(GetSettingValueText(m_soup, setting));
        store.SetEntry(keyword, value ? value.get() : u"");
    }
    if (!store.IsEmpty())
        store.Save();
    return true;
}

CDrvStateUI::CDrvStateUI(CfgSettings* model, IPrintCoreUI2* core, OEMUIPSPARAM* param, OEMUIOBJ* poemuiobj)
    : CDAKBaseState(model) {
    bool ok = false;
    if (CBaseDrvState::IsValid() && core && param && poemuiobj) {
        // Must be set before the calls below, because ReadCoreOptions and Load both check IsValid,
        // which needs m_core.
        m_core = core;
        ok = ReadCoreOptions(model, poemuiobj, &m_coreOptions) && Load(model, param, poemuiobj);
    }
    if (!ok) {
        m_core = nullptr;
        CBaseDrvState::Clear();
    }
}

CDrvStateUI::~CDrvStateUI() = default;

BOOL CDrvStateUI::IsValid() const {
    return m_core != nullptr && CBaseDrvState::IsValid();
}

// Rebuilds m_current from nothing. It returns false only for bad arguments, an invalid state or a
// key buffer that fails to load; when a later source fails, the values gathered so far are kept
// and the result is still true.
bool CDrvStateUI::Load(CfgSettings* model, OEMUIPSPARAM* param, OEMUIOBJ* poemuiobj) {
    if (!IsValid() || !model || !param || !poemuiobj)
        return false;
    const DrvStateRecord record = RecordOf(param);
    m_current.Clear();
    bool decoded = true;
    // The order is deliberate, not numeric. A failed buffer does not end the loop, but the load is
    // given up after it.
    for (const int n : {1, 2, 5, 3, 4})
        if (!model->LoadKeyBuffer(n, &m_current, nullptr, nullptr))
            decoded = false;
    if (!decoded)
        return false;
    // Each later source wins over the earlier ones; the chain stops at its first failure.
    if (!ReadCoreOptions(model, poemuiobj, &m_current))
        return true;
    if (!LoadUserStore(model, &record, &m_current))
        return true;
    // A missing devmode is passed over here, since LoadFromDevmode would report it as a failure
    // and end the chain.
    if (record.pOEMDM && !LoadFromDevmode(model, &record, &m_current))
        return true;
    if (record.pPublicDM && !ReadPublicDevmode(model, &record, &m_current))
        return true;
    if (m_watermarks)
        m_watermarks->Load();
    return true;
}

// Asks the core driver for its current options and sets them in target, each as a clone of the
// model's default setting with the new text. Options whose keyword has no default setting are
// ignored.
bool CDrvStateUI::ReadCoreOptions(CfgSettings* model, OEMUIOBJ* poemuiobj, KVCache* target) {
    if (!IsValid() || !poemuiobj || !target || !model)
        return false;
    KVCache* defaults = model->GetDefaults();
    KeyDefinitions* definitions = model->GetKeyDefinitions();
    if (!defaults || !definitions || !m_soup)
        return false;
    DWORD needed = 0;
    // The first call offers no buffer, so E_OUTOFMEMORY is the expected answer and brings the size
    // in needed; any other result means there is nothing to read.
    if (m_core->GetOptions(poemuiobj, 0, nullptr, 0, nullptr, 0, &needed) != E_OUTOFMEMORY)
        return false;
    // One spare byte in front and one behind: the list starts at index 1, and the last zero byte
    // ends the string scans even if the list itself lacks a NUL.
    std::vector<char> buffer(size_t(needed) + 2, '\0');
    if (m_core->GetOptions(poemuiobj, 0, nullptr, 0, buffer.data() + 1, needed, &needed) != S_OK)
        return false;
    buffer[0] = '\0';
    // The list is feature, NUL, option, NUL, ... ended by an empty feature; each feature is looked
    // up as its PPD keyword, "*" and the name.
    size_t at = 1;
    const size_t end = size_t(needed) + 1;
    while (at < end && buffer[at] != '\0') {
        const std::string feature(buffer.data() + at);
        at += feature.size() + 1;
        // A feature without an option ends the reading, since the pairing can no longer be relied
        // on.
        if (at >= end || buffer[at] == '\0')
            break;
        const std::string option(buffer.data() + at);
        at += option.size() + 1;
        StrUtil<WCHAR, char> keyword(("*" + feature).c_str(), CP_THREAD_ACP, 0);
        StrUtil<WCHAR, char> value(option.c_str(), CP_THREAD_ACP, 0);
        if (!keyword.GetStr() || !value.GetStr())
            continue;
        const SoupSlotID slot = m_soup->Find(keyword.GetStr());
        const CKeySetting* setting = slot.IsValid() ? defaults->Find(slot) : nullptr;
        if (!setting)
            continue;
        std::unique_ptr<CKeySetting> clone(setting->Clone());
        if (clone && clone->SetText(m_soup, definitions, keyword.GetStr(), value.GetStr()))
            target->Set(clone.get());
    }
    return true;
}

bool CDrvStateUI::WriteCoreOptions(CfgSettings*, OEMUIOBJ* poemuiobj, const KVCache* values) {
    if (!IsValid() || !poemuiobj || !values)
        return false;
    // The first pass only measures, the second fills the list. Both must see the same values, or
    // the length would not match the buffer.
    const DWORD size = BuildOptionList(m_soup, values, nullptr, 0);
    std::vector<BYTE> list(size + 1, 0);
    m_coreOptions.Merge(values, true);
    const DWORD length = BuildOptionList(m_soup, values, list.data(), size);
    // An empty list counts as a failure, so Commit stops before it touches the other stores.
    if (length == 0)
        return false;
    DWORD result = 0;
    return m_core->SetOptions(poemuiobj, SETOPTIONS_FLAG_KEEP_CONFLICT, reinterpret_cast<PCSTR>(list.data()), length,
                              &result) == S_OK;
}

// Writes m_current to each destination in turn and stops at the first failure. Nothing is rolled
// back: if the private devmode fails, the core options and the user store have already been
// written.
bool CDrvStateUI::Commit(CfgSettings* model, OEMUIPSPARAM* param, OEMUIOBJ* poemuiobj) {
    if (!IsValid() || !model || !model->GetDefaults() || !poemuiobj || !param)
        return false;
    const DrvStateRecord record = RecordOf(param);
    if (!WriteCoreOptions(model, poemuiobj, &m_current))
        return false;
    if (!SaveUserStore(model, &record, &m_current))
        return false;
    if (record.pOEMDM && !WriteToDevmode(model, &record, &m_current))
        return false;
    if (record.pPublicDM && !WritePublicDevmode(model, &record, &m_current))
        return false;
    if (m_watermarks && !m_watermarks->Save())
        return false;
    return true;
}
