// rundll32: runs a library's entry with the rest of the command line. Only the printer set-up
// command is here: "rundll32 printui.dll,PrintUIEntry <arguments>".
#include "platform/sysprogs/PrintUiEntry.h"
#include "win32.h"

#include <cstdio>
#include <string>
#include <vector>

int main() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::u16string> rest;
    for (int i = 2; arguments && i < count; ++i) rest.emplace_back(arguments[i]);
    const std::u16string entry = arguments && count > 1 ? arguments[1] : u"";
    if (arguments) LocalFree(arguments);
    std::u16string folded;
    for (char16_t c : entry) folded += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
    if (folded != u"printui.dll,printuientry") {
        std::fprintf(stderr, "rundll32: only \"printui.dll,PrintUIEntry\" is offered here\n");
        return 1;
    }
    const int result = sysprogs::PrintUIEntry(rest);
    if (result == 2)
        std::fprintf(stderr,
                     "printui: usage: /if /f <INF> /r <port> /m <model> /b <printer> | /dl /n <printer> [/q] | "
                     "/dd /m <driver> [/q] | /o /n <printer>\n");
    return result;
}
