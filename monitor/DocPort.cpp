#include "DocPort.h"

#include "monitor/FileReadyEvent.h"
#include "userenv.h"

#include <cstring>
#include <new>
#include <vector>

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

std::u16string DocPort::GetJobOwner() {
    std::u16string owner;
    ReadJob(&owner, nullptr);
    return owner;
}

void DocPort::DeleteJob() {
    if (m_printer) SetJobW(m_printer, m_jobId, 0, nullptr, JOB_CONTROL_DELETE);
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
        ::unlink(SpoolFile::LinuxPath(m_createdPath).c_str());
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
    // A refused job has left the queue; nothing more of it is written anywhere.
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
    }

    if (code != kOk) {
        m_refused = true;
        DeleteJob();
        return FALSE;
    }
    m_jobState = kWriting;
    UpdateJob();
    m_jobState = kWritten;
    UpdateJob();
    // A job file missing bytes must never reach the application as complete.
    if (!WriteJobBytes(held, heldLength) || !WriteJobBytes(rest, restLength)) {
        m_refused = true;
        DeleteJob();
        return FALSE;
    }
    m_sideFill = 0;
    if (written) *written = length;
    return TRUE;
}

bool DocFilePort::IsOwnersJobFile(const std::u16string& path, uid_t* uid, gid_t* gid) {
    const std::u16string owner = GetJobOwner();
    if (owner.empty()) return false;
    HANDLE token = nullptr;
    if (!W32OpenUserToken(owner.c_str(), TOKEN_QUERY | TOKEN_DUPLICATE, &token)) return false;
    std::u16string temp;
    LPVOID environment = nullptr;
    if (CreateEnvironmentBlock(&environment, token, FALSE)) {
        for (auto* entry = static_cast<const WCHAR*>(environment); *entry; entry += lstrlenW(entry) + 1) {
            const std::u16string_view text(entry);
            if (text.substr(0, 7) == u"TMPDIR=") temp = text.substr(7);
        }
        DestroyEnvironmentBlock(environment);
    }
    CloseHandle(token);
    if (temp.empty()) temp = u"/tmp";

    const std::string ownerName = SpoolFile::LinuxPath(owner);
    struct passwd entry;
    struct passwd* found = nullptr;
    char text[4096];
    if (getpwnam_r(ownerName.c_str(), &entry, text, sizeof text, &found) != 0 || !found) return false;

    // The file must sit directly in the owner's working folder, which must be a real folder of
    // that owner: a name in the header can then never reach a file of anybody else.
    std::string folder = SpoolFile::LinuxPath(temp);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder += '/';
    folder += SpoolFile::LinuxPath(kWorkingFolder);
    const std::string file = SpoolFile::LinuxPath(path);
    if (file.size() <= folder.size() + 1 || file.compare(0, folder.size(), folder) != 0 || file[folder.size()] != '/') {
        return false;
    }
    const std::string name = file.substr(folder.size() + 1);
    const std::string extension = SpoolFile::LinuxPath(kJobFileExtension);
    if (name.find('/') != std::string::npos || name.size() <= extension.size() ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
        return false;
    }
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != found->pw_uid) return false;
    *uid = found->pw_uid;
    *gid = found->pw_gid;
    return true;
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
        uid_t uid = 0;
        gid_t gid = 0;
        m_file = new (std::nothrow) SpoolFile;
        if (!m_file) {
            code = kNoMemory;
        } else if (!IsOwnersJobFile(m_filePath, &uid, &gid) || !m_file->Create(m_filePath, uid, gid)) {
            code = kBadFile;
        } else {
            m_createdPath = m_filePath;
        }
    }
    if (!path || !path[0] || m_headerSize == 0) code = kBadHeader;

    if (processId) m_processId = processId;
    if (m_header->HasKey(CDakPrintHeaderUtil::KeyName(CDakPrintHeaderUtil::kStripHeader))) m_stripHeader = strip;
    if (m_header->HasKey(CDakPrintHeaderUtil::KeyName(CDakPrintHeaderUtil::kRunAsSystem))) m_runAsSystem = runAsSystem;
    if (fileReady && fileReady[0] && !m_fileReady) m_fileReady = CreateFileReadyEvent(fileReady);
    return code;
}

BOOL DocFilePort::EndDoc() {
    if (m_file) {
        m_file->Close();
        delete m_file;
        m_file = nullptr;
    }
    if (GetJobStatus() & JOB_STATUS_DELETING) return TRUE;
    // Only a job whose file is complete goes to the application.
    if (!m_process && !m_createdPath.empty()) {
        if (m_processId) {
            m_process = OpenProcess(SYNCHRONIZE, FALSE, m_processId);
        } else {
            m_process = LaunchApp();
        }
    }
    if (m_process) StatusLoop(m_process);
    DocPort::EndDoc();
    // The application has consumed the file; it is no longer this port's to delete.
    m_createdPath.clear();
    ReleaseJob();
    return TRUE;
}
