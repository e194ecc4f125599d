// Property sheets: pages made when first activated, the tab control switching them, the
// notifications and their answers (a page that refuses to be left, Apply refused by a page),
// Apply enabled by PSM_CHANGED, Cancel, the page records and their callbacks, modal sheets, and
// a sheet kept on the desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "prsht.h"
#include "win32.h"

namespace {

// A plain dialog template with a caption and one check box (id 100).
std::vector<DWORD> PageTemplate(const char16_t* caption, short cx, short cy, DWORD style = WS_POPUP | WS_CAPTION) {
    // The template is built from 16-bit words but returned as DWORDs, because a dialog template
    // has to start on a DWORD boundary.
    std::vector<WORD> w;
    // The low word goes first, which is how a DWORD lies in memory on a little-endian machine.
    auto dword = [&](DWORD v) {
        w.push_back(WORD(v));
        w.push_back(WORD(v >> 16));
    };
    auto text = [&](const char16_t* t) {
        for (; *t; ++t) w.push_back(*t);
        w.push_back(0);
    };
    // DS_SETFONT announces that a point size and a font name follow the caption. Without it those
    // words would be read as part of the first control.
    dword(style | DS_SETFONT);
    dword(0);
    w.push_back(1);
    // Position and size, then two zero words: no menu and the default dialog class.
    w.insert(w.end(), {0, 0, WORD(cx), WORD(cy), 0, 0});
    text(caption);
    w.push_back(8);
    text(u"MS Shell Dlg");
    // A control has to start on a DWORD boundary, which here means an even word index. With the
    // caption "First" the header takes 31 words and gets one of padding; with "Second" it takes 32
    // and needs none.
    if (w.size() % 2) w.push_back(0);
    dword(WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX);
    dword(0);
    // Position, size and id, then the class as an ordinal: 0xFFFF marks it and 0x0080 is the
    // Button class.
    w.insert(w.end(), {10, 10, 80, 12, 100, 0xFFFF, 0x0080});
    text(u"Check");
    w.push_back(0);
    // An odd number of words is rounded up to a whole DWORD, whose unused half stays zero.
    std::vector<DWORD> out((w.size() + 1) / 2, 0);
    std::memcpy(out.data(), w.data(), w.size() * 2);
    return out;
}

// The same page as a DLGTEMPLATEEX: the form in-memory templates of driver plug-ins take.
std::vector<DWORD> ExtendedPageTemplate(const char16_t* caption, short cx, short cy) {
    std::vector<WORD> w;
    auto dword = [&](DWORD v) {
        w.push_back(WORD(v));
        w.push_back(WORD(v >> 16));
    };
    auto text = [&](const char16_t* t) {
        for (; *t; ++t) w.push_back(*t);
        w.push_back(0);
    };
    // Version 1 and the signature 0xFFFF tell the extended form from a plain template, which has
    // its style in this place.
    w.push_back(1);
    w.push_back(0xFFFF);
    dword(0);  // help id
    dword(0);  // extended style
    // The style follows the help id and the extended style here, while the plain form begins with
    // it.
    dword(WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_SETFONT);
    w.push_back(1);
    w.insert(w.end(), {0, 0, WORD(cx), WORD(cy), 0, 0});
    text(caption);
    w.insert(w.end(), {8, FW_NORMAL, 0});  // point size, weight, italic and character set
    text(u"MS Shell Dlg");
    // The same boundary rule as in the plain form: the header with the caption "Extended page"
    // comes to 45 words and is padded to 46.
    if (w.size() % 2) w.push_back(0);
    dword(0);
    dword(0);
    dword(WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX);
    w.insert(w.end(), {10, 10, 80, 12});
    // The id takes a whole DWORD in the extended form, not one word as in PageTemplate.
    dword(100);
    w.insert(w.end(), {0xFFFF, 0x0080});
    text(u"Extended");
    w.push_back(0);
    std::vector<DWORD> out((w.size() + 1) / 2, 0);
    std::memcpy(out.data(), w.data(), w.size() * 2);
    return out;
}

// What each test page hears and how it answers: one record per page, given in lParam.
struct PageScript {
    const char* name = "";
    // The answers start out as consent. For onKillActive and onQueryCancel TRUE refuses, for
    // onSetActive -1 does, and onApply takes a PSNRET value. A test may change them while the
    // sheet is open, because they are read at each notification.
    LONG_PTR onKillActive = 0;
    LONG_PTR onApply = PSNRET_NOERROR;
    LONG_PTR onSetActive = 0;
    LONG_PTR onQueryCancel = 0;
    std::vector<std::string>* log = nullptr;
};

// WM_INITDIALOG brings the page's record, whose lParam is the PageScript. The pointer is kept in
// DWLP_USER, from where later messages fetch it, so the script has to outlive the page.
INT_PTR CALLBACK ScriptProc(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        const auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
        auto* script = reinterpret_cast<PageScript*>(psp->lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, psp->lParam);
        script->log->push_back(std::string(script->name) + " init");
        return TRUE;
    }
    auto* script = reinterpret_cast<PageScript*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // Messages that arrive before WM_INITDIALOG find no script yet and are left to the default
    // handling.
    if (!script || msg != WM_NOTIFY) return FALSE;
    const auto* n = reinterpret_cast<const PSHNOTIFY*>(lParam);
    LONG_PTR answer = 0;
    const char* what = nullptr;
    switch (n->hdr.code) {
        case PSN_SETACTIVE: what = "setactive"; answer = script->onSetActive; break;
        case PSN_KILLACTIVE: what = "killactive"; answer = script->onKillActive; break;
        // PSN_APPLY carries a nonzero lParam when it comes from OK and zero when it comes from
        // Apply. The log keeps the two apart.
        case PSN_APPLY: what = n->lParam ? "apply-ok" : "apply"; answer = script->onApply; break;
        case PSN_RESET: what = "reset"; break;
        case PSN_QUERYCANCEL: what = "querycancel"; answer = script->onQueryCancel; break;
        default: return FALSE;
    }
    EXPECT_EQ(n->hdr.hwndFrom, GetParent(hwnd));
    script->log->push_back(std::string(script->name) + " " + what);
    // A dialog procedure returns only whether it handled the message. The answer itself travels in
    // DWLP_MSGRESULT, which counts because TRUE is returned.
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, answer);
    return TRUE;
}

// Gives each test two scripted pages that write to one log. A test opens the sheet, clears the log
// where earlier entries would disturb, acts, and compares the exact order of notifications. The
// templates and scripts belong to the fixture because the page records point into them.
class PropSheet : public ::testing::Test {
protected:
    void SetUp() override {
        // The second page is the larger one in both directions, so a sheet sized for its first
        // page alone would be noticed.
        templates_ = {PageTemplate(u"First", 180, 100), PageTemplate(u"Second", 200, 120)};
        for (int i = 0; i < 2; ++i) {
            scripts_[i].name = i == 0 ? "first" : "second";
            scripts_[i].log = &log_;
        }
    }
    void TearDown() override {
        // A test may have destroyed the sheet itself, so the handle is checked before it is used.
        if (sheet_ && IsWindow(sheet_)) DestroyWindow(sheet_);
    }
    // The record borrows its template and script from the fixture. A sheet made from it must be
    // gone before those are.
    PROPSHEETPAGEW Record(int i) {
        PROPSHEETPAGEW psp{};
        psp.dwSize = sizeof psp;
        psp.dwFlags = PSP_DLGINDIRECT;
        psp.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(templates_[size_t(i)].data());
        psp.pfnDlgProc = ScriptProc;
        psp.lParam = reinterpret_cast<LPARAM>(&scripts_[i]);
        return psp;
    }
    HWND Open(DWORD flags = 0, PFNPROPSHEETCALLBACK callback = nullptr) {
        // These records live only until Open returns, while the second page is made later, on its
        // first activation. The sheet therefore has to work from copies.
        PROPSHEETPAGEW pages[2] = {Record(0), Record(1)};
        PROPSHEETHEADERW h{};
        h.dwSize = sizeof h;
        h.dwFlags = PSH_PROPSHEETPAGE | PSH_MODELESS | flags | (callback ? PSH_USECALLBACK : 0);
        h.pszCaption = u"Sheet";
        h.nPages = 2;
        h.ppsp = pages;
        h.pfnCallback = callback;
        // A modeless sheet returns its window handle and -1 means failure, so the value is tested
        // before it is treated as a window.
        const INT_PTR r = PropertySheetW(&h);
        EXPECT_NE(r, -1) << GetLastError();
        sheet_ = r == -1 ? nullptr : reinterpret_cast<HWND>(r);
        // Works off the messages queued while the sheet was made, so the tests start from a
        // settled state.
        W32RunUntilIdle();
        return sheet_;
    }
    HWND Tab() { return PropSheet_GetTabControl(sheet_); }
    // Null as long as the page has not been made, which the tests use to see that pages are
    // created late.
    HWND PageWindow(int i) { return reinterpret_cast<HWND>(SendMessageW(sheet_, PSM_INDEXTOHWND, WPARAM(i), 0)); }
    HWND Current() { return PropSheet_GetCurrentPageHwnd(sheet_); }
    // -1 while the sheet is open, 1 after OK and 0 after Cancel. It can still be asked after
    // closing because a modeless sheet's window stays until it is destroyed.
    LRESULT Result() { return SendMessageW(sheet_, PSM_GETRESULT, 0, 0); }
    void Press(int button) {
        SendMessageW(sheet_, PSM_PRESSBUTTON, WPARAM(button), 0);
        W32RunUntilIdle();
    }
    // A click in the middle of tab i.
    void ClickTab(int i) {
        RECT r{};
        // The rectangle is in the tab control's client coordinates, the same ones the mouse
        // messages carry, so no conversion is needed.
        ASSERT_TRUE(SendMessageW(Tab(), TCM_GETITEMRECT, WPARAM(i), reinterpret_cast<LPARAM>(&r)));
        SendMessageW(Tab(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        SendMessageW(Tab(), WM_LBUTTONUP, 0, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        W32RunUntilIdle();
    }
    std::u16string TabText(int i) {
        WCHAR text[64] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 64;
        SendMessageW(Tab(), TCM_GETITEMW, WPARAM(i), reinterpret_cast<LPARAM>(&item));
        return text;
    }

    std::vector<std::vector<DWORD>> templates_;
    PageScript scripts_[2];
    std::vector<std::string> log_;
    HWND sheet_ = nullptr;
};

using Log = std::vector<std::string>;

std::u16string ClassOf(HWND h) {
    WCHAR name[64] = {};
    GetClassNameW(h, name, 64);
    return name;
}

TEST_F(PropSheet, FirstPageIsMadeAndShownAsAChildInTheTabArea) {
    ASSERT_TRUE(Open());
    WCHAR caption[32] = {};
    GetWindowTextW(sheet_, caption, 32);
    EXPECT_EQ(std::u16string(caption), u"Sheet");
    // The tab control is the sheet's first child; the tabs read the templates' captions.
    EXPECT_EQ(GetWindow(sheet_, GW_CHILD), Tab());
    EXPECT_EQ(ClassOf(Tab()), u"SysTabControl32");
    EXPECT_EQ(SendMessageW(Tab(), TCM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(TabText(0), u"First");
    EXPECT_EQ(TabText(1), u"Second");
    EXPECT_EQ(Log({"first init", "first setactive"}), log_);
    HWND page = Current();
    ASSERT_TRUE(page);
    EXPECT_EQ(PageWindow(1), nullptr);  // made when first activated
    EXPECT_EQ(GetParent(page), sheet_);
    // The template asks for a popup with a caption. The sheet has to turn that into a plain child,
    // or the page would float with a title bar of its own.
    const LONG_PTR style = GetWindowLongPtrW(page, GWL_STYLE);
    EXPECT_TRUE(style & WS_CHILD);
    EXPECT_FALSE(style & (WS_POPUP | WS_CAPTION));
    EXPECT_TRUE(IsWindowVisible(page));
    // The page lies in the tab control's display area, which holds the larger template.
    RECT display{}, pageRect{};
    GetWindowRect(Tab(), &display);
    // With FALSE the message turns the control's window rectangle into the area left for the page.
    // Both rectangles are in screen coordinates, so they can be compared directly.
    SendMessageW(Tab(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
    GetWindowRect(page, &pageRect);
    EXPECT_TRUE(EqualRect(&display, &pageRect));
    RECT second{0, 0, 200, 120};
    // Template sizes are in dialog units, which depend on the sheet's font, so 200 by 120 is
    // converted before it is compared with pixels.
    MapDialogRect(sheet_, &second);
    EXPECT_EQ(display.right - display.left, second.right);
    EXPECT_EQ(display.bottom - display.top, second.bottom);
    // The buttons: OK, Cancel and Apply below the tab control; Apply off.
    for (int id : {IDOK, IDCANCEL, PSBTNID_APPLYNOW}) {
        HWND b = GetDlgItem(sheet_, id);
        ASSERT_TRUE(b) << id;
        EXPECT_EQ(ClassOf(b), u"Button");
        RECT r{};
        GetWindowRect(b, &r);
        EXPECT_GE(r.top, display.bottom);
    }
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet_, PSBTNID_APPLYNOW)));
}

TEST_F(PropSheet, TabClickSwitchesPagesUnlessTheActiveOneRefusesToBeLeft) {
    ASSERT_TRUE(Open());
    HWND first = Current();
    log_.clear();
    ClickTab(1);
    // The active page is asked before the new one is even made. Only when it agrees does the
    // second page get its init and its activation.
    EXPECT_EQ(Log({"first killactive", "second init", "second setactive"}), log_);
    ASSERT_TRUE(PageWindow(1));
    EXPECT_EQ(Current(), PageWindow(1));
    EXPECT_FALSE(IsWindowVisible(first));
    EXPECT_TRUE(IsWindowVisible(PageWindow(1)));
    EXPECT_EQ(SendMessageW(Tab(), TCM_GETCURSEL, 0, 0), 1);

    scripts_[1].onKillActive = TRUE;
    log_.clear();
    ClickTab(0);
    // After a refusal the first page hears nothing, and the tab control still has to show tab 1 as
    // selected, although tab 0 was clicked.
    EXPECT_EQ(Log({"second killactive"}), log_);
    EXPECT_EQ(Current(), PageWindow(1));
    EXPECT_EQ(SendMessageW(Tab(), TCM_GETCURSEL, 0, 0), 1);
    // Switching by message is bound by the same refusal as a click and reports it.
    EXPECT_FALSE(PropSheet_SetCurSel(sheet_, nullptr, 0));

    // A page that refuses activation (-1) is not shown.
    scripts_[1].onKillActive = 0;
    scripts_[0].onSetActive = -1;
    ClickTab(0);
    EXPECT_EQ(Current(), PageWindow(1));
}

TEST_F(PropSheet, ApplyIsEnabledByAChangeAndAppliesEveryMadePage) {
    ASSERT_TRUE(Open());
    HWND apply = GetDlgItem(sheet_, PSBTNID_APPLYNOW);
    Press(PSBTN_APPLYNOW);  // off: nothing happens
    EXPECT_EQ(Log({"first init", "first setactive"}), log_);
    EXPECT_TRUE(PropSheet_Changed(sheet_, Current()));
    EXPECT_TRUE(IsWindowEnabled(apply));
    // Taking back the only change switches the button off again, so the change is announced once
    // more below for the click to work.
    EXPECT_TRUE(PropSheet_UnChanged(sheet_, Current()));
    EXPECT_FALSE(IsWindowEnabled(apply));
    PropSheet_Changed(sheet_, Current());
    log_.clear();
    // A click on the enabled button is Apply; made pages only.
    SendMessageW(apply, BM_CLICK, 0, 0);
    W32RunUntilIdle();
    // Apply first asks the active page whether it can be left, then applies, and then activates
    // that page again since the sheet stays open. The second page has not been made and so is
    // missing from the log.
    EXPECT_EQ(Log({"first killactive", "first apply", "first setactive"}), log_);
    EXPECT_FALSE(IsWindowEnabled(apply));
    EXPECT_EQ(Result(), -1);  // still open

    // This makes the second page, so OK has two pages to apply.
    ClickTab(1);
    log_.clear();
    Press(PSBTN_OK);
    // Only the active page gets killactive, but both made pages are applied, in page order. There
    // is no setactive at the end because the sheet is closing.
    EXPECT_EQ(Log({"second killactive", "first apply-ok", "second apply-ok"}), log_);
    EXPECT_EQ(Result(), 1);
    // A null current page tells the owner of a modeless sheet that it is finished and may be
    // destroyed.
    EXPECT_EQ(Current(), nullptr);
}

TEST_F(PropSheet, RefusedApplyKeepsTheSheetOpenOnTheRightPage) {
    struct {
        LONG_PTR answer;
        // PSNRET_INVALID brings the refusing page to the front, so page 1 is active afterwards.
        // PSNRET_INVALID_NOCHANGEPAGE leaves the user on page 0.
        int pageAfter;  // the active page after OK, with the first page active and the second refusing
    } const cases[] = {{PSNRET_INVALID, 1}, {PSNRET_INVALID_NOCHANGEPAGE, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ASSERT_TRUE(Open());
        // The second page has to be made before it can refuse anything. Going back then leaves the
        // first one active, so a change of page can be seen.
        ClickTab(1);
        ClickTab(0);
        scripts_[1].onApply = c.answer;
        log_.clear();
        Press(PSBTN_OK);
        EXPECT_EQ(Result(), -1);
        EXPECT_EQ(Current(), PageWindow(c.pageAfter));
        // The page that is active afterwards is told so.
        EXPECT_EQ(log_.back(), std::string(c.pageAfter ? "second" : "first") + " setactive");
        // Apply keeps working once the page accepts.
        scripts_[1].onApply = PSNRET_NOERROR;
        Press(PSBTN_OK);
        EXPECT_EQ(Result(), 1);
        // The next pass opens a new sheet and overwrites sheet_, so this one is destroyed here;
        // TearDown would no longer know it.
        DestroyWindow(sheet_);
        scripts_[1].onApply = PSNRET_NOERROR;
    }
}

TEST_F(PropSheet, CancelResetsMadePagesUnlessTheActivePageKeepsTheSheet) {
    ASSERT_TRUE(Open());
    // TRUE keeps the sheet open, and then no page may be told to reset.
    scripts_[0].onQueryCancel = TRUE;
    log_.clear();
    Press(PSBTN_CANCEL);
    EXPECT_EQ(Log({"first querycancel"}), log_);
    EXPECT_EQ(Result(), -1);
    scripts_[0].onQueryCancel = 0;
    log_.clear();
    // Escape and the close box are Cancel too.
    SendMessageW(sheet_, WM_CLOSE, 0, 0);
    W32RunUntilIdle();
    EXPECT_EQ(Log({"first querycancel", "first reset"}), log_);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(Current(), nullptr);
}

// PSCB_PRECREATE hands over the sheet's own template before the window is made, so changes to it
// still decide where the sheet appears.
int CALLBACK LowSheet(HWND hwnd, UINT msg, LPARAM lParam) {
    if (msg == PSCB_PRECREATE) {
        auto* t = reinterpret_cast<DLGTEMPLATE*>(lParam);
        // DS_CENTER has to go, because with it the position set below would be ignored.
        t->style &= ~DWORD(DS_CENTER);
        t->x = 10;
        t->y = 2000;  // far below the desktop's bottom
    }
    (void)hwnd;
    return 0;
}

TEST_F(PropSheet, ASheetBelowTheDesktopsBottomIsMovedUp) {
    ASSERT_TRUE(Open(0, LowSheet));
    RECT desk{}, r{};
    GetWindowRect(GetDesktopWindow(), &desk);
    GetWindowRect(sheet_, &r);
    // The sheet is moved just far enough for its bottom edge to meet the desktop's.
    EXPECT_EQ(r.bottom, desk.bottom);
    EXPECT_GE(r.top, desk.top);
    // The left edge keeps the 10 dialog units that the callback asked for, here converted to
    // pixels: the correction is vertical only.
    RECT unit{10, 0, 0, 0};
    MapDialogRect(sheet_, &unit);
    EXPECT_EQ(r.left, unit.left);
    // A centred sheet lies wholly on the desktop.
    DestroyWindow(sheet_);
    ASSERT_TRUE(Open());
    GetWindowRect(sheet_, &r);
    EXPECT_GE(r.top, desk.top);
    EXPECT_LE(r.bottom, desk.bottom);
    EXPECT_EQ((r.left + r.right) / 2, (desk.left + desk.right) / 2);
}

// Page records: the copy a page's WM_INITDIALOG receives, the callbacks, the handles.
int g_addRefs = 0, g_releases = 0;
// Written by ExtraProc from the record it receives, so it shows what the sheet's copy held.
LPARAM g_seenExtra = 0;

// The result matters for PSPCB_CREATE, where 0 would keep the page from being made.
UINT CALLBACK CountingCallback(HWND, UINT msg, PROPSHEETPAGEW*) {
    if (msg == PSPCB_ADDREF) ++g_addRefs;
    if (msg == PSPCB_RELEASE) ++g_releases;
    return 1;
}

// The record has to come first: a pointer to it is then also a pointer to the whole structure, and
// the extra field lies directly behind.
struct LongRecord {
    PROPSHEETPAGEW psp;
    LPARAM extra;
};

INT_PTR CALLBACK ExtraProc(HWND, UINT msg, WPARAM, LPARAM lParam) {
    // Reading past the plain record is possible only because dwSize covered the extra field and
    // the copy was made to that length.
    if (msg == WM_INITDIALOG) g_seenExtra = reinterpret_cast<const LongRecord*>(lParam)->extra;
    return FALSE;
}

TEST(PropSheetPage, RecordsAreCopiedWholeAndReleasedOnce) {
    std::vector<DWORD> t = PageTemplate(u"Page", 100, 60);
    LongRecord r{};
    // The size of the whole LongRecord, not of the plain record. It is what tells the copy to take
    // the extra field along.
    r.psp.dwSize = sizeof r;
    // PSP_USETITLE puts pszTitle on the tab in place of the template's caption, so the text read
    // back below must be "Own title" and not "Page".
    r.psp.dwFlags = PSP_DLGINDIRECT | PSP_USECALLBACK | PSP_USETITLE;
    r.psp.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(t.data());
    r.psp.pszTitle = u"Own title";
    r.psp.pfnDlgProc = ExtraProc;
    r.psp.pfnCallback = CountingCallback;
    r.extra = 0x5A5A;
    // The counters are global and keep their values between tests, so they are reset before use.
    g_addRefs = g_releases = 0;

    // A page not handed to a sheet is destroyed by its owner; a handle works once.
    HPROPSHEETPAGE page = CreatePropertySheetPageW(&r.psp);
    ASSERT_TRUE(page);
    EXPECT_EQ(g_addRefs, 1);
    EXPECT_TRUE(DestroyPropertySheetPage(page));
    EXPECT_EQ(g_releases, 1);
    EXPECT_FALSE(DestroyPropertySheetPage(page));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    // A sheet frees the pages it took when it is destroyed; the page sees the sheet's copy of the
    // whole record, extra fields too.
    page = CreatePropertySheetPageW(&r.psp);
    r.extra = 0;  // the sheet's copy is unaffected
    PROPSHEETHEADERW h{};
    h.dwSize = sizeof h;
    // Without PSH_PROPSHEETPAGE the sheet takes ready-made page handles from phpage instead of an
    // array of records.
    h.dwFlags = PSH_MODELESS | PSH_NOAPPLYNOW;
    h.nPages = 1;
    h.phpage = &page;
    HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&h));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(g_seenExtra, 0x5A5A);
    EXPECT_EQ(GetDlgItem(sheet, PSBTNID_APPLYNOW), nullptr);
    WCHAR text[32] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 32;
    SendMessageW(PropSheet_GetTabControl(sheet), TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(std::u16string(text), u"Own title");
    // The one release is still that of the first page. The second page lives as long as its sheet
    // and is released when the window is destroyed, which brings the count to 2.
    EXPECT_EQ(g_releases, 1);
    DestroyWindow(sheet);
    EXPECT_EQ(g_releases, 2);
}

TEST(PropSheetPage, ExtendedTemplateMakesAChildPageWithItsCaptionAsTabTitle) {
    std::vector<DWORD> t = ExtendedPageTemplate(u"Extended page", 120, 80);
    PROPSHEETPAGEW psp{};
    psp.dwSize = sizeof psp;
    psp.dwFlags = PSP_DLGINDIRECT;
    psp.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(t.data());
    // The procedure handles nothing, so whatever the page shows comes from the template alone.
    psp.pfnDlgProc = [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; };
    PROPSHEETHEADERW h{};
    h.dwSize = sizeof h;
    h.dwFlags = PSH_PROPSHEETPAGE | PSH_MODELESS;
    h.nPages = 1;
    h.ppsp = &psp;
    HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&h));
    ASSERT_TRUE(sheet);
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    ASSERT_TRUE(page);
    EXPECT_EQ(GetParent(page), sheet);
    EXPECT_FALSE(GetWindowLongPtrW(page, GWL_STYLE) & (WS_POPUP | WS_CAPTION));
    WCHAR text[32] = {};
    // The text of control 100 proves that the item was read at the right offset: a wrong header
    // length or missing padding would lose it.
    GetDlgItemTextW(page, 100, text, 32);
    EXPECT_EQ(std::u16string(text), u"Extended");
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 32;
    SendMessageW(PropSheet_GetTabControl(sheet), TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(std::u16string(text), u"Extended page");
    // A page narrower than the row of buttons: the sheet is as wide as the row.
    RECT ok{}, client{};
    GetWindowRect(GetDlgItem(sheet, IDOK), &ok);
    // A null window stands for the screen, and a RECT is converted as its two corner points. The
    // OK button can then be compared with the sheet's client area.
    MapWindowPoints(nullptr, sheet, reinterpret_cast<POINT*>(&ok), 2);
    GetClientRect(sheet, &client);
    EXPECT_GT(ok.left, 0);
    EXPECT_LT(ok.right, client.right);
    DestroyWindow(sheet);
}

TEST(PropSheetPage, BadRecordsAndTemplatesAreRefused) {
    PROPSHEETPAGEW psp{};
    // Four bytes less than the oldest known record size, so the fields the first version promises
    // would not all be there.
    psp.dwSize = PROPSHEETPAGEW_V1_SIZE - 4;
    EXPECT_EQ(CreatePropertySheetPageW(&psp), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(CreatePropertySheetPageW(nullptr), nullptr);
    // A template the module does not have.
    psp.dwSize = sizeof psp;
    psp.dwFlags = 0;
    psp.hInstance = GetModuleHandleW(nullptr);
    // A resource id that the test program does not contain. The record is well formed, so the
    // error names the missing resource and not a bad parameter.
    psp.pszTemplate = MAKEINTRESOURCEW(4711);
    EXPECT_EQ(CreatePropertySheetPageW(&psp), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    // A sheet with a bad page is not made, and frees the good ones it was given.
    std::vector<DWORD> t = PageTemplate(u"Page", 100, 60);
    psp.dwFlags = PSP_DLGINDIRECT | PSP_USECALLBACK;
    psp.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(t.data());
    psp.pfnCallback = CountingCallback;
    g_releases = 0;
    // The second entry is the address of a record and not a handle from CreatePropertySheetPageW,
    // so the sheet has to recognise it as no page.
    HPROPSHEETPAGE pages[2] = {CreatePropertySheetPageW(&psp), reinterpret_cast<HPROPSHEETPAGE>(&psp)};
    PROPSHEETHEADERW h{};
    h.dwSize = sizeof h;
    h.dwFlags = PSH_MODELESS;
    h.nPages = 2;
    h.phpage = pages;
    EXPECT_EQ(PropertySheetW(&h), -1);
    // The good page is released exactly once although no sheet came into being: handing pages over
    // passes their ownership even when the call fails.
    EXPECT_EQ(g_releases, 1);
}

// A modal PropertySheetW returns only its result, so the callbacks leave the window handle here
// for the check that the sheet is gone.
HWND g_modalSheet = nullptr;

int CALLBACK PressOkWhenMade(HWND hwnd, UINT msg, LPARAM) {
    // The button press is posted and not sent. It waits in the queue until the sheet's own message
    // loop runs, so the sheet is complete by then. The handle is stored on the way.
    if (msg == PSCB_INITIALIZED) PostMessageW(g_modalSheet = hwnd, PSM_PRESSBUTTON, PSBTN_OK, 0);
    return 0;
}

int CALLBACK PressCancelWhenMade(HWND hwnd, UINT msg, LPARAM) {
    // As in PressOkWhenMade, the press waits for the modal loop, this time to take the Cancel
    // path.
    if (msg == PSCB_INITIALIZED) PostMessageW(g_modalSheet = hwnd, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    return 0;
}

TEST(PropSheetModal, RunsUntilOkOrCancelAndDestroysItself) {
    std::vector<DWORD> t = PageTemplate(u"Page", 100, 60);
    std::vector<std::string> log;
    PageScript script;
    script.name = "page";
    script.log = &log;
    // The expected logs show the difference: OK asks the page whether it can be left and applies
    // it, while Cancel asks with querycancel and then resets it.
    struct {
        PFNPROPSHEETCALLBACK press;
        INT_PTR result;
        std::vector<std::string> log;
    } const cases[] = {
        {PressOkWhenMade, 1, {"page init", "page setactive", "page killactive", "page apply-ok"}},
        {PressCancelWhenMade, 0, {"page init", "page setactive", "page querycancel", "page reset"}},
    };
    for (const auto& c : cases) {
        log.clear();
        PROPSHEETPAGEW psp{};
        psp.dwSize = sizeof psp;
        psp.dwFlags = PSP_DLGINDIRECT;
        psp.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(t.data());
        psp.pfnDlgProc = ScriptProc;
        psp.lParam = reinterpret_cast<LPARAM>(&script);
        PROPSHEETHEADERW h{};
        h.dwSize = sizeof h;
        // Without PSH_MODELESS the call does not return until the sheet is closed, so the posted
        // button is what ends it.
        h.dwFlags = PSH_PROPSHEETPAGE | PSH_USECALLBACK;
        h.nPages = 1;
        h.ppsp = &psp;
        h.pfnCallback = c.press;
        // The result is the button's outcome, 1 for OK and 0 for Cancel, and not a window handle
        // as with a modeless sheet.
        EXPECT_EQ(PropertySheetW(&h), c.result);
        EXPECT_EQ(log, c.log);
        ASSERT_TRUE(g_modalSheet);
        EXPECT_FALSE(IsWindow(g_modalSheet));
        // Cleared so that the next case cannot pass with the handle of this one if its callback is
        // not called.
        g_modalSheet = nullptr;
    }
}

}  // namespace
