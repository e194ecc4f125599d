// The About page.
#include "AboutDriverTab.h"

#include "driver/ui/controls/ImageControls.h"
#include "driver/ui/controls/MemoryDC.h"
#include "driver/ui/controls/MessageWnd.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

// Hands out the address of the object's own data, so it is valid only as long as these settings
// live.
void* CAboutTabSettings::PrepareControls(CBaseDriverTab*, SubclassRecord*) {
    return &m_data;
}

// There is nothing to read, so loading just resets the data and reports success.
BOOL CAboutTabSettings::Load(CBaseDriverTab*) {
    m_data.word = 0;
    return 1;
}

// Touches neither the changes nor the constraints and still reports success.
BOOL CAboutTabSettings::Store(CBaseDriverTab*, KVCache*, AssociationTree*) {
    return 1;
}

void CAboutTabSettings::SetUpControls(SubclassRecord*) {}

// The base is constructed before m_aboutSettings, so its constructor gets the address of an object
// that does not exist yet. It may keep the pointer but must not use it.
CAboutDriverTab::CAboutDriverTab(PropSheetsInfo* sheet, const PROPSHEETUI_INFO* request)
    : CBaseDriverTab(sheet, request, kDialogId, &m_aboutSettings) {
    // Loading this library registers the rich edit window class, so it has to happen before a
    // dialog with such a control is created. A failed load leaves null, which the destructor
    // checks for.
    m_richEdit = LoadLibraryW(u"Riched32.dll");
}

CAboutDriverTab::~CAboutDriverTab() {
    if (m_richEdit)
        FreeLibrary(m_richEdit);
}

DialogTemplateCopy CAboutDriverTab::LoadTemplate(HMODULE module, int id) {
    return CBaseDriverTab::LoadTemplate(module, id);
}

BOOL CAboutDriverTab::IsHidden() {
    return IsHiddenBySettings(u"*NOXPropPage", u"DAKAbout");
}

LRESULT CAboutDriverTab::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CTLCOLORSTATIC:
        // Answered here without asking the base page; 0 means that no brush is supplied.
        return 0;
    case WM_NOTIFY:
        return OnNotify(window, wParam, reinterpret_cast<NMHDR*>(lParam));
    default:
        return CBaseDriverTab::WindowProc(window, message, wParam, lParam);
    }
}

LRESULT CAboutDriverTab::OnNotify(HWND window, WPARAM id, NMHDR* header) {
    return CBaseDriverTab::OnNotify(window, id, header);
}

BOOL CAboutDriverTab::OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam) {
    CBaseDriverTab::OnInitDialog(window, wParam, lParam);
    // Without the page's own subclass record the rest of the set-up is skipped, and the dialog
    // stays as the base left it.
    SubclassRecord* record = FindSubclass(window, AsSubclassProc(&ReflectProc));
    if (!record)
        return 1;
    // Read before the controls are subclassed and filled below, while they still have their first
    // texts. The order must match kLabels, because the loop pairs both by index; a missing control
    // gives a null text.
    std::unique_ptr<WCHAR[]> texts[4] = {
        std::unique_ptr<WCHAR[]>(GetDlgItemTextAlloc(window, kVersionLine)),
        std::unique_ptr<WCHAR[]>(GetDlgItemTextAlloc(window, kNoticeLine)),
        std::unique_ptr<WCHAR[]>(GetDlgItemTextAlloc(window, kSecondNoticeLine)),
        std::unique_ptr<WCHAR[]>(GetDlgItemTextAlloc(window, kLegalHeading)),
    };
    std::unique_ptr<WCHAR[]> legal(LoadPageString(this, 0, kLegalNoticeString));

    SubclassControls(record);
    FillFromDlgInit(GetModule(0), window, WORD(kDialogId));

    static const DlgItemImage kImages[] = {{kLogo, kLogoImage}};
    SetDlgItemImages(this, GetModule(0), window, kImages, 1);
    m_aboutSettings.SetUpControls(record);

    SendDlgItemMessageW(window, kLegalNotice, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(legal.get()));
    // Each text window lives on its control's subclass record and goes with the page's window;
    // one that could not attach is still ours.
    static const int kLabels[] = {kVersionLine, kNoticeLine, kSecondNoticeLine, kLegalHeading};
    for (int i = 0; i < 4; ++i) {
        // The label takes over the text, so texts[i] must not be used after this.
        auto* label = new (std::nothrow) CLabelWnd(window, kLabels[i], this, std::move(texts[i]), kMessageTranslucent);
        if (label && !label->attached())
            delete label;
    }
    auto* display = new (std::nothrow)
        CTextDisplayWnd(window, kLegalNotice, this, CopyMessageText(legal.get()), kMessageTranslucent);
    if (display && !display->attached())
        delete display;
    SendDlgItemMessageW(window, kLegalNotice, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(legal.get()));
    return 1;
}

int SetDlgItemImages(CBaseDriverTab*, HMODULE module, HWND window, const DlgItemImage* rows, int count) {
    for (int i = 0; i < count; ++i) {
        HWND control = GetDlgItem(window, rows[i].control);
        HBITMAP image = LoadImageResource(module, MAKEINTRESOURCEW(rows[i].image), FALSE);
        // The control owns the image from here; without its image procedure nobody would.
        if (control && image && FindSubclass(control, AsSubclassProc(&ImageStaticProc))) {
            // The record lives on the stack, so the message has to be sent, not posted:
            // SendMessageW returns only after the control has handled it.
            ControlImage record{image, 1};
            SendMessageW(control, kSetControlImage, 0, reinterpret_cast<LPARAM>(&record));
        } else if (image) {
            DeleteObject(image);
        }
    }
    // Counts all rows, also those whose image or control was not there.
    return count;
}

WCHAR* GetDlgItemTextAlloc(HWND window, int id) {
    if (!GetDlgItem(window, id))
        return nullptr;
    // GetDlgItemTextW cuts a long text without saying so, so a text that fills the buffer may be
    // incomplete and is read again with a larger one. 128 characters fill the first round and are
    // accepted in the second, where 128 < 256; 896 characters fail even the last.
    for (int capacity = 128; capacity <= 896; capacity += 128) {
        std::unique_ptr<WCHAR[]> text(new (std::nothrow) WCHAR[size_t(capacity) + 1]);
        if (!text)
            return nullptr;
        const UINT length = GetDlgItemTextW(window, id, text.get(), capacity + 1);
        // A length of 0 can mean an empty text or a failed call; both end as null.
        if (length == 0)
            return nullptr;
        if (length < UINT(capacity))
            return text.release();
    }
    return nullptr;
}
