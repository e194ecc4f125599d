// The queue view of w32printui and of the printer set-up command's "/o" form.
#include "platform/printui/QueueView.h"

#include "win32.h"
#include "winspool.h"
#include "platform/utf/Utf.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The status column: the job's own status text when it has one, else its status bits.
std::string StatusText(const JOB_INFO_1W& job) {
    if (job.pStatus && *job.pStatus) return w32utf::Utf16ToUtf8(job.pStatus);
    static const struct {
        DWORD bit;
        const char* text;
    } kBits[] = {
        {JOB_STATUS_PAUSED, "Paused"},
        {JOB_STATUS_ERROR, "Error"},
        {JOB_STATUS_DELETING, "Deleting"},
        {JOB_STATUS_SPOOLING, "Spooling"},
        {JOB_STATUS_PRINTING, "Printing"},
        {JOB_STATUS_OFFLINE, "Offline"},
        {JOB_STATUS_PAPEROUT, "Paper out"},
        {JOB_STATUS_PRINTED, "Printed"},
        {JOB_STATUS_DELETED, "Deleted"},
        {JOB_STATUS_BLOCKED_DEVQ, "Blocked"},
        {JOB_STATUS_USER_INTERVENTION, "User intervention required"},
        {JOB_STATUS_RESTART, "Restarting"},
        {JOB_STATUS_COMPLETE, "Complete"},
    };
    std::string text;
    for (const auto& b : kBits) {
        if (!(job.Status & b.bit)) continue;
        if (!text.empty()) text += " - ";
        text += b.text;
    }
    return text;
}

std::string PagesText(const JOB_INFO_1W& job) {
    if (job.PagesPrinted == 0) return std::to_string(job.TotalPages);
    return std::to_string(job.PagesPrinted) + " of " + std::to_string(job.TotalPages);
}

}  // namespace

namespace printui {

int ShowQueue(const char* name) {
    // Only a plain printer name: the spooler gives names with a comma or a backslash other
    // meanings (the print server, configuration handles), and those are no queue.
    std::u16string printerName = w32utf::Utf8ToUtf16(name);
    HANDLE printer = nullptr;
    if (printerName.empty() || printerName.find_first_of(u",\\") != std::u16string::npos ||
        !OpenPrinterW(printerName.data(), &printer, nullptr)) {
        std::fprintf(stderr, "w32printui: there is no printer named \"%s\"\n", name);
        return 1;
    }

    DWORD needed = 0, count = 0;
    std::vector<BYTE> buffer;
    BOOL listed = FALSE;
    // The queue may grow between the size query and the read.
    for (int attempt = 0; attempt < 5 && !listed; ++attempt) {
        listed = EnumJobsW(printer, 0, 0xFFFFFFFFu, 1, buffer.empty() ? nullptr : buffer.data(),
                           static_cast<DWORD>(buffer.size()), &needed, &count);
        if (!listed && GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        // An empty queue needs no bytes, but the call still wants a buffer.
        if (!listed) buffer.assign(needed ? needed : 1, 0);
    }
    if (!listed) {
        std::fprintf(stderr, "w32printui: the queue of \"%s\" cannot be read (error %u)\n", name,
                     static_cast<unsigned>(GetLastError()));
        ClosePrinter(printer);
        return 1;
    }

    std::printf("Printer: %s\n", name);
    std::printf("Id\tDocument\tOwner\tStatus\tPages\n");
    for (DWORD i = 0; i < count; ++i) {
        JOB_INFO_1W job;
        std::memcpy(&job, buffer.data() + i * sizeof job, sizeof job);
        std::printf("%u\t%s\t%s\t%s\t%s\n", static_cast<unsigned>(job.JobId),
                    w32utf::Utf16ToUtf8(job.pDocument).c_str(), w32utf::Utf16ToUtf8(job.pUserName).c_str(),
                    StatusText(job).c_str(), PagesText(job).c_str());
    }
    std::printf("%u document(s) in queue\n", static_cast<unsigned>(count));
    ClosePrinter(printer);
    return 0;
}

}  // namespace printui
