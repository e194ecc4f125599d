#include "shellapi.h"

#include "process.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace w32::kern {

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
    std::vector<std::u16string> args;
    if (line.empty()) return args;
    size_t i = 0;
    const size_t n = line.size();

    // The program name: a path, so backslashes are plain characters here.
    std::u16string program;
    if (line[0] == u'"') {
        for (i = 1; i < n && line[i] != u'"'; ++i) program += line[i];
        if (i < n) ++i;
    } else {
        for (; i < n && line[i] > u' '; ++i) program += line[i];
    }
    args.push_back(std::move(program));

    for (;;) {
        while (i < n && (line[i] == u' ' || line[i] == u'\t')) ++i;
        if (i >= n) break;
        std::u16string arg;
        bool quoted = false;
        while (i < n) {
            char16_t c = line[i];
            if (!quoted && (c == u' ' || c == u'\t')) break;
            if (c == u'\\') {
                size_t run = 0;
                while (i < n && line[i] == u'\\') {
                    ++run;
                    ++i;
                }
                if (i < n && line[i] == u'"') {
                    arg.append(run / 2, u'\\');
                    if (run % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg.append(run, u'\\');
                }
            } else if (c == u'"') {
                if (quoted && i + 1 < n && line[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                    quoted = false;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

}  // namespace w32::kern

extern "C" LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
    if (!pNumArgs) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::u16string> args;
    if (lpCmdLine && *lpCmdLine) {
        args = w32::kern::SplitCommandLine(std::u16string_view(lpCmdLine, w32::WLen(lpCmdLine)));
    } else {
        char self[4096];
        ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
        args.push_back(w32::FromUtf8(std::string_view(self, len > 0 ? static_cast<size_t>(len) : 0)));
    }
    // One block: the pointer array (null-ended) followed by the texts.
    size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
    for (const auto& a : args) bytes += (a.size() + 1) * sizeof(WCHAR);
    auto* block = static_cast<LPWSTR*>(std::malloc(bytes));
    if (!block) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* text = reinterpret_cast<WCHAR*>(block + args.size() + 1);
    for (size_t k = 0; k < args.size(); ++k) {
        block[k] = text;
        std::memcpy(text, args[k].c_str(), (args[k].size() + 1) * sizeof(WCHAR));
        text += args[k].size() + 1;
    }
    block[args.size()] = nullptr;
    *pNumArgs = static_cast<int>(args.size());
    return block;
}
