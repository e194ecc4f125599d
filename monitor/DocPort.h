// The job port: what the monitor does with one spooled job between StartDocPort and ClosePort.
#pragma once

#include "CDakPrintHeaderUtil.h"
#include "SpoolFile.h"
#include "win32.h"

#include <string>

// One port handle of the spooler, holding one job at a time. The base keeps the port, the
// printer and the job, and reflects the job's progress in the print queue.
class DocPort {
public:
    // Job states; only kEnded changes what UpdateJob does (it deletes the job).
    static constexpr DWORD kStarted = 0;
    static constexpr DWORD kWritten = 1;
    static constexpr DWORD kEnded = 2;
    static constexpr DWORD kWriting = 3;

    static constexpr size_t kMaxName = 1023;

    explicit DocPort(LPCWSTR portName);
    virtual ~DocPort();

    DocPort(const DocPort&) = delete;
    DocPort& operator=(const DocPort&) = delete;

    virtual BOOL WritePort(LPBYTE bytes, DWORD length, LPDWORD written) = 0;
    virtual BOOL ReadPort(LPBYTE buffer, DWORD length, LPDWORD read) = 0;

    virtual BOOL StartDoc(LPCWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);

    const std::u16string& PortName() const { return m_portName; }
    DWORD JobId() const { return m_jobId; }

protected:
    // Refreshes the job in the queue; in state kEnded deletes it.
    void UpdateJob();
    // The job's status word, 0 when it cannot be read.
    DWORD GetJobStatus();
    // True once the job is being deleted, has been restarted (it will be sent again from its
    // start, as when the spooler stops) or has left the queue: whatever the port waits for on the
    // job's behalf no longer matters. False when the queue cannot be asked.
    bool JobGone();
    // The login name of the job's owner; empty when the job cannot be read.
    std::u16string GetJobOwner();
    // Deletes the job from the queue.
    void DeleteJob();
    // Keeps the job in the queue in error, with the reason as the job's and the port's status.
    void MarkJobInError(const std::u16string& reason);
    // Ends the job: deletes it from the queue and lets go of the printer.
    void EndDoc();

    std::u16string m_portName;
    std::u16string m_printerName;
    DWORD m_jobId = 0;
    HANDLE m_printer = nullptr;
    DWORD m_jobState = kStarted;

private:
    bool ReadJob(std::u16string* owner, DWORD* status);
};

// The job port of this monitor: reads the job header from the front of the job, writes the job
// into the job file the header names, starts or joins the printing application, relays its
// status to the port and removes the job from the queue when the application ends.
class DocFilePort : public DocPort {
public:
    // Results of a block's handling; they decide the outcome of WritePort.
    static constexpr DWORD kOk = 1000;
    static constexpr DWORD kNoMemory = 1001;
    static constexpr DWORD kBadHeader = 1002;
    // The job file is refused (outside the owner's working folder, or cannot be created).
    static constexpr DWORD kBadFile = 1003;

    // How often a wait on the application looks whether the job was deleted or restarted meanwhile.
    static constexpr DWORD kDeletePollMs = 200;

    // A header that has not completed by this many bytes is refused.
    static constexpr DWORD kSideBufferSize = 4096;
    static constexpr DWORD kDefaultStatusSize = 4096;
    // The working folder under a user's temporary folder, and the job files' extension.
    static constexpr const WCHAR* kWorkingFolder = u"QMX_Printing";
    static constexpr const WCHAR* kJobFileExtension = u".qmx";
    // Where the registered printing application is recorded (under HKEY_LOCAL_MACHINE).
    static constexpr const WCHAR* kAppKey = u"Software\\NOX\\QMX_Printing";
    static constexpr const WCHAR* kDefaultAppName = u"QMXPrint.exe";

    explicit DocFilePort(LPCWSTR portName);
    ~DocFilePort() override;

    BOOL StartDoc(LPCWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo) override;
    BOOL WritePort(LPBYTE bytes, DWORD length, LPDWORD written) override;
    BOOL ReadPort(LPBYTE buffer, DWORD length, LPDWORD read) override;
    BOOL EndDoc();
    // Follows a job that an earlier port of a spooler host which is gone handed to its
    // application (process), from the job's first bytes (its header): relays the application's
    // status to the port and ends the job as EndDoc would after the hand-over. FALSE when the
    // job's header cannot be read from them, or the queue cannot be reached.
    BOOL FollowJob(LPCWSTR printerName, DWORD jobId, HANDLE process, const BYTE* jobStart, DWORD size);

    // Starts the application from the header's argument list as the user of the calling
    // thread, suspended, then resumes it; its process handle, or null when nothing started.
    HANDLE LaunchApp();
    // Signals the file-ready event, then shows each status record of this job that the
    // application writes as the status of this port, until the application ends or the job is
    // deleted. FALSE, with the reason set (RefusalReason), when the status buffer the header
    // names cannot be opened or read: the port then no longer waits for the application.
    BOOL StatusLoop(HANDLE process);


    // The command line LaunchApp builds from a header for a job id; false when the header asks
    // for no start (no arguments) or names an argument it does not hold.
    static bool BuildCommandLine(const CDakPrintHeaderUtil& header, DWORD jobId, std::u16string* application,
                                 std::u16string* commandLine);
    // The registered printing application's path; empty when it is not registered.
    static std::u16string RegisteredApp();
    // The job owner's running printing application with that process id, to be joined; null
    // when the process is another user's or another program.
    HANDLE JoinApp(DWORD processId);

    // Why a job is refused or failed: the text shown as the job's and the port's status.
    const std::u16string& RefusalReason() const { return m_reason; }

private:
    DWORD ReadHeader();
    // Creates the job file the header names, directly inside the working folder of the job's
    // owner, as that owner. kOk, or kBadFile with the reason set.
    DWORD CreateOwnersJobFile(const std::u16string& path);
    // Removes, as the owner, the job file that an earlier sending of this job made at path (name
    // in the open folder) and left when it was cut short before the application had the job (its
    // host died): the spooler recorded that file's identity when it was made, so nothing but that
    // file is ever removed.
    void RemoveLeftover(int folder, const std::string& name, const std::u16string& path);
    bool WriteJobBytes(const BYTE* bytes, DWORD length);
    // Refuses the job: nothing more of it is written, a job file it began is removed, and the job
    // stays in the queue in error with the reason.
    void Refuse(const std::u16string& reason);
    // Lets go of a restarted job: nothing more of this sending reaches the application, the job
    // file this port made goes (the next sending makes it again), and the job stays in the queue.
    void LetGoForResend();
    void ReleaseJob();
    // Tells the spooler that the job is the application's from now on, so that it never sends it
    // again; false when the job was deleted or restarted meanwhile: the application must then
    // not get it.
    bool HandOver(HANDLE process);

    SpoolFile* m_file = nullptr;
    BYTE* m_side = nullptr;
    DWORD m_sideFill = 0;
    CDakPrintHeaderUtil* m_header = nullptr;
    bool m_headerRead = false;
    bool m_refused = false;
    std::u16string m_filePath;
    // The job file this port created, the only one it may delete.
    std::u16string m_createdPath;
    DWORD m_headerSize = 0;
    bool m_stripHeader = false;
    bool m_runAsSystem = false;
    DWORD m_processId = 0;
    uid_t m_ownerUid = 0;
    gid_t m_ownerGid = 0;
    std::u16string m_reason;
    HANDLE m_fileReady = nullptr;
    HANDLE m_process = nullptr;
    bool m_handedOver = false;
};
