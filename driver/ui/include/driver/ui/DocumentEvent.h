// The start of every document: the user-interface plug-in reads the job's names from the
// rendering plug-in by private escape, starts the printing application with them and tells the
// rendering plug-in the application's process (or that none could be started).
#pragma once

#include "win32.h"
#include "wingdi.h"

#include <string>
#include <vector>

// The calls through which a document event reaches the device context and starts processes; the
// system's own unless a test puts others in place.
struct DocumentEventCalls {
    int (*extEscape)(HDC hdc, int escape, int sizeIn, LPCSTR in, int sizeOut, LPSTR out);
    BOOL (*createProcess)(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                          LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags,
                          LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startup,
                          LPPROCESS_INFORMATION info);
    BOOL (*createProcessAsUser)(HANDLE token, LPCWSTR application, LPWSTR commandLine,
                                LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                                BOOL inheritHandles, DWORD flags, LPVOID environment, LPCWSTR currentDirectory,
                                LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info);
    BOOL (*setThreadToken)(PHANDLE thread, HANDLE token);
};
// The calls in use; SetDocumentEventCalls(nullptr) puts the system's back.
const DocumentEventCalls& GetDocumentEventCalls();
void SetDocumentEventCalls(const DocumentEventCalls* calls);

// The creation flags of the two starts: as the printing thread's user (with its token) and the
// plain start (without one).
constexpr DWORD kLaunchAsUserFlags = 0x08000434;  // no window, Unicode environment, normal, new console, suspended
constexpr DWORD kLaunchPlainFlags = 0x08000424;   // no window, Unicode environment, normal, suspended

// The printing application's arguments for a job (each a complete argument in double quotes,
// UTF-8) and the command line made of them (a blank before each argument, each made safe).
std::vector<std::string> PrintingAppArguments(const std::string& printerName, DWORD jobId,
                                              const std::string& jobFile, const std::string& documentName,
                                              const std::string& statusBuffer, const std::string& fileReadyEvent,
                                              const std::u16string& registryPath);
std::u16string PrintingAppCommandLine(const std::vector<std::string>& arguments);

// Starts the printing application for a job in the printing user's session; its process id,
// 0 when nothing was started (also when the install folder is not an absolute path).
DWORD LaunchPrintingApp(const std::string& printerName, DWORD jobId, const std::string& jobFile,
                        const std::string& documentName, const std::string& statusBuffer,
                        const std::string& fileReadyEvent);

// IOemUI::DocumentEvent's work: the result word for the event (DOCUMENTEVENT_SUCCESS or
// DOCUMENTEVENT_FAILURE).
int HandleDocumentEvent(HANDLE printer, HDC hdc, INT event, ULONG sizeIn, PVOID in);
