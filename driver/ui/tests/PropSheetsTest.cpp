// The plug-in's property sheets: the sheet handlers' requests, the About page handed to the
// common UI and shown, a page bound to a check box whose click reaches the driver state at idle
// time and the core driver, the user's store and the devmodes on Apply, and the page resources
// in nine languages. The common UI is played by a small stand-in: its sheet callback records the
// pages and results, and shows a page as a dialog in a frame window.
#include "driver/framework/CfgSettings.h"
#include "driver/framework/KeyOptSetting.h"
#include "driver/framework/Soup.h"
#include "driver/support/ResourceUtil.h"
#include "AboutDriverTab.h"
#include "BaseDriverTab.h"
#include "driver/ui/DrvStates.h"
#include "driver/ui/PrivateDevmode.h"
#include "PropSheets.h"
#include "ValidationUtility.h"
#include "driver/ui/controls/DialogTemplate.h"
#include "driver/ui/controls/ImageControls.h"
#include "driver/ui/controls/MemoryDC.h"
#include "ModelUtil.h"
#include "PrinterSessionFixture.h"
#include "UiFixture.h"
#include "UiTestUtil.h"
#include "platform/drvhost/DriverUI.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// --- the common UI's stand-in -----------------------------------------------------------------

struct FakeSheet {
    // Show hands the dialog a pointer to its record here. A deque keeps the existing elements in
    // place when more pages are added, so that pointer stays good until pages is cleared.
    std::deque<PROPSHEETPAGEW> pages;
    // Every function code the sheet was called with, in order. Empty means that the handler made
    // no call to the common UI.
    std::vector<UINT> functions;
    std::vector<LPARAM> results;  // CPSFUNC_SET_RESULT's result argument
    int changed = 0;              // PSM_CHANGED received by the frame
    // The converted templates live as long as the sheet, and adding another does not move the
    // earlier ones.
    std::deque<DialogTemplateCopy> templates;
    HWND frame = nullptr;

    FakeSheet() {
        // A window class can be registered just once under a name in a process, while many
        // FakeSheet objects are made, so the atom is kept across them.
        static ATOM atom = 0;
        if (!atom) {
            WNDCLASSW cls{};
            cls.lpfnWndProc = &FrameProc;
            cls.lpszClassName = u"SheetTestFrame";
            cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
            atom = RegisterClassW(&cls);
        }
        frame = CreateWindowExW(0, u"SheetTestFrame", u"Sheet", WS_POPUP | WS_VISIBLE, 40, 40, 460, 330, nullptr,
                                nullptr, nullptr, nullptr);
        // The pointer is stored after the window exists, so messages sent during creation find
        // none. FrameProc therefore checks it for null before counting.
        SetWindowLongPtrW(frame, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~FakeSheet() {
        // Destroying the frame also destroys page windows still in it, since they are its
        // children.
        if (frame)
            DestroyWindow(frame);
    }

    static LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == PSM_CHANGED)
            if (auto* self = reinterpret_cast<FakeSheet*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
                ++self->changed;
        return DefWindowProcW(window, message, wParam, lParam);
    }

    // The common UI's callback. The handle is the FakeSheet that Request put into hComPropSheet,
    // so a static function can reach the right object.
    static LONG_PTR CALLBACK Function(HANDLE handle, UINT function, LPARAM first, LPARAM second) {
        auto* self = static_cast<FakeSheet*>(handle);
        self->functions.push_back(function);
        if (function == CPSFUNC_ADD_PROPSHEETPAGEW) {
            // The record is copied, but its pointers still lead to the page's own title and
            // template, which must outlive their use here. The new count is returned as a page
            // handle, so it is never 0, which would mean failure.
            self->pages.push_back(*reinterpret_cast<const PROPSHEETPAGEW*>(first));
            return LONG_PTR(self->pages.size());
        }
        if (function == CPSFUNC_SET_RESULT)
            self->results.push_back(second);
        return 1;
    }

    // Makes the page's window as the common UI would (WM_INITDIALOG gets the page record) and
    // activates it.
    HWND Show(size_t index) {
        // at throws for a page that was not added, so a wrong index fails the test instead of
        // reading past the end.
        PROPSHEETPAGEW& page = pages.at(index);
        // Pages are children of the sheet, whatever their template says.
        const DialogTemplateCopy& copy = templates.emplace_back(
            ToDialogTemplateEx(page.pResource, DialogTemplateExSize(page.pResource, size_t(1) << 16)));
        if (!copy)
            return nullptr;
        DWORD style = 0;
        // In an extended template the style follows two WORDs and two DWORDs: 2 + 2 + 4 + 4 = 12
        // bytes.
        std::memcpy(&style, copy.data.get() + 12, sizeof style);
        // The popup and caption bits must go along with adding WS_CHILD, or the page would open as
        // a window of its own and not inside the frame.
        style = (style & ~DWORD(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME)) | WS_CHILD;
        std::memcpy(copy.data.get() + 12, &style, sizeof style);
        HWND window = CreateDialogIndirectParamW(page.hInstance, reinterpret_cast<LPCDLGTEMPLATEW>(copy.data.get()),
                                                 frame, page.pfnDlgProc, reinterpret_cast<LPARAM>(&page));
        if (window) {
            SetWindowPos(window, nullptr, 8, 8, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
            // Activation comes after WM_INITDIALOG has run inside the creation call, as it would
            // in a real sheet.
            Notify(window, PSN_SETACTIVE);
        }
        return window;
    }

    // Sends a notification; the dialog's answer, and the page's DWLP_MSGRESULT in *msgResult.
    LRESULT Notify(HWND page, UINT code, LONG_PTR* msgResult = nullptr) {
        PSHNOTIFY notify{};
        notify.hdr.hwndFrom = frame;
        notify.hdr.code = code;
        // A value that the tests never expect is stored first, so a page that leaves its result
        // alone can be told from one that answers 0.
        SetWindowLongPtrW(page, DWLP_MSGRESULT, -77);
        // SendMessageW returns once the page has handled the message, so the result read below is
        // the answer to this notification.
        const LRESULT answer = SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
        if (msgResult)
            *msgResult = GetWindowLongPtrW(page, DWLP_MSGRESULT);
        return answer;
    }
};

// Builds a request whose handle leads back to the given sheet. Reason stays 0 and is set before
// each handler call, and a null param stands for a request without a printer.
PROPSHEETUI_INFO Request(FakeSheet* sheet, OEMUIPSPARAM* param) {
    PROPSHEETUI_INFO info{};
    info.cbSize = sizeof info;
    info.Version = PROPSHEETUI_INFO_VERSION;
    info.hComPropSheet = sheet;
    info.pfnComPropSheet = &FakeSheet::Function;
    info.lParamInit = reinterpret_cast<LPARAM>(param);
    return info;
}

// The About page's title, version line and heading, and the options dialog's title, by language.
struct PageTexts {
    WORD language;
    const char16_t* title;
    const char16_t* version;
    const char16_t* heading;
    const char16_t* options;
};
// The doubled ampersand is how a label's text spells a single visible one. Reading the control
// gives back both characters, so the table has both.
const PageTexts kPageTexts[] = {
    {1033, u"About", u"Version 1.0", u"Patent && Legal Notices", u"Options"},
    {1031, u"Info über", u"Version 1.0", u"Patent- und Rechtshinweise", u"Optionen"},
    {1036, u"A propos de", u"Version 1.0", u"Brevet et informations juridiques", u"Options"},
    {1040, u"Informazioni su", u"Versione 1.0", u"Brevetto e avvisi legali", u"Opzioni"},
    {1041, u"情報", u"バージョン 1.0", u"特許および法的通知", u"オプション"},
    {1043, u"Info", u"Versie 1.0", u"Patent en kennisgevingen", u"Opties"},
    {1046, u"Sobre", u"Versão 1.0", u"Patentes e avisos legais", u"Opções"},
    {2052, u"关于", u"版本1.0", u"专利和法律声明", u"选项"},
    {3082, u"Acerca de", u"Versión 1.0", u"Patente y Avisos legales", u"Opciones"},
};

using Handler = HRESULT (*)(PROPSHEETUI_INFO*, LPARAM, IPrintCoreUI2*);
const Handler kHandlers[] = {&DocumentSheetsHandler, &DeviceSheetsHandler};

std::u16string WindowText(HWND window, int id) {
    // The buffer starts zeroed, so a control that does not exist gives an empty text.
    std::vector<WCHAR> text(4096, 0);
    GetDlgItemTextW(window, id, text.data(), 4096);
    return text.data();
}

// --- requests that need no printer --------------------------------------------------------------

TEST(SheetHandlers, RequestsWithoutSheet) {
    for (const Handler handler : kHandlers) {
        FakeSheet fake;
        PROPSHEETUI_INFO info = Request(&fake, nullptr);

        // A version below PROPSHEETUI_INFO_VERSION must be refused before the reason is looked at,
        // and the old Result of 55 must still be cleared.
        info.Version = 0x0FF;
        info.Reason = PROPSHEETUI_REASON_INIT;
        info.Result = 55;
        // The last error is reset so that the code read below can only come from this call.
        SetLastError(0);
        EXPECT_EQ(handler(&info, 0, nullptr), E_FAIL);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(info.Result, 0u);
        EXPECT_EQ(info.UserData, 0u);
        SetLastError(0);
        EXPECT_EQ(handler(nullptr, 0, nullptr), E_FAIL);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        info.Version = PROPSHEETUI_INFO_VERSION;

        PROPSHEETUI_INFO_HEADER header{};
        info.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
        EXPECT_EQ(handler(&info, reinterpret_cast<LPARAM>(&header), nullptr), S_OK);
        EXPECT_EQ(info.Result, 1u);
        ASSERT_NE(header.pTitle, nullptr);
        EXPECT_EQ(std::u16string(header.pTitle), u"OEM UI Page");

        // SET_RESULT passes the value on: the 7 in the record must turn up in the request's own
        // Result.
        SETRESULT_INFO result{};
        result.Result = 7;
        info.Reason = PROPSHEETUI_REASON_SET_RESULT;
        EXPECT_EQ(handler(&info, reinterpret_cast<LPARAM>(&result), nullptr), S_OK);
        EXPECT_EQ(info.Result, 7u);

        // A reason the handler does not know is no error: it succeeds with a Result of 0.
        info.Reason = 9;
        EXPECT_EQ(handler(&info, 0, nullptr), S_OK);
        EXPECT_EQ(info.Result, 0u);

        // No INIT has left a record in UserData here, so DESTROY must cope with having nothing to
        // release.
        info.Reason = PROPSHEETUI_REASON_DESTROY;
        EXPECT_EQ(handler(&info, 0, nullptr), S_OK);
        EXPECT_EQ(info.Result, 1u);

        // Without its OEMUIPSPARAM there is no printer to make a record for.
        info.Reason = PROPSHEETUI_REASON_INIT;
        info.Result = 55;
        EXPECT_EQ(handler(&info, 0, nullptr), S_OK);
        EXPECT_EQ(info.Result, 0u);
        EXPECT_EQ(info.UserData, 0u);
        // None of the requests above, in any order, may have reached the common UI.
        EXPECT_TRUE(fake.functions.empty());
    }
}

TEST(SheetHandlers, ResourceModulePath) {
    struct Row {
        const char16_t* dataFile;
        const char16_t* expected;  // null: refused
    };
    // Only an extension after the last separator is replaced. The dot in the folder a.b does not
    // count, so /tmp/a.b/model has .UI appended, and model.x.ppd loses its last extension alone.
    const Row rows[] = {
        {u"D:\\P\\model.ppd", u"D:\\P\\model.UI"},
        {u"C:\\Drivers\\X.PPD", u"C:\\Drivers\\X.UI"},
        {u"/tmp/a.b/model", u"/tmp/a.b/model.UI"},
        {u"/tmp/a.b/model.x.ppd", u"/tmp/a.b/model.x.UI"},
        {u"C:model.ppd", u"C:model.UI"},
    };
    for (const Row& row : rows) {
        WCHAR path[260] = {};
        ASSERT_TRUE(CBaseDriverTab::ResourceModulePath(row.dataFile, path, 260)) << uitest::Narrow(row.dataFile);
        EXPECT_EQ(std::u16string(path), row.expected);
    }
    // 257 characters of stem, ".UI" and the terminator do not fit in 260.
    const std::u16string longer = u"/" + std::u16string(256, u'a') + u".ppd";
    WCHAR path[260] = {};
    EXPECT_FALSE(CBaseDriverTab::ResourceModulePath(longer.c_str(), path, 260));
    // One slash, 255 letters and .UI make 259 characters, which with the terminator fill the 260
    // exactly. One letter more is the refused case above.
    const std::u16string fits = u"/" + std::u16string(255, u'a') + u".ppd";
    EXPECT_TRUE(CBaseDriverTab::ResourceModulePath(fits.c_str(), path, 260));
    EXPECT_EQ(std::u16string(path).size(), 259u);
}

// A printer without a PPD path: the page comes from the plug-in's own module and Apply has no
// settings model to commit with.
TEST(SheetHandlers, PageWithoutDataFileUsesPluginModule) {
    const std::string path = QMXDRVUI_MODULE;
    HMODULE plugin = LoadLibraryW(std::u16string(path.begin(), path.end()).c_str());
    ASSERT_NE(plugin, nullptr);
    // The module set before is remembered and put back at the end, since it is shared with the
    // other tests of the process.
    const HMODULE before = GetPlugInModule();
    SetPlugInModule(plugin);
    {
        FakeSheet fake;
        PROPSHEETUI_INFO info = Request(&fake, nullptr);
        // Without a printer and a core driver the record is still made, but it has no driver
        // state, which leaves Apply nothing to commit.
        PropSheetsInfo sheet(nullptr, nullptr, &info);
        sheet.Init();
        EXPECT_EQ(sheet.GetState(), nullptr);
        auto* page = new CAboutDriverTab(&sheet, &info);
        EXPECT_EQ(page->GetSheet(), &sheet);
        EXPECT_EQ(page->GetModule(0), plugin);
        EXPECT_NE(page->AddPage(&info), 0);
        ASSERT_EQ(fake.pages.size(), 1u);
        EXPECT_EQ(fake.pages[0].hInstance, plugin);
        HWND window = fake.Show(0);
        ASSERT_NE(window, nullptr);
        // Apply is sent to show that no result reaches the sheet when there is no settings model.
        fake.Notify(window, PSN_APPLY);
        EXPECT_TRUE(fake.results.empty());
        DestroyWindow(window);
    }
    // The block above has ended, so the sheet and the page that use the module are gone before it
    // is put back and freed.
    SetPlugInModule(before);
    FreeLibrary(plugin);
}

TEST(AboutTab, ControlTextOfAnyLengthUpTo895) {
    HWND parent = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    // For a child window the menu argument carries the control's id, here 1013, by which the text
    // is looked up below.
    HWND label = CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 50, 10, parent,
                                 reinterpret_cast<HMENU>(INT_PTR(1013)), nullptr, nullptr);
    ASSERT_NE(label, nullptr);
    // Each buffer holds 128 more characters; a text must be shorter than its capacity.
    for (const size_t length : {size_t(0), size_t(1), size_t(127), size_t(128), size_t(130), size_t(895), size_t(896),
                                size_t(1000)}) {
        SCOPED_TRACE(length);
        std::u16string text;
        // A repeating alphabet makes a lost or shifted piece of the text visible, which a run of
        // one letter would hide.
        for (size_t i = 0; i < length; ++i)
            text.push_back(char16_t(u'a' + i % 26));
        ASSERT_TRUE(SetWindowTextW(label, text.c_str()));
        std::unique_ptr<WCHAR[]> read(GetDlgItemTextAlloc(parent, 1013));
        // Seven steps of 128 make a capacity of 896, so 895 characters and the terminator still
        // fit and 896 do not. An empty text also gives null, just as a missing control does.
        if (length == 0 || length >= 896) {
            EXPECT_EQ(read, nullptr);
        } else {
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(std::u16string(read.get()), text);
        }
    }
    EXPECT_EQ(GetDlgItemTextAlloc(parent, 1014), nullptr);
    DestroyWindow(parent);
}

// --- a printer's sheets ---------------------------------------------------------------------------

// A printer whose devmode the host's core works on, and the request of a sheet for it.
class SheetTest : public uitest::PrinterSessionTest {
protected:
    SheetTest() : PrinterSessionTest("sheets") {}

    void SetUp() override {
        PrinterSessionTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so this one has to
        // stop by itself before it uses a missing driver.
        if (HasFatalFailure()) return;
        info = Request(&fake, &param);
        // Replaces the message box of the settings check, because a real one would wait for an
        // answer that nobody gives.
        SetValidationMessageBox(&NoBox);
    }
    void TearDown() override { SetValidationMessageBox(nullptr); }

    static int NoBox(HWND, const WCHAR*, const WCHAR*, UINT) {
        // The question is recorded as a failure and then answered with OK, so the test runs on to
        // its end.
        ADD_FAILURE() << "the settings check asked the user";
        return IDOK;
    }

    HRESULT Call(Handler handler, WORD reason, LPARAM lParam = 0) {
        // The same request record serves every call, so the UserData set by INIT is still there
        // for DESTROY to release.
        info.Reason = reason;
        return handler(&info, lParam, driver->Core());
    }

    std::string CoreOptions() {
        DWORD needed = 0;
        std::vector<char> options(4096, 0);
        EXPECT_EQ(driver->Core()->GetOptions(driver->Session(), 0, nullptr, 0, options.data(), DWORD(options.size()),
                                             &needed),
                  S_OK);
        // The options are a run of zero-terminated strings. The length has to be given, or the
        // text would end after the first key.
        return std::string(options.data(), needed);
    }

    FakeSheet fake;
    PROPSHEETUI_INFO info{};
};

TEST_F(SheetTest, PrinterSheetKeepsRecordWithoutPage) {
    // The device sheet's INIT makes a record with a driver state but adds no page, unlike the
    // document sheet's.
    ASSERT_EQ(Call(&DeviceSheetsHandler, PROPSHEETUI_REASON_INIT), S_OK);
    EXPECT_EQ(info.Result, 1u);
    const auto* sheet = reinterpret_cast<const PropSheetsInfo*>(info.UserData);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->GetPages().empty());
    EXPECT_NE(sheet->GetState(), nullptr);
    EXPECT_EQ(sheet->GetParam(), &param);
    EXPECT_TRUE(fake.functions.empty());
    ASSERT_EQ(Call(&DeviceSheetsHandler, PROPSHEETUI_REASON_DESTROY), S_OK);
    EXPECT_EQ(info.Result, 1u);
    // DESTROY must clear UserData, so that no pointer to the released record stays in the request.
    EXPECT_EQ(info.UserData, 0u);
}

TEST_F(SheetTest, DocumentSheetShowsAboutPage) {
    ASSERT_EQ(Call(&DocumentSheetsHandler, PROPSHEETUI_REASON_INIT), S_OK);
    EXPECT_EQ(info.Result, 1u);
    ASSERT_NE(info.UserData, 0u);
    ASSERT_EQ(fake.pages.size(), 1u);
    const PROPSHEETPAGEW& page = fake.pages[0];
    // The 64-bit record up to and including hActCtx: two DWORDs and eleven members of 8 bytes, 8 +
    // 88 = 96.
    EXPECT_EQ(page.dwSize, 96u);
    EXPECT_EQ(page.dwFlags & (PSP_DLGINDIRECT | PSP_USETITLE), PSP_DLGINDIRECT | PSP_USETITLE);
    const bool context = page.hActCtx && page.hActCtx != INVALID_HANDLE_VALUE;
    // The flag must be set exactly when the context is usable. With the flag and a bad handle the
    // common UI would try to activate it.
    EXPECT_EQ((page.dwFlags & PSP_USEFUSIONCONTEXT) != 0, context);
    // The page comes from the ".UI" module beside the PPD, with the caption bits cleared and the
    // caption as the tab's title.
    WCHAR moduleName[260] = {};
    ASSERT_GT(GetModuleFileNameW(page.hInstance, moduleName, 260), 0u);
    const std::u16string name(moduleName);
    EXPECT_EQ(name.substr(name.size() - 3), u".UI");
    DWORD style = 0;
    // The style stands at offset 12 only in an extended template, so this check also relies on the
    // page having handed over that form.
    std::memcpy(&style, reinterpret_cast<const BYTE*>(page.pResource) + 12, sizeof style);
    EXPECT_EQ(style & kDialogCaptionStyle, 0u);
    EXPECT_EQ(style & DS_SETFONT, DWORD(DS_SETFONT));
    ASSERT_NE(page.pszTitle, nullptr);
    EXPECT_FALSE(std::u16string(page.pszTitle).empty());

    HWND window = fake.Show(0);
    ASSERT_NE(window, nullptr);
    // Lets the work queued for idle time finish, so the checks below see a settled page.
    W32RunUntilIdle();
    EXPECT_EQ(CBaseDriverTab::CurrentPageWindow(), window);
    EXPECT_NE(CBaseDriverTab::FromWindow(window), nullptr);
    // The legal notice is string 15 of the module; the logo went to its control.
    std::unique_ptr<WCHAR[]> legal(LoadResString(page.hInstance, 15, 0, 3));
    ASSERT_TRUE(legal);
    EXPECT_EQ(WindowText(window, CAboutDriverTab::kLegalNotice), std::u16string(legal.get()));
    // The logo's control owns the image it was handed.
    EXPECT_NE(FindSubclass(GetDlgItem(window, CAboutDriverTab::kLogo), AsSubclassProc(&ImageStaticProc)), nullptr);
    EXPECT_NE(SendDlgItemMessageW(window, CAboutDriverTab::kLogo, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
    EXPECT_EQ(WindowText(window, CAboutDriverTab::kVersionLine).find(u"1.0") != std::u16string::npos, true);
    EXPECT_TRUE(W32SaveWindowPNG(fake.frame, u"" SHEET_PICTURE_DIR_W u"/AboutPage.png"));

    // Nothing changes on the About page: no Apply, and leaving it is allowed.
    EXPECT_EQ(fake.changed, 0);
    LONG_PTR msgResult = 0;
    // An answer of 0 lets the sheet leave the page. The page then stops being the current one
    // until it is activated again.
    EXPECT_EQ(fake.Notify(window, PSN_KILLACTIVE, &msgResult), 0);
    EXPECT_EQ(CBaseDriverTab::CurrentPageWindow(), nullptr);
    EXPECT_EQ(fake.Notify(window, PSN_SETACTIVE), 0);
    EXPECT_EQ(CBaseDriverTab::CurrentPageWindow(), window);

    // The sheet's record may go before the page's window: the window then keeps nothing of the
    // page, and its own destruction finds nothing to do.
    ASSERT_EQ(Call(&DocumentSheetsHandler, PROPSHEETUI_REASON_DESTROY), S_OK);
    EXPECT_EQ(info.UserData, 0u);
    EXPECT_EQ(CBaseDriverTab::CurrentPageWindow(), nullptr);
    EXPECT_EQ(CBaseDriverTab::FromWindow(window), nullptr);
    EXPECT_EQ(FindSubclass(window, AsSubclassProc(&ReflectProc)), nullptr);
    // No child control may keep a subclass either, because its procedure could use page data that
    // is gone.
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        EXPECT_EQ(SubclassChainHead(child), nullptr);
    // Destroyed last on purpose: the window must go quietly when the page behind it no longer
    // exists.
    DestroyWindow(window);
}

// The page's resources follow the user interface language.
TEST_F(SheetTest, AboutPageInUserInterfaceLanguage) {
    for (const PageTexts& row : kPageTexts) {
        SCOPED_TRACE(row.language);
        // The language is set before INIT, because the page's title and template are taken from
        // the module during that call.
        SetThreadUILanguage(row.language);
        // The records of the last round are dropped, so index 0 is always the page of this
        // language. Their windows have been destroyed by then.
        fake.pages.clear();
        ASSERT_EQ(Call(&DocumentSheetsHandler, PROPSHEETUI_REASON_INIT), S_OK);
        ASSERT_EQ(fake.pages.size(), 1u);
        ASSERT_NE(fake.pages[0].pszTitle, nullptr);
        EXPECT_EQ(std::u16string(fake.pages[0].pszTitle), row.title);
        HWND window = fake.Show(0);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(WindowText(window, CAboutDriverTab::kVersionLine), row.version);
        EXPECT_EQ(WindowText(window, CAboutDriverTab::kLegalHeading), row.heading);
        DestroyWindow(window);
        ASSERT_EQ(Call(&DocumentSheetsHandler, PROPSHEETUI_REASON_DESTROY), S_OK);
    }
    // Puts the thread's language back to the default for the tests that follow.
    SetThreadUILanguage(0);
}

TEST_F(SheetTest, PageWindowDestroyedBeforeRecord) {
    ASSERT_EQ(Call(&DocumentSheetsHandler, PROPSHEETUI_REASON_INIT), S_OK);
    ASSERT_EQ(fake.pages.size(), 1u);
    HWND window = fake.Show(0);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(CBaseDriverTab::CurrentPageWindow(), window);
    // The reverse order of the test before: the window goes first, and the record must then be
    // released without touching it.
    DestroyWindow(window);
    EXPECT_EQ(CBaseDriverTab::CurrentPageWindow(), nullptr);
    ASSERT_EQ(Call(&DocumentSheetsHandler, PROPSHEETUI_REASON_DESTROY), S_OK);
    EXPECT_EQ(info.UserData, 0u);
}

// The About page shows only while the settings flag it "True"; hidden, it is still the sheet's.
TEST(SheetHandlers, AboutPageHiddenUnlessFlagged) {
    struct Row {
        const char* extra;  // appended to the test PPD
        size_t pagesAdded;
    };
    const Row rows[] = {
        {"", 1},
        {"*%NOXPropPage DAKAbout/About:False\n", 0},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.extra);
        // In the test's own temporary folder, which goes with the test even when a row fails.
        const std::string path =
            (std::filesystem::temp_directory_path() /
             ("sheet-about-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n++) + ".ppd"))
                .string();
        {
            std::ifstream in(uitest::PpdFolder::DataPath("uitest.ppd"), std::ios::binary);
            // The PPD is copied byte for byte and the extra line goes at its end. The block closes
            // the file, so everything is written before the printer reads it.
            std::ofstream out(path, std::ios::binary);
            out << in.rdbuf() << row.extra;
        }
        {
            uitest::TestPrinter printer("about", path);
            ASSERT_TRUE(printer.Ok());
            DWORD error = 0;
            auto driver = DrvHost::DriverUI::ForPrinter(printer.Handle(), &error);
            ASSERT_TRUE(driver) << error;
            std::vector<BYTE> devmode(driver->DevmodeSize(), 0);
            ASSERT_TRUE(driver->WriteDefault(reinterpret_cast<DEVMODEW*>(devmode.data()), DWORD(devmode.size())));
            driver->Attach(reinterpret_cast<DEVMODEW*>(devmode.data()), DWORD(devmode.size()));
            OEMUIPSPARAM param{};
            param.cbSize = sizeof param;
            param.poemuiobj = driver->Session();
            param.hPrinter = printer.Handle();
            FakeSheet fake;
            PROPSHEETUI_INFO info = Request(&fake, &param);
            info.Reason = PROPSHEETUI_REASON_INIT;
            ASSERT_EQ(DocumentSheetsHandler(&info, 0, driver->Core()), S_OK);
            EXPECT_EQ(info.Result, 1u);
            const auto* sheet = reinterpret_cast<const PropSheetsInfo*>(info.UserData);
            ASSERT_NE(sheet, nullptr);
            EXPECT_NE(sheet->GetState(), nullptr);
            // The hidden page is counted in the sheet's own list, while the list of the common UI
            // stays empty for that row.
            EXPECT_EQ(sheet->GetPages().size(), 1u);
            EXPECT_EQ(fake.pages.size(), row.pagesAdded);
            info.Reason = PROPSHEETUI_REASON_DESTROY;
            EXPECT_EQ(DocumentSheetsHandler(&info, 0, driver->Core()), S_OK);
            // devmode is declared after driver and so is destroyed before it. Detaching first
            // keeps the driver from holding a pointer to freed memory.
            driver->Attach(nullptr, 0);
        }
        std::remove(path.c_str());
    }
}

// --- a page bound to a check box ------------------------------------------------------------------

enum : WORD { kDuplexBox = 2001 };

// The value that travels between the settings and the check box: 1 for DuplexNoTumble and 0 for
// None.
struct DuplexData {
    DWORD duplex;
};

// The option of *Duplex in the state's current settings.
std::u16string CurrentDuplex(CDrvStateUI* state) {
    const CKeySettingUtility utility(state->GetDefaults(), state->GetCurrent(), state->GetSoup());
    // An invalid option id means that nothing is selected. It is turned into the text (none),
    // which no check mistakes for the option None.
    const SoupSlotID option = utility.GetSelectedOption(u"*Duplex");
    const WCHAR* text = option.IsValid() ? state->GetSoup()->GetString(option) : nullptr;
    return text ? text : u"(none)";
}

// *Duplex as a check box: the driver state's selection is loaded into the data and the data's
// selection stored as a change; Store fails while `refuse` is set.
class DuplexSettings : public CDarozUettings<DuplexData> {
public:
    explicit DuplexSettings(PropSheetsInfo* sheet) : m_sheet(sheet) {}

    BOOL Load(CBaseDriverTab*) override {
        // Any option other than DuplexNoTumble loads as an unchecked box.
        m_data.duplex = CurrentDuplex(m_sheet->GetState()) == u"DuplexNoTumble" ? 1 : 0;
        return 1;
    }
    // Store only puts the change into the given cache and leaves the driver state as it is.
    // Returning 0 reports failure, and the page then stays pending.
    BOOL Store(CBaseDriverTab*, KVCache* changes, AssociationTree*) override {
        if (refuse)
            return 0;
        CDrvStateUI* state = m_sheet->GetState();
        const CKeySettingsUtility utility(state);
        CBaseSoup* soup = state->GetSoup();
        // Makes a copy of the key's setting with the new option chosen. The copy belongs to this
        // function and is freed when it returns. If none could be made, nothing is added and Store
        // still succeeds.
        std::unique_ptr<CKeySetting> clone(utility.CloneWithOption(
            soup->Find(u"*Duplex"), soup->Find(m_data.duplex ? u"DuplexNoTumble" : u"None")));
        if (clone)
            changes->Set(clone.get());
        return 1;
    }

    // Set by a test to play settings that cannot be stored, and cleared again to let the same
    // change through.
    bool refuse = false;

private:
    PropSheetsInfo* m_sheet;
};

// Moves the value one way per call: direction 0 sets the box from the data, any other value reads
// the box into the data. The key is the control's id.
void ExchangeDuplex(HWND dialog, int direction, void* data, int key) {
    auto* duplex = static_cast<DuplexData*>(data);
    if (direction == 0)
        CheckDlgButton(dialog, key, duplex->duplex ? BST_CHECKED : BST_UNCHECKED);
    else
        duplex->duplex = IsDlgButtonChecked(dialog, key) == BST_CHECKED ? 1 : 0;
}

// An extended template: a caption (cleared by the page), one auto check box.
std::vector<BYTE> DuplexTemplate() {
    // The bytes are appended in the order the extended dialog format lays down, so fields cannot
    // be reordered or left out.
    std::vector<BYTE> out;
    auto put = [&out](const void* data, size_t size) {
        const BYTE* bytes = static_cast<const BYTE*>(data);
        out.insert(out.end(), bytes, bytes + size);
    };
    auto word = [&put](WORD value) { put(&value, 2); };
    auto dword = [&put](DWORD value) { put(&value, 4); };
    auto text = [&word](const char16_t* value) {
        for (; *value; ++value)
            word(WORD(*value));
        word(0);
    };
    // Pads to the next multiple of 4, as the format requires before each control: 70 bytes, say,
    // would grow to 72.
    auto align = [&out]() {
        while (out.size() % 4)
            out.push_back(0);
    };
    // Version 1 and 0xFFFF are what tell an extended template from the older form.
    word(1);
    word(0xFFFF);
    dword(0);
    dword(0);
    dword(WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_SETFONT);
    // The number of controls that follow. It must be raised if another one is added below.
    word(1);
    for (short v : {short(0), short(0), short(200), short(100)})
        put(&v, 2);
    // The two zero WORDs mean no menu and the standard dialog class.
    word(0);
    word(0);
    text(u"Duplex");
    // The font's size, weight, style and name are present because DS_SETFONT is in the style.
    // Without that bit they would be read as the first control.
    word(8);
    word(FW_NORMAL);
    word(0);
    text(u"MS Sans Serif");
    align();
    dword(0);
    dword(0);
    dword(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX);
    for (short v : {short(10), short(10), short(120), short(12)})
        put(&v, 2);
    // An extended template has a DWORD for the control's id, where the older form has a WORD.
    dword(kDuplexBox);
    // 0xFFFF announces a predefined class by number, and 0x0080 is the button class.
    word(0xFFFF);
    word(0x0080);
    text(u"Print on both sides");
    word(0);
    return out;
}

class DuplexPage : public CBaseDriverTab {
public:
    // The base is constructed first and gets the address of settings before that member exists.
    // The address may be kept, but not used, until this constructor is done.
    DuplexPage(PropSheetsInfo* sheet, const PROPSHEETUI_INFO* request)
        : CBaseDriverTab(sheet, request, 1, &settings), settings(sheet) {}

    DialogTemplateCopy LoadTemplate(HMODULE, int) override {
        const std::vector<BYTE> bytes = DuplexTemplate();
        return ToDialogTemplateEx(bytes.data(), bytes.size());
    }
    // The binding the page's controls are exchanged through, as a page with settings sets it up.
    BOOL OnInitDialog(HWND window, WPARAM, LPARAM) override {
        ReflectData* data = GetReflectData(FindSubclass(window, AsSubclassProc(&ReflectProc)));
        // Bindings that are already there are left alone. The count has to match the length of the
        // array, here one entry for the box.
        if (data && !data->bindings) {
            data->bindings = new ControlBinding[1]{{kDuplexBox, settings.GetData(), &ExchangeDuplex}};
            data->bindingCount = 1;
        }
        return 1;
    }

    DuplexSettings settings;
};

class DuplexPageTest : public SheetTest {
protected:
    void SetUp() override {
        SheetTest::SetUp();
        if (HasFatalFailure())
            return;
        // The record is made directly and not through a handler, so the sheet holds the test's own
        // page and no About page.
        sheet.reset(new PropSheetsInfo(printer.Handle(), driver->Core(), &info));
        sheet->Init();
        // The ASSERTs stop the setup at the first missing piece, since the page reads the driver
        // state as soon as it loads its settings.
        ASSERT_NE(sheet->GetState(), nullptr);
        page = new DuplexPage(sheet.get(), &info);
        ASSERT_EQ(page->GetSheet(), sheet.get());
        ASSERT_NE(page->AddPage(&info), 0);
        ASSERT_EQ(fake.pages.size(), 1u);
        EXPECT_EQ(std::u16string(fake.pages[0].pszTitle), u"Duplex");
        window = fake.Show(0);
        ASSERT_NE(window, nullptr);
        // The page's first idle work is done here, so what a test counts afterwards comes from its
        // own clicks.
        W32RunUntilIdle();
    }
    void TearDown() override {
        // The window goes before the sheet, which owns the page behind it, and the sheet goes
        // before the driver and printer of the base fixture. After a setup that stopped early both
        // are still null.
        if (window)
            DestroyWindow(window);
        sheet.reset();
        SheetTest::TearDown();
    }

    std::u16string StateDuplex() { return CurrentDuplex(sheet->GetState()); }

    std::unique_ptr<PropSheetsInfo> sheet;
    DuplexPage* page = nullptr;  // owned by the sheet
    HWND window = nullptr;
};

TEST_F(DuplexPageTest, ClickSeenAtIdleAndCommittedOnApply) {
    EXPECT_EQ(IsDlgButtonChecked(window, kDuplexBox), UINT(BST_UNCHECKED));
    EXPECT_EQ(StateDuplex(), u"None");
    EXPECT_EQ(fake.changed, 0);

    // BM_CLICK toggles the automatic check box as a user's click would. The page picks the change
    // up at idle time, so the queue has to run before anything is checked.
    SendDlgItemMessageW(window, kDuplexBox, BM_CLICK, 0, 0);
    W32RunUntilIdle();
    EXPECT_EQ(fake.changed, 1);
    EXPECT_FALSE(page->IsPending());
    EXPECT_EQ(StateDuplex(), u"DuplexNoTumble");
    EXPECT_EQ(IsDlgButtonChecked(window, kDuplexBox), UINT(BST_CHECKED));
    // Nothing reached the core driver, the store or the devmodes yet.
    EXPECT_EQ(CoreOptions().find(std::string("Duplex\0DuplexNoTumble\0", 22)), std::string::npos);
    // 7 is no orientation a devmode can hold, so finding 1 there after Apply proves that the
    // public section was written again.
    Devmode()->dmOrientation = 7;
    // A setting of the private devmode changed by another page of the sheet.
    CDrvStateUI* state = sheet->GetState();
    KVCache changes;
    const CKeySettingsUtility utility(state);
    std::unique_ptr<CKeySetting> orientation(
        utility.CloneWithOption(state->GetSoup()->Find(u"*NXOrientation"), state->GetSoup()->Find(u"Landscape")));
    ASSERT_TRUE(orientation);
    changes.Set(orientation.get());
    // The change goes straight into the driver state and not through the page, so Apply has to
    // commit the whole state and not just the page's own setting.
    ASSERT_TRUE(state->MergeCurrent(&changes));

    LONG_PTR msgResult = -1;
    fake.Notify(window, PSN_APPLY, &msgResult);
    EXPECT_EQ(msgResult, PSNRET_NOERROR);
    ASSERT_EQ(fake.results.size(), 1u);
    EXPECT_EQ(fake.results[0], CPSUI_OK);
    EXPECT_NE(CoreOptions().find(std::string("Duplex\0DuplexNoTumble\0", 22)), std::string::npos);
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_TRUE(uitest::ReadValue(HKEY_CURRENT_USER, Location(), u"*NXTrayAlert", &type, &data));
    // The test never touched this setting, so the user's store receives more than the keys that
    // were changed.
    EXPECT_EQ(uitest::TextOf(data), u"Off");
    EXPECT_EQ(Devmode()->dmOrientation, 1);
    // The private section is read back through a model of the printer's PPD. This checks the bytes
    // in the devmode itself, not the state that wrote them.
    uitest::HeldModel model(printer.Folder().Ppd());
    const CDevmode section(param.pOEMDM, 0, model.Get());
    ASSERT_TRUE(section.IsValid());
    KVCache fromDevmode;
    ASSERT_TRUE(model->LoadKeyBuffer(5, &fromDevmode, nullptr, nullptr));
    model->ReadSettingsBlob(&fromDevmode, 5, section.GetBlob(), section.GetBlobSize());
    const CKeySetting* read = fromDevmode.Find(state->GetSoup()->Find(u"*NXOrientation"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::u16string(state->GetSoup()->GetString(read->GetOptionID())), u"Landscape");
}

TEST_F(DuplexPageTest, FailedCommitKeepsSheetOpen) {
    SendDlgItemMessageW(window, kDuplexBox, BM_CLICK, 0, 0);
    W32RunUntilIdle();
    ASSERT_EQ(StateDuplex(), u"DuplexNoTumble");
    // Without a devmode the core driver's SetOptions fails.
    driver->Attach(nullptr, 0);
    LONG_PTR msgResult = -1;
    fake.Notify(window, PSN_APPLY, &msgResult);
    EXPECT_EQ(msgResult, PSNRET_INVALID);
    EXPECT_TRUE(fake.results.empty());
    DWORD type = 0;
    std::vector<BYTE> data;
    // The user's store is still empty, so a failing core driver must stop the commit before
    // anything is saved there.
    EXPECT_FALSE(uitest::ReadValue(HKEY_CURRENT_USER, Location(), u"*NXTrayAlert", &type, &data));
    // PSN_RESET commits nothing either.
    fake.Notify(window, PSN_RESET, &msgResult);
    EXPECT_TRUE(fake.results.empty());
}

TEST_F(DuplexPageTest, PendingOrRefusedChangeKeepsPage) {
    // A change seen by the hook but not yet handled at idle time.
    SendDlgItemMessageW(window, kDuplexBox, BM_SETCHECK, BST_CHECKED, 0);
    // BM_SETCHECK sends no click notification, so the hook is called by hand to notice the new
    // state. The idle work is not run yet, which leaves the page pending.
    CBaseDriverTab::ForegroundIdleHook(0, 0, 0);
    ASSERT_TRUE(page->IsPending());
    LONG_PTR msgResult = 0;
    // An answer of 1 together with a result of 1 tells the sheet to stay on the page. Leaving now
    // would lose the change.
    EXPECT_EQ(fake.Notify(window, PSN_KILLACTIVE, &msgResult), 1);
    EXPECT_EQ(msgResult, 1);
    EXPECT_NE(page->GetHook(), nullptr);
    EXPECT_EQ(CBaseDriverTab::CurrentPageWindow(), window);
    W32RunUntilIdle();
    EXPECT_FALSE(page->IsPending());
    EXPECT_EQ(fake.changed, 1);

    // Settings that cannot be stored keep the page too, and stay pending.
    page->settings.refuse = true;
    SendDlgItemMessageW(window, kDuplexBox, BM_SETCHECK, BST_UNCHECKED, 0);
    CBaseDriverTab::ForegroundIdleHook(0, 0, 0);
    // OnIdle is called directly, so the refused store is tried at a known moment.
    page->OnIdle(window);
    EXPECT_TRUE(page->IsPending());
    EXPECT_EQ(fake.Notify(window, PSN_KILLACTIVE, &msgResult), 1);
    EXPECT_EQ(msgResult, 1);

    page->settings.refuse = false;
    // The pending change is stored by a second try without another click, which shows that a
    // refusal does not drop it.
    page->OnIdle(window);
    EXPECT_FALSE(page->IsPending());
    EXPECT_EQ(fake.Notify(window, PSN_KILLACTIVE, &msgResult), 0);
    // Leaving the page removes its hook, so the hook is in place only while a page is active.
    EXPECT_EQ(page->GetHook(), nullptr);
    EXPECT_EQ(CBaseDriverTab::CurrentPageWindow(), nullptr);
}

// The first activation makes the page's size the sheet's reference; a page of another size is
// brought to it and the sheet and its buttons follow the difference.
TEST_F(DuplexPageTest, ActivationFitsPageToReference) {
    auto rectOf = [](HWND w) {
        RECT r{};
        GetWindowRect(w, &r);
        return r;
    };
    HWND button = CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE, 300, 280, 60, 20, fake.frame, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(button, nullptr);
    // The sizes are taken before any change and serve as the reference below. This page is a
    // rectangle and hides the fixture's member of the same name.
    const RECT page = rectOf(window);
    const RECT frame = rectOf(fake.frame);
    const RECT buttonRect = rectOf(button);
    EXPECT_TRUE(EqualRect(&page, &sheet->GetReferenceRect()));

    // Equal size: no window changes.
    fake.Notify(window, PSN_SETACTIVE);
    RECT now = rectOf(window);
    EXPECT_TRUE(EqualRect(&now, &page));
    now = rectOf(fake.frame);
    EXPECT_TRUE(EqualRect(&now, &frame));

    // The page is made 10 narrower and 6 lower. Activation must give it back its size, widen the
    // frame by 10 and heighten it by 6, and move the button by the same amounts.
    SetWindowPos(window, nullptr, 0, 0, RectSize(page).cx - 10, RectSize(page).cy - 6, SWP_NOZORDER | SWP_NOMOVE);
    fake.Notify(window, PSN_SETACTIVE);
    EXPECT_EQ(RectSize(rectOf(window)).cx, RectSize(page).cx);
    EXPECT_EQ(RectSize(rectOf(window)).cy, RectSize(page).cy);
    EXPECT_EQ(RectSize(rectOf(fake.frame)).cx, RectSize(frame).cx + 10);
    EXPECT_EQ(RectSize(rectOf(fake.frame)).cy, RectSize(frame).cy + 6);
    EXPECT_EQ(rectOf(button).left, buttonRect.left + 10);
    EXPECT_EQ(rectOf(button).top, buttonRect.top + 6);
}

TEST(SheetWindows, GrowSheetKeepsItAboveDesktopBottom) {
    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    FakeSheet fake;
    // 20 pixels above the desktop's bottom, to grow by 30: it must end 40 pixels above it.
    SetWindowPos(fake.frame, nullptr, 50, desktop.bottom - 20 - 330, 460, 330, SWP_NOZORDER);
    HWND page = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 8, 8, 200, 100, fake.frame, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(page, nullptr);
    // The page is passed and not the frame, so the sheet to grow is found from it.
    GrowSheet(page, 0, 30);
    RECT sheet{};
    GetWindowRect(fake.frame, &sheet);
    EXPECT_EQ(sheet.bottom, desktop.bottom - 40);
    EXPECT_EQ(RectSize(sheet).cy, 360);
    EXPECT_EQ(sheet.left, 50);
}

// --- the pages' resources -------------------------------------------------------------------------

INT_PTR CALLBACK PlainDialogProc(HWND, UINT, WPARAM, LPARAM) {
    // Returning 0 leaves every message to the dialog manager, so the controls show what the
    // resource alone puts there.
    return 0;
}

TEST(SheetResources, AboutPageInNineLanguages) {
    // The plug-in's own module and the ".UI" module beside each PPD carry the same pages.
    for (const char* path : {QMXDRVUI_MODULE, QMXDRVUI_EXTENSIONS}) {
        const std::u16string wide(path, path + std::strlen(path));
        HMODULE module = LoadLibraryW(wide.c_str());
        ASSERT_NE(module, nullptr) << path;
        for (const PageTexts& row : kPageTexts) {
            SCOPED_TRACE(row.language);
            // The language is asked for by name, so a missing translation is not hidden by the
            // user interface language in force.
            HRSRC found = FindResourceExW(module, RT_DIALOG, MAKEINTRESOURCEW(1004), row.language);
            ASSERT_NE(found, nullptr);
            const void* tmpl = LockResource(LoadResource(module, found));
            const DWORD size = SizeofResource(module, found);
            const WCHAR* title = DialogTemplateTitle(tmpl, size);
            ASSERT_NE(title, nullptr);
            EXPECT_EQ(std::u16string(title), row.title);
            HWND dialog = CreateDialogIndirectParamW(module, static_cast<LPCDLGTEMPLATEW>(tmpl), nullptr,
                                                     &PlainDialogProc, 0);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(WindowText(dialog, 1013), row.version);
            EXPECT_EQ(WindowText(dialog, 1028), row.heading);
            // The mask drops the upper half of the 64-bit return value, so that only the 32 style
            // bits are compared.
            EXPECT_EQ(GetWindowLongPtrW(GetDlgItem(dialog, 1012), GWL_STYLE) & 0xFFFFFFFF, 0x5000020E);
            EXPECT_EQ(GetWindowLongPtrW(GetDlgItem(dialog, 1027), GWL_STYLE) & 0xFFFFFFFF, 0x50A10844);
            DestroyWindow(dialog);

            found = FindResourceExW(module, RT_DIALOG, MAKEINTRESOURCEW(1002), row.language);
            ASSERT_NE(found, nullptr);
            title = DialogTemplateTitle(LockResource(LoadResource(module, found)), SizeofResource(module, found));
            ASSERT_NE(title, nullptr);
            EXPECT_EQ(std::u16string(title), row.options);
        }
        // The logo: 90 x 88, 32 bits.
        HBITMAP logo = LoadImageResource(module, MAKEINTRESOURCEW(106), FALSE);
        ASSERT_NE(logo, nullptr);
        BITMAP bm{};
        ASSERT_NE(GetObjectW(logo, sizeof bm, &bm), 0);
        EXPECT_EQ(bm.bmWidth, 90);
        // A bitmap stored from the top down may report a negative height, so its size is compared
        // without the sign.
        EXPECT_EQ(bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight, 88);
        EXPECT_EQ(bm.bmBitsPixel, 32);
        DeleteObject(logo);
        std::unique_ptr<WCHAR[]> legal(LoadResString(module, 15, 0, 3));
        ASSERT_TRUE(legal);
        EXPECT_GT(std::u16string(legal.get()).size(), 200u);
        // The module is freed last, because the titles and templates read above point into it.
        FreeLibrary(module);
    }
}

}  // namespace
