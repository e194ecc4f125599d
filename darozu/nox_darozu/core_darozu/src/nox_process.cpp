// Process, privilege and debugger queries (unit nox_misc): whether the process runs as a
// service, whether it has administrator rights, whether a debugger is attached, and where log
// records are copied. Process execution: starting programs, directly or through the command
// interpreter, and waiting for them or ending them by id.
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "entry_guard.h"
#include "int_darozu.h"
#include "nox_file.h"
#include "nox_string.h"
#include "nox_task.h"
#include "platform/cmdline/QuoteArgument.h"
#include "win32.h"
#include "winsta.h"

namespace {

struct ProcessFacts {
  nox_OneTimeInit_t once;
  uint8_t isService;
  uint8_t hasAdminPrivs;
} s_facts = {};

// A service has no visible window station. Administrator rights are those of the effective
// root user: the registry here has no key that only administrators may read.
int FindProcessFacts() {
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  if (GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, &needed))
    s_facts.isService = (flags.dwFlags & WSF_VISIBLE) == 0 ? 1 : 0;
  s_facts.hasAdminPrivs = geteuid() == 0 ? 1 : 0;
  return 0;
}

void EnsureFacts() {
  if (s_facts.once.done) return;
  intptr_t token = _nox_OneTimeInitBegin(&s_facts.once, nullptr);
  if (token == -1) {
    nox_Assert(__LINE__, __FILE_NAME__, "");
    return;
  }
  if (token == 0) return;
  if (_nox_OneTimeInitEnd(token, FindProcessFacts()) != 0) nox_Assert(__LINE__, __FILE_NAME__, "");
}

}  // namespace

int nox_IsService(void) {
  EnsureFacts();
  return s_facts.isService;
}

int nox_HasAdminPrivs(void) {
  EnsureFacts();
  return s_facts.hasAdminPrivs;
}

int nox_CheckDebugger(void) {
  HMODULE kernel = LoadLibraryA("kernel32.dll");
  if (kernel == nullptr) return 0;
  int attached = 0;
  auto present = reinterpret_cast<BOOL(WINAPI *)(void)>(GetProcAddress(kernel, "IsDebuggerPresent"));
  if (present != nullptr && present()) attached = 1;
  FreeLibrary(kernel);
  return attached;
}

// The output flags belong to the log configuration, reached through parameter 23.
int nox_SetDebugger(int debugger) {
  uint8_t previous = 0;
  if (nox_DarozuParamLookup(nox_DAROZU_DEBUGGER_OUT_PARAM, &previous, 1) != 1) previous = 0;
  const uint8_t wanted = debugger != 0 ? 1 : 0;
  nox_DarozuParamInstall(nox_DAROZU_DEBUGGER_OUT_PARAM, &wanted, 1);
  return previous;
}

/* ---- Process execution -------------------------------------------------------------------- */

namespace {

#define PROC_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

// The record of callers that give none: no directory, no result wanted.
const nox::ProcessExecuteArgs s_defaultExecArgs = {nox::ProcessExecuteArgs::kStamp, nullptr, nullptr};

// Exit codes from here on are exception and system error codes, not a program's own answer.
bool IsExceptionCode(DWORD code) { return code >= 0x80000001u && code <= 0xC0000FFFu; }

int ProcExec(const nox::_StringAny *program, const nox::_StringAny &commandLine, unsigned flags,
             const nox::ProcessExecuteArgs *args) {
  using namespace _nox;
  if (args == nullptr) args = &s_defaultExecArgs;
  else if (args->stamp != nox::ProcessExecuteArgs::kStamp) PROC_ASSERT("Bad ProcessExecuteArgs stamp!");
  nox::ProcessExecuteResult ownResult;
  nox::ProcessExecuteResult *result = args->result != nullptr ? args->result : &ownResult;
  result->status = -1;
  result->value = -1;

  const bool viaShell = (flags & PROCEXEC_VIA_SHELL) != 0;
  const bool programInLine = (flags & PROCEXEC_NO_PROGRAM_IN_LINE) == 0;
  const bool hasProgram = program != nullptr && program->Length() > 0;
  if ((!hasProgram && commandLine.Length() == 0) || (viaShell && !programInLine) ||
      ((flags & PROCEXEC_NO_WAIT) != 0 && args->result == nullptr)) {
    PROC_ASSERT("Invalid parameter(s)!");
    return -1;
  }
  if ((flags & PROCEXEC_WITH_STDIO) != 0) PROC_ASSERT("PROCEXEC_WITH_STDIO NOT YET IMPLEMENTED FOR WINDOWS!");

  // The program through the virtual roots; a path that cannot be translated is taken as given.
  char translated[260];
  const char *programPath = nullptr;
  if (hasProgram) {
    programPath = nox_FileTranslatePathEx(translated, sizeof translated, program->Str(), 0);
    if (programPath == nullptr) programPath = program->Str();
    // A program name is read back up to its closing quote without escapes: one that holds a
    // double quote cannot be the line's first word.
    if (programInLine && std::strchr(programPath, '"') != nullptr) {
      PROC_ASSERT("Invalid parameter(s)!");
      return -1;
    }
  }

  // The interpreter is the system's own shell, whatever program an environment variable names.
  std::string application;
  std::string line;
  if (viaShell) {
    application = W32_COMMAND_INTERPRETER;
    line = application + " /C ";
  } else if (hasProgram) {
    application = programPath;
  }
  char *lineText = nullptr;
  if (!viaShell && !hasProgram && (flags & PROCEXEC_NO_COPY) != 0) {
    lineText = const_cast<char *>(commandLine.Str());
  } else {
    if (hasProgram && programInLine) {
      line += w32cmdline::QuoteProgramName(programPath);
      if (commandLine.Length() > 0) line += ' ';
    }
    line.append(commandLine.Str(), commandLine.Length());
    lineText = line.data();
  }

  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  std::memset(&info, 0, sizeof info);
  const char *directory = args->directory != nullptr ? args->directory->Str() : nullptr;
  const DWORD creation = (flags & PROCEXEC_NEW_CONSOLE) != 0 ? CREATE_NEW_CONSOLE : 0;
  if (!CreateProcessA(application.empty() ? nullptr : application.c_str(), lineText, nullptr, nullptr, FALSE,
                      creation, nullptr, directory, &startup, &info)) {
    const DWORD error = GetLastError();
    if (viaShell) {
      char errorText[100];
      nox_Assert(__LINE__, __FILE_NAME__,
                 nox_AssertStr("Unable to execute command '%s':\n\t%s\n", lineText,
                               nox_OsErrTextEx(error, "CreateProcess", errorText, sizeof errorText)));
    }
    result->value = static_cast<int32_t>(error);
    return -1;
  }

  int answer = 0;
  if ((flags & PROCEXEC_NO_WAIT) != 0) {
    result->status = 1;
    result->value = static_cast<int32_t>(info.dwProcessId);
  } else {
    WaitForSingleObject(info.hProcess, INFINITE);
    result->status = -2;
    DWORD code = 0;
    if (GetExitCodeProcess(info.hProcess, &code)) {
      if (!IsExceptionCode(code)) result->status = 0;
      result->value = static_cast<int32_t>(code);
      answer = static_cast<int>(code);
    } else {
      result->value = static_cast<int32_t>(GetLastError());
      answer = -1;
    }
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return answer;
}

}  // namespace

int _nox::_ProcExec(const nox::_StringAny *program, const nox::_StringAny &commandLine, unsigned flags,
                    nox::ProcessExecuteArgs *args) {
  return GuardEntry(
      -1, [&] { return ProcExec(program, commandLine, flags, args); },
      [](bool outOfMemory) { PROC_ASSERT(outOfMemory ? "nox_Malloc() failed!" : ""); });
}

int nox_ShellExecute(const char *commandLine) {
  return _nox::_ProcExec(nullptr, nox::_StringAny(commandLine), _nox::PROCEXEC_VIA_SHELL, nullptr);
}

int nox_ShellExecuteEx(const char *commandLine, uint32_t *processId) {
  nox::ProcessExecuteResult result = {-1, -1};
  nox::ProcessExecuteArgs args = {nox::ProcessExecuteArgs::kStamp, nullptr, &result};
  const unsigned flags = _nox::PROCEXEC_VIA_SHELL | (processId != nullptr ? _nox::PROCEXEC_NO_WAIT : 0u);
  const int answer = _nox::_ProcExec(nullptr, nox::_StringAny(commandLine), flags, &args);
  if (processId != nullptr && result.status == 1) *processId = static_cast<uint32_t>(result.value);
  return answer;
}

int nox_ProcessWait(uint32_t processId) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
  if (process == nullptr) return -1;
  const DWORD waited = WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
  return waited == WAIT_OBJECT_0 ? 0 : -1;
}

int nox_ProcessTerminate(uint32_t processId) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
  if (process == nullptr) return -1;
  const BOOL ended = TerminateProcess(process, 0);
  CloseHandle(process);
  return ended ? 0 : -1;
}
