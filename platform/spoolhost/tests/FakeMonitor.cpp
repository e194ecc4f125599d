// A port monitor for the spooler host's tests. Its ports are the subkeys of "Ports" under its
// registry key, reached only through the spooler's registry functions; every port call is
// recorded, one line each, in the file named by its "Log" value, and the bytes written to a port
// are appended to that file's name plus ".data". With the value "DeleteOnWrite" set to 1, the
// first write of a job deletes the job from its queue, as a monitor that refuses a job does; with
// "RestartOnWrite" set to 1, the first write the monitor sees restarts its job.
//
// With "HoldAt" set, the monitor plays a job's road to an application and a printer, and holds
// the first job it is given at one step of it until that job is deleted or restarted (a port that
// lets go when told): 1 started, 2 bytes written, 3 application started but not given the job,
// 4 the application has sent the job to the printer, 5 the printer's answer is in. Files beside
// the log tell the steps: "<log>.held" once a job is held (holding only when it is missing); the
// application, a shell script "road-app", writes its process id to "<log>.app", waits for
// "<log>.ready" (the job is its own), then appends the document's name to "<log>.printer" (the
// printer's count of jobs by name), touches "<log>.sent", waits for "<log>.answer", touches
// "<log>.answered", and ends once "<log>.finish" exists. From step 4 on
// the job is handed over to the application, and the port ends the job when the application
// ends, as a job port that starts a printing application does. With 0x100 added to "HoldAt", a
// held job is let go only once "<log>.letgo" exists as well.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "win32.h"
#include "winsplp.h"

namespace {

struct FakeMonitor {
    MONITORINIT* init;
    std::string log;
    bool deleteOnWrite;
    bool restartOnWrite;
    DWORD holdAt = 0;
};

struct FakePort {
    FakeMonitor* monitor;
    std::u16string name, printer;
    DWORD job = 0;
    bool deleted = false;
    std::string document;
    bool letGo = false;  // the held job was deleted or restarted
};

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void Touch(const std::string& path) {
    if (FILE* f = std::fopen(path.c_str(), "a")) std::fclose(f);
}

// The job's status word; false once it is gone.
bool JobStatus(FakePort* p, DWORD* status) {
    HANDLE printer = nullptr;
    if (!OpenPrinterW(p->printer.data(), &printer, nullptr)) return false;
    DWORD needed = 0;
    GetJobW(printer, p->job, 1, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    const bool read = needed >= sizeof(JOB_INFO_1W) && GetJobW(printer, p->job, 1, buffer.data(), needed, &needed);
    if (read) *status = reinterpret_cast<JOB_INFO_1W*>(buffer.data())->Status;
    ClosePrinter(printer);
    return read;
}

bool LetGo(FakePort* p) {
    DWORD status = 0;
    return !JobStatus(p, &status) || (status & (JOB_STATUS_DELETING | JOB_STATUS_RESTART));
}

// Holds the first job at this step until it is deleted or restarted (and, with kLetGoWhenTold in
// "HoldAt", until "<log>.letgo" exists too).
constexpr DWORD kLetGoWhenTold = 0x100;
void HoldAt(FakePort* p, DWORD step) {
    if ((p->monitor->holdAt & 0xFF) != step || Exists(p->monitor->log + ".held")) return;
    Touch(p->monitor->log + ".held");
    while (!LetGo(p)) ::usleep(20000);
    while ((p->monitor->holdAt & kLetGoWhenTold) && !Exists(p->monitor->log + ".letgo")) ::usleep(20000);
    p->letGo = true;
}

// The spooler's record of a job handed to its application, looked up at run time so that the
// monitor also loads into a spooler that has none.
bool RecordApplication(FakePort* p, HANDLE process, BOOL handed) {
    using Call = BOOL (*)(HANDLE, DWORD, HANDLE, BOOL);
    auto call = reinterpret_cast<Call>(::dlsym(RTLD_DEFAULT, "W32SpoolSetJobApplication"));
    if (!call) return true;
    HANDLE printer = nullptr;
    if (!OpenPrinterW(p->printer.data(), &printer, nullptr)) return false;
    const BOOL recorded = call(printer, p->job, process, handed);
    ClosePrinter(printer);
    return recorded || GetLastError() != ERROR_PRINT_CANCELLED;
}

// The application is a script of its own name beside the log, "road-app", started held (as a
// port starts a printing application, to record it before it runs) on the log's path.
HANDLE StartApplication(FakePort* p, HANDLE* thread) {
    const std::string& log = p->monitor->log;
    const std::string program = log.substr(0, log.rfind('/') + 1) + "road-app";
    if (!Exists(program)) {
        auto wait = [](const std::string& file) { return "while [ ! -e \"$1" + file + "\" ]; do sleep 0.02; done\n"; };
        const std::string script = "#!/bin/sh\necho $$ > \"$1.app\"\n" + wait(".ready") +
                                   "echo \"$2\" >> \"$1.printer\"\n" + "touch \"$1.sent\"\n" + wait(".answer") +
                                   "touch \"$1.answered\"\n" + wait(".finish");
        FILE* f = std::fopen((program + ".new").c_str(), "w");
        if (!f) return nullptr;
        std::fputs(script.c_str(), f);
        std::fclose(f);
        if (::chmod((program + ".new").c_str(), 0700) != 0 ||
            ::rename((program + ".new").c_str(), program.c_str()) != 0)
            return nullptr;
    }
    std::u16string image, line;
    for (char c : program) image += static_cast<char16_t>(c);
    for (char c : "road-app \"" + log + "\" \"" + p->document + "\"") line += static_cast<char16_t>(c);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si,
                        &pi))
        return nullptr;
    *thread = pi.hThread;
    return pi.hProcess;
}

// The road from the end of the document: the application started, handed the job, followed until
// it ends; the job then leaves the queue.
void PlayRoad(FakePort* p) {
    HANDLE thread = nullptr;
    HANDLE app = StartApplication(p, &thread);
    if (!app) return;
    RecordApplication(p, app, FALSE);
    ResumeThread(thread);
    CloseHandle(thread);
    HoldAt(p, 3);
    if (!p->letGo && RecordApplication(p, app, TRUE)) {
        Touch(p->monitor->log + ".ready");
        while (WaitForSingleObject(app, 20) == WAIT_TIMEOUT) {
            DWORD status = 0;
            if (!JobStatus(p, &status) || (status & JOB_STATUS_DELETING)) break;
        }
        HANDLE printer = nullptr;
        if (OpenPrinterW(p->printer.data(), &printer, nullptr)) {
            SetJobW(printer, p->job, 0, nullptr, JOB_CONTROL_DELETE);
            ClosePrinter(printer);
        }
    }
    TerminateProcess(app, 1);
    CloseHandle(app);
}

struct FakeXcv {
    FakeMonitor* monitor;
    ACCESS_MASK access;
};

std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

void Record(FakeMonitor* m, const std::string& line) {
    if (FILE* f = std::fopen(m->log.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::vector<std::u16string> ListPorts(FakeMonitor* m) {
    std::vector<std::u16string> names;
    PMONITORREG reg = m->init->pMonitorReg;
    HANDLE ports = nullptr;
    if (reg->fpOpenKey(m->init->hckRegistryRoot, u"Ports", KEY_READ, &ports, m->init->hSpooler) != ERROR_SUCCESS)
        return names;
    DWORD count = 0;
    reg->fpQueryInfoKey(ports, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, m->init->hSpooler);
    for (DWORD i = 0; i < count; ++i) {
        WCHAR name[128];
        DWORD cch = 128;
        if (reg->fpEnumKey(ports, i, name, &cch, nullptr, m->init->hSpooler) == ERROR_SUCCESS)
            names.emplace_back(name, cch);
    }
    reg->fpCloseKey(ports, m->init->hSpooler);
    return names;
}

BOOL WINAPI EnumPorts(HANDLE hMonitor, LPWSTR, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                      LPDWORD pcReturned) {
    auto* m = static_cast<FakeMonitor*>(hMonitor);
    auto names = ListPorts(m);
    const std::u16string monitorName = u"Fake Monitor";
    const std::u16string description = u"Fake port";
    const size_t record = Level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W);
    auto bytes = [](const std::u16string& s) { return (s.size() + 1) * sizeof(WCHAR); };
    size_t needed = 0;
    for (const auto& n : names) needed += record + bytes(n) + (Level == 1 ? 0 : bytes(monitorName) + bytes(description));
    *pcbNeeded = static_cast<DWORD>(needed);
    *pcReturned = 0;
    if (!pPorts || cbBuf < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* text = reinterpret_cast<WCHAR*>(pPorts + record * names.size());
    auto put = [&text](const std::u16string& s) {
        WCHAR* at = text;
        std::memcpy(at, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
        text += s.size() + 1;
        return at;
    };
    for (size_t i = 0; i < names.size(); ++i) {
        if (Level == 1) {
            reinterpret_cast<PORT_INFO_1W*>(pPorts)[i].pName = put(names[i]);
        } else {
            auto& info = reinterpret_cast<PORT_INFO_2W*>(pPorts)[i];
            info.pPortName = put(names[i]);
            info.pMonitorName = put(monitorName);
            info.pDescription = put(description);
            info.fPortType = PORT_TYPE_WRITE;
            info.Reserved = 0;
        }
    }
    *pcReturned = static_cast<DWORD>(names.size());
    return TRUE;
}

BOOL WINAPI OpenPort(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle) {
    auto* m = static_cast<FakeMonitor*>(hMonitor);
    Record(m, "open " + Utf8(pName));
    *pHandle = new FakePort{m, pName, u"", 0, false, "", false};
    return TRUE;
}

BOOL WINAPI StartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo) {
    auto* p = static_cast<FakePort*>(hPort);
    p->printer = pPrinterName;
    p->job = JobId;
    p->deleted = false;
    std::string document = Level == 1 && pDocInfo
                               ? Utf8(reinterpret_cast<DOC_INFO_1W*>(pDocInfo)->pDocName)
                               : std::string("?");
    // Who the port thread acts as, by the thread's own token.
    std::string user = "none";
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        BYTE buffer[128];
        DWORD size = 0;
        WCHAR name[128], domain[128];
        DWORD cchName = 128, cchDomain = 128;
        SID_NAME_USE use;
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
            LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, name, &cchName, domain,
                              &cchDomain, &use))
            user = Utf8(name);
        CloseHandle(token);
    }
    Record(p->monitor, "start " + Utf8(pPrinterName) + " " + std::to_string(JobId) + " " + document + " " + user);
    p->document = document;
    p->letGo = false;
    HoldAt(p, 1);
    return TRUE;
}

BOOL WINAPI WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
    auto* p = static_cast<FakePort*>(hPort);
    Record(p->monitor, "write " + std::to_string(cbBuf));
    if (FILE* f = std::fopen((p->monitor->log + ".data").c_str(), "ab")) {
        std::fwrite(pBuffer, 1, cbBuf, f);
        std::fclose(f);
    }
    if ((p->monitor->deleteOnWrite && !p->deleted) || p->monitor->restartOnWrite) {
        HANDLE printer = nullptr;
        if (OpenPrinterW(p->printer.data(), &printer, nullptr)) {
            const DWORD command = p->monitor->restartOnWrite ? JOB_CONTROL_RESTART : JOB_CONTROL_DELETE;
            SetJobW(printer, p->job, 0, nullptr, command);
            ClosePrinter(printer);
        }
        p->deleted = true;
        p->monitor->restartOnWrite = false;
    }
    HoldAt(p, 2);
    *pcbWritten = cbBuf;
    return TRUE;
}

BOOL WINAPI EndDocPort(HANDLE hPort) {
    auto* p = static_cast<FakePort*>(hPort);
    Record(p->monitor, "end");
    if (p->monitor->holdAt && !p->letGo) PlayRoad(p);
    return TRUE;
}

BOOL WINAPI ClosePort(HANDLE hPort) {
    auto* p = static_cast<FakePort*>(hPort);
    Record(p->monitor, "close");
    delete p;
    return TRUE;
}

BOOL WINAPI XcvOpenPort(HANDLE hMonitor, LPCWSTR, ACCESS_MASK GrantedAccess, PHANDLE phXcv) {
    *phXcv = new FakeXcv{static_cast<FakeMonitor*>(hMonitor), GrantedAccess};
    return TRUE;
}

DWORD WINAPI XcvDataPort(HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD, PBYTE pOutputData,
                         DWORD cbOutputData, PDWORD pcbOutputNeeded) {
    auto* x = static_cast<FakeXcv*>(hXcv);
    const std::u16string command(pszDataName);
    if (command == u"AddPort") {
        if (!(x->access & SERVER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
        PMONITORREG reg = x->monitor->init->pMonitorReg;
        HANDLE ports = nullptr, port = nullptr;
        DWORD disposition = 0;
        HANDLE spooler = x->monitor->init->hSpooler;
        if (reg->fpCreateKey(x->monitor->init->hckRegistryRoot, u"Ports", 0, KEY_ALL_ACCESS, nullptr, &ports,
                             &disposition, spooler) != ERROR_SUCCESS)
            return ERROR_REGISTRY_IO_FAILED;
        LONG rc = reg->fpCreateKey(ports, reinterpret_cast<LPCWSTR>(pInputData), 0, KEY_ALL_ACCESS, nullptr, &port,
                                   &disposition, spooler);
        if (rc == ERROR_SUCCESS) reg->fpCloseKey(port, spooler);
        reg->fpCloseKey(ports, spooler);
        return rc == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
    }
    if (command == u"UserEnv") {
        // The user-environment functions as a monitor finds them: by library name.
        DWORD found = 0;
        if (HMODULE lib = LoadLibraryW(u"userenv.dll")) {
            found = GetProcAddress(lib, "CreateEnvironmentBlock") && GetProcAddress(lib, "DestroyEnvironmentBlock");
            FreeLibrary(lib);
        }
        *pcbOutputNeeded = sizeof found;
        if (cbOutputData < sizeof found) return ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(pOutputData, &found, sizeof found);
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_PARAMETER;
}

BOOL WINAPI XcvClosePort(HANDLE hXcv) {
    delete static_cast<FakeXcv*>(hXcv);
    return TRUE;
}

VOID WINAPI Shutdown(HANDLE hMonitor) {
    auto* m = static_cast<FakeMonitor*>(hMonitor);
    Record(m, "shutdown");
    delete m;
}

MONITOR2 g_table = {sizeof(MONITOR2), EnumPorts,   OpenPort, nullptr, StartDocPort, WritePort, nullptr,
                    EndDocPort,       ClosePort,   nullptr,  nullptr, nullptr,      nullptr,   nullptr,
                    nullptr,          XcvOpenPort, XcvDataPort, XcvClosePort, Shutdown, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) LPMONITOR2 WINAPI InitializePrintMonitor2(PMONITORINIT pMonitorInit,
                                                                                           PHANDLE phMonitor) {
    auto* m = new FakeMonitor{pMonitorInit, "", false, false};
    WCHAR log[512] = {};
    DWORD type = 0, size = sizeof log - sizeof(WCHAR);
    if (pMonitorInit->pMonitorReg->fpQueryValue(pMonitorInit->hckRegistryRoot, u"Log", &type,
                                                reinterpret_cast<PBYTE>(log), &size,
                                                pMonitorInit->hSpooler) == ERROR_SUCCESS)
        m->log = Utf8(log);
    DWORD flag = 0;
    size = sizeof flag;
    if (pMonitorInit->pMonitorReg->fpQueryValue(pMonitorInit->hckRegistryRoot, u"DeleteOnWrite", &type,
                                                reinterpret_cast<PBYTE>(&flag), &size,
                                                pMonitorInit->hSpooler) == ERROR_SUCCESS)
        m->deleteOnWrite = flag == 1;
    flag = 0;
    size = sizeof flag;
    if (pMonitorInit->pMonitorReg->fpQueryValue(pMonitorInit->hckRegistryRoot, u"RestartOnWrite", &type,
                                                reinterpret_cast<PBYTE>(&flag), &size,
                                                pMonitorInit->hSpooler) == ERROR_SUCCESS)
        m->restartOnWrite = flag == 1;
    size = sizeof m->holdAt;
    pMonitorInit->pMonitorReg->fpQueryValue(pMonitorInit->hckRegistryRoot, u"HoldAt", &type,
                                            reinterpret_cast<PBYTE>(&m->holdAt), &size, pMonitorInit->hSpooler);
    *phMonitor = m;
    return &g_table;
}
