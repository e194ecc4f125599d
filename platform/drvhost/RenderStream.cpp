// The core's own drawing and document functions, writing DSC-conforming PostScript, and the two
// function tables: the engine's (hooked indexes go to the plug-in) and the core's own.
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "RenderDevice.h"
#include "platform/drvhost/DriverRender.h"
#include "win32.h"
#include "winspool.h"
#include "platform/utf/Utf.h"

namespace DrvHost {

namespace {

// A DSC comment's text: one line, no control characters.
std::string CommentText(const std::u16string& s) {
    std::string out;
    // Bytes are tested after the UTF-8 conversion, so accented letters survive while a line break
    // is dropped rather than replaced: "A\nB" becomes "AB". Without this a break in a document
    // name would end the comment and leave the rest to be run as PostScript.
    for (char c : w32utf::Utf16ToUtf8(s))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    return out;
}

// Output past 255 characters is cut off silently. Text of unbounded length, such as strings and
// pattern cells, is therefore joined on with std::string instead of being passed through here.
template <class... A>
std::string Fmt(const char* format, A... a) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, a...);
    return buffer;
}

// Red is the low byte, so 0x0000FF gives "1 0 0 setrgbcolor". No space follows the operator; the
// caller supplies the separator.
std::string Rgb(ULONG color) {
    return Fmt("%.4g %.4g %.4g setrgbcolor", (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
               ((color >> 16) & 0xFF) / 255.0);
}

// A PostScript string of Latin-1 text (the core's fonts are re-encoded to ISOLatin1Encoding);
// characters beyond it become '?'.
std::string PsString(const WCHAR* text, ULONG count) {
    // Works one UTF-16 unit at a time, so a character stored as a surrogate pair comes out as two
    // question marks.
    std::string out = "(";
    for (ULONG i = 0; i < count; ++i) {
        char16_t c = text[i];
        // An unescaped parenthesis could unbalance the string, and a bare backslash would swallow
        // the character after it.
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char octal[8];
            // Three octal digits are always written so that a digit following in the text is not
            // taken into the escape: 0xE9 gives \351, and a character above 0xFF gives \077, the
            // question mark.
            std::snprintf(octal, sizeof octal, "\\%03o", c <= 0xFF ? unsigned(c) : unsigned('?'));
            out += octal;
        }
    }
    return out + ")";
}

// Faces are compared exactly, case included; a null font, a null face name or an unlisted face
// falls back to Helvetica. The names returned exist only because kProlog defines them, so a new
// one needs a line there too.
std::string FontName(const FONTOBJ* font) {
    std::u16string face = font && font->pwszFaceName ? font->pwszFaceName : u"";
    if (face == u"Times New Roman" || face == u"Times" || face == u"Times-Roman") return "/Times-Roman-W32";
    if (face == u"Courier New" || face == u"Courier") return "/Courier-W32";
    return "/Helvetica-W32";
}

// W32Reencode finds the new name and the base font's name on the stack. It copies the font
// dictionary without its FID entry, which definefont must set itself, swaps the encoding and
// registers the copy under the new name. The last pop removes the font that definefont leaves
// behind.
const char kProlog[] =
    "%%BeginResource: procset W32PSCore 1.0 0\n"
    "/W32Reencode { findfont dup length dict begin\n"
    "  { 1 index /FID ne { def } { pop pop } ifelse } forall\n"
    "  /Encoding ISOLatin1Encoding def currentdict end definefont pop } bind def\n"
    "/Helvetica-W32 /Helvetica W32Reencode\n"
    "/Times-Roman-W32 /Times-Roman W32Reencode\n"
    "/Courier-W32 /Courier W32Reencode\n"
    "%%EndResource\n";

// A realized pattern brush: eight rows of eight pixels (bit 7 leftmost) and the colour of the set
// ones.
struct RealizedBrush {
    // Realize stores this structure as raw bytes and FillRect copies them back with memcpy, so it
    // must stay free of pointers and of members with constructors.
    unsigned char rows[8];
    ULONG color;
};

}  // namespace

// Writes everything that comes before the first page. The flag is set here so that StartPage and
// EndDoc, which both call this on demand, produce one header per document. The order of lines and
// injection points is the order in the stream: some points come before their line and others after
// it, so moving one changes where the plug-in's text lands.
void RenderDevice::StartStream() {
    streamStarted_ = true;
    Inject(PSINJECT_BEGINSTREAM);
    Line("%!PS-Adobe-3.0");
    Inject(PSINJECT_PSADOBE);
    Line("%%Title: " + CommentText(docName_));
    Line("%%Creator: W32 PostScript driver core");
    Line("%%LanguageLevel: 2");
    Inject(PSINJECT_BOUNDINGBOX);
    // The percent signs are doubled again because this text passes through printf formatting; the
    // neighbouring lines do not. The sizes are in points, the unit in which StartPage also uses
    // paperHeight_.
    Line(Fmt("%%%%BoundingBox: 0 0 %d %d", paperWidth_, paperHeight_));
    Inject(PSINJECT_DOCNEEDEDRES);
    Line("%%DocumentNeededResources: font Helvetica Times-Roman Courier");
    Inject(PSINJECT_DOCSUPPLIEDRES);
    Line("%%DocumentSuppliedResources: procset W32PSCore 1.0 0");
    Inject(PSINJECT_ORIENTATION);
    Line(landscape_ ? "%%Orientation: Landscape" : "%%Orientation: Portrait");
    Inject(PSINJECT_PAGES);
    // The number of pages is not known yet; EndDoc writes the real count in the trailer.
    Line("%%Pages: (atend)");
    Inject(PSINJECT_PAGEORDER);
    Line("%%PageOrder: Ascend");
    Inject(PSINJECT_COMMENTS);
    Line("%%EndComments");
    Inject(PSINJECT_BEGINDEFAULTS);
    Inject(PSINJECT_ENDDEFAULTS);
    Line("%%BeginProlog");
    Inject(PSINJECT_BEGINPROLOG);
    Write(kProlog);
    Inject(PSINJECT_ENDPROLOG);
    Line("%%EndProlog");
    Line("%%BeginSetup");
    Inject(PSINJECT_BEGINSETUP);
    Write(SetupCode());
    Inject(PSINJECT_ENDSETUP);
    Line("%%EndSetup");
}

// Only resets the state; the header waits for the first StartPage, or for EndDoc when there is no
// page. Starting again while a document is open discards what is still in out_.
bool RenderDevice::StartDoc(const WCHAR* name, DWORD jobId) {
    if (name) docName_ = name;  // a null name keeps the one given before
    jobId_ = jobId;
    docStarted_ = true;
    streamStarted_ = false;
    inPage_ = false;
    writeFailed_ = false;
    pages_ = 0;
    out_.clear();
    return true;
}

bool RenderDevice::StartPage() {
    // Fails outside a document and while a page is still open, so each page must be closed with
    // SendPage before the next begins.
    if (!docStarted_ || inPage_) return false;
    if (!streamStarted_) StartStream();
    ++pages_;
    inPage_ = true;
    const std::string n = std::to_string(pages_);
    Inject(PSINJECT_PAGENUMBER);
    // DSC wants a page label and an ordinal; both are the running number here, as in "%%Page: 3
    // 3".
    Line("%%Page: " + n + " " + n);
    Inject(PSINJECT_ENDPAGECOMMENTS);
    Line("%%BeginPageSetup");
    Inject(PSINJECT_BEGINPAGESETUP);
    // The matching restore in SendPage undoes the coordinate change below and whatever else the
    // page altered, so each page starts from the state the set-up left.
    Line("/W32PageSave save def");
    // Device units (kDpi per inch, origin at the top left of the page as it is read) to points.
    const double s = 72.0 / kDpi;
    // Landscape maps device (x, y) to (s*y, s*x): x climbs the sheet and y runs to the right, with
    // the origin at the sheet's lower left corner. Portrait maps it to (s*x, height - s*y): on a
    // 792 point sheet, one inch down (y = kDpi) lands at 720. Both mirror the axes, which is why
    // Text has to flip its glyphs back.
    if (landscape_) Line(Fmt("[0 %.6g %.6g 0 0 0] concat", s, s));
    else Line(Fmt("0 %d translate %.6g %.6g scale", paperHeight_, s, -s));
    Inject(PSINJECT_ENDPAGESETUP);
    Line("%%EndPageSetup");
    return true;
}

// The restore comes before the injection point and showpage, so text injected there sees the
// default coordinates again, in points. Restoring does not erase marks already painted. The page
// counts as closed even when Flush fails.
bool RenderDevice::SendPage() {
    if (!inPage_) return false;
    Line("W32PageSave restore");
    Inject(PSINJECT_SHOWPAGE);
    Line("showpage");
    Inject(PSINJECT_PAGETRAILER);
    Line("%%PageTrailer");
    inPage_ = false;
    return Flush();
}

// The document is marked as ended before anything else, so a second call returns false. An abort
// drops only what is still in out_; pages that SendPage has flushed are not taken back.
bool RenderDevice::EndDoc(bool abort) {
    if (!docStarted_) return false;
    docStarted_ = false;
    if (abort) {
        out_.clear();
        return true;
    }
    // A page left open is closed first, so that its restore and showpage come before the trailer.
    if (inPage_) SendPage();
    // A document without pages still gets its full header, and its trailer then says "%%Pages: 0".
    if (!streamStarted_) StartStream();
    Line("%%Trailer");
    Inject(PSINJECT_TRAILER);
    Line("%%Pages: " + std::to_string(pages_));
    Inject(PSINJECT_EOF);
    Line("%%EOF");
    Inject(PSINJECT_ENDSTREAM);
    return Flush();
}

void RenderDevice::Text(const STROBJ* text, const FONTOBJ* font, const BRUSHOBJ* fore) {
    if (!inPage_ || !text || !text->pwszOrg || text->cGlyphs == 0) return;
    // Only the first glyph's position is used; the show operator places the rest by the font's own
    // widths. Without positions the text starts at the bottom left of its background rectangle.
    POINTL at = text->pgp ? text->pgp[0].ptl : POINTL{text->rclBkGround.left, text->rclBkGround.bottom};
    // Sizes are in device units. The fallback is a sixth of an inch, which is 12 points.
    double size = font && font->ulStyleSize ? double(font->ulStyleSize) : kDpi / 6.0;
    // A missing brush or a pattern brush gives black text.
    ULONG color = fore && fore->iSolidColor != BRUSHOBJ_PATTERN ? fore->iSolidColor : 0;
    // The second scale undoes the page's downward y axis, without which the glyphs would be
    // mirrored. The translation comes first so that the flip happens around the text's own origin.
    Line("gsave " + Rgb(color) + Fmt(" %d %d translate 1 -1 scale ", at.x, at.y) + FontName(font) +
         Fmt(" findfont %.4g scalefont setfont 0 0 moveto ", size) + PsString(text->pwszOrg, text->cGlyphs) +
         " show grestore");
}

// Accepts only one bit per pixel patterns and keeps their top left eight by eight pixels. On
// success pvRbrush points into memory owned by brushes_, so it must not be freed by the caller and
// is valid only while the device holds that entry.
bool RenderDevice::Realize(BRUSHOBJ* brush, const SURFOBJ* pattern, const XLATEOBJ* colors) {
    if (!brush || !pattern || !pattern->pvScan0 || pattern->iBitmapFormat != BMF_1BPP) return false;
    // Zeroing matters for patterns with fewer than eight rows: the missing ones stay clear and
    // paint nothing.
    RealizedBrush r{};
    for (int y = 0; y < 8 && y < pattern->sizlBitmap.cy; ++y)
        r.rows[y] = static_cast<const unsigned char*>(pattern->pvScan0)[y * pattern->lDelta];
    // Entry 1 of the translation is the foreground colour. Without a table of at least two entries
    // the set pixels are black.
    r.color = colors && colors->pulXlate && colors->cEntries > 1 ? colors->pulXlate[1] : 0;
    // A short string may keep its characters inside the string object itself, so a plain string in
    // the vector could move when the vector grows and leave pvRbrush dangling. The separate
    // allocation keeps the address fixed.
    auto keep = std::make_unique<std::string>(reinterpret_cast<const char*>(&r), sizeof r);
    brush->pvRbrush = keep->data();
    brushes_.push_back(std::move(keep));
    return true;
}

void RenderDevice::FillRect(const RECTL& rect, BRUSHOBJ* brush, ROP4 rop, XLATEOBJ* patternColors) {
    if (!inPage_) return;
    const std::string box = Fmt("%d %d %d %d rectfill", rect.left, rect.top, rect.right - rect.left,
                                rect.bottom - rect.top);
    // The low byte of a ROP4 is its foreground ROP3: 0xF0F0 gives 0xF0, the plain pattern copy,
    // and goes on to the brush.
    const ULONG pattern = rop & 0xFF;
    // 0x00 is black and 0xFF is white whatever the brush holds. A null brush with another code is
    // filled black.
    if (pattern == 0x00 || pattern == 0xFF || !brush) {
        Line(std::string("gsave ") + (pattern == 0xFF ? "1 setgray " : "0 setgray ") + box + " grestore");
        return;
    }
    if (brush->iSolidColor != BRUSHOBJ_PATTERN) {
        Line("gsave " + Rgb(brush->iSolidColor) + " " + box + " grestore");
        return;
    }
    // The engine has the pattern realized through the device's function table, hook included.
    if (!brush->pvRbrush) {
        // The call goes through EngineEntry to the plug-in's hook, or else by way of
        // OwnRealizeBrush to Realize. Its device is found from the second argument, so surface_
        // must be passed there.
        auto realize = DdiFunction<PFN_DrvRealizeBrush>(EngineFunction(INDEX_DrvRealizeBrush));
        if (!realize(brush, &surface_, brush->psoPattern, nullptr, patternColors, 0) || !brush->pvRbrush) return;
    }
    RealizedBrush r;
    std::memcpy(&r, brush->pvRbrush, sizeof r);
    // Each set bit becomes a unit square: a row 0 of 0x81 gives squares at x = 0 and x = 7. Clear
    // bits add nothing, so what lies beneath shows through.
    std::string cells;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (r.rows[y] & (0x80 >> x)) cells += Fmt("%d %d 1 1 rectfill ", x, y);
    // The cell is placed with an identity matrix under the page's own scale, so one pattern pixel
    // covers one device unit and neighbouring fills line up. PaintProc starts with a pop because
    // the interpreter hands it the pattern dictionary.
    Line("gsave << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8");
    Line("/PaintProc { pop " + Rgb(r.color) + " " + cells + "} >> matrix makepattern setpattern");
    Line(box + " grestore");
}

void RenderDevice::Image(const SURFOBJ* source, const RECTL& dest, const RECTL* sourceRect) {
    if (!inPage_ || !source || !source->pvScan0) return;
    // Only 24 and 32 bit pixels are handled; a bitmap of another format draws nothing.
    const int bytes = source->iBitmapFormat == BMF_24BPP ? 3 : source->iBitmapFormat == BMF_32BPP ? 4 : 0;
    if (!bytes) return;
    RECTL src = sourceRect ? *sourceRect : RECTL{0, 0, source->sizlBitmap.cx, source->sizlBitmap.cy};
    // The source rectangle is cut to the bitmap so that the loops below do not index rows or
    // columns outside it.
    src.left = std::max<LONG>(src.left, 0);
    src.top = std::max<LONG>(src.top, 0);
    src.right = std::min<LONG>(src.right, source->sizlBitmap.cx);
    src.bottom = std::min<LONG>(src.bottom, source->sizlBitmap.cy);
    const LONG w = src.right - src.left, h = src.bottom - src.top;
    if (w <= 0 || h <= 0) return;
    // The image fills the unit square, which this stretches over the destination. As y already
    // points down on the page, the matrix below needs no flip to put the first row at the top.
    Line("gsave " + Fmt("%d %d translate %d %d scale", dest.left, dest.top, dest.right - dest.left,
                        dest.bottom - dest.top));
    Line("/DeviceRGB setcolorspace");
    // The data source is the job itself, read from just after the image operator, so the hex
    // digits must follow this line with nothing in between.
    Line(Fmt("<< /ImageType 1 /Width %d /Height %d /BitsPerComponent 8 /Decode [0 1 0 1 0 1]", w, h) +
         Fmt(" /ImageMatrix [%d 0 0 %d 0 0]", w, h) + " /DataSource currentfile /ASCIIHexDecode filter >> image");
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (LONG y = src.top; y < src.bottom; ++y) {
        // lDelta is signed, so rows stored bottom-up are also reached from pvScan0.
        const auto* row = static_cast<const unsigned char*>(source->pvScan0) + y * source->lDelta;
        for (LONG x = src.left; x < src.right; ++x) {
            const unsigned char* px = row + x * bytes;
            // Bytes 00 80 FF come out as "FF8000"; the fourth byte of a 32 bit pixel is skipped.
            for (int c : {2, 1, 0}) {  // stored blue, green, red
                hex += kHex[px[c] >> 4];
                hex += kHex[px[c] & 15];
            }
            // Twelve pixels of six digits make a line. The decoder ignores the line breaks, which
            // only keep lines short.
            if (hex.size() >= 72) {
                Line(hex);
                hex.clear();
            }
        }
    }
    // The closing mark ends the hex data and is needed even when no digits remain; without it the
    // decoder would go on reading the commands that follow.
    Line(hex + ">");
    Line("grestore");
}

// These are the same indexes as in W32_CORE_ROWS, and the two lists must change together: only
// those rows go through EngineEntry, which looks for a hook.
bool RenderDevice::IsHookable(ULONG index) {
    switch (index) {
    case INDEX_DrvBitBlt: case INDEX_DrvRealizeBrush: case INDEX_DrvCopyBits: case INDEX_DrvStretchBlt:
    case INDEX_DrvStretchBltROP: case INDEX_DrvPlgBlt: case INDEX_DrvTransparentBlt: case INDEX_DrvAlphaBlend:
    case INDEX_DrvGradientFill: case INDEX_DrvTextOut: case INDEX_DrvStrokePath: case INDEX_DrvFillPath:
    case INDEX_DrvStrokeAndFillPath: case INDEX_DrvStartPage: case INDEX_DrvSendPage: case INDEX_DrvEscape:
    case INDEX_DrvStartDoc: case INDEX_DrvEndDoc: case INDEX_DrvQueryFont: case INDEX_DrvQueryFontTree:
    case INDEX_DrvQueryFontData: case INDEX_DrvQueryAdvanceWidths: case INDEX_DrvFontManagement:
    case INDEX_DrvGetGlyphMode: case INDEX_DrvIcmCreateColorTransform: case INDEX_DrvIcmDeleteColorTransform:
    case INDEX_DrvQueryDeviceSupport:
        return true;
    default:
        return false;
    }
}

namespace {

// The device a call is for, from the argument that names it.
RenderDevice* DeviceOf(SURFOBJ* s) { return RenderDevice::Of(s); }
// The entry templates call DeviceOf on whichever argument names the device, and its type picks the
// overload at compile time.
RenderDevice* DeviceOf(DHPDEV d) { return RenderDevice::Of(d); }

// The core's own functions. Each counts its call on the device; those the core does not draw
// with answer as a device without the feature does.
BOOL OwnRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ*, XLATEOBJ* pxlo, ULONG) {
    RenderDevice* dev = DeviceOf(psoTarget);
    return dev && dev->Realize(pbo, psoPattern, pxlo);
}
BOOL OwnBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ*, CLIPOBJ*, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc,
               POINTL*, BRUSHOBJ* pbo, POINTL*, ROP4 rop4) {
    RenderDevice* dev = DeviceOf(psoTrg);
    if (!dev || !prclTrg) return FALSE;
    if (psoSrc) {
        // The source rectangle takes the target's size: a target from 100 to 150 with source point
        // 10 reads 10 to 60. A null point means the bitmap's corner.
        LONG x = pptlSrc ? pptlSrc->x : 0, y = pptlSrc ? pptlSrc->y : 0;
        RECTL src{x, y, x + prclTrg->right - prclTrg->left, y + prclTrg->bottom - prclTrg->top};
        dev->Image(psoSrc, *prclTrg, &src);
    } else {
        // Without a source, the colour translation is the pattern brush's (background, foreground).
        dev->FillRect(*prclTrg, pbo, rop4, pxlo);
    }
    return TRUE;
}
BOOL OwnCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest, POINTL* pptlSrc) {
    // Calls the function directly, not through a table, so this counts as one DrvCopyBits call and
    // no DrvBitBlt call. 0xCCCC is the plain source copy.
    return OwnBitBlt(psoDest, psoSrc, nullptr, pco, pxlo, prclDest, pptlSrc, nullptr, nullptr, nullptr, 0xCCCC);
}
BOOL OwnStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*,
                   RECTL* prclDest, RECTL* prclSrc, POINTL*, ULONG) {
    RenderDevice* dev = DeviceOf(psoDest);
    if (!dev || !prclDest) return FALSE;
    dev->Image(psoSrc, *prclDest, prclSrc);
    return TRUE;
}
BOOL OwnStretchBltROP(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                      COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                      ULONG iMode, BRUSHOBJ*, DWORD) {
    return OwnStretchBlt(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask, iMode);
}
BOOL OwnTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ*, RECTL*, RECTL* prclOpaque, BRUSHOBJ* pboFore,
                BRUSHOBJ* pboOpaque, POINTL*, MIX) {
    RenderDevice* dev = DeviceOf(pso);
    if (!dev) return FALSE;
    // The background goes first so that the text lies on top of it.
    if (prclOpaque && pboOpaque) dev->FillRect(*prclOpaque, pboOpaque, 0xF0F0, nullptr);
    dev->Text(pstro, pfo, pboFore);
    return TRUE;
}
BOOL OwnStartPage(SURFOBJ* pso) {
    RenderDevice* dev = DeviceOf(pso);
    return dev && dev->StartPage();
}
BOOL OwnSendPage(SURFOBJ* pso) {
    RenderDevice* dev = DeviceOf(pso);
    return dev && dev->SendPage();
}
BOOL OwnStartDoc(SURFOBJ* pso, LPWSTR name, DWORD jobId) {
    RenderDevice* dev = DeviceOf(pso);
    return dev && dev->StartDoc(name, jobId);
}
BOOL OwnEndDoc(SURFOBJ* pso, FLONG fl) {
    RenderDevice* dev = DeviceOf(pso);
    return dev && dev->EndDoc((fl & ED_ABORTDOC) != 0);
}
const ULONG kQueryEscSupport = 8;
ULONG OwnEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG, PVOID) {
    if (!DeviceOf(pso)) return 0;
    // The only escape of the core itself: whether an escape is served (this one only).
    if (iEsc == kQueryEscSupport && pvIn && cjIn >= sizeof(DWORD)) {
        DWORD asked;
        // Copied out because the caller's buffer need not be aligned for a DWORD.
        std::memcpy(&asked, pvIn, sizeof asked);
        return asked == kQueryEscSupport ? 1 : 0;
    }
    return 0;
}

template <class F>
struct Nothing;
template <class R, class... A>
struct Nothing<R (*)(A...)> {
    // The value-initialized result is FALSE, zero or null depending on the function's type.
    static R Call(A...) { return R(); }
};

// The counted own function of an index: D is the position of the argument naming the device.
template <ULONG I, size_t D, class F, F Own>
struct OwnEntry;
template <ULONG I, size_t D, class R, class... A, R (*Own)(A...)>
struct OwnEntry<I, D, R (*)(A...), Own> {
    // The count is taken here, so it covers both engine calls without a hook and a hook's calls
    // back into the core's table. Without a device nothing is counted or run and the result is
    // zero.
    static R Call(A... a) {
        RenderDevice* dev = DeviceOf(std::get<D>(std::tuple<A...>(a...)));
        if (!dev) return R();
        ++dev->ownCalls[I];
        return Own(a...);
    }
};

// The engine's entry of an index: the plug-in's hook when it has one, else the core's own.
template <ULONG I, size_t D, class F, F Own>
struct EngineEntry;
template <ULONG I, size_t D, class R, class... A, R (*Own)(A...)>
struct EngineEntry<I, D, R (*)(A...), Own> {
    // The hook receives the arguments unchanged and its result is returned as it is. A hook that
    // calls back gets the OwnEntry version from the core's table, so it does not come round to
    // itself.
    static R Call(A... a) {
        RenderDevice* dev = DeviceOf(std::get<D>(std::tuple<A...>(a...)));
        if (dev)
            if (PFN hook = dev->Hook(I)) return DdiFunction<R (*)(A...)>(hook)(a...);
        return OwnEntry<I, D, R (*)(A...), Own>::Call(a...);
    }
};

// Each row gives the index, the position of the argument naming the device, the function type and
// the core's function. The position is 1 only for DrvRealizeBrush, whose first argument is the
// brush. Both tables expand from this list, so they hold the same indexes in the same order.
#define W32_CORE_ROWS(X)                                                                                        \
    X(INDEX_DrvBitBlt, 0, PFN_DrvBitBlt, OwnBitBlt)                                                           \
    X(INDEX_DrvRealizeBrush, 1, PFN_DrvRealizeBrush, OwnRealizeBrush)                                         \
    X(INDEX_DrvCopyBits, 0, PFN_DrvCopyBits, OwnCopyBits)                                                     \
    X(INDEX_DrvStretchBlt, 0, PFN_DrvStretchBlt, OwnStretchBlt)                                               \
    X(INDEX_DrvStretchBltROP, 0, PFN_DrvStretchBltROP, OwnStretchBltROP)                                      \
    X(INDEX_DrvPlgBlt, 0, PFN_DrvPlgBlt, Nothing<PFN_DrvPlgBlt>::Call)                                        \
    X(INDEX_DrvTransparentBlt, 0, PFN_DrvTransparentBlt, Nothing<PFN_DrvTransparentBlt>::Call)                \
    X(INDEX_DrvAlphaBlend, 0, PFN_DrvAlphaBlend, Nothing<PFN_DrvAlphaBlend>::Call)                            \
    X(INDEX_DrvGradientFill, 0, PFN_DrvGradientFill, Nothing<PFN_DrvGradientFill>::Call)                      \
    X(INDEX_DrvTextOut, 0, PFN_DrvTextOut, OwnTextOut)                                                        \
    X(INDEX_DrvStrokePath, 0, PFN_DrvStrokePath, Nothing<PFN_DrvStrokePath>::Call)                            \
    X(INDEX_DrvFillPath, 0, PFN_DrvFillPath, Nothing<PFN_DrvFillPath>::Call)                                  \
    X(INDEX_DrvStrokeAndFillPath, 0, PFN_DrvStrokeAndFillPath, Nothing<PFN_DrvStrokeAndFillPath>::Call)       \
    X(INDEX_DrvStartPage, 0, PFN_DrvStartPage, OwnStartPage)                                                  \
    X(INDEX_DrvSendPage, 0, PFN_DrvSendPage, OwnSendPage)                                                     \
    X(INDEX_DrvEscape, 0, PFN_DrvEscape, OwnEscape)                                                           \
    X(INDEX_DrvStartDoc, 0, PFN_DrvStartDoc, OwnStartDoc)                                                     \
    X(INDEX_DrvEndDoc, 0, PFN_DrvEndDoc, OwnEndDoc)                                                           \
    X(INDEX_DrvQueryFont, 0, PFN_DrvQueryFont, Nothing<PFN_DrvQueryFont>::Call)                               \
    X(INDEX_DrvQueryFontTree, 0, PFN_DrvQueryFontTree, Nothing<PFN_DrvQueryFontTree>::Call)                   \
    X(INDEX_DrvQueryFontData, 0, PFN_DrvQueryFontData, Nothing<PFN_DrvQueryFontData>::Call)                   \
    X(INDEX_DrvQueryAdvanceWidths, 0, PFN_DrvQueryAdvanceWidths, Nothing<PFN_DrvQueryAdvanceWidths>::Call)    \
    X(INDEX_DrvFontManagement, 0, PFN_DrvFontManagement, Nothing<PFN_DrvFontManagement>::Call)                \
    X(INDEX_DrvGetGlyphMode, 0, PFN_DrvGetGlyphMode, Nothing<PFN_DrvGetGlyphMode>::Call)                      \
    X(INDEX_DrvIcmCreateColorTransform, 0, PFN_DrvIcmCreateColorTransform,                                    \
      Nothing<PFN_DrvIcmCreateColorTransform>::Call)                                                          \
    X(INDEX_DrvIcmDeleteColorTransform, 0, PFN_DrvIcmDeleteColorTransform,                                    \
      Nothing<PFN_DrvIcmDeleteColorTransform>::Call)                                                          \
    X(INDEX_DrvQueryDeviceSupport, 0, PFN_DrvQueryDeviceSupport, Nothing<PFN_DrvQueryDeviceSupport>::Call)

// The device functions, which no plug-in hooks.
DHPDEV EnablePDEV(DEVMODEW* pdm, LPWSTR, ULONG, HSURF*, ULONG cjGdiInfo, GDIINFO* pGdiInfo, ULONG cjDevInfo,
                  DEVINFO* pDevInfo, HDEV, LPWSTR, HANDLE hDriver) {
    RenderDevice* dev = RenderDevice::Enable(pdm, hDriver, pGdiInfo, cjGdiInfo, pDevInfo, cjDevInfo);
    return dev ? dev->Handle() : nullptr;
}
void CompletePDEV(DHPDEV dhpdev, HDEV hdev) {
    if (RenderDevice* dev = RenderDevice::Of(dhpdev)) dev->Complete(hdev);
}
void DisablePDEV(DHPDEV dhpdev) {
    if (RenderDevice* dev = RenderDevice::Of(dhpdev)) RenderDevice::Disable(dev);
}
HSURF EnableSurface(DHPDEV dhpdev) {
    RenderDevice* dev = RenderDevice::Of(dhpdev);
    return dev ? reinterpret_cast<HSURF>(dev->Surface()) : nullptr;
}
// Nothing to undo here; DisablePDEV is what gives up the device.
void DisableSurface(DHPDEV) {}
// Both devices are looked up before the job moves to the new one, so an unknown handle changes
// nothing.
BOOL ResetPDEV(DHPDEV oldDevice, DHPDEV newDevice) {
    RenderDevice* from = RenderDevice::Of(oldDevice);
    RenderDevice* to = RenderDevice::Of(newDevice);
    if (!from || !to) return FALSE;
    to->TakeJob(*from);
    return TRUE;
}

// Each cast makes a wrong signature a compile error, before DdiEntry turns the function into the
// table's general pointer type.
#define W32_DEVICE_ROWS                                                                    \
    {INDEX_DrvEnablePDEV, DdiEntry(static_cast<PFN_DrvEnablePDEV>(EnablePDEV))},         \
        {INDEX_DrvCompletePDEV, DdiEntry(static_cast<PFN_DrvCompletePDEV>(CompletePDEV))}, \
        {INDEX_DrvDisablePDEV, DdiEntry(static_cast<PFN_DrvDisablePDEV>(DisablePDEV))},    \
        {INDEX_DrvEnableSurface, DdiEntry(static_cast<PFN_DrvEnableSurface>(EnableSurface))}, \
        {INDEX_DrvDisableSurface, DdiEntry(static_cast<PFN_DrvDisableSurface>(DisableSurface))}, \
        {INDEX_DrvResetPDEV, DdiEntry(static_cast<PFN_DrvResetPDEV>(ResetPDEV))},

#define W32_ENGINE_ROW(index, device, type, own) \
    {ULONG(index), DdiEntry(EngineEntry<ULONG(index), device, type, own>::Call)},
#define W32_OWN_ROW(index, device, type, own) \
    {ULONG(index), DdiEntry(OwnEntry<ULONG(index), device, type, own>::Call)},

// Not const because DRVENABLEDATA holds a plain DRVFN pointer. Callers of either table receive a
// pointer to these arrays themselves, not to a copy.
DRVFN kEngineRows[] = {W32_DEVICE_ROWS W32_CORE_ROWS(W32_ENGINE_ROW)};
DRVFN kOwnRows[] = {W32_DEVICE_ROWS W32_CORE_ROWS(W32_OWN_ROW)};

}  // namespace

const DRVENABLEDATA& EngineFunctions() {
    static const DRVENABLEDATA data{DDI_DRIVER_VERSION, ULONG(sizeof kEngineRows / sizeof kEngineRows[0]), kEngineRows};
    return data;
}

// Finds the device functions as well as the hookable ones.
PFN EngineFunction(ULONG index) {
    for (const DRVFN& row : kEngineRows)
        if (row.iFunc == index) return row.pfn;
    return nullptr;
}

const DRVENABLEDATA& CoreFunctions() {
    static const DRVENABLEDATA data{DDI_DRIVER_VERSION, ULONG(sizeof kOwnRows / sizeof kOwnRows[0]), kOwnRows};
    return data;
}

}  // namespace DrvHost

extern "C" __attribute__((visibility("default"))) BOOL DrvEnableDriver(ULONG iEngineVersion, ULONG cj,
                                                                       DRVENABLEDATA* pded) {
    // A larger structure and a newer engine version are accepted. On refusal *pded is left
    // untouched.
    if (!pded || cj < sizeof(DRVENABLEDATA) || iEngineVersion < DDI_DRIVER_VERSION) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pded = DrvHost::EngineFunctions();
    return TRUE;
}
