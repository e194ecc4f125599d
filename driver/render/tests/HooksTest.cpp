// The hook table: every row reaches the core's own function of its index once, and nothing
// without the plug-in's record of the device.
#include "RenderFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

using namespace rendertest;

namespace {

// Calls a hook with the surface (or the device) in every place that takes one and empty values
// elsewhere.
template <class R, class... A>
R CallWith(R (*fn)(A...), SURFOBJ* surface) {
    // A type cannot be passed as a value, so each parameter type arrives wrapped in a tag. This
    // also works for types whose own value would be awkward to create just to select a branch.
    const auto arg = [&](auto tag) {
        using T = typename decltype(tag)::type;
        // The branches return different types, which works only because if constexpr discards
        // those not chosen for the tag at hand.
        if constexpr (std::is_same_v<T, SURFOBJ*>)
            return surface;
        else if constexpr (std::is_same_v<T, DHPDEV>)
            return surface->dhpdev;
        else
            return T{};
    };
    // Expands to one arg call for each parameter of the hook, so any signature is served. A hook
    // with two surfaces gets the same one twice. The surface must not be null, as its dhpdev is
    // read.
    return fn(arg(std::type_identity<A>{})...);
}

template <class Fn>
bool Call(PFN pfn, SURFOBJ* surface) {
    // The table stores untyped pointers. Fn has to be the hook's real type, since calling a
    // function through a wrong type is undefined.
    const auto result = CallWith(reinterpret_cast<Fn>(pfn), surface);
    // Brings all results down to one question: a non-null pointer or a non-zero number counts as
    // success.
    if constexpr (std::is_pointer_v<decltype(result)>)
        return result != nullptr;
    else
        return result != 0;
}

bool CallRow(const DRVFN& row, SURFOBJ* surface) {
    // The signature is chosen by the row's index and not by its position, so the table may be
    // reordered freely. A new kind of row needs a case here, or it ends in the default and fails.
    switch (row.iFunc) {
    case INDEX_DrvBitBlt: return Call<PFN_DrvBitBlt>(row.pfn, surface);
    case INDEX_DrvRealizeBrush: return Call<PFN_DrvRealizeBrush>(row.pfn, surface);
    case INDEX_DrvCopyBits: return Call<PFN_DrvCopyBits>(row.pfn, surface);
    case INDEX_DrvStretchBlt: return Call<PFN_DrvStretchBlt>(row.pfn, surface);
    case INDEX_DrvStretchBltROP: return Call<PFN_DrvStretchBltROP>(row.pfn, surface);
    case INDEX_DrvPlgBlt: return Call<PFN_DrvPlgBlt>(row.pfn, surface);
    case INDEX_DrvTransparentBlt: return Call<PFN_DrvTransparentBlt>(row.pfn, surface);
    case INDEX_DrvAlphaBlend: return Call<PFN_DrvAlphaBlend>(row.pfn, surface);
    case INDEX_DrvGradientFill: return Call<PFN_DrvGradientFill>(row.pfn, surface);
    case INDEX_DrvTextOut: return Call<PFN_DrvTextOut>(row.pfn, surface);
    case INDEX_DrvStrokePath: return Call<PFN_DrvStrokePath>(row.pfn, surface);
    case INDEX_DrvFillPath: return Call<PFN_DrvFillPath>(row.pfn, surface);
    case INDEX_DrvStrokeAndFillPath: return Call<PFN_DrvStrokeAndFillPath>(row.pfn, surface);
    case INDEX_DrvStartPage: return Call<PFN_DrvStartPage>(row.pfn, surface);
    case INDEX_DrvSendPage: return Call<PFN_DrvSendPage>(row.pfn, surface);
    case INDEX_DrvEscape: return Call<PFN_DrvEscape>(row.pfn, surface);
    case INDEX_DrvStartDoc: return Call<PFN_DrvStartDoc>(row.pfn, surface);
    case INDEX_DrvEndDoc: return Call<PFN_DrvEndDoc>(row.pfn, surface);
    case INDEX_DrvQueryFont: return Call<PFN_DrvQueryFont>(row.pfn, surface);
    case INDEX_DrvQueryFontTree: return Call<PFN_DrvQueryFontTree>(row.pfn, surface);
    case INDEX_DrvQueryFontData: return Call<PFN_DrvQueryFontData>(row.pfn, surface);
    case INDEX_DrvQueryAdvanceWidths: return Call<PFN_DrvQueryAdvanceWidths>(row.pfn, surface);
    case INDEX_DrvFontManagement: return Call<PFN_DrvFontManagement>(row.pfn, surface);
    case INDEX_DrvGetGlyphMode: return Call<PFN_DrvGetGlyphMode>(row.pfn, surface);
    case INDEX_DrvIcmCreateColorTransform: return Call<PFN_DrvIcmCreateColorTransform>(row.pfn, surface);
    case INDEX_DrvIcmDeleteColorTransform: return Call<PFN_DrvIcmDeleteColorTransform>(row.pfn, surface);
    case INDEX_DrvQueryDeviceSupport: return Call<PFN_DrvQueryDeviceSupport>(row.pfn, surface);
    default: ADD_FAILURE() << "unexpected index " << row.iFunc; return false;
    }
}

TEST(Hooks, EachRowReachesTheCoresOwnFunctionOnce) {
    Device device;
    MakePdev(device, nullptr, nullptr);
    const DRVFN* table = OemHookTable();
    for (ULONG row = 0; row < OemPDev::kHookCount; ++row) {
        // Cleared for each row, so that the counts below belong to this hook alone.
        std::memset(g_coreCalls, 0, sizeof g_coreCalls);
        EXPECT_TRUE(CallRow(table[row], &device.surface)) << "row " << row;
        // Checks all counters and not only the expected one. A hook that passes its call to a
        // neighbour's function fails twice: 0 at its own index and 1 at the other.
        for (ULONG index = 0; index <= INDEX_LAST; ++index)
            EXPECT_EQ(g_coreCalls[index], index == table[row].iFunc ? 1 : 0)
                << "row " << row << ", core function " << index;
    }
    Drop(device);
}

TEST(Hooks, NothingReachesTheCoreWithoutTheDeviceRecord) {
    // Never passed to MakePdev, so its surface leads to no plug-in record and there is nothing to
    // drop at the end.
    Device device;
    SURFOBJ bitmap{};  // a surface of no device
    const DRVFN* table = OemHookTable();
    // Cleared once only: the counts add up over all rows and both surfaces, and a single stray
    // call anywhere shows in the final loop.
    std::memset(g_coreCalls, 0, sizeof g_coreCalls);
    for (ULONG row = 0; row < OemPDev::kHookCount; ++row) {
        // Each hook has to notice the missing record by itself and return zero or null, both for
        // this surface and for the zeroed bitmap, whose dhpdev is null.
        EXPECT_FALSE(CallRow(table[row], &device.surface)) << "row " << row;
        EXPECT_FALSE(CallRow(table[row], &bitmap)) << "row " << row;
    }
    for (ULONG index = 0; index <= INDEX_LAST; ++index)
        EXPECT_EQ(g_coreCalls[index], 0) << index;
}

}  // namespace
