// Text: fonts as FreeType faces of the DejaVu family, glyphs drawn into raster DCs, metrics and
// extents, and DrawTextW's layout (alignment, word breaks, ellipsis, prefix underlines).
//
// Every face a program asks for is one of three DejaVu families (sans, sans mono, serif), in the
// bold and oblique files when the font asks for weight 600 or more or for italics. Sizes follow
// Windows: a negative height is the em size in pixels, a positive one the cell (ascent plus
// descent).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "gdi_raster.h"
#include "platform/utf/Utf.h"
#include "w32types.h"

namespace w32::gdi {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr int kDefaultEm = 12;  // a height of 0
constexpr int kMaxEm = 2048;     // larger fonts are drawn at this size

const char* FontFolder() {
    const char* env = std::getenv("W32_FONT_DIR");
    return env && *env ? env : "/usr/share/fonts/truetype/dejavu";
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The DejaVu file for a font's face, weight and slant.
std::string FontFile(const LOGFONTW& lf) {
    const std::string face = Lower(ToUtf8(lf.lfFaceName));
    const bool bold = lf.lfWeight >= FW_SEMIBOLD, italic = lf.lfItalic != 0;
    const bool mono = face.find("mono") != std::string::npos || face.find("courier") != std::string::npos ||
                      face.find("consol") != std::string::npos || face == "fixedsys" || face == "terminal" ||
                      (face.empty() && (lf.lfPitchAndFamily & 0x03) == FIXED_PITCH);
    const bool serif = !mono && (face.find("times") != std::string::npos ||
                                 (face.find("serif") != std::string::npos && face.find("sans") == std::string::npos) ||
                                 face.find("georgia") != std::string::npos);
    std::string name;
    if (mono)
        name = std::string("DejaVuSansMono") + (bold ? (italic ? "-BoldOblique" : "-Bold") : (italic ? "-Oblique" : ""));
    else if (serif)
        name = std::string("DejaVuSerif") + (bold ? (italic ? "-BoldItalic" : "-Bold") : (italic ? "-Italic" : ""));
    else
        name = std::string("DejaVuSans") + (bold ? (italic ? "-BoldOblique" : "-Bold") : (italic ? "-Oblique" : ""));
    return std::string(FontFolder()) + "/" + name + ".ttf";
}

struct Glyph {
    int left = 0, top = 0;  // from the pen position on the baseline, y up
    int width = 0, rows = 0;
    int advance = 0;
    std::vector<uint8_t> coverage;
};

// One face at one pixel size: metrics and the glyphs drawn so far.
struct Instance {
    FT_Face face = nullptr;  // null: no font file could be read; text is measured, not drawn
    int em = kDefaultEm;
    int ascent = 0, descent = 0, maxAdvance = 0;
    int underlinePosition = 1, underlineThickness = 1;  // below the baseline, pixels
    std::map<char32_t, Glyph> glyphs;

    const Glyph& GlyphOf(char32_t c) {
        auto it = glyphs.find(c);
        if (it != glyphs.end()) return it->second;
        Glyph g;
        if (face && FT_Set_Pixel_Sizes(face, 0, FT_UInt(em)) == 0 &&
            FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0) {
            FT_GlyphSlot slot = face->glyph;
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.advance = int((slot->advance.x + 32) >> 6);
            const FT_Bitmap& b = slot->bitmap;
            if (b.pixel_mode == FT_PIXEL_MODE_GRAY && b.width > 0 && b.rows > 0) {
                g.width = int(b.width);
                g.rows = int(b.rows);
                g.coverage.resize(size_t(g.width) * size_t(g.rows));
                for (int y = 0; y < g.rows; ++y)
                    for (int x = 0; x < g.width; ++x)
                        g.coverage[size_t(y) * size_t(g.width) + size_t(x)] =
                            b.buffer[ptrdiff_t(y) * b.pitch + x];
            }
        } else {
            g.advance = c < 0x20 ? 0 : (em + 1) / 2;
        }
        return glyphs.emplace(c, std::move(g)).first->second;
    }
};

struct FontCache {
    FT_Library library = nullptr;
    std::map<std::string, FT_Face> faces;
    std::map<std::pair<std::string, int>, Instance> instances;

    FontCache() {
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
    }

    FT_Face Face(const std::string& path) {
        auto it = faces.find(path);
        if (it != faces.end()) return it->second;
        FT_Face face = nullptr;
        if (library && FT_New_Face(library, path.c_str(), 0, &face) != 0) face = nullptr;
        if (!face && path.find("DejaVuSans.ttf") == std::string::npos)
            face = Face(std::string(FontFolder()) + "/DejaVuSans.ttf");
        faces[path] = face;
        return face;
    }

    Instance& Get(const LOGFONTW& lf) {
        const std::string path = FontFile(lf);
        FT_Face face = Face(path);
        int em = kDefaultEm;
        if (lf.lfHeight < 0) {
            em = lf.lfHeight < -kMaxEm ? kMaxEm : -lf.lfHeight;
        } else if (lf.lfHeight > 0) {
            const int cell = std::min<LONG>(lf.lfHeight, kMaxEm);
            em = face ? int((int64_t(cell) * face->units_per_EM + (face->ascender - face->descender) / 2) /
                            std::max<int>(1, face->ascender - face->descender))
                      : cell * 5 / 6;
            em = std::max(em, 1);
        }
        auto key = std::make_pair(path, em);
        auto it = instances.find(key);
        if (it != instances.end()) return it->second;
        Instance& inst = instances[key];
        inst.face = face;
        inst.em = em;
        if (face) {
            const int64_t upem = std::max<int>(1, face->units_per_EM);
            inst.ascent = int((int64_t(face->ascender) * em + upem - 1) / upem);
            inst.descent = int((int64_t(-face->descender) * em + upem - 1) / upem);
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
    const std::string file = FontFile(lf);
    const bool mono = file.find("Mono") != std::string::npos;
    tm->tmPitchAndFamily = BYTE((mono ? 0 : 1) | 0x02 | 0x04 | (mono ? FF_MODERN : file.find("Serif") != std::string::npos ? FF_ROMAN : FF_SWISS));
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
