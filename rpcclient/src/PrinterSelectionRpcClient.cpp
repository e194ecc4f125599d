// The client stubs of PrinterSelectionRpc: each procedure is one call frame on the binding of
// its session (OpenSession: the implicit binding), its results read in the order the server
// writes them.
#include "PrinterSelectionRpcId.h"
#include "rpcclient/PrinterSelectionRpc.h"

namespace {

// The routine table is null because this side only calls. Id and version come from the header
// shared with the server, so the two descriptions cannot drift apart.
const W32_RPC_INTERFACE kClientInterface = {printer_selection_rpc::kInterfaceId, printer_selection_rpc::kMajorVersion,
                                            printer_selection_rpc::kMinorVersion, PrinterSelectionProcedureCount,
                                            nullptr};

// One call's message, freed however the call ends.
class Call {
public:
    explicit Call(UINT procedure) : message_(W32RpcNewCall(&kClientInterface, procedure)) {}
    ~Call() { W32RpcFreeMessage(message_); }
    // A copy would free the same message twice.
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    W32_RPC_MESSAGE* operator->() const { return message_; }
    operator W32_RPC_MESSAGE*() const { return message_; }

private:
    W32_RPC_MESSAGE* message_;
};

// The binding of an [in] session handle, which must not be null.
RPC_BINDING_HANDLE SessionBinding(SessionHandle session) {
    // Raised before any message exists, so a null session costs no call.
    if (!session) RpcRaiseException(RPC_X_SS_IN_NULL_CONTEXT);
    return W32RpcContextBinding(session);
}

// Takes any pointer, since it also checks the addresses that results are stored to.
void RequireText(const void* text) {
    if (!text) RpcRaiseException(RPC_X_NULL_REF_POINTER);
}

}  // namespace

const RPC_IF_HANDLE PrinterSelectionRpc_v1_0_c_ifspec = &kClientInterface;
handle_t PrinterSelectionRpcBinding = nullptr;

SessionHandle OpenSession(void) {
    // Read once, so the call and the handle it returns use the same binding even if the global
    // changes meanwhile.
    RPC_BINDING_HANDLE binding = PrinterSelectionRpcBinding;
    Call call(PrinterSelectionOpenSession);
    W32RpcInvoke(binding, call);
    void* session = nullptr;
    W32RpcGetClientContext(call, binding, &session);
    return session;
}

long CloseSession(SessionHandle* Session) {
    RequireText(Session);
    RPC_BINDING_HANDLE binding = SessionBinding(*Session);
    Call call(PrinterSelectionCloseSession);
    W32RpcPutClientContext(call, *Session);
    W32RpcInvoke(binding, call);
    // The handle is read before the result, as the server writes them. A closed session arrives as
    // null and clears the caller's handle.
    W32RpcGetClientContext(call, binding, Session);
    return W32RpcGetLong(call);
}

long ShowPrinterDialog(SessionHandle Session, long ParentWindow, const char* RequestText, const char* SettingsText) {
    // The session is checked before the texts, so with both null the caller gets
    // RPC_X_SS_IN_NULL_CONTEXT.
    RPC_BINDING_HANDLE binding = SessionBinding(Session);
    RequireText(RequestText);
    RequireText(SettingsText);
    Call call(PrinterSelectionShowPrinterDialog);
    W32RpcPutClientContext(call, Session);
    // A Linux long may have 64 bits; the wire carries 32.
    W32RpcPutLong(call, LONG(ParentWindow));
    W32RpcPutStringA(call, RequestText);
    W32RpcPutStringA(call, SettingsText);
    W32RpcInvoke(binding, call);
    return W32RpcGetLong(call);
}

long EndPrinterDialog(SessionHandle Session, long ParentWindow) {
    RPC_BINDING_HANDLE binding = SessionBinding(Session);
    Call call(PrinterSelectionEndPrinterDialog);
    W32RpcPutClientContext(call, Session);
    W32RpcPutLong(call, LONG(ParentWindow));
    W32RpcInvoke(binding, call);
    return W32RpcGetLong(call);
}

long GetSettings(SessionHandle Session, char** SettingsText) {
    RPC_BINDING_HANDLE binding = SessionBinding(Session);
    RequireText(SettingsText);
    Call call(PrinterSelectionGetSettings);
    W32RpcPutClientContext(call, Session);
    W32RpcInvoke(binding, call);
    // The text comes first on the wire and belongs to this function until it is handed over.
    char* text = W32RpcGetStringA(call);
    long result;
    try {
        result = W32RpcGetLong(call);
    } catch (...) {
        // If reading the result raises, the text is freed here and the caller's pointer stays as
        // it was.
        midl_user_free(text);
        throw;
    }
    *SettingsText = text;
    return result;
}

// Carries nothing but the session; a server that cannot be reached shows as a raised exception,
// not as a result.
long Ping(SessionHandle Session) {
    RPC_BINDING_HANDLE binding = SessionBinding(Session);
    Call call(PrinterSelectionPing);
    W32RpcPutClientContext(call, Session);
    W32RpcInvoke(binding, call);
    return W32RpcGetLong(call);
}
