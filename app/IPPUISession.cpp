// The procedures of PrinterSelectionRpc on QMXPrint's side. They run on the RPC run-time's
// threads: they keep the session's texts and queue work for the main thread, which alone makes
// and ends the dialogs. A failure never leaves a procedure; it answers 0.
#include "IPPUISession.h"

#include "IPPPrintDlg.h"
#include "PrintSettings.h"
#include "RPCServer.h"
#include "StoredSettings.h"
#include "rpcclient/PrinterSelectionRpc.h"

#include "rpc.h"

#include <cstdint>
#include <cstring>
#include <vector>

RPC_IF_HANDLE PrinterSelectionServerInterface()
{
    return PrinterSelectionRpc_v1_0_s_ifspec;
}

HWND WindowFromLong(long window)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(window)));
}

IPPUISession::~IPPUISession()
{
    const std::vector<HWND> parents(m_parents.begin(), m_parents.end());
    for (HWND parent : parents) {
        try {
            EndPrinterDialog(parent);
        } catch (...) {
        }
    }
}

long IPPUISession::ShowPrinterDialog(HWND parent, const char* requestText, const char* settingsText)
{
    if (!parent) {
        return 0;
    }
    m_settings = settingsText ? settingsText : "";
    std::lock_guard<std::recursive_mutex> lock(RPCLock());
    RPCServer* server = RPCServer::Current();
    if (!server || m_parents.count(parent)) {
        return 0;
    }
    if (!server->QueueCreate(parent, requestText ? requestText : "", m_settings)) {
        return 0;
    }
    m_parents.insert(parent);
    return 1;
}

long IPPUISession::EndPrinterDialog(HWND parent)
{
    if (!parent) {
        return 0;
    }
    HWND dialog = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(RPCLock());
        RPCServer* server = RPCServer::Current();
        if (!server) {
            m_parents.erase(parent);
            return 0;
        }
        dialog = server->DialogOf(parent);
    }
    // The record is read under the dialog's own lock, never inside the RPC lock. It is taken
    // on Cancel too: the client decides whether to use it.
    PrintSettings record;
    bool printed = false;
    if (dialog && IPPPrintDlg::CopyCurrentSettings(dialog, record, &printed)) {
        m_settings = PrintSettings::ToJSON(record);
        // Only a pair the printer accepted on Print, and only when the user wants it remembered;
        // an empty pair would wipe what the user stored before.
        if (printed && !record.userName.empty() && !record.reqcreds) {
            StoreCredentials(record.userName, record.password, record.printerURI);
        }
    }
    std::lock_guard<std::recursive_mutex> lock(RPCLock());
    RPCServer* server = RPCServer::Current();
    const bool queued = server && server->QueueDestroy(parent);
    m_parents.erase(parent);
    return queued ? 1 : 0;
}

char* IPPUISession::CopySettings() const
{
    if (m_settings.empty()) {
        return nullptr;
    }
    char* text = static_cast<char*>(midl_user_allocate(m_settings.size() + 1));
    if (text) {
        std::memcpy(text, m_settings.c_str(), m_settings.size() + 1);
    }
    return text;
}

SessionHandle s_OpenSession(void)
{
    try {
        return new IPPUISession;
    } catch (...) {
        return nullptr;
    }
}

long s_CloseSession(SessionHandle* session)
{
    if (session && *session) {
        delete static_cast<IPPUISession*>(*session);
        *session = nullptr;
    }
    return 0;
}

long s_ShowPrinterDialog(SessionHandle session, long parentWindow, const char* requestText, const char* settingsText)
{
    if (!session) {
        return 0;
    }
    try {
        const RPCSession call;
        return static_cast<IPPUISession*>(session)->ShowPrinterDialog(WindowFromLong(parentWindow), requestText,
                                                                       settingsText);
    } catch (...) {
        return 0;
    }
}

long s_EndPrinterDialog(SessionHandle session, long parentWindow)
{
    if (!session) {
        return 0;
    }
    try {
        const RPCSession call;
        return static_cast<IPPUISession*>(session)->EndPrinterDialog(WindowFromLong(parentWindow));
    } catch (...) {
        return 0;
    }
}

long s_GetSettings(SessionHandle session, char** settingsText)
{
    if (!session || !settingsText) {
        return 0;
    }
    try {
        *settingsText = static_cast<IPPUISession*>(session)->CopySettings();
    } catch (...) {
        *settingsText = nullptr;
    }
    return *settingsText ? 1 : 0;
}

long s_Ping(SessionHandle)
{
    return 1;
}

void SessionHandle_rundown(SessionHandle session)
{
    delete static_cast<IPPUISession*>(session);
}
