// Note keys: free text typed by the user or given by the PPD (a job note, a department code, a
// print size, a colour-server value, a user name or password), with the comment lines and the
// feature code that the key's flag words steer.
#pragma once

#include "driver/framework/KeyImpl.h"
#include "driver/framework/KeySetting.h"

#include <string>

// A note key made from a record of kind 3:
//   offset 0   kind (3)
//   offset 4   slot of the keyword
//   offset 10  slot of the invocation (the set-up code template; -1: none)
//   offset 12  slot of the comment template (-1: none)
//   offset 14  slot of the default text (-1: none)
//   offset 16  maximum length in characters (also the width of the inline blob field)
// (signed 16-bit little-endian words). The option slot stays -1.
//
// In a settings blob the text is either a slot of the blob's string soup (4 bytes) or, without
// a soup, an inline field of maximum length * 2 bytes.
//
// Comment code: a key whose own flag list names "SecPrint", "Member", "Resume" or
// "TimeToPrint" writes the line "%% @@DEV=SECUREPRINT" (only with a text), "%%DeptPassword: ",
// "%%PersPassword: " or "%%NOXPrintTime: " followed by its text; any other key writes its
// comment template with the keyword tags filled. Line breaks of the text become spaces on
// comment lines, so that a text cannot end the comment and run as PostScript. Set-up code: a "%%BeginFeature:" block of the
// invocation with the text put in, none when "*PPXFlags" flags the key "NoSetupTxt" or its own
// flags name "Member", "Resume", "TimeToPrint", and for "Encrypt" only what the vendor
// library's cipher gives (none without one).
class CKeyNoteSetting : public CKeyImpl<CKeyNoteSetting, CKeyBaseSetting> {
public:
    CKeyNoteSetting() = default;
    CKeyNoteSetting(SoupSlotID key, SoupSlotID invocation, SoupSlotID commentTemplate, SoupSlotID defaultText,
                    int maxLength, const std::u16string& text)
        : CKeyImpl(key, SoupSlotID()), m_text(text), m_defaultText(defaultText), m_invocation(invocation),
          m_commentTemplate(commentTemplate), m_maxLength(maxLength) {}
    CKeyNoteSetting(const CKeyNoteSetting&) = default;
    CKeyNoteSetting& operator=(const CKeyNoteSetting&) = default;
    ~CKeyNoteSetting() override;

    // The key of a kind-3 record with the PPD soup's default text (empty without a soup or a
    // default slot; not cut to the maximum); null for a null record or another kind.
    static CKeyNoteSetting* Create(CBaseSoup* soup, const BYTE* record);

    // Same dynamic class, key and option slot, and the same text.
    bool IsEqual(const CKeySetting* other) const override;
    // With a soup: 4 bytes, the slot of the text interned there (interned even without a buffer).
    // Without: maximum length * 2 bytes, the text zero-padded (no terminator when it fills the
    // field).
    DWORD GetData(CBaseSoup* soup, BYTE* buffer, DWORD size) const override;
    // Reads what GetData wrote; then, when the soup holds strings and the text slot is valid,
    // takes the text of that slot (with a null buffer this resolves a blob's strings). Answers the
    // bytes read, 0 when the buffer was not read.
    DWORD SetData(CBaseSoup* soup, const BYTE* buffer, DWORD size) override;
    // Keyword, NUL, text, NUL, NUL; 0 without a soup or keyword text.
    DWORD GetText(CBaseSoup* soup, WCHAR* buffer, DWORD capacity) const override;
    // Stores the text cut to the maximum length; 1, or 0 without soup or text.
    int SetText(CBaseSoup* soup, KeyDefinitions* definitions, const WCHAR* entryName, const WCHAR* text) override;
    // The invocation template from the PPD soup, or null.
    const WCHAR* GetInvocation(CDrvState* ctx) const override;
    DWORD GetCommentW(CDrvState* ctx, WCHAR* buffer, DWORD capacity) const override;
    DWORD GetCommentA(CDrvState* ctx, char* buffer, DWORD capacity) const override;
    template <class T>
    DWORD SetupCode(CDrvState* ctx, T* buffer, DWORD capacity) const;

    using CKeySetting::operator==;
    using CKeySetting::operator!=;
    // Forward to IsEqual, for note keys among themselves.
    virtual bool operator==(const CKeyNoteSetting& other) const;
    virtual bool operator!=(const CKeyNoteSetting& other) const;

    const std::u16string& GetNoteText() const { return m_text; }
    void SetNoteText(const std::u16string& text) { m_text = text; }
    SoupSlotID GetTextSlot() const { return m_textSlot; }
    void SetTextSlot(SoupSlotID slot) { m_textSlot = slot; }
    SoupSlotID GetDefaultTextSlot() const { return m_defaultText; }
    SoupSlotID GetInvocationSlot() const { return m_invocation; }
    SoupSlotID GetCommentTemplateSlot() const { return m_commentTemplate; }
    int GetMaxLength() const { return m_maxLength; }

protected:
    // The set-up code for the given keyword and text (narrow ones in the PPD's code page): the
    // flag-row dispatch, then the feature block. Shared by the colour-server keys, which pass a
    // changed keyword and text.
    template <class T>
    DWORD SetupCodeFor(CDrvState* ctx, const std::u16string& keyword, const std::u16string& text, T* buffer,
                       DWORD capacity) const;

    std::u16string m_text;
    SoupSlotID m_textSlot;
    SoupSlotID m_defaultText;
    SoupSlotID m_invocation;
    SoupSlotID m_commentTemplate;
    int m_maxLength = 0;
};

// "*CustomPrintSize": its set-up code hands the text (numbers separated by blanks, such as
// "210 297") to the printer's page-property operator. Any other text, "False" among them, writes
// nothing, since the text goes into the code unescaped. Create makes it from a note record.
class CKeyCustPrintSz : public CKeyImpl<CKeyCustPrintSz, CKeyNoteSetting> {
public:
    template <class T>
    DWORD SetupCode(CDrvState* ctx, T* buffer, DWORD capacity) const;
};

// The colour-server keys ("*~NXSimulation" and its kin): values that the colour server reports,
// possibly UTF-8 behind a byte order mark. A text that arrives as the three signature bytes read
// one per character is stored with "EFBBBF" in their place; the set-up code writes the keyword
// without its "~" and turns "EFBBBF" back into the signature. Create makes it from a note record.
class CKeyHuelineBiDi : public CKeyImpl<CKeyHuelineBiDi, CKeyNoteSetting> {
public:
    int SetText(CBaseSoup* soup, KeyDefinitions* definitions, const WCHAR* entryName, const WCHAR* text) override;
    // The low byte of each character, without code page conversion; null for null.
    char* ToNarrow(const WCHAR* text) const override;
    template <class T>
    DWORD SetupCode(CDrvState* ctx, T* buffer, DWORD capacity) const;
};

// "*NXUserAuthName" and "*NXUserAuthPwd": the text is held only in its encrypted hex form (see
// Crypto), in memory, in blobs and in the private devmode; GetText decrypts it. Its maximum
// length is four times the record's, room for the hex form. It writes no PostScript at all.
class CKeyPasswordStr : public CKeyImpl<CKeyPasswordStr, CKeyNoteSetting> {
public:
    // A password key from a note record, its default text encrypted; null for anything else.
    static CKeyPasswordStr* Create(CBaseSoup* soup, const BYTE* record);

    // Keyword, NUL, the decrypted text, NUL, NUL.
    DWORD GetText(CBaseSoup* soup, WCHAR* buffer, DWORD capacity) const override;
    // Encrypts a non-empty text and stores it; an empty text or a failed encryption stores the
    // empty text. 0 without a soup.
    int SetText(CBaseSoup* soup, KeyDefinitions* definitions, const WCHAR* entryName, const WCHAR* text) override;
    DWORD GetCommentW(CDrvState* ctx, WCHAR* buffer, DWORD capacity) const override;
    DWORD GetCommentA(CDrvState* ctx, char* buffer, DWORD capacity) const override;
    template <class T>
    DWORD SetupCode(CDrvState*, T*, DWORD) const {
        return 0;
    }
};
