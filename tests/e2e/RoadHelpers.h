// Small helpers the end-to-end print roads share: text for the substitute's wide calls, the test
// user's temporary folder, waiting for a condition, and whether a job is still queued.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/OwnTempFolder.h"
#include "win32.h"

namespace RoadHelpers {

inline std::u16string Wide(const std::string& s) {
    std::u16string out;
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    out.resize(size_t(n > 0 ? n : 0));
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}

using TestSupport::OwnTempFolder;

template <class F>
bool Eventually(F done, std::chrono::seconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

inline bool JobInQueue(const std::u16string& printer, DWORD job) {
    std::u16string name = printer;
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return false;
    DWORD needed = 0;
    GetJobW(h, job, 1, nullptr, 0, &needed);
    const bool present = GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    ClosePrinter(h);
    return present;
}

}  // namespace RoadHelpers
