// Painting: the update regions of this process's windows and the device contexts that paint
// into each window's surface. A top-level window owns a 32-bit surface of its window size, and
// so does a child of another process's window; every other window paints into its nearest such
// ancestor's surface, through a DC whose origin and clip are its own.
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "gdi_surface.h"
#include "shm.h"
#include "win_draw.h"
#include "win_local.h"

namespace w32::win {

namespace {

std::mutex g_surfacesLock;
std::map<uint32_t, std::shared_ptr<gdi::Surface>>& Surfaces() {
    static auto* surfaces = new std::map<uint32_t, std::shared_ptr<gdi::Surface>>;
    return *surfaces;
}

// The window whose surface `h` paints into.
HWND PaintRoot(HWND h) {
    SharedWindow s{};
    HWND root = h;
    while (ReadWindow(root, &s) && s.parent != 0 && (s.style & WS_CHILD) && Local(ToHwnd(s.parent))) root = ToHwnd(s.parent);
    return root;
}

// The root's surface, made again (and everything on it repainted) when the root's size changed.
std::shared_ptr<gdi::Surface> SurfaceOf(HWND root) {
    RECT r{};
    if (!GetWindowRect(root, &r)) return nullptr;
    const int width = std::max<LONG>(1, r.right - r.left), height = std::max<LONG>(1, r.bottom - r.top);
    bool fresh = false;
    std::shared_ptr<gdi::Surface> surface;
    {
        std::lock_guard<std::mutex> guard(g_surfacesLock);
        auto& slot = Surfaces()[HandleValue(root)];
        if (!slot || slot->Width() != width || slot->Height() != height) {
            slot = gdi::Surface::Make(std::min(width, gdi::Surface::kMaxSide), std::min(height, gdi::Surface::kMaxSide));
            fresh = true;
        }
        surface = slot;
    }
    if (fresh) InvalidateRect(root, nullptr, TRUE);
    return surface;
}

// A DC over the root's surface with its origin at `origin` and drawing kept inside `clip`
// (both in screen coordinates).
HDC SurfaceDC(HWND h, POINT origin, RECT clip) {
    HWND root = PaintRoot(h);
    auto surface = SurfaceOf(root);
    if (!surface) return nullptr;
    RECT rootRect{};
    GetWindowRect(root, &rootRect);
    // Ancestors up to the root cut the clip to their client areas.
    SharedWindow s{};
    for (HWND w = h; w != root && ReadWindow(w, &s) && s.parent; w = ToHwnd(s.parent)) {
        RECT client{};
        GetClientRect(ToHwnd(s.parent), &client);
        MapWindowPoints(ToHwnd(s.parent), nullptr, reinterpret_cast<POINT*>(&client), 2);
        IntersectRect(&clip, &clip, &client);
    }
    OffsetRect(&clip, -rootRect.left, -rootRect.top);
    const POINT at{origin.x - rootRect.left, origin.y - rootRect.top};
    HDC dc = gdi::NewSurfaceDC(surface, at, clip);
    if (dc) {
        auto w = Local(h);
        HFONT font = w && w->font ? w->font : DefaultFont();
        if (font) SelectObject(dc, font);
    }
    return dc;
}

RECT ScreenClient(HWND h) {
    RECT r{};
    GetClientRect(h, &r);
    MapWindowPoints(h, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Paints the window's frame: borders, edges, scroll bar areas and caption.
void PaintNonClient(HWND h) {
    SharedWindow s{};
    if (!ReadWindow(h, &s)) return;
    if (s.insetLeft == 0 && s.insetTop == 0 && s.insetRight == 0 && s.insetBottom == 0) return;
    HDC dc = GetWindowDC(h);
    if (!dc) return;
    PaintFrame(h, dc, s.style, s.exStyle, RECT{0, 0, s.cx, s.cy},
               RECT{s.insetLeft, s.insetTop, s.cx - s.insetRight, s.cy - s.insetBottom});
    ReleaseDC(h, dc);
}

// Where a window stands in the order of painting: its depth, then the place of each of its
// ancestors and of itself among their siblings, from the top (siblings are kept in z-order, the
// top first, by their order numbers).
std::vector<int64_t> PaintPlace(HWND h) {
    std::vector<int64_t> place;
    SharedWindow s{};
    for (HWND w = h; ReadWindow(w, &s) && s.parent != 0; w = ToHwnd(s.parent)) place.push_back(s.order);
    place.push_back(static_cast<int64_t>(place.size()));
    std::reverse(place.begin(), place.end());
    return place;
}

// The thread's next window to paint (within `root` when given): parents first, since a parent's
// painting lies under its children's; among the windows of one depth the one higher in the z-order
// first, so that of two siblings that overlap the lower one paints over the higher one, as on
// Windows when neither clips the other.
HWND NextToPaint(DWORD tid, HWND root) {
    HWND best = nullptr;
    std::vector<int64_t> bestPlace;
    for (HWND h : LocalWindowsOfThread(tid)) {
        auto w = Local(h);
        if (!w || !w->invalid || w->destroyed || !IsWindowVisible(h)) continue;
        if (root && h != root && !IsChild(root, h)) continue;
        std::vector<int64_t> place = PaintPlace(h);
        if (!best || place < bestPlace) {
            best = h;
            bestPlace = std::move(place);
        }
    }
    return best;
}

}  // namespace

bool FindPaintable(DWORD tid, HWND* out) {
    *out = NextToPaint(tid, nullptr);
    return *out != nullptr;
}

void ForgetSurface(HWND hwnd) {
    std::lock_guard<std::mutex> guard(g_surfacesLock);
    Surfaces().erase(HandleValue(hwnd));
}

}  // namespace w32::win

using namespace w32::win;

extern "C" {

HDC WINAPI GetDC(HWND hWnd) {
    if (!hWnd) return w32::gdi::NewScreenDC();
    if (!Local(hWnd)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const RECT client = ScreenClient(hWnd);
    return SurfaceDC(hWnd, POINT{client.left, client.top}, client);
}

HDC WINAPI GetWindowDC(HWND hWnd) {
    if (!hWnd) return w32::gdi::NewScreenDC();
    if (!Local(hWnd)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    RECT r{};
    GetWindowRect(hWnd, &r);
    // A child's frame lies inside its parent's client area, whose clip SurfaceDC applies.
    return SurfaceDC(hWnd, POINT{r.left, r.top}, r);
}

int WINAPI ReleaseDC(HWND, HDC hDC) { return hDC && w32::gdi::ReleaseRasterDC(hDC) ? 1 : 0; }

HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    auto w = Local(hWnd);
    if (!w || !lpPaint) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    *lpPaint = PAINTSTRUCT{};
    RECT client{};
    GetClientRect(hWnd, &client);
    RECT update = w->invalid ? w->update : RECT{};
    const bool erase = w->erase;
    w->invalid = false;
    w->erase = false;
    w->update = RECT{};
    PaintNonClient(hWnd);
    const RECT screen = ScreenClient(hWnd);
    RECT clip = update;
    OffsetRect(&clip, screen.left, screen.top);
    HDC dc = SurfaceDC(hWnd, POINT{screen.left, screen.top}, clip);
    lpPaint->hdc = dc;
    lpPaint->rcPaint = update;
    lpPaint->fErase = FALSE;
    if (dc && erase) lpPaint->fErase = SendMessageW(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    return dc;
}

BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
    if (lpPaint && lpPaint->hdc) ReleaseDC(hWnd, lpPaint->hdc);
    return TRUE;
}

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    auto w = Local(hWnd);
    if (!w) return hWnd ? IsWindow(hWnd) : TRUE;
    RECT client{};
    GetClientRect(hWnd, &client);
    RECT r = lpRect ? *lpRect : client;
    IntersectRect(&r, &r, &client);
    if (w->invalid) UnionRect(&w->update, &w->update, &r);
    else w->update = r;
    w->invalid = true;
    w->erase = w->erase || bErase;
    // Children are painted over their parent: what it paints again, they paint again too.
    for (HWND c = GetWindow(hWnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        auto cl = Local(c);
        if (!cl || cl->invalid || !(GetWindowLongPtrW(c, GWL_STYLE) & WS_VISIBLE)) continue;
        RECT cr{};
        GetWindowRect(c, &cr);
        MapWindowPoints(nullptr, hWnd, reinterpret_cast<POINT*>(&cr), 2);
        RECT overlap{};
        if (IntersectRect(&overlap, &cr, &r)) InvalidateRect(c, nullptr, TRUE);
    }
    if (auto q = QueueOf(w->tid)) q->Wake();
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hWnd, const RECT*) {
    auto w = Local(hWnd);
    if (!w) return FALSE;
    w->invalid = false;
    w->erase = false;
    w->update = RECT{};
    return TRUE;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
    auto w = Local(hWnd);
    if (!w) return FALSE;
    if (w->invalid && IsWindowVisible(hWnd)) CallProc(hWnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN, UINT flags) {
    if (flags & RDW_INVALIDATE) InvalidateRect(hWnd, lprcUpdate, (flags & RDW_ERASE) != 0);
    if (flags & RDW_VALIDATE) ValidateRect(hWnd, lprcUpdate);
    if (flags & RDW_UPDATENOW) UpdateWindow(hWnd);
    return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL) {
    auto w = Local(hWnd);
    if (!w) return FALSE;
    if (lpRect) *lpRect = w->invalid ? w->update : RECT{};
    return w->invalid ? TRUE : FALSE;
}

BOOL W32SaveWindowPNG(HWND hWnd, LPCWSTR path) {
    auto w = Local(hWnd);
    if (!w || !path) {
        ::SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->tid != static_cast<DWORD>(w32::kern::CurrentTid())) {
        ::SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return FALSE;
    }
    // What waits to be painted in the window's part of the surface is painted first.
    HWND root = PaintRoot(hWnd);
    for (int round = 0; round < 10000; ++round) {
        HWND next = NextToPaint(w->tid, root);
        if (!next) break;
        CallProc(next, WM_PAINT, 0, 0);
        if (auto l = Local(next); l && l->invalid) ValidateRect(next, nullptr);  // a procedure that never validates
    }
    auto surface = SurfaceOf(root);
    if (!surface) return FALSE;
    RECT area{}, rootRect{};
    GetWindowRect(hWnd, &area);
    GetWindowRect(root, &rootRect);
    OffsetRect(&area, -rootRect.left, -rootRect.top);
    std::lock_guard<std::recursive_mutex> guard(w32::gdi::RasterLock());
    return w32::gdi::SaveSurfacePNG(*surface, w32::ToLinuxPath(path), &area) ? TRUE : FALSE;
}

}  // extern "C"
