// The conversions by the external interpreters, with a recording stand-in for the interpreter
// (what it was given, what it leaves behind, how it ends) and with the shipped stand-ins; and the
// file operations of the print mode.
#include "Conversion.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::set<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    return {names.begin(), names.end()};
}

// The value of KEY="value" among the lines; empty when the key is absent.
std::string ConfiguredValue(const std::string& configuration, const std::string& key)
{
    std::string value;
    for (const std::string& line : Lines(configuration))
        if (line.rfind(key + "=\"", 0) == 0 && line.size() >= key.size() + 3 && line.back() == '"')
            value = line.substr(key.size() + 2, line.size() - key.size() - 3);
    return value;
}

enum class Road { PostScript, PCL };

// What the stand-in interpreter does after recording its arguments and configuration.
struct Behaviour {
    int exitCode = 0;
    bool writeOutput = true;
    std::string content = "%PDF-1.4 converted\n";
};

class ConversionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TMPDIR");
        _hadTemp = old != nullptr;
        if (old) _oldTemp = old;
        _root = Poco::TemporaryFile::tempName();
        Poco::File(_root).createDirectories();
        _temp = _root + "/temp";
        _app = _root + "/app folder";
        Poco::File(_temp).createDirectories();
        Poco::File(_app + "/pcl5xl").createDirectories();
        ::setenv("TMPDIR", _temp.c_str(), 1);
        _setting.applicationDir = _app;
    }

    void TearDown() override
    {
        if (_hadTemp)
            ::setenv("TMPDIR", _oldTemp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        Poco::File(_root).remove(true);
    }

    std::string Interpreter(Road road) const
    {
        return road == Road::PostScript ? _app + "/brontal" : _app + "/pcl5xl/pcl5.vandor";
    }
    std::string Template(Road road) const
    {
        return road == Road::PostScript ? _app + "/T_incomplete.cfg" : _app + "/pcl5xl/NOX-VH.cfg";
    }

    // A stand-in that keeps its arguments (one a line) and a copy of its configuration, then
    // leaves the output where the road expects it and ends as told.
    void InstallRecorder(Road road, const Behaviour& behaviour)
    {
        std::ostringstream script;
        script << "#!/bin/sh\n"
               << "printf '%s\\n' \"$@\" > '" << Recorded() << "'\n"
               << "cfg=${1#-Q}; cfg=${cfg#\\\"}; cfg=${cfg%\\\"}\n"
               << "cp \"$cfg\" '" << RecordedConfiguration() << "'\n"
               << "out=$(sed -n 's/^OUTNAME=\"\\(.*\\)\"$/\\1/p' \"$cfg\" | tail -n 1)"
               << (road == Road::PCL ? ".PDF" : "") << "\n";
        if (behaviour.writeOutput) script << "printf '%s' '" << behaviour.content << "' > \"$out\"\n";
        script << "exit " << behaviour.exitCode << "\n";
        WriteAll(Interpreter(road), script.str());
        Poco::File(Interpreter(road)).setExecutable(true);
    }

    std::string Convert(Road road, const std::string& document)
    {
        return road == Road::PostScript ? ConvertPostScriptToPDF(_setting, document) : ConvertPCLToPDF(_setting, document);
    }

    std::string Document(const std::string& content = "%!PS\nshowpage\n")
    {
        const std::string path = _root + "/my document.ps";
        WriteAll(path, content);
        return path;
    }

    std::string Recorded() const { return _root + "/arguments"; }
    std::string RecordedConfiguration() const { return _root + "/configuration"; }

    ConversionSetting _setting;
    std::string _root;
    std::string _temp;
    std::string _app;

private:
    bool _hadTemp = false;
    std::string _oldTemp;
};

// The configuration holds the whole template (lines of any length, a last line without a line end,
// carriage returns kept) followed by the road's own lines, and the temporary files are gone after.
TEST_F(ConversionTest, PostScriptConfigurationCompletesTheTemplate)
{
    const std::string longLine(300, 'x');
    const struct {
        const char* name;
        bool present;
        std::string text;
        std::vector<std::string> copied;
    } templates[] = {
        {"no template", false, "", {}},
        {"empty", true, "", {}},
        {"plain", true, "A=\"1\"\nB=\"2\"\n", {"A=\"1\"", "B=\"2\""}},
        {"last line without end", true, "A=\"1\"\nLAST=\"2\"", {"A=\"1\"", "LAST=\"2\""}},
        {"long lines", true, longLine + "\nnext\n" + std::string(128, 'y') + "\n",
         {longLine, "next", std::string(128, 'y')}},
        {"blank lines and CR", true, "\n# comment\r\n\n", {"", "# comment\r", ""}},
    };
    for (const auto& t : templates) {
        SCOPED_TRACE(t.name);
        if (Poco::File(Template(Road::PostScript)).exists()) Poco::File(Template(Road::PostScript)).remove();
        if (t.present) WriteAll(Template(Road::PostScript), t.text);
        InstallRecorder(Road::PostScript, {});
        const std::string document = Document();

        const std::string result = Convert(Road::PostScript, document);

        const std::vector<std::string> arguments = Lines(ReadAll(Recorded()));
        ASSERT_EQ(arguments.size(), 3u);
        ASSERT_GT(arguments[0].size(), 4u);
        EXPECT_EQ(arguments[0].substr(0, 3), "-Q\"");
        EXPECT_EQ(arguments[0].back(), '"');
        const std::string configurationPath = arguments[0].substr(3, arguments[0].size() - 4);
        EXPECT_EQ(Poco::Path(configurationPath).parent().toString(), Poco::Path(_temp + "/").toString());
        EXPECT_EQ(arguments[1], "-0");
        EXPECT_EQ(arguments[2], document);

        const std::string configuration = ReadAll(RecordedConfiguration());
        const std::string work = ConfiguredValue(configuration, "WORKDIR");
        const std::string output = ConfiguredValue(configuration, "OUTNAME");
        ASSERT_FALSE(work.empty());
        EXPECT_EQ(Poco::Path(work).getExtension(), "");
        EXPECT_EQ(Poco::Path(output).getExtension(), "PDF");
        // The interpreter writes only into its own work folder, which only its owner may enter.
        EXPECT_EQ(Poco::Path(output).parent().toString(), Poco::Path(work + "/").toString());
        std::vector<std::string> expected = t.copied;
        for (const std::string& line : {
                 "OUTNAME=\"" + output + "\"", "PAGEDEVICE=\"" + work + "/default.pgdev\"", "WORKDIR=\"" + work + "\"",
                 "STARTUP=\"" + work + "/startup2.ps\"", "RUNPATH_PS=\"" + work + "\"",
                 "CFFROMFONT=\"" + work + "/romfont1.cff\"", "PS_SP_DIR=\"" + work + "\"", std::string("GENSTARTUP=1"),
                 "GENSTARTUPDIR=\"" + work + "\""})
            expected.push_back(line);
        EXPECT_EQ(Lines(configuration), expected);
        EXPECT_EQ(configuration.back(), '\n');

        EXPECT_EQ(Poco::Path(result).parent().toString(), Poco::Path(_temp + "/").toString());
        EXPECT_EQ(ReadAll(result), "%PDF-1.4 converted\n");
        EXPECT_EQ(FolderEntries(_temp), std::set<std::string>{Poco::Path(result).getFileName()});
        Poco::File(result).remove();
    }
}

TEST_F(ConversionTest, PCLConfigurationNamesFontsWorkFolderAndOutputWithoutExtension)
{
    WriteAll(Template(Road::PCL), "FIRST=\"1\"\nSECOND=\"2\"\n");
    InstallRecorder(Road::PCL, {});
    const std::string document = Document("\x1b" "E pcl");

    const std::string result = Convert(Road::PCL, document);

    const std::vector<std::string> arguments = Lines(ReadAll(Recorded()));
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0].substr(0, 3), "-Q\"");
    EXPECT_EQ(arguments[1], document);

    const std::string configuration = ReadAll(RecordedConfiguration());
    const std::string work = ConfiguredValue(configuration, "SystemRoot");
    const std::string output = ConfiguredValue(configuration, "OUTNAME");
    ASSERT_GT(work.size(), 1u);
    EXPECT_EQ(work.back(), '/');
    EXPECT_EQ(Poco::Path(output).getExtension(), "");
    // The interpreter writes only into its own work folder.
    EXPECT_EQ(Poco::Path(output).parent().toString(), work);
    EXPECT_EQ(Lines(configuration), (std::vector<std::string>{
                                        "FIRST=\"1\"", "SECOND=\"2\"",
                                        "IFONTPATH=\"" + _app + "/pcl5xl/ufst420/iffonts/\"",
                                        "SystemRoot=\"" + work + "\"", "OUTNAME=\"" + output + "\""}));

    EXPECT_EQ(Poco::Path(result).getExtension(), "PDF");
    EXPECT_EQ(Poco::Path(result).parent().toString(), Poco::Path(_temp + "/").toString());
    EXPECT_EQ(ReadAll(result), "%PDF-1.4 converted\n");
    EXPECT_EQ(FolderEntries(_temp), std::set<std::string>{Poco::Path(result).getFileName()});
}

// Only an exit code of 0 with a non-empty PDF counts; whatever a failed run left is deleted.
TEST_F(ConversionTest, OnlyACleanEndWithANonEmptyPDFCounts)
{
    const struct {
        const char* name;
        Behaviour behaviour;
        bool converted;
    } cases[] = {
        {"clean end", {0, true, "%PDF-1.4"}, true},
        {"failure after a partial PDF", {3, true, "%PDF-1.4 partial"}, false},
        {"failure without PDF", {1, false, ""}, false},
        {"clean end, empty PDF", {0, true, ""}, false},
        {"clean end, no PDF", {0, false, ""}, false},
    };
    for (Road road : {Road::PostScript, Road::PCL}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (road == Road::PCL ? " (PCL)" : " (PostScript)"));
            InstallRecorder(road, c.behaviour);
            const std::string result = Convert(road, Document());
            if (c.converted) {
                ASSERT_FALSE(result.empty());
                EXPECT_EQ(ReadAll(result), c.behaviour.content);
                Poco::File(result).remove();
            } else {
                EXPECT_EQ(result, "");
            }
            EXPECT_TRUE(FolderEntries(_temp).empty());
        }
    }
}

// An interpreter that cannot start is an error for the caller, and the run's files still go.
TEST_F(ConversionTest, InterpreterThatCannotStartThrowsAndLeavesNothing)
{
    for (Road road : {Road::PostScript, Road::PCL}) {
        for (bool present : {false, true}) {
            SCOPED_TRACE(std::string(road == Road::PCL ? "PCL" : "PostScript") + (present ? ", not executable" : ", missing"));
            if (Poco::File(Interpreter(road)).exists()) Poco::File(Interpreter(road)).remove();
            if (present) WriteAll(Interpreter(road), "#!/bin/sh\nexit 0\n");
            EXPECT_THROW(Convert(road, Document()), Poco::Exception);
            EXPECT_TRUE(FolderEntries(_temp).empty());
        }
    }
}

TEST_F(ConversionTest, KeepLeavesConfigurationAndWorkFolder)
{
    _setting.keep = true;
    InstallRecorder(Road::PostScript, {});
    const std::string result = Convert(Road::PostScript, Document());
    const std::string configuration = ReadAll(RecordedConfiguration());
    const std::string configurationPath = Lines(ReadAll(Recorded()))[0].substr(3);
    const std::set<std::string> expected{
        Poco::Path(result).getFileName(), Poco::Path(ConfiguredValue(configuration, "WORKDIR")).getFileName(),
        Poco::Path(configurationPath.substr(0, configurationPath.size() - 1)).getFileName()};
    EXPECT_EQ(FolderEntries(_temp), expected);
    EXPECT_TRUE(Poco::File(ConfiguredValue(configuration, "WORKDIR")).isDirectory());
    EXPECT_EQ(ReadAll(configurationPath.substr(0, configurationPath.size() - 1)), configuration);
}

// A configuration that cannot be written means no run at all.
TEST_F(ConversionTest, UnwritableConfigurationRunsNoInterpreter)
{
    for (Road road : {Road::PostScript, Road::PCL}) {
        InstallRecorder(road, {});
        const std::string missing = _temp + "/missing";
        ::setenv("TMPDIR", missing.c_str(), 1);
        EXPECT_EQ(Convert(road, Document()), "");
        ::setenv("TMPDIR", _temp.c_str(), 1);
        EXPECT_FALSE(Poco::File(Recorded()).exists());
        EXPECT_FALSE(Poco::File(missing).exists());
    }
}

// The shipped stand-ins beside the program: Ghostscript behind "brontal", and the PCL stand-in
// that refuses every conversion.
TEST_F(ConversionTest, ShippedInterpreters)
{
    _setting.applicationDir = Poco::Path(QMXPRINT_PATH).parent().toString();
    if (std::system("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript is not installed";

    const std::string pdf = Convert(Road::PostScript, Document("%!PS\n/Helvetica findfont 20 scalefont setfont\n"
                                                              "72 720 moveto (Converted) show showpage\n"));
    ASSERT_FALSE(pdf.empty());
    EXPECT_EQ(ReadAll(pdf).substr(0, 5), "%PDF-");
    Poco::File(pdf).remove();

    EXPECT_EQ(Convert(Road::PCL, Document("\x1b" "E pcl")), "");
    EXPECT_TRUE(FolderEntries(_temp).empty());
}

// How a Ghostscript run fails: its own error line, without its stack dump; a loop ended at the
// time limit; a run ended when the job is deleted; a document that writes into the temporary
// folder, which the interpreter's own private work folder replaces.
TEST_F(ConversionTest, ShippedPostScriptInterpreterFailures)
{
    _setting.applicationDir = Poco::Path(QMXPRINT_PATH).parent().toString();
    if (std::system("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript is not installed";
    const std::string escaped = _temp + "/escaped";
    const struct {
        const char* name;
        std::string document;
        bool aborted;
        std::string failure; // the start of the failure's words
    } cases[] = {
        {"undefined operator", "%!PS\nundefinedoperatorhere\nshowpage\n", false,
         "the interpreter brontal ended with exit code 1 (Error: /undefined in undefinedoperatorhere)"},
        {"loop", "%!PS\n{ } loop\n", false, "the interpreter did not finish within 2 s"},
        {"job deleted", "%!PS\n{ } loop\n", true, "the conversion was stopped because the job was deleted"},
        {"writes into the temporary folder",
         "%!PS\n(" + escaped + ") (w) file dup (escaped) writestring closefile\nshowpage\n", false, "the interpreter brontal ended with exit code 1 (Error: /invalidfileaccess"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure;
        _setting.failure = &failure;
        // Only the loop has to meet the limit; the others get time to spare on a loaded machine.
        const bool loops = c.document.find("loop") != std::string::npos;
        _setting.timeLimit = std::chrono::seconds(loops && !c.aborted ? 2 : 60);
        _setting.aborted = [&c] { return c.aborted; };
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Convert(Road::PostScript, Document(c.document)), "");
        if (loops) {
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        }
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
        EXPECT_EQ(failure.find("stack"), std::string::npos) << failure;
        EXPECT_TRUE(FolderEntries(_temp).empty());
    }
}

TEST_F(ConversionTest, ShortPathName)
{
    const std::string existing = Document();
    const std::string segment(100, 'l');
    const std::string longPath = _root + "/" + segment + "/" + segment + "/" + segment;
    Poco::File(longPath).createDirectories();
    const std::string accented = _root + "/r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC";
    WriteAll(accented, "x");
    for (const std::string& path : {std::string(), existing, _root + "/not there", longPath, accented})
        EXPECT_EQ(ShortPathName(path), path);
}

TEST_F(ConversionTest, RemovePath)
{
    const std::string file = _root + "/file";
    const std::string folder = _root + "/folder";
    const auto Make = [&] {
        WriteAll(file, "x");
        Poco::File(folder).createDirectories();
        WriteAll(folder + "/inner", "x");
    };
    const struct {
        std::string path;
        bool recursive;
        bool removed;
    } cases[] = {
        {file, false, true},    {folder, false, false}, {folder, true, true},
        {_root + "/missing", false, false}, {_root + "/missing", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.recursive ? " recursive" : ""));
        Make();
        EXPECT_EQ(RemovePath(c.path, c.recursive), c.removed);
        EXPECT_EQ(Poco::File(c.path).exists(), !c.removed && c.path.find("missing") == std::string::npos);
    }
}

TEST_F(ConversionTest, SettingsTextToMap)
{
    const struct {
        const char* text;
        std::map<std::string, Value> members;
    } cases[] = {
        {R"({"copies": 2, "media": "a4", "duplex": true})", {{"copies", 2}, {"media", "a4"}, {"duplex", true}}},
        {"{}", {}},
        {"[1, 2]", {}},
        {"\"text\"", {}},
        {"{\"broken\": ", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::map<std::string, Value> map{{"stale", 1}};
        EXPECT_TRUE(SettingsTextToMap(c.text, map));
        ASSERT_EQ(map.size(), c.members.size());
        for (const auto& [key, value] : c.members) {
            ASSERT_EQ(map.count(key), 1u) << key;
            EXPECT_EQ(map.at(key).ToJSON(), value.ToJSON());
        }
    }
}

TEST_F(ConversionTest, WriteSettingsFile)
{
    const std::string path = _root + "/settings.json";
    WriteAll(path, "a much longer text that must not survive");
    EXPECT_TRUE(WriteSettingsFile("{\"copies\":2}", path));
    EXPECT_EQ(ReadAll(path), "{\"copies\":2}\n");
    EXPECT_FALSE(WriteSettingsFile("{}", _root + "/missing/settings.json"));
    EXPECT_FALSE(WriteSettingsFile("{}", _root));
}

} // namespace
