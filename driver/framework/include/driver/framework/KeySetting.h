// The value of one setting key: the abstract CKeySetting with its virtual slots, the plain
// (key, value) setting CKeyOldSetting, and CKeyBaseSetting, the base of every concrete key class.
#pragma once

#include "driver/framework/SoupSlotID.h"
#include "w32types.h"

#include <utility>
#include <vector>

class CBaseSoup;
class CDrvState;
class CKeyData;
class COptData;
template <class K, class D, class E>
class KeyForest;

// The key definitions of a PPD: per key its CKeyData and its options in PPD order.
using KeyDefinitions = KeyForest<SoupSlotID, CKeyData, COptData>;

// A (key, option) pair of slots; (-1, -1) when default-constructed.
using KeyValuePair = std::pair<SoupSlotID, SoupSlotID>;

// The value of one key, named by the slot of its keyword text in the PPD soup. Only option keys
// keep their selection in the value slot; every other class keeps -1 there and adds fields of
// its own. The virtual functions are declared in their fixed slot order, which every concrete
// class keeps.
//
// Buffers and capacities: a null buffer asks for the size; a buffer smaller than the need gets
// nothing written. Wide capacities count characters, narrow ones bytes.
class CKeySetting {
public:
    CKeySetting() = default;
    CKeySetting(SoupSlotID key, SoupSlotID value) : m_key(key), m_value(value) {}

    // A new copy of the same dynamic class, owned by the caller.
    virtual CKeySetting* Clone() const = 0;
    virtual ~CKeySetting();
    // Forward to IsEqual.
    virtual bool operator==(const CKeySetting& other) const;
    virtual bool operator!=(const CKeySetting& other) const;
    // True when other is a setting of the same dynamic class with the same key and value.
    virtual bool IsEqual(const CKeySetting* other) const;
    // The value's bytes in a settings blob (4 here: the value as a signed little-endian word, -1
    // for any negative slot). soup is the blob's string soup. Answers the bytes the value needs.
    virtual DWORD GetData(CBaseSoup* soup, BYTE* buffer, DWORD size) const;
    // Reads the value back from a blob; the bytes taken, 0 when nothing was read.
    virtual DWORD SetData(CBaseSoup* soup, const BYTE* buffer, DWORD size);
    // The multi-string keyword, NUL, value text, NUL, NUL with texts from the PPD soup; answers
    // the characters needed, 0 when the key has no keyword text.
    virtual DWORD GetText(CBaseSoup* soup, WCHAR* buffer, DWORD capacity) const;
    // Sets the value from its text: 1 when set, else 0. entryName matters only to mixed-media keys.
    virtual int SetText(CBaseSoup* soup, KeyDefinitions* definitions, const WCHAR* entryName, const WCHAR* text);
    virtual void OnChanged();

    SoupSlotID GetKey() const { return m_key; }
    SoupSlotID GetOptionID() const { return m_value; }
    // Key and value read as one unit.
    KeyValuePair GetKeyValue() const { return {m_key, m_value}; }
    void SetKey(SoupSlotID key) { m_key = key; }
    void SetOptionID(SoupSlotID value) { m_value = value; }

protected:
    CKeySetting(const CKeySetting&) = default;
    CKeySetting& operator=(const CKeySetting&) = default;

    SoupSlotID m_key;
    SoupSlotID m_value;
};

// A plain (key, value) setting without option logic: snapshots of settings and the proposals
// of the constraint resolver.
class CKeyOldSetting : public CKeySetting {
public:
    CKeyOldSetting() = default;
    CKeyOldSetting(SoupSlotID key, SoupSlotID value) : CKeySetting(key, value) {}
    explicit CKeyOldSetting(const KeyValuePair& pair) : CKeySetting(pair.first, pair.second) {}
    CKeyOldSetting(const CKeyOldSetting&) = default;
    CKeyOldSetting& operator=(const CKeyOldSetting&) = default;

    CKeySetting* Clone() const override;
};

// Base of every concrete key class: adds the slots through which the plug-ins get a key's
// PostScript (ctx is the driver state) and through which the settings model loads its option
// definitions. The defaults write nothing.
class CKeyBaseSetting : public CKeySetting {
public:
    CKeyBaseSetting() = default;
    CKeyBaseSetting(SoupSlotID key, SoupSlotID value) : CKeySetting(key, value) {}

    // A new[] copy of text in the thread's ANSI code page, owned by the caller; null for null.
    virtual char* ToNarrow(const WCHAR* text) const;
    // The invocation text of the current value from the PPD soup, or null.
    virtual const WCHAR* GetInvocation(CDrvState* ctx) const;
    // PostScript for the document's comment section.
    virtual DWORD GetCommentW(CDrvState* ctx, WCHAR* buffer, DWORD capacity) const;
    virtual DWORD GetCommentA(CDrvState* ctx, char* buffer, DWORD capacity) const;
    // PostScript for the document set-up section.
    virtual DWORD GetSetupCodeW(CDrvState* ctx, WCHAR* buffer, DWORD capacity) const;
    virtual DWORD GetSetupCodeA(CDrvState* ctx, char* buffer, DWORD capacity) const;
    // PostScript for each page set-up.
    virtual DWORD GetPageSetupCode(CDrvState* ctx, WCHAR* buffer, DWORD capacity) const;
    // PostScript at each show page; page 1 is the first page.
    virtual DWORD GetShowPageCode(CDrvState* ctx, WCHAR* buffer, DWORD capacity, int page) const;
    // Appends the option definitions of a key record; 1 on success (here: when a record is given).
    virtual int LoadOptionDefinitions(const BYTE* record, std::vector<COptData>* options) const;
    // Appends the option slots listed by a key record; 1 on success.
    virtual int LoadOptionList(const BYTE* record, std::vector<SoupSlotID>* slots) const;

protected:
    CKeyBaseSetting(const CKeyBaseSetting&) = default;
    CKeyBaseSetting& operator=(const CKeyBaseSetting&) = default;
};
