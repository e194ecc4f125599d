#include "KeyFactory.h"

#include "KeyNoteSetting.h"
#include "driver/framework/KeyOptSetting.h"
#include "driver/framework/KeyRangeSetting.h"
#include "KeySoupSetting.h"
#include "KeyWatermarkStr.h"
#include "driver/framework/PPDKeyTable.h"
#include "driver/framework/Soup.h"

namespace {

// The class makers return their own types; the tables hold them as plain setting makers.
template <class T>
CKeySetting* Make(CBaseSoup* soup, const BYTE* record) {
    return T::Create(soup, record);
}

}  // namespace

const KeyFactoryTables::IdRow KeyFactoryTables::kById[kIdRows] = {
    {5021, &Make<CKeyCustPrintSz>},   // "*CustomPrintSize"
    {5022, &Make<CKeyHuelineBiDi>},   // "*~NXSimulation"
    {5023, &Make<CKeyHuelineBiDi>},   // "*~NXRGBOverride"
    {5024, &Make<CKeyHuelineBiDi>},   // "*~NXColorRendDict"
    {5025, &Make<CKeyHuelineBiDi>},   // "*~NXOutProfile"
    {5004, &Make<CKeyScaleRange>},    // "*NXScale"
    {5066, &Make<CKeyCopiesRange>},   // "*NX_NUMCOPIES"
    {5008, &Make<CKeyWatermarkStr>},  // "*NX_WatermarkStr"
    {5084, &Make<CKeyPasswordStr>},   // "*NXUserAuthPwd"
    {5085, &Make<CKeyPasswordStr>},   // "*NXUserAuthName"
};

const KeyMaker KeyFactoryTables::kByKind[kKinds] = {
    &Make<CKeyOptSetting>,     // option key
    &Make<CKeyRangeSetting>,   // range
    &Make<CKeyRangeSetting>,   // floating range
    &Make<CKeyNoteSetting>,    // job note
    &Make<CKeySoupSetting>,    // string soup
    &Make<CKeyMMediaSetting>,  // mixed media
    nullptr,                   // structure records make no key
};

CKeySetting* KeyFactory::Create(const BYTE* record) {
    if (!record)
        return nullptr;
    const SoupSlotID key = PPDParser::KeyRecord::Name::Get(record);
    if (m_soup) {
        for (int row = 0; row < KeyFactoryTables::kIdRows; ++row) {
            if (row >= m_resolved) {
                m_slots[row] = m_soup->GetWellKnown(KeyFactoryTables::kById[row].wellKnownId, TRUE);
                // A keyword the soup could not take is asked for again by the next record.
                if (row == m_resolved && m_slots[row].IsValid())
                    ++m_resolved;
            }
            if (m_slots[row] == key)
                return KeyFactoryTables::kById[row].maker(m_soup, record);
        }
    }
    const int kind = PPDParser::KeyRecord::Kind::Get(record);
    if (kind < 0 || kind >= KeyFactoryTables::kKinds || !KeyFactoryTables::kByKind[kind])
        return nullptr;
    return KeyFactoryTables::kByKind[kind](m_soup, record);
}

CKeySetting* CreateKey(CBaseSoup* soup, const BYTE* record) {
    return KeyFactory(soup).Create(record);
}
