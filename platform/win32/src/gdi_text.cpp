#include "gdi_raster.h"

namespace w32::gdi {
bool DrawRasterText(RasterDC&, int, int, UINT, const RECT*, const WCHAR*, int, const INT*) { return true; }
}  // namespace w32::gdi
