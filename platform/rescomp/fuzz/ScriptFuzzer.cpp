// libFuzzer entry of the resource compiler's front end: any script text, preprocessed, parsed
// and written out as a table source, must either compile or stop with a CompileError, never
// crash, leak, meet undefined behaviour or run without bound. The script lies in a private empty
// folder, so that the files it names are not found.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "Parser.h"
#include "Preprocessor.h"
#include "ResourceSet.h"
#include "Writer.h"

namespace {

std::filesystem::path g_folder;

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (std::filesystem::temp_directory_path() / "w32rc-fuzz.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    g_folder = pattern;
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);
    try {
        w32rc::Preprocessor pp({});
        const std::vector<w32rc::Token> tokens = pp.RunText(script, (g_folder / "fuzz.rc").string());
        w32rc::ResourceSet set;
        w32rc::Parser parser(pp, set, 0x0409);
        parser.Parse(tokens);
        std::ostringstream source;
        w32rc::WriteTableSource(set.Finish(), "fuzz.rc", source);
    } catch (const w32rc::CompileError&) {
    }
    return 0;
}
