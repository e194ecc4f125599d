// Why a model's build failed: the step, and in words where (the text and line of a statement
// that did not read); a later build that succeeds clears it.
#include "driver/framework/CfgSettings.h"
#include "PPDTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using ppdtest::Wide;

// A statement that does not read and that a UI feature needs: a feature cannot be offered
// without its opening, so the build fails (a broken statement elsewhere is only skipped).
const std::string kBadLine = "*OpenUI *Duplex: \"PickOne\" trailing";

// A model over a PPD file and, when one is named, an extension text that is a file as well.
struct FileModel {
    FileModel(const std::string& ppd, const std::string& extension) : cacheFile(nullptr) {
        cacheFile.Init(Wide(ppd + ".PBJ").c_str());
        model = std::make_unique<CfgSettings>(Wide(ppd).c_str(), &prototype, &cacheFile,
                                              extension.empty() ? nullptr : Wide(extension).c_str(),
                                              extension.empty() ? nullptr : &prototype);
    }
    PPDParser::CFileIOPlugIn prototype;
    PPDParser::CFileIOPlugIn cacheFile;
    std::unique_ptr<CfgSettings> model;
};

std::string Lines(const char* end, std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

// Every "{ppd}", "{ext}" and "{inc}" of a text replaced by the paths of the three texts.
std::string WithPaths(std::string text, const std::string& ppd, const std::string& extension,
                      const std::string& included) {
    for (const auto& [mark, path] : {std::pair{std::string("{ppd}"), ppd}, std::pair{std::string("{ext}"), extension},
                                     std::pair{std::string("{inc}"), included}})
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + path.size()))
            text.replace(at, mark.size(), path);
    return text;
}

TEST(CfgBuildError, BuildTellsWhichStepFailedAndWhere) {
    ppdtest::TextFolder folder;
    for (const char* name : {"fixture.ppd", "fixture-include.ppd"})
        fs::copy_file(fs::path(PPD_FIXTURE_MODEL_DIR) / name, folder.Root() / name);
    const std::string head[] = {"*PPD-Adobe: \"4.3\"", "*FormatVersion: \"4.3\"", "*LanguageVersion: English"};
    const std::string badLF = Lines("\n", {head[0], head[1], head[2], kBadLine, "*Product: \"(P)\""});
    const std::string badCRLF = Lines("\r\n", {head[0], head[1], head[2], kBadLine});
    const std::string badCR = Lines("\r", {head[0], head[1], head[2], kBadLine});
    auto byte = [](const std::string& text) { return std::to_string(text.find(kBadLine)); };

    struct Case {
        const char* name;
        std::string ppd;        // written when not empty
        std::string extension;  // written when not empty
        std::string included;   // "model-inc.ppd", written when not empty
        CfgBuildError::Code code;
        std::string text;
    };
    const Case cases[] = {
        {"missing PPD", "", "", "", CfgBuildError::kPPDNotOpened, "the PPD {ppd} could not be opened"},
        {"bad statement", badLF, "", "", CfgBuildError::kPPDReadFailed,
         "a statement of {ppd} did not read at line 4 (byte " + byte(badLF) + ")"},
        {"bad statement, CR LF lines", badCRLF, "", "", CfgBuildError::kPPDReadFailed,
         "a statement of {ppd} did not read at line 4 (byte " + byte(badCRLF) + ")"},
        {"bad statement, CR lines", badCR, "", "", CfgBuildError::kPPDReadFailed,
         "a statement of {ppd} did not read at line 4 (byte " + byte(badCR) + ")"},
        {"bad statement in an included text", Lines("\n", {head[0], "*Include: \"model-inc.ppd\""}), "",
         Lines("\n", {"*% included", kBadLine}), CfgBuildError::kPPDReadFailed,
         "a statement of {inc} did not read at line 2 (byte 12)"},
        {"bad extension statement", Lines("\n", {head[0], head[1], head[2]}), Lines("\n", {"*% note", kBadLine}), "",
         CfgBuildError::kExtensionReadFailed, "a statement of {ext} did not read at line 2 (byte 8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ppd = folder.Path("model.ppd");
        const std::string extension = c.extension.empty() ? std::string() : folder.Path("model.ext");
        fs::remove(ppd);
        if (!c.ppd.empty()) folder.Write("model.ppd", c.ppd);
        if (!c.extension.empty()) folder.Write("model.ext", c.extension);
        if (!c.included.empty()) folder.Write("model-inc.ppd", c.included);
        FileModel m(ppd, extension);
        EXPECT_EQ(m.model->Build(), 0);
        EXPECT_EQ(m.model->LastBuildError().code, c.code);
        EXPECT_EQ(ppdtest::Narrow(m.model->LastBuildError().text), WithPaths(c.text, ppd, extension, folder.Path("model-inc.ppd")));

        // Once the texts are sound the same model builds, and the reason goes.
        fs::copy_file(folder.Root() / "fixture.ppd", ppd, fs::copy_options::overwrite_existing);
        if (!c.extension.empty()) folder.Write("model.ext", "*% nothing to add\n");
        EXPECT_EQ(m.model->Build(), 1);
        EXPECT_EQ(m.model->LastBuildError().code, CfgBuildError::kNone);
        EXPECT_TRUE(m.model->LastBuildError().text.empty());
    }
}

}  // namespace
