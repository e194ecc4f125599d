// The job status record that QMXPrint writes into the status buffer and the monitor shows.
#pragma once

#include "win32.h"

#include <cstddef>
#include <string>
#include <string_view>

// A status record is the UTF-8 text "*JobID:<id>\n*Status:<text>\n" followed by one NUL, the
// whole content of the status buffer. The monitor reads it as key and value lines; a status
// text must therefore hold no line break.
struct JobStatusMessage {
    static constexpr const WCHAR* kJobIdKey = u"*JobID";
    static constexpr const WCHAR* kStatusKey = u"*Status";

    // The spooler job id in decimal, and the status text; empty when the record lacks them.
    std::u16string jobId;
    std::u16string status;

    // The record's bytes for a job id and a status text (UTF-8): its data() and size() are
    // what goes into the buffer, the terminating NUL included.
    static std::string Format(std::string_view jobId, std::string_view status);

    // Reads a record from the bytes of a status buffer (the zero fill after it ends it).
    static JobStatusMessage Read(const void* data, size_t size);

    // True when the record is a status of the given job: its job id equals jobId and its
    // status text is not empty. This is what the monitor shows on its port.
    bool IsStatusOf(std::u16string_view jobIdText) const;
};
