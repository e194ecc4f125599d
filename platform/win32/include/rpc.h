// The RPC run-time: UUID functions and local RPC ("ncalrpc") between the processes of one user.
//
// An endpoint is a Unix stream socket in the user's own folder of the machine root; a binding
// handle owns one connection to it. A call sends the interface, its version, the procedure
// number and the marshalled arguments, and gets back a status and the marshalled results. The
// stubs of an interface are written by hand with the W32Rpc* message calls below.
#pragma once

#include "objbase.h"

typedef GUID UUID;
typedef LONG RPC_STATUS;
typedef WCHAR* RPC_WSTR;
typedef void* RPC_BINDING_HANDLE;
typedef RPC_BINDING_HANDLE handle_t;

#define RPC_S_OK 0L
#define RPC_S_ACCESS_DENIED 5L
#define RPC_S_INVALID_ARG 87L
#define RPC_S_OUT_OF_MEMORY 14L
#define RPC_S_INVALID_STRING_BINDING 1700L
#define RPC_S_INVALID_BINDING 1702L
#define RPC_S_PROTSEQ_NOT_SUPPORTED 1703L
#define RPC_S_INVALID_STRING_UUID 1705L
#define RPC_S_INVALID_ENDPOINT_FORMAT 1706L
#define RPC_S_ALREADY_REGISTERED 1711L
#define RPC_S_ALREADY_LISTENING 1713L
#define RPC_S_NO_PROTSEQS_REGISTERED 1714L
#define RPC_S_NOT_LISTENING 1715L
#define RPC_S_UNKNOWN_IF 1717L
#define RPC_S_SERVER_UNAVAILABLE 1722L
#define RPC_S_SERVER_TOO_BUSY 1723L
#define RPC_S_CALL_FAILED 1726L
#define RPC_S_PROTOCOL_ERROR 1728L
#define RPC_S_DUPLICATE_ENDPOINT 1740L
#define RPC_S_PROCNUM_OUT_OF_RANGE 1745L
#define RPC_X_SS_IN_NULL_CONTEXT 1755L
#define RPC_X_NULL_REF_POINTER 1780L
#define RPC_X_BAD_STUB_DATA 1783L
// A context handle the server does not know on this connection.
#define RPC_X_SS_CONTEXT_MISMATCH 6L

#define RPC_C_LISTEN_MAX_CALLS_DEFAULT 1234
#define RPC_C_PROTSEQ_MAX_REQS_DEFAULT 10

// Size limits of the wire: a whole call or answer, and one string in it (UTF-16 units with
// the terminating zero). Anything larger is refused before it is sent, and a frame announcing
// more ends its connection.
#define W32_RPC_MAX_FRAME (1u << 20)
#define W32_RPC_MAX_STRING (1u << 18)
// The length of an endpoint name.
#define W32_RPC_MAX_ENDPOINT 64
// A server's bounds on its clients: a call frame, once its first byte has come, must arrive whole
// within the time limit (milliseconds; the environment variable of the same name, read once by
// the server, gives another), and so must an answer be taken; a frame that does not ends its
// connection. The wait for a call's first byte has no end: a client keeps its connection between
// calls. A server serves at most W32_RPC_MAX_CONNECTIONS connections at once; the next one gets
// RPC_S_SERVER_TOO_BUSY and is closed.
#define W32_RPC_FRAME_TIME_LIMIT_MS 10000
#define W32_RPC_MAX_CONNECTIONS 64

typedef struct _W32_RPC_MESSAGE W32_RPC_MESSAGE;
// A server stub: reads its arguments from the call, runs the procedure and writes its results
// to the same message. A failure of reading raises the matching status (RpcRaiseException).
typedef void (*W32_RPC_SERVER_ROUTINE)(W32_RPC_MESSAGE* Message);
// Runs down the server's state behind a context handle whose client went away.
typedef void (*W32_RPC_RUNDOWN)(void* Context);

// An interface: the same description serves the client (identity) and the server (routines).
typedef struct _W32_RPC_INTERFACE {
    GUID InterfaceId;
    USHORT MajorVersion;
    USHORT MinorVersion;
    UINT ProcedureCount;
    const W32_RPC_SERVER_ROUTINE* Routines;  // null on the client side
} W32_RPC_INTERFACE;
typedef const W32_RPC_INTERFACE* RPC_IF_HANDLE;
typedef void RPC_MGR_EPV;

#ifdef __cplusplus
// The exception that failing RPC calls raise: it carries the status.
namespace w32 {
struct RpcException {
    RPC_STATUS status;
};
}  // namespace w32
#define RpcTryExcept try {
#define RpcExcept(expr)                                  \
    }                                                    \
    catch (const ::w32::RpcException& w32RpcException_) { \
        RPC_STATUS w32RpcCode_ = w32RpcException_.status; \
        (void)w32RpcCode_;                               \
        if (!(expr)) throw;
#define RpcEndExcept }
#define RpcExceptionCode() (w32RpcCode_)
#endif

W32_BEGIN_DECLS

// A new random (version 4) UUID from the system's random source.
RPC_STATUS WINAPI UuidCreate(UUID* Uuid);
// The 36-character text form of a UUID in lower-case hexadecimal, without braces
// ("1b4e28ba-2fa1-11d2-883f-0016d3cca427"): a new text that RpcStringFreeW frees.
RPC_STATUS WINAPI UuidToStringW(const UUID* Uuid, RPC_WSTR* StringUuid);
// Reads that form back (either case); RPC_S_INVALID_STRING_UUID for any other text. A null
// text gives the nil UUID.
RPC_STATUS WINAPI UuidFromStringW(RPC_WSTR StringUuid, UUID* Uuid);
// Frees a text of UuidToStringW or RpcStringBindingComposeW and sets *String to null.
RPC_STATUS WINAPI RpcStringFreeW(RPC_WSTR* String);

// The heap of the stubs: strings read from a message come from here.
void* WINAPI midl_user_allocate(size_t Size);
void WINAPI midl_user_free(void* Pointer);

// Raises the RPC exception carrying Status.
void WINAPI RpcRaiseException(RPC_STATUS Status);

// --- server ---------------------------------------------------------------------------------
// Makes the endpoint (only "ncalrpc"; a name of letters, digits and "{}-_") and accepts its
// connections once listening. MaxCalls and the security descriptor are not used here.
RPC_STATUS WINAPI RpcServerUseProtseqEpW(RPC_WSTR Protseq, UINT MaxCalls, RPC_WSTR Endpoint,
                                         void* SecurityDescriptor);
RPC_STATUS WINAPI RpcServerRegisterIf(RPC_IF_HANDLE IfSpec, UUID* MgrTypeUuid, RPC_MGR_EPV* MgrEpv);
// Without Interface: every interface. Calls that run already finish either way.
RPC_STATUS WINAPI RpcServerUnregisterIf(RPC_IF_HANDLE IfSpec, UUID* MgrTypeUuid,
                                        UINT WaitForCallsToComplete);
// Serves the endpoints; at most MaxCalls procedures run at once, further calls wait. With
// DontWait false it returns only once listening has been stopped.
RPC_STATUS WINAPI RpcServerListen(UINT MinimumCallThreads, UINT MaxCalls, UINT DontWait);
// Only the process's own server (Binding null); closes its endpoints and connections.
RPC_STATUS WINAPI RpcMgmtStopServerListening(RPC_BINDING_HANDLE Binding);

// --- client ---------------------------------------------------------------------------------
// "[ObjUuid@]Protseq:[NetworkAddr][Endpoint]": a new text that RpcStringFreeW frees.
RPC_STATUS WINAPI RpcStringBindingComposeW(RPC_WSTR ObjUuid, RPC_WSTR ProtSeq, RPC_WSTR NetworkAddr,
                                           RPC_WSTR Endpoint, RPC_WSTR Options, RPC_WSTR* StringBinding);
// A binding to a local endpoint; it connects at its first use.
RPC_STATUS WINAPI RpcBindingFromStringBindingW(RPC_WSTR StringBinding, RPC_BINDING_HANDLE* Binding);
RPC_STATUS WINAPI RpcBindingFree(RPC_BINDING_HANDLE* Binding);
// RPC_S_OK when the server of the binding (null: this process's own) is listening.
RPC_STATUS WINAPI RpcMgmtIsServerListening(RPC_BINDING_HANDLE Binding);

// --- messages of the stubs ------------------------------------------------------------------
// A call of procedure Procedure of the interface (client side); free it with W32RpcFreeMessage.
W32_RPC_MESSAGE* WINAPI W32RpcNewCall(RPC_IF_HANDLE IfSpec, UINT Procedure);
void WINAPI W32RpcFreeMessage(W32_RPC_MESSAGE* Message);
// Sends the call on the binding's connection and waits for its answer, which the message then
// holds for reading. Raises the status of a failed call or of the server's fault.
void WINAPI W32RpcInvoke(RPC_BINDING_HANDLE Binding, W32_RPC_MESSAGE* Message);
// Writing (arguments on the client, results on the server) and reading, in the same order.
void WINAPI W32RpcPutLong(W32_RPC_MESSAGE* Message, LONG Value);
void WINAPI W32RpcPutHyper(W32_RPC_MESSAGE* Message, ULONGLONG Value);
// A null string travels as such.
void WINAPI W32RpcPutString(W32_RPC_MESSAGE* Message, const WCHAR* Value);
// A byte string (UTF-8 text) with its terminating zero; null travels as such.
void WINAPI W32RpcPutStringA(W32_RPC_MESSAGE* Message, const char* Value);
LONG WINAPI W32RpcGetLong(W32_RPC_MESSAGE* Message);
ULONGLONG WINAPI W32RpcGetHyper(W32_RPC_MESSAGE* Message);
// A new string from midl_user_allocate, or null.
WCHAR* WINAPI W32RpcGetString(W32_RPC_MESSAGE* Message);
char* WINAPI W32RpcGetStringA(W32_RPC_MESSAGE* Message);

// Context handles. Client: the handle is an opaque value tied to the binding's connection;
// null is sent as the null handle. Server: the state a procedure keeps for the client.
void WINAPI W32RpcPutClientContext(W32_RPC_MESSAGE* Message, void* Context);
// Reads a handle the server returned; *Context becomes null when the server closed it.
void WINAPI W32RpcGetClientContext(W32_RPC_MESSAGE* Message, RPC_BINDING_HANDLE Binding, void** Context);
// Server: the state behind the next handle of the call (null for the null handle). A handle
// unknown on this connection raises RPC_X_SS_CONTEXT_MISMATCH before the procedure runs.
void* WINAPI W32RpcGetServerContext(W32_RPC_MESSAGE* Message);
// Server: returns the state as a handle (a new one, or the one it came in with); a null state
// closes the handle without a rundown. The rundown runs when the connection ends first.
void WINAPI W32RpcPutServerContext(W32_RPC_MESSAGE* Message, void* Context, W32_RPC_RUNDOWN Rundown);
// Client: forgets a context handle without telling the server (its server is gone or refused
// to close it); *Context becomes null.
RPC_STATUS WINAPI RpcSsDestroyClientContext(void** Context);
// The binding a client context handle belongs to (for a call that takes only the handle).
RPC_BINDING_HANDLE WINAPI W32RpcContextBinding(void* Context);

W32_END_DECLS
