// The About page of the document sheet: version, notice lines, the logo and the scrollable legal
// notice, drawn by the plug-in's own controls over the page. It has no settings of its own.
#pragma once

#include "BaseDriverTab.h"

#include <map>

struct AboutTabDataWrapper {
    DWORD word;
};

class CAboutTabSettings : public CDarozUettings<AboutTabDataWrapper> {
public:
    void* PrepareControls(CBaseDriverTab* page, SubclassRecord* record) override;
    BOOL Load(CBaseDriverTab* page) override;
    BOOL Store(CBaseDriverTab* page, KVCache* changes, AssociationTree* constraints) override;
    // Where a page with settings would set up its controls; the About page has none.
    virtual void SetUpControls(SubclassRecord* record);
};

class CAboutDriverTab : public CBaseDriverTab {
public:
    static constexpr int kDialogId = 1004;
    // Controls of dialog 1004.
    static constexpr int kVersionLine = 1013;
    static constexpr int kNoticeLine = 1016;
    static constexpr int kSecondNoticeLine = 1026;
    static constexpr int kLegalHeading = 1028;
    static constexpr int kLogo = 1012;
    static constexpr int kLegalNotice = 1027;
    // Resources of the page's module.
    static constexpr int kLogoImage = 106;
    static constexpr UINT kLegalNoticeString = 15;

    CAboutDriverTab(PropSheetsInfo* sheet, const PROPSHEETUI_INFO* request);
    ~CAboutDriverTab() override;

    DialogTemplateCopy LoadTemplate(HMODULE module, int id) override;
    // Hidden when the sheet's settings do not flag "DAKAbout" of "*NOXPropPage" with "True".
    BOOL IsHidden() override;
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnNotify(HWND window, WPARAM id, NMHDR* header) override;
    BOOL OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam) override;

    CAboutTabSettings* GetAboutSettings() { return &m_aboutSettings; }

private:
    CAboutTabSettings m_aboutSettings;
    // Text colours of static controls by control id; none is set, so the system's are kept.
    std::map<int, COLORREF> m_textColours;
    HMODULE m_richEdit = nullptr;
};

// {control id, image resource id}.
struct DlgItemImage {
    int control;
    int image;
};
// Loads each image from the module and hands it, owned, to its control's image procedure; an
// image that no control took is deleted. The number of rows.
int SetDlgItemImages(CBaseDriverTab* page, HMODULE module, HWND window, const DlgItemImage* rows, int count);

// A control's text as a new[] text: read with buffers of 129, 257, ... 897 characters until it
// fits with room to spare; null for an empty text, a missing control or 896 characters or more.
WCHAR* GetDlgItemTextAlloc(HWND window, int id);
