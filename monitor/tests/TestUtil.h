// What the monitor's tests do alike: wait for a condition, read a file whole, show a wide text, and
// put a printer on a port of the built monitor.
#pragma once

#include "win32.h"
#include "winspool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace monitortest {

// Polls done until it holds or ms milliseconds have passed; its last answer.
inline bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A wide text for messages and comparisons: ASCII as it is, anything else as '?'.
inline std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Registers the monitor module (once per machine root), adds the port through the monitor's
// configuration channel and a printer on it (each kept when there), and opens the printer into
// *queue. A step that fails is a fatal failure of the test.
inline void AddMonitorPrinter(const std::u16string& module, const char16_t* port, const char16_t* printer,
                              HANDLE* queue) {
    std::u16string name = u"CorvaniMobileMon";
    std::u16string dll = module;
    MONITOR_INFO_2W info{name.data(), nullptr, dll.data()};
    if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) {
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_MONITOR_ALREADY_INSTALLED));
    }
    std::u16string object = u",XcvMonitor CorvaniMobileMon";
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE xcv = nullptr;
    ASSERT_TRUE(OpenPrinterW(object.data(), &xcv, &defaults));
    std::u16string portName = port;
    DWORD needed = 0, status = 0;
    XcvDataW(xcv, u"AddPort", reinterpret_cast<PBYTE>(portName.data()),
             static_cast<DWORD>((portName.size() + 1) * sizeof(WCHAR)), nullptr, 0, &needed, &status);
    ClosePrinter(xcv);
    if (!W32SpoolAddPrinter(printer, port, u"Driver")) {
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_ALREADY_EXISTS));
    }
    std::u16string printerName = printer;
    ASSERT_TRUE(OpenPrinterW(printerName.data(), queue, nullptr));
}

}  // namespace monitortest
