// The tables of the statement reader and the keyword look-up.
#include "driver/framework/PPDStatement.h"

#include "driver/framework/PPDText.h"
#include "platform/bytes/Fnv1a.h"

#include <algorithm>

namespace PPDParser {

namespace {

// Rows in id order; the look-up sorts a copy. Columns: keyword, id, group, value kind,
// option flag, category.
const PpdKeyword kKeywordRows[CPPDStmtInfo::kRowCount] = {
    {u"*PPD-Adobe", 1, 2, 3, 0, 0},
    {u"*OpenUI", 2, 1, 2, 1, 5},
    {u"*CloseUI", 3, 1, 2, 0, 0},
    {u"*OpenGroup", 4, 1, 2, 0, 0},
    {u"*CloseGroup", 5, 1, 2, 0, 0},
    {u"*OpenSubGroup", 6, 1, 2, 0, 0},
    {u"*CloseSubGroup", 7, 1, 2, 0, 0},
    {u"*OrderDependency", 8, 1, 2, 0, 0},
    {u"*NonUIOrderDependency", 9, 1, 2, 0, 0},
    {u"*QueryOrderDependency", 10, 1, 2, 0, 0},
    {u"*UIConstraints", 11, 1, 2, 0, 0},
    {u"*NonUIConstraints", 12, 1, 2, 0, 0},
    {u"*Include", 13, 1, 3, 0, 0},
    {u"*End", 14, 1, 1, 0, 0},
    {u"*FileVersion", 15, 2, 3, 0, 0},
    {u"*FormatVersion", 16, 2, 3, 0, 0},
    {u"*LanguageEncoding", 17, 2, 2, 0, 0},
    {u"*LanguageVersion", 18, 2, 2, 0, 0},
    {u"*Manufacturer", 19, 2, 3, 0, 0},
    {u"*ModelName", 20, 2, 3, 0, 0},
    {u"*NickName", 21, 2, 3, 0, 0},
    {u"*PCFileName", 22, 2, 3, 0, 0},
    {u"*Product", 23, 2, 3, 0, 0},
    {u"*PSVersion", 24, 2, 3, 0, 0},
    {u"*ShortNickName", 25, 2, 3, 0, 0},
    {u"*ColorDevice", 26, 0, 2, 0, 0},
    {u"*DefaultColorSpace", 27, 0, 2, 0, 0},
    {u"*Extensions", 28, 0, 2, 0, 0},
    {u"*FaxSupport", 29, 0, 2, 0, 0},
    {u"*FileSystem", 30, 0, 2, 0, 0},
    {u"*?FileSystem", 31, 0, 3, 0, 0},
    {u"*LanguageLevel", 32, 0, 3, 0, 0},
    {u"*Throughput", 33, 0, 3, 0, 0},
    {u"*TTRasterizer", 34, 0, 2, 0, 0},
    {u"*?TTRasterizer", 35, 0, 3, 0, 0},
    {u"*1284Modes", 36, 0, 2, 0, 0},
    {u"*1284DeviceID", 37, 0, 3, 0, 0},
    {u"*PatchFile", 38, 0, 3, 0, 0},
    {u"*?PatchFile", 39, 0, 3, 0, 0},
    {u"*JobPatchFile", 40, 0, 5, 1, 0},
    {u"*FreeVM", 41, 0, 3, 0, 0},
    {u"*VMOption", 42, 0, 5, 1, 0},
    {u"*InstalledMemory", 43, 0, 5, 1, 2},
    {u"*DefaultInstalledMemory", 44, 0, 2, 0, 2},
    {u"*?InstalledMemory", 45, 0, 3, 0, 2},
    {u"*Reset", 46, 0, 3, 0, 0},
    {u"*Password", 47, 0, 3, 0, 0},
    {u"*ExitJamRecovery", 48, 0, 5, 1, 0},
    {u"*DefaultExitJamRecovery", 49, 0, 2, 0, 0},
    {u"*?ExitJamRecovery", 50, 0, 3, 0, 0},
    {u"*ExitServer", 51, 0, 3, 0, 0},
    {u"*SuggestedJobTimeout", 52, 0, 3, 0, 0},
    {u"*SuggestedManualFeedTimeout", 53, 0, 3, 0, 0},
    {u"*SuggestedWaitTimeout", 54, 0, 3, 0, 0},
    {u"*PrintPSErrors", 55, 0, 2, 0, 0},
    {u"*DeviceAdjustMatrix", 56, 0, 3, 0, 0},
    {u"*Protocols", 57, 0, 2, 0, 0},
    {u"*Emulators", 58, 0, 2, 0, 0},
    {u"*StartEmulator_emulatorOption", 59, 0, 2, 0, 0},
    {u"*StopEmulator_emulatorOption", 60, 0, 2, 0, 0},
    {u"*JCLBegin", 61, 0, 3, 0, 0},
    {u"*JCLToPSInterpreter", 62, 0, 3, 0, 0},
    {u"*JCLEnd", 63, 0, 3, 0, 0},
    {u"*JCLOpenUI", 64, 0, 2, 0, 0},
    {u"*JCLCloseUI", 65, 0, 2, 0, 0},
    {u"*JCLFrameBufferSize", 66, 0, 5, 1, 0},
    {u"*DefaultJCLFrameBufferSize", 67, 0, 2, 0, 0},
    {u"*?JCLFrameBufferSize", 68, 0, 3, 0, 0},
    {u"*JCLResolution", 69, 0, 3, 0, 0},
    {u"*DefaultJCLResolution", 70, 0, 2, 0, 0},
    {u"*?JCLResolution", 71, 0, 3, 0, 0},
    {u"*DefaultResolution", 72, 0, 2, 0, 5},
    {u"*Resolution", 73, 0, 5, 1, 5},
    {u"*SetResolution", 74, 0, 5, 1, 0},
    {u"*?Resolution", 75, 0, 3, 0, 5},
    {u"*Smoothing", 76, 0, 5, 1, 0},
    {u"*DefaultSmoothing", 77, 0, 2, 0, 0},
    {u"*?Smoothing", 78, 0, 3, 0, 0},
    {u"*BitsPerPixel", 79, 0, 5, 1, 0},
    {u"*DefaultBitsPerPixel", 80, 0, 2, 0, 0},
    {u"*?BitsPerPixel", 81, 0, 3, 0, 0},
    {u"*AccurateScreensSupport", 82, 0, 2, 0, 0},
    {u"*ContoneOnly", 83, 0, 2, 0, 0},
    {u"*DefaultHalftoneType", 84, 0, 2, 0, 0},
    {u"*ScreenAngle", 85, 0, 3, 0, 0},
    {u"*ScreenFreq", 86, 0, 3, 0, 0},
    {u"*DefaultScreenProc", 87, 0, 2, 0, 0},
    {u"*ResScreenFreq", 88, 0, 5, 1, 0},
    {u"*ResScreenAngle", 89, 0, 5, 1, 0},
    {u"*ScreenProc", 90, 0, 5, 1, 0},
    {u"*Transfer", 91, 0, 5, 1, 0},
    {u"*DefaultTransfer", 92, 0, 2, 0, 0},
    {u"*BlackSubstitution", 93, 0, 5, 1, 0},
    {u"*DefaultBlackSubstitution", 94, 0, 2, 0, 0},
    {u"*?BlackSubstitution", 95, 0, 3, 0, 0},
    {u"*ColorModel", 96, 0, 5, 1, 0},
    {u"*DefaultColorModel", 97, 0, 2, 0, 0},
    {u"*?ColorModel", 98, 0, 3, 0, 0},
    {u"*ColorRenderDict", 99, 0, 5, 1, 0},
    {u"*RenderingIntent", 100, 0, 2, 0, 0},
    {u"*PageDeviceName", 101, 0, 2, 0, 0},
    {u"*HalftoneName", 102, 0, 2, 0, 0},
    {u"*InputSlot", 103, 0, 5, 1, 5},
    {u"*DefaultInputSlot", 104, 0, 2, 0, 5},
    {u"*?InputSlot", 105, 0, 3, 0, 5},
    {u"*ManualFeed", 106, 0, 5, 1, 0},
    {u"*DefaultManualFeed", 107, 0, 2, 0, 0},
    {u"*?ManualFeed", 108, 0, 3, 0, 0},
    {u"*PageSize", 109, 2, 5, 1, 0},
    {u"*DefaultPageSize", 110, 2, 2, 0, 0},
    {u"*?PageSize", 111, 0, 3, 0, 0},
    {u"*PageRegion", 112, 2, 5, 1, 0},
    {u"*DefaultPageRegion", 113, 2, 2, 0, 0},
    {u"*MediaType", 114, 0, 5, 1, 5},
    {u"*DefaultMediaType", 115, 0, 2, 0, 5},
    {u"*?MediaType", 116, 0, 3, 0, 5},
    {u"*MediaColor", 117, 0, 5, 1, 0},
    {u"*DefaultMediaColor", 118, 0, 2, 0, 0},
    {u"*?MediaColor", 119, 0, 3, 0, 0},
    {u"*MediaWeight", 120, 0, 5, 1, 0},
    {u"*DefaultMediaWeight", 121, 0, 2, 0, 0},
    {u"*?MediaWeight", 122, 0, 3, 0, 0},
    {u"*ImageableArea", 123, 2, 5, 1, 0},
    {u"*DefaultImageableArea", 124, 2, 2, 0, 0},
    {u"*?ImageableArea", 125, 0, 3, 0, 0},
    {u"*PaperDimension", 126, 2, 5, 1, 0},
    {u"*DefaultPaperDimension", 127, 2, 2, 0, 0},
    {u"*RequiresPageRegion", 128, 0, 2, 1, 0},
    {u"*LandscapeOrientation", 129, 0, 2, 0, 0},
    {u"*CustomPageSize", 130, 0, 5, 1, 0},
    {u"*ParamCustomPageSize", 131, 0, 2, 1, 0},
    {u"*MaxMediaWidth", 132, 0, 3, 0, 0},
    {u"*MaxMediaHeight", 133, 0, 3, 0, 0},
    {u"*?CurrentMediaWidth", 134, 0, 3, 0, 0},
    {u"*?CurrentMediaHeight", 135, 0, 3, 0, 0},
    {u"*CenterRegistered", 136, 0, 2, 1, 0},
    {u"*LeadingEdge", 137, 0, 5, 1, 5},
    {u"*DefaultLeadingEdge", 138, 0, 2, 0, 5},
    {u"*HWMargins", 139, 0, 2, 0, 0},
    {u"*UseHWMargins", 140, 0, 5, 1, 5},
    {u"*DefaultUseHWMargins", 141, 0, 2, 0, 5},
    {u"*OutputBin", 142, 0, 5, 1, 5},
    {u"*DefaultOutputBin", 143, 0, 2, 0, 5},
    {u"*?OutputBin", 144, 0, 3, 0, 5},
    {u"*OutputOrder", 145, 0, 5, 1, 0},
    {u"*DefaultOutputOrder", 146, 0, 2, 0, 0},
    {u"*?OutputOrder", 147, 0, 3, 0, 0},
    {u"*PageStackOrder", 148, 0, 2, 1, 0},
    {u"*TraySwitch", 149, 0, 5, 1, 0},
    {u"*DefaultTraySwitch", 150, 0, 2, 0, 0},
    {u"*?TraySwitch", 151, 0, 3, 0, 0},
    {u"*Signature", 152, 0, 5, 1, 0},
    {u"*DefaultSignature", 153, 0, 2, 0, 0},
    {u"*?Signature", 154, 0, 3, 0, 0},
    {u"*Duplex", 155, 0, 5, 1, 5},
    {u"*DefaultDuplex", 156, 0, 2, 0, 5},
    {u"*?Duplex", 157, 0, 3, 0, 5},
    {u"*OutputMode", 158, 0, 5, 1, 0},
    {u"*DefaultOutputMode", 159, 0, 2, 0, 0},
    {u"*?OutputMode", 160, 0, 3, 0, 0},
    {u"*Collate", 161, 0, 5, 1, 5},
    {u"*DefaultCollate", 162, 0, 2, 0, 5},
    {u"*?Collate", 163, 0, 3, 0, 5},
    {u"*FoldType", 164, 0, 5, 1, 0},
    {u"*DefaultFoldType", 165, 0, 2, 0, 0},
    {u"*?FoldType", 166, 0, 3, 0, 0},
    {u"*FoldWhen", 167, 0, 5, 1, 0},
    {u"*DefaultFoldWhen", 168, 0, 2, 0, 0},
    {u"*?FoldWhen", 169, 0, 3, 0, 0},
    {u"*Sorter", 170, 0, 5, 1, 0},
    {u"*DefaultSorter", 171, 0, 2, 0, 0},
    {u"*?Sorter", 172, 0, 3, 0, 0},
    {u"*StapleLocation", 173, 0, 5, 1, 0},
    {u"*DefaultStapleLocation", 174, 0, 2, 0, 0},
    {u"*?StapleLocation", 175, 0, 3, 0, 0},
    {u"*StapleX", 176, 0, 5, 1, 0},
    {u"*DefaultStapleX", 177, 0, 2, 0, 0},
    {u"*?StapleX", 178, 0, 3, 0, 0},
    {u"*StapleY", 179, 0, 5, 1, 0},
    {u"*DefaultStapleY", 180, 0, 2, 0, 0},
    {u"*?StapleY", 181, 0, 3, 0, 0},
    {u"*StapleWhen", 182, 0, 5, 1, 0},
    {u"*DefaultStapleWhen", 183, 0, 2, 0, 0},
    {u"*?StapleWhen", 184, 0, 3, 0, 0},
    {u"*StapleOrientation", 185, 0, 5, 1, 0},
    {u"*DefaultStapleOrientation", 186, 0, 2, 0, 0},
    {u"*?StapleOrientation", 187, 0, 3, 0, 0},
    {u"*BindEdge", 188, 0, 5, 1, 0},
    {u"*DefaultBindEdge", 189, 0, 2, 0, 0},
    {u"*?BindEdge", 190, 0, 3, 0, 0},
    {u"*BindType", 191, 0, 5, 1, 0},
    {u"*DefaultBindType", 192, 0, 2, 0, 0},
    {u"*?BindType", 193, 0, 3, 0, 0},
    {u"*BindColor", 194, 0, 5, 1, 0},
    {u"*DefaultBindColor", 195, 0, 2, 0, 0},
    {u"*?BindColor", 196, 0, 3, 0, 0},
    {u"*BindWhen", 197, 0, 5, 1, 0},
    {u"*DefaultBindWhen", 198, 0, 2, 0, 0},
    {u"*?BindWhen", 199, 0, 3, 0, 0},
    {u"*Booklet", 200, 0, 5, 1, 0},
    {u"*DefaultBooklet", 201, 0, 2, 0, 0},
    {u"*?Booklet", 202, 0, 3, 0, 0},
    {u"*Slipsheet", 203, 0, 5, 1, 0},
    {u"*DefaultSlipsheet", 204, 0, 2, 0, 0},
    {u"*?Slipsheet", 205, 0, 3, 0, 0},
    {u"*InsertSheet", 206, 0, 5, 1, 0},
    {u"*DefaultInsertSheet", 207, 0, 2, 0, 0},
    {u"*?InsertSheet", 208, 0, 3, 0, 0},
    {u"*Jog", 209, 0, 5, 1, 0},
    {u"*DefaultJog", 210, 0, 2, 0, 0},
    {u"*?Jog", 211, 0, 3, 0, 0},
    {u"*MirrorPrint", 212, 0, 5, 1, 0},
    {u"*DefaultMirrorPrint", 213, 0, 2, 0, 0},
    {u"*?MirrorPrint", 214, 0, 3, 0, 0},
    {u"*NegativePrint", 215, 0, 5, 1, 0},
    {u"*DefaultNegativePrint", 216, 0, 2, 0, 0},
    {u"*?NegativePrint", 217, 0, 3, 0, 0},
    {u"*AdvanceMedia", 218, 0, 5, 1, 0},
    {u"*DefaultAdvanceMedia", 219, 0, 2, 0, 0},
    {u"*?AdvanceMedia", 220, 0, 3, 0, 0},
    {u"*CutMedia", 221, 0, 5, 1, 0},
    {u"*DefaultCutMedia", 222, 0, 2, 0, 0},
    {u"*?CutMedia", 223, 0, 3, 0, 0},
    {u"*ReferencePunch", 224, 0, 2, 1, 0},
    {u"*FDirSize", 225, 0, 2, 0, 0},
    {u"*FCacheSize", 226, 0, 2, 1, 0},
    {u"*Font", 227, 0, 2, 1, 0},
    {u"*DefaultFont", 228, 0, 2, 0, 0},
    {u"*?FontList", 229, 0, 3, 0, 0},
    {u"*?FontQuery", 230, 0, 3, 0, 0},
    {u"*PrinterError", 231, 0, 3, 0, 0},
    {u"*Status", 232, 0, 3, 0, 0},
    {u"*Source", 233, 0, 3, 0, 0},
    {u"*Message", 234, 0, 3, 0, 0},
    {u"*DefaultColorSep", 235, 0, 2, 0, 0},
    {u"*ColorSepScreenFreq", 236, 0, 5, 1, 0},
    {u"*ColorSepScreenAngle", 237, 0, 5, 1, 0},
    {u"*ColorSepScreenProc", 238, 0, 5, 1, 0},
    {u"*ColorSepTransfer", 239, 0, 5, 1, 0},
    {u"*CustomCMYK", 240, 0, 5, 1, 0},
    {u"*InkName", 241, 0, 2, 0, 0},
    {u"*Separations", 242, 0, 5, 1, 0},
    {u"*DefaultSeparations", 243, 0, 2, 0, 0},
    {u"*?Separations", 244, 0, 3, 0, 0},
    {u"*SymbolLength", 245, 1, 2, 1, 0},
    {u"*SymbolValue", 246, 1, 5, 1, 0},
    {u"*SymbolEnd", 247, 1, 2, 0, 0},
    {u"*NOXKey", 248, 1, 6, 0, 0},
    {u"*NOXKeyAttribute", 249, 1, 6, 0, 0},
    {u"*NOXValue", 250, 1, 6, 0, 0},
    {u"*NOXLocal", 251, 1, 6, 0, 0},
    {u"*NOXEScope", 252, 1, 6, 0, 0},
    {u"*NOXFlags", 253, 1, 6, 0, 7},
    {u"*NOXGroup", 254, 1, 6, 0, 7},
    {u"*NXShortcut", 257, 1, 6, 0, 0},
    {u"*NOXRange", 258, 1, 7, 1, 6},
    {u"*Range", 258, 1, 7, 1, 0},
    {u"*NOXUnitRange", 259, 1, 7, 1, 6},
    {u"*UnitRange", 259, 1, 7, 1, 0},
    {u"*NOXFloatRange", 260, 1, 7, 1, 6},
    {u"*FloatRange", 260, 1, 7, 1, 0},
    {u"*NOXJobNote", 261, 1, 2, 1, 6},
    {u"*JobNote", 261, 1, 2, 1, 0},
    {u"*StringSoup", 266, 1, 2, 1, 0},
    {u"*MixedMedia", 267, 1, 2, 1, 0},
    {u"*UIActions", 268, 1, 2, 0, 0},
    {u"*NOXDakGroup", 269, 1, 6, 0, 7},
    {u"*NOXDakCSM_Job", 270, 1, 6, 0, 7},
    {u"*NOXDakCSM_Surface", 271, 1, 6, 0, 7},
    {u"*NOXDakCSM_ContentBox", 272, 1, 6, 0, 7},
    {u"*NOXDakParent", 273, 1, 6, 0, 7},
    {u"*UIProxy", 274, 1, 2, 0, 0},

    {u"", 0, 0, 0, 0, 0},
    {u"", 0, 0, 0, 0, 0},
    {u"", 0, 0, 0, 0, 0},
};

// The keyword table ends in three empty rows, and this count leaves them out of both the sort and
// the index. It holds only while exactly three empty rows close the table: with fewer, the last
// real keywords would stay unsorted and Find would miss them. A new keyword therefore goes above
// the empty rows, with kRowCount raised to match.
constexpr int kKnownKeywords = CPPDStmtInfo::kRowCount - 3;

// A keyword's hash with A to Z folded, so that spellings that differ in case meet.
size_t FoldedHash(std::u16string_view keyword) {
    // Find relies on this folding agreeing with CompareFoldedAscii: two spellings that compare
    // equal must also hash alike, or the search would start at the wrong bucket and miss a keyword
    // that is present. For example, "*pagesize" and "*PageSize" must give one hash. The 32-bit
    // result is widened to size_t only to serve as a bucket number.
    return w32bytes::Fnv1a<uint32_t>(keyword, FoldAscii);
}

// The rows sorted (the empty rows stay last), and an index over them: statements are looked up
// once each, which makes the look-up the reader's most frequent step. Made once; function-local
// statics start safely under concurrent first use.
struct SortedKeywords {
    // The mask kBuckets - 1 replaces a division and keeps the low ten bits, which is correct only
    // for a power of two. The size must also stay above kKnownKeywords, because both probe loops
    // end on an empty bucket. With 272 keywords listed, roughly a quarter of the buckets are
    // taken, so runs of occupied buckets stay short.
    static constexpr size_t kBuckets = 1024;  // a power of two, well above the keyword count
    PpdKeyword rows[CPPDStmtInfo::kRowCount];
    // Each entry points into this object's own rows array, and null marks a free bucket. A copy of
    // the object would still point into the rows of the original, so it is handed out by reference
    // only.
    const PpdKeyword* buckets[kBuckets] = {};

    // The order of the steps matters: copy, sort, then index. The buckets hold addresses of array
    // slots, so a sort after the indexing would leave them pointing at slots that now hold other
    // keywords.
    SortedKeywords() {
        // All rows are copied, the empty ones included, so that the array handed out by Rows() is
        // filled to its full length.
        std::copy(std::begin(kKeywordRows), std::end(kKeywordRows), rows);
        // Find does not depend on this order, since it goes through the buckets; the sort serves
        // those who walk the array from Rows(). The range stops at kKnownKeywords, which keeps the
        // empty rows behind the real ones.
        std::sort(rows, rows + kKnownKeywords, [](const PpdKeyword& a, const PpdKeyword& b) {
            // The order ignores ASCII case, as Find does. No keyword in the table appears twice,
            // so it does not matter that std::sort leaves the order of equal elements open.
            return CompareFoldedAscii(a.keyword, b.keyword) < 0;
        });
        // Empty rows get no bucket, so Find can never return one of them.
        for (int i = 0; i < kKnownKeywords; ++i) {
            // This is the preferred bucket. A hash of 0x12345678, for instance, gives 0x278, which
            // is bucket 632.
            size_t at = FoldedHash(rows[i].keyword) & (kBuckets - 1);
            // On a collision the keyword moves to the next free bucket, and the mask wraps from
            // 1023 back to 0. The loop ends because there are more buckets than keywords.
            while (buckets[at])
                at = (at + 1) & (kBuckets - 1);
            buckets[at] = &rows[i];
        }
    }

    // The keyword has to be given whole, with its leading asterisk and nothing after it; only
    // ASCII case is ignored. "*pagesize" finds the row of "*PageSize", while "PageSize" finds
    // none. The view is read during the call and not kept.
    const PpdKeyword* Find(std::u16string_view keyword) const {
        // The probe must take the same steps as the constructor: same start, same stride, same
        // wrap. An empty bucket proves the keyword absent, because it would have been stored there
        // at the latest. That proof holds because entries are never removed after the index is
        // built.
        for (size_t at = FoldedHash(keyword) & (kBuckets - 1); buckets[at]; at = (at + 1) & (kBuckets - 1)) {
            // Sharing a bucket run does not mean sharing a name, since different keywords can meet
            // there, so the text itself decides.
            if (CompareFoldedAscii(buckets[at]->keyword, keyword) == 0)
                return buckets[at];
        }
        return nullptr;
    }
};

const SortedKeywords& Sorted() {
    // The constructor runs on the first call, and later calls only read the finished object. As it
    // is const and has no state that changes during a search, callers on several threads need no
    // lock of their own.
    static const SortedKeywords sorted;
    return sorted;
}

}  // namespace

// The result points into the shared sorted copy, so the caller must not free it, and it is null
// for an unknown keyword. An id does not always name one row: "*NOXRange" and "*Range" both carry
// 258 but differ in category, 6 against 0.
const PpdKeyword* CPPDStmtInfo::Find(std::u16string_view keyword) { return Sorted().Find(keyword); }

// The array has kRowCount entries in keyword order, not id order, so an id cannot be used as an
// index. The empty rows are part of it and come last. Pointers returned by Find lie in this same
// array.
const PpdKeyword* CPPDStmtInfo::Rows() { return Sorted().rows; }

// Each row pairs a marked spelling with its plain one, so that "*%PS_PageSize" corresponds to
// "*PageSize". Some rows overlap, such as "*%PS_Default" and "*%PS_". Putting the second string in
// place of the first gives "*DefaultPageSize" from "*%PS_DefaultPageSize" by either row, and both
// carry the same number. A new pair of this kind should keep that agreement. The rows from
// "*%Range" to "*%MixedMedia" lead to full keywords of the table above.
const PpdExtensionPrefix PpdExtensionPrefixTable[kExtensionPrefixCount] = {
    {u"*%PS_Default", u"*Default", 4},
    {u"*%PS_", u"*", 4},
    {u"*%DM_Default", u"*Default", 4},
    {u"*%DM_", u"*", 4},
    {u"*%NOXUI_", u"*", 6},
    {u"*%NOXUI_Default", u"*Default", 6},
    {u"*%NOXNONUI_", u"*", 7},
    {u"*%NOXNONUI_Default", u"*Default", 7},
    {u"*%Range", u"*Range", 0},
    {u"*%UnitRange", u"*UnitRange", 0},
    {u"*%FloatRange", u"*FloatRange", 0},
    {u"*%JobNote", u"*JobNote", 0},
    {u"*%MixedMedia", u"*MixedMedia", 0},
    {u"*%NOXDefault", u"*Default", 0},
};

// The first prefix also covers the NOX rows of the extension table, so one keyword, such as
// "*%NOXUI_Duplex", can match in both tables. The two prefixes here exclude each other, as they
// differ in the character after the N.
const WCHAR* const PpdMakerKeywordPrefixTable[kMakerKeywordPrefixCount] = {u"*%NOX", u"*%NX"};

// The first number alone does not identify a row: SimpChinese and TradChinese share 0x04 and are
// told apart by the second number, 2 against 1, and by the tag.
const PpdLanguage PpdLanguageTable[kLanguageCount] = {
    {u"English", 0x09, 1, u"en"},
    {u"French", 0x0C, 1, u"fr"},
    {u"Italian", 0x10, 1, u"it"},
    {u"German", 0x07, 1, u"de"},
    {u"Spanish", 0x0A, 1, u"es"},
    {u"Portuguese", 0x16, 1, u"pt_br"},
    {u"Dutch", 0x13, 1, u"nl"},
    {u"Japanese", 0x11, 1, u"ja"},
    {u"SimpChinese", 0x04, 2, u"zh_hans"},
    {u"TradChinese", 0x04, 1, u"zh_hant"},
    {u"Danish", 0x06, 1, u"da"},
    {u"Finnish", 0x0B, 1, u"fi"},
    {u"Norwegian", 0x14, 1, u"no"},
    {u"Swedish", 0x1D, 1, u"sv"},
    {u"Russian", 0x19, 1, u"ru"},
    {u"Turkish", 0x1F, 1, u"tr"},
    {u"Polish", 0x15, 1, u"pl"},
};

// Only the name column is searched, so "german" finds a row but the tag "de" does not. The result
// points into the static table.
const PpdLanguage* FindPpdLanguage(std::u16string_view name) {
    for (const PpdLanguage& language : PpdLanguageTable) {
        // The whole name must match apart from ASCII case; a name with anything added, such as a
        // trailing blank, is not found.
        if (CompareFoldedAscii(language.name, name) == 0)
            return &language;
    }
    return nullptr;
}

// The length counts the asterisk: "*DefaultPageSize" gives kPrefixDefault and 8, which leaves
// "PageSize". To look the rest up with Find, the caller has to put an asterisk back in front. The
// pointer is written on every path and must not be null.
int PrefixClassOf(std::u16string_view keyword, size_t* prefixLength) {
    // The two arrays run in parallel, and the loop bound of 3 has to grow with them. The prefixes
    // differ in their second character, so at most one can match and their order is free.
    static constexpr std::u16string_view kPrefixes[] = {u"*?", u"*Default", u"*Param"};
    static constexpr int kClasses[] = {kPrefixQuery, kPrefixDefault, kPrefixParam};
    for (int i = 0; i < 3; ++i) {
        // This is a plain text test that respects case and does not ask whether the rest is a
        // known keyword. "*DefaultFont" is classed as a default just as "*DefaultAnything" would
        // be.
        if (keyword.starts_with(kPrefixes[i])) {
            *prefixLength = kPrefixes[i].size();
            return kClasses[i];
        }
    }
    *prefixLength = 0;
    // With a length of 0 nothing is cut off, so here the remaining text still has its asterisk,
    // unlike in the matched cases.
    return kPrefixNone;
}

}  // namespace PPDParser
