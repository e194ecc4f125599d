// The driver's property sheets with the fake plug-in: the requests in the common UI's order, its
// page in the sheet, a change enabling Apply, Apply reaching the core's options, the plug-in's
// devmode section and the result, a failing core call refusing Apply, and the sheet's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/drvhost/CoreDevmode.h"
#include "platform/drvhost/DriverUI.h"
#include "platform/drvhost/PropertySheets.h"
#include "win32.h"
#include "tests/support/MachineRoot.h"

namespace {

const std::u16string kPlugin = u"" W32_FAKE_UI_PLUGIN;
const DWORD kAppliedMarker = 0x2222, kDefaultMarker = 0x1111;
const int kRefuseLeave = 1, kFailInit = 2;
const int kDuplexBox = 100;

// The plug-in's lines about sheets and pages.
std::vector<std::string> PluginLog() {
    std::ifstream in(TestSupport::ScratchFolder() + "/fake-ui.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("sheet ", 0) == 0 || line.rfind("page ", 0) == 0) lines.push_back(line);
    return lines;
}
void ClearPluginLog() { std::ofstream(TestSupport::ScratchFolder() + "/fake-ui.log", std::ios::trunc); }

using Lines = std::vector<std::string>;

class DriverSheets : public ::testing::Test {
protected:
    void SetUp() override {
        DWORD error = 0;
        driver_ = DrvHost::DriverUI::Open(u"" DRVHOST_FIXTURES "/small.ppd", kPlugin, nullptr, &error);
        ASSERT_TRUE(driver_) << error;
        HMODULE plugin = GetModuleHandleW(kPlugin.c_str());
        ASSERT_TRUE(plugin);
        setMode_ = reinterpret_cast<void (*)(int)>(GetProcAddress(plugin, "FakeUiSheetMode"));
        ASSERT_TRUE(setMode_);
        setMode_(0);
        ClearPluginLog();
    }
    void TearDown() override {
        session_.reset();
        if (setMode_) setMode_(0);
    }
    void Open(DrvHost::SheetKind kind, const DrvHost::SheetOptions& options = {}) {
        DWORD error = 0;
        session_ = DrvHost::PropertySheetSession::Open(driver_.get(), kind, nullptr, 0, options, &error);
        ASSERT_TRUE(session_) << error;
    }
    DWORD Marker() {
        DWORD v;
        std::memcpy(&v, reinterpret_cast<BYTE*>(session_->Devmode()) + driver_->CoreEnd() + sizeof(OEM_DMEXTRAHEADER),
                    4);
        return v;
    }
    HWND Apply() { return GetDlgItem(session_->Sheet(), PSBTNID_APPLYNOW); }
    void ClickDuplex() {
        SendDlgItemMessageW(session_->CurrentPage(), kDuplexBox, BM_CLICK, 0, 0);
        W32RunUntilIdle();
    }
    std::vector<WORD> Reasons() {
        std::vector<WORD> out;
        for (const auto& c : session_->Calls()) out.push_back(c.reason);
        return out;
    }

    std::unique_ptr<DrvHost::DriverUI> driver_;
    std::unique_ptr<DrvHost::PropertySheetSession> session_;
    void (*setMode_)(int) = nullptr;
};

TEST_F(DriverSheets, DocumentSheetShowsThePageAndApplyWritesOptionsSectionAndResult) {
    Open(DrvHost::SheetKind::Document);
    EXPECT_EQ(session_->Title(), u"Fake Sheet");
    EXPECT_EQ(Reasons(), (std::vector<WORD>{PROPSHEETUI_REASON_INIT, PROPSHEETUI_REASON_GET_INFO_HEADER}));
    for (const auto& c : session_->Calls()) EXPECT_EQ(c.result, 1u);
    const OEMUIPSPARAM& p = session_->Param();
    EXPECT_EQ(p.poemuiobj, driver_->Session());
    EXPECT_EQ(p.pPublicDM, session_->Devmode());
    EXPECT_EQ(static_cast<BYTE*>(p.pOEMDM), reinterpret_cast<BYTE*>(session_->Devmode()) + driver_->CoreEnd());
    ASSERT_EQ(session_->PageCount(), 1u);
    WCHAR caption[32] = {};
    GetWindowTextW(session_->Sheet(), caption, 32);
    EXPECT_EQ(std::u16string(caption), u"Fake Sheet");
    HWND page = session_->CurrentPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page, session_->Page(0));
    EXPECT_EQ(GetParent(page), session_->Sheet());
    EXPECT_EQ(IsDlgButtonChecked(page, kDuplexBox), UINT(BST_UNCHECKED));  // the PPD's default: None
    EXPECT_EQ(session_->Option("Duplex"), "None");
    EXPECT_EQ(Marker(), kDefaultMarker);
    EXPECT_FALSE(IsWindowEnabled(Apply()));
    const std::string picture = std::string(DRVHOST_OUTPUT) + "/DriverDocumentSheet.png";
    const std::u16string widePicture(picture.begin(), picture.end());
    EXPECT_TRUE(W32SaveWindowPNG(session_->Sheet(), widePicture.c_str()));

    ClickDuplex();
    EXPECT_TRUE(IsWindowEnabled(Apply()));
    session_->Press(PSBTN_APPLYNOW);
    EXPECT_EQ(session_->Option("Duplex"), "DuplexNoTumble");
    EXPECT_EQ(Marker(), kAppliedMarker);
    EXPECT_EQ(session_->SetResults(), (std::vector<LONG_PTR>{CPSUI_OK}));
    EXPECT_FALSE(IsWindowEnabled(Apply()));
    EXPECT_FALSE(session_->Ended());

    session_->Press(PSBTN_OK);
    EXPECT_TRUE(session_->Ended());
    EXPECT_EQ(session_->SheetResult(), 1);
    session_->Close();
    EXPECT_EQ(session_->Sheet(), nullptr);
    EXPECT_EQ(Reasons(), (std::vector<WORD>{PROPSHEETUI_REASON_INIT, PROPSHEETUI_REASON_GET_INFO_HEADER,
                                            PROPSHEETUI_REASON_SET_RESULT, PROPSHEETUI_REASON_DESTROY}));
    EXPECT_EQ(session_->Calls()[2].result, ULONG_PTR(CPSUI_OK));
    EXPECT_EQ(session_->Info().UserData, 0u);
    EXPECT_EQ(PluginLog(), (Lines{"sheet document init", "page added yes", "sheet document header", "page setactive",
                                  "page killactive", "page apply apply done", "page setactive", "page killactive",
                                  "page apply ok done",
                                  "sheet document set-result", "sheet result 1", "sheet document destroy"}));
    // The devmode stays readable after the sheet ended.
    EXPECT_EQ(session_->Option("Duplex"), "DuplexNoTumble");
}

TEST_F(DriverSheets, FailingSetOptionsKeepsTheSheetOpenWithoutResult) {
    Open(DrvHost::SheetKind::Document);
    ClickDuplex();
    driver_->FailCoreCall(DrvHost::CoreCall::SetOptions, E_FAIL);
    const unsigned before = driver_->CoreCallCount(DrvHost::CoreCall::SetOptions);
    session_->Press(PSBTN_OK);
    EXPECT_EQ(driver_->CoreCallCount(DrvHost::CoreCall::SetOptions), before + 1);
    EXPECT_FALSE(session_->Ended());
    EXPECT_TRUE(session_->CurrentPage());
    EXPECT_TRUE(IsWindowEnabled(Apply()));
    EXPECT_TRUE(session_->SetResults().empty());
    EXPECT_EQ(session_->Option("Duplex"), "None");
    EXPECT_EQ(Marker(), kDefaultMarker);

    // Cancel then ends it, and SET_RESULT reports the cancel.
    session_->Press(PSBTN_CANCEL);
    EXPECT_TRUE(session_->Ended());
    EXPECT_EQ(session_->SheetResult(), 0);
    session_->Close();
    ASSERT_EQ(session_->Calls().size(), 4u);
    EXPECT_EQ(session_->Calls()[2].reason, PROPSHEETUI_REASON_SET_RESULT);
    EXPECT_EQ(session_->Calls()[2].result, ULONG_PTR(CPSUI_CANCEL));
    const Lines log = PluginLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "page apply ok invalid"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "page reset"), log.end());
}

TEST_F(DriverSheets, APageThatKeepsFocusBlocksOkButNotCancel) {
    setMode_(kRefuseLeave);
    Open(DrvHost::SheetKind::Document);
    ClickDuplex();
    session_->Press(PSBTN_OK);
    EXPECT_FALSE(session_->Ended());
    EXPECT_EQ(session_->Option("Duplex"), "None");
    session_->Press(PSBTN_CANCEL);
    EXPECT_TRUE(session_->Ended());
    EXPECT_EQ(session_->SheetResult(), 0);
}

TEST_F(DriverSheets, DeviceSheetWithoutPagesStillRunsTheWholeOrder) {
    Open(DrvHost::SheetKind::Device);
    EXPECT_EQ(session_->PageCount(), 0u);
    ASSERT_TRUE(session_->Sheet());
    EXPECT_EQ(session_->CurrentPage(), nullptr);
    session_.reset();  // closing an open sheet cancels it
    EXPECT_EQ(PluginLog(), (Lines{"sheet device init", "sheet device header", "sheet device set-result",
                                  "sheet result 0", "sheet device destroy"}));
}

TEST_F(DriverSheets, RefusedInitGivesNoSheetButItsRecordIsDestroyed) {
    setMode_(kFailInit);
    DWORD error = 0;
    auto s = DrvHost::PropertySheetSession::Open(driver_.get(), DrvHost::SheetKind::Document, nullptr, 0, {}, &error);
    EXPECT_FALSE(s);
    EXPECT_EQ(error, DWORD(ERROR_INVALID_FUNCTION));
    EXPECT_EQ(PluginLog(), (Lines{"sheet document init", "sheet document destroy"}));
    // A driver without a plug-in has no sheets to show.
    auto bare = DrvHost::DriverUI::Open(u"" DRVHOST_FIXTURES "/small.ppd", u"", nullptr, &error);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(DrvHost::PropertySheetSession::Open(bare.get(), DrvHost::SheetKind::Document, nullptr, 0, {}, &error));
    EXPECT_EQ(error, DWORD(ERROR_NOT_SUPPORTED));
}

TEST_F(DriverSheets, GivenPositionAndDevmodeHoldWhenThePageIsActivated) {
    // A devmode of this driver with Duplex selected opens the sheet with the box checked, unless
    // the core fails to tell the page.
    std::vector<BYTE> dm(driver_->DevmodeSize());
    ASSERT_TRUE(driver_->WriteDefault(reinterpret_cast<DEVMODEW*>(dm.data()), DWORD(dm.size())));
    const int duplex = driver_->Features().Find("Duplex");
    DrvHost::CoreDevmode::Put16(dm.data(), DrvHost::CoreDevmode::OptionOffset(DWORD(duplex)), 1);
    DrvHost::SheetOptions options;
    options.hasPosition = true;
    options.position = POINT{30, 40};
    for (HRESULT getOptions : {S_OK, E_FAIL}) {
        SCOPED_TRACE(getOptions);
        driver_->FailCoreCall(DrvHost::CoreCall::GetOptions, getOptions);
        const unsigned before = driver_->CoreCallCount(DrvHost::CoreCall::GetOptions);
        DWORD error = 0;
        session_ = DrvHost::PropertySheetSession::Open(driver_.get(), DrvHost::SheetKind::Document,
                                                       reinterpret_cast<DEVMODEW*>(dm.data()), DWORD(dm.size()),
                                                       options, &error);
        ASSERT_TRUE(session_) << error;
        EXPECT_GT(driver_->CoreCallCount(DrvHost::CoreCall::GetOptions), before);
        RECT r{};
        GetWindowRect(session_->Sheet(), &r);
        EXPECT_EQ(r.left, 30);
        EXPECT_EQ(r.top, 40);
        EXPECT_EQ(IsDlgButtonChecked(session_->CurrentPage(), kDuplexBox),
                  UINT(getOptions == S_OK ? BST_CHECKED : BST_UNCHECKED));
        EXPECT_EQ(session_->Option("Duplex"), "DuplexNoTumble");
        session_.reset();
    }
}

}  // namespace
