// Text: fonts as FreeType faces, glyphs drawn into raster DCs, metrics and extents, and
// DrawTextW's layout (alignment, word breaks, ellipsis, prefix underlines).
//
// A face a program asks for is drawn with an installed face of its metrics, so that texts take
// the room their dialogs were made for: the dialog faces with Tahoma (Debian's fonts-wine), Arial,
// Times and Courier with the Liberation faces (fonts-liberation2). DejaVu stands in where those
// are not installed, for the faces named after it or Verdana, and for characters the chosen face
// has no glyph of. Sizes follow Windows: a negative height is the em size in pixels, a positive
// one the cell (ascent plus descent).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "gdi_raster.h"
#include "platform/utf/Utf.h"
#include "w32types.h"

namespace w32::gdi {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr int kDefaultEm = 12;  // a height of 0
constexpr int kMaxEm = 2048;     // larger fonts are drawn at this size
// The slant given to an upright face that stands for an italic it does not have: a fifth of a
// pixel across for each pixel up, about 11 degrees.
constexpr double kSlant = 0.2;

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The files of one family: regular, bold, italic, bold italic. A family without italics leaves
// those empty, and its upright files are slanted instead.
struct Family {
    const char* folder;
    const char* files[4];
};

constexpr Family kTahoma{"/usr/share/wine/fonts", {"tahoma.ttf", "tahomabd.ttf", nullptr, nullptr}};
constexpr Family kLiberationSans{"/usr/share/fonts/truetype/liberation2",
                                 {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf", "LiberationSans-Italic.ttf",
                                  "LiberationSans-BoldItalic.ttf"}};
constexpr Family kLiberationSerif{"/usr/share/fonts/truetype/liberation2",
                                  {"LiberationSerif-Regular.ttf", "LiberationSerif-Bold.ttf",
                                   "LiberationSerif-Italic.ttf", "LiberationSerif-BoldItalic.ttf"}};
constexpr Family kLiberationMono{"/usr/share/fonts/truetype/liberation2",
                                 {"LiberationMono-Regular.ttf", "LiberationMono-Bold.ttf", "LiberationMono-Italic.ttf",
                                  "LiberationMono-BoldItalic.ttf"}};
constexpr Family kDejaVuSans{
    "/usr/share/fonts/truetype/dejavu",
    {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf"}};
constexpr Family kDejaVuSerif{
    "/usr/share/fonts/truetype/dejavu",
    {"DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSerif-Italic.ttf", "DejaVuSerif-BoldItalic.ttf"}};
constexpr Family kDejaVuMono{
    "/usr/share/fonts/truetype/dejavu",
    {"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf", "DejaVuSansMono-Oblique.ttf", "DejaVuSansMono-BoldOblique.ttf"}};

enum class Kind { Sans, Serif, Mono };

// The face that draws a font: its file, whether its upright glyphs are slanted, and the file
// that draws the characters it has no glyph of (empty: none).
struct FaceChoice {
    std::string path;
    bool slant = false;
    std::string fallback;
    Kind kind = Kind::Sans;
};

// A face's file in W32_FONT_DIR when that is set and has it (faces chosen instead of the installed
// ones), else in the folder its package installs it in; empty when neither has it.
std::string Locate(const Family& family, const char* file) {
    const char* env = std::getenv("W32_FONT_DIR");
    if (env && *env) {
        std::string path = std::string(env) + "/" + file;
        if (::access(path.c_str(), R_OK) == 0) return path;
    }
    std::string path = std::string(family.folder) + "/" + file;
    return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
}

// The families that may draw a face name, best first, a DejaVu family last. The dialog faces' and
// Arial's, Times' and Courier's stand-ins share their metrics; any other name takes the stand-in
// of its kind.
std::vector<const Family*> Candidates(const LOGFONTW& lf, Kind& kind) {
    const std::string face = Lower(ToUtf8(lf.lfFaceName));
    const BYTE family = lf.lfPitchAndFamily & 0xF0;
    auto contains = [&](const char* part) { return face.find(part) != std::string::npos; };
    if (face == "ms shell dlg" || face == "ms shell dlg 2" || face == "tahoma" || face == "ms sans serif" ||
        face == "microsoft sans serif") {
        kind = Kind::Sans;
        return {&kTahoma, &kDejaVuSans};
    }
    const bool mono = contains("mono") || contains("courier") || contains("consol") || face == "fixedsys" ||
                      face == "terminal" ||
                      (face.empty() && ((lf.lfPitchAndFamily & 0x03) == FIXED_PITCH || family == FF_MODERN));
    const bool serif = !mono && (contains("times") || (contains("serif") && !contains("sans")) || contains("georgia") ||
                                 (face.empty() && family == FF_ROMAN));
    kind = mono ? Kind::Mono : serif ? Kind::Serif : Kind::Sans;
    const Family* dejavu = mono ? &kDejaVuMono : serif ? &kDejaVuSerif : &kDejaVuSans;
    if (face.rfind("dejavu", 0) == 0 || face == "verdana") return {dejavu};
    return {mono ? &kLiberationMono : serif ? &kLiberationSerif : &kLiberationSans, dejavu};
}

// The face file for a font's face, weight and slant.
FaceChoice ChooseFace(const LOGFONTW& lf) {
    const bool bold = lf.lfWeight >= FW_SEMIBOLD, italic = lf.lfItalic != 0;
    FaceChoice choice;
    const std::vector<const Family*> families = Candidates(lf, choice.kind);
    for (const Family* family : families) {
        const char* file = family->files[(bold ? 1 : 0) + (italic ? 2 : 0)];
        const bool slant = italic && !file;
        if (slant) file = family->files[bold ? 1 : 0];
        std::string path = Locate(*family, file);
        if (path.empty()) continue;
        choice.path = std::move(path);
        choice.slant = slant;
        break;
    }
    // DejaVu, the last of every list, has glyphs of far more characters than the faces that stand
    // in for Windows' own. Where those are slanted, its glyphs are too, so they are taken upright.
    const Family& dejavu = *families.back();
    const std::string wide = Locate(dejavu, dejavu.files[(bold ? 1 : 0) + (italic && !choice.slant ? 2 : 0)]);
    if (choice.path != wide) choice.fallback = wide;
    return choice;
}

struct Glyph {
    int left = 0, top = 0;  // from the pen position on the baseline, y up
    int width = 0, rows = 0;
    int advance = 0;
    std::vector<uint8_t> coverage;
};

// Leans a glyph drawn upright to the right, as an italic of a face without one: each row moves by
// its height above the baseline times the slant. Its advance stays the upright one's.
void Slant(Glyph& g) {
    if (g.coverage.empty()) return;
    auto shift = [&](int y) {
        const double above = g.top - y - 0.5;
        return int(std::floor(above * kSlant + 0.5));
    };
    const int most = shift(0), least = shift(g.rows - 1);
    const int width = g.width + most - least;
    std::vector<uint8_t> leaned(size_t(width) * size_t(g.rows), 0);
    for (int y = 0; y < g.rows; ++y) {
        const int by = shift(y) - least;
        for (int x = 0; x < g.width; ++x)
            leaned[size_t(y) * size_t(width) + size_t(x + by)] = g.coverage[size_t(y) * size_t(g.width) + size_t(x)];
    }
    g.coverage = std::move(leaned);
    g.left += least;
    g.width = width;
}

// One face at one pixel size: metrics and the glyphs drawn so far.
struct Instance {
    FT_Face face = nullptr;      // null: no font file could be read; text is measured, not drawn
    FT_Face fallback = nullptr;  // draws the characters the face has no glyph of
    bool slant = false;
    Kind kind = Kind::Sans;
    int em = kDefaultEm;
    int ascent = 0, descent = 0, maxAdvance = 0;
    int underlinePosition = 1, underlineThickness = 1;  // below the baseline, pixels
    std::map<char32_t, Glyph> glyphs;

    const Glyph& GlyphOf(char32_t c) {
        auto it = glyphs.find(c);
        if (it != glyphs.end()) return it->second;
        Glyph g;
        FT_Face source = face;
        if (face && fallback && c >= 0x20 && FT_Get_Char_Index(face, c) == 0 && FT_Get_Char_Index(fallback, c) != 0)
            source = fallback;
        // A face's own bitmaps, where it has them at this size, are drawn as they are: their
        // advances are the ones its dialogs were laid out with.
        if (source && FT_Set_Pixel_Sizes(source, 0, FT_UInt(em)) == 0 &&
            FT_Load_Char(source, c, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0) {
            FT_GlyphSlot slot = source->glyph;
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.advance = int((slot->advance.x + 32) >> 6);
            const FT_Bitmap& b = slot->bitmap;
            const bool mono = b.pixel_mode == FT_PIXEL_MODE_MONO;
            if ((mono || b.pixel_mode == FT_PIXEL_MODE_GRAY) && b.width > 0 && b.rows > 0) {
                g.width = int(b.width);
                g.rows = int(b.rows);
                g.coverage.resize(size_t(g.width) * size_t(g.rows));
                for (int y = 0; y < g.rows; ++y) {
                    const unsigned char* row = b.buffer + ptrdiff_t(y) * b.pitch;
                    for (int x = 0; x < g.width; ++x)
                        g.coverage[size_t(y) * size_t(g.width) + size_t(x)] =
                            mono ? ((row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0) : row[x];
                }
            }
            if (slant) Slant(g);
        } else {
            g.advance = c < 0x20 ? 0 : (em + 1) / 2;
        }
        return glyphs.emplace(c, std::move(g)).first->second;
    }
};

// A face's ascent and descent in font units: those Windows lays text out by (the OS/2 table's
// "win" values), or the horizontal header's where the face has no such table.
std::pair<int, int> Extent(FT_Face face) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0)
        return {int(os2->usWinAscent), int(os2->usWinDescent)};
    return {int(face->ascender), int(-face->descender)};
}

struct FontCache {
    FT_Library library = nullptr;
    std::map<std::string, FT_Face> faces;
    std::map<std::tuple<std::string, bool, int>, Instance> instances;
    // The faces chosen so far, by name, weight, slant and pitch and family.
    std::map<std::tuple<std::u16string, bool, bool, BYTE>, FaceChoice> choices;

    FontCache() {
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
    }

    FT_Face Face(const std::string& path) {
        if (path.empty()) return nullptr;
        auto it = faces.find(path);
        if (it != faces.end()) return it->second;
        FT_Face face = nullptr;
        if (library && FT_New_Face(library, path.c_str(), 0, &face) != 0) face = nullptr;
        faces[path] = face;
        return face;
    }

    Instance& Get(const LOGFONTW& lf) {
        const auto asked = std::make_tuple(std::u16string(lf.lfFaceName), lf.lfWeight >= FW_SEMIBOLD, lf.lfItalic != 0,
                                           lf.lfPitchAndFamily);
        auto chosen = choices.find(asked);
        if (chosen == choices.end()) chosen = choices.emplace(asked, ChooseFace(lf)).first;
        const FaceChoice& choice = chosen->second;
        FT_Face face = Face(choice.path);
        std::pair<int, int> extent{0, 0};
        if (face) extent = Extent(face);
        const int64_t upem = face ? std::max<int>(1, face->units_per_EM) : 1;
        const int64_t cellUnits = std::max(1, extent.first + extent.second);
        int em = kDefaultEm;
        if (lf.lfHeight < 0) {
            em = lf.lfHeight < -kMaxEm ? kMaxEm : -lf.lfHeight;
        } else if (lf.lfHeight > 0) {
            const int cell = std::min<LONG>(lf.lfHeight, kMaxEm);
            em = face ? int((int64_t(cell) * upem + cellUnits / 2) / cellUnits) : cell * 5 / 6;
            em = std::max(em, 1);
        }
        auto key = std::make_tuple(choice.path, choice.slant, em);
        auto it = instances.find(key);
        if (it != instances.end()) return it->second;
        Instance& inst = instances[key];
        inst.face = face;
        inst.fallback = Face(choice.fallback);
        inst.slant = choice.slant;
        inst.kind = choice.kind;
        inst.em = em;
        if (face) {
            inst.ascent = int((int64_t(extent.first) * em + upem / 2) / upem);
            inst.descent = int((int64_t(extent.second) * em + upem / 2) / upem);
            inst.maxAdvance = int((int64_t(face->max_advance_width) * em + upem / 2) / upem);
            inst.underlinePosition = std::max(1, int((int64_t(-face->underline_position) * em + upem / 2) / upem));
            inst.underlineThickness = std::max(1, int((int64_t(face->underline_thickness) * em + upem / 2) / upem));
        } else {
            inst.ascent = em;
            inst.descent = (em + 3) / 4;
            inst.maxAdvance = em;
        }
        return inst;
    }
};

FontCache& Cache() {
    static FontCache* cache = new FontCache;  // faces stay open for the process
    return *cache;
}

const LOGFONTW& LogFontOf(const DeviceContext& dc) {
    static const LOGFONTW fallback = DefaultLogFont();
    return dc.fontObject ? dc.fontObject->logFont : fallback;
}

// UTF-16 to code points (an unpaired surrogate stands for itself).
std::u32string Decode(const WCHAR* text, int count) {
    std::u32string out;
    if (count <= 0) return out;
    out.reserve(size_t(count));
    std::u16string_view rest(text, size_t(count));
    while (!rest.empty()) {
        const w32utf::Utf16Char c = w32utf::DecodeUtf16Char(rest);
        out.push_back(c.code);
        rest.remove_prefix(c.length);
    }
    return out;
}

int Width(Instance& inst, const std::u32string& s) {
    int w = 0;
    for (char32_t c : s) w += inst.GlyphOf(c).advance;
    return w;
}

std::u16string Encode(const std::u32string& s) {
    std::u16string out;
    for (char32_t c : s) w32utf::AppendUtf16(out, c);
    return out;
}

RECT Cut(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom) return RECT{0, 0, 0, 0};
    return r;
}

}  // namespace

bool DrawRasterText(RasterDC& dc, int x, int y, UINT options, const RECT* rect, const WCHAR* text, int count,
                    const INT* dx) {
    Surface* surface = dc.Pixels();
    if (!surface) return true;
    const POINT o = dc.Origin();
    RECT area = dc.Visible();
    if (rect && (options & ETO_CLIPPED))
        area = Cut(area, RECT{rect->left + o.x, rect->top + o.y, rect->right + o.x, rect->bottom + o.y});
    auto fill = [&](RECT r, Pixel p) {
        r = Cut(r, area);
        for (int py = r.top; py < r.bottom; ++py)
            for (int px = r.left; px < r.right; ++px) surface->Set(px, py, p);
    };
    const Pixel back = PixelFromColor(dc.backColor);
    if (rect && (options & ETO_OPAQUE))
        fill(RECT{rect->left + o.x, rect->top + o.y, rect->right + o.x, rect->bottom + o.y}, back);
    if (count <= 0) return true;

    const LOGFONTW& lf = LogFontOf(dc);
    Instance& inst = Cache().Get(lf);
    const std::u32string chars = Decode(text, count);
    // Advances: the caller's (one per UTF-16 unit) or the glyphs' own.
    std::vector<int> advances;
    for (size_t i = 0, unit = 0; i < chars.size(); ++i) {
        advances.push_back(dx ? dx[unit] : inst.GlyphOf(chars[i]).advance);
        unit += chars[i] >= 0x10000 ? 2 : 1;
    }
    int width = 0;
    for (int a : advances) width += a;
    const int left = x + o.x, top = y + o.y, baseline = top + inst.ascent;
    if (dc.backMode == OPAQUE) fill(RECT{left, top, left + width, top + inst.ascent + inst.descent}, back);

    const Pixel ink = PixelFromColor(dc.textColor);
    int pen = left;
    for (size_t i = 0; i < chars.size(); ++i) {
        const Glyph& g = inst.GlyphOf(chars[i]);
        for (int gy = 0; gy < g.rows; ++gy) {
            const int py = baseline - g.top + gy;
            if (py < area.top || py >= area.bottom) continue;
            for (int gx = 0; gx < g.width; ++gx) {
                const int px = pen + g.left + gx;
                if (px < area.left || px >= area.right) continue;
                const unsigned cov = g.coverage[size_t(gy) * size_t(g.width) + size_t(gx)];
                if (cov == 0) continue;
                surface->Set(px, py, cov == 255 ? ink : BlendPixel(ink, surface->Get(px, py), BYTE(cov), false));
            }
        }
        pen += advances[i];
    }
    if (lf.lfUnderline) {
        const int uy = baseline + inst.underlinePosition;
        fill(RECT{left, uy, left + width, uy + inst.underlineThickness}, ink);
    }
    if (lf.lfStrikeOut) {
        const int sy = baseline - inst.ascent / 3;
        fill(RECT{left, sy, left + width, sy + inst.underlineThickness}, ink);
    }
    return true;
}

namespace {

std::shared_ptr<DeviceContext> DC(HDC hdc) {
    auto dc = LookupDC(hdc);
    if (!dc) ::SetLastError(ERROR_INVALID_HANDLE);
    return dc;
}

// One line of DrawTextW: its characters and the index of the character to underline (or -1).
struct TextLine {
    std::u32string text;
    std::vector<int> underlined;
};

// Splits off prefix marks: "&x" underlines x, "&&" is one '&'.
TextLine StripPrefixes(const std::u32string& s, bool underline) {
    TextLine line;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == U'&' && i + 1 < s.size()) {
            ++i;
            if (s[i] != U'&' && underline) line.underlined.push_back(int(line.text.size()));
        } else if (s[i] == U'&') {
            continue;  // a lone '&' at the end
        }
        line.text.push_back(s[i]);
    }
    return line;
}

// Greedy word wrapping into lines of at most width pixels. A word longer than a line stands on
// a line of its own, broken between characters only for edit-control text.
void Wrap(Instance& inst, const TextLine& in, int width, bool breakWords, std::vector<TextLine>& out) {
    const std::u32string& s = in.text;
    size_t start = 0;
    auto emit = [&](size_t from, size_t to) {
        TextLine l;
        l.text = s.substr(from, to - from);
        for (int u : in.underlined)
            if (size_t(u) >= from && size_t(u) < to) l.underlined.push_back(u - int(from));
        out.push_back(std::move(l));
    };
    if (s.empty()) {
        out.push_back(in);
        return;
    }
    while (start < s.size()) {
        int w = 0;
        size_t end = start, lastBreak = std::string::npos;
        while (end < s.size()) {
            const int a = inst.GlyphOf(s[end]).advance;
            if (s[end] == U' ') lastBreak = end;
            if (w + a > width && s[end] != U' ') break;
            w += a;
            ++end;
        }
        if (end >= s.size()) {
            emit(start, s.size());
            break;
        }
        size_t cut;
        if (lastBreak != std::string::npos && lastBreak > start) {
            cut = lastBreak;
        } else if (breakWords) {
            cut = std::max(end, start + 1);
        } else {
            // The long word runs to the next space.
            cut = end;
            while (cut < s.size() && s[cut] != U' ') ++cut;
        }
        emit(start, cut);
        start = cut;
        while (start < s.size() && s[start] == U' ') ++start;
    }
}

// Shortens a line that does not fit with "..." at its end.
void Ellipsis(Instance& inst, TextLine& line, int width) {
    if (Width(inst, line.text) <= width) return;
    const int dots = Width(inst, U"...");
    while (!line.text.empty() && Width(inst, line.text) + dots > width) line.text.pop_back();
    line.underlined.erase(std::remove_if(line.underlined.begin(), line.underlined.end(),
                                         [&](int u) { return size_t(u) >= line.text.size(); }),
                          line.underlined.end());
    line.text += U"...";
}

}  // namespace

}  // namespace w32::gdi

using namespace w32::gdi;

BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW tm) {
    auto dc = DC(hdc);
    if (!dc) return FALSE;
    if (!tm) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> lock(RasterLock());
    const LOGFONTW& lf = LogFontOf(*dc);
    Instance& inst = Cache().Get(lf);
    *tm = TEXTMETRICW{};
    tm->tmAscent = inst.ascent;
    tm->tmDescent = inst.descent;
    tm->tmHeight = inst.ascent + inst.descent;
    tm->tmInternalLeading = std::max(0, tm->tmHeight - inst.em);
    tm->tmExternalLeading = 0;
    tm->tmAveCharWidth = inst.GlyphOf(U'x').advance;
    tm->tmMaxCharWidth = inst.maxAdvance;
    tm->tmWeight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
    tm->tmDigitizedAspectX = 96;
    tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFFFC;
    tm->tmDefaultChar = 0x20;
    tm->tmBreakChar = 0x20;
    tm->tmItalic = lf.lfItalic ? 1 : 0;
    tm->tmUnderlined = lf.lfUnderline ? 1 : 0;
    tm->tmStruckOut = lf.lfStrikeOut ? 1 : 0;
    // Outline (TrueType) font; the low bit set means a variable pitch.
    const bool mono = inst.kind == Kind::Mono;
    const BYTE family = mono ? FF_MODERN : inst.kind == Kind::Serif ? FF_ROMAN : FF_SWISS;
    tm->tmPitchAndFamily = BYTE((mono ? 0 : 1) | 0x02 | 0x04 | family);
    tm->tmCharSet = lf.lfCharSet;
    return TRUE;
}

BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, LPSIZE size) {
    auto dc = DC(hdc);
    if (!dc) return FALSE;
    if (!size || count < 0 || (!text && count > 0)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> lock(RasterLock());
    Instance& inst = Cache().Get(LogFontOf(*dc));
    size->cx = Width(inst, Decode(text, count));
    size->cy = inst.ascent + inst.descent;
    return TRUE;
}

int WINAPI GetTextFaceW(HDC hdc, int count, LPWSTR face) {
    auto dc = DC(hdc);
    if (!dc) return 0;
    const LOGFONTW& lf = LogFontOf(*dc);
    const int length = int(w32::WLen(lf.lfFaceName));
    if (!face) return length + 1;
    if (count <= 0) return 0;
    const int n = std::min(length, count - 1);
    std::copy(lf.lfFaceName, lf.lfFaceName + n, face);
    face[n] = 0;
    return n;
}

int WINAPI DrawTextW(HDC hdc, LPCWSTR text, int count, LPRECT rect, UINT format) {
    auto dc = DC(hdc);
    if (!dc) return 0;
    if (!rect || (!text && count != 0)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (count < 0) count = int(w32::WLen(text));
    std::lock_guard<std::recursive_mutex> lock(RasterLock());
    Instance& inst = Cache().Get(LogFontOf(*dc));
    const int lineHeight = inst.ascent + inst.descent;
    const int width = rect->right - rect->left;
    const bool single = format & DT_SINGLELINE;
    const bool prefixes = !(format & DT_NOPREFIX);
    const bool underline = prefixes && !(format & DT_HIDEPREFIX);

    // Lines: hard breaks (unless single-line), then word breaks.
    std::u32string all = Decode(text, count);
    if (format & DT_EXPANDTABS) {
        std::u32string expanded;
        for (char32_t c : all)
            if (c == U'\t')
                expanded.append(8, U' ');
            else
                expanded.push_back(c);
        all = expanded;
    }
    std::vector<std::u32string> paragraphs;
    if (single) {
        std::u32string line;
        for (char32_t c : all)
            if (c != U'\r' && c != U'\n') line.push_back(c);
        paragraphs.push_back(line);
    } else {
        std::u32string line;
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] == U'\r' || all[i] == U'\n') {
                paragraphs.push_back(line);
                line.clear();
                if (all[i] == U'\r' && i + 1 < all.size() && all[i + 1] == U'\n') ++i;
            } else {
                line.push_back(all[i]);
            }
        }
        paragraphs.push_back(line);
    }
    std::vector<TextLine> lines;
    for (const auto& p : paragraphs) {
        TextLine line = prefixes ? StripPrefixes(p, underline) : TextLine{p, {}};
        if ((format & DT_WORDBREAK) && !single)
            Wrap(inst, line, width, (format & DT_EDITCONTROL) != 0, lines);
        else
            lines.push_back(std::move(line));
    }
    if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS))
        for (TextLine& l : lines) Ellipsis(inst, l, width);

    const int total = lineHeight * int(lines.size());
    int widest = 0;
    for (const TextLine& l : lines) widest = std::max(widest, Width(inst, l.text));

    if (format & DT_CALCRECT) {
        rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }

    int top = rect->top;
    if (single && (format & DT_VCENTER))
        top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    else if (single && (format & DT_BOTTOM))
        top = rect->bottom - lineHeight;
    const UINT options = (format & DT_NOCLIP) ? 0 : ETO_CLIPPED;
    Brush inkBrush;
    inkBrush.color = dc->textColor;
    int y = top;
    for (const TextLine& l : lines) {
        const int w = Width(inst, l.text);
        int x = rect->left;
        if (format & DT_CENTER)
            x = rect->left + (width - w) / 2;
        else if (format & DT_RIGHT)
            x = rect->right - w;
        const std::u16string units = Encode(l.text);
        if (!(format & DT_PREFIXONLY)) dc->TextOut(x, y, options, rect, units.data(), int(units.size()), nullptr);
        for (int u : l.underlined) {
            const int ux = x + Width(inst, l.text.substr(0, size_t(u)));
            const int uw = inst.GlyphOf(l.text[size_t(u)]).advance;
            RECT bar{ux, y + inst.ascent + 1, ux + uw, y + inst.ascent + 2};
            if (!(format & DT_NOCLIP)) bar = Cut(bar, *rect);
            if (bar.left < bar.right) dc->FillRect(bar, inkBrush);
        }
        y += lineHeight;
    }
    if (single && (format & (DT_VCENTER | DT_BOTTOM))) return top - rect->top + lineHeight;
    return total;
}
