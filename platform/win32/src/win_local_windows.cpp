// The windows of this process: the record each keeps beside its slot in the shared table
// (procedure, user data, text, control and dialog state), looked up by handle, and the private
// changes that another thread or process posts to one of them.
#include <unordered_map>

#include "win_local.h"

namespace w32::win {

namespace {

std::mutex g_windowsLock;
std::unordered_map<uint32_t, std::shared_ptr<LocalWindow>>& Windows() {
    static auto* windows = new std::unordered_map<uint32_t, std::shared_ptr<LocalWindow>>;
    return *windows;
}

}  // namespace

std::shared_ptr<LocalWindow> Local(HWND hwnd) {
    const uint32_t h = HandleValue(hwnd);
    if (!h) return nullptr;
    std::lock_guard<std::mutex> guard(g_windowsLock);
    auto it = Windows().find(h);
    return it == Windows().end() ? nullptr : it->second;
}

void AddLocal(std::shared_ptr<LocalWindow> w) {
    std::lock_guard<std::mutex> guard(g_windowsLock);
    Windows()[HandleValue(w->hwnd)] = std::move(w);
}

void RemoveLocal(HWND hwnd) {
    std::shared_ptr<LocalWindow> gone;  // freed outside the lock: control state may free GDI objects
    std::lock_guard<std::mutex> guard(g_windowsLock);
    auto it = Windows().find(HandleValue(hwnd));
    if (it != Windows().end()) {
        gone = it->second;
        Windows().erase(it);
    }
}

std::vector<HWND> LocalWindowsOfThread(DWORD tid) {
    std::vector<HWND> out;
    std::lock_guard<std::mutex> guard(g_windowsLock);
    for (auto& [h, w] : Windows())
        if (w->tid == tid) out.push_back(w->hwnd);
    return out;
}

void StoreText(LocalWindow& w, std::u16string_view text) {
    w.text.assign(text);
    TableLock t;
    if (SharedWindow* s = FindSlot(t.operator->(), HandleValue(w.hwnd))) CopyText(s->text, kTextChars, text);
}

void ApplyChange(const Posted& p) {
    auto w = Local(p.hwnd);
    if (!w) return;
    switch (p.apply) {
        case Apply::Text:
            SetWindowTextW(p.hwnd, p.text.c_str());
            break;
        case Apply::Position:
            SetWindowPos(p.hwnd, reinterpret_cast<HWND>(p.wParam), p.pos[0], p.pos[1], p.pos[2], p.pos[3],
                         static_cast<UINT>(p.pos[4]));
            break;
        case Apply::Style:
            SetWindowLongPtrW(p.hwnd, static_cast<int>(p.wParam), p.lParam);
            break;
        case Apply::Destroy:
            DestroyWindow(p.hwnd);
            break;
        case Apply::EndDialog:
            EndDialog(p.hwnd, p.lParam);
            break;
        case Apply::None:
            break;
    }
}

}  // namespace w32::win
