// Drawing objects: what GetObjectW describes, stock objects, deletion.
#include <gtest/gtest.h>

#include "tests/support/Child.h"
#include "win32.h"

namespace {

TEST(GdiObjects, DescriptionsGiveBackWhatWasMade) {
    HBRUSH solid = CreateSolidBrush(RGB(10, 20, 30));
    HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(1, 2, 3));
    ASSERT_NE(solid, nullptr);
    ASSERT_NE(hatch, nullptr);
    LOGBRUSH lb{};
    EXPECT_EQ(GetObjectW(solid, sizeof lb, &lb), int(sizeof lb));
    EXPECT_EQ(lb.lbStyle, UINT(BS_SOLID));
    EXPECT_EQ(lb.lbColor, RGB(10, 20, 30));
    EXPECT_EQ(GetObjectW(hatch, sizeof lb, &lb), int(sizeof lb));
    EXPECT_EQ(lb.lbStyle, UINT(BS_HATCHED));
    EXPECT_EQ(lb.lbHatch, ULONG_PTR(HS_DIAGCROSS));

    HPEN pen = CreatePen(PS_SOLID, 3, RGB(200, 200, 200));
    LOGPEN lp{};
    EXPECT_EQ(GetObjectW(pen, sizeof lp, &lp), int(sizeof lp));
    EXPECT_EQ(lp.lopnStyle, UINT(PS_SOLID));
    EXPECT_EQ(lp.lopnWidth.x, 3);
    EXPECT_EQ(lp.lopnColor, RGB(200, 200, 200));

    HFONT font = CreateFontW(-11, 0, 0, 0, FW_SEMIBOLD, TRUE, TRUE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0,
                             u"MS Shell Dlg");
    LOGFONTW lf{};
    EXPECT_EQ(GetObjectW(font, 0, nullptr), int(sizeof(LOGFONTW)));
    EXPECT_EQ(GetObjectW(font, sizeof lf, &lf), int(sizeof lf));
    EXPECT_EQ(lf.lfHeight, -11);
    EXPECT_EQ(lf.lfWeight, FW_SEMIBOLD);
    EXPECT_EQ(lf.lfItalic, 1);
    EXPECT_EQ(lf.lfUnderline, 1);
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"MS Shell Dlg");
    // A variant made from the description is a font of its own.
    lf.lfWeight = FW_BOLD;
    HFONT variant = CreateFontIndirectW(&lf);
    ASSERT_NE(variant, nullptr);
    EXPECT_NE(variant, font);

    for (HGDIOBJ o : {reinterpret_cast<HGDIOBJ>(solid), reinterpret_cast<HGDIOBJ>(hatch),
                      reinterpret_cast<HGDIOBJ>(pen), reinterpret_cast<HGDIOBJ>(font),
                      reinterpret_cast<HGDIOBJ>(variant)}) {
        EXPECT_TRUE(DeleteObject(o));
        EXPECT_FALSE(DeleteObject(o));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
}

TEST(GdiObjects, StockObjectsAreSharedAndSurviveDeletion) {
    struct {
        int index;
        DWORD type;
    } cases[] = {{WHITE_BRUSH, OBJ_BRUSH}, {BLACK_BRUSH, OBJ_BRUSH},     {NULL_BRUSH, OBJ_BRUSH},
                 {BLACK_PEN, OBJ_PEN},     {NULL_PEN, OBJ_PEN},          {SYSTEM_FONT, OBJ_FONT},
                 {DEFAULT_GUI_FONT, OBJ_FONT}, {DC_BRUSH, OBJ_BRUSH}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        HGDIOBJ o = GetStockObject(c.index);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(GetStockObject(c.index), o);
        EXPECT_EQ(GetObjectType(o), c.type);
        EXPECT_TRUE(DeleteObject(o));
        EXPECT_EQ(GetObjectType(o), c.type);
    }
    LOGBRUSH lb{};
    ASSERT_NE(GetObjectW(GetStockObject(NULL_BRUSH), sizeof lb, &lb), 0);
    EXPECT_EQ(lb.lbStyle, UINT(BS_NULL));
    EXPECT_EQ(GetStockObject(9), nullptr);
    EXPECT_EQ(GetStockObject(-1), nullptr);
}

// The first drawing objects of a process, painted with: a null brush leaves the pixels, and no
// object passes for a system colour brush (the values 1 to 31). 0 when all holds.
TEST_CHILD(gdi_first_objects) {
    const auto nullBrush = reinterpret_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    const void* firsts[] = {nullBrush, GetStockObject(WHITE_BRUSH), CreateSolidBrush(RGB(1, 2, 3)),
                            CreatePen(PS_SOLID, 1, 0)};
    for (const void* o : firsts)
        if (!o || reinterpret_cast<uintptr_t>(o) <= 31) return 2;
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP canvas = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!canvas) return 3;
    SelectObject(dc, canvas);
    auto* px = static_cast<uint32_t*>(bits);
    for (int i = 0; i < 4; ++i) px[i] = 0x00123456;
    const RECT all{0, 0, 4, 1};
    FillRect(dc, &all, nullBrush);
    for (int i = 0; i < 4; ++i)
        if (px[i] != 0x00123456) return 4;
    return 0;
}

TEST(GdiObjects, TheFirstObjectsOfAProcessAreNoSystemColourBrushes) {
    TestSupport::Child child("gdi_first_objects", {});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(), 0u);
}

TEST(GdiObjects, BadArgumentsAreRefused) {
    EXPECT_EQ(CreateHatchBrush(6, 0), nullptr);
    EXPECT_EQ(CreatePen(7, 1, 0), nullptr);
    EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
    EXPECT_EQ(GetObjectW(nullptr, 0, nullptr), 0);
    // A kernel handle is no drawing object.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(GetObjectW(event, 0, nullptr), 0);
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(event)));
    CloseHandle(event);
    EXPECT_EQ(SetTextColor(nullptr, 0), CLR_INVALID);
    EXPECT_EQ(SelectObject(nullptr, GetStockObject(BLACK_PEN)), nullptr);
}

}  // namespace
