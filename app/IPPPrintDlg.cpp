#include "IPPPrintDlg.h"

#include "DialogHelpers.h"
#include "LinkWnd.h"
#include "MemoryDC.h"
#include "PictureWindow.h"
#include "PNGResource.h"
#include "QTPrintDlg.h"
#include "WinPrinterUpdater.h"

#include "discovery/DNSMakerMarks.h"

#include "libloaderapi.h"

#include <algorithm>
#include <cstdio>

namespace {

const char* const kProductName = "Corvani Mobile";

// The update lock: every printer dialog's update queue and job count.
Poco::FastMutex& UpdateLock()
{
    static Poco::FastMutex lock;
    return lock;
}

// The colours of the printer list's items, read once per process.
struct ItemColours {
    COLORREF highlight, highlightText, window, grayText, windowText;
};

const ItemColours& Colours()
{
    static const ItemColours colours{GetSysColor(COLOR_HIGHLIGHT), GetSysColor(COLOR_HIGHLIGHTTEXT),
                                     GetSysColor(COLOR_WINDOW), GetSysColor(COLOR_GRAYTEXT),
                                     GetSysColor(COLOR_WINDOWTEXT)};
    return colours;
}

constexpr COLORREF kSeparatorColour = RGB(200, 200, 200);

// The list item whose text is exactly name (the list's own search ignores case), or LB_ERR.
int FindExactItem(HWND list, const std::u16string& name)
{
    const LRESULT first = SendMessageW(list, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(name.c_str()));
    if (first == LB_ERR) return LB_ERR;
    LRESULT at = first;
    do {
        const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, WPARAM(at), 0);
        if (length == LRESULT(name.size())) {
            std::u16string text(size_t(length) + 1, u'\0');
            SendMessageW(list, LB_GETTEXT, WPARAM(at), LPARAM(text.data()));
            text.resize(size_t(length));
            if (text == name) return int(at);
        }
        at = SendMessageW(list, LB_FINDSTRINGEXACT, WPARAM(at), LPARAM(name.c_str()));
    } while (at != LB_ERR && at != first);
    return LB_ERR;
}

// The text of a list item as UTF-8; empty when there is none.
std::string ItemText(HWND list, int index)
{
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, WPARAM(index), 0);
    if (length <= 0) return std::string();
    std::u16string text(size_t(length) + 1, u'\0');
    const LRESULT copied = SendMessageW(list, LB_GETTEXT, WPARAM(index), LPARAM(text.data()));
    if (copied <= 0) return std::string();
    text.resize(size_t(std::min(copied, length)));
    return DialogTextToUtf8(text.c_str());
}

} // namespace

HBITMAP LoadBitmapResource(HINSTANCE instance, UINT id)
{
    return static_cast<HBITMAP>(
        LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

HBITMAP LoadDialogImage(HINSTANCE instance, UINT id)
{
    if (HBITMAP png = LoadPNGResource(instance, id, nullptr)) {
        PremultiplyAlpha(png);
        return png;
    }
    return LoadBitmapResource(instance, id);
}

namespace {

std::string ProgramFolder()
{
    WCHAR path[4096];
    const DWORD length = GetModuleFileNameW(nullptr, path, DWORD(sizeof(path) / sizeof(path[0])));
    if (length == 0 || length >= sizeof(path) / sizeof(path[0])) return std::string();
    std::string folder = DialogTextToUtf8(path);
    const size_t slash = folder.find_last_of('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

} // namespace

HWND CreatePrintDialog(const PrintSettings& initial, HWND parent, HINSTANCE instance,
                       const std::string& windowsPrinterName, const std::string& title, bool show)
{
    PrintDialogParams params;
    params.parent = parent;
    params.windowsPrinterName = windowsPrinterName;
    params.title = title;
    params.settings = initial;
    params.templateId = kPrintDialogTemplate;
    HWND dialog = CreateDialogParamW(instance, MAKEINTRESOURCEW(kPrintDialogTemplate), parent,
                                     &IPPPrintDlg::DialogProc, LPARAM(&params));
    if (!dialog) return nullptr;
    SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    if (show) ShowWindow(dialog, SW_SHOW);
    return dialog;
}

Poco::Mutex& IPPPrintDlg::DialogLock()
{
    static Poco::Mutex lock;  // recursive
    return lock;
}

IPPPrintDlg* IPPPrintDlg::FromWindow(HWND window)
{
    // Only a window driven by this dialog procedure holds one of our objects.
    if (!window || GetWindowLongPtrW(window, DWLP_DLGPROC) != LONG_PTR(&IPPPrintDlg::DialogProc)) return nullptr;
    return reinterpret_cast<IPPPrintDlg*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

INT_PTR CALLBACK IPPPrintDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Poco::Mutex::ScopedLock lock(DialogLock());
    if (message == WM_INITDIALOG) {
        return OnInitDialog(window, reinterpret_cast<const PrintDialogParams*>(lParam));
    }
    IPPPrintDlg* dialog = FromWindow(window);
    return dialog ? INT_PTR(dialog->HandleMessage(window, message, wParam, lParam)) : 0;
}

bool IPPPrintDlg::CopyCurrentSettings(HWND window, PrintSettings& settings, bool* printed)
{
    Poco::Mutex::ScopedLock lock(DialogLock());
    IPPPrintDlg* dialog = FromWindow(window);
    if (!dialog) return false;
    settings = dialog->m_current;
    if (printed) *printed = dialog->m_printed;
    return true;
}

IPPPrintDlg::IPPPrintDlg(HWND window, const PrintDialogParams* params)
    : IPPDlg(window), m_parent(params ? params->parent : nullptr), m_list(GetDlgItem(window, kPrinterListId))
{
    if (params) m_initial = params->settings;
    m_current = m_initial;

    HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    LOGFONTW description{};
    const int height = dialogFont && GetObjectW(dialogFont, sizeof(description), &description) ? description.lfHeight : 0;
    m_noteFont = MakeFontVariant(dialogFont);
    m_nameFont = MakeFontVariant(dialogFont, height * 11 / 10, 600);
    m_linkFont = MakeFontVariant(dialogFont, 0, 0, BYTE(1));

    const HINSTANCE instance = Instance();
    m_lockIcon = LoadDialogImage(instance, kLockImageId);
    m_banner = LoadDialogImage(instance, kBannerImageId);
    if (HWND link = GetDlgItem(window, kQueueLinkId)) {
        SendMessageW(link, WM_SETFONT, WPARAM(m_linkFont), FALSE);
    }
    // The initial record's printer is selected once discovery finds it; until then nothing is.
    m_current.printerName.clear();
}

IPPPrintDlg::~IPPPrintDlg()
{
    // The watch calls back into this object from its thread until it is joined.
    m_watch.reset();
    StopDiscovery();
    CLinkWnd::Remove(m_link);
    m_link = nullptr;
    for (HGDIOBJ object : {HGDIOBJ(m_lockIcon), HGDIOBJ(m_banner), HGDIOBJ(m_nameFont), HGDIOBJ(m_noteFont),
                           HGDIOBJ(m_linkFont)}) {
        if (object) DeleteObject(object);
    }
}

HINSTANCE IPPPrintDlg::Instance() const
{
    return reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(m_window, GWLP_HINSTANCE));
}

std::string IPPPrintDlg::QueueCommand(const std::string& windowsPrinterName)
{
    return QTPrintDlg::MakeQueueCommand(ProgramFolder(), windowsPrinterName);
}

INT_PTR IPPPrintDlg::OnInitDialog(HWND window, const PrintDialogParams* params)
{
    IPPPrintDlg* dialog = new IPPPrintDlg(window, params);
    SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(dialog));
    FitParentToChild(window);
    CentreOnParent(dialog->m_parent);

    if (dialog->m_banner) {
        InstallBannerPicture(GetDlgItem(window, kBannerId), dialog->m_banner);
    }

    if (params) {
        std::string title = kProductName;
        if (!params->title.empty()) title = params->title + " - " + kProductName;
        SetWindowTextIfChanged(Utf8ToDialogText(title).c_str(), dialog->m_parent);
        if (!params->windowsPrinterName.empty() && !dialog->m_link) {
            const std::string command = QueueCommand(params->windowsPrinterName);
            // A name that cannot be quoted on a command line gets no link.
            if (!command.empty()) dialog->m_link = new CLinkWnd(command, window);
        }
    }

    RegisterDialog(window, params ? params->templateId : kPrintDialogTemplate);

    if (!dialog->StartDiscovery()) dialog->m_printerCount = -1;

    if (params && !dialog->m_watch) {
        dialog->m_watch = std::make_unique<WinPrinterUpdater>(params->windowsPrinterName, &IPPPrintDlg::OnPrinterChange,
                                                              dialog);
    }

    dialog->Normalise();
    dialog->WriteControls();
    dialog->RefreshState();
    SetTimer(window, kTopmostTimerId, kTopmostTimerMs, nullptr);
    return 1;
}

void IPPPrintDlg::OnDestroy()
{
    KillTimer(m_window, kTopmostTimerId);
    StopDiscovery();
    // The bitmap is ours; the control only shows it.
    RemoveBannerPicture(GetDlgItem(m_window, kBannerId));
    CLinkWnd::Remove(m_link);
    m_link = nullptr;
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    UnregisterDialog(m_window);
    if (m_commandDepth > 0) {
        m_deletePending = true;
    } else {
        delete this;
    }
}

bool IPPPrintDlg::OnServiceAdded(const DNSServiceRecord& record)
{
    Poco::FastMutex::ScopedLock lock(UpdateLock());
    m_updates.push_back(PrinterListUpdate{false, record});
    PostMessageW(m_window, WM_ENTERIDLE, 0, 0);
    return true;
}

bool IPPPrintDlg::OnServiceRemoved(const std::string& serviceName)
{
    if (serviceName.empty()) return false;
    Poco::FastMutex::ScopedLock lock(UpdateLock());
    PrinterListUpdate update;
    update.removed = true;
    update.record = DNSServiceRecord("host", "ip", serviceName, "domain", std::string(), 0);
    m_updates.push_back(std::move(update));
    PostMessageW(m_window, WM_ENTERIDLE, 0, 0);
    return true;
}

void IPPPrintDlg::OnPrinterChange(void* user, int32_t jobCount)
{
    IPPPrintDlg* dialog = static_cast<IPPPrintDlg*>(user);
    if (!dialog) return;
    Poco::FastMutex::ScopedLock lock(UpdateLock());
    if (jobCount != dialog->m_jobCount) {
        dialog->m_jobCount = jobCount;
        PostMessageW(dialog->m_window, WM_ENTERIDLE, 0, 0);
    }
}

void IPPPrintDlg::ApplyUpdates()
{
    std::list<PrinterListUpdate> updates;
    {
        Poco::FastMutex::ScopedLock lock(UpdateLock());
        updates.swap(m_updates);
    }
    for (const PrinterListUpdate& update : updates) {
        if (update.removed) {
            RemovePrinter(update.record.GetServiceName());
        } else {
            AddPrinter(update.record);
        }
    }
}

void IPPPrintDlg::Reselect()
{
    const LRESULT selection = SendMessageW(m_list, LB_GETCURSEL, 0, 0);
    SendMessageW(m_list, LB_SETCURSEL, WPARAM(selection), 0);
}

bool IPPPrintDlg::AddPrinter(const DNSServiceRecord& record)
{
    if (!m_list || !DNSMakerMarks::IsMakerPrinter(record.GetTXTRecords())) return false;
    const std::u16string name = Utf8ToDialogText(record.GetServiceName());
    if (name.empty() || FindExactItem(m_list, name) != LB_ERR) return false;
    const LRESULT index = SendMessageW(m_list, LB_ADDSTRING, 0, LPARAM(name.c_str()));
    if (index == LB_ERR || index == LB_ERRSPACE) return false;
    if (!m_initial.printerName.empty() && record.GetServiceName() == m_initial.printerName) {
        SendMessageW(m_list, LB_SETCURSEL, WPARAM(index), 0);
        m_initial.printerName.clear();
    } else {
        Reselect();
    }
    return true;
}

void IPPPrintDlg::RemovePrinter(const std::string& serviceName)
{
    if (serviceName.empty() || !m_list) return;
    const int index = FindExactItem(m_list, Utf8ToDialogText(serviceName));
    if (index != LB_ERR) SendMessageW(m_list, LB_DELETESTRING, WPARAM(index), 0);
    Reselect();
}

bool IPPPrintDlg::ReadControls()
{
    const LRESULT itemCount = m_list ? SendMessageW(m_list, LB_GETCOUNT, 0, 0) : LB_ERR;
    const LRESULT duplexChoice = SendDlgItemMessageW(m_window, kDuplexComboId, CB_GETCURSEL, 0, 0);

    ApplyUpdates();

    bool changed = false;
    m_current.reqcreds = IsDlgButtonChecked(m_window, kRememberBoxId) != BST_CHECKED;

    const LRESULT selection = m_list ? SendMessageW(m_list, LB_GETCURSEL, 0, 0) : LB_ERR;
    if (selection != LB_ERR) {
        const std::string name = ItemText(m_list, int(selection));
        DNSServiceRecord record;
        if (!name.empty() && name != m_current.printerName && Lookup(name, record)) {
            m_current.printerName = name;
            m_current.serviceRecord = record;
            m_current.printerURI = record.GetURI().toString();
            changed = true;
        }
    }

    if (m_printerCount >= 0 && itemCount >= 0 && itemCount != m_printerCount) {
        m_printerCount = int32_t(itemCount);
        changed = true;
    }

    if (m_current.sides != PrintSettings::SidesNotSet) {
        const int sides = duplexChoice != 0 ? PrintSettings::TwoSidedLongEdge : PrintSettings::OneSided;
        if (sides != m_current.sides) {
            m_current.sides = sides;
            changed = true;
        }
    }

    Poco::FastMutex::ScopedLock lock(UpdateLock());
    if (m_jobCount != m_shownJobCount) changed = true;
    return changed;
}

bool IPPPrintDlg::Normalise()
{
    bool changed = false;
    const std::map<std::string, std::string> txt = m_current.serviceRecord.GetTXTRecords();
    const auto duplex = txt.find("Duplex");
    if (duplex != txt.end() && duplex->second == "T") {
        if (m_current.sides == PrintSettings::SidesNotSet) {
            m_current.sides = PrintSettings::TwoSidedLongEdge;
            changed = true;
        }
    } else if (m_current.sides != PrintSettings::SidesNotSet) {
        m_current.sides = PrintSettings::SidesNotSet;
        changed = true;
    }
    if (m_current.copies < 1) {
        m_current.copies = 1;
        changed = true;
    } else if (m_current.copies > 999) {
        m_current.copies = 999;
        changed = true;
    }
    return changed;
}

bool IPPPrintDlg::WriteControls()
{
    SendDlgItemMessageW(m_window, kDuplexComboId, CB_SETCURSEL,
                        m_current.sides == PrintSettings::TwoSidedLongEdge ? 1 : 0, 0);
    CheckDlgButton(m_window, kRememberBoxId, m_current.reqcreds ? BST_UNCHECKED : BST_CHECKED);
    return true;
}

bool IPPPrintDlg::RefreshState()
{
    DNSServiceRecord record;
    const bool known = !m_current.printerName.empty() && Lookup(m_current.printerName, record);
    if (known) m_current.printerURI = record.GetURI().toString();
    EnableWindow(GetDlgItem(m_window, IDOK), known);
    EnableWindow(GetDlgItem(m_window, kDuplexComboId), m_current.sides != PrintSettings::SidesNotSet);

    const char16_t* state = m_printerCount < 0   ? u"Error: Bonjour Service not started"
                            : m_printerCount > 0 ? u"Available Printers"
                                                 : u"No Corvani Mobile-enabled printers discovered";
    SetWindowTextIfChanged(state, GetDlgItem(m_window, kStateTextId));

    int32_t jobCount;
    {
        Poco::FastMutex::ScopedLock lock(UpdateLock());
        jobCount = m_jobCount;
    }
    std::u16string queueText;
    if (jobCount == 1) {
        queueText = u"See this job in the printer queue";
    } else if (jobCount >= 2) {
        char text[64];
        std::snprintf(text, sizeof(text), "See all %d jobs in the printer queue", int(jobCount));
        queueText = Utf8ToDialogText(text);
    }
    if (HWND link = GetDlgItem(m_window, kQueueLinkId)) {
        ShowWindow(link, SW_HIDE);
        SetWindowTextIfChanged(queueText.c_str(), link);
        ShowWindow(link, SW_SHOW);
    }
    m_shownJobCount = jobCount;
    return true;
}

LRESULT IPPPrintDlg::OnMeasureItem(MEASUREITEMSTRUCT* item)
{
    if (!item || item->CtlType != ODT_LISTBOX) return 0;
    item->itemHeight =
        UINT(GetFontLineHeight(m_noteFont, m_window) + GetFontLineHeight(m_nameFont, m_window) + 8);
    return 1;
}

void IPPPrintDlg::OnTimer()
{
    // The host comes up topmost so that the user sees it; after a while it behaves normally.
    if (m_parent && (GetWindowLongW(m_parent, GWL_EXSTYLE) & WS_EX_TOPMOST)) {
        SetWindowPos(m_parent, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
}

LRESULT IPPPrintDlg::HandleMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_MEASUREITEM:
        return OnMeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
    case WM_DRAWITEM: {
        const DRAWITEMSTRUCT* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (!item || item->CtlType != ODT_LISTBOX) return 0;
        return DrawPrinterItem(*item, *this, m_nameFont, m_noteFont, m_lockIcon) ? 1 : 0;
    }
    case WM_COMMAND:
        ++m_commandDepth;
        OnCommand(LOWORD(wParam));
        if (--m_commandDepth == 0 && m_deletePending) delete this;
        return 0;
    case WM_TIMER:
        OnTimer();
        return 0;
    case WM_ENTERIDLE:
        IdleRefresh();
        return 0;
    case WM_CTLCOLORSTATIC:
        return LinkControlColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    default:
        return 0;
    }
}

bool DrawPrinterItem(const DRAWITEMSTRUCT& item, const IPPDlg& dialog, HFONT nameFont, HFONT noteFont,
                     HBITMAP lockIcon)
{
    // No item (an empty list with the focus): nothing to draw.
    if (item.itemID == UINT(-1)) return false;
    HWND list = item.hwndItem;
    const std::string name = ItemText(list, int(item.itemID));
    DNSServiceRecord record;
    if (name.empty() || !dialog.Lookup(name, record)) return false;
    const std::map<std::string, std::string> txt = record.GetTXTRecords();
    const auto noteItem = txt.find("note");
    const std::string note = noteItem == txt.end() ? std::string() : noteItem->second;
    const bool locked = record.NeedsCredentials();

    HDC dc = item.hDC;
    const int noteHeight = GetFontLineHeight(noteFont, list);
    const int nameHeight = GetFontLineHeight(nameFont, list);
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    const int separator = LRESULT(item.itemID) + 1 < count ? 2 : 0;
    RECT area = item.rcItem;
    area.bottom = area.top + noteHeight + nameHeight + 8 - separator;

    const COLORREF oldText = GetTextColor(dc);
    const COLORREF oldBack = GetBkColor(dc);
    const int oldMode = GetBkMode(dc);
    HGDIOBJ oldFont = nullptr;

    if (item.itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) {
        const ItemColours& colours = Colours();
        COLORREF background = colours.window, text = colours.windowText;
        if (item.itemState & (ODS_SELECTED | ODS_FOCUS)) {
            background = colours.highlight;
            text = colours.highlightText;
        } else if (item.itemState & ODS_DISABLED) {
            text = colours.grayText;
        }
        HBRUSH brush = CreateSolidBrush(background);
        FillRect(dc, &area, brush);
        DeleteObject(brush);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, text);

        BITMAP icon{};
        if (!lockIcon || GetObjectW(lockIcon, sizeof(icon), &icon) != int(sizeof(icon))) icon = BITMAP{};
        RECT textArea = area;
        textArea.left += 3;
        textArea.top += 3;
        textArea.right -= icon.bmWidth;
        const std::u16string wideName = Utf8ToDialogText(name);
        oldFont = SelectObject(dc, nameFont);
        DrawTextW(dc, wideName.c_str(), int(wideName.size()), &textArea, DT_SINGLELINE | DT_NOPREFIX);
        if (!note.empty()) {
            textArea.top += nameHeight;
            const std::u16string wideNote = Utf8ToDialogText(note);
            SelectObject(dc, noteFont);
            DrawTextW(dc, wideNote.c_str(), int(wideNote.size()), &textArea, DT_SINGLELINE | DT_NOPREFIX);
        }

        if (locked && icon.bmWidth > 0 && icon.bmHeight > 0) {
            CMemoryDC memory(SIZE{icon.bmWidth, icon.bmHeight}, dc);
            if (memory.GetDC() && memory.DrawBitmap(lockIcon)) {
                BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, BYTE(icon.bmBitsPixel == 32 ? AC_SRC_ALPHA : 0)};
                const int x = area.right - 2 * (icon.bmWidth / 2);
                const int y = (area.top + area.bottom) / 2 - icon.bmHeight / 2;
                AlphaBlend(dc, x, y, icon.bmWidth, icon.bmHeight, memory.GetDC(), 0, 0, icon.bmWidth, icon.bmHeight,
                           blend);
            }
        }

        if (separator) {
            HPEN pen = CreatePen(PS_SOLID, 1, kSeparatorColour);
            HGDIOBJ oldPen = SelectObject(dc, pen);
            const int y = area.bottom + separator / 2;
            MoveToEx(dc, area.left, y, nullptr);
            LineTo(dc, area.right, y);
            SelectObject(dc, oldPen);
            DeleteObject(pen);
        }
    }

    if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) {
        DrawFocusRect(dc, &area);
    }
    if (oldFont) SelectObject(dc, oldFont);
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);
    SetBkMode(dc, oldMode);
    return true;
}
