// Text: font metrics, extents and DrawTextW's layout, drawn into memory DCs; a picture of a
// test drawing is saved beside the test program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "TestText.h"
#include "win32.h"

namespace {

// A white 32-bit memory DC with a font of the dialogs' kind selected.
struct Page {
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ oldBitmap, oldFont;
    HFONT font;
    uint32_t* bits = nullptr;
    int width, height;

    Page(int w, int h, LONG fontHeight = -11, LONG weight = FW_NORMAL, const char16_t* face = u"MS Shell Dlg",
         BYTE italic = 0)
        : width(w), height(h) {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* p = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        oldBitmap = SelectObject(dc, bitmap);
        font = CreateFontW(fontHeight, 0, 0, 0, weight, italic, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
        oldFont = SelectObject(dc, font);
        Clear();
    }
    ~Page() {
        SelectObject(dc, oldFont);
        SelectObject(dc, oldBitmap);
        DeleteObject(font);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    void Clear() {
        for (int i = 0; i < width * height; ++i) bits[i] = 0x00FFFFFF;
    }
    bool Inked(int x, int y) const { return (bits[y * width + x] & 0xFFFFFF) != 0xFFFFFF; }
    // The bounding box of every changed pixel (empty when nothing was drawn).
    RECT Ink() const {
        RECT r{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (Inked(x, y)) {
                    r.left = std::min<LONG>(r.left, x);
                    r.top = std::min<LONG>(r.top, y);
                    r.right = std::max<LONG>(r.right, x + 1);
                    r.bottom = std::max<LONG>(r.bottom, y + 1);
                }
        return r.left == INT_MAX ? RECT{0, 0, 0, 0} : r;
    }
};

std::string ProgramFolder() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string p(path, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.rfind('/'));
}

TEST(GdiText, MetricsAndExtents) {
    Page page(10, 10);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(page.dc, &tm));
    // 8-point "MS Shell Dlg" as on Windows: an 11-pixel em in a 13-pixel cell, 11 above the baseline.
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_EQ(tm.tmHeight, 13);
    EXPECT_EQ(tm.tmAscent, 11);
    EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - 11);
    EXPECT_GT(tm.tmAveCharWidth, 0);
    EXPECT_EQ(tm.tmWeight, FW_NORMAL);

    SIZE a{}, b{}, ab{}, empty{1, 1};
    ASSERT_TRUE(GetTextExtentPoint32W(page.dc, u"Printers", 8, &a));
    ASSERT_TRUE(GetTextExtentPoint32W(page.dc, u"found", 5, &b));
    ASSERT_TRUE(GetTextExtentPoint32W(page.dc, u"Printersfound", 13, &ab));
    EXPECT_EQ(ab.cx, a.cx + b.cx);
    EXPECT_EQ(a.cy, tm.tmHeight);
    ASSERT_TRUE(GetTextExtentPoint32W(page.dc, u"", 0, &empty));
    EXPECT_EQ(empty.cx, 0);

    // Bold is wider; a positive height is the cell, not the em.
    Page bold(10, 10, -11, FW_BOLD);
    SIZE boldSize{};
    GetTextExtentPoint32W(bold.dc, u"Printers", 8, &boldSize);
    EXPECT_GT(boldSize.cx, a.cx);
    Page cell(10, 10, 20);
    TEXTMETRICW cellMetrics{};
    GetTextMetricsW(cell.dc, &cellMetrics);
    EXPECT_NEAR(cellMetrics.tmHeight, 20, 1);

    WCHAR face[LF_FACESIZE];
    EXPECT_EQ(GetTextFaceW(page.dc, LF_FACESIZE, face), 12);
    EXPECT_EQ(std::u16string(face), u"MS Shell Dlg");
}

// Each face is drawn with an installed face of its metrics, so that a text takes the room it takes
// on Windows: at 11 pixels (8 points), "Double-sided" in a dialog face is 62 pixels wide and fits
// the printer dialog's 42-unit (63-pixel) label, and the 52 letters that dialog units are measured
// on give the dialog faces' average of 6 pixels. Faces without such a stand-in keep DejaVu.
TEST(GdiText, EachFaceIsDrawnWithAFaceOfItsMetrics) {
    const struct {
        const char16_t* face;
        LONG weight;
        BYTE italic;
        int doubleSided, letters;
    } cases[] = {
        {u"MS Shell Dlg", FW_NORMAL, 0, 62, 309},     // Tahoma
        {u"MS Shell Dlg 2", FW_NORMAL, 0, 62, 309},   // Tahoma
        {u"MS Sans Serif", FW_NORMAL, 0, 62, 309},    // Tahoma
        {u"Tahoma", FW_NORMAL, 0, 62, 309},           // Tahoma
        {u"MS Shell Dlg", FW_BOLD, 0, 74, 361},       // Tahoma Bold
        {u"MS Shell Dlg", FW_NORMAL, 1, 62, 309},     // Tahoma slanted: it has no italic
        {u"Arial", FW_NORMAL, 0, 64, 334},            // Liberation Sans
        {u"Helvetica", FW_NORMAL, 0, 64, 334},        // Liberation Sans
        {u"Times New Roman", FW_NORMAL, 0, 62, 330},  // Liberation Serif
        {u"Courier New", FW_NORMAL, 0, 84, 364},      // Liberation Mono: 7 pixels a character
        {u"Courier New", FW_BOLD, 1, 84, 364},        // Liberation Mono Bold Italic
        {u"Verdana", FW_NORMAL, 0, 73, 359},          // DejaVu Sans
        {u"DejaVu Sans", FW_NORMAL, 0, 73, 359},      // DejaVu Sans
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(w32test::ToUtf8(c.face) + " weight " + std::to_string(c.weight) + " italic " +
                     std::to_string(c.italic));
        Page page(10, 10, -11, c.weight, c.face, c.italic);
        SIZE label{}, letters{};
        ASSERT_TRUE(GetTextExtentPoint32W(page.dc, u"Double-sided", 12, &label));
        ASSERT_TRUE(
            GetTextExtentPoint32W(page.dc, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters));
        EXPECT_EQ(label.cx, c.doubleSided);
        EXPECT_EQ(letters.cx, c.letters);
    }
}

// A character the chosen face has no glyph of is drawn from DejaVu, at DejaVu's width, rather
// than as the face's empty box.
TEST(GdiText, ACharacterTheFaceLacksIsDrawnFromDejaVu) {
    Page dialog(40, 20), dejavu(40, 20, -11, FW_NORMAL, u"DejaVu Sans");
    int inked[2] = {};
    SIZE size[2] = {};
    Page* pages[] = {&dialog, &dejavu};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(GetTextExtentPoint32W(pages[i]->dc, u"\u2713", 1, &size[i]));  // a check mark
        ASSERT_TRUE(TextOutW(pages[i]->dc, 2, 2, u"\u2713", 1));
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x) inked[i] += pages[i]->Inked(x, y);
    }
    EXPECT_EQ(size[0].cx, size[1].cx);
    EXPECT_EQ(inked[0], inked[1]);
    EXPECT_EQ(dialog.Ink().right - dialog.Ink().left, dejavu.Ink().right - dejavu.Ink().left);
}

TEST(GdiText, GlyphsUseTheFontsVariants) {
    Page regular(80, 20), bold(80, 20, -11, FW_BOLD), italic(80, 20, -11, FW_NORMAL, u"MS Shell Dlg", 1),
        mono(80, 20, -11, FW_NORMAL, u"Courier New");
    int inked[4] = {};
    Page* pages[] = {&regular, &bold, &italic, &mono};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(TextOutW(pages[i]->dc, 2, 2, u"Ilim", 4));
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 80; ++x) inked[i] += pages[i]->Inked(x, y);
        EXPECT_GT(inked[i], 10) << i;
    }
    EXPECT_GT(inked[1], inked[0]);  // bold strokes cover more
    // The oblique and the monospaced faces put their ink elsewhere.
    for (int i : {2, 3}) {
        int differ = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 80; ++x) differ += pages[i]->Inked(x, y) != regular.Inked(x, y);
        EXPECT_GT(differ, 5) << i;
    }
}

TEST(GdiText, AnUnderlinedFontRulesAWholeLineBelowItsBaseline) {
    // The link font: the dialog font, underlined. Its line spans the text's extent; the same
    // font without it leaves those rows bare (the text has no descenders).
    for (BYTE underline : {BYTE(1), BYTE(0)}) {
        SCOPED_TRACE(int(underline));
        Page page(120, 24);
        LOGFONTW lf{};
        GetObjectW(page.font, sizeof lf, &lf);
        lf.lfUnderline = underline;
        HFONT font = CreateFontIndirectW(&lf);
        HGDIOBJ old = SelectObject(page.dc, font);
        TEXTMETRICW tm{};
        GetTextMetricsW(page.dc, &tm);
        SIZE extent{};
        GetTextExtentPoint32W(page.dc, u"Print me", 8, &extent);
        ASSERT_TRUE(TextOutW(page.dc, 4, 2, u"Print me", 8));
        int best = 0;
        for (int y = 2 + tm.tmAscent; y < 2 + tm.tmHeight && y < page.height; ++y) {
            int covered = 0;
            for (int x = 4; x < 4 + extent.cx; ++x) covered += page.Inked(x, y);
            best = std::max(best, covered);
        }
        if (underline)
            EXPECT_GE(best, extent.cx * 9 / 10);
        else
            EXPECT_LT(best, extent.cx / 5);
        SelectObject(page.dc, old);
        DeleteObject(font);
    }
}

TEST(GdiText, TextOutPaintsItsCellOnlyWhenOpaque) {
    Page page(60, 20);
    SetBkColor(page.dc, RGB(255, 0, 0));
    SetBkMode(page.dc, OPAQUE);
    ASSERT_TRUE(TextOutW(page.dc, 0, 0, u"ab", 2));
    EXPECT_EQ(page.bits[0] & 0xFFFFFF, 0xFF0000u);  // the cell's corner takes the background
    page.Clear();
    SetBkMode(page.dc, TRANSPARENT);
    ASSERT_TRUE(TextOutW(page.dc, 0, 0, u"ab", 2));
    EXPECT_EQ(page.bits[0] & 0xFFFFFF, 0xFFFFFFu);
    // ETO_OPAQUE fills the rectangle; ETO_CLIPPED keeps the glyphs inside it.
    page.Clear();
    RECT r{5, 5, 15, 12};
    ASSERT_TRUE(ExtTextOutW(page.dc, 0, 0, ETO_CLIPPED, &r, u"WWWW", 4, nullptr));
    RECT ink = page.Ink();
    EXPECT_GE(ink.left, 5);
    EXPECT_GE(ink.top, 5);
    EXPECT_LE(ink.right, 15);
    EXPECT_LE(ink.bottom, 12);
}

TEST(GdiText, DrawTextStaysInItsRectangle) {
    const char16_t* texts[] = {u"Available Printers",
                               u"No Corvani Mobile-enabled printers discovered",
                               u"A long note that wraps over several lines of the item, WithAVeryLongWordInside",
                               u"&Remember password", u"line one\nline two\r\nline three", u"W"};
    const UINT formats[] = {DT_LEFT | DT_SINGLELINE,
                            DT_CENTER | DT_VCENTER | DT_SINGLELINE,
                            DT_RIGHT | DT_BOTTOM | DT_SINGLELINE,
                            DT_WORDBREAK,
                            DT_WORDBREAK | DT_CENTER,
                            DT_WORDBREAK | DT_EDITCONTROL,
                            DT_END_ELLIPSIS | DT_SINGLELINE,
                            DT_NOPREFIX | DT_RIGHT,
                            DT_LEFT};
    const RECT rects[] = {{10, 10, 150, 30}, {20, 15, 60, 22}, {5, 5, 120, 80}, {30, 30, 33, 70}, {40, 40, 40, 60}};
    Page page(200, 120);
    SetTextColor(page.dc, RGB(0, 0, 0));
    SetBkMode(page.dc, OPAQUE);  // the background counts as drawing too
    SetBkColor(page.dc, RGB(0, 200, 0));
    for (const char16_t* text : texts)
        for (UINT format : formats)
            for (const RECT& rect : rects) {
                page.Clear();
                RECT r = rect;
                DrawTextW(page.dc, text, -1, &r, format);
                RECT ink = page.Ink();
                SCOPED_TRACE(w32test::ToUtf8(text) + " format " + std::to_string(format) + " rect " +
                             std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
                             std::to_string(rect.right) + "," + std::to_string(rect.bottom));
                if (ink.right > ink.left) {
                    EXPECT_GE(ink.left, rect.left);
                    EXPECT_GE(ink.top, rect.top);
                    EXPECT_LE(ink.right, rect.right);
                    EXPECT_LE(ink.bottom, rect.bottom);
                }
                EXPECT_EQ(r.left, rect.left);  // drawing leaves the rectangle as it was
                EXPECT_EQ(r.bottom, rect.bottom);
            }
}

TEST(GdiText, DrawTextLayout) {
    Page page(300, 100);
    TEXTMETRICW tm{};
    GetTextMetricsW(page.dc, &tm);
    SIZE size{};
    GetTextExtentPoint32W(page.dc, u"Print", 5, &size);

    // Measuring: one line gives its extent; word breaks stack lines of the font's height.
    RECT calc{10, 10, 10, 10};
    EXPECT_EQ(DrawTextW(page.dc, u"Print", -1, &calc, DT_SINGLELINE | DT_CALCRECT), tm.tmHeight);
    EXPECT_EQ(calc.right, 10 + size.cx);
    EXPECT_EQ(calc.bottom, 10 + tm.tmHeight);
    EXPECT_EQ(page.Ink().right, 0);  // measuring draws nothing
    RECT narrow{0, 0, size.cx + 2, 0};
    EXPECT_EQ(DrawTextW(page.dc, u"Print Print Print", -1, &narrow, DT_WORDBREAK | DT_CALCRECT), 3 * tm.tmHeight);
    EXPECT_LE(narrow.right, size.cx + 2);
    RECT lines{0, 0, 300, 0};
    EXPECT_EQ(DrawTextW(page.dc, u"a\nb\r\nc", -1, &lines, DT_CALCRECT), 3 * tm.tmHeight);
    // An ellipsis keeps a long line inside the width.
    RECT cut{0, 0, 60, 0};
    DrawTextW(page.dc, u"No Corvani Mobile-enabled printers discovered", -1, &cut,
              DT_SINGLELINE | DT_END_ELLIPSIS | DT_CALCRECT);
    EXPECT_LE(cut.right, 60);
    EXPECT_GT(cut.right, 20);
    // A prefix mark takes no room; with DT_NOPREFIX it is shown.
    RECT withPrefix{0, 0, 0, 0}, shown{0, 0, 0, 0}, plain{0, 0, 0, 0};
    DrawTextW(page.dc, u"&Print", -1, &withPrefix, DT_SINGLELINE | DT_CALCRECT);
    DrawTextW(page.dc, u"&Print", -1, &shown, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
    DrawTextW(page.dc, u"Print", -1, &plain, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_EQ(withPrefix.right, plain.right);
    EXPECT_GT(shown.right, plain.right);

    // Alignment: right-aligned ink ends at the right edge, centred ink has equal margins.
    RECT box{0, 0, 200, 40};
    page.Clear();
    DrawTextW(page.dc, u"Print", -1, &box, DT_RIGHT | DT_SINGLELINE);
    EXPECT_GE(page.Ink().right, 200 - 2);
    page.Clear();
    DrawTextW(page.dc, u"Print", -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    RECT ink = page.Ink();
    EXPECT_NEAR(ink.left, 200 - ink.right, 3);
    EXPECT_NEAR(ink.top + ink.bottom, 40, 6);
    EXPECT_EQ(DrawTextW(page.dc, u"Print", -1, &box, DT_VCENTER | DT_SINGLELINE), (40 - tm.tmHeight) / 2 + tm.tmHeight);

    // The underline of a prefix sits under its letter, below the baseline.
    page.Clear();
    RECT left{0, 0, 200, 40};
    DrawTextW(page.dc, u"&Print", -1, &left, DT_SINGLELINE);
    bool underlined = false;
    for (int x = 0; x < 4; ++x) underlined = underlined || page.Inked(x, tm.tmAscent + 1);
    EXPECT_TRUE(underlined);
    page.Clear();
    DrawTextW(page.dc, u"&Print", -1, &left, DT_SINGLELINE | DT_HIDEPREFIX);
    EXPECT_FALSE(page.Inked(1, tm.tmAscent + 1));
}

// A drawing of what the dialogs draw: fills, text in its variants, lines, a hatch and a blended
// picture. Saved beside the test program for a person to look at.
TEST(GdiText, PictureOfATestDrawing) {
    Page page(360, 200);
    RECT all{0, 0, 360, 200};
    FillRect(page.dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    RECT item{8, 8, 250, 40};
    FillRect(page.dc, &item, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetBkMode(page.dc, TRANSPARENT);
    SetTextColor(page.dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    HFONT name = CreateFontW(-12, 0, 0, 0, FW_SEMIBOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"MS Shell Dlg");
    HGDIOBJ old = SelectObject(page.dc, name);
    RECT line{11, 10, 247, 40};
    DrawTextW(page.dc, u"Corvani Mobile (Office, 3rd floor)", -1, &line, DT_SINGLELINE);
    SelectObject(page.dc, old);
    line.top += 16;
    DrawTextW(page.dc, u"Colour, double-sided", -1, &line, DT_SINGLELINE);
    SetTextColor(page.dc, RGB(0, 0, 0));
    RECT para{8, 48, 170, 120};
    DrawTextW(page.dc, u"A note that is long enough to wrap over several lines of its box, &with a prefix.", -1,
              &para, DT_WORDBREAK);
    HPEN grey = CreatePen(PS_SOLID, 1, RGB(200, 200, 200));
    HGDIOBJ oldPen = SelectObject(page.dc, grey);
    MoveToEx(page.dc, 8, 44, nullptr);
    LineTo(page.dc, 250, 44);
    SelectObject(page.dc, oldPen);
    HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 102, 204));
    RECT hatched{180, 50, 250, 120};
    FillRect(page.dc, &hatched, hatch);
    SetTextColor(page.dc, GetSysColor(COLOR_HOTLIGHT));
    HFONT link = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 1, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"MS Shell Dlg");
    old = SelectObject(page.dc, link);
    RECT right{8, 130, 350, 145};
    DrawTextW(page.dc, u"See all 3 jobs in the printer queue", -1, &right, DT_RIGHT | DT_SINGLELINE);
    SelectObject(page.dc, old);
    // A premultiplied red square at half alpha over the picture.
    Page layer(40, 40);
    for (int i = 0; i < 40 * 40; ++i) layer.bits[i] = 0x80800000;
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    EXPECT_TRUE(AlphaBlend(page.dc, 300, 10, 40, 40, layer.dc, 0, 0, 40, 40, bf));
    SetTextColor(page.dc, RGB(0, 0, 0));
    RECT ellipsis{8, 160, 120, 180};
    DrawTextW(page.dc, u"No Corvani Mobile-enabled printers discovered", -1, &ellipsis,
              DT_SINGLELINE | DT_END_ELLIPSIS);

    const std::string path = ProgramFolder() + "/GdiTestDrawing.png";
    EXPECT_TRUE(W32SaveDCPNG(page.dc, w32test::FromUtf8(path).c_str()));
    DeleteObject(name);
    DeleteObject(link);
    DeleteObject(grey);
    DeleteObject(hatch);
}

}  // namespace
