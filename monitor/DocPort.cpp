#include "DocPort.h"

#include "monitor/FileReadyEvent.h"
#include "userenv.h"
#include "platform/utf/Utf.h"

#include <cstring>
#include <new>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// --- DocPort ---------------------------------------------------------------------------------

DocPort::DocPort(LPCWSTR portName) {
    if (portName) m_portName.assign(portName, std::min<size_t>(lstrlenW(portName), kMaxName));
}

DocPort::~DocPort() {
    if (m_printer) ClosePrinter(m_printer);
}

BOOL DocPort::StartDoc(LPCWSTR printerName, DWORD jobId, DWORD, LPBYTE) {
    m_printerName.clear();
    if (printerName) m_printerName.assign(printerName, std::min<size_t>(lstrlenW(printerName), kMaxName));
    m_jobId = jobId;
    if (m_printer) ClosePrinter(m_printer);
    m_printer = nullptr;
    if (!OpenPrinterW(m_printerName.data(), &m_printer, nullptr)) m_printer = nullptr;
    m_jobState = kStarted;
    UpdateJob();
    return TRUE;
}

bool DocPort::ReadJob(std::u16string* owner, DWORD* status) {
    if (!m_printer) return false;
    DWORD needed = 0;
    GetJobW(m_printer, m_jobId, 1, nullptr, 0, &needed);
    if (needed < sizeof(JOB_INFO_1W)) return false;
    std::vector<BYTE> buffer(needed);
    if (!GetJobW(m_printer, m_jobId, 1, buffer.data(), needed, &needed)) return false;
    auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
    if (owner) owner->assign(info->pUserName ? info->pUserName : u"");
    if (status) *status = info->Status;
    return true;
}

void DocPort::UpdateJob() {
    if (!m_printer) return;
    DWORD needed = 0;
    GetJobW(m_printer, m_jobId, 1, nullptr, 0, &needed);
    if (needed < sizeof(JOB_INFO_1W)) return;
    std::vector<BYTE> buffer(needed);
    if (!GetJobW(m_printer, m_jobId, 1, buffer.data(), needed, &needed)) return;
    if (m_jobState == kEnded) {
        SetJobW(m_printer, m_jobId, 0, nullptr, JOB_CONTROL_DELETE);
    } else {
        SetJobW(m_printer, m_jobId, 1, buffer.data(), 0);
    }
}

DWORD DocPort::GetJobStatus() {
    DWORD status = 0;
    return ReadJob(nullptr, &status) ? status : 0;
}

bool DocPort::JobGone() {
    if (!m_printer) return false;
    DWORD needed = 0;
    if (!GetJobW(m_printer, m_jobId, 1, nullptr, 0, &needed) && GetLastError() == ERROR_INVALID_PARAMETER) {
        return true;
    }
    return (GetJobStatus() & (JOB_STATUS_DELETING | JOB_STATUS_DELETED | JOB_STATUS_RESTART)) != 0;
}

std::u16string DocPort::GetJobOwner() {
    std::u16string owner;
    ReadJob(&owner, nullptr);
    return owner;
}

void DocPort::DeleteJob() {
    if (m_printer) SetJobW(m_printer, m_jobId, 0, nullptr, JOB_CONTROL_DELETE);
}

void DocPort::MarkJobInError(const std::u16string& reason) {
    std::u16string text = reason;
    if (m_printer) {
        DWORD needed = 0;
        GetJobW(m_printer, m_jobId, 1, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed);
        if (needed >= sizeof(JOB_INFO_1W) && GetJobW(m_printer, m_jobId, 1, buffer.data(), needed, &needed)) {
            auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
            info->Status |= JOB_STATUS_ERROR;
            info->pStatus = text.data();
            SetJobW(m_printer, m_jobId, 1, buffer.data(), 0);
        }
    }
    PORT_INFO_3W port{};
    port.dwStatus = 0;
    port.pszStatus = text.data();
    port.dwSeverity = PORT_STATUS_TYPE_ERROR;
    SetPortW(nullptr, m_portName.data(), 3, reinterpret_cast<LPBYTE>(&port));
}

void DocPort::EndDoc() {
    m_jobState = kEnded;
    UpdateJob();
    if (m_printer) ClosePrinter(m_printer);
    m_printer = nullptr;
}

// --- DocFilePort -----------------------------------------------------------------------------

DocFilePort::DocFilePort(LPCWSTR portName) : DocPort(portName) {}

DocFilePort::~DocFilePort() {
    // A job whose end of document never ran to its end leaves its file behind; the application
    // that would have consumed it never saw it complete.
    if (m_header && !m_createdPath.empty() && m_header->GetProcessWait()) {
        if (m_file) m_file->Close();
        SpoolFile::Remove(m_createdPath, m_ownerUid, m_ownerGid);
    }
    ReleaseJob();
    delete[] m_side;
}

void DocFilePort::ReleaseJob() {
    if (m_fileReady) CloseHandle(m_fileReady);
    m_fileReady = nullptr;
    if (m_process) CloseHandle(m_process);
    m_process = nullptr;
    delete m_file;
    m_file = nullptr;
    delete m_header;
    m_header = nullptr;
    m_headerRead = false;
    m_refused = false;
    m_stripHeader = false;
    m_runAsSystem = false;
    m_processId = 0;
    m_headerSize = 0;
    m_sideFill = 0;
    m_filePath.clear();
    m_createdPath.clear();
    m_reason.clear();
    m_ownerUid = 0;
    m_ownerGid = 0;
    m_handedOver = false;
}

bool DocFilePort::HandOver(HANDLE process) {
    if (m_handedOver || !m_printer) return true;
    if (W32SpoolSetJobApplication(m_printer, m_jobId, process, TRUE)) {
        m_handedOver = true;
        return true;
    }
    // A job no port holds for the spooler (a port driven on its own) has nothing to record.
    return GetLastError() != ERROR_PRINT_CANCELLED;
}

BOOL DocFilePort::StartDoc(LPCWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo) {
    // A port handle carries one job at a time; whatever a previous job left is let go first.
    if (m_headerRead || m_file || m_refused) ReleaseJob();
    DocPort::StartDoc(printerName, jobId, level, docInfo);
    if (!m_header) m_header = new (std::nothrow) CDakPrintHeaderUtil;
    return m_header ? TRUE : FALSE;
}

BOOL DocFilePort::ReadPort(LPBYTE buffer, DWORD length, LPDWORD read) {
    if (buffer && length) std::memset(buffer, 0, length);
    if (read) *read = 0;
    return TRUE;
}

bool DocFilePort::WriteJobBytes(const BYTE* bytes, DWORD length) {
    if (length == 0) return m_file && m_file->IsOpen();
    return m_file && m_file->Write(bytes, length);
}

BOOL DocFilePort::WritePort(LPBYTE bytes, DWORD length, LPDWORD written) {
    if (!bytes && length) return FALSE;
    // Nothing more of a refused job is written anywhere.
    if (m_refused) return FALSE;
    DWORD code = kOk;
    // What this call writes: held bytes first (a header gathered over several blocks), then the
    // rest of this block.
    const BYTE* held = nullptr;
    DWORD heldLength = 0;
    const BYTE* rest = bytes;
    DWORD restLength = length;

    if (!m_headerRead) {
        if (!m_header) m_header = new (std::nothrow) CDakPrintHeaderUtil;
        if (!m_header) {
            code = kNoMemory;
        } else {
            int state = CQMXPrintHeader::kIncomplete;
            if (m_sideFill == 0) {
                m_header->Parse(bytes, length);
                state = m_header->GetState();
                if (state != CQMXPrintHeader::kIncomplete) {
                    held = bytes;
                    heldLength = length;
                    rest = nullptr;
                    restLength = 0;
                }
            }
            if (state == CQMXPrintHeader::kIncomplete) {
                // The header has not completed yet: gather the job's first bytes in the side
                // buffer and read the header again from its start over all of them.
                if (!m_side) m_side = new (std::nothrow) BYTE[kSideBufferSize];
                if (!m_side) {
                    code = kNoMemory;
                } else {
                    const DWORD take = std::min(length, kSideBufferSize - m_sideFill);
                    if (take) std::memcpy(m_side + m_sideFill, bytes, take);
                    m_sideFill += take;
                    rest = bytes + take;
                    restLength = length - take;
                    m_header->Parse(m_side, m_sideFill);
                    state = m_header->GetState();
                    if (state == CQMXPrintHeader::kIncomplete) {
                        if (m_sideFill >= kSideBufferSize) {
                            code = kBadHeader;
                            m_reason = u"Job refused: the job header is longer than 4096 bytes or has a line longer"
                                       u" than 4095 bytes.";
                        } else {
                            if (written) *written = length;
                            return TRUE;
                        }
                    }
                    held = m_side;
                    heldLength = m_sideFill;
                }
            }
            if (code == kOk) {
                if (state == CQMXPrintHeader::kInvalid) {
                    code = kBadHeader;
                    const bool tagged = heldLength >= CQMXPrintHeader::kKeyPrefixLength &&
                                        std::memcmp(held, "%%QMX", CQMXPrintHeader::kKeyPrefixLength) == 0;
                    m_reason = tagged ? u"Job refused: the job header is damaged." : u"Job refused: the job has no job header.";
                } else if (state == CQMXPrintHeader::kComplete) {
                    code = ReadHeader();
                    if (code == kOk && m_stripHeader) {
                        const DWORD skip = std::min(m_headerSize, heldLength);
                        held += skip;
                        heldLength -= skip;
                        if (m_processId == 0 && m_fileReady && !m_process) m_process = LaunchApp();
                    }
                }
            }
        }
    } else if (!m_file || !m_file->IsOpen()) {
        // The job was refused at its header: later blocks go nowhere.
        code = kBadFile;
        m_reason = u"Job refused: the job file is not open.";
    }

    if (code != kOk) {
        Refuse(code == kNoMemory ? u"Job refused: out of memory." : u"Job refused.");
        return FALSE;
    }
    m_jobState = kWriting;
    UpdateJob();
    m_jobState = kWritten;
    UpdateJob();
    // A job file missing bytes must never reach the application as complete.
    if (!WriteJobBytes(held, heldLength) || !WriteJobBytes(rest, restLength)) {
        Refuse(u"Job refused: the job file " + m_filePath + u" cannot be written.");
        return FALSE;
    }
    m_sideFill = 0;
    if (written) *written = length;
    return TRUE;
}

namespace {

// The user's temporary folder as the substitute gives it to a thread acting as that user; the
// thread's own identity is restored afterwards. Empty when there is none.
std::u16string OwnersTempFolder(HANDLE token) {
    HANDLE previous = nullptr;
    OpenThreadToken(GetCurrentThread(), TOKEN_ALL_ACCESS, TRUE, &previous);
    std::u16string folder;
    if (ImpersonateLoggedOnUser(token)) {
        WCHAR buffer[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
        if (length > 0 && length <= MAX_PATH) folder.assign(buffer, length);
    }
    if (previous) {
        ImpersonateLoggedOnUser(previous);
        CloseHandle(previous);
    } else {
        RevertToSelf();
    }
    return folder;
}

}  // namespace

DWORD DocFilePort::CreateOwnersJobFile(const std::u16string& path) {
    const std::u16string owner = GetJobOwner();
    const std::string ownerName = SpoolFile::LinuxPath(owner);
    struct passwd entry;
    struct passwd* found = nullptr;
    char text[4096];
    HANDLE token = nullptr;
    if (owner.empty() || getpwnam_r(ownerName.c_str(), &entry, text, sizeof text, &found) != 0 || !found ||
        !W32OpenUserToken(owner.c_str(), TOKEN_QUERY | TOKEN_DUPLICATE, &token)) {
        m_reason = u"Job refused: its owner \"" + owner + u"\" is not a user of this machine.";
        return kBadFile;
    }
    const std::u16string temp = OwnersTempFolder(token);
    CloseHandle(token);
    if (temp.empty()) {
        m_reason = u"Job refused: the temporary folder of \"" + owner + u"\" is missing or not the user's own.";
        return kBadFile;
    }
    m_ownerUid = found->pw_uid;
    m_ownerGid = found->pw_gid;

    // The file must sit directly in the owner's working folder: a name in the header can then
    // never reach a file of anybody else.
    std::string folder = SpoolFile::LinuxPath(temp);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder += '/';
    folder += SpoolFile::LinuxPath(kWorkingFolder);
    const std::string file = SpoolFile::LinuxPath(path);
    const std::string extension = SpoolFile::LinuxPath(kJobFileExtension);
    const std::string name = file.size() > folder.size() + 1 ? file.substr(folder.size() + 1) : std::string();
    if (name.empty() || file.compare(0, folder.size(), folder) != 0 || file[folder.size()] != '/' ||
        name.find('/') != std::string::npos || name.size() <= extension.size() ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
        m_reason = u"Job refused: the job file " + path + u" is not a \".qmx\" file directly in " +
                   w32utf::Utf8ToUtf16(folder) + u".";
        return kBadFile;
    }
    // The folder is opened once and checked on that descriptor, and the file is made relative to
    // it: a link put in its place between the check and the creation cannot redirect the file.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        m_reason = errno == ENOENT
                       ? u"Job refused: the working folder " + w32utf::Utf8ToUtf16(folder) + u" is missing."
                       : u"Job refused: the working folder " + w32utf::Utf8ToUtf16(folder) + u" is not a folder.";
        return kBadFile;
    }
    struct stat st;
    // Nobody but the owner may change what the folder holds.
    if (::fstat(dir, &st) != 0 || st.st_uid != m_ownerUid || (st.st_mode & 022) != 0) {
        ::close(dir);
        m_reason = u"Job refused: the working folder " + w32utf::Utf8ToUtf16(folder) + u" is not the owner's own.";
        return kBadFile;
    }
    RemoveLeftover(dir, name, path);
    const bool created = m_file->Create(dir, name, path, m_ownerUid, m_ownerGid);
    const DWORD error = GetLastError();
    ::close(dir);
    // The spooler keeps which file this sending made, for a sending of the job after this one
    // that is cut short before the application has the job.
    SpoolFile::Identity made;
    if (created && m_printer && m_file->Identify(&made))
        W32SpoolSetJobFile(m_printer, m_jobId, path.c_str(), made.device, made.inode, made.birth);
    if (!created) {
        m_reason = error == ERROR_FILE_EXISTS ? u"Job refused: the job file " + path + u" already exists."
                                              : u"Job refused: the job file " + path + u" cannot be created.";
        return kBadFile;
    }
    return kOk;
}

void DocFilePort::RemoveLeftover(int folder, const std::string& name, const std::u16string& path) {
    if (!m_printer) return;
    DWORD needed = 0;
    SpoolFile::Identity left;
    if (W32SpoolGetJobFile(m_printer, m_jobId, nullptr, 0, &needed, nullptr, nullptr, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
        return;
    std::u16string recorded(needed, u'\0');
    if (!W32SpoolGetJobFile(m_printer, m_jobId, recorded.data(), needed, &needed, &left.device, &left.inode,
                            &left.birth))
        return;
    recorded.resize(needed - 1);
    // Only the very file an earlier sending of this job made under this name goes; whatever else
    // is there (the owner's own file, a link) stays, and the job is refused as before.
    if (recorded == path) SpoolFile::RemoveIfSame(folder, name, left, m_ownerUid, m_ownerGid);
}

DWORD DocFilePort::ReadHeader() {
    m_headerRead = true;
    const WCHAR* path = m_header->GetFile();
    m_headerSize = m_header->GetHexValue(CQMXPrintHeader::kHeaderSizeKey);
    const bool strip = m_header->GetStripHeader();
    const bool runAsSystem = m_header->GetRunAsSystem();
    const WCHAR* fileReady = m_header->GetValue(u"%%QMXEvtFileReady");
    const DWORD processId = m_header->GetHexValue(u"%%QMXProcessID");

    DWORD code = kOk;
    if (path && path[0]) {
        m_filePath = path;
        m_file = new (std::nothrow) SpoolFile;
        if (!m_file) {
            code = kNoMemory;
            m_reason = u"Job refused: out of memory.";
        } else {
            code = CreateOwnersJobFile(m_filePath);
            if (code == kOk) m_createdPath = m_filePath;
        }
    }
    if (!path || !path[0] || m_headerSize == 0) {
        code = kBadHeader;
        m_reason = m_headerSize == 0 ? u"Job refused: the job header gives no size."
                                     : u"Job refused: the job header names no job file.";
    }

    if (processId) m_processId = processId;
    if (m_header->HasKey(CDakPrintHeaderUtil::KeyName(CDakPrintHeaderUtil::kStripHeader))) m_stripHeader = strip;
    if (m_header->HasKey(CDakPrintHeaderUtil::KeyName(CDakPrintHeaderUtil::kRunAsSystem))) m_runAsSystem = runAsSystem;
    if (fileReady && fileReady[0] && !m_fileReady) m_fileReady = CreateFileReadyEvent(fileReady);
    return code;
}

void DocFilePort::Refuse(const std::u16string& reason) {
    m_refused = true;
    if (m_reason.empty()) m_reason = reason;
    if (m_file) m_file->Close();
    // A job file missing bytes must never reach the application as complete.
    if (!m_createdPath.empty()) SpoolFile::Remove(m_createdPath, m_ownerUid, m_ownerGid);
    m_createdPath.clear();
    MarkJobInError(m_reason);
}

void DocFilePort::LetGoForResend() {
    if (m_file) m_file->Close();
    if (!m_createdPath.empty()) SpoolFile::Remove(m_createdPath, m_ownerUid, m_ownerGid);
    m_createdPath.clear();
    if (m_printer) ClosePrinter(m_printer);
    m_printer = nullptr;
    ReleaseJob();
}

BOOL DocFilePort::EndDoc() {
    if (m_file) {
        m_file->Close();
        delete m_file;
        m_file = nullptr;
    }
    const DWORD status = GetJobStatus();
    if (status & JOB_STATUS_DELETING) return TRUE;
    if (status & JOB_STATUS_RESTART) {
        LetGoForResend();
        return TRUE;
    }
    if (!m_refused && !m_headerRead) {
        Refuse(m_sideFill ? u"Job refused: the job ends inside its job header." : u"Job refused: the job has no job header.");
    }
    if (m_refused) {
        // The job stays in the queue, in error, for its owner to see why and delete it.
        if (m_printer) ClosePrinter(m_printer);
        m_printer = nullptr;
        ReleaseJob();
        return TRUE;
    }
    // Only a job whose file is complete goes to the application.
    if (!m_process && !m_createdPath.empty()) m_process = m_processId ? JoinApp(m_processId) : LaunchApp();
    // A job restarted before the application had it is sent again from its start.
    if (!m_handedOver && (GetJobStatus() & (JOB_STATUS_RESTART | JOB_STATUS_DELETING)) == JOB_STATUS_RESTART) {
        LetGoForResend();
        return TRUE;
    }
    if (m_process && !StatusLoop(m_process)) {
        // The job's status could not be relayed: it stays in the queue, in error, with why. The
        // application has the complete job file; it is no longer this port's to delete.
        MarkJobInError(m_reason);
        if (m_printer) ClosePrinter(m_printer);
        m_printer = nullptr;
        m_createdPath.clear();
        ReleaseJob();
        return TRUE;
    }
    // A restart ended the wait: the application, which sees the job restarted too, is not
    // waited for, and the job is not ended.
    if (m_process && (GetJobStatus() & (JOB_STATUS_RESTART | JOB_STATUS_DELETING)) == JOB_STATUS_RESTART) {
        LetGoForResend();
        return TRUE;
    }
    DocPort::EndDoc();
    // The application has consumed the file; it is no longer this port's to delete.
    m_createdPath.clear();
    ReleaseJob();
    return TRUE;
}

BOOL DocFilePort::FollowJob(LPCWSTR printerName, DWORD jobId, HANDLE process, const BYTE* jobStart, DWORD size) {
    if (m_headerRead || m_file || m_refused) ReleaseJob();
    DocPort::StartDoc(printerName, jobId, 1, nullptr);
    if (!m_header) m_header = new (std::nothrow) CDakPrintHeaderUtil;
    if (m_header && jobStart) m_header->Parse(jobStart, size);
    if (!m_printer || !process || !m_header || m_header->GetState() != CQMXPrintHeader::kComplete) {
        if (m_printer) ClosePrinter(m_printer);
        m_printer = nullptr;
        ReleaseJob();
        return FALSE;
    }
    // The application had the job and its file-ready signal from the port that handed it over;
    // what is left is that port's wait on it.
    m_headerRead = true;
    m_handedOver = true;
    if (!StatusLoop(process)) {
        MarkJobInError(m_reason);
    } else if ((GetJobStatus() & (JOB_STATUS_RESTART | JOB_STATUS_DELETING)) != JOB_STATUS_RESTART) {
        DocPort::EndDoc();
    }
    // A job restarted meanwhile is left for the spooler to send again, as EndDoc leaves it.
    if (m_printer) ClosePrinter(m_printer);
    m_printer = nullptr;
    ReleaseJob();
    return TRUE;
}
