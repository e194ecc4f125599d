// libFuzzer entry of the job header reader: any block of job bytes must parse into one of the
// three states without a crash, a leak, undefined behaviour or a read outside the block. The
// accessors then read whatever the lines stored, and a complete header must write out into a
// block that parses complete again.
#include "CDakPrintHeaderUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A block at its exact size, so that a read beyond it is caught.
    CDakPrintHeaderUtil header;
    header.Parse(data, static_cast<DWORD>(size));
    const int state = header.GetState();
    if (state != CQMXPrintHeader::kComplete && state != CQMXPrintHeader::kInvalid &&
        state != CQMXPrintHeader::kIncomplete)
        std::abort();

    for (int key = 0; key < CDakPrintHeaderUtil::kKeyCount; ++key)
        header.GetHexValue(CDakPrintHeaderUtil::KeyName(key));
    header.GetStripHeader();
    header.GetRunAsSystem();
    header.GetProcessWait();
    header.GetJobId();
    header.GetFile();
    header.GetLaunchDir();
    // The arguments as the port monitor walks them: up to the count or the first gap.
    const DWORD argc = header.GetArgc();
    for (DWORD n = 0; n < argc && header.GetArg(n); ++n) {
    }

    if (state == CQMXPrintHeader::kComplete) {
        const DWORD measured = header.Write(nullptr, 0);
        if (measured == 0)
            std::abort();
        std::string written(measured, '\0');
        if (header.Write(written.data(), measured) != measured || written.back() != '\0')
            std::abort();
        written.pop_back();
        CQMXPrintHeader again;
        again.Parse(written.data(), static_cast<DWORD>(written.size()));
        if (again.GetState() != CQMXPrintHeader::kComplete)
            std::abort();
    }
    return 0;
}
