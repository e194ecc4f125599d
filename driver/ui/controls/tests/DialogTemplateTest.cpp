// Dialog templates in memory: plain templates converted to the extended form make the same dialog,
// extended ones are copied whole, malformed or truncated ones are refused without reading past
// their end.
#include "TemplateBuilder.h"
#include "driver/ui/controls/DialogTemplate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ControlsTest;

const WORD kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082;

std::vector<TemplateShape> Cases() {
    return {
        // no font, no items
        {WS_POPUP | WS_CAPTION, Ord(0), Ord(0), Str(u"Empty"), false, u"", {}},
        // font, ordinal classes, odd and even text lengths, 0-3 bytes of creation data
        {WS_CHILD | WS_CAPTION,
         Ord(0),
         Ord(0),
         Str(u"About"),
         true,
         u"MS Sans Serif",
         {{WS_CHILD | WS_VISIBLE, 1004, Ord(kStatic), Str(u"Odd"), {}},
          {WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 1005, Ord(kButton), Str(u"Even"), {0xAB}},
          {WS_CHILD | WS_VISIBLE | ES_LEFT, 1006, Ord(kEdit), Str(u""), {1, 2}},
          {WS_CHILD | WS_VISIBLE, 1007, Ord(kStatic), Str(u"Line of text"), {1, 2, 3}}}},
        // string classes, typeface of even length, an empty title
        {WS_CHILD,
         Ord(0),
         Ord(0),
         Str(u""),
         true,
         u"Tahoma",
         {{WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 1, Str(u"Button"), Str(u"OK"), {9, 8, 7}},
          {WS_CHILD | WS_VISIBLE | SS_LEFT, 1012, Str(u"Static"), Str(u"Version 1.0"), {}}}},
        // no font, one item with an odd text and one byte of data
        {WS_POPUP, Ord(0), Ord(0), Str(u"Odd title"), false, u"",
         {{WS_CHILD | WS_VISIBLE, 2000, Ord(kStatic), Str(u"abc"), {0x55}}}},
    };
}

// The children of a dialog as the window system made them.
struct Child {
    int id;
    LONG style;
    std::u16string cls, text;
    bool operator==(const Child& o) const {
        return id == o.id && style == o.style && cls == o.cls && text == o.text;
    }
};

INT_PTR CALLBACK NoDialogProc(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

// Child dialogs need a parent: an empty top-level one.
HWND MakeParent() {
    const std::vector<BYTE> popup = BuildPlain({WS_POPUP, Ord(0), Ord(0), Str(u"Parent"), false, u"", {}});
    return CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(popup.data()), nullptr,
                                      NoDialogProc, 0);
}

std::vector<Child> MakeDialog(const void* tmpl, HWND parent, std::u16string* caption) {
    HWND dlg = CreateDialogIndirectParamW(nullptr, static_cast<LPCDLGTEMPLATEW>(tmpl), parent, NoDialogProc, 0);
    EXPECT_NE(dlg, nullptr) << GetLastError();
    std::vector<Child> children;
    if (!dlg)
        return children;
    WCHAR buffer[256];
    GetWindowTextW(dlg, buffer, 256);
    *caption = buffer;
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        Child child{GetDlgCtrlID(c), GetWindowLongW(c, GWL_STYLE), u"", u""};
        GetClassNameW(c, buffer, 256);
        child.cls = buffer;
        GetWindowTextW(c, buffer, 256);
        child.text = buffer;
        children.push_back(child);
    }
    DestroyWindow(dlg);
    return children;
}

template <class T>
T At(const BYTE* p, size_t offset) {
    T v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

std::u16string TextAt(const WCHAR* p) {
    std::u16string s;
    for (; *p; ++p)
        s.push_back(static_cast<char16_t>(*p));
    return s;
}

TEST(DialogTemplate, PlainTemplatesConvertToTheSameDialog) {
    HWND parent = MakeParent();
    ASSERT_NE(parent, nullptr);
    int n = 0;
    for (const TemplateShape& shape : Cases()) {
        SCOPED_TRACE(n++);
        const std::vector<BYTE> plain = BuildPlain(shape);
        DialogTemplateCopy copy = ToDialogTemplateEx(plain.data(), plain.size());
        ASSERT_TRUE(copy);
        const BYTE* ex = copy.data.get();
        EXPECT_EQ(copy.size, ConvertedTemplateSize(plain.data(), plain.size()));
        // The copy walks to exactly its allocated size.
        EXPECT_EQ(DialogTemplateExSize(ex, copy.size), copy.size);
        EXPECT_EQ(At<WORD>(ex, 0), 1);
        EXPECT_EQ(At<WORD>(ex, 2), 0xFFFF);
        EXPECT_EQ(At<DWORD>(ex, 4), 0u);
        EXPECT_EQ(At<DWORD>(ex, 12), At<DWORD>(plain.data(), 0));
        EXPECT_EQ(At<WORD>(ex, 16), shape.items.size());
        const WCHAR* title = DialogTemplateTitle(ex, copy.size);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(TextAt(title), shape.title.text);
        EXPECT_EQ(TextAt(DialogTemplateTitle(plain.data(), plain.size())), shape.title.text);
        if (shape.font) {
            // The font block follows the title: point size, weight 400, italic 0, charset 0.
            const size_t font = reinterpret_cast<const BYTE*>(title) - ex + 2 * (shape.title.text.size() + 1);
            EXPECT_EQ(At<WORD>(ex, font), 8);
            EXPECT_EQ(At<WORD>(ex, font + 2), 400);
            EXPECT_EQ(At<BYTE>(ex, font + 4), 0);
            EXPECT_EQ(At<BYTE>(ex, font + 5), 0);
            EXPECT_EQ(TextAt(reinterpret_cast<const WCHAR*>(ex + font + 6)), shape.typeface);
        }

        std::u16string plainCaption, exCaption;
        const std::vector<Child> original = MakeDialog(plain.data(), parent, &plainCaption);
        const std::vector<Child> converted = MakeDialog(ex, parent, &exCaption);
        EXPECT_EQ(original.size(), shape.items.size());
        EXPECT_TRUE(original == converted);
        EXPECT_EQ(plainCaption, exCaption);
    }
    DestroyWindow(parent);
}

TEST(DialogTemplate, ItemIdsWidenAndHelpIdsAreZero) {
    const TemplateShape shape{WS_CHILD, Ord(0), Ord(0), Str(u"T"), false, u"",
                            {{WS_CHILD, 1004, Ord(kStatic), Str(u"x"), {}}}};
    const std::vector<BYTE> plain = BuildPlain(shape);
    DialogTemplateCopy copy = ToDialogTemplateEx(plain.data(), plain.size());
    ASSERT_TRUE(copy);
    // header 26, menu 2, class 2, title "T" 4 -> 34, item at 36
    EXPECT_EQ(At<DWORD>(copy.data.get(), 36), 0u);
    EXPECT_EQ(At<DWORD>(copy.data.get(), 36 + 8), DWORD(WS_CHILD));
    EXPECT_EQ(At<DWORD>(copy.data.get(), 36 + 20), 1004u);
}

TEST(DialogTemplate, ExtendedTemplatesAreCopiedByteForByte) {
    for (const TemplateShape& shape : Cases()) {
        std::vector<BYTE> ex = BuildExtended(shape);
        const size_t end = ex.size();
        ex.resize(end + 3, 0xEE);  // the resource may be padded past the last item
        DialogTemplateCopy copy = ToDialogTemplateEx(ex.data(), ex.size());
        ASSERT_TRUE(copy);
        ASSERT_EQ(copy.size, end);
        EXPECT_EQ(std::memcmp(copy.data.get(), ex.data(), end), 0);
        EXPECT_EQ(TextAt(DialogTemplateTitle(copy.data.get(), copy.size)), shape.title.text);
    }
}

// Every prefix shorter than the template is refused; each is read from a buffer of exactly its
// size, so that a read past it shows up under the address sanitizer.
TEST(DialogTemplate, TruncatedTemplatesAreRefused) {
    for (const TemplateShape& shape : Cases()) {
        for (const std::vector<BYTE>& whole : {BuildPlain(shape), BuildExtended(shape)}) {
            for (size_t n = 0; n < whole.size(); ++n) {
                std::unique_ptr<BYTE[]> prefix(new BYTE[n ? n : 1]);
                std::memcpy(prefix.get(), whole.data(), n);
                EXPECT_FALSE(ToDialogTemplateEx(prefix.get(), n)) << n << " of " << whole.size();
            }
            EXPECT_TRUE(ToDialogTemplateEx(whole.data(), whole.size()));
        }
    }
}

TEST(DialogTemplate, UnterminatedFieldsAndOversizedCreationDataAreRefused) {
    // A title without its terminating NUL up to the end.
    std::vector<BYTE> plain = BuildPlain({WS_CHILD, Ord(0), Ord(0), Str(u"Title"), false, u"", {}});
    plain.resize(plain.size() - 2);
    EXPECT_FALSE(ToDialogTemplateEx(plain.data(), plain.size()));
    EXPECT_EQ(DialogTemplateTitle(plain.data(), plain.size()), nullptr);

    // An item whose creation-data count runs past the end.
    std::vector<BYTE> item = BuildPlain(
        {WS_CHILD, Ord(0), Ord(0), Str(u""), false, u"", {{WS_CHILD, 1, Ord(kStatic), Str(u""), {1, 2}}}});
    std::memcpy(item.data() + item.size() - 4, "\xFF\x7F", 2);
    EXPECT_FALSE(ToDialogTemplateEx(item.data(), item.size()));

    // A count of items far larger than the resource holds.
    std::vector<BYTE> many = BuildPlain({WS_CHILD, Ord(0), Ord(0), Str(u""), false, u"", {}});
    many[8] = 0xFF;
    many[9] = 0xFF;
    EXPECT_FALSE(ToDialogTemplateEx(many.data(), many.size()));
    EXPECT_FALSE(ToDialogTemplateEx(nullptr, 100));
}

}  // namespace
