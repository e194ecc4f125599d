// The plug-in's part of the driver's two property sheets: the document sheet gets the plug-in's
// pages (the About page), the printer sheet none. Each sheet keeps one `PropSheetsInfo` from the
// common UI's INIT to its DESTROY: it owns the pages and the UI driver state that the pages
// apply their settings to and commit on Apply.
#pragma once

#include "compstui.h"
#include "driver/ui/GeneralInfo.h"
#include "printoem.h"

#include <memory>
#include <vector>

class CBaseDriverTab;
class CDrvStateUI;
class CfgSettings;

class PropSheetsInfo : public GeneralInfo<IPrintCoreUI2> {
public:
    // The printer, the core interface (referenced while the record lives) and the request whose
    // sheet callback and OEMUIPSPARAM the record keeps. Init is the second half.
    PropSheetsInfo(HANDLE printer, IPrintCoreUI2* core, const PROPSHEETUI_INFO* request);
    ~PropSheetsInfo() override;

    // Copies the request's sheet fields and makes the UI driver state when the printer has a
    // settings model and the request an OEMUIPSPARAM with its poemuiobj.
    void Init();

    HANDLE GetComPropSheet() const { return m_comPropSheet; }
    PFNCOMPROPSHEET GetComPropSheetFunction() const { return m_comPropSheetFunction; }
    OEMUIPSPARAM* GetParam() const { return m_param; }
    POEMUIOBJ GetUIObject() const { return m_uiObject; }
    // Null when it could not be made.
    CDrvStateUI* GetState() const { return m_state.get(); }
    // Page resources are loaded in this language (0: the loader's choice) and code page selector.
    WORD GetResourceLanguage() const { return m_resourceLanguage; }
    int GetCodePageSelector() const { return m_codePageSelector; }

    // The sheet's reference rectangle in screen coordinates: empty until the first page set it.
    const RECT& GetReferenceRect() const { return m_referenceRect; }
    void SetReferenceRect(const RECT& rect);

    // A page registers itself when it is made; the record deletes its pages.
    void AddPage(CBaseDriverTab* page) { m_pages.push_back(page); }
    const std::vector<CBaseDriverTab*>& GetPages() const { return m_pages; }

    // Writes the state's settings to the core driver, the user's store and the devmodes; 0
    // without a model, page or state, or when the state's commit fails.
    BOOL CommitPage(CfgSettings* model, CBaseDriverTab* page);

private:
    const PROPSHEETUI_INFO* m_request;
    HANDLE m_comPropSheet = nullptr;
    PFNCOMPROPSHEET m_comPropSheetFunction = nullptr;
    OEMUIPSPARAM* m_param = nullptr;
    POEMUIOBJ m_uiObject = nullptr;
    std::vector<CBaseDriverTab*> m_pages;
    std::unique_ptr<CDrvStateUI> m_state;
    WORD m_resourceLanguage = 0;
    int m_codePageSelector = 3;
    RECT m_referenceRect{};
};

// IPrintOemUI::DocumentPropertySheets and DevicePropertySheets: the common UI's requests of a
// sheet (INIT, GET_INFO_HEADER, SET_RESULT, DESTROY), with the core interface the plug-in holds.
// E_FAIL and ERROR_INVALID_PARAMETER for a missing record or a version other than 0x100.
HRESULT DocumentSheetsHandler(PROPSHEETUI_INFO* info, LPARAM lParam, IPrintCoreUI2* core);
HRESULT DeviceSheetsHandler(PROPSHEETUI_INFO* info, LPARAM lParam, IPrintCoreUI2* core);

// The title both sheets give the common UI.
extern const WCHAR kSheetTitle[];
