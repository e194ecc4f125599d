// w32test_call hive KEY | printer NAME | package NAME[,NAME...] [SECONDS]: one call of a new process
// on the machine root, on the machine hive (opening a key of HKEY_LOCAL_MACHINE) or on the spooler's
// database (opening a printer), or on a package file (opening it as code root copies, by each name
// in turn). Prints "error N", N the call's error (0 when it worked); exit code 0 when it worked, 1
// when not. With SECONDS, the call is made over and over for that long, as a long-lived caller in a
// loop makes it; then it prints "calls C, failed F, error N" (N the last call's error), and its exit
// code is 0 only when every call worked.
// w32test_call refusal: what W32MachineRootRefusalW answers before any use of the machine root, as
// one line ("" when it answers nothing); exit code 0.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TestText.h"
#include "w32machineroot.h"
#include "w32package.h"
#include "win32.h"
#include "winspool.h"

namespace {

enum class Kind { kHive, kPrinter, kPackage };

DWORD Call(Kind kind, std::u16string name) {
    if (kind == Kind::kHive) {
        HKEY key = nullptr;
        const DWORD error = static_cast<DWORD>(RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &key));
        if (error == ERROR_SUCCESS) RegCloseKey(key);
        return error;
    }
    if (kind == Kind::kPackage) {
        const int fd = W32OpenPackageFileW(name.c_str(), u"the package file");
        if (fd < 0) return GetLastError();
        ::close(fd);
        return ERROR_SUCCESS;
    }
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name.data(), &printer, nullptr)) return GetLastError();
    ClosePrinter(printer);
    return ERROR_SUCCESS;
}

// The names of a package call, separated by ','; one name for the others.
std::vector<std::u16string> Names(Kind kind, const std::string& given) {
    std::vector<std::u16string> names;
    for (size_t at = 0; at <= given.size();) {
        size_t end = kind == Kind::kPackage ? given.find(',', at) : std::string::npos;
        if (end == std::string::npos) end = given.size();
        names.push_back(w32test::FromUtf8(given.substr(at, end - at)));
        at = end + 1;
    }
    return names;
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
    const char* const kinds[] = {"hive", "printer", "package"};
    int kind = 0;
    if (argc == 3 || argc == 4)
        while (kind < 3 && std::strcmp(argv[1], kinds[kind]) != 0) ++kind;
    if ((argc != 3 && argc != 4) || kind == 3) {
        std::fprintf(stderr, "usage: w32test_call hive KEY | printer NAME | package NAME[,NAME...] [SECONDS] | refusal\n");
        return 64;
    }
    const std::vector<std::u16string> names = Names(static_cast<Kind>(kind), argv[2]);
    if (argc == 3) {
        const DWORD error = Call(static_cast<Kind>(kind), names[0]);
        std::printf("error %u\n", static_cast<unsigned>(error));
        return error == ERROR_SUCCESS ? 0 : 1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    unsigned long calls = 0, failed = 0;
    DWORD error = ERROR_SUCCESS;
    while (std::chrono::steady_clock::now() < end) {
        error = Call(static_cast<Kind>(kind), names[calls % names.size()]);
        ++calls;
        failed += error != ERROR_SUCCESS;
    }
    std::printf("calls %lu, failed %lu, error %u\n", calls, failed, static_cast<unsigned>(error));
    return failed == 0 ? 0 : 1;
}
