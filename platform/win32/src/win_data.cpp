// What a program keeps with a window: the window longs (styles and id in the shared table;
// procedure, user data, dialog fields and the class's extra bytes in the local record) and
// named properties.
#include <cstring>

#include "win_window_internal.h"

namespace {

// Builds the map key that SetPropW, GetPropW and RemovePropW share. An integer atom becomes a
// one-character string of its value, so atom 5 is the single character 0x0005. A text name is
// case-folded, so a property stored under one spelling is found under another that differs only in
// case.
std::u16string PropKey(LPCWSTR name) {
    if (IS_INTRESOURCE(name)) return std::u16string(1, static_cast<char16_t>(reinterpret_cast<uintptr_t>(name)));
    return w32::FoldCase(name);
}

}  // namespace

using namespace w32::win;

extern "C" {

// Looks an index up in stages: values in the shared table first, which need no local record, then
// the local record, then the dialog state, then the extra bytes. A result of 0 can be a stored
// value as well as a failure.
LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
    SharedWindow s{};
    if (!ReadValid(hWnd, &s)) return 0;
    switch (nIndex) {
        // The cast through LONG sign-extends the unsigned style: where LONG_PTR is 64 bits wide,
        // 0x80000000 comes back as 0xFFFFFFFF80000000.
        case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(s.style));
        case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(s.exStyle));
        case GWLP_ID: return s.id;
        // CreateWindowExW fills parent only for child windows and owner only for the others, so
        // the style decides which of the two is reported.
        case GWLP_HWNDPARENT: return static_cast<LONG_PTR>((s.style & WS_CHILD) ? s.parent : s.owner);
        default: break;
    }
    auto w = Local(hWnd);
    if (!w) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    switch (nIndex) {
        case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_USERDATA: return w->userData;
        case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
        default: break;
    }
    // The DWLP indexes are not negative and so overlap the offsets of the extra bytes. For a
    // dialog they must be tried first; for another window the same numbers address its extra
    // bytes.
    if (w->dialog) {
        switch (nIndex) {
            case DWLP_MSGRESULT: return w->dialog->msgResult;
            case DWLP_DLGPROC: return reinterpret_cast<LONG_PTR>(w->dialog->proc);
            case DWLP_USER: return w->dialog->user;
            default: break;
        }
    }
    // The whole value must lie inside the extra bytes. With 16 of them and an 8-byte LONG_PTR,
    // index 8 is the last one accepted, since 9 + 8 = 17. The copy goes through memcpy because the
    // offset need not be aligned.
    if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= w->extra.size()) {
        LONG_PTR v = 0;
        std::memcpy(&v, w->extra.data() + nIndex, sizeof v);
        return v;
    }
    ::SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

// Returns the previous value, and takes the same stages in the same order as GetWindowLongPtrW, so
// that an index means the same place in both.
LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    SharedWindow s{};
    if (!ReadValid(hWnd, &s)) return 0;
    if (nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE || nIndex == GWLP_ID) {
        const LONG_PTR old = nIndex == GWL_STYLE ? static_cast<LONG>(s.style)
                             : nIndex == GWL_EXSTYLE ? static_cast<LONG>(s.exStyle)
                                                     : s.id;
        // The change goes to the window's own process instead of being written here. The value
        // returned is the one in the snapshot read above.
        if (!IsLocal(s)) {
            PostRemote(s, StyleChange(hWnd, nIndex, dwNewLong));
            return old;
        }
        // s is only a copy, so the slot is looked up again under the lock; writing to s would not
        // reach the table.
        TableLock t;
        if (SharedWindow* ws = FindSlot(t.operator->(), HandleValue(hWnd))) {
            if (nIndex == GWL_STYLE) ws->style = static_cast<uint32_t>(dwNewLong);
            else if (nIndex == GWL_EXSTYLE) ws->exStyle = static_cast<uint32_t>(dwNewLong);
            else ws->id = static_cast<int32_t>(dwNewLong);
        }
        return old;
    }
    auto w = Local(hWnd);
    if (!w) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    LONG_PTR old = 0;
    switch (nIndex) {
        case GWLP_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(dwNewLong);
            return old;
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = dwNewLong;
            return old;
        case GWLP_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(w->instance);
            w->instance = reinterpret_cast<HINSTANCE>(dwNewLong);
            return old;
        case GWLP_HWNDPARENT: {
            TableLock t;
            if (SharedWindow* ws = FindSlot(t.operator->(), HandleValue(hWnd))) {
                old = ws->owner;
                // Only a window without WS_CHILD gets a new owner here; a child's links stay as
                // they are.
                if (!(ws->style & WS_CHILD)) ws->owner = HandleValue(reinterpret_cast<HWND>(dwNewLong));
            }
            return old;
        }
        default:
            break;
    }
    if (w->dialog) {
        switch (nIndex) {
            case DWLP_MSGRESULT:
                old = w->dialog->msgResult;
                w->dialog->msgResult = dwNewLong;
                return old;
            case DWLP_DLGPROC:
                old = reinterpret_cast<LONG_PTR>(w->dialog->proc);
                w->dialog->proc = reinterpret_cast<DLGPROC>(dwNewLong);
                return old;
            case DWLP_USER:
                old = w->dialog->user;
                w->dialog->user = dwNewLong;
                return old;
            default:
                break;
        }
    }
    // The old bytes are copied out before the new ones overwrite them, within the same bounds as
    // in the getter.
    if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= w->extra.size()) {
        std::memcpy(&old, w->extra.data() + nIndex, sizeof old);
        std::memcpy(w->extra.data() + nIndex, &dwNewLong, sizeof dwNewLong);
        return old;
    }
    ::SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

LONG WINAPI GetWindowLongW(HWND hWnd, int nIndex) { return static_cast<LONG>(GetWindowLongPtrW(hWnd, nIndex)); }

// The LONG is sign-extended on its way in, so -1 arrives as -1 in the full width.
LONG WINAPI SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) {
    return static_cast<LONG>(SetWindowLongPtrW(hWnd, nIndex, dwNewLong));
}

// Stores the handle value under the folded name and replaces an earlier one without closing it. A
// null handle can be stored, but GetPropW then answers just as it does for a missing property.
BOOL WINAPI SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData) {
    auto w = Local(hWnd);
    if (!w || !lpString) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    try {
        // Building the key and adding the entry can both allocate, hence the catch.
        w->props[PropKey(lpString)] = hData;
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

HANDLE WINAPI GetPropW(HWND hWnd, LPCWSTR lpString) {
    auto w = Local(hWnd);
    if (!w || !lpString) return nullptr;
    auto it = w->props.find(PropKey(lpString));
    return it == w->props.end() ? nullptr : it->second;
}

// Takes the entry out of the map and hands its value back; what the handle refers to is not
// released and stays the caller's concern.
HANDLE WINAPI RemovePropW(HWND hWnd, LPCWSTR lpString) {
    auto w = Local(hWnd);
    if (!w || !lpString) return nullptr;
    auto it = w->props.find(PropKey(lpString));
    if (it == w->props.end()) return nullptr;
    HANDLE h = it->second;
    w->props.erase(it);
    return h;
}

}  // extern "C"
