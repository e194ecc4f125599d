// The parts of the job road that need no printer: the copy count from the job header, the
// sides from the chosen settings, and the user name the job is sent under.
#include "PrintDocument.h"

#include "monitor/CQMXPrintHeader.h"
#include "JobTestSpool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <pwd.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A job file as the port monitor writes it: the header, then the PostScript.
std::string JobHeader(const std::map<std::u16string, std::u16string>& values)
{
    CQMXPrintHeader header;
    for (const auto& [key, value] : values) {
        EXPECT_TRUE(header.SetValue(key.c_str(), value.c_str()));
    }
    // The call without a buffer only returns the size needed, including the NUL; the second call
    // writes the bytes.
    std::string bytes(header.Write(nullptr, 0), '\0');
    EXPECT_FALSE(bytes.empty());
    header.Write(bytes.data(), static_cast<DWORD>(bytes.size()));
    // If it stayed, it would stand between the header and the PostScript that the tests append.
    bytes.pop_back();  // the NUL
    return bytes;
}

std::string PostScript(size_t size)
{
    std::string text = "%!PS-Adobe-3.0\n";
    while (text.size() < size) {
        text += "%%Comment: filler of the job file\n";
    }
    // Whole filler lines overshoot the size, so the text is cut to it exactly. The case that fills
    // 2048 bytes to the last one depends on this.
    text.resize(size);
    return text;
}

class ApplyHeaderCopiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / jobtest::UniqueName("qmxjob");
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string Write(const std::string& bytes)
    {
        const fs::path path = m_folder / jobtest::UniqueName("job");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    fs::path m_folder;
};

TEST_F(ApplyHeaderCopiesTest, TakesAPositiveCountFromACompleteHeader)
{
    const std::string threeCopies = JobHeader({{u"%%QMXCopyCount", u"3"}, {u"%%QMXFile", u"C:\\job.qmx"}});
    std::string badChecksum = threeCopies + PostScript(4096);
    // One letter is exchanged for another, so the length and layout stay the same and only the
    // checksum no longer fits.
    badChecksum[badChecksum.find("C:\\job")] = 'D';

    // The limit is 2048 bytes: a file of exactly that size is accepted, while a shorter one is
    // refused even when its header is complete.
    struct Case {
        const char* what;
        std::string bytes;
        int copies;  // 1 when the option's count stays
    } cases[] = {
        {"header and PostScript", threeCopies + PostScript(4096), 3},
        {"header filling exactly 2048 bytes", threeCopies + PostScript(2048 - threeCopies.size()), 3},
        {"count 0", JobHeader({{u"%%QMXCopyCount", u"0"}}) + PostScript(4096), 1},
        {"negative count", JobHeader({{u"%%QMXCopyCount", u"-2"}}) + PostScript(4096), 1},
        {"count not a number", JobHeader({{u"%%QMXCopyCount", u"three"}}) + PostScript(4096), 1},
        {"no count", JobHeader({{u"%%QMXFile", u"C:\\job.qmx"}}) + PostScript(4096), 1},
        {"no header", PostScript(4096), 1},
        {"wrong checksum", badChecksum, 1},
        // Only bytes that were read are parsed.
        {"file shorter than 2048 bytes", threeCopies + PostScript(100), 1},
        {"header alone", threeCopies, 1},
        {"empty file", "", 1},
        // The header ends beyond the bytes that are read.
        {"header longer than 2048 bytes",
         JobHeader({{u"%%QMXCopyCount", u"3"}, {u"%%QMXFile", std::u16string(2100, u'f')}}) + PostScript(4096), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IPP::Client::AttributeMap job = {{"copies", Value(1)}, {"sides", Value("one-sided")}};
        // The job starts with 1 copy, so an expected 1 also means that the function reports no
        // change.
        EXPECT_EQ(ApplyHeaderCopies(Write(c.bytes), job), c.copies != 1);
        ASSERT_TRUE(job.at("copies").IsInt());
        EXPECT_EQ(job.at("copies").ToInt(), c.copies);
        EXPECT_EQ(job.size(), 2u);
    }

    // Neither a missing file nor a folder can be read. The map starts empty here to show that no
    // "copies" entry is created on failure.
    IPP::Client::AttributeMap job;
    EXPECT_FALSE(ApplyHeaderCopies((m_folder / "missing.qmx").string(), job));
    EXPECT_FALSE(ApplyHeaderCopies(m_folder.string(), job));
    EXPECT_TRUE(job.empty());
}

TEST(ApplySettingsSidesTest, CopiesOnlyAGivenValue)
{
    // The copies in the settings must not reach the job, and a "sides" entry without a value
    // counts as not given.
    struct Case {
        std::map<std::string, Value> settings;
        bool applied;
    } cases[] = {
        {{{"sides", Value("two-sided-long-edge")}, {"copies", Value(4)}}, true},
        {{{"sides", Value()}}, false},
        {{{"copies", Value(4)}}, false},
    };
    for (const Case& c : cases) {
        IPP::Client::AttributeMap job = {{"sides", Value("one-sided")}};
        EXPECT_EQ(ApplySettingsSides(c.settings, job), c.applied);
        EXPECT_EQ(job.at("sides").ToString(), c.applied ? "two-sided-long-edge" : "one-sided");
        EXPECT_EQ(job.size(), 1u);
    }
}

TEST(GetProcessUserNameTest, DomainAndNameOfTheProcessUser)
{
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    // One byte less than the buffer is offered, so the zeroed last byte still ends a name that was
    // cut.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    // The domain is the host name up to its first dot: "desk.local" gives "desk". Without a dot,
    // find returns npos and substr keeps the whole name.
    const std::string domain = std::string(host).substr(0, std::string(host).find('.'));
    EXPECT_EQ(GetProcessUserName(), domain + "\\" + user->pw_name);
}

}  // namespace
