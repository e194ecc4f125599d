// The drawing functions the plug-in hooks: each passes the call to the core's own function of
// the same index (the escape and the start of the document look at it first). A device without
// the plug-in's record answers 0.
#include "Escapes.h"
#include "driver/render/OemPDev.h"

namespace {

// Looks up the core's saved function for index and casts it back to its real type. The cast is
// unchecked, so Fn and index must name the same DDI function; a mismatched pair would compile and
// then call with the wrong signature.
template <class Fn>
Fn Own(OemPDev* pdev, ULONG index) {
    // Null has two causes here, a device without a record and a core table without an entry for
    // the index, and PASS_THROUGH answers 0 for both.
    return pdev ? reinterpret_cast<Fn>(pdev->DriverFunction(index)) : nullptr;
}

// The core's function for the surface's (or device's) record, called with the same arguments.
#define PASS_THROUGH(type, index, device, ...)                    \
    do {                                                          \
        const auto own = Own<type>(OemPDev::Of(device), index);   \
        return own ? own(__VA_ARGS__) : 0;                        \
    } while (0)

// The macro's third argument only picks the record, and what follows it is the argument list for
// the core, which is why trg stands there twice. The source and mask surfaces are passed on
// without a look at their device.
BOOL OemBitBlt(SURFOBJ* trg, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* rcTrg,
               POINTL* ptSrc, POINTL* ptMask, BRUSHOBJ* brush, POINTL* ptBrush, ROP4 rop4) {
    PASS_THROUGH(PFN_DrvBitBlt, INDEX_DrvBitBlt, trg, trg, src, mask, clip, xlate, rcTrg, ptSrc, ptMask, brush,
                 ptBrush, rop4);
}

// The surface that picks the record is not the first argument here: OemPDev::Of has no form for a
// BRUSHOBJ, so target is used for the lookup and then takes its own place after brush in the call.
BOOL OemRealizeBrush(BRUSHOBJ* brush, SURFOBJ* target, SURFOBJ* pattern, SURFOBJ* mask, XLATEOBJ* xlate,
                     ULONG hatch) {
    PASS_THROUGH(PFN_DrvRealizeBrush, INDEX_DrvRealizeBrush, target, brush, target, pattern, mask, xlate, hatch);
}

// The destination decides. A dst with a null dhpdev has no record, so the copy answers FALSE even
// when src belongs to the plug-in's device.
BOOL OemCopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* rcDst, POINTL* ptSrc) {
    PASS_THROUGH(PFN_DrvCopyBits, INDEX_DrvCopyBits, dst, dst, src, clip, xlate, rcDst, ptSrc);
}

BOOL OemStretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                   COLORADJUSTMENT* ca, POINTL* ptHT, RECTL* rcDst, RECTL* rcSrc, POINTL* ptMask, ULONG mode) {
    PASS_THROUGH(PFN_DrvStretchBlt, INDEX_DrvStretchBlt, dst, dst, src, mask, clip, xlate, ca, ptHT, rcDst, rcSrc,
                 ptMask, mode);
}

// Takes brush and rop4 on top of what OemStretchBlt takes and looks up its own index. When the
// core has DrvStretchBlt but not this function, the answer is FALSE; there is no fallback to the
// simpler call.
BOOL OemStretchBltROP(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                      COLORADJUSTMENT* ca, POINTL* ptHT, RECTL* rcDst, RECTL* rcSrc, POINTL* ptMask, ULONG mode,
                      BRUSHOBJ* brush, DWORD rop4) {
    PASS_THROUGH(PFN_DrvStretchBltROP, INDEX_DrvStretchBltROP, dst, dst, src, mask, clip, xlate, ca, ptHT, rcDst,
                 rcSrc, ptMask, mode, brush, rop4);
}

BOOL OemPlgBlt(SURFOBJ* trg, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate, COLORADJUSTMENT* ca,
               POINTL* ptBrush, POINTFIX* ptfx, RECTL* rc, POINTL* pt, ULONG mode) {
    PASS_THROUGH(PFN_DrvPlgBlt, INDEX_DrvPlgBlt, trg, trg, src, mask, clip, xlate, ca, ptBrush, ptfx, rc, pt, mode);
}

BOOL OemTransparentBlt(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* rcDst, RECTL* rcSrc,
                       ULONG transColor, ULONG reserved) {
    PASS_THROUGH(PFN_DrvTransparentBlt, INDEX_DrvTransparentBlt, dst, dst, src, clip, xlate, rcDst, rcSrc,
                 transColor, reserved);
}

BOOL OemAlphaBlend(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* rcDst, RECTL* rcSrc,
                   BLENDOBJ* blend) {
    PASS_THROUGH(PFN_DrvAlphaBlend, INDEX_DrvAlphaBlend, dst, dst, src, clip, xlate, rcDst, rcSrc, blend);
}

// The layout of mesh depends on mode (triangles or rectangles), so it stays an untyped pointer and
// must travel together with nMesh and mode unchanged.
BOOL OemGradientFill(SURFOBJ* dst, CLIPOBJ* clip, XLATEOBJ* xlate, TRIVERTEX* vertex, ULONG nVertex, PVOID mesh,
                     ULONG nMesh, RECTL* extents, POINTL* ptDither, ULONG mode) {
    PASS_THROUGH(PFN_DrvGradientFill, INDEX_DrvGradientFill, dst, dst, clip, xlate, vertex, nVertex, mesh, nMesh,
                 extents, ptDither, mode);
}

// rcExtra and rcOpaque share a type, and so do fore and opaque, so the compiler would not notice
// two of them swapped in the pass-on list. Their order has to follow PFN_DrvTextOut.
BOOL OemTextOut(SURFOBJ* so, STROBJ* str, FONTOBJ* font, CLIPOBJ* clip, RECTL* rcExtra, RECTL* rcOpaque,
                BRUSHOBJ* fore, BRUSHOBJ* opaque, POINTL* ptOrg, MIX mix) {
    PASS_THROUGH(PFN_DrvTextOut, INDEX_DrvTextOut, so, so, str, font, clip, rcExtra, rcOpaque, fore, opaque, ptOrg,
                 mix);
}

BOOL OemStrokePath(SURFOBJ* so, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* brush, POINTL* ptBrush,
                   LINEATTRS* line, MIX mix) {
    PASS_THROUGH(PFN_DrvStrokePath, INDEX_DrvStrokePath, so, so, path, clip, xform, brush, ptBrush, line, mix);
}

BOOL OemFillPath(SURFOBJ* so, PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* ptBrush, MIX mix,
                 FLONG options) {
    PASS_THROUGH(PFN_DrvFillPath, INDEX_DrvFillPath, so, so, path, clip, brush, ptBrush, mix, options);
}

// Stroke and fill go to the core as one call. If the core lacks it the answer is FALSE, without a
// try at the separate stroke and fill functions.
BOOL OemStrokeAndFillPath(SURFOBJ* so, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* stroke,
                          LINEATTRS* line, BRUSHOBJ* fill, POINTL* ptBrush, MIX mixFill, FLONG options) {
    PASS_THROUGH(PFN_DrvStrokeAndFillPath, INDEX_DrvStrokeAndFillPath, so, so, path, clip, xform, stroke, line,
                 fill, ptBrush, mixFill, options);
}

// Leaves the record's page count alone; that moves through OemPDev::NextPage and TakeJobFrom.
BOOL OemStartPage(SURFOBJ* so) {
    PASS_THROUGH(PFN_DrvStartPage, INDEX_DrvStartPage, so, so);
}

BOOL OemSendPage(SURFOBJ* so) {
    PASS_THROUGH(PFN_DrvSendPage, INDEX_DrvSendPage, so, so);
}

// Does no PASS_THROUGH of its own, because OEMEscape already hands codes that are not private to
// the core's DrvEscape. Passing on here as well would run such an escape twice.
ULONG OemEscapeHook(SURFOBJ* so, ULONG code, ULONG sizeIn, PVOID in, ULONG sizeOut, PVOID out) {
    return OEMEscape(so, code, sizeIn, in, sizeOut, out);
}

// Saves the name before the core's DrvStartDoc runs, so the record has it even when that call
// fails or the core has no such function. The record keeps its own copy, so documentName need not
// outlive the call. An empty but non-null name does replace the earlier one.
BOOL OemStartDoc(SURFOBJ* so, LPWSTR documentName, DWORD jobId) {
    // The name is kept for the job header; a start without one keeps the earlier name.
    if (OemPDev* pdev = OemPDev::Of(so); pdev && documentName)
        pdev->SetDocumentName(documentName);
    PASS_THROUGH(PFN_DrvStartDoc, INDEX_DrvStartDoc, so, so, documentName, jobId);
}

// The document name and the job record stay in the device's record after the end; nothing is reset
// here.
BOOL OemEndDoc(SURFOBJ* so, FLONG flags) {
    PASS_THROUGH(PFN_DrvEndDoc, INDEX_DrvEndDoc, so, so, flags);
}

// The font queries get a device handle instead of a surface. OemPDev::Of treats the handle as the
// core's PDEVOBJ and reads pdevOEM from it, so it must really be one. Without a core function the
// caller gets a null pointer, since the macro's literal 0 is a null pointer constant.
PIFIMETRICS OemQueryFont(DHPDEV device, ULONG_PTR file, ULONG face, ULONG_PTR* id) {
    PASS_THROUGH(PFN_DrvQueryFont, INDEX_DrvQueryFont, device, device, file, face, id);
}

PVOID OemQueryFontTree(DHPDEV device, ULONG_PTR file, ULONG face, ULONG mode, ULONG_PTR* id) {
    PASS_THROUGH(PFN_DrvQueryFontTree, INDEX_DrvQueryFontTree, device, device, file, face, mode, id);
}

LONG OemQueryFontData(DHPDEV device, FONTOBJ* font, ULONG mode, HGLYPH glyph, GLYPHDATA* data, PVOID buffer,
                      ULONG size) {
    PASS_THROUGH(PFN_DrvQueryFontData, INDEX_DrvQueryFontData, device, device, font, mode, glyph, data, buffer,
                 size);
}

BOOL OemQueryAdvanceWidths(DHPDEV device, FONTOBJ* font, ULONG mode, HGLYPH* glyphs, PVOID widths, ULONG count) {
    PASS_THROUGH(PFN_DrvQueryAdvanceWidths, INDEX_DrvQueryAdvanceWidths, device, device, font, mode, glyphs, widths,
                 count);
}

// Unlike the font queries around it, this one is handed a surface, so the record is reached
// through so->dhpdev, and a null so ends in the answer 0.
ULONG OemFontManagement(SURFOBJ* so, FONTOBJ* font, ULONG mode, ULONG sizeIn, PVOID in, ULONG sizeOut, PVOID out) {
    PASS_THROUGH(PFN_DrvFontManagement, INDEX_DrvFontManagement, so, so, font, mode, sizeIn, in, sizeOut, out);
}

ULONG OemGetGlyphMode(DHPDEV device, FONTOBJ* font) {
    PASS_THROUGH(PFN_DrvGetGlyphMode, INDEX_DrvGetGlyphMode, device, device, font);
}

// The transform handle is the core's own and goes back to the caller as it is. The plug-in keeps
// no copy, so the matching delete has to reach the same core through OemIcmDeleteColorTransform.
HANDLE OemIcmCreateColorTransform(DHPDEV device, LPLOGCOLORSPACEW colorSpace, PVOID source, ULONG sourceSize,
                                  PVOID dest, ULONG destSize, PVOID target, ULONG targetSize, DWORD reserved) {
    PASS_THROUGH(PFN_DrvIcmCreateColorTransform, INDEX_DrvIcmCreateColorTransform, device, device, colorSpace,
                 source, sourceSize, dest, destSize, target, targetSize, reserved);
}

BOOL OemIcmDeleteColorTransform(DHPDEV device, HANDLE transform) {
    PASS_THROUGH(PFN_DrvIcmDeleteColorTransform, INDEX_DrvIcmDeleteColorTransform, device, device, transform);
}

BOOL OemQueryDeviceSupport(SURFOBJ* so, XLATEOBJ* xlate, XFORMOBJ* xform, ULONG type, ULONG sizeIn, PVOID in,
                           ULONG sizeOut, PVOID out) {
    PASS_THROUGH(PFN_DrvQueryDeviceSupport, INDEX_DrvQueryDeviceSupport, so, so, xlate, xform, type, sizeIn, in,
                 sizeOut, out);
}

#undef PASS_THROUGH

// Erases the signature so that differently typed functions fit one table column. Nothing checks
// the match afterwards: the parameters and return type of a function must be those of the DDI
// function whose index stands beside it in kHooks.
template <class Fn>
PFN AsPfn(Fn fn) {
    return reinterpret_cast<PFN>(fn);
}

// The rows follow the order of OemPDev::kHookIndexes. A new hook needs a row here, an entry there
// and a higher kHookCount: without the entry DriverFunction finds nothing and the hook answers 0,
// and with a count larger than the rows given, the rest would be zero-filled and still be handed
// to the core.
const DRVFN kHooks[OemPDev::kHookCount] = {
    {INDEX_DrvBitBlt, AsPfn(&OemBitBlt)},
    {INDEX_DrvRealizeBrush, AsPfn(&OemRealizeBrush)},
    {INDEX_DrvCopyBits, AsPfn(&OemCopyBits)},
    {INDEX_DrvStretchBlt, AsPfn(&OemStretchBlt)},
    {INDEX_DrvStretchBltROP, AsPfn(&OemStretchBltROP)},
    {INDEX_DrvPlgBlt, AsPfn(&OemPlgBlt)},
    {INDEX_DrvTransparentBlt, AsPfn(&OemTransparentBlt)},
    {INDEX_DrvAlphaBlend, AsPfn(&OemAlphaBlend)},
    {INDEX_DrvGradientFill, AsPfn(&OemGradientFill)},
    {INDEX_DrvTextOut, AsPfn(&OemTextOut)},
    {INDEX_DrvStrokePath, AsPfn(&OemStrokePath)},
    {INDEX_DrvFillPath, AsPfn(&OemFillPath)},
    {INDEX_DrvStrokeAndFillPath, AsPfn(&OemStrokeAndFillPath)},
    {INDEX_DrvStartPage, AsPfn(&OemStartPage)},
    {INDEX_DrvSendPage, AsPfn(&OemSendPage)},
    {INDEX_DrvEscape, AsPfn(&OemEscapeHook)},
    {INDEX_DrvStartDoc, AsPfn(&OemStartDoc)},
    {INDEX_DrvEndDoc, AsPfn(&OemEndDoc)},
    {INDEX_DrvQueryFont, AsPfn(&OemQueryFont)},
    {INDEX_DrvQueryFontTree, AsPfn(&OemQueryFontTree)},
    {INDEX_DrvQueryFontData, AsPfn(&OemQueryFontData)},
    {INDEX_DrvQueryAdvanceWidths, AsPfn(&OemQueryAdvanceWidths)},
    {INDEX_DrvFontManagement, AsPfn(&OemFontManagement)},
    {INDEX_DrvGetGlyphMode, AsPfn(&OemGetGlyphMode)},
    {INDEX_DrvIcmCreateColorTransform, AsPfn(&OemIcmCreateColorTransform)},
    {INDEX_DrvIcmDeleteColorTransform, AsPfn(&OemIcmDeleteColorTransform)},
    {INDEX_DrvQueryDeviceSupport, AsPfn(&OemQueryDeviceSupport)},
};

}  // namespace

// The table is static, so the pointer stays good while the module is loaded and the caller must
// not free it.
const DRVFN* OemHookTable() {
    return kHooks;
}
