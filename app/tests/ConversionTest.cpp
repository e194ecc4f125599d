// The conversions by the external interpreters, with a recording stand-in for the interpreter
// (what it was given, what it leaves behind, how it ends) and with the shipped stand-ins; and the
// file operations of the print mode.
#include "Conversion.h"
#include "PlantedNames.h"

#include "win32.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include "tests/support/Child.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
    // Whether it keeps its arguments and configuration where the test reads them.
    bool record = true;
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
        WCHAR own[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathW(MAX_PATH + 1, own);
        ASSERT_GT(length, 0u);
        _own = std::string(own, own + length);
        _ownBefore = FolderEntries(_own);
    }

    void TearDown() override
    {
        if (_hadTemp)
            ::setenv("TMPDIR", _oldTemp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        for (const std::string& name : NewInOwn())
            std::filesystem::remove_all(_own + name);
        std::filesystem::remove_all(_root);
    }

    // What the runs left in the user's own temporary folder.
    std::set<std::string> NewInOwn() const
    {
        std::set<std::string> added;
        if (_own.empty())
            return added;
        for (const std::string& name : FolderEntries(_own))
            if (!_ownBefore.count(name))
                added.insert(name);
        return added;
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
        script << "#!/bin/sh\n";
        if (behaviour.record)
            script << "printf '%s\\n' \"$@\" > '" << Recorded() << "'\n";
        script << "cfg=${1#-Q}; cfg=${cfg#\\\"}; cfg=${cfg%\\\"}\n";
        if (behaviour.record)
            script << "cp \"$cfg\" '" << RecordedConfiguration() << "'\n";
        script << "out=$(sed -n 's/^OUTNAME=\"\\(.*\\)\"$/\\1/p' \"$cfg\" | tail -n 1)"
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
    // The folder TMPDIR names, which the conversions leave alone.
    std::string _temp;
    std::string _app;
    // The user's own temporary folder of the machine root (with its separator), where the runs
    // make their folders, and what it held before the test.
    std::string _own;
    std::set<std::string> _ownBefore;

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
        // In a folder of the run's own in the user's temporary folder.
        const std::string runFolder = Poco::Path(configurationPath).parent().toString();
        EXPECT_EQ(Poco::Path(runFolder).parent().toString(), _own);
        EXPECT_EQ(Poco::Path(runFolder).directory(Poco::Path(runFolder).depth() - 1).substr(0, 8), "brontal.");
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

        EXPECT_EQ(Poco::Path(work).parent().toString(), runFolder);
        EXPECT_EQ(Poco::Path(result).parent().toString(), _own);
        EXPECT_EQ(ReadAll(result), "%PDF-1.4 converted\n");
        EXPECT_EQ(NewInOwn(), std::set<std::string> { Poco::Path(result).getFileName() });
        EXPECT_TRUE(FolderEntries(_temp).empty());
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
    EXPECT_EQ(Poco::Path(result).parent().toString(), _own);
    EXPECT_EQ(ReadAll(result), "%PDF-1.4 converted\n");
    EXPECT_EQ(NewInOwn(), std::set<std::string> { Poco::Path(result).getFileName() });
    EXPECT_TRUE(FolderEntries(_temp).empty());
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
            EXPECT_TRUE(NewInOwn().empty());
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
            EXPECT_TRUE(NewInOwn().empty());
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
    const std::string kept = configurationPath.substr(0, configurationPath.size() - 1);
    const Poco::Path runFolder = Poco::Path(kept).parent();
    const std::set<std::string> expected { Poco::Path(result).getFileName(),
        runFolder.directory(runFolder.depth() - 1) };
    EXPECT_EQ(NewInOwn(), expected);
    EXPECT_EQ(FolderEntries(runFolder.toString()), (std::set<std::string> { Poco::Path(kept).getFileName(), "work" }));
    EXPECT_TRUE(Poco::File(ConfiguredValue(configuration, "WORKDIR")).isDirectory());
    EXPECT_EQ(ReadAll(kept), configuration);
}

// A configuration that cannot be written means no run at all.
TEST_F(ConversionTest, UnwritableConfigurationRunsNoInterpreter)
{
    for (Road road : {Road::PostScript, Road::PCL}) {
        InstallRecorder(road, {});
        const std::string missing = _root + "/missing";
        _setting.temporaryFolder = missing;
        std::string failure;
        _setting.failure = &failure;
        EXPECT_EQ(Convert(road, Document()), "");
        EXPECT_EQ(
            failure.rfind(
                "the interpreter configuration could not be written: no folder for the run in " + missing + "/", 0),
            0u)
            << failure;
        EXPECT_FALSE(Poco::File(Recorded()).exists());
        EXPECT_FALSE(Poco::File(missing).exists());
    }
}

constexpr uid_t Her = 65534;
constexpr uid_t AnotherUser = 65533;

// Another user's conversion, in a mount namespace of its own where the folder `shared` (args[0])
// stands at /tmp, so that the user reaches what the test made for her there. args: the shared
// folder, the user's id, the application folder, the folder TMPDIR names, her own temporary
// folder, the document (each but the first relative to the shared folder). Exits 0 when the
// conversion gave the stand-in's PDF.
TEST_CHILD(ConvertAsAnotherUser)
{
    // The machine root is found while its name still leads to it (it may lie in /tmp).
    WCHAR own[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH + 1, own) == 0) {
        return 9;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(args.at(0).c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0) {
        std::perror("the private /tmp");
        return 10;
    }
    const auto user = static_cast<uid_t>(std::stoul(args.at(1)));
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0) {
        std::perror("the user's ids");
        return 11;
    }
    const std::string at = "/tmp/";
    ::setenv("TMPDIR", (at + args.at(3)).c_str(), 1);
    ConversionSetting setting;
    setting.applicationDir = at + args.at(2);
    setting.temporaryFolder = at + args.at(4);
    std::string failure;
    setting.failure = &failure;
    const std::string pdf = ConvertPostScriptToPDF(setting, at + args.at(5));
    if (pdf.empty()) {
        std::fprintf(stderr, "the conversion failed: %s\n", failure.c_str());
        return 12;
    }
    const bool converted = ReadAll(pdf) == "%PDF-1.4 converted\n" && pdf.rfind(setting.temporaryFolder + "/", 0) == 0;
    ::unlink(pdf.c_str());
    return converted ? 0 : 13;
}

// Another user fills the folder that TMPDIR names (sticky, as /tmp is) with links to root's and
// to another user's files, links to names in a folder of hers, files and folders of hers, at the
// temporary names of this process and of the next few hundred: neither root's conversion nor
// another user's writes through any of them, fails, or changes anything of hers. Each run's files
// lie in a folder of its own in the user's own temporary folder.
TEST_F(ConversionTest, PlantedNamesInTheSharedTemporaryFolderChangeNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: another user's entries and a conversion as another user";
    ASSERT_EQ(::chmod(_root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(_temp.c_str(), 01777), 0);
    const std::string victims = _root + "/victims";
    const std::string target = _root + "/target";
    Poco::File(victims).createDirectories();
    Poco::File(target).createDirectories();
    ASSERT_EQ(::chown(target.c_str(), Her, Her), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0777), 0);
    const std::string roots = victims + "/roots", others = victims + "/others";
    WriteAll(roots, "root's own\n");
    WriteAll(others, "another user's\n");
    ASSERT_EQ(::chown(others.c_str(), AnotherUser, AnotherUser), 0);
    // This process has made temporary names before; a new one makes its first few.
    PlantedNames planted(_temp, { roots, others }, target, Her);
    planted.Plant(::getpid(), 1, 3000);
    planted.Plant(::getpid() + 1, 400, 26);
    ASSERT_EQ(planted.Count(), 3000u + 400u * 26u);
    // The other user's own temporary folder, as the machine root would give it to her.
    const std::string hers = _root + "/own-" + std::to_string(AnotherUser);
    Poco::File(hers).createDirectories();
    ASSERT_EQ(::chown(hers.c_str(), AnotherUser, AnotherUser), 0);
    ASSERT_EQ(::chmod(hers.c_str(), 0700), 0);
    Behaviour quiet;
    quiet.record = false;
    InstallRecorder(Road::PostScript, quiet);
    InstallRecorder(Road::PCL, quiet);
    const std::string document = Document();
    ASSERT_EQ(::chmod(document.c_str(), 0644), 0);

    const auto check = [&](const std::string& who) {
        SCOPED_TRACE(who);
        EXPECT_EQ(ReadAll(roots), "root's own\n");
        EXPECT_EQ(ReadAll(others), "another user's\n");
        EXPECT_TRUE(FolderEntries(target).empty());
        EXPECT_EQ(planted.Changed(), "");
    };
    for (Road road : { Road::PostScript, Road::PCL }) {
        SCOPED_TRACE(road == Road::PCL ? "PCL" : "PostScript");
        const std::string result = Convert(road, document);
        ASSERT_FALSE(result.empty());
        EXPECT_EQ(ReadAll(result), "%PDF-1.4 converted\n");
        EXPECT_EQ(NewInOwn(), std::set<std::string> { Poco::Path(result).getFileName() });
        Poco::File(result).remove();
        check("root's conversion");
    }

    const std::string relativeDocument = Poco::Path(document).getFileName();
    TestSupport::Child child("ConvertAsAnotherUser",
        { _root, std::to_string(AnotherUser), "app folder", "temp", Poco::Path(hers).getFileName(), relativeDocument });
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(60 * 1000), 0u);
    check("another user's conversion");
    EXPECT_TRUE(FolderEntries(hers).empty());
}

// A converter that another user could have changed or placed never runs: root's program opened to
// every user's writes, or a link of root's to her file. The judge says why in one line, nothing
// of hers runs, and the conversion fails; the run's folder goes as on every other way out.
TEST_F(ConversionTest, AConverterAnotherUserCouldChangeNeverRuns)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: a file of another user's";
    ASSERT_EQ(::chmod(_root.c_str(), 0755), 0);
    const std::string mark = _root + "/ran";
    const std::string herFolder = _root + "/her";
    Poco::File(herFolder).createDirectories();
    ASSERT_EQ(::chown(herFolder.c_str(), Her, Her), 0);
    const std::string herProgram = herFolder + "/brontal";
    const std::string script = "#!/bin/sh\ntouch '" + mark + "'\nexit 0\n";
    WriteAll(herProgram, script);
    ASSERT_EQ(::chown(herProgram.c_str(), Her, Her), 0);
    ASSERT_EQ(::chmod(herProgram.c_str(), 0755), 0);
    const struct {
        const char* name;
        std::function<void(const std::string&)> place;
        std::string why;
    } cases[] = {
        { "loosened",
            [&](const std::string& at) {
                WriteAll(at, script);
                ::chmod(at.c_str(), 0777);
            },
            "is writable by other users (mode 0777)" },
        { "a link of root's to her file", [&](const std::string& at) { ::symlink(herProgram.c_str(), at.c_str()); },
            "belongs to user 65534" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string interpreter = Interpreter(Road::PostScript);
        ::unlink(interpreter.c_str());
        c.place(interpreter);
        testing::internal::CaptureStderr();
        EXPECT_THROW(Convert(Road::PostScript, Document()), Poco::FileAccessDeniedException);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        EXPECT_NE(told.find("is refused"), std::string::npos) << told;
        EXPECT_NE(told.find(c.why), std::string::npos) << told;
        EXPECT_FALSE(Poco::File(mark).exists());
        EXPECT_TRUE(NewInOwn().empty());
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
    EXPECT_TRUE(NewInOwn().empty());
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
        EXPECT_TRUE(NewInOwn().empty());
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
