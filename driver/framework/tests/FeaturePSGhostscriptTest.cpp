// The PostScript that option and range keys write, run by a real interpreter: Ghostscript reads
// escaped strings back to their bytes, range and scale blocks define the values their keys hold,
// and the set-up code of every option of real PPDs (Debian's openprinting-ppds sample and
// Ghostscript's own PPDs), spliced into a job as a driver does, runs through to the job's end.
// The option code is also compared with the code libcups reads for the same choice.
#include "FeaturePS.h"
#include "KeyOptRecords.h"
#include "PPDTestUtil.h"
#include "tests/support/Hex.h"
#include "tests/support/PpdSample.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using keytest::TestState;
using keytest::WideText;
using TestSupport::ToHex;

constexpr const char* kGhostscript = "/usr/bin/gs";

struct GsResult {
    int status = -1;     // exit status, -1 when it did not end by itself
    std::string output;  // standard output and error together
};

// Runs a job through Ghostscript on the null device; the run is bounded by timeout(1), which
// kills it when it hangs.
GsResult RunGhostscript(const std::string& job) {
    GsResult result;
    const std::string command = std::string("timeout -k 5 120 ") + kGhostscript +
                                " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage '" + job + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        result.output.append(chunk, n);
    const int status = ::pclose(pipe);
    if (status != -1 && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

bool HaveGhostscript() {
    return ::access(kGhostscript, X_OK) == 0;
}

// Ghostscript reads every escaped string back to the bytes it was made from, alone and as the
// escaped value of a tag.
TEST(FeaturePSGhostscript, EscapedStringsReadBackToTheirBytes) {
    if (!HaveGhostscript())
        GTEST_SKIP() << "Ghostscript is not installed";
    std::string everyByte;
    for (int c = 1; c < 256; ++c)
        everyByte += char(c);
    const std::vector<std::string> values = {
        "(a)", "(((", ")", "\\", "\\)", "100%", "%%EndFeature", "line\r\nbreak", "\t\x7F\x80\xFF", everyByte,
    };
    ppdtest::TextFolder folder;
    std::string job = "/out (%stdout) (w) file def\n";
    std::string expected;
    for (const std::string& value : values) {
        std::vector<char> escaped(EscapePSString(value.c_str(), nullptr, 0));
        ASSERT_EQ(EscapePSString(value.c_str(), escaped.data(), DWORD(escaped.size())), escaped.size());
        job += "out (" + std::string(escaped.data()) + ") writehexstring out (\\n) writestring\n";
        const char* templ = "out (<*Value>) writehexstring out (\\n) writestring";
        std::vector<char> code(ReplaceTags(nullptr, "*Value", value.c_str(), templ, nullptr, 0, true));
        ASSERT_GT(ReplaceTags(nullptr, "*Value", value.c_str(), templ, code.data(), DWORD(code.size()), true), 0u);
        job += std::string(code.data()) + "\n";
        expected += ToHex(value, "") + "\n" + ToHex(value, "") + "\n";
    }
    const GsResult gs = RunGhostscript(folder.Write("escape.ps", job));
    EXPECT_EQ(gs.status, 0);
    EXPECT_EQ(gs.output, expected);
}

// Range, scale and copies keys of a PPD's extension text: their blocks, spliced into a job
// without protection, run cleanly and define the values the keys hold.
TEST(FeaturePSGhostscript, RangeBlocksDefineTheKeysValues) {
    if (!HaveGhostscript())
        GTEST_SKIP() << "Ghostscript is not installed";
    ppdtest::TextFolder folder;
    const std::string extension = folder.Write(
        "ranges.ppd",
        "*%Range *NXScale/Scale: (25;400;100;150;1):\"<< /NXScaleValue <*NXScale> >> userdict copy pop\"\n"
        "*%Range *NXBookMargin/Margin: (0;40;0;20;1):\"userdict /NXMargin <*NXBookMargin> put\"\n"
        "*%FloatRange *NXGutter/Gutter: (0;100;0;12.5;1):\"userdict /NXGutter <*NXGutter> put\"\n"
        "*%Range *NXBlank/Blank: (0;10;0;5;1):\"\"\n"
        "*%Range *NX_NUMCOPIES/Copies: (1;999;1;1;1):\"\"\n");

    TestState t;
    ASSERT_EQ(keytest::LoadState(t, WideText(PPD_FIXTURE_MODEL_DIR "/fixture.ppd"), WideText(extension)), 1);
    // The copy count comes from the current "*num copies" setting.
    t.state.GetCurrent()->Set(std::make_unique<CKeyRangeSetting>(t.WellKnown(5132), -1, 0, 1, 999, 3).get());
    // A margin set past its maximum is held at it.
    auto* margin = dynamic_cast<CKeyRangeSetting*>(t.state.GetCurrent()->Find(t.Slot(u"*NXBookMargin")));
    ASSERT_NE(margin, nullptr);
    ASSERT_EQ(margin->SetText(&t.soup, t.state.GetKeyDefinitions(), nullptr, u"80"), 1);

    std::string job;
    int blocks = 0;
    for (auto at = t.state.GetCurrent()->Begin(); at != t.state.GetCurrent()->End(); ++at) {
        const auto* key = dynamic_cast<const CKeyRangeSetting*>(t.state.GetCurrent()->At(at));
        if (!key)
            continue;
        const DWORD need = key->GetSetupCodeA(&t.state, nullptr, 0);
        ASSERT_GT(need, 0u);
        std::vector<char> code(need);
        ASSERT_GT(key->GetSetupCodeA(&t.state, code.data(), need), 0u);
        job += code.data();
        ++blocks;
    }
    EXPECT_EQ(blocks, 6);
    EXPECT_NE(job.find("%%BeginNonPPDFeature: NumCopies 3\r\n"), std::string::npos) << job;
    EXPECT_NE(job.find("%%BeginFeature: *NXBlank 5\r\n  %%EmptyOption\r\n"), std::string::npos) << job;
    job += "NXScaleValue == NXMargin == NXGutter ==\n";
    const GsResult gs = RunGhostscript(folder.Write("ranges.ps", job));
    EXPECT_EQ(gs.status, 0) << job;
    EXPECT_EQ(gs.output, "1.5\n40\n12.5\n") << job;
}

std::string UnixLineEnds(std::string text) {
    for (size_t at = 0; (at = text.find('\r', at)) != std::string::npos;) {
        if (at + 1 < text.size() && text[at + 1] == '\n')
            text.erase(at, 1);
        else
            text[at] = '\n';
    }
    return text;
}

// The set-up code of one option key with one option selected, narrow; empty when there is none.
std::string SetupCode(TestState& t, SoupSlotID key, SoupSlotID option) {
    const CKeyOptSetting setting(key, option);
    const DWORD need = setting.GetSetupCodeA(&t.state, nullptr, 0);
    if (need == 0)
        return {};
    std::vector<char> code(need);
    EXPECT_EQ(setting.GetSetupCodeA(&t.state, code.data(), need), need);
    return std::string(code.data());
}

// Runs the jobs on a few Ghostscripts at once; the results in the jobs' order.
std::vector<GsResult> RunGhostscripts(const std::vector<std::string>& jobs) {
    std::vector<GsResult> results(jobs.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned i = 0; i < count; ++i) {
        workers.emplace_back([&] {
            for (size_t at; (at = next++) < jobs.size();)
                results[at] = RunGhostscript(jobs[at]);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    return results;
}

// Each feature runs from a string, so that code that does not even scan (a fault of some PPDs)
// stops only its own feature; the operand stack is emptied between features. A feature that
// stops prints its error.
std::string FeatureLine(const std::string& string, const std::string& name) {
    return string + " cvx stopped { (failed: ) print $error /errorname get =only ( " + name + ") = } if clear\n";
}

std::string Hex(const char* bytes) {
    return "<" + ToHex(bytes, "") + ">";
}

// Every option's set-up code of real PPDs agrees with the code libcups reads for it, and wrapped
// in its feature block it runs in Ghostscript exactly as the PPD's own code does: each job of our
// blocks gives the same output as the job of libcups' code, and both run to their end. (Code
// that stops in Ghostscript uses a printer's own operators, as on the printer.)
TEST(FeaturePSGhostscript, RealPpdOptionCodeRunsAndAgreesWithLibcups) {
    if (!HaveGhostscript())
        GTEST_SKIP() << "Ghostscript is not installed";
    const std::vector<std::string> paths = TestSupport::RealPpds();
    if (paths.empty())
        GTEST_SKIP() << "neither openprinting-ppds nor Ghostscript's PPDs are installed";
    ppdtest::TextFolder folder;
    std::vector<std::string> jobs;  // per PPD: our blocks, then libcups' code
    std::vector<std::string> names;
    size_t features = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        TestState t;
        if (keytest::LoadState(t, WideText(path)) == 0)
            continue;  // a PPD the reader refuses (see the PPD reading tests)
        ppd_file_t* ppd = ppdOpenFile(path.c_str());
        ASSERT_NE(ppd, nullptr);

        std::string ours = "%!PS-Adobe-3.0\n%%BeginSetup\n";
        std::string theirs = ours;
        for (ppd_option_t* option = ppdFirstOption(ppd); option; option = ppdNextOption(ppd)) {
            const std::string keyword = std::string("*") + option->keyword;
            const SoupSlotID key = t.soup.FindOrAdd(WideText(keyword));
            // JCL is not PostScript (and libcups decodes its hexadecimal substrings); features
            // that only libcups makes, or that it reads from "*%" lines, have no key here.
            if (option->section == PPD_ORDER_JCL || !t.state.GetKeyDefinitions()->Find(key))
                continue;
            for (int i = 0; i < option->num_choices; ++i) {
                const ppd_choice_t& choice = option->choices[i];
                const SoupSlotID slot = t.soup.FindOrAdd(WideText(choice.choice));
                if (!t.state.GetKeyDefinitions()->FindOption(key, slot))
                    continue;  // a custom choice, which the PPD writes under a keyword of its own
                const std::string code = SetupCode(t, key, slot);
                // libcups turns the line ends inside a value into LF.
                EXPECT_EQ(UnixLineEnds(code), choice.code ? choice.code : "") << keyword << " " << choice.choice;
                // Custom options expect their parameters on the stack.
                if (code.empty() || keyword.starts_with("*Custom"))
                    continue;
                std::vector<char> block(
                    WriteFeature(nullptr, keyword.c_str(), choice.choice, code.c_str(), nullptr, 0));
                ASSERT_GT(WriteFeature(nullptr, keyword.c_str(), choice.choice, code.c_str(), block.data(),
                                       DWORD(block.size())),
                          0u);
                std::vector<char> escaped(EscapePSString(block.data(), nullptr, 0));
                EscapePSString(block.data(), escaped.data(), DWORD(escaped.size()));
                const std::string name = keyword.substr(1) + " " + choice.choice;
                ours += FeatureLine("(" + std::string(escaped.data()) + ")", name);
                theirs += FeatureLine(Hex(choice.code), name);
                ++features;
            }
        }
        ppdClose(ppd);
        for (std::string* job : {&ours, &theirs}) {
            *job += "%%EndSetup\n(end of job) =\n";
            jobs.push_back(folder.Write(std::to_string(jobs.size()) + ".ps", *job));
            names.push_back(path);
        }
    }
    const std::vector<GsResult> results = RunGhostscripts(jobs);
    size_t stopped = 0;
    for (size_t i = 0; i + 1 < results.size(); i += 2) {
        SCOPED_TRACE(names[i]);
        const GsResult& ours = results[i];
        EXPECT_EQ(ours.status, 0) << ours.output;
        EXPECT_TRUE(ours.output.ends_with("end of job\n")) << ours.output;
        EXPECT_EQ(ours.output, results[i + 1].output);
        std::istringstream lines(ours.output);
        for (std::string line; std::getline(lines, line);)
            stopped += line.starts_with("failed: ");
    }
    std::cout << "[ features ] " << features << " option blocks run, " << stopped
              << " stopped on printer-specific operators\n";
    EXPECT_GT(features, 0u);
}

}  // namespace

#pragma GCC diagnostic pop
