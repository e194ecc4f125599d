// w32rc: compiles a resource script (.rc) into a C++ source holding the module's resource table.
//   w32rc [-I dir]... -o output.cpp [-d output.d] script.rc
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Parser.h"
#include "Preprocessor.h"
#include "ResourceSet.h"
#include "Writer.h"

namespace {

// Resources without a LANGUAGE statement get rc's default language, US English.
const uint16_t kDefaultLanguage = 0x0409;

int Usage() {
    std::cerr << "usage: w32rc [-I dir]... -o output.cpp [-d depfile] script.rc\n";
    return 2;
}

// Replaces path only when the whole text could be written, so that a failed run leaves no
// half-written output that the build would take as up to date.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!(out << text) || !out.flush()) return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> includes;
    std::string output, depfile, script;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const std::string& flag) -> std::string {
            if (a.size() > flag.size()) return a.substr(flag.size());
            if (i + 1 < argc) return argv[++i];
            return {};
        };
        if (a.rfind("-I", 0) == 0)
            includes.push_back(value("-I"));
        else if (a == "-o")
            output = value("-o");
        else if (a == "-d")
            depfile = value("-d");
        else if (!a.empty() && a[0] == '-')
            return Usage();
        else if (script.empty())
            script = a;
        else
            return Usage();
    }
    if (script.empty() || output.empty()) return Usage();

    try {
        w32rc::Preprocessor pp(includes);
        std::vector<w32rc::Token> tokens = pp.Run(script);
        w32rc::ResourceSet set;
        w32rc::Parser parser(pp, set, kDefaultLanguage);
        parser.Parse(tokens);

        std::ostringstream source;
        w32rc::WriteTableSource(set.Finish(), script, source);
        if (!WriteFileAtomically(output, source.str())) {
            std::cerr << "w32rc: cannot write " << output << "\n";
            return 1;
        }
        if (!depfile.empty()) {
            std::vector<std::string> inputs = pp.FilesRead();
            inputs.insert(inputs.end(), parser.FilesNamed().begin(), parser.FilesNamed().end());
            std::ostringstream deps;
            w32rc::WriteDepFile(output, inputs, deps);
            if (!WriteFileAtomically(depfile, deps.str())) {
                std::cerr << "w32rc: cannot write " << depfile << "\n";
                return 1;
            }
        }
    } catch (const w32rc::CompileError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
