// The sheet record and the two sheet handlers.
#include "PropSheets.h"

#include "driver/framework/CfgSettings.h"
#include "AboutDriverTab.h"
#include "BaseDriverTab.h"
#include "driver/ui/DrvStates.h"
#include "ValidationUtility.h"

#include <new>

const WCHAR kSheetTitle[] = u"OEM UI Page";

PropSheetsInfo::PropSheetsInfo(HANDLE printer, IPrintCoreUI2* core, const PROPSHEETUI_INFO* request)
    : GeneralInfo<IPrintCoreUI2>(GetPlugInModule(), printer, core), m_request(request) {}

PropSheetsInfo::~PropSheetsInfo() {
    // The pages are deleted while the state still exists, because GetState hands them a raw
    // pointer to it. A page must not change m_pages from its destructor, as this loop is walking
    // it.
    for (CBaseDriverTab* page : m_pages)
        delete page;
    m_pages.clear();
    m_state.reset();
}

void PropSheetsInfo::Init() {
    // An empty data file name counts as no file. The model then stays null and no state is made.
    const WCHAR* dataFile = *GetDataFile() ? GetDataFile() : nullptr;
    CfgSettings* model = dataFile ? GetCfgSettings(nullptr, dataFile) : nullptr;
    if (m_request) {
        m_comPropSheet = m_request->hComPropSheet;
        m_comPropSheetFunction = m_request->pfnComPropSheet;
        m_param = reinterpret_cast<OEMUIPSPARAM*>(m_request->lParamInit);
        m_uiObject = m_param ? m_param->poemuiobj : nullptr;
    }
    // All four parts must be there. If one is missing, or the allocation fails, m_state stays null
    // and CommitPage returns 0 from then on.
    if (model && m_param && m_uiObject && GetCore())
        m_state.reset(new (std::nothrow) CDrvStateUI(model, GetCore(), m_param, m_uiObject));
    if (model)
        ReleaseCfgSettings(nullptr, dataFile, model);
}

void PropSheetsInfo::SetReferenceRect(const RECT& rect) {
    // The first rectangle that is not empty wins and later calls change nothing, so all pages
    // measure against the same reference.
    if (IsRectEmpty(&m_referenceRect))
        m_referenceRect = rect;
}

BOOL PropSheetsInfo::CommitPage(CfgSettings* model, CBaseDriverTab* page) {
    if (!model || !page || !m_state)
        return 0;
    // The page only has to exist. What is committed is the whole state of the sheet, not the
    // settings of one page.
    return m_state->Commit(model, m_param, m_uiObject) ? 1 : 0;
}

namespace {

// INIT: the record, its page (document sheet) and the pages handed to the common UI. A request
// without its OEMUIPSPARAM has no printer to make a record for and is refused.
void InitSheet(PROPSHEETUI_INFO* info, IPrintCoreUI2* core, bool document) {
    const auto* param = reinterpret_cast<const OEMUIPSPARAM*>(info->lParamInit);
    if (!param)
        return;
    auto* sheet = new (std::nothrow) PropSheetsInfo(param->hPrinter, core, info);
    if (!sheet)
        return;
    // Init comes before the page is made, so the page's constructor already finds the sheet's
    // callback, parameters and state in the record.
    sheet->Init();
    if (document) {
        // The page registers itself with the sheet, which owns it from then on.
        if (!new (std::nothrow) CAboutDriverTab(sheet, info)) {
            // UserData has not been set yet, so DESTROY could not find this record. It has to be
            // freed here, and Result stays 0.
            delete sheet;
            return;
        }
    }
    bool added = false;
    for (CBaseDriverTab* page : sheet->GetPages())
        if (page->AddPage(info) != 0)
            added = true;
    // Loading the model now builds it (and its cache file) before a page shows.
    if (added && *sheet->GetDataFile()) {
        if (CfgSettings* model = GetCfgSettings(nullptr, sheet->GetDataFile()))
            ReleaseCfgSettings(nullptr, sheet->GetDataFile(), model);
    }
    // From here on the common UI carries the record, and DESTROY deletes it. The printer sheet
    // gets here too and reports success without any page.
    info->UserData = reinterpret_cast<ULONG_PTR>(sheet);
    info->Result = 1;
}

HRESULT HandleSheets(PROPSHEETUI_INFO* info, LPARAM lParam, IPrintCoreUI2* core, bool document) {
    if (!info || info->Version != PROPSHEETUI_INFO_VERSION) {
        if (info)
            info->Result = 0;
        SetLastError(ERROR_INVALID_PARAMETER);
        return E_FAIL;
    }
    // Starting from 0 makes a refused INIT, a null lParam and an unknown reason all report 0,
    // while the function itself still returns S_OK.
    info->Result = 0;
    switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT:
        InitSheet(info, core, document);
        break;
    case PROPSHEETUI_REASON_GET_INFO_HEADER:
        if (auto* header = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam)) {
            header->pTitle = kSheetTitle;
            info->Result = 1;
        }
        break;
    case PROPSHEETUI_REASON_DESTROY:
        // Deleting null does nothing, so this also holds when INIT left UserData at 0. Clearing
        // the field afterwards keeps a repeated DESTROY from deleting the record twice.
        delete reinterpret_cast<PropSheetsInfo*>(info->UserData);
        info->UserData = 0;
        info->Result = 1;
        break;
    case PROPSHEETUI_REASON_SET_RESULT:
        if (const auto* result = reinterpret_cast<const SETRESULT_INFO*>(lParam))
            info->Result = ULONG_PTR(result->Result);
        break;
    default:
        break;
    }
    return S_OK;
}

}  // namespace

HRESULT DocumentSheetsHandler(PROPSHEETUI_INFO* info, LPARAM lParam, IPrintCoreUI2* core) {
    return HandleSheets(info, lParam, core, true);
}

HRESULT DeviceSheetsHandler(PROPSHEETUI_INFO* info, LPARAM lParam, IPrintCoreUI2* core) {
    return HandleSheets(info, lParam, core, false);
}
