// Range keys: a number such as a scale, a margin or a copy count, stored in points, with the
// unit tables that convert it and the PostScript it writes.
#pragma once

#include "driver/framework/KeyImpl.h"
#include "driver/framework/KeySetting.h"

#include <string>

// One row of the range unit table; the row's index is the unit.
struct RangeUnit {
    int unit;
    int32_t wellKnownId;  // the unit's word ("No Units", "Inches", ...)
    double factor;        // points per unit; exactly 1.0 means no conversion at all
    int decimals;         // digits the scale key writes (plus two)
    double step;          // the dialogs' increment
};

class RangeUnitTable {
public:
    enum : int { kNoUnits = 0, kInches = 1, kMM = 2, kPoints = 3, kDeciPoints = 4, kCentiPoints = 5 };
    static constexpr int kCount = 6;

    // The row of a unit; null outside 0 to 5.
    static const RangeUnit* Find(int unit);
    // The factor of a unit; 1.0 (no conversion) for a unit outside the table.
    static double Factor(int unit);
    // The unit of a range key by its keyword's well-known id ("*num copies", "*NXBookMargin",
    // "*NXBookSpine", "*NXScale"); points for every other keyword. Asks the soup for each listed
    // keyword's slot, adding it when absent; points without a soup.
    static int UnitForKey(CBaseSoup* soup, SoupSlotID key);
};

// A range key made from a record of kind 1 ("*Range", "*UnitRange") or 2 ("*FloatRange"):
//   offset 0   kind
//   offset 4   slot of the keyword
//   offset 10  slot of the invocation (the code template; -1: none)
//   offset 14  minimum, offset 22 maximum, offset 38 default value (doubles, in the key's unit)
// The option slot stays -1. Value, minimum and maximum are kept in points; values set from a
// text are clamped to the range unless clamping is off (never for keys made from records).
class CKeyRangeSetting : public CKeyImpl<CKeyRangeSetting, CKeyBaseSetting> {
public:
    CKeyRangeSetting() = default;
    // A key in the given unit of the range unit table; the numbers are in points.
    CKeyRangeSetting(SoupSlotID key, SoupSlotID invocation, int unit, double minimum, double maximum, double value)
        : CKeyImpl(key, SoupSlotID()), m_invocation(invocation), m_unit(unit), m_number(value),
          m_minimum(minimum), m_maximum(maximum) {}
    CKeyRangeSetting(const CKeyRangeSetting&) = default;
    CKeyRangeSetting& operator=(const CKeyRangeSetting&) = default;

    // The key of a range record; null for a null record or another kind. The default value is
    // taken as it stands, even outside the range.
    static CKeyRangeSetting* Create(CBaseSoup* soup, const BYTE* record);

    // Same class, key and option slot, values equal to three decimals, minimum, maximum, unit and
    // clamping word exactly equal.
    bool IsEqual(const CKeySetting* other) const override;
    // The value in points as an 8-byte IEEE double.
    DWORD GetData(CBaseSoup* soup, BYTE* buffer, DWORD size) const override;
    // Takes 8 bytes as the value in points, unclamped.
    DWORD SetData(CBaseSoup* soup, const BYTE* buffer, DWORD size) override;
    // Keyword, NUL, the value in the key's unit ("3", or "2.500000" with a fraction), NUL, NUL.
    DWORD GetText(CBaseSoup* soup, WCHAR* buffer, DWORD capacity) const override;
    // Reads a number in the key's unit (no number reads as 0) and clamps it unless clamping is
    // off; 1, or 0 without soup or text.
    int SetText(CBaseSoup* soup, KeyDefinitions* definitions, const WCHAR* entryName, const WCHAR* text) override;
    // The invocation template from the PPD soup, or null.
    const WCHAR* GetInvocation(CDrvState* ctx) const override;
    // The "%%BeginFeature:" block with the value put into the template's tags. A key flagged
    // "NoMin" in "*PPXFlags" writes nothing while its value is at its minimum.
    template <class T>
    DWORD SetupCode(CDrvState* ctx, T* buffer, DWORD capacity) const;

    using CKeySetting::operator==;
    using CKeySetting::operator!=;
    // Forward to IsEqual, for range keys among themselves.
    virtual bool operator==(const CKeyRangeSetting& other) const;
    virtual bool operator!=(const CKeyRangeSetting& other) const;

    // The value converted into the given unit of the range unit table.
    double GetValueInUnit(int unit) const;

    SoupSlotID GetInvocationSlot() const { return m_invocation; }
    int GetUnit() const { return m_unit; }
    double GetValue() const { return m_number; }
    double GetMinimum() const { return m_minimum; }
    double GetMaximum() const { return m_maximum; }
    // Values in points; SetValue does not clamp.
    void SetValue(double points) { m_number = points; }
    // Brings the value into [minimum, maximum] unless clamping is off.
    void Clamp();
    int32_t GetClampOff() const { return m_clampOff; }
    void SetClampOff(int32_t clampOff) { m_clampOff = clampOff; }

protected:
    // The value text of GetText (after the keyword); empty when the key has no text.
    std::u16string ValueText() const;

    SoupSlotID m_invocation;
    int m_unit = RangeUnitTable::kPoints;
    int32_t m_clampOff = 0;
    double m_number = 0.0;
    double m_minimum = 0.0;
    double m_maximum = 0.0;
};

// The "*NXScale" key: its code receives the scale as a fraction (150 becomes 1.50), while its
// comment line shows the percentage. Create makes it from a range record.
class CKeyScaleRange : public CKeyImpl<CKeyScaleRange, CKeyRangeSetting> {
public:
    template <class T>
    DWORD SetupCode(CDrvState* ctx, T* buffer, DWORD capacity) const;
};

// The "*NX_NUMCOPIES" key: it writes the copy count of the current "*num copies" setting as a
// "%%BeginNonPPDFeature: NumCopies" block. Create makes it from a range record.
class CKeyCopiesRange : public CKeyImpl<CKeyCopiesRange, CKeyRangeSetting> {
public:
    // Without a buffer 81 (0 without a soup); with one of more than 80 characters the block, or
    // 0 when the current settings have no range key "*num copies".
    template <class T>
    DWORD SetupCode(CDrvState* ctx, T* buffer, DWORD capacity) const;
};
