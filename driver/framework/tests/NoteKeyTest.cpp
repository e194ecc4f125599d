// Note keys and their special forms: makers, blob fields, texts, the comment lines and feature
// blocks that flag words steer, the print-size and colour-server blocks, password keys that
// never show their text, and the watermark key that writes no code.
#include "KeyNoteSetting.h"
#include "KeyOptRecords.h"
#include "KeyWatermarkStr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using keytest::Record;
using keytest::TestState;

Record NoteRecord(SHORT key, SHORT invocation, SHORT comment, SHORT defaultText, SHORT maxLength,
                  SHORT kind = PPDParser::kEntryJobNote) {
    Record record = keytest::NoteRecord(key, invocation, comment, defaultText, maxLength, kind);
    PPDParser::NoteRecord::FlagText::Put(record.data(), 0x7777);  // not read by note makers
    return record;
}

std::u16string Multi(const std::u16string& keyword, const std::u16string& text) {
    return keyword + u'\0' + text + u'\0' + u'\0';
}

std::u16string TextOf(const CKeySetting& key, CBaseSoup* soup) {
    const DWORD need = key.GetText(soup, nullptr, 0);
    std::vector<WCHAR> text(need + 1, u'#');
    if (need && key.GetText(soup, text.data(), need) != need)
        return u"<short>";
    return std::u16string(text.data(), need);
}

std::vector<BYTE> DataOf(const CKeySetting& key, CBaseSoup* soup) {
    std::vector<BYTE> data(key.GetData(soup, nullptr, 0), 0xEE);
    key.GetData(soup, data.data(), DWORD(data.size()));
    return data;
}

// Narrow and wide code of a key slot, the wide form turned into bytes where it is plain ASCII.
struct Code {
    std::string narrow;
    std::u16string wide;
};

Code CommentCode(const CKeyBaseSetting& key, CDrvState* ctx) {
    Code code;
    char narrow[512] = {};
    WCHAR wide[512] = {};
    if (key.GetCommentA(ctx, narrow, 512))
        code.narrow = narrow;
    if (key.GetCommentW(ctx, wide, 512))
        code.wide = wide;
    return code;
}

Code SetupCode(const CKeyBaseSetting& key, CDrvState* ctx) {
    Code code;
    char narrow[1024] = {};
    WCHAR wide[1024] = {};
    if (key.GetSetupCodeA(ctx, narrow, 1024))
        code.narrow = narrow;
    if (key.GetSetupCodeW(ctx, wide, 1024))
        code.wide = wide;
    return code;
}

std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// A driver state with one note keyword whose own flag list and "*PPXFlags" flags can be set.
struct NoteState : TestState {
    SHORT key;

    explicit NoteState(const char16_t* keyword, const char16_t* ownFlags = nullptr, const char16_t* ppxFlags = nullptr) {
        key = Slot(keyword);
        state.GetKeyDefinitions()->SetKeyData(key, CKeyData(key, key, ownFlags ? Slot(ownFlags) : SHORT(-1)));
        if (ppxFlags)
            DefineOption(u"*PPXFlags", keyword, u"", ppxFlags);
    }

    CKeyNoteSetting Note(const char16_t* text, const char16_t* invocation = nullptr, const char16_t* comment = nullptr,
                         int maxLength = 64) {
        return CKeyNoteSetting(key, invocation ? Slot(invocation) : SHORT(-1), comment ? Slot(comment) : SHORT(-1), -1,
                               maxLength, text);
    }
};

TEST(KeyNoteSetting, MakerReadsNoteRecords) {
    TestState t;
    const SHORT key = t.Slot(u"*NXJobNote");
    // The default text is not cut to the maximum.
    const Record record = NoteRecord(key, t.Slot(u"inv"), t.Slot(u"cmt"), t.Slot(u"a default of 22 letters"), 8);
    std::unique_ptr<CKeyNoteSetting> note(CKeyNoteSetting::Create(&t.soup, record.data()));
    ASSERT_TRUE(note);
    EXPECT_EQ(typeid(*note), typeid(CKeyNoteSetting));
    EXPECT_EQ(note->GetKey(), SoupSlotID(key));
    EXPECT_EQ(note->GetOptionID(), SoupSlotID(-1));
    EXPECT_EQ(note->GetInvocationSlot(), SoupSlotID(t.Slot(u"inv")));
    EXPECT_EQ(note->GetCommentTemplateSlot(), SoupSlotID(t.Slot(u"cmt")));
    EXPECT_EQ(note->GetMaxLength(), 8);
    EXPECT_EQ(note->GetTextSlot(), SoupSlotID(-1));
    EXPECT_EQ(note->GetNoteText(), u"a default of 22 letters");

    // Without a soup, or without a default, the text is empty.
    std::unique_ptr<CKeyNoteSetting> bare(CKeyNoteSetting::Create(nullptr, record.data()));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->GetNoteText(), u"");
    std::unique_ptr<CKeyNoteSetting> none(CKeyNoteSetting::Create(&t.soup, NoteRecord(key, -1, -1, -1, 8).data()));
    EXPECT_EQ(none->GetNoteText(), u"");

    // Every maker of the note family wants a kind-3 record.
    for (SHORT kind : {0, 1, 2, 4, 5, 6, 7, -1}) {
        const Record other = NoteRecord(key, -1, -1, -1, 8, kind);
        EXPECT_EQ(CKeyNoteSetting::Create(&t.soup, other.data()), nullptr) << kind;
        EXPECT_EQ(CKeyCustPrintSz::Create(&t.soup, other.data()), nullptr) << kind;
        EXPECT_EQ(CKeyHuelineBiDi::Create(&t.soup, other.data()), nullptr) << kind;
        EXPECT_EQ(CKeyPasswordStr::Create(&t.soup, other.data()), nullptr) << kind;
        EXPECT_EQ(CKeyWatermarkStr::Create(&t.soup, other.data()), nullptr) << kind;
    }
    EXPECT_EQ(CKeyNoteSetting::Create(&t.soup, nullptr), nullptr);
    EXPECT_EQ(CKeyWatermarkStr::Create(&t.soup, nullptr), nullptr);

    // The special forms keep the note fields in their own class.
    std::unique_ptr<CKeySetting> forms[] = {
        std::unique_ptr<CKeySetting>(CKeyCustPrintSz::Create(&t.soup, record.data())),
        std::unique_ptr<CKeySetting>(CKeyHuelineBiDi::Create(&t.soup, record.data())),
        std::unique_ptr<CKeySetting>(CKeyWatermarkStr::Create(&t.soup, record.data())),
    };
    const std::type_info* types[] = {&typeid(CKeyCustPrintSz), &typeid(CKeyHuelineBiDi), &typeid(CKeyWatermarkStr)};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(forms[i]);
        EXPECT_EQ(typeid(*forms[i]), *types[i]);
        const auto* form = static_cast<const CKeyNoteSetting*>(forms[i].get());
        EXPECT_EQ(form->GetNoteText(), u"a default of 22 letters");
        EXPECT_EQ(form->GetMaxLength(), 8);
        EXPECT_EQ(form->GetInvocationSlot(), note->GetInvocationSlot());
    }
}

TEST(KeyNoteSetting, TextIsCutAndBlobFieldsRoundTrip) {
    NoteState t(u"*NXDept");
    CKeyNoteSetting note = t.Note(u"", nullptr, nullptr, 8);

    // An empty text gives a zero-filled inline field of twice the maximum length.
    EXPECT_EQ(DataOf(note, nullptr), std::vector<BYTE>(16, 0));
    CKeyNoteSetting back = t.Note(u"old", nullptr, nullptr, 8);
    EXPECT_EQ(back.SetData(nullptr, std::vector<BYTE>(16, 0).data(), 16), 16u);
    EXPECT_EQ(back.GetNoteText(), u"");

    EXPECT_EQ(note.SetText(&t.soup, nullptr, nullptr, u"0123456789"), 1);
    EXPECT_EQ(note.GetNoteText(), u"01234567");
    EXPECT_EQ(note.SetText(nullptr, nullptr, nullptr, u"x"), 0);
    EXPECT_EQ(note.SetText(&t.soup, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(note.GetNoteText(), u"01234567");

    // A full field has no terminator; reading it back stops at the field's end.
    const std::vector<BYTE> field = DataOf(note, nullptr);
    ASSERT_EQ(field.size(), 16u);
    EXPECT_EQ(field[0], '0');
    EXPECT_EQ(field[15], 0);
    EXPECT_EQ(field[14], '7');
    EXPECT_EQ(back.SetData(nullptr, field.data(), 15), 0u);  // too small: nothing read
    EXPECT_EQ(back.GetNoteText(), u"");
    EXPECT_EQ(back.SetData(nullptr, field.data(), 16), 16u);
    EXPECT_EQ(back.GetNoteText(), u"01234567");
    EXPECT_EQ(note.GetData(nullptr, nullptr, 0), 16u);

    // With a soup the field is the slot of the text, interned even when only the size is asked.
    CStrSoupTmplt<LessSensitive> blobSoup;
    EXPECT_EQ(note.GetData(&blobSoup, nullptr, 0), 4u);
    EXPECT_EQ(blobSoup.Find(u"01234567"), SoupSlotID(0));
    blobSoup.FindOrAdd(u"another");
    CKeyNoteSetting second = t.Note(u"another");
    const std::vector<BYTE> slot = DataOf(second, &blobSoup);
    EXPECT_EQ(slot, (std::vector<BYTE>{1, 0, 0, 0}));

    CKeyNoteSetting read = t.Note(u"");
    EXPECT_EQ(read.SetData(&blobSoup, slot.data(), 3), 0u);
    EXPECT_EQ(read.SetData(&blobSoup, slot.data(), 4), 4u);
    EXPECT_EQ(read.GetTextSlot(), SoupSlotID(1));
    EXPECT_EQ(read.GetNoteText(), u"another");

    // Reading the slots first against an empty soup and resolving later, as a blob is read.
    CStrSoupTmplt<LessSensitive> later;
    CKeyNoteSetting pending = t.Note(u"kept");
    EXPECT_EQ(pending.SetData(&later, slot.data(), 4), 4u);
    EXPECT_EQ(pending.GetNoteText(), u"kept");
    later.CopyFrom(blobSoup);
    EXPECT_EQ(pending.SetData(&later, nullptr, 0), 0u);
    EXPECT_EQ(pending.GetNoteText(), u"another");
    // A slot the soup does not hold leaves the text alone.
    const BYTE far[4] = {99, 0, 0, 0};
    EXPECT_EQ(pending.SetData(&later, far, 4), 4u);
    EXPECT_EQ(pending.GetNoteText(), u"another");
}

TEST(KeyNoteSetting, TextCloneAndCompare) {
    NoteState t(u"*NXJobNote");
    CKeyNoteSetting note = t.Note(u"hello");
    EXPECT_EQ(TextOf(note, &t.soup), Multi(u"*NXJobNote", u"hello"));
    EXPECT_EQ(note.GetText(nullptr, nullptr, 0), 0u);
    std::vector<WCHAR> small(10, u'#');
    EXPECT_EQ(note.GetText(&t.soup, small.data(), 10), 18u);
    EXPECT_EQ(small[0], u'#');
    const CKeyNoteSetting nameless(t.Slot(u""), -1, -1, -1, 8, u"x");
    EXPECT_EQ(nameless.GetText(&t.soup, nullptr, 0), 0u);

    std::unique_ptr<CKeySetting> copy(note.Clone());
    EXPECT_EQ(typeid(*copy), typeid(CKeyNoteSetting));
    EXPECT_TRUE(note.IsEqual(copy.get()));
    EXPECT_TRUE(note == *static_cast<CKeyNoteSetting*>(copy.get()));
    copy->SetText(&t.soup, nullptr, nullptr, u"hellO");
    EXPECT_FALSE(note.IsEqual(copy.get()));
    EXPECT_TRUE(note != *static_cast<CKeyNoteSetting*>(copy.get()));
    EXPECT_FALSE(note.IsEqual(nullptr));

    // A watermark key with the same note part is a different class.
    const CKeyWatermarkStr watermark(note);
    EXPECT_FALSE(note.IsEqual(&watermark));
    EXPECT_FALSE(watermark.IsEqual(&note));
}

TEST(KeyNoteSetting, CommentLinesOfFlagWords) {
    struct {
        const char16_t* flags;
        const char16_t* text;
        const char* line;  // empty: no comment
    } cases[] = {
        {u"SecPrint", u"1", "%% @@DEV=SECUREPRINT"},
        {u"SecPrint", u"", ""},
        {u"Member", u"4711", "%%DeptPassword: 4711"},
        {u"Member", u"", "%%DeptPassword: "},
        {u"Resume", u"jane", "%%PersPassword: jane"},
        {u"TimeToPrint", u"22:00", "%%NOXPrintTime: 22:00"},
        {u"Member|SecPrint", u"9", "%% @@DEV=SECUREPRINT"},  // the table's first row wins
        {u"Encrypt", u"9", "%%JobNote: 9"},                  // no comment row: the template
        {nullptr, u"abc", "%%JobNote: abc"},
        {nullptr, u"", "%%JobNote: "},
        // A line break would end the comment and run the rest as PostScript.
        {u"Member", u"12\r\nquit", "%%DeptPassword: 12  quit"},
        {nullptr, u"a\nquit", "%%JobNote: a quit"},
    };
    for (const auto& c : cases) {
        NoteState t(u"*NXJobNote", c.flags);
        const CKeyNoteSetting note = t.Note(c.text, nullptr, u"%%JobNote: <*NXJobNote>");
        const Code code = CommentCode(note, &t.state);
        EXPECT_EQ(code.narrow, c.line) << c.line;
        EXPECT_EQ(code.wide, Wide(c.line)) << c.line;
    }

    // No template and no flag: no comment; no state or no keyword: none either.
    NoteState t(u"*NXJobNote");
    EXPECT_EQ(CommentCode(t.Note(u"abc"), &t.state).narrow, "");
    EXPECT_EQ(CommentCode(t.Note(u"abc", nullptr, u"x <*NXJobNote>"), nullptr).narrow, "");
    const CKeyNoteSetting nameless(t.Slot(u""), -1, t.Slot(u"x"), -1, 8, u"x");
    EXPECT_EQ(CommentCode(nameless, &t.state).wide, u"");

    // A buffer too small gets nothing.
    char small[8] = {};
    EXPECT_EQ(t.Note(u"abc", nullptr, u"%%JobNote: <*NXJobNote>").GetCommentA(&t.state, small, 8), 0u);
    EXPECT_EQ(small[0], 0);
}

// The comment text goes out in UTF-8 when "*PPXFlags" flags the key "UTF8", else in the PPD's
// code page.
TEST(KeyNoteSetting, CommentCodePage) {
    for (bool utf8 : {false, true}) {
        NoteState t(u"*NXJobNote", nullptr, utf8 ? u"UTF8" : nullptr);
        t.state.SetCodePage(1252);
        const Code code = CommentCode(t.Note(u"Grüße", nullptr, u"%%JobNote: <*NXJobNote>"), &t.state);
        EXPECT_EQ(code.narrow, utf8 ? "%%JobNote: Gr\xC3\xBC\xC3\x9F" "e" : "%%JobNote: Gr\xFC\xDF" "e");
        EXPECT_EQ(code.wide, u"%%JobNote: Grüße");
    }
}

TEST(KeyNoteSetting, FeatureBlocks) {
    const std::string escaped = "%%BeginFeature: *NXJobNote a(b)\r\n  (a\\050b\\051) setnote\r\n%%EndFeature\r\n";
    struct {
        const char16_t* ownFlags;
        const char16_t* ppxFlags;
        const char16_t* text;
        const char16_t* invocation;
        std::string block;
    } cases[] = {
        {nullptr, nullptr, u"a(b)", u"(<*NXJobNote>) setnote", escaped},
        {nullptr, nullptr, u"", u"(<*NXJobNote>) setnote", ""},  // an empty value with code: nothing
        {nullptr, nullptr, u"x", nullptr, "%%BeginFeature: *NXJobNote x\r\n  %%EmptyOption\r\n%%EndFeature\r\n"},
        {nullptr, u"NoSetupTxt", u"a(b)", u"(<*NXJobNote>) setnote", ""},
        {nullptr, u"UTF8", u"a(b)", u"(<*NXJobNote>) setnote", escaped},
        {u"Member", nullptr, u"a(b)", u"(<*NXJobNote>) setnote", ""},
        {u"Resume", nullptr, u"a(b)", u"(<*NXJobNote>) setnote", ""},
        {u"TimeToPrint", nullptr, u"a(b)", u"(<*NXJobNote>) setnote", ""},
        {u"Encrypt", nullptr, u"a(b)", u"(<*NXJobNote>) setnote", ""},  // no vendor cipher: no code
        {u"SecPrint", nullptr, u"a(b)", u"(<*NXJobNote>) setnote", escaped},
        // A line break stays escaped in the code and becomes a space on the comment line.
        {nullptr, nullptr, u"x\r\nquit", u"(<*NXJobNote>) setnote",
         "%%BeginFeature: *NXJobNote x  quit\r\n  (x\\015\\012quit) setnote\r\n%%EndFeature\r\n"},
    };
    for (const auto& c : cases) {
        NoteState t(u"*NXJobNote", c.ownFlags, c.ppxFlags);
        const Code code = SetupCode(t.Note(c.text, c.invocation), &t.state);
        EXPECT_EQ(code.narrow, c.block) << c.block;
        EXPECT_EQ(code.wide, Wide(c.block)) << c.block;
    }

    // A key flagged "NoSetupTxt" still writes its comment.
    NoteState t(u"*NXJobNote", nullptr, u"NoSetupTxt");
    const CKeyNoteSetting note = t.Note(u"abc", u"(<*NXJobNote>) setnote", u"%%JobNote: <*NXJobNote>");
    EXPECT_EQ(SetupCode(note, &t.state).narrow, "");
    EXPECT_EQ(CommentCode(note, &t.state).narrow, "%%JobNote: abc");

    // Size questions and short buffers.
    NoteState u(u"*NXJobNote");
    const CKeyNoteSetting plain = u.Note(u"a(b)", u"(<*NXJobNote>) setnote");
    const DWORD need = plain.GetSetupCodeA(&u.state, nullptr, 0);
    EXPECT_GE(need, escaped.size() + 1);
    std::vector<char> small(escaped.size(), '#');
    plain.GetSetupCodeA(&u.state, small.data(), DWORD(small.size()));
    EXPECT_EQ(small[0], '#');
    EXPECT_EQ(plain.GetInvocation(&u.state), std::u16string(u"(<*NXJobNote>) setnote"));
    EXPECT_EQ(plain.GetInvocation(nullptr), nullptr);
    EXPECT_EQ(plain.GetSetupCodeW(nullptr, nullptr, 0), 0u);
}

TEST(KeyCustPrintSz, PrintSizeBlock) {
    const std::string block =
        "%%BeginFeature: *CustomPrintSize 210 297\r\n   userdict /JQJNOXsetpageproperties known\r\n"
        "    {<< /JQJsetPrintSize [ 210 297 0 0 1 ] >> JQJNOXsetpageproperties} if\r\n%%EndFeature\r\n";
    NoteState t(u"*CustomPrintSize");
    std::unique_ptr<CKeyCustPrintSz> size(
        CKeyCustPrintSz::Create(&t.soup, NoteRecord(t.key, -1, -1, t.Slot(u"False"), 32).data()));
    ASSERT_TRUE(size);
    const struct {
        const char16_t* text;
        std::string code;
    } cases[] = {
        {u"210 297", block},
        {u"8.5 -11", "%%BeginFeature: *CustomPrintSize 8.5 -11\r\n   userdict /JQJNOXsetpageproperties known\r\n"
                     "    {<< /JQJsetPrintSize [ 8.5 -11 0 0 1 ] >> JQJNOXsetpageproperties} if\r\n%%EndFeature\r\n"},
        {u"False", ""},
        {u"false", ""},
        {u"FALSE", ""},
        {u"", ""},
        {u"  ", ""},
        // The size goes into the code unescaped: anything but numbers is not written.
        {u"210 297 ] >> pop pop} quit {[", ""},
        {u"210\r\nquit", ""},
        {u"1-2", ""},
    };
    for (const auto& c : cases) {
        size->SetText(&t.soup, nullptr, nullptr, c.text);
        const Code code = SetupCode(*size, &t.state);
        EXPECT_EQ(code.narrow, c.code);
        EXPECT_EQ(code.wide, Wide(c.code));
    }
    size->SetText(&t.soup, nullptr, nullptr, u"210 297");
    EXPECT_EQ(size->GetSetupCodeA(&t.state, nullptr, 0), block.size() + 1);
    std::vector<char> small(block.size(), '#');
    EXPECT_EQ(size->GetSetupCodeA(&t.state, small.data(), DWORD(small.size())), 0u);
    EXPECT_EQ(small[0], '#');
    std::unique_ptr<CKeySetting> clone(size->Clone());
    EXPECT_EQ(typeid(*clone), typeid(CKeyCustPrintSz));
    EXPECT_TRUE(size->IsEqual(clone.get()));
}

TEST(KeyHuelineBiDi, SignatureBytesAndColourServerBlock) {
    NoteState t(u"*~NXSimulation");
    std::unique_ptr<CKeyHuelineBiDi> key(
        CKeyHuelineBiDi::Create(&t.soup, NoteRecord(t.key, t.Slot(u"(<*NXSimulation>) sim"), -1, -1, 64).data()));
    ASSERT_TRUE(key);

    // The three signature bytes, read one per character, are kept as hex letters.
    const std::u16string withSignature = std::u16string{239, 187, 191} + u"Gr\u00FC\u00DFe";
    EXPECT_EQ(key->SetText(&t.soup, nullptr, nullptr, withSignature.c_str()), 1);
    EXPECT_EQ(key->GetNoteText(), u"EFBBBFGr\u00FC\u00DFe");
    EXPECT_EQ(key->SetText(nullptr, nullptr, nullptr, u"x"), 0);

    // The code writes the keyword without its "~" and the text as UTF-8 behind its signature.
    const Code code = SetupCode(*key, &t.state);
    EXPECT_EQ(code.narrow, "%%BeginFeature: *NXSimulation \xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e\r\n"
                           "  (\\357\\273\\277Gr\\303\\274\\303\\237e) sim\r\n%%EndFeature\r\n");
    EXPECT_EQ(code.wide.substr(0, 31), u"%%BeginFeature: *NXSimulation \uFEFF");

    // A plain text goes out as it stands, in the PPD's code page.
    t.state.SetCodePage(1252);
    key->SetText(&t.soup, nullptr, nullptr, u"Ab\u00E9");
    EXPECT_EQ(SetupCode(*key, &t.state).narrow,
              "%%BeginFeature: *NXSimulation Ab\xE9\r\n  (Ab\\351) sim\r\n%%EndFeature\r\n");

    // No code without a text or without an invocation.
    key->SetText(&t.soup, nullptr, nullptr, u"");
    EXPECT_EQ(SetupCode(*key, &t.state).wide, u"");
    std::unique_ptr<CKeyHuelineBiDi> bare(CKeyHuelineBiDi::Create(&t.soup, NoteRecord(t.key, -1, -1, -1, 64).data()));
    bare->SetText(&t.soup, nullptr, nullptr, u"abc");
    EXPECT_EQ(SetupCode(*bare, &t.state).narrow, "");

    // Narrowing keeps the low byte of each character.
    std::unique_ptr<char[]> narrow(key->ToNarrow(u"\u00EF\u01BBx"));
    EXPECT_EQ(std::string(narrow.get()), "\xEF\xBBx");
    EXPECT_EQ(key->ToNarrow(nullptr), nullptr);
}

TEST(KeyPasswordStr, TextIsKeptEncrypted) {
    NoteState t(u"*NXUserAuthPwd", u"Member");
    std::unique_ptr<CKeyPasswordStr> password(
        CKeyPasswordStr::Create(&t.soup, NoteRecord(t.key, t.Slot(u"(<*NXUserAuthPwd>) pw"), t.Slot(u"%%P: <*NXUserAuthPwd>"),
                                                    t.Slot(u"abc"), 8)
                                         .data()));
    ASSERT_TRUE(password);
    EXPECT_EQ(password->GetMaxLength(), 32);
    // The default is held in its encrypted form.
    EXPECT_EQ(password->GetNoteText(), u"7E8F1E121228D691");
    EXPECT_EQ(TextOf(*password, &t.soup), Multi(u"*NXUserAuthPwd", u"abc"));

    EXPECT_EQ(password->SetText(&t.soup, nullptr, nullptr, u"s3cr3t"), 1);
    EXPECT_EQ(TextOf(*password, &t.soup), Multi(u"*NXUserAuthPwd", u"s3cr3t"));
    EXPECT_EQ(password->GetNoteText().size(), 28u);

    // Neither the blob field nor any PostScript shows the password.
    const std::vector<BYTE> field = DataOf(*password, nullptr);
    EXPECT_EQ(field.size(), 64u);
    const std::u16string plain = u"s3cr3t";
    const std::string wideBytes(reinterpret_cast<const char*>(plain.data()), plain.size() * 2);
    const std::string fieldBytes(field.begin(), field.end());
    EXPECT_EQ(fieldBytes.find(wideBytes), std::string::npos);
    EXPECT_EQ(fieldBytes.find("s3cr3t"), std::string::npos);
    CStrSoupTmplt<LessSensitive> blobSoup;
    password->GetData(&blobSoup, nullptr, 0);
    EXPECT_EQ(blobSoup.Find(u"s3cr3t"), SoupSlotID(-1));
    EXPECT_EQ(SetupCode(*password, &t.state).narrow, "");
    EXPECT_EQ(SetupCode(*password, &t.state).wide, u"");
    EXPECT_EQ(CommentCode(*password, &t.state).narrow, "");
    EXPECT_EQ(CommentCode(*password, &t.state).wide, u"");

    // The blob field reads back into a key that decrypts it; a clone keeps the encrypted text.
    std::unique_ptr<CKeyPasswordStr> read(
        CKeyPasswordStr::Create(&t.soup, NoteRecord(t.key, -1, -1, -1, 8).data()));
    EXPECT_EQ(read->GetNoteText(), u"");
    EXPECT_EQ(read->SetData(nullptr, field.data(), DWORD(field.size())), 64u);
    EXPECT_TRUE(read->IsEqual(password.get()));
    std::unique_ptr<CKeySetting> clone(password->Clone());
    EXPECT_EQ(typeid(*clone), typeid(CKeyPasswordStr));
    EXPECT_EQ(static_cast<CKeyPasswordStr*>(clone.get())->GetNoteText(), password->GetNoteText());
    EXPECT_EQ(static_cast<CKeyPasswordStr*>(clone.get())->GetMaxLength(), 32);
    EXPECT_EQ(TextOf(*clone, &t.soup), Multi(u"*NXUserAuthPwd", u"s3cr3t"));

    // A text past the maximum keeps its first characters; an empty one clears the value.
    EXPECT_EQ(password->SetText(&t.soup, nullptr, nullptr, u"0123456789"), 1);
    EXPECT_EQ(TextOf(*password, &t.soup), Multi(u"*NXUserAuthPwd", u"01234567"));
    EXPECT_EQ(password->SetText(nullptr, nullptr, nullptr, u"x"), 0);
    EXPECT_EQ(password->SetText(&t.soup, nullptr, nullptr, u""), 1);
    EXPECT_EQ(password->GetNoteText(), u"");
    EXPECT_EQ(TextOf(*password, &t.soup), Multi(u"*NXUserAuthPwd", u""));
    EXPECT_EQ(password->SetText(&t.soup, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(password->GetText(nullptr, nullptr, 0), 0u);
}

TEST(KeyWatermarkStr, WritesNoCodeButKeepsTheNote) {
    NoteState t(u"*NX_WatermarkStr");
    std::unique_ptr<CKeyWatermarkStr> mark(CKeyWatermarkStr::Create(
        &t.soup, NoteRecord(t.key, t.Slot(u"(<*NX_WatermarkStr>) wm"), t.Slot(u"%%WM: <*NX_WatermarkStr>"),
                            t.Slot(u"DRAFT"), 16)
                     .data()));
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->GetTextSlot(), SoupSlotID(-1));
    EXPECT_EQ(mark->GetNoteText(), u"DRAFT");
    EXPECT_EQ(TextOf(*mark, &t.soup), Multi(u"*NX_WatermarkStr", u"DRAFT"));
    EXPECT_EQ(CommentCode(*mark, &t.state).narrow, "%%WM: DRAFT");

    WCHAR wide[256];
    char narrow[256];
    EXPECT_EQ(mark->GetSetupCodeW(&t.state, wide, 256), 0u);
    EXPECT_EQ(mark->GetSetupCodeA(&t.state, narrow, 256), 0u);
    EXPECT_EQ(mark->GetSetupCodeA(&t.state, nullptr, 0), 0u);
    for (int page : {1, 2, 7})
        EXPECT_EQ(mark->GetShowPageCode(&t.state, wide, 256, page), 0u);

    // The text slot starts at -1 whatever the note carried; a clone keeps it.
    CKeyNoteSetting note = t.Note(u"x");
    note.SetTextSlot(5);
    EXPECT_EQ(CKeyWatermarkStr(note).GetTextSlot(), SoupSlotID(-1));
    mark->SetTextSlot(3);
    std::unique_ptr<CKeySetting> clone(mark->Clone());
    EXPECT_EQ(typeid(*clone), typeid(CKeyWatermarkStr));
    EXPECT_EQ(static_cast<CKeyWatermarkStr*>(clone.get())->GetTextSlot(), SoupSlotID(3));
    EXPECT_TRUE(*mark == *static_cast<CKeyNoteSetting*>(clone.get()));
}

}  // namespace
