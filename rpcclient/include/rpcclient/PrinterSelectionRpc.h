// PrinterSelectionRpc: QMXPrint's printer-selection interface over local RPC ("ncalrpc").
//
// Both sides of the interface, written by hand over the run-time's message calls (rpc.h):
// - the client stubs below call the server through the process-wide implicit binding
//   `PrinterSelectionRpcBinding` (OpenSession) or the binding of the session's context handle
//   (every other procedure). A failed call raises the RPC exception of its status
//   (RpcTryExcept/RpcExcept).
// - the server registers `PrinterSelectionRpc_v1_0_s_ifspec`; its dispatch table reads each
//   call's arguments, runs the server's own procedure (the s_-prefixed functions below, which
//   the server program defines) and writes the results.
//
// Texts are NUL-terminated UTF-8 byte strings; a window travels as a 32-bit long. A session
// handle is, on the client, an opaque context handle and, on the server, the server's own
// session object; the server runs it down (SessionHandle_rundown) when its client goes away
// without closing it.
#pragma once

#include "rpc.h"

// Interface 885a8af7-d87a-490f-83e1-505ffb8b5478, version 1.0.
typedef void* SessionHandle;

// The procedure numbers on the wire.
enum PrinterSelectionProcedure : UINT {
    PrinterSelectionOpenSession = 0,
    PrinterSelectionCloseSession = 1,
    PrinterSelectionShowPrinterDialog = 2,
    PrinterSelectionEndPrinterDialog = 3,
    PrinterSelectionGetSettings = 4,
    PrinterSelectionPing = 5,
    PrinterSelectionProcedureCount = 6
};

// The client's description (identity only) and the server's (with its dispatch table).
extern const RPC_IF_HANDLE PrinterSelectionRpc_v1_0_c_ifspec;
extern const RPC_IF_HANDLE PrinterSelectionRpc_v1_0_s_ifspec;

// --- client stubs ---------------------------------------------------------------------------
// The implicit binding OpenSession uses (null until the client binds).
extern handle_t PrinterSelectionRpcBinding;

// A new session; its handle belongs to the binding's connection.
SessionHandle OpenSession(void);
// Closes the session; *Session comes back null. A null pointer or handle raises
// RPC_X_NULL_REF_POINTER / RPC_X_SS_IN_NULL_CONTEXT without a call.
long CloseSession(SessionHandle* Session);
// Texts must not be null (RPC_X_NULL_REF_POINTER); the session must not be null
// (RPC_X_SS_IN_NULL_CONTEXT).
long ShowPrinterDialog(SessionHandle Session, long ParentWindow, const char* RequestText,
                       const char* SettingsText);
long EndPrinterDialog(SessionHandle Session, long ParentWindow);
// *SettingsText: a new text to free with midl_user_free (free), or null when the result is 0.
long GetSettings(SessionHandle Session, char** SettingsText);
long Ping(SessionHandle Session);

// --- server procedures: defined by the server program ---------------------------------------
// A null session in the handle's place reaches them as null.
SessionHandle s_OpenSession(void);
long s_CloseSession(SessionHandle* Session);
long s_ShowPrinterDialog(SessionHandle Session, long ParentWindow, const char* RequestText,
                         const char* SettingsText);
long s_EndPrinterDialog(SessionHandle Session, long ParentWindow);
// *SettingsText starts null; a text the procedure stores there comes from midl_user_allocate
// and is freed by the dispatch once sent.
long s_GetSettings(SessionHandle Session, char** SettingsText);
long s_Ping(SessionHandle Session);
// The session of a client that went away with its handle open.
void SessionHandle_rundown(SessionHandle Session);
