/*
 * Builds and parses the two-line text record that carries a job's status.
 */
#include "monitor/JobStatusMessage.h"

#include "driver/framework/CPtrSettings.h"

// The 18 is the fixed text: 7 for "*JobID:", 9 for the newline and "*Status:", 1 newline, 1 NUL.
std::string JobStatusMessage::Format(std::string_view jobId, std::string_view status) {
    std::string record;
    record.reserve(jobId.size() + status.size() + 18);
    record.append("*JobID:").append(jobId).append("\n*Status:").append(status).append("\n");
    record.push_back('\0');
    return record;
}

// A missing status key leaves status empty, so IsStatusOf rejects the record.
JobStatusMessage JobStatusMessage::Read(const void* data, size_t size) {
    JobStatusMessage message;
    const CPtrSettings lines(data, size);
    if (auto it = lines.find(kJobIdKey); it != lines.end()) message.jobId = it->second;
    if (auto it = lines.find(kStatusKey); it != lines.end()) message.status = it->second;
    return message;
}

bool JobStatusMessage::IsStatusOf(std::u16string_view jobIdText) const {
    return jobId == jobIdText && !status.empty();
}
