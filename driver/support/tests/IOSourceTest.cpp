/*
 * Exercises the byte sources that feed a line reader: files, module resources and memory blocks.
 * Most checks open a source, read or seek in it, and look at the returned counts and the end flag.
 * ReadText covers the whole path by putting a CFunctIO on top of a source and joining its lines. A
 * source has to be closed before it is opened again, since a second Open is refused and closes it.
 */
#include "driver/support/BaseIO.h"
#include "driver/support/BaseIOPlugIn.h"
#include "tests/support/MachineRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

using PPDParser::CBaseFileIOPlugIn;
using PPDParser::CBaseIO;
using PPDParser::CBaseIOPlugIn;
using PPDParser::CFileIOPlugIn;
using PPDParser::CFunctIO;
using PPDParser::CResIOPlugIn;

constexpr WORD kEnglish = 0x0409;
constexpr WORD kGerman = 0x0407;

// Widens each byte as it is, so paths and texts passed here have to be ASCII.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// All lines of a source, read as UTF-8 through a window reader, joined.
std::u16string ReadText(CBaseIOPlugIn* source) {
    // The reader opens the source itself, so it must be handed over closed. It is closed again
    // when the reader goes, which is why tests can open the same source afterwards.
    CFunctIO reader(source);
    std::u16string text;
    WCHAR line[256];
    while (reader.ReadLine(line, 256, nullptr, CP_UTF8)) text += line;
    // An error replaces the text with a marker holding its number, so a comparison fails and shows
    // the cause.
    return reader.LastError() == CBaseIO::kNothing ? text : u"<error " + Wide(std::to_string(reader.LastError())) + u">";
}

class FileSourceTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        m_dir = TestSupport::ScratchFolder() + "/iosource-" + std::to_string(::getpid());
        ::mkdir(m_dir.c_str(), 0700);
    }
    void TearDown() override {
        // The file has to go first, because rmdir removes only an empty folder.
        std::remove((m_dir + "/file.txt").c_str());
        ::rmdir(m_dir.c_str());
    }
    std::u16string Path() const { return Wide(m_dir + "/file.txt"); }
    std::string m_dir;
};

TEST_F(FileSourceTest, WritesReadsAndSeeks) {
    CFileIOPlugIn file(Path().c_str());
    ASSERT_EQ(file.Open(CBaseIOPlugIn::kWrite), 1);
    EXPECT_EQ(file.Write("one\r\ntwo\n", 9), 9);
    EXPECT_EQ(file.Read(nullptr, 4), 0);
    EXPECT_EQ(file.Close(), 1);
    EXPECT_EQ(file.Close(), 0);  // not open any more

    EXPECT_EQ(ReadText(&file), u"one\r\ntwo\n");

    ASSERT_EQ(file.Open(CBaseIOPlugIn::kReadWrite), 1);
    // Offset 5 lies just past "one\r\n", so four of the nine bytes are left and the read of 16
    // comes back short.
    EXPECT_EQ(file.Seek(5), 1);
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, 16), 4);
    EXPECT_TRUE(file.AtEnd());
    EXPECT_EQ(std::string(buffer, 4), "two\n");
    EXPECT_EQ(file.Seek(0), 1);
    // Reading and writing share one position: after these three bytes the next read starts at
    // offset 3 and gets the CR LF, with "two\n" still ahead.
    EXPECT_EQ(file.Write("ONE", 3), 3);
    EXPECT_EQ(file.Read(buffer, 2), 2);
    EXPECT_FALSE(file.AtEnd());
    // A second Open is refused and closes the file.
    EXPECT_EQ(file.Open(CBaseIOPlugIn::kRead), 0);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(ReadText(&file), u"ONE\r\ntwo\n");
}

TEST_F(FileSourceTest, RefusesWhatItCannotOpen) {
    struct Case {
        const char* what;
        std::u16string path;
        int mode;
    };
    const Case cases[] = {
        {"prototype", u"", -1},
        {"missing file", Wide(m_dir + "/missing.txt"), CBaseIOPlugIn::kRead},
        {"missing file for writing too", Wide(m_dir + "/missing.txt"), CBaseIOPlugIn::kReadWrite},
        {"mode 3", Path(), 3},
        {"mode -1", Path(), -1},
    };
    // The file exists, so the last two rows can fail only because of their mode. The temporary
    // stream closes at the end of the statement, which puts the content on disk before any Open.
    std::ofstream(m_dir + "/file.txt") << "x";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CFileIOPlugIn file(c.path.empty() ? nullptr : c.path.c_str());
        // In the prototype row -1 is only a filler and kRead is used, so the missing path is what
        // gets refused. The "mode -1" row has a path and really passes -1.
        EXPECT_EQ(file.Open(c.mode < 0 && c.path.empty() ? CBaseIOPlugIn::kRead : c.mode), 0);
        EXPECT_EQ(file.Close(), 0);
    }
}

TEST_F(FileSourceTest, PathLimitAndPrototype) {
    // A path of exactly kMaxPath characters is kept whole. One character more leaves the source
    // with no path at all instead of a shortened one.
    const std::u16string longest(CFileIOPlugIn::kMaxPath, u'p');
    CFileIOPlugIn kept(longest.c_str());
    ASSERT_NE(kept.GetPath(), nullptr);
    EXPECT_EQ(std::u16string(kept.GetPath()), longest);

    const std::u16string tooLong(CFileIOPlugIn::kMaxPath + 1, u'p');
    CFileIOPlugIn refused(tooLong.c_str());
    EXPECT_EQ(refused.GetPath(), nullptr);
    EXPECT_EQ(refused.Open(CBaseIOPlugIn::kWrite), 0);
    EXPECT_EQ(refused.Init(tooLong.c_str()), 0);

    std::ofstream(m_dir + "/file.txt") << "made by the prototype\n";
    CFileIOPlugIn prototype;
    EXPECT_EQ(prototype.GetPath(), nullptr);
    // The new source belongs to the caller, and the prototype itself still names no file.
    std::unique_ptr<CBaseFileIOPlugIn> made(prototype.Create(Path().c_str(), 0));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(ReadText(made.get()), u"made by the prototype\n");
}

TEST(ResourceSourceTest, ReadsResourcesOfModulesAndLibraries) {
    HMODULE self = GetModuleHandleW(nullptr);
    struct Case {
        const char* what;
        const WCHAR* library;
        HMODULE module;
        const WCHAR* name;
        WORD language;
        std::u16string expected;
    };
    // Each row gives either a library path or a module handle and leaves the other null. The empty
    // u"" in front of the macro joins with its literal and makes the path wide. The second and
    // fourth rows ask for a language and still expect the text that exists in another one.
    const Case cases[] = {
        {"own module", nullptr, self, u"IDR_SAMPLE", kEnglish, u"*PPD-Adobe: \"4.3\"\n"},
        {"own module, other language", nullptr, self, u"IDR_SAMPLE", kGerman, u"*PPD-Adobe: \"4.3\"\n"},
        {"library file", u"" SUPPORT_IO_MODULE, nullptr, u"IDR_LINES", kEnglish, u"first\r\nsecond\n"},
        {"library file, only German", u"" SUPPORT_IO_MODULE, nullptr, u"IDR_GERMAN", kEnglish, u"nur deutsch\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CResIOPlugIn source;
        ASSERT_EQ(source.Init(c.library, c.module, u"PPD", c.name, c.language), 1);
        EXPECT_EQ(ReadText(&source), c.expected);
        EXPECT_EQ(source.GetModule() != nullptr, true);
    }
}

TEST(ResourceSourceTest, CreateKeepsModuleAndTypeAndRefusesWhatIsMissing) {
    CResIOPlugIn prototype;
    // Init accepts a null resource name; the refusal comes only at Open.
    ASSERT_EQ(prototype.Init(u"" SUPPORT_IO_MODULE, nullptr, u"PPD", nullptr, kEnglish), 1);
    EXPECT_EQ(prototype.Open(CBaseIOPlugIn::kRead), 0);  // a prototype names nothing

    // Only the name and language are passed, so the library and the resource type must come from
    // the prototype.
    std::unique_ptr<CBaseFileIOPlugIn> lines(prototype.Create(u"IDR_LINES", kEnglish));
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(ReadText(lines.get()), u"first\r\nsecond\n");

    CResIOPlugIn own(GetModuleHandleW(nullptr), u"PPD", u"IDR_SAMPLE", kEnglish);
    std::unique_ptr<CBaseFileIOPlugIn> fromModule(own.Create(u"IDR_SAMPLE", kGerman));
    ASSERT_NE(fromModule, nullptr);
    EXPECT_EQ(ReadText(fromModule.get()), u"*PPD-Adobe: \"4.3\"\n");

    struct Case {
        const char* what;
        const WCHAR* name;
        int mode;
    };
    // Create succeeds for each of these rows, even for a resource that does not exist. The refusal
    // shows only when the source is opened.
    const Case refused[] = {
        {"missing resource", u"IDR_MISSING", CBaseIOPlugIn::kRead},
        {"empty resource", u"IDR_EMPTY", CBaseIOPlugIn::kRead},
        {"writing", u"IDR_SAMPLE", CBaseIOPlugIn::kWrite},
        {"reading and writing", u"IDR_SAMPLE", CBaseIOPlugIn::kReadWrite},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CBaseFileIOPlugIn> source(own.Create(c.name, kEnglish));
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->Open(c.mode), 0);
        char byte;
        EXPECT_EQ(source->Read(&byte, 1), 0);
        // A source that failed to open reads 0 bytes but does not claim to be at its end, so the
        // two cases can be told apart.
        EXPECT_FALSE(source->AtEnd());
    }

    CResIOPlugIn noLibrary;
    // Init does not notice that the library cannot be loaded; Open does.
    ASSERT_EQ(noLibrary.Init(u"/nonexistent/module.so", nullptr, u"PPD", u"IDR_LINES", kEnglish), 1);
    EXPECT_EQ(noLibrary.Open(CBaseIOPlugIn::kRead), 0);
}

TEST(ResourceSourceTest, ReadSeekAndEnd) {
    CResIOPlugIn source(GetModuleHandleW(nullptr), u"PPD", u"IDR_SAMPLE", kEnglish);
    ASSERT_EQ(source.Open(CBaseIOPlugIn::kRead), 1);
    EXPECT_EQ(source.Open(CBaseIOPlugIn::kRead), 0);  // already open: refused and closed
    ASSERT_EQ(source.Open(CBaseIOPlugIn::kRead), 1);
    char buffer[64] = {};
    EXPECT_EQ(source.Read(buffer, 5), 5);
    EXPECT_FALSE(source.AtEnd());
    EXPECT_EQ(std::string(buffer, 5), "*PPD-");
    // The resource has 18 bytes, so after the first five a request for 64 gets the remaining 13.
    EXPECT_EQ(source.Read(buffer, 64), 13);
    EXPECT_TRUE(source.AtEnd());
    EXPECT_EQ(source.Read(buffer, 64), 0);
    EXPECT_TRUE(source.AtEnd());
    // Seeking back makes a source that was at its end readable again.
    EXPECT_EQ(source.Seek(1), 1);
    EXPECT_EQ(source.Read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "PPD");
    // Offset 18 equals the size, and a resource refuses it.
    EXPECT_EQ(source.Seek(18), 0);
    EXPECT_EQ(source.Write("x", 1), 0);
    EXPECT_EQ(source.Reserved(), 0);
    EXPECT_EQ(source.Close(), 1);
    EXPECT_EQ(source.Read(buffer, 1), 0);
}

TEST(MemorySourceTest, OpensForReadingOnly) {
    const std::string text = "alpha\nbeta\n";
    CMemIOPlugIn source(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(source.Open(CBaseIOPlugIn::kWrite), 0);
    EXPECT_EQ(source.Open(CBaseIOPlugIn::kReadWrite), 0);
    // The two refused opens leave the source closed and still usable for reading.
    EXPECT_EQ(ReadText(&source), u"alpha\nbeta\n");

    ASSERT_EQ(source.Open(CBaseIOPlugIn::kRead), 1);
    char buffer[32];
    EXPECT_EQ(source.Read(buffer, 6), 6);
    EXPECT_EQ(source.Read(buffer, 32), 5);
    EXPECT_TRUE(source.AtEnd());
    EXPECT_EQ(source.Write("x", 1), 0);
    // Closed here so that the refusal after Release below cannot come from the source still being
    // open.
    source.Close();

    std::unique_ptr<CMemIOPlugIn> other(source.Create("x\ny", 3));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(ReadText(other.get()), u"x\ny");

    // Null data or a negative size does not stop construction; the source then refuses to open.
    CMemIOPlugIn nothing(nullptr, 5);
    EXPECT_EQ(nothing.Open(CBaseIOPlugIn::kRead), 0);
    CMemIOPlugIn negative(text.data(), -1);
    EXPECT_EQ(negative.Open(CBaseIOPlugIn::kRead), 0);
    // After Release the source has nothing to open, although the text it was built on still
    // exists.
    source.Release();
    EXPECT_EQ(source.Open(CBaseIOPlugIn::kRead), 0);
}

}  // namespace
