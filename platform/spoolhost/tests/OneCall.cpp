// w32test_call hive KEY | printer NAME: one call of a new process on the machine root, on the
// machine hive (opening a key of HKEY_LOCAL_MACHINE) or on the spooler's database (opening a
// printer). Prints "error N", N the call's error (0 when it worked); exit code 0 when it worked,
// 1 when not.
#include <cstdio>
#include <cstring>

#include "TestText.h"
#include "win32.h"
#include "winspool.h"

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "hive") != 0 && std::strcmp(argv[1], "printer") != 0)) {
        std::fprintf(stderr, "usage: w32test_call hive KEY | printer NAME\n");
        return 64;
    }
    std::u16string name = w32test::FromUtf8(argv[2]);
    DWORD error = ERROR_SUCCESS;
    if (std::strcmp(argv[1], "hive") == 0) {
        HKEY key = nullptr;
        error = static_cast<DWORD>(RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &key));
        if (error == ERROR_SUCCESS) RegCloseKey(key);
    } else {
        HANDLE printer = nullptr;
        if (OpenPrinterW(name.data(), &printer, nullptr))
            ClosePrinter(printer);
        else
            error = GetLastError();
    }
    std::printf("error %u\n", static_cast<unsigned>(error));
    return error == ERROR_SUCCESS ? 0 : 1;
}
