// resdrop: writes the interpreter's start-up files it carries into the folder its command line
// names ("-d <folder>" or "-unzipDir <folder>"). It shows nothing and makes no folder.
#include "Extract.h"
#include "win32.h"
#include "platform/utf/Utf.h"

#include <string>
#include <vector>

namespace {

// The raw command line after the program's name, as Windows hands it to WinMain.
std::string ArgumentText()
{
    const std::u16string line = GetCommandLineW();
    size_t at = 0;
    if (!line.empty() && line[0] == u'"') {
        const size_t close = line.find(u'"', 1);
        at = close == std::u16string::npos ? line.size() : close + 1;
    } else {
        while (at < line.size() && line[at] != u' ' && line[at] != u'\t') {
            ++at;
        }
    }
    while (at < line.size() && (line[at] == u' ' || line[at] == u'\t')) {
        ++at;
    }
    const std::u16string rest = line.substr(at);
    return w32utf::Utf16ToUtf8(rest);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int)
{
    std::vector<std::string> tokens;
    if (const int refused = SplitResdropLine(lpCmdLine ? lpCmdLine : "", &tokens)) {
        return refused;
    }
    std::vector<char*> entries;
    for (auto& token : tokens) {
        entries.push_back(token.data());
    }
    return ExtractMain(static_cast<int>(entries.size()), entries.data());
}

int main()
{
    std::string line = ArgumentText();
    // 513 and 514 do not fit the byte a Linux exit code keeps; ExitProcess hands them on whole.
    ExitProcess(static_cast<UINT>(WinMain(nullptr, nullptr, line.data(), 0)));
}
