// The server side of PrinterSelectionRpc: the dispatch table that the run-time calls with each
// call's message. Every routine reads all arguments before the server's procedure runs, so a
// malformed call never reaches it.
#include <memory>

#include "PrinterSelectionRpcId.h"
#include "rpcclient/PrinterSelectionRpc.h"

namespace {

// Lets a unique_ptr release run-time texts with the matching free; it is not called for a null
// pointer.
struct MidlFree {
    void operator()(void* p) const { midl_user_free(p); }
};
using Text = std::unique_ptr<char, MidlFree>;

void Rundown(void* session) {
    SessionHandle_rundown(session);
}

// An [in, string] text: a null one is a malformed call.
Text RequiredText(W32_RPC_MESSAGE* m) {
    // Owned from the moment it is read, so it is freed when the routine ends.
    Text text(W32RpcGetStringA(m));
    if (!text) RpcRaiseException(RPC_X_BAD_STUB_DATA);
    return text;
}

void DispatchOpenSession(W32_RPC_MESSAGE* m) {
    SessionHandle session = s_OpenSession();
    // The rundown routine travels with the handle, so the run-time can end the session if the
    // client vanishes.
    W32RpcPutServerContext(m, session, Rundown);
}

void DispatchCloseSession(W32_RPC_MESSAGE* m) {
    SessionHandle session = W32RpcGetServerContext(m);
    // The procedure gets the handle's address: setting it to null is what tells the client,
    // through the next line, that the session is closed.
    long result = s_CloseSession(&session);
    W32RpcPutServerContext(m, session, Rundown);
    W32RpcPutLong(m, LONG(result));
}

void DispatchShowPrinterDialog(W32_RPC_MESSAGE* m) {
    SessionHandle session = W32RpcGetServerContext(m);
    // Arguments are read in the order the client stub writes them: session, window, request,
    // settings.
    long parent = W32RpcGetLong(m);
    Text request = RequiredText(m);
    Text settings = RequiredText(m);
    // Both texts are freed when this routine returns, so the server's procedure must copy what it
    // keeps.
    W32RpcPutLong(m, LONG(s_ShowPrinterDialog(session, parent, request.get(), settings.get())));
}

void DispatchEndPrinterDialog(W32_RPC_MESSAGE* m) {
    SessionHandle session = W32RpcGetServerContext(m);
    long parent = W32RpcGetLong(m);
    W32RpcPutLong(m, LONG(s_EndPrinterDialog(session, parent)));
}

void DispatchGetSettings(W32_RPC_MESSAGE* m) {
    SessionHandle session = W32RpcGetServerContext(m);
    char* raw = nullptr;
    long result = s_GetSettings(session, &raw);
    // Takes ownership before anything is written. A null text is sent as null, followed by the
    // result.
    Text text(raw);
    W32RpcPutStringA(m, text.get());
    W32RpcPutLong(m, LONG(result));
}

void DispatchPing(W32_RPC_MESSAGE* m) {
    SessionHandle session = W32RpcGetServerContext(m);
    W32RpcPutLong(m, LONG(s_Ping(session)));
}

// Indexed by procedure number, so the order must follow the enum: entry 4 is DispatchGetSettings.
const W32_RPC_SERVER_ROUTINE kRoutines[PrinterSelectionProcedureCount] = {
    DispatchOpenSession,      DispatchCloseSession, DispatchShowPrinterDialog,
    DispatchEndPrinterDialog, DispatchGetSettings,  DispatchPing,
};

const W32_RPC_INTERFACE kServerInterface = {printer_selection_rpc::kInterfaceId, printer_selection_rpc::kMajorVersion,
                                            printer_selection_rpc::kMinorVersion, PrinterSelectionProcedureCount,
                                            kRoutines};

}  // namespace

const RPC_IF_HANDLE PrinterSelectionRpc_v1_0_s_ifspec = &kServerInterface;
