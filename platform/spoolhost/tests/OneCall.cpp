// w32test_call hive KEY | printer NAME [SECONDS]: one call of a new process on the machine root, on
// the machine hive (opening a key of HKEY_LOCAL_MACHINE) or on the spooler's database (opening a
// printer). Prints "error N", N the call's error (0 when it worked); exit code 0 when it worked,
// 1 when not. With SECONDS, the call is made over and over for that long, as a long-lived caller
// in a loop makes it; then it prints "calls C, failed F, error N" (N the last call's error), and
// its exit code is 0 only when every call worked.
// w32test_call refusal: what W32MachineRootRefusalW answers before any use of the machine root, as
// one line ("" when it answers nothing); exit code 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TestText.h"
#include "w32machineroot.h"
#include "win32.h"
#include "winspool.h"

namespace {

DWORD Call(bool hive, std::u16string name) {
    if (hive) {
        HKEY key = nullptr;
        const DWORD error = static_cast<DWORD>(RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &key));
        if (error == ERROR_SUCCESS) RegCloseKey(key);
        return error;
    }
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name.data(), &printer, nullptr)) return GetLastError();
    ClosePrinter(printer);
    return ERROR_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "refusal") == 0) {
        std::u16string text(W32MachineRootRefusalW(nullptr, 0), u'\0');
        const DWORD length = W32MachineRootRefusalW(text.data(), static_cast<DWORD>(text.size()));
        text.resize(length < text.size() ? length : 0);
        std::printf("%s\n", w32test::ToUtf8(text).c_str());
        return 0;
    }
    if ((argc != 3 && argc != 4) || (std::strcmp(argv[1], "hive") != 0 && std::strcmp(argv[1], "printer") != 0)) {
        std::fprintf(stderr, "usage: w32test_call hive KEY | printer NAME [SECONDS] | refusal\n");
        return 64;
    }
    const bool hive = std::strcmp(argv[1], "hive") == 0;
    const std::u16string name = w32test::FromUtf8(argv[2]);
    if (argc == 3) {
        const DWORD error = Call(hive, name);
        std::printf("error %u\n", static_cast<unsigned>(error));
        return error == ERROR_SUCCESS ? 0 : 1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    unsigned long calls = 0, failed = 0;
    DWORD error = ERROR_SUCCESS;
    while (std::chrono::steady_clock::now() < end) {
        error = Call(hive, name);
        ++calls;
        failed += error != ERROR_SUCCESS;
    }
    std::printf("calls %lu, failed %lu, error %u\n", calls, failed, static_cast<unsigned>(error));
    return failed == 0 ? 0 : 1;
}
