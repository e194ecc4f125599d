// The plug-in's sheets as the driver shows them: the driver core loads libQMXDrvUI.so for a
// printer whose PPD has the ".UI" module beside it, and the common property-sheet UI of the
// host asks the plug-in for its pages, shows them and presses the sheet's buttons.
#include "UiFixture.h"
#include "UiTestUtil.h"
#include "platform/drvhost/DriverUI.h"
#include "platform/drvhost/PropertySheets.h"
#include "prsht.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Reads at most 1023 characters plus the terminator and cuts off longer text. The buffer starts as
// zeros, so an item without text comes back as an empty string.
std::u16string ItemText(HWND window, int id) {
    std::vector<WCHAR> text(1024, 0);
    GetDlgItemTextW(window, id, text.data(), 1024);
    return text.data();
}

class SheetHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so the tests can use
        // driver and its plug-in without checking them again.
        ASSERT_TRUE(printer.Ok());
        DWORD error = 0;
        driver = DrvHost::DriverUI::ForPrinter(printer.Handle(), &error);
        ASSERT_TRUE(driver) << error;
        ASSERT_NE(driver->Plugin(), nullptr);
    }

    std::unique_ptr<DrvHost::PropertySheetSession> Open(DrvHost::SheetKind kind,
                                                        const DrvHost::SheetOptions& options = {}) {
        DWORD error = 0;
        auto session = DrvHost::PropertySheetSession::Open(driver.get(), kind, nullptr, 0, options, &error);
        // ASSERT cannot be used in a function that returns a value, so a failed open is only
        // recorded here with its error code. The caller has to check the pointer before using it.
        EXPECT_TRUE(session) << error;
        return session;
    }

    // Members are destroyed in reverse order, so driver goes before the printer whose handle it
    // was made from. Keep printer declared first.
    uitest::TestPrinter printer{"sheethost"};
    std::unique_ptr<DrvHost::DriverUI> driver;
};

TEST_F(SheetHostTest, DocumentSheetShowsAboutPageAndApplies) {
    auto session = Open(DrvHost::SheetKind::Document);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->Title(), u"OEM UI Page");
    ASSERT_EQ(session->PageCount(), 1u);
    ASSERT_FALSE(session->Calls().empty());
    EXPECT_EQ(session->Calls()[0].reason, PROPSHEETUI_REASON_INIT);
    EXPECT_EQ(session->Calls()[0].result, 1u);
    HWND page = session->CurrentPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(GetParent(page), session->Sheet());
    EXPECT_NE(ItemText(page, 1013).find(u"1.0"), std::u16string::npos);
    EXPECT_GT(ItemText(page, 1027).size(), 200u);
    W32RunUntilIdle();
    EXPECT_TRUE(W32SaveWindowPNG(session->Sheet(), u"" SHEET_PICTURE_DIR_W u"/SheetWithAboutPage.png"));

    // The About page changes nothing, so Apply stays disabled; OK commits the state. A commit
    // the core driver refuses keeps the sheet open and sets no result.
    driver->FailCoreCall(DrvHost::CoreCall::SetOptions, E_FAIL);
    // The count is taken before the press, so the comparison proves that OK got as far as the
    // refused SetOptions call and did not stop earlier.
    const unsigned setOptions = driver->CoreCallCount(DrvHost::CoreCall::SetOptions);
    session->Press(PSBTN_OK);
    EXPECT_GT(driver->CoreCallCount(DrvHost::CoreCall::SetOptions), setOptions);
    EXPECT_FALSE(session->Ended());
    EXPECT_TRUE(session->SetResults().empty());
    driver->FailCoreCall(DrvHost::CoreCall::SetOptions, S_OK);
    session->Press(PSBTN_OK);
    EXPECT_TRUE(session->Ended());
    ASSERT_EQ(session->SetResults().size(), 1u);
    EXPECT_EQ(session->SetResults()[0], CPSUI_OK);

    session->Close();
    // INIT and DESTROY must both be in the list; with a single entry, back() would be the INIT
    // call again.
    ASSERT_GE(session->Calls().size(), 2u);
    const DrvHost::SheetCall& last = session->Calls().back();
    EXPECT_EQ(last.reason, PROPSHEETUI_REASON_DESTROY);
    EXPECT_EQ(last.result, 1u);
    EXPECT_EQ(session->Info().UserData, 0u);
}

TEST_F(SheetHostTest, PrinterSheetHasNoPluginPage) {
    DWORD error = 0;
    auto session = DrvHost::PropertySheetSession::Open(driver.get(), DrvHost::SheetKind::Device, nullptr, 0, {}, &error);
    ASSERT_TRUE(session) << error;
    EXPECT_EQ(session->PageCount(), 0u);
    ASSERT_FALSE(session->Calls().empty());
    EXPECT_EQ(session->Calls()[0].result, 1u);
    // A sheet without pages is still set up with success: UserData is non-zero while the sheet is
    // open and goes back to 0 on Close.
    EXPECT_NE(session->Info().UserData, 0u);
    EXPECT_EQ(session->Title(), u"OEM UI Page");
    session->Close();
    EXPECT_EQ(session->Info().UserData, 0u);
}

TEST_F(SheetHostTest, SheetNearDesktopBottomMovesUp) {
    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    DrvHost::SheetOptions options;
    options.hasPosition = true;
    // On a desktop 768 high the sheet is asked for at y = 708, while its bottom must end at 728 or
    // above. A sheet taller than 20 pixels therefore passes only if it was moved up.
    options.position = POINT{20, desktop.bottom - 60};
    auto session = Open(DrvHost::SheetKind::Document, options);
    ASSERT_TRUE(session);
    W32RunUntilIdle();
    RECT sheet{};
    ASSERT_TRUE(GetWindowRect(session->Sheet(), &sheet));
    EXPECT_LE(sheet.bottom, desktop.bottom - 40);
    session->Close();
}

}  // namespace
