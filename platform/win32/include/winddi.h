// The rendering interface between the graphics engine, a printer driver core and the core's
// rendering plug-ins: the driver's function table (DRVENABLEDATA of DRVFN rows, by function
// index), the device object a plug-in is handed, and the drawing records the hooked functions
// take. Records carry the fields this system's driver core and plug-ins use; they are the
// substitute's own layout and never cross a process.
//
// How a hook finds its device: the engine's device handle (DHPDEV) of a driver-core device is
// the address of the core's DEVOBJ for it; a surface names its device in SURFOBJ::dhpdev; the
// plug-in's own device record is DEVOBJ::pdevOEM (what IPrintOemPS::EnablePDEV returned).
#pragma once

#include "wingdi.h"
#include "windef.h"

typedef ULONG FLONG;
typedef ULONG ROP4;
typedef ULONG MIX;
typedef ULONG HGLYPH;
typedef LONG FIX;  // 28.4 fixed point

struct HSURF__;
typedef HSURF__* HSURF;
struct DHSURF__;
typedef DHSURF__* DHSURF;
struct DHPDEV__;
typedef DHPDEV__* DHPDEV;
struct HDEV__;
typedef HDEV__* HDEV;

// A driver function as the table stores it; callers cast it to the function's PFN_ type below
// (a cast through this type is the one the compiler accepts without a function-type warning).
typedef void (*PFN)(void);

// Function indexes of the table.
#define INDEX_DrvEnablePDEV 0L
#define INDEX_DrvCompletePDEV 1L
#define INDEX_DrvDisablePDEV 2L
#define INDEX_DrvEnableSurface 3L
#define INDEX_DrvDisableSurface 4L
#define INDEX_DrvRealizeBrush 12L
#define INDEX_DrvStrokePath 14L
#define INDEX_DrvFillPath 15L
#define INDEX_DrvStrokeAndFillPath 16L
#define INDEX_DrvBitBlt 18L
#define INDEX_DrvCopyBits 19L
#define INDEX_DrvStretchBlt 20L
#define INDEX_DrvTextOut 23L
#define INDEX_DrvEscape 24L
#define INDEX_DrvQueryFont 26L
#define INDEX_DrvQueryFontTree 27L
#define INDEX_DrvQueryFontData 28L
#define INDEX_DrvSendPage 32L
#define INDEX_DrvStartPage 33L
#define INDEX_DrvEndDoc 34L
#define INDEX_DrvStartDoc 35L
#define INDEX_DrvGetGlyphMode 37L
#define INDEX_DrvFontManagement 47L
#define INDEX_DrvQueryAdvanceWidths 53L
#define INDEX_DrvIcmCreateColorTransform 64L
#define INDEX_DrvIcmDeleteColorTransform 65L
#define INDEX_DrvGradientFill 68L
#define INDEX_DrvStretchBltROP 69L
#define INDEX_DrvPlgBlt 70L
#define INDEX_DrvAlphaBlend 71L
#define INDEX_DrvTransparentBlt 74L
#define INDEX_DrvQueryDeviceSupport 76L
#define INDEX_LAST 89L

// One row of a driver's function table.
typedef struct _DRVFN {
    ULONG iFunc;  // INDEX_Drv*
    PFN pfn;
} DRVFN, *PDRVFN;

// A driver's (or plug-in's) function table: c rows at pdrvfn.
typedef struct _DRVENABLEDATA {
    ULONG iDriverVersion;
    ULONG c;
    DRVFN* pdrvfn;
} DRVENABLEDATA, *PDRVENABLEDATA;

// The version a rendering plug-in's EnableDriver reports.
#define PRINTER_OEMINTF_VERSION 0x00010000u

// DrvEndDoc flags.
#define ED_ABORTDOC 0x00000001u

// The device a driver core enables for one device context, as its plug-ins see it.
typedef PVOID PDEVOEM;
typedef struct _DEVOBJ {
    DWORD dwSize;
    PDEVOEM pdevOEM;     // the plug-in's device record (IPrintOemPS::EnablePDEV's answer)
    HANDLE hEngine;      // the engine's handle of the device context
    HANDLE hPrinter;     // the printer the device prints to
    HANDLE hOEM;         // the plug-in's module
    PDEVMODEW pPublicDM; // the job's public devmode, or null
    PVOID pOEMDM;        // the plug-in's private devmode section (OEM_DMEXTRAHEADER first), or null
    PVOID pDrvProcs;     // unused by this system
} DEVOBJ, *PDEVOBJ;

// The graphics capabilities a device reports when enabled (only what is asked of it here).
#define GCAPS_DONTJOURNAL 0x00002000u
typedef struct _DEVINFO {
    FLONG flGraphicsCaps;
    ULONG cFonts;
    ULONG iDitherFormat;
    ULONG cxDither;
    ULONG cyDither;
    FLONG flGraphicsCaps2;
} DEVINFO, *PDEVINFO;

// The device's geometry and resolution, as the core reports it when enabled.
typedef struct _GDIINFO {
    ULONG ulVersion;
    ULONG ulTechnology;
    ULONG ulHorzSize;  // millimetres
    ULONG ulVertSize;
    ULONG ulHorzRes;   // device units
    ULONG ulVertRes;
    ULONG cBitsPixel;
    ULONG cPlanes;
    ULONG ulLogPixelsX;
    ULONG ulLogPixelsY;
    POINTL ptlPhysOffset;
    SIZEL szlPhysSize;
} GDIINFO, *PGDIINFO;

// Surface types and bitmap formats.
#define STYPE_BITMAP 0
#define STYPE_DEVICE 1
#define BMF_1BPP 1
#define BMF_8BPP 3
#define BMF_24BPP 6
#define BMF_32BPP 7

// A drawing surface: a device surface (STYPE_DEVICE, no bits) or a bitmap in memory.
typedef struct _SURFOBJ {
    DHSURF dhsurf;
    HSURF hsurf;
    DHPDEV dhpdev;  // the device the surface belongs to (a DEVOBJ*), or null
    HDEV hdev;
    SIZEL sizlBitmap;
    ULONG cjBits;
    PVOID pvBits;
    PVOID pvScan0;  // first scan line
    LONG lDelta;    // bytes from one scan line to the next (negative when bottom-up)
    ULONG iUniq;
    ULONG iBitmapFormat;  // BMF_*
    USHORT iType;         // STYPE_*
    USHORT fjBitmap;
} SURFOBJ, *PSURFOBJ;

// Clip region: the whole target (DC_TRIVIAL) or one rectangle (DC_RECT).
#define DC_TRIVIAL 0
#define DC_RECT 1
#define DC_COMPLEX 3
typedef struct _CLIPOBJ {
    ULONG iUniq;
    RECTL rclBounds;
    BYTE iDComplexity;
    BYTE iFComplexity;
    BYTE iMode;
    BYTE fjOptions;
} CLIPOBJ, *PCLIPOBJ;

// Colour translation from a source surface's format to the target's.
#define XO_TRIVIAL 0x00000001u
typedef struct _XLATEOBJ {
    ULONG iUniq;
    FLONG flXlate;
    USHORT iSrcType;
    USHORT iDstType;
    ULONG cEntries;
    ULONG* pulXlate;
} XLATEOBJ, *PXLATEOBJ;

// A brush: a solid colour (iSolidColor) or, with iSolidColor 0xFFFFFFFF, a pattern that the driver
// realizes (DrvRealizeBrush) into its own record, kept at pvRbrush.
#define BRUSHOBJ_PATTERN 0xFFFFFFFFu
typedef struct _BRUSHOBJ {
    ULONG iSolidColor;
    PVOID pvRbrush;
    FLONG flColorType;
    SURFOBJ* psoPattern;  // the pattern's bitmap when iSolidColor is BRUSHOBJ_PATTERN
} BRUSHOBJ, *PBRUSHOBJ;

// A font as selected into the device context.
typedef struct _FONTOBJ {
    ULONG iUniq;
    ULONG iFace;
    ULONG cxMax;
    FLONG flFontType;
    ULONG_PTR iTTUniq;
    ULONG_PTR iFile;
    SIZE sizLogResPpi;
    ULONG ulStyleSize;  // em height in device units
    PVOID pvConsumer;
    PVOID pvProducer;
    LPCWSTR pwszFaceName;
} FONTOBJ, *PFONTOBJ;

// One glyph of a text run and where it goes.
typedef struct _GLYPHPOS {
    HGLYPH hg;
    PVOID pgdf;
    POINTL ptl;
} GLYPHPOS, *PGLYPHPOS;

// A run of text: the characters (pwszOrg, cGlyphs of them) and their positions.
typedef struct _STROBJ {
    ULONG cGlyphs;
    FLONG flAccel;
    ULONG ulCharInc;
    RECTL rclBkGround;
    GLYPHPOS* pgp;
    LPWSTR pwszOrg;
} STROBJ, *PSTROBJ;

typedef struct _POINTFIX {
    FIX x;
    FIX y;
} POINTFIX, *PPOINTFIX;

// A path: closed figures of straight lines through cptfx points.
#define PO_ALL_INTEGERS 0x00000004u
typedef struct _PATHOBJ {
    FLONG fl;
    ULONG cCurves;
    ULONG cptfx;
    POINTFIX* pptfx;
} PATHOBJ, *PPATHOBJ;

// Transform, line attributes, colour adjustment, blending, gradient vertices, font metrics, glyph
// data and colour spaces: passed through by the hooks, opaque here.
typedef struct _XFORMOBJ XFORMOBJ, *PXFORMOBJ;
typedef struct _LINEATTRS LINEATTRS, *PLINEATTRS;
typedef struct _COLORADJUSTMENT COLORADJUSTMENT, *PCOLORADJUSTMENT;
typedef struct _BLENDOBJ BLENDOBJ, *PBLENDOBJ;
typedef struct _TRIVERTEX TRIVERTEX, *PTRIVERTEX;
typedef struct _IFIMETRICS IFIMETRICS, *PIFIMETRICS;
typedef struct _GLYPHDATA GLYPHDATA, *PGLYPHDATA;
typedef struct tagLOGCOLORSPACEW LOGCOLORSPACEW, *LPLOGCOLORSPACEW;

// The hooked functions' types, in the order of their indexes above.
typedef BOOL (*PFN_DrvRealizeBrush)(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask,
                                    XLATEOBJ* pxlo, ULONG iHatch);
typedef BOOL (*PFN_DrvStrokePath)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                                  POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
typedef BOOL (*PFN_DrvFillPath)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                                MIX mix, FLONG flOptions);
typedef BOOL (*PFN_DrvStrokeAndFillPath)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo,
                                         BRUSHOBJ* pboStroke, LINEATTRS* plineattrs, BRUSHOBJ* pboFill,
                                         POINTL* pptlBrushOrg, MIX mixFill, FLONG flOptions);
typedef BOOL (*PFN_DrvBitBlt)(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                              RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                              ROP4 rop4);
typedef BOOL (*PFN_DrvCopyBits)(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                                POINTL* pptlSrc);
typedef BOOL (*PFN_DrvStretchBlt)(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                                  XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest,
                                  RECTL* prclSrc, POINTL* pptlMask, ULONG iMode);
typedef BOOL (*PFN_DrvTextOut)(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                               RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
typedef ULONG (*PFN_DrvEscape)(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
typedef PIFIMETRICS (*PFN_DrvQueryFont)(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid);
typedef PVOID (*PFN_DrvQueryFontTree)(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG iMode, ULONG_PTR* pid);
typedef LONG (*PFN_DrvQueryFontData)(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg, GLYPHDATA* pgd,
                                     PVOID pv, ULONG cjSize);
typedef BOOL (*PFN_DrvSendPage)(SURFOBJ* pso);
typedef BOOL (*PFN_DrvStartPage)(SURFOBJ* pso);
typedef BOOL (*PFN_DrvEndDoc)(SURFOBJ* pso, FLONG fl);
typedef BOOL (*PFN_DrvStartDoc)(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId);
typedef ULONG (*PFN_DrvGetGlyphMode)(DHPDEV dhpdev, FONTOBJ* pfo);
typedef ULONG (*PFN_DrvFontManagement)(SURFOBJ* pso, FONTOBJ* pfo, ULONG iMode, ULONG cjIn, PVOID pvIn,
                                       ULONG cjOut, PVOID pvOut);
typedef BOOL (*PFN_DrvQueryAdvanceWidths)(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH* phg, PVOID pvWidths,
                                          ULONG cGlyphs);
typedef HANDLE (*PFN_DrvIcmCreateColorTransform)(DHPDEV dhpdev, LPLOGCOLORSPACEW pLogColorSpace,
                                                 PVOID pvSourceProfile, ULONG cjSourceProfile, PVOID pvDestProfile,
                                                 ULONG cjDestProfile, PVOID pvTargetProfile, ULONG cjTargetProfile,
                                                 DWORD dwReserved);
typedef BOOL (*PFN_DrvIcmDeleteColorTransform)(DHPDEV dhpdev, HANDLE hcmXform);
typedef BOOL (*PFN_DrvGradientFill)(SURFOBJ* psoDest, CLIPOBJ* pco, XLATEOBJ* pxlo, TRIVERTEX* pVertex,
                                    ULONG nVertex, PVOID pMesh, ULONG nMesh, RECTL* prclExtents,
                                    POINTL* pptlDitherOrg, ULONG ulMode);
typedef BOOL (*PFN_DrvStretchBltROP)(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                                     XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest,
                                     RECTL* prclSrc, POINTL* pptlMask, ULONG iMode, BRUSHOBJ* pbo, DWORD rop4);
typedef BOOL (*PFN_DrvPlgBlt)(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMsk, CLIPOBJ* pco, XLATEOBJ* pxlo,
                              COLORADJUSTMENT* pca, POINTL* pptlBrushOrg, POINTFIX* pptfx, RECTL* prcl,
                              POINTL* pptl, ULONG iMode);
typedef BOOL (*PFN_DrvAlphaBlend)(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                                  RECTL* prclDest, RECTL* prclSrc, BLENDOBJ* pBlendObj);
typedef BOOL (*PFN_DrvTransparentBlt)(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                                      RECTL* prclDst, RECTL* prclSrc, ULONG iTransColor, ULONG ulReserved);
typedef BOOL (*PFN_DrvQueryDeviceSupport)(SURFOBJ* pso, XLATEOBJ* pxlo, XFORMOBJ* pxo, ULONG iType, ULONG cjIn,
                                          PVOID pvIn, ULONG cjOut, PVOID pvOut);
