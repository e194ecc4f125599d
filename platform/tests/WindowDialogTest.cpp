// Dialogs: templates of both forms, sound and damaged; modal loops nested in each other with
// their idle hooks; the keyboard interface; message boxes as dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Child.h"
#include "win32.h"

#include <unistd.h>

// Adjacent literals join and the plain one takes the prefix of the other, so a path given as "a/b"
// becomes u"a/b". The argument has to be a string literal, not a variable.
#define TEST_WIDE(s) u"" s

namespace {

// Builds a plain dialog template (DLGTEMPLATE) in memory.
class Plain {
public:
    // Fields are appended in the order the format lays down. DS_SETFONT is forced into the style
    // because the point size and typeface are written at the end of every header, and a reader
    // looks for them only when that bit is set.
    Plain(DWORD style, short cx, short cy, const char16_t* title, const char16_t* face = u"MS Shell Dlg",
          WORD pointSize = 8) {
        DWord(style | DS_SETFONT);
        DWord(0);
        // Two DWORDs precede the item count, so this is offset 8. Item() comes back here to raise
        // the count.
        countAt_ = bytes_.size();
        Word(0);
        Word(0);
        Word(0);
        Word(static_cast<WORD>(cx));
        Word(static_cast<WORD>(cy));
        // A zero word here means no menu, and the zero word after it selects the standard dialog
        // class, so neither needs a string.
        Word(0);
        Word(0);
        Text(title);
        Word(pointSize);
        Text(face);
    }
    // Appends one control. Each item has to start on a DWORD boundary counted from the start of
    // the template, hence the padding first: after a header of 50 bytes, two zero bytes go in and
    // the item starts at 52.
    Plain& Item(WORD cls, const char16_t* title, DWORD style, short x, short y, short cx, short cy, WORD id) {
        while (bytes_.size() % 4) bytes_.push_back(0);
        DWord(style | WS_CHILD | WS_VISIBLE);
        DWord(0);
        Word(static_cast<WORD>(x));
        Word(static_cast<WORD>(y));
        Word(static_cast<WORD>(cx));
        Word(static_cast<WORD>(cy));
        Word(id);
        // 0xFFFF says that the class follows as a one-word number, such as 0x0080 for a button,
        // and not as a string.
        Word(0xFFFF);
        Word(cls);
        Text(title);
        // The length of the creation data: none.
        Word(0);
        // Only the low byte of the little-endian count is raised, so the count holds up to 255
        // items.
        ++bytes_[countAt_];
        return *this;
    }
    // The pointer leads into the vector's own storage. It stays good only while this object lives
    // and no further Item() call makes the vector grow.
    const DLGTEMPLATE* Get() {
        while (bytes_.size() % 4) bytes_.push_back(0);
        return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data());
    }

private:
    // Low byte first: 0x0081 is stored as 81 00.
    void Word(WORD w) {
        bytes_.push_back(static_cast<unsigned char>(w));
        bytes_.push_back(static_cast<unsigned char>(w >> 8));
    }
    void DWord(DWORD d) {
        Word(static_cast<WORD>(d));
        Word(static_cast<WORD>(d >> 16));
    }
    // Writes the UTF-16 units and a terminating zero. An empty text is thus a single zero word,
    // which readers take as "no text".
    void Text(const char16_t* t) {
        for (; *t; ++t) Word(*t);
        Word(0);
    }
    std::vector<unsigned char> bytes_;
    size_t countAt_ = 0;
};

constexpr WORD kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082;

std::u16string ClassOf(HWND h) {
    WCHAR name[64];
    GetClassNameW(h, name, 64);
    return name;
}

// Gives the control's rectangle in the dialog's client coordinates. A RECT is laid out as two
// POINTs, so one call maps both corners; the null source window stands for the screen.
RECT ClientRectIn(HWND dialog, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Filled by RecordingProc and shared between tests, so a test that reads it clears it first.
std::vector<std::pair<HWND, WPARAM>> g_commands;
// BN_CLICKED is 0, so the filter lets through button clicks and bare command ids but drops an edit
// control's change notifications. Answering TRUE to WM_INITDIALOG leaves the initial focus to the
// dialog manager. Commands are recorded but do not close the dialog.
INT_PTR CALLBACK RecordingProc(HWND h, UINT m, WPARAM w, LPARAM) {
    if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED) g_commands.emplace_back(h, w);
    return m == WM_INITDIALOG ? TRUE : FALSE;
}

TEST(Dialog, AnExtendedTemplateFromResourcesGivesIdsClassesStylesAndPixels) {
    HMODULE module = LoadLibraryW(TEST_WIDE(W32_WINDOW_TEMPLATES));
    ASSERT_NE(module, nullptr);
    HWND host = CreateWindowExW(0, u"Static", u"host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr, nullptr,
                                nullptr);
    HWND dlg = CreateDialogParamW(module, MAKEINTRESOURCEW(201), host, RecordingProc, 0);
    ASSERT_NE(dlg, nullptr) << GetLastError();
    EXPECT_EQ(GetParent(dlg), host);
    EXPECT_EQ(ClassOf(dlg), u"#32770");
    EXPECT_EQ(GetWindowLongPtrW(dlg, GWL_EXSTYLE) & WS_EX_CONTROLPARENT, WS_EX_CONTROLPARENT);
    // Dialog units of the template's font, 8-point "MS Shell Dlg": the dialogs' default one.
    const int ux = LOWORD(GetDialogBaseUnits()), uy = HIWORD(GetDialogBaseUnits());
    EXPECT_GE(ux, 5);
    EXPECT_GE(uy, 12);
    RECT client{};
    GetClientRect(dlg, &client);
    // With base units of 6 by 13, 100 by 50 dialog units come to 150 by 81 pixels; 81.25 is cut,
    // not rounded up.
    EXPECT_EQ(client.right, 100 * ux / 4);
    EXPECT_EQ(client.bottom, 50 * uy / 8);
    RECT units{10, 20, 60, 34};
    MapDialogRect(dlg, &units);
    EXPECT_EQ(units.left, 10 * ux / 4);

    HWND ok = GetDlgItem(dlg, IDOK);
    HWND list = GetDlgItem(dlg, 1001);
    ASSERT_TRUE(ok && list);
    EXPECT_EQ(ClassOf(ok), u"Button");
    EXPECT_EQ(ClassOf(list), u"ListBox");
    // The button type is a number in the low bits and not a set of flags, so it is compared as a
    // whole after masking.
    EXPECT_EQ(GetWindowLongPtrW(ok, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(GetWindowLongPtrW(list, GWL_STYLE) & (LBS_OWNERDRAWVARIABLE | LBS_SORT), LBS_OWNERDRAWVARIABLE | LBS_SORT);
    EXPECT_EQ(GetWindowLongPtrW(list, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, WS_EX_CLIENTEDGE);
    // At base units of 6 by 13, the button at 10, 20 sized 50 by 14 should lie at 15, 32 and
    // measure 75 by 22 pixels.
    const RECT r = ClientRectIn(dlg, ok);
    EXPECT_EQ(r.left, 10 * ux / 4);
    EXPECT_EQ(r.top, 20 * uy / 8);
    EXPECT_EQ(r.right - r.left, 50 * ux / 4);
    EXPECT_EQ(r.bottom - r.top, 14 * uy / 8);
    // The low word carries the id; the high word holds a flag and is left out here.
    EXPECT_EQ(LOWORD(SendMessageW(dlg, DM_GETDEFID, 0, 0)), IDOK);
    // Destroying the host has to take the dialog with it, which the next line checks, so the
    // dialog is not destroyed separately.
    DestroyWindow(host);
    EXPECT_FALSE(IsWindow(dlg));
    FreeLibrary(module);
}

// The dialog faces at 8 points measure as on Windows: dialog units of 6 by 13 pixels, and the
// texts of the printer dialog's template fit the widths it gives them, each on one line: the
// version note's 37 units and the "Double-sided" label's 42.
TEST(Dialog, TheDialogFacesMeasureAsOnWindowsSoThatTheTextsOfTemplatesFit) {
    EXPECT_EQ(GetDialogBaseUnits(), MAKELONG(6, 13));
    const struct {
        const char16_t* text;
        short cx;
    } labels[] = {{u"Version 1.0", 37}, {u"Double-sided", 42}};
    for (const char16_t* face : {u"MS Shell Dlg", u"MS Shell Dlg 2", u"MS Sans Serif", u"Tahoma"}) {
        // Copies the UTF-16 units one by one into chars, which is enough for these ASCII names.
        SCOPED_TRACE(std::string(face, face + std::char_traits<char16_t>::length(face)));
        Plain t(WS_POPUP, 100, 40, u"Units", face);
        WORD id = 1001;
        // Both labels get the same position. They overlap, but each is measured on its own, so it
        // does not matter.
        for (const auto& label : labels) t.Item(kStatic, label.text, SS_LEFT, 7, 7, label.cx, 8, id++);
        HWND dlg = CreateDialogIndirectParamW(nullptr, t.Get(), nullptr, RecordingProc, 0);
        ASSERT_NE(dlg, nullptr);
        // A rectangle of 4 by 8 dialog units maps to exactly one base unit, so the result shows
        // the font's measure directly.
        RECT unit{0, 0, 4, 8};
        MapDialogRect(dlg, &unit);
        EXPECT_EQ(unit.right, 6);
        EXPECT_EQ(unit.bottom, 13);

        id = 1001;
        for (const auto& label : labels) {
            SCOPED_TRACE(std::string(label.text, label.text + std::char_traits<char16_t>::length(label.text)));
            HWND text = GetDlgItem(dlg, id++);
            RECT client{};
            GetClientRect(text, &client);
            // 37 units give 55 pixels (55.5 cut) and 42 units give 63.
            EXPECT_EQ(client.right, label.cx * 6 / 4);
            HDC dc = GetDC(text);
            // A fresh device context starts with the system font, so the label's own font has to
            // be selected before anything is measured.
            HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0)));
            TEXTMETRICW metrics{};
            GetTextMetricsW(dc, &metrics);
            RECT drawn = client;
            // Nothing is drawn; the rectangle is only resized. Text too wide for the label wraps
            // and adds a line, so a height of one tmHeight proves that it fits on one line. A
            // single word that is too wide would widen the rectangle instead, which the check of
            // the right edge catches.
            DrawTextW(dc, label.text, -1, &drawn, DT_CALCRECT | DT_WORDBREAK);
            EXPECT_EQ(drawn.bottom - drawn.top, metrics.tmHeight);
            EXPECT_LE(drawn.right, client.right);
            SelectObject(dc, old);
            ReleaseDC(text, dc);
        }
        DestroyWindow(dlg);
    }
}

// A template's font is made at the size it names, 96 pixels to the inch, whatever the face.
TEST(Dialog, TheTemplatesFontIsMadeAtTheSizeItNames) {
    // The heights are points * 96 / 72, rounded and negated: 8 gives 10.67, so -11; 10 gives
    // 13.33, so -13; 12 gives -16. A negative height asks for the character height and not the
    // cell height.
    const struct {
        const char16_t* face;
        WORD points;
        LONG height;
    } cases[] = {{u"MS Shell Dlg", 8, -11},  {u"MS Shell Dlg", 9, -12}, {u"MS Shell Dlg", 10, -13},
                 {u"MS Sans Serif", 8, -11}, {u"Tahoma", 8, -11},       {u"Arial", 8, -11},
                 {u"Verdana", 8, -11},       {u"Courier New", 12, -16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.face, c.face + std::char_traits<char16_t>::length(c.face)) + " " +
                     std::to_string(c.points));
        Plain t(WS_POPUP, 100, 40, u"Size", c.face, c.points);
        HWND dlg = CreateDialogIndirectParamW(nullptr, t.Get(), nullptr, RecordingProc, 0);
        ASSERT_NE(dlg, nullptr);
        LOGFONTW font{};
        // GetObjectW returns the number of bytes it filled in, so the full size shows that the
        // dialog's handle really is a font.
        ASSERT_EQ(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(dlg, WM_GETFONT, 0, 0)), sizeof font, &font),
                  int(sizeof font));
        EXPECT_EQ(font.lfHeight, c.height);
        EXPECT_EQ(std::u16string(font.lfFaceName), c.face);
        DestroyWindow(dlg);
    }
}

TEST(Dialog, DamagedTemplatesFailCreation) {
    HMODULE module = LoadLibraryW(TEST_WIDE(W32_WINDOW_TEMPLATES));
    ASSERT_NE(module, nullptr);
    const struct {
        int id;
        const char* what;
    } cases[] = {
        {202, "header cut short"},
        {203, "an item more than there is"},
        {204, "typeface running to the end"},
        {205, "item cut in its middle"},
        {206, "creation data past the end"},
    };
    for (const auto& c : cases) {
        // Clearing the error first makes sure that the code read below comes from this creation
        // and not from an earlier call.
        SetLastError(0);
        EXPECT_EQ(CreateDialogParamW(module, MAKEINTRESOURCEW(c.id), nullptr, RecordingProc, 0), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA)) << c.what;
    }
    // For this id only the failure is required; the error code is left open.
    EXPECT_EQ(CreateDialogParamW(module, MAKEINTRESOURCEW(299), nullptr, RecordingProc, 0), nullptr);
    FreeLibrary(module);
}

TEST(Dialog, APlainTemplateInMemoryAndItsKeyboard) {
    g_commands.clear();
    Plain t(WS_POPUP | WS_CAPTION | WS_VISIBLE, 160, 80, u"Keys");
    // The label has no tab stop and the id 0xFFFF, the usual one for a control nobody looks up, so
    // the first focus should pass over it to the edit control.
    t.Item(kStatic, u"Name", SS_LEFT, 7, 7, 40, 8, 0xFFFF)
        .Item(kEdit, u"", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 7, 20, 100, 14, 1007)
        .Item(kButton, u"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 40, 60, 50, 14, IDOK)
        .Item(kButton, u"Cancel", WS_TABSTOP, 100, 60, 50, 14, IDCANCEL);
    HWND dlg = CreateDialogIndirectParamW(nullptr, t.Get(), nullptr, RecordingProc, 0);
    ASSERT_NE(dlg, nullptr);
    WCHAR caption[16];
    GetWindowTextW(dlg, caption, 16);
    EXPECT_EQ(std::u16string(caption), u"Keys");
    EXPECT_TRUE(IsWindowVisible(dlg));
    HWND edit = GetDlgItem(dlg, 1007);
    EXPECT_EQ(GetFocus(), edit);  // the first tab stop

    // The messages are built by hand and passed straight in, so the test depends neither on the
    // queue nor on real key input.
    MSG tab{edit, WM_KEYDOWN, VK_TAB, 0, 0, {}};
    EXPECT_TRUE(IsDialogMessageW(dlg, &tab));
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, IDOK));
    // The focus is on OK by now, yet the character has to land in the edit control, because a
    // message goes to the window it names.
    MSG typed{edit, WM_CHAR, u'x', 0, 0, {}};
    EXPECT_TRUE(IsDialogMessageW(dlg, &typed));
    WCHAR text[8];
    GetWindowTextW(edit, text, 8);
    EXPECT_EQ(std::u16string(text), u"x");

    // With the focus on a button, Enter would press that button. From the edit control it has to
    // find the dialog's default button, which is what is tested.
    SetFocus(edit);
    MSG enter{edit, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
    MSG escape{edit, WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
    EXPECT_TRUE(IsDialogMessageW(dlg, &enter));
    EXPECT_TRUE(IsDialogMessageW(dlg, &escape));
    // Exactly two: neither Tab nor the typed character may count as a click.
    ASSERT_EQ(g_commands.size(), 2u);
    EXPECT_EQ(g_commands[0].second, MAKEWPARAM(IDOK, BN_CLICKED));
    EXPECT_EQ(g_commands[1].second, MAKEWPARAM(IDCANCEL, BN_CLICKED));
    // A message for another window is not the dialog's.
    MSG other{nullptr, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
    EXPECT_FALSE(IsDialogMessageW(dlg, &other));
    DestroyWindow(dlg);
}

// Two dialog procedures that answer the same messages differently; which one runs is what the
// dialog's DWLP_DLGPROC slot holds at the time of each message.
INT_PTR CALLBACK AnswersWithResult(HWND h, UINT m, WPARAM, LPARAM) {
    switch (m) {
        case WM_INITDIALOG: return TRUE;
        case WM_NOTIFY: SetWindowLongPtrW(h, DWLP_MSGRESULT, 7); return TRUE;
        case WM_APP: return TRUE;  // handled, no result set
        case WM_APP + 1: SetWindowLongPtrW(h, DWLP_MSGRESULT, 9); return FALSE;  // not handled
        case WM_CTLCOLORSTATIC: return 0x5150;  // the brush itself, not the result slot
        default: return FALSE;
    }
}
// Its 11 differs from the other procedure's 7, so the answer to WM_NOTIFY tells which of the two
// ran. It leaves WM_CTLCOLORSTATIC unanswered.
INT_PTR CALLBACK AnswersOtherwise(HWND h, UINT m, WPARAM, LPARAM) {
    if (m == WM_NOTIFY) {
        SetWindowLongPtrW(h, DWLP_MSGRESULT, 11);
        return TRUE;
    }
    return FALSE;
}

TEST(Dialog, EachMessageGoesToTheProcedureInTheSlotAndNotificationsAnswerWithTheResultSlot) {
    Plain t(WS_POPUP | WS_CAPTION, 120, 60, u"Slots");
    t.Item(kStatic, u"Label", SS_LEFT, 5, 5, 40, 8, 1001).Item(kButton, u"OK", WS_TABSTOP, 5, 20, 50, 14, IDOK);
    HWND dlg = CreateDialogIndirectParamW(nullptr, t.Get(), nullptr, AnswersWithResult, 0);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(GetWindowLongPtrW(dlg, DWLP_DLGPROC), reinterpret_cast<LONG_PTR>(&AnswersWithResult));

    // The dialog's controls are made without parent notification; a child made later keeps its own.
    for (int id : {1001, IDOK})
        EXPECT_EQ(GetWindowLongPtrW(GetDlgItem(dlg, id), GWL_EXSTYLE) & WS_EX_NOPARENTNOTIFY, WS_EX_NOPARENTNOTIFY) << id;
    HWND later = CreateWindowExW(0, u"Button", u"later", WS_CHILD, 0, 40, 40, 12, dlg, nullptr, nullptr, nullptr);
    EXPECT_EQ(GetWindowLongPtrW(later, GWL_EXSTYLE) & WS_EX_NOPARENTNOTIFY, 0);

    NMHDR note{GetDlgItem(dlg, IDOK), IDOK, 0};
    const LPARAM notePtr = reinterpret_cast<LPARAM>(&note);
    const struct {
        UINT message;
        LPARAM lParam;
        LRESULT answer;
    } first[] = {
        {WM_NOTIFY, notePtr, 7},
        {WM_APP, 0, 0},       // the slot is cleared before each message
        {WM_APP + 1, 0, 0},   // unhandled: the default procedure's answer, whatever the slot holds
        {WM_CTLCOLORSTATIC, 0, 0x5150},
    };
    // The order matters. WM_NOTIFY leaves 7 in the slot, so the 0 for WM_APP shows that it was
    // cleared in between; WM_APP + 1 then stores 9 and still has to answer 0.
    for (const auto& c : first) EXPECT_EQ(SendMessageW(dlg, c.message, IDOK, c.lParam), c.answer) << c.message;

    // The call returns the slot's former value, so it also confirms which procedure was in place
    // until now.
    EXPECT_EQ(SetWindowLongPtrW(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&AnswersOtherwise)),
              reinterpret_cast<LONG_PTR>(&AnswersWithResult));
    EXPECT_EQ(SendMessageW(dlg, WM_NOTIFY, IDOK, notePtr), 11);
    EXPECT_EQ(SendMessageW(dlg, WM_CTLCOLORSTATIC, 0, 0), 0);
    // With no procedure at all, the dialog manager's defaults answer.
    SetWindowLongPtrW(dlg, DWLP_DLGPROC, 0);
    EXPECT_EQ(SendMessageW(dlg, WM_NOTIFY, IDOK, notePtr), 0);
    // The template gives OK no BS_DEFPUSHBUTTON, yet the dialog is expected to report IDOK as its
    // default id.
    EXPECT_EQ(SendMessageW(dlg, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    DestroyWindow(dlg);
}

// Modal loops inside modal loops: each runs the thread's idle hook when it is about to wait, and
// each ends giving its owner back its input.
struct Nesting {
    // The number of nested dialogs open now. It rises in WM_INITDIALOG and falls in WM_DESTROY,
    // and is also the index in dialogs for the next one to open.
    int depth = 0;
    std::vector<int> idleAt;  // the depth each time the hook ran
    // Entries stay after their dialogs are destroyed, so that the test can check the old handles.
    HWND dialogs[3] = {};
};
Nesting g_nest;

// Both statics are set up once, so the button is added a single time however often this is called,
// and the template's memory stays valid for each dialog made from it.
const DLGTEMPLATE* NestedTemplate() {
    static Plain t(WS_POPUP | WS_CAPTION, 100, 40, u"Nested");
    static const DLGTEMPLATE* data = t.Item(kButton, u"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 5, 5, 50, 14, IDOK).Get();
    return data;
}

// Driven by the WM_APP that NestIdle posts. At depth 1 the dialog opens a second one and waits
// inside this handler; at depth 2 it ends with 20, and the outer one then carries on and ends with
// 10.
INT_PTR CALLBACK NestedProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_INITDIALOG:
            // The handle is stored before the depth goes up, so the outer dialog takes slot 0 and
            // the inner one slot 1.
            g_nest.dialogs[g_nest.depth] = h;
            ++g_nest.depth;
            return TRUE;
        case WM_APP:
            if (g_nest.depth < 2) {
                EXPECT_EQ(DialogBoxIndirectParamW(nullptr, NestedTemplate(), h, NestedProc, 0), 20);
                EXPECT_TRUE(IsWindowEnabled(h));  // given back by the inner loop
                EndDialog(h, 10);
            } else {
                EndDialog(h, 20);
            }
            return TRUE;
        case WM_DESTROY:
            // The inner dialog's destruction brings the depth back to 1 before the outer dialog's
            // call returns.
            --g_nest.depth;
            return TRUE;
        default:
            (void)w;
            (void)l;
            return FALSE;
    }
}

// Posts to the innermost open dialog. Because the message is posted and not sent, the modal loop
// dispatches it after the hook has returned, and the nested loop does not start inside the hook.
LRESULT CALLBACK NestIdle(int code, WPARAM w, LPARAM l) {
    g_nest.idleAt.push_back(g_nest.depth);
    // Each loop, once idle, goes one level deeper or ends.
    if (g_nest.depth > 0) PostMessageW(g_nest.dialogs[g_nest.depth - 1], WM_APP, 0, 0);
    return CallNextHookEx(nullptr, code, w, l);
}

TEST(Dialog, TheIdleHookRunsInAModalLoopNestedInAnother) {
    g_nest = Nesting{};
    HWND owner = CreateWindowExW(0, u"Static", u"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    HHOOK hook = SetWindowsHookExW(WH_FOREGROUNDIDLE, NestIdle, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    // Expected course: idle at depth 1, the inner dialog opens, idle at depth 2, the inner one
    // ends with 20, the outer one with 10.
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, NestedTemplate(), owner, NestedProc, 0), 10);
    EXPECT_TRUE(UnhookWindowsHookEx(hook));
    EXPECT_TRUE(IsWindowEnabled(owner));
    // Each depth has to turn up at least once; how often the hook runs is left open.
    EXPECT_NE(std::find(g_nest.idleAt.begin(), g_nest.idleAt.end(), 1), g_nest.idleAt.end());
    EXPECT_NE(std::find(g_nest.idleAt.begin(), g_nest.idleAt.end(), 2), g_nest.idleAt.end());
    EXPECT_FALSE(IsWindow(g_nest.dialogs[0]));
    EXPECT_FALSE(IsWindow(g_nest.dialogs[1]));
    DestroyWindow(owner);
}

// The idle hooks of a dialog registry: the first one drives a dialog that ends itself on
// WM_ENTERIDLE and, being the last dialog, removes that very hook; the hook passes the call on
// with its own (now removed) handle all the same.
struct HookRun {
    // One letter for each hook call, in order: D for the driver, O for the other, L for the late
    // one.
    std::vector<char> calls;
    // A null driver means that it has been removed, and a null late hook that it has not been
    // added yet; both procedures test for this so as to act only once.
    HHOOK driver = nullptr, other = nullptr, late = nullptr;
    HWND dialog = nullptr;
};
HookRun g_hooks;

// DestroyWindow delivers WM_DESTROY to this same procedure before it returns. The driver hook is
// therefore removed while DriverHook is still waiting in its SendMessageW call.
INT_PTR CALLBACK SelfEndingProc(HWND h, UINT m, WPARAM, LPARAM) {
    if (m == WM_ENTERIDLE) DestroyWindow(h);
    if (m == WM_DESTROY && g_hooks.driver) {
        EXPECT_TRUE(UnhookWindowsHookEx(g_hooks.driver));
        g_hooks.driver = nullptr;
    }
    return m == WM_INITDIALOG ? TRUE : FALSE;
}

LRESULT CALLBACK LateHook(int code, WPARAM w, LPARAM l) {
    g_hooks.calls.push_back('L');
    return CallNextHookEx(g_hooks.late, code, w, l);
}

LRESULT CALLBACK OtherHook(int code, WPARAM w, LPARAM l) {
    g_hooks.calls.push_back('O');
    // A hook added while the chain runs waits for the next run.
    if (!g_hooks.late) g_hooks.late = SetWindowsHookExW(WH_FOREGROUNDIDLE, LateHook, nullptr, GetCurrentThreadId());
    return CallNextHookEx(g_hooks.other, code, w, l);
}

LRESULT CALLBACK DriverHook(int code, WPARAM w, LPARAM l) {
    g_hooks.calls.push_back('D');
    // The message sent below can set g_hooks.driver to null, so the handle is copied first to have
    // something to pass on.
    const HHOOK self = g_hooks.driver;
    if (IsWindow(g_hooks.dialog)) SendMessageW(g_hooks.dialog, WM_ENTERIDLE, 0, 0);
    return CallNextHookEx(self, code, w, l);
}

TEST(Dialog, IdleHooksMayBeRemovedAndAddedWhileTheirChainRuns) {
    g_hooks = HookRun{};
    // The hook installed last runs first, so the driver has to be installed after this one.
    g_hooks.other = SetWindowsHookExW(WH_FOREGROUNDIDLE, OtherHook, nullptr, 0);
    g_hooks.driver = SetWindowsHookExW(WH_FOREGROUNDIDLE, DriverHook, nullptr, 0);  // runs first
    ASSERT_TRUE(g_hooks.other && g_hooks.driver);
    g_hooks.dialog = CreateDialogIndirectParamW(nullptr, NestedTemplate(), nullptr, SelfEndingProc, 0);
    ASSERT_NE(g_hooks.dialog, nullptr);
    // The first run gives D, then O, which adds the late hook. The second run, further down, gives
    // L and then O, together "DOLO".
    W32RunUntilIdle();
    EXPECT_FALSE(IsWindow(g_hooks.dialog));
    EXPECT_EQ(g_hooks.driver, nullptr);
    W32RunUntilIdle();
    // The driver ran once and passed on; then the late hook ran first in the runs after.
    ASSERT_GE(g_hooks.calls.size(), 4u);
    EXPECT_EQ(std::string(g_hooks.calls.begin(), g_hooks.calls.begin() + 4), "DOLO");
    EXPECT_EQ(std::count(g_hooks.calls.begin(), g_hooks.calls.end(), 'D'), 1);
    EXPECT_TRUE(UnhookWindowsHookEx(g_hooks.late));
    EXPECT_TRUE(UnhookWindowsHookEx(g_hooks.other));
    // A handle that has been removed once cannot be removed again.
    EXPECT_FALSE(UnhookWindowsHookEx(g_hooks.other));
}

// Closing the window makes the default procedure destroy it; WM_DESTROY then posts the quit
// message, GetMessageW returns 0 and the child's loop ends.
LRESULT CALLBACK HostProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(h, m, w, l);
}

// A top-level window "<caption>" for another process to put its dialog in, served until closed.
TEST_CHILD(dialog_host) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = HostProc;
    wc.lpszClassName = u"W32TestDialogHost";
    RegisterClassW(&wc);
    const std::u16string caption = TestSupport::Wide(args.at(0));
    if (!CreateWindowExW(0, u"W32TestDialogHost", caption.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 500, 400,
                         nullptr, nullptr, nullptr, nullptr))
        return 2;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

TEST(Dialog, TheKeyboardReachesADialogOfOursInsideAnotherProcessWindow) {
    // The host window is looked up by its caption alone, so the caption has to be unique among the
    // windows open at the time.
    const std::string caption = TestSupport::UniqueName("host");
    TestSupport::Child host("dialog_host", {caption});
    ASSERT_TRUE(host.Started());
    HWND foreign = W32WaitForWindow(TestSupport::Wide(caption).c_str(), nullptr, nullptr, 10000);
    ASSERT_NE(foreign, nullptr);
    DWORD pid = 0;
    GetWindowThreadProcessId(foreign, &pid);
    // If the window belonged to this process, the rest would prove nothing about crossing
    // processes.
    ASSERT_NE(pid, GetCurrentProcessId());

    // WS_CHILD puts the dialog inside the foreign window and does not merely make that window its
    // owner. DS_CONTROL marks a dialog meant to live within another and pass the keyboard on.
    static Plain t(WS_CHILD | WS_VISIBLE | DS_CONTROL, 150, 60, u"");
    static const DLGTEMPLATE* data = t.Item(kEdit, u"", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 5, 5, 100, 14, 1007)
                                         .Item(kButton, u"Print", WS_TABSTOP | BS_DEFPUSHBUTTON, 5, 25, 50, 14, IDOK)
                                         .Item(kButton, u"Cancel", WS_TABSTOP, 60, 25, 50, 14, IDCANCEL)
                                         .Get();
    g_commands.clear();
    HWND dlg = CreateDialogIndirectParamW(nullptr, data, foreign, RecordingProc, 0);
    ASSERT_NE(dlg, nullptr) << GetLastError();
    EXPECT_EQ(GetParent(dlg), foreign);
    EXPECT_EQ(GetAncestor(dlg, GA_ROOT), foreign);
    HWND edit = GetDlgItem(dlg, 1007), print = GetDlgItem(dlg, IDOK), cancel = GetDlgItem(dlg, IDCANCEL);
    SetFocus(edit);
    // The loop offers each message to the foreign top-level window as the dialog, as the
    // program's own loop does for the dialogs it shows in its clients' windows.
    auto offer = [&](HWND to, UINT message, WPARAM key) {
        MSG m{to, message, key, 0, 0, {}};
        // The foreign window is not itself a dialog. The call has to work out from the message's
        // target which dialog inside it is meant.
        return IsDialogMessageW(foreign, &m);
    };
    // Each step starts where the last one left the focus; the third wraps round, so the edit
    // control has it again for the keys that follow.
    const struct {
        HWND from;
        HWND to;
    } tabs[] = {{edit, print}, {print, cancel}, {cancel, edit}};
    for (const auto& step : tabs) {
        EXPECT_TRUE(offer(step.from, WM_KEYDOWN, VK_TAB));
        EXPECT_EQ(GetFocus(), step.to);
    }
    EXPECT_TRUE(offer(edit, WM_CHAR, u'x'));
    WCHAR text[8];
    GetWindowTextW(edit, text, 8);
    EXPECT_EQ(std::u16string(text), u"x");
    EXPECT_TRUE(offer(edit, WM_KEYDOWN, VK_RETURN));
    EXPECT_TRUE(offer(edit, WM_KEYDOWN, VK_ESCAPE));
    ASSERT_EQ(g_commands.size(), 2u);
    // The window is compared as well as the id: the command has to reach our dialog, not the
    // foreign window that was named to IsDialogMessageW.
    EXPECT_EQ(g_commands[0], std::make_pair(dlg, MAKEWPARAM(IDOK, BN_CLICKED)));
    EXPECT_EQ(g_commands[1], std::make_pair(dlg, MAKEWPARAM(IDCANCEL, BN_CLICKED)));
    // A window of ours outside the foreign one is not the dialog's.
    HWND outside = CreateWindowExW(0, u"Edit", u"", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(offer(outside, WM_KEYDOWN, VK_TAB));
    DestroyWindow(outside);
    // Our dialog goes first, while its parent still exists; then the host is asked to close, and
    // its exit code 0 shows that its loop ended normally.
    DestroyWindow(dlg);
    PostMessageW(foreign, WM_CLOSE, 0, 0);
    EXPECT_EQ(host.End(), 0u);
}

// Declared ahead because HostDialogProc needs it before its definition further down.
std::string ProgramFolder();

// Ends the dialog whose handle, cut to 32 bits as a remote call carries it, is args[0], by
// posting it IDOK as a server does.
TEST_CHILD(dialog_ender) {
    // The number is signed, so widening it copies the sign bit upwards: -2 becomes
    // 0xFFFFFFFFFFFFFFFE. That is the same widening HostDialogProc checks before it starts this
    // child.
    HWND dialog = reinterpret_cast<HWND>(static_cast<LONG_PTR>(std::stol(args.at(0))));
    return PostMessageW(dialog, WM_COMMAND, IDOK, 0) ? 0 : 1;
}

// Shared by the test and HostDialogProc. The test loads the module before the dialog starts, and
// releases the icon and the child afterwards.
struct HostDialog {
    HMODULE module = nullptr;
    HICON small = nullptr;
    std::unique_ptr<TestSupport::Child> ender;
    int redInCaption = 0;
};
HostDialog g_host;

// WM_INITDIALOG checks the window, gives it its icon and starts the child process. The child's
// IDOK then comes back as WM_COMMAND, on which the caption is examined and the dialog ended.
INT_PTR CALLBACK HostDialogProc(HWND h, UINT m, WPARAM w, LPARAM) {
    if (m == WM_INITDIALOG) {
        EXPECT_EQ(GetWindowLongPtrW(h, GWL_STYLE) & (WS_POPUP | WS_CAPTION), WS_POPUP | WS_CAPTION);
        EXPECT_EQ(GetWindowLongPtrW(h, GWL_EXSTYLE) & (WS_EX_TOPMOST | WS_EX_CONTROLPARENT),
                  WS_EX_TOPMOST | WS_EX_CONTROLPARENT);
        EXPECT_EQ(GetWindow(h, GW_OWNER), nullptr);
        g_host.small = static_cast<HICON>(LoadImageW(g_host.module, MAKEINTRESOURCEW(102), IMAGE_ICON,
                                                     GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                     LR_DEFAULTCOLOR));
        EXPECT_NE(g_host.small, nullptr);
        // WM_SETICON answers with the icon it replaces, so 0 means that there was none.
        EXPECT_EQ(SendMessageW(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(g_host.small)), 0);
        EXPECT_EQ(SendMessageW(h, WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(g_host.small));
        EXPECT_EQ(SendMessageW(h, WM_GETICON, ICON_SMALL2, 0), reinterpret_cast<LRESULT>(g_host.small));
        // The small icon does not stand in for a missing big one; the test below checks that the
        // reverse does happen.
        EXPECT_EQ(SendMessageW(h, WM_GETICON, ICON_BIG, 0), 0);
        // The handle survives being cut to 32 bits, as remote calls carry it.
        const LONG cut = static_cast<LONG>(reinterpret_cast<LONG_PTR>(h));
        EXPECT_EQ(reinterpret_cast<HWND>(static_cast<LONG_PTR>(cut)), h);
        // Started only now, since the handle does not exist earlier. The child posts its message,
        // so it waits in the queue until this handler has returned and the modal loop runs.
        g_host.ender = std::make_unique<TestSupport::Child>("dialog_ender", std::vector<std::string>{std::to_string(cut)});
        return TRUE;
    }
    if (m == WM_COMMAND && (w == IDOK || w == IDCANCEL)) {
        // Shown, the caption has the small icon (its left half is pure red, nothing else there is).
        EXPECT_TRUE(W32SaveWindowPNG(h, TestSupport::Wide(ProgramFolder() + "/WindowHostDialogIcon.png").c_str()));
        RECT r{};
        GetWindowRect(h, &r);
        const int width = r.right - r.left;
        // The caption lies outside the client area, so the device context has to cover the whole
        // window.
        HDC dc = GetWindowDC(h);
        HDC mem = CreateCompatibleDC(dc);
        BITMAPINFO info{};
        // The negative height stores the top row first, and at 32 bits a pixel the rows have no
        // padding, so the band can be read as one array of width * 30 values.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -30, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP band = CreateDIBSection(mem, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(mem, band);
        BitBlt(mem, 0, 0, width, 30, dc, 0, 0, SRCCOPY);
        // The mask drops the unused top byte, so only the colour decides: 0x00FF0000 and
        // 0xFFFF0000 both count as pure red.
        for (int i = 0; i < width * 30; ++i) g_host.redInCaption += (static_cast<const uint32_t*>(bits)[i] & 0xFFFFFF) == 0xFF0000;
        // A bitmap cannot be deleted while it is selected, so the old one goes back in first.
        SelectObject(mem, old);
        DeleteObject(band);
        DeleteDC(mem);
        ReleaseDC(h, dc);
        EndDialog(h, static_cast<INT_PTR>(w));
        return TRUE;
    }
    return FALSE;
}

TEST(Dialog, AHostDialogWithoutOwnerShowsItsSmallIconAndIsEndedFromAnotherProcess) {
    g_host.module = LoadLibraryW(TEST_WIDE(W32_WINDOW_TEMPLATES));
    ASSERT_NE(g_host.module, nullptr);
    // Blocks until the child process has ended the dialog; the result is the id that
    // HostDialogProc passed to EndDialog.
    EXPECT_EQ(DialogBoxParamW(g_host.module, MAKEINTRESOURCEW(108), nullptr, HostDialogProc, 0), IDOK);
    ASSERT_TRUE(g_host.ender && g_host.ender->Started());
    EXPECT_EQ(g_host.ender->End(), 0u);
    g_host.ender.reset();
    // The figure holds for a small icon of 16 by 16: 8 columns of 16 rows are 128 pixels, less one
    // gives 127.
    EXPECT_EQ(g_host.redInCaption, 8 * 16 - 1);  // the left half but its clear corner
    // The window only used the icon; it still belongs to the test and is destroyed once the dialog
    // has gone.
    EXPECT_TRUE(DestroyIcon(g_host.small));
    // A plain window keeps its icons too; the small one stands in for itself, else the big one.
    HWND plain = CreateWindowExW(0, u"Static", u"icons", WS_OVERLAPPEDWINDOW, 0, 0, 100, 80, nullptr, nullptr, nullptr,
                                 nullptr);
    HICON big = LoadIconW(g_host.module, MAKEINTRESOURCEW(102));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(SendMessageW(plain, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), 0);
    EXPECT_EQ(SendMessageW(plain, WM_GETICON, ICON_SMALL2, 0), reinterpret_cast<LRESULT>(big));
    // Setting no icon takes the big one off the window and returns it, so it is no longer in use
    // when it is destroyed.
    EXPECT_EQ(SendMessageW(plain, WM_SETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(big));
    DestroyWindow(plain);
    DestroyIcon(big);
    FreeLibrary(g_host.module);
}

// readlink does not terminate its result, so the length comes from its return value; on failure
// the path is empty, and so is the folder. "/a/b/test" gives "/a/b".
std::string ProgramFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string p(path, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.rfind('/'));
}

// A box left open by its script is found, its picture saved, and answered by pressing a button.
HWND g_box = nullptr;
bool g_saved = false;
// Runs when the box's loop is about to wait. If the box is not found yet, the next idle run looks
// again. The handle is kept after the click, so that the test can check that the window is gone.
LRESULT CALLBACK PressNo(int code, WPARAM w, LPARAM l) {
    if (!g_box) g_box = W32WaitForWindow(u"Question", nullptr, nullptr, 0);
    if (g_box) {
        const std::u16string path = TestSupport::Wide(ProgramFolder() + "/WindowMessageBox.png");
        g_saved = W32SaveWindowPNG(g_box, path.c_str()) != FALSE;
        HWND no = GetDlgItem(g_box, IDNO);
        WCHAR label[16];
        GetWindowTextW(no, label, 16);
        // The ampersand marks the key for the button and is part of its text.
        EXPECT_EQ(std::u16string(label), u"&No");
        // Acts as a user's click: the button notifies the box, which ends with IDNO.
        SendMessageW(no, BM_CLICK, 0, 0);
    }
    return CallNextHookEx(nullptr, code, w, l);
}

TEST(Dialog, AMessageBoxIsAModalDialog) {
    g_box = nullptr;
    g_saved = false;
    // One scripted answer, which leaves the box open for the hook instead of answering it at once.
    const int wait[] = {MB_WAIT_FOR_BUTTON};
    W32SetMessageBoxAnswers(wait, 1);
    // Installed beforehand because MessageBoxW does not return until a button has been pressed,
    // and here only the hook presses one.
    HHOOK hook = SetWindowsHookExW(WH_FOREGROUNDIDLE, PressNo, nullptr, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxW(nullptr, u"The file has changed since it was opened.\nKeep the changes?", u"Question", MB_YESNOCANCEL | MB_ICONQUESTION), IDNO);
    const std::string shown = ::testing::internal::GetCapturedStderr();
    UnhookWindowsHookEx(hook);
    // Clears the script so that later tests do not inherit it.
    W32SetMessageBoxAnswers(nullptr, 0);
    ASSERT_NE(g_box, nullptr);
    EXPECT_FALSE(IsWindow(g_box));
    // The box also reports its answer on the error stream, and the word "pressed" there shows that
    // it came from a button.
    EXPECT_NE(shown.find("IDNO (pressed)"), std::string::npos) << shown;
    EXPECT_TRUE(g_saved);
}

}  // namespace
