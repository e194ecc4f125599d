// Pictures from a module's BITMAP resources and from BMP files: exact bits of DIB sections, the
// colours of device bitmaps, scaling, and damaged resources refused.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture_ids.h"
#include "win32.h"

#define TEST_WIDE(s) u"" s

namespace {

struct Module {
    HMODULE handle = LoadLibraryW(TEST_WIDE(W32_WINDOW_TEMPLATES));
    ~Module() {
        if (handle) FreeLibrary(handle);
    }
};

std::string FixtureBytes(const std::string& name) {
    std::ifstream in(std::string(W32_FIXTURE_DIR) + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The colours of a bitmap, row by row from the top, as RGB, read by blitting it into a 32-bit
// DIB section.
std::vector<COLORREF> Colours(HBITMAP bitmap) {
    BITMAP bm{};
    if (!GetObjectW(bitmap, sizeof bm, &bm)) return {};
    HDC source = CreateCompatibleDC(nullptr);
    HDC target = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = bm.bmWidth;
    info.bmiHeader.biHeight = -bm.bmHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP canvas = CreateDIBSection(target, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldSource = SelectObject(source, bitmap);
    HGDIOBJ oldTarget = SelectObject(target, canvas);
    BitBlt(target, 0, 0, bm.bmWidth, bm.bmHeight, source, 0, 0, SRCCOPY);
    std::vector<COLORREF> out;
    const auto* px = static_cast<const uint32_t*>(bits);
    for (int i = 0; i < bm.bmWidth * bm.bmHeight; ++i)
        out.push_back(RGB((px[i] >> 16) & 0xFF, (px[i] >> 8) & 0xFF, px[i] & 0xFF));
    SelectObject(source, oldSource);
    SelectObject(target, oldTarget);
    DeleteObject(canvas);
    DeleteDC(source);
    DeleteDC(target);
    return out;
}

struct Picture {
    int id;
    const char* file;
    int width, height, bits;
    bool topDown;
    std::vector<COLORREF> colours;  // from the top row down
};

const COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255), kWhite = RGB(255, 255, 255),
               kBlack = RGB(0, 0, 0), kGrey = RGB(128, 128, 128), kBrick = RGB(200, 100, 50), kNavy = RGB(10, 20, 30),
               kYellow = RGB(255, 255, 0);

const Picture kPictures[] = {
    {301, "pic24.bmp", 3, 2, 24, false, {kRed, kGreen, kBlue, kWhite, kBlack, kGrey}},
    {302, "pic8.bmp", 3, 2, 8, false, {kNavy, kBrick, kBlue, kBlue, kBlue, kBrick}},
    {303, "pic32.bmp", 2, 2, 32, true, {kRed, kGreen, kBlack, RGB(1, 2, 3)}},
    {304, "pic1.bmp", 9, 1, 1, false, {kYellow, kBlack, kYellow, kBlack, kYellow, kBlack, kYellow, kBlack, kYellow}},
};

TEST(GdiImage, BitmapResourcesAndFilesLoadWithTheirBitsAndColours) {
    Module m;
    ASSERT_NE(m.handle, nullptr);
    for (const Picture& p : kPictures) {
        SCOPED_TRACE(p.file);
        // A DIB section keeps the picture's depth, row order and bytes.
        auto dib = static_cast<HBITMAP>(LoadImageW(m.handle, MAKEINTRESOURCEW(p.id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        ASSERT_NE(dib, nullptr) << GetLastError();
        DIBSECTION ds{};
        ASSERT_EQ(GetObjectW(dib, sizeof ds, &ds), int(sizeof ds));
        EXPECT_EQ(ds.dsBm.bmWidth, p.width);
        EXPECT_EQ(ds.dsBm.bmHeight, p.height);
        EXPECT_EQ(ds.dsBm.bmBitsPixel, p.bits);
        EXPECT_EQ(ds.dsBmih.biHeight, p.topDown ? -p.height : p.height);
        ASSERT_NE(ds.dsBm.bmBits, nullptr);
        const std::string file = FixtureBytes(p.file);
        const size_t rows = size_t(ds.dsBm.bmWidthBytes) * size_t(p.height);
        ASSERT_GE(file.size(), rows);
        EXPECT_EQ(std::string(static_cast<const char*>(ds.dsBm.bmBits), rows), file.substr(file.size() - rows));
        EXPECT_EQ(Colours(dib), p.colours);
        DeleteObject(dib);

        // A device bitmap: the screen's form, the same colours.
        HBITMAP ddb = LoadBitmapW(m.handle, MAKEINTRESOURCEW(p.id));
        ASSERT_NE(ddb, nullptr);
        BITMAP bm{};
        ASSERT_TRUE(GetObjectW(ddb, sizeof bm, &bm));
        EXPECT_EQ(bm.bmBits, nullptr);
        EXPECT_EQ(bm.bmBitsPixel, p.bits == 32 ? 32 : 24);
        EXPECT_EQ(Colours(ddb), p.colours);
        DeleteObject(ddb);

        const std::u16string path = u"" W32_FIXTURE_DIR u"/" + std::u16string(p.file, p.file + strlen(p.file));
        auto fromFile = static_cast<HBITMAP>(LoadImageW(nullptr, reinterpret_cast<LPCWSTR>(path.c_str()), IMAGE_BITMAP,
                                                        0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
        ASSERT_NE(fromFile, nullptr);
        EXPECT_EQ(Colours(fromFile), p.colours);
        DeleteObject(fromFile);
    }
}

TEST(GdiImage, ASizeGivenScalesToTheNearestPixel) {
    Module m;
    for (int id : {301, 302}) {
        auto big = static_cast<HBITMAP>(LoadImageW(m.handle, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 6, 4, LR_CREATEDIBSECTION));
        ASSERT_NE(big, nullptr);
        BITMAP bm{};
        GetObjectW(big, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, 6);
        EXPECT_EQ(bm.bmHeight, 4);
        const std::vector<COLORREF> small = kPictures[id - 301].colours;
        const std::vector<COLORREF> got = Colours(big);
        ASSERT_EQ(got.size(), 24u);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) EXPECT_EQ(got[size_t(y * 6 + x)], small[size_t(y / 2 * 3 + x / 2)]) << x << "," << y;
        DeleteObject(big);
    }
}

TEST(GdiImage, DamagedOrMissingPicturesGiveNull) {
    Module m;
    const struct {
        int id;
        const char* what;
    } damaged[] = {
        {311, "header cut short"},  {312, "rows past the end"},  {313, "16 bits per pixel"},
        {314, "compressed"},        {315, "too many colours"},   {316, "too wide"},
        {317, "header past the end"}, {318, "colour table past the end"}, {319, "no width"},
    };
    for (const auto& d : damaged) {
        for (UINT flags : {UINT(LR_CREATEDIBSECTION), UINT(LR_DEFAULTCOLOR)}) {
            SetLastError(0);
            EXPECT_EQ(LoadImageW(m.handle, MAKEINTRESOURCEW(d.id), IMAGE_BITMAP, 0, 0, flags), nullptr) << d.what;
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA)) << d.what;
        }
    }
    EXPECT_EQ(LoadBitmapW(m.handle, MAKEINTRESOURCEW(399)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(LoadImageW(m.handle, MAKEINTRESOURCEW(301), IMAGE_BITMAP, 0, 0, 0x0001 /* monochrome */), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
    EXPECT_EQ(LoadImageW(nullptr, u"/nonexistent/none.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST(GdiImage, SystemCursorsAndIconsComeThroughLoadImage) {
    EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(OCR_HAND), IMAGE_CURSOR, 0, 0, LR_SHARED),
              LoadCursorW(nullptr, IDC_HAND));
    EXPECT_NE(LoadImageW(nullptr, MAKEINTRESOURCEW(OCR_NORMAL), IMAGE_CURSOR, 0, 0, LR_SHARED),
              LoadCursorW(nullptr, IDC_HAND));
    EXPECT_EQ(LoadImageW(nullptr, IDI_APPLICATION, IMAGE_ICON, 0, 0, LR_SHARED), LoadIconW(nullptr, IDI_APPLICATION));
}

// The pixels of a bitmap as 0xAARRGGBB, rows from the top, blitted into a 32-bit DIB section.
std::vector<uint32_t> Pixels(HBITMAP bitmap, int* width, int* height) {
    BITMAP bm{};
    if (!GetObjectW(bitmap, sizeof bm, &bm)) return {};
    *width = bm.bmWidth;
    *height = bm.bmHeight;
    HDC source = CreateCompatibleDC(nullptr);
    HDC target = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), bm.bmWidth, -bm.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP canvas = CreateDIBSection(target, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldSource = SelectObject(source, bitmap);
    HGDIOBJ oldTarget = SelectObject(target, canvas);
    BitBlt(target, 0, 0, bm.bmWidth, bm.bmHeight, source, 0, 0, SRCCOPY);
    const auto* px = static_cast<const uint32_t*>(bits);
    std::vector<uint32_t> out(px, px + bm.bmWidth * bm.bmHeight);
    SelectObject(source, oldSource);
    SelectObject(target, oldTarget);
    DeleteObject(canvas);
    DeleteDC(source);
    DeleteDC(target);
    return out;
}

TEST(GdiImage, ModuleIconsTakeTheNearestPictureOfTheirGroup) {
    HMODULE module = LoadLibraryW(TEST_WIDE(W32_FIXTURE_RESOURCES));
    ASSERT_NE(module, nullptr);
    // The group holds 16 x 16 (32 bits: red, blue at alpha 128, a clear corner), 32 x 32 (4 bits,
    // green, the top half masked out) and 48 x 48 (PNG, yellow at alpha 200).
    const uint32_t clear = 0, red = 0xFFFF0000, blue = 0x800000FF, green = 0xFF00FF00, yellow = 0xC8FFFF00;
    struct Sample {
        int x, y;
        uint32_t argb;
    };
    const struct {
        const char* what;
        int cx, cy;
        UINT flags;
        int width, height;
        std::vector<Sample> samples;
    } cases[] = {
        {"small", GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR, 16, 16,
         {{0, 0, clear}, {1, 0, red}, {7, 15, red}, {8, 0, blue}, {15, 15, blue}}},
        {"masked", 32, 32, 0, 32, 32, {{0, 0, clear}, {31, 15, clear}, {0, 16, green}, {31, 31, green}}},
        {"png", 48, 48, 0, 48, 48, {{0, 0, yellow}, {47, 47, yellow}}},
        {"nearest, scaled", 20, 20, 0, 20, 20, {{0, 0, clear}, {2, 10, red}, {19, 19, blue}}},
        {"no size: the system's, unscaled", 0, 0, 0, 32, 32, {{0, 16, green}}},
        {"default size", 0, 0, LR_DEFAULTSIZE, 32, 32, {{0, 16, green}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(IDI_FIXTURE), IMAGE_ICON, c.cx, c.cy, c.flags));
        ASSERT_NE(icon, nullptr) << GetLastError();
        ICONINFO ii{};
        ASSERT_TRUE(GetIconInfo(icon, &ii));
        EXPECT_TRUE(ii.fIcon);
        int w = 0, h = 0;
        const std::vector<uint32_t> color = Pixels(ii.hbmColor, &w, &h);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        int mw = 0, mh = 0;
        const std::vector<uint32_t> mask = Pixels(ii.hbmMask, &mw, &mh);
        ASSERT_EQ(mw * mh, w * h);
        for (const Sample& s : c.samples) {
            EXPECT_EQ(color[size_t(s.y * w + s.x)], s.argb) << s.x << "," << s.y;
            // The mask is white where the picture is clear.
            EXPECT_EQ(mask[size_t(s.y * w + s.x)] & 0xFFFFFF, s.argb >> 24 ? 0u : 0xFFFFFFu) << s.x << "," << s.y;
        }
        DeleteObject(ii.hbmColor);
        DeleteObject(ii.hbmMask);
        EXPECT_TRUE(DestroyIcon(icon));
        EXPECT_FALSE(GetIconInfo(icon, &ii));
    }
    HICON big = LoadIconW(module, MAKEINTRESOURCEW(IDI_FIXTURE));
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(big, &ii));
    BITMAP bm{};
    GetObjectW(ii.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, GetSystemMetrics(SM_CXICON));
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);

    // Drawn, the picture is blended over what is there: blue at alpha 128 over white.
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 16, -16, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP canvas = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, canvas);
    PatBlt(dc, 0, 0, 16, 16, WHITENESS);
    HICON small = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(IDI_FIXTURE), IMAGE_ICON, 16, 16, 0));
    EXPECT_TRUE(DrawIconEx(dc, 0, 0, small, 0, 0, 0, nullptr, DI_NORMAL));
    const auto* px = static_cast<const uint32_t*>(bits);
    EXPECT_EQ(px[0] & 0xFFFFFF, 0xFFFFFFu);  // the clear corner
    EXPECT_EQ(px[1] & 0xFFFFFF, 0xFF0000u);
    const uint32_t mixed = px[15 * 16 + 15];
    EXPECT_NEAR(int((mixed >> 16) & 0xFF), 127, 1);
    EXPECT_NEAR(int((mixed >> 8) & 0xFF), 127, 1);
    EXPECT_EQ(mixed & 0xFF, 0xFFu);
    SelectObject(dc, old);
    DeleteObject(canvas);
    DeleteDC(dc);
    DestroyIcon(small);
    DestroyIcon(big);

    SetLastError(0);
    EXPECT_EQ(LoadImageW(module, MAKEINTRESOURCEW(999), IMAGE_ICON, 16, 16, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_FALSE(DrawIconEx(nullptr, 0, 0, nullptr, 0, 0, 0, nullptr, DI_NORMAL));
    FreeLibrary(module);
}

}  // namespace
