// The subclass chain, the control-class table, reflection of owner-draw and command messages to
// the controls, DLGINIT filling of combo boxes, and the clean-up of every record when a page goes.
#include "driver/ui/controls/Subclass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Messages seen by the test procedures, as "<proc>:<message>".
std::vector<std::string> g_calls;
int g_liveData = 0;  // data blocks handed to records and not yet cleaned up

void CountedCleanup(void* data) {
    --g_liveData;
    delete static_cast<int*>(data);
}
void* CountedData() {
    ++g_liveData;
    return new int(0);
}

template <char Name>
LRESULT CALLBACK ChainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* self = FindSubclass(window, AsSubclassProc(&ChainProc<Name>));
    if (message >= WM_USER)
        g_calls.push_back(std::string(1, Name) + ":" + std::to_string(message));
    if (!self)
        return 0;  // removed from the middle of a chain: answer without passing on
    return CallPreviousProc(self, window, message, wParam, lParam);
}
const SubclassProc kA = AsSubclassProc(&ChainProc<'A'>);
const SubclassProc kB = AsSubclassProc(&ChainProc<'B'>);
const SubclassProc kC = AsSubclassProc(&ChainProc<'C'>);

class Subclassing : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_liveData = 0;
        parent = CreateWindowExW(0, u"STATIC", u"parent", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(parent, nullptr);
    }
    void TearDown() override { DestroyWindow(parent); }

    HWND Child(const char16_t* cls, DWORD style, int id, DWORD exStyle = WS_EX_NOPARENTNOTIFY) {
        return CreateWindowExW(exStyle, cls, u"", WS_CHILD | style, 0, 0, 100, 20, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
    std::string Calls() {
        std::string s;
        for (const std::string& c : g_calls)
            s += c + " ";
        g_calls.clear();
        return s;
    }

    HWND parent = nullptr;
};

TEST_F(Subclassing, ChainInstallsOnceAndRemovesFromHeadOrMiddle) {
    HWND w = Child(u"STATIC", 0, 10);
    const LONG_PTR original = GetWindowLongPtrW(w, GWLP_WNDPROC);
    SubclassRecord* a = SubclassWindow(w, kA, GWLP_WNDPROC, CountedData(), &CountedCleanup);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->replaced, original);
    // The same procedure again: the first record, nothing changed.
    EXPECT_EQ(SubclassWindow(w, kA, GWLP_WNDPROC, nullptr, nullptr), a);
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), kA);
    SubclassRecord* b = SubclassWindow(w, kB, GWLP_WNDPROC, CountedData(), &CountedCleanup);
    SubclassRecord* c = SubclassWindow(w, kC, GWLP_WNDPROC, CountedData(), &CountedCleanup);
    ASSERT_TRUE(b && c);
    EXPECT_EQ(SubclassChainHead(w), c);
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(b->next, a);
    SendMessageW(w, WM_USER, 0, 0);
    EXPECT_EQ(Calls(), "C:1024 B:1024 A:1024 ");

    // Below the head: the slot keeps C and the chain skips B; C still passes on to B, which,
    // without its record, answers without passing on.
    RemoveSubclass(b);
    EXPECT_EQ(g_liveData, 2);
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), kC);
    EXPECT_EQ(c->next, a);
    SendMessageW(w, WM_USER, 0, 0);
    EXPECT_EQ(Calls(), "C:1024 B:1024 ");

    // The head: its replaced procedure and next record come back.
    RemoveSubclass(c);
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), kB);
    EXPECT_EQ(SubclassChainHead(w), a);
    RemoveSubclass(a);
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), original);
    EXPECT_EQ(SubclassChainHead(w), nullptr);
    EXPECT_EQ(g_liveData, 0);
    EXPECT_EQ(CallPreviousProc(nullptr, w, WM_USER, 0, 0), 0);
    EXPECT_EQ(SubclassWindow(nullptr, kA, GWLP_WNDPROC, nullptr, nullptr), nullptr);
}

// Outside a page nothing detaches a control's procedures: its records go when it is destroyed,
// on its own or with its parent, the chain having seen the window's last message.
TEST_F(Subclassing, RecordsGoWithTheirWindow) {
    HWND alone = Child(u"STATIC", 0, 12);
    SubclassWindow(alone, kA, GWLP_WNDPROC, CountedData(), &CountedCleanup);
    SubclassWindow(alone, kB, GWLP_WNDPROC, CountedData(), &CountedCleanup);
    HWND holder = Child(u"STATIC", 0, 13);
    HWND inner = CreateWindowExW(WS_EX_NOPARENTNOTIFY, u"STATIC", u"", WS_CHILD, 0, 0, 10, 10, holder, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(inner, nullptr);
    SubclassWindow(inner, kA, GWLP_WNDPROC, CountedData(), &CountedCleanup);
    SubclassRecord* outer = SubclassWindow(inner, kC, GWLP_WNDPROC, CountedData(), &CountedCleanup);
    outer->detach = [](SubclassRecord* r) {
        HWND w = r->window;
        RemoveSubclass(r);
        RemoveSubclass(FindSubclass(w, kA));
    };
    EXPECT_EQ(g_liveData, 4);
    DestroyWindow(alone);
    EXPECT_EQ(g_liveData, 2);
    DestroyWindow(holder);
    EXPECT_EQ(g_liveData, 0);
    EXPECT_EQ(Calls(), "");
}

TEST_F(Subclassing, DataIsFoundByEitherProcedureOfARecord) {
    HWND w = Child(u"STATIC", 0, 11);
    int installedOfA = 0, replacedByB = 0, installedOfB = 0;
    SubclassWindow(w, kA, GWLP_WNDPROC, &installedOfA, nullptr);
    SubclassWindow(w, kB, GWLP_WNDPROC, nullptr, nullptr);
    EXPECT_EQ(GetSubclassData(w, kA), &installedOfA);
    // B's record holds A as its replaced procedure: data set for A lands there too, and the head
    // record answers first.
    SetSubclassData(w, kA, &replacedByB, nullptr);
    EXPECT_EQ(SubclassChainHead(w)->replacedData, &replacedByB);
    EXPECT_EQ(GetSubclassData(w, kA), &replacedByB);
    SetSubclassData(w, kB, &installedOfB, nullptr);
    EXPECT_EQ(GetSubclassData(w, kB), &installedOfB);
    EXPECT_EQ(GetSubclassData(w, kC), nullptr);
    RemoveSubclass(FindSubclass(w, kB));
    RemoveSubclass(FindSubclass(w, kA));
}

TEST_F(Subclassing, ControlClassTable) {
    struct Row {
        const char16_t* cls;
        DWORD style;
        DWORD exStyle;
        ControlKind kind;
    } rows[] = {
        {u"ComboBox", CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE, WS_EX_NOPARENTNOTIFY, ControlKind::OwnerDrawCombo},
        {u"COMBOBOX", CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE | CBS_HASSTRINGS, WS_EX_NOPARENTNOTIFY,
         ControlKind::None},
        {u"ComboBox", CBS_DROPDOWNLIST, WS_EX_NOPARENTNOTIFY, ControlKind::None},
        {u"Edit", ES_LEFT, WS_EX_NOPARENTNOTIFY, ControlKind::EditCommit},
        {u"Button", BS_AUTORADIOBUTTON, WS_EX_NOPARENTNOTIFY, ControlKind::RadioButton},
        {u"Button", BS_AUTOCHECKBOX, WS_EX_NOPARENTNOTIFY, ControlKind::CheckBox},
        {u"Button", BS_DEFPUSHBUTTON, WS_EX_NOPARENTNOTIFY, ControlKind::ImageButton},
        {u"Button", BS_PUSHBUTTON, WS_EX_NOPARENTNOTIFY, ControlKind::None},
        {u"Button", BS_RADIOBUTTON, WS_EX_NOPARENTNOTIFY, ControlKind::None},
        {u"Static", SS_LEFT, WS_EX_NOPARENTNOTIFY, ControlKind::None},
        {u"Static", SS_BITMAP, WS_EX_NOPARENTNOTIFY, ControlKind::ImageStatic},
        // An extended style that reads as 0 gives no procedures.
        {u"Edit", ES_LEFT, 0, ControlKind::None},
    };
    int id = 100;
    for (const Row& row : rows) {
        HWND w = Child(row.cls, row.style, id++, row.exStyle);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(ControlKindFor(w), row.kind) << id;
    }
}

// A page dialog: its own procedure under `ReflectProc`, answering WM_DRAWITEM for one control.
const int kAnsweredId = 201, kReflectedId = 202;
int g_pageDestroyed = 0;

INT_PTR CALLBACK PageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_DRAWITEM && wParam == kAnsweredId)
        return TRUE;
    if (message == WM_DESTROY) {
        ++g_pageDestroyed;
        RemoveSubclass(FindSubclass(dialog, AsSubclassProc(&ReflectProc)));
    }
    return FALSE;
}

LRESULT CALLBACK Recorder(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* self = FindSubclass(window, AsSubclassProc(&Recorder));
    if (message > WM_USER)
        g_calls.push_back(std::to_string(GetDlgCtrlID(window)) + ":" + std::to_string(message));
    return self ? CallPreviousProc(self, window, message, wParam, lParam) : 0;
}

// Two procedures on a control with a detach function on the outer one, as the button groups do.
void DetachPair(SubclassRecord* outer) {
    HWND w = outer->window;
    RemoveSubclass(outer);
    RemoveSubclass(FindSubclass(w, AsSubclassProc(&Recorder)));
}
BOOL InstallPair(HWND w) {
    SubclassWindow(w, AsSubclassProc(&Recorder), GWLP_WNDPROC, CountedData(), &CountedCleanup);
    SubclassRecord* outer = SubclassWindow(w, kA, GWLP_WNDPROC, CountedData(), &CountedCleanup);
    outer->detach = &DetachPair;
    return TRUE;
}
BOOL InstallOne(HWND w) {
    return SubclassWindow(w, AsSubclassProc(&Recorder), GWLP_WNDPROC, CountedData(), &CountedCleanup) != nullptr;
}

LRESULT g_handlerResult = 0;
LRESULT TestHandler(HWND, WPARAM wParam, LPARAM) {
    g_calls.push_back("handler:" + std::to_string(LOWORD(wParam)));
    return g_handlerResult;
}
int g_exchanged = 0;
void TestExchange(HWND, int direction, void* data, int key) {
    g_exchanged += direction * 100 + key;
    EXPECT_EQ(data, &g_exchanged);
}

// Fills the page's command table and bindings the way a page with registrations would.
void AddTestRegistrations(SubclassRecord* record, int commandKey) {
    ReflectData* data = GetReflectData(record);
    ASSERT_NE(data, nullptr);
    CommandTableNode* node = new CommandTableNode{data->tables, sizeof(CommandEntry), new CommandEntry[1]};
    node->entries[0] = {commandKey, &TestHandler};
    data->tables = node;
    data->bindings = new ControlBinding[2]{{1, &g_exchanged, &TestExchange}, {2, &g_exchanged, &TestExchange}};
    data->bindingCount = 2;
}

TEST_F(Subclassing, PageReflectsOwnerDrawAndControlCommandsAndFreesEverythingOnDestroy) {
    g_pageDestroyed = 0;
    const BYTE empty[] = {0x00, 0x00, 0xC0, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 0, 100, 0, 0, 0, 0, 0, 0, 0};
    // style WS_CHILD | WS_VISIBLE | WS_CAPTION, no items, no menu, class or title
    HWND dialog = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(empty), parent, PageProc, 0);
    ASSERT_NE(dialog, nullptr) << GetLastError();
    struct {
        const char16_t* cls;
        DWORD style;
        int id;
    } children[] = {{u"Button", BS_AUTOCHECKBOX, kAnsweredId},
                    {u"Static", SS_BITMAP, kReflectedId},
                    {u"Edit", ES_LEFT, 203},
                    {u"Button", BS_PUSHBUTTON, 204}};
    for (const auto& c : children)
        ASSERT_NE(CreateWindowExW(WS_EX_NOPARENTNOTIFY, c.cls, u"", WS_CHILD | WS_VISIBLE | c.style, 0, 0, 50, 20,
                                  dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), nullptr, nullptr),
                  nullptr);
    HWND edit = GetDlgItem(dialog, 203);

    SubclassRecord* record = SubclassWindow(dialog, AsSubclassProc(&ReflectProc), DWLP_DLGPROC, nullptr, nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->replaced, AsSubclassProc(&PageProc));
    // Before the controls are subclassed nothing is reflected.
    ReflectProc(dialog, WM_DRAWITEM, kReflectedId, 0);
    EXPECT_EQ(Calls(), "");

    const ControlInstaller installers[kControlKinds] = {InstallOne, InstallOne, InstallPair,
                                                        InstallPair, InstallPair, InstallOne};
    SubclassControlsWith(record, installers);
    EXPECT_EQ(g_liveData, 4);  // two on the check box, one each on the static and the edit
    EXPECT_EQ(SubclassChainHead(GetDlgItem(dialog, 204)), nullptr);

    EXPECT_EQ(ReflectProc(dialog, WM_DRAWITEM, kAnsweredId, 0), TRUE);
    EXPECT_EQ(Calls(), "");  // the page answered: not reflected
    ReflectProc(dialog, WM_DRAWITEM, kReflectedId, 0);
    ReflectProc(dialog, WM_MEASUREITEM, kReflectedId, 0);
    EXPECT_EQ(Calls(), "202:2067 202:2068 ");
    ReflectProc(dialog, WM_COMMAND, MAKEWPARAM(203, EN_CHANGE), reinterpret_cast<LPARAM>(edit));
    EXPECT_EQ(Calls(), "203:2297 ");
    ReflectProc(dialog, WM_COMMAND, 203, 0);  // a menu command
    EXPECT_EQ(Calls(), "");

    AddTestRegistrations(record, MAKEWPARAM(203, EN_CHANGE));
    g_handlerResult = 1;
    EXPECT_EQ(ReflectProc(dialog, WM_COMMAND, MAKEWPARAM(203, EN_CHANGE), reinterpret_cast<LPARAM>(edit)), 1);
    EXPECT_EQ(Calls(), "handler:203 ");
    g_handlerResult = 0;
    ReflectProc(dialog, WM_COMMAND, MAKEWPARAM(203, EN_CHANGE), reinterpret_cast<LPARAM>(edit));
    EXPECT_EQ(Calls(), "handler:203 203:2297 ");
    ReflectProc(dialog, WM_COMMAND, MAKEWPARAM(203, EN_KILLFOCUS), reinterpret_cast<LPARAM>(edit));
    EXPECT_EQ(Calls(), "203:2297 ");
    g_exchanged = 0;
    EXPECT_EQ(RunBindings(record, dialog, 1), 2);
    EXPECT_EQ(g_exchanged, 203);

    // The page goes: every child's chain and the page's record go with their data.
    DestroyWindow(dialog);
    EXPECT_EQ(g_pageDestroyed, 1);
    EXPECT_EQ(g_liveData, 0);
}

// Entries {id, message, length, text}; the table ends with id 0.
std::vector<BYTE> DlgInit(const std::vector<std::pair<std::pair<WORD, WORD>, std::string>>& entries) {
    std::vector<BYTE> out;
    auto put = [&](const void* p, size_t n) { out.insert(out.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n); };
    for (const auto& e : entries) {
        const DWORD length = static_cast<DWORD>(e.second.size() + 1);
        put(&e.first.first, 2);
        put(&e.first.second, 2);
        put(&length, 4);
        put(e.second.c_str(), length);
    }
    const WORD end = 0;
    put(&end, 2);
    return out;
}

std::u16string ItemText(HWND combo, int index) {
    WCHAR buffer[256] = {};
    SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

TEST_F(Subclassing, DlgInitFillsPlainCombosWithEntryNumbers) {
    HWND combo = Child(u"ComboBox", CBS_DROPDOWNLIST | CBS_HASSTRINGS, 1007);
    const std::string longText(200, 'x');
    const std::vector<BYTE> data = DlgInit({{{1007, 0x0403}, "Use default printer"},
                                            {{1009, 0x0403}, "missing control"},
                                            {{1007, 0x0401}, "other message"},
                                            {{1007, 0x0403}, longText}});
    FillFromDlgInitData(parent, data.data(), data.size());
    ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(ItemText(combo, 0), u"Use default printer");
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 0, 0), 0);
    EXPECT_EQ(ItemText(combo, 1), std::u16string(127, u'x'));
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 1, 0), 3);  // skipped entries are numbered too

    // An entry whose length runs past the data ends the walk; the one before it is added.
    HWND second = Child(u"ComboBox", CBS_DROPDOWNLIST | CBS_HASSTRINGS, 1008);
    std::vector<BYTE> cut = DlgInit({{{1008, 0x0403}, "first"}, {{1008, 0x0403}, "second"}});
    cut.resize(cut.size() - 5);
    FillFromDlgInitData(parent, cut.data(), cut.size());
    ASSERT_EQ(SendMessageW(second, CB_GETCOUNT, 0, 0), 1);
    EXPECT_EQ(ItemText(second, 0), u"first");
}

}  // namespace
