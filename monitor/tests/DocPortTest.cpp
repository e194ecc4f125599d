// The job port: the job header read from the front of the job, the job file, the queue.
#include "DocPort.h"
#include "tests/support/OwnTempFolder.h"
#include "TestNames.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
using monitortest::Narrow;
using monitortest::ReadAll;

namespace {

std::u16string U16(const std::string& text) { return monitortest::Wide(text); }

// Gives each test its own printer, job and queue handle, plus an emptied working folder under
// temp. The helpers read and write jobId, so a test that needs another job assigns the member and
// JobStatus then follows it.
class DocPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int count = 0;
        // The process id keeps parallel runs apart and the count keeps tests of one process apart:
        // the first test of process 42 gets "docport-42-1".
        const std::string stem = "docport-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
        // The owner's temporary folder, with a fresh working folder for each test.
        temp = TestSupport::OwnTempFolder();
        ASSERT_FALSE(temp.empty());
        // The port refuses a job file that already exists, so files left by an earlier run must go
        // before the folder is made again.
        fs::remove_all(temp / "QMX_Printing");
        fs::create_directories(temp / "QMX_Printing");
        printer = U16("Printer " + stem);
        // The port name must be the one the tests give to DocFilePort, because PortStatus asks for
        // the status under that name.
        ASSERT_TRUE(W32SpoolAddPrinter(printer.c_str(), u"CorvaniMobile:", u"Driver"));
        jobId = W32SpoolAddJob(printer.c_str(), u"Document", nullptr);
        ASSERT_NE(jobId, 0u);
        ASSERT_TRUE(OpenPrinterW(printer.data(), &queue, nullptr));
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when the queue may not have been
        // opened yet. The error code overload below keeps a failed clean-up from throwing.
        if (queue) ClosePrinter(queue);
        std::error_code ignored;
        fs::remove_all(temp, ignored);
    }

    // The name is joined without being normalised, so "../up.qmx" keeps its climb in the path that
    // goes into the header.
    fs::path JobFile(const char* name = "job.qmx") const { return temp / "QMX_Printing" / name; }

    // A job: its header (with the given job file and strip flag), then the PostScript.
    std::string Job(const fs::path& file, bool strip, const std::string& postscript, bool withFile = true,
                    size_t padding = 0) {
        CDakPrintHeaderUtil header;
        // A padding of 4000 makes a line of 14 + 4000 + 1 = 4015 bytes, still within the 4095
        // allowed for one line. With the three fixed lines (46 + 26 + 24 bytes) the header is at
        // least 4111 bytes, so the total passes 4096 and not the single line.
        if (padding) header.SetValue(u"%%QMXPadding", std::u16string(padding, u'p').c_str());
        if (withFile) header.SetFile(U16(file.string()).c_str());
        header.SetStripHeader(strip);
        header.SetProcessWait(true);
        // The first call only measures, and its count includes the closing NUL; the second call
        // fills a string of exactly that size.
        const DWORD size = header.Write(nullptr, 0);
        std::string bytes(size, '\0');
        header.Write(bytes.data(), size);
        // The NUL must go, or it would stand between the header and the PostScript.
        bytes.pop_back();
        headerSize = bytes.size();
        return bytes + postscript;
    }

    BOOL Write(DocFilePort& port, const std::string& bytes, DWORD* written = nullptr) {
        DWORD count = 0;
        // WritePort takes a pointer to non-const bytes, hence the cast. The count starts at 0, so
        // a call that stores none reports 0 to the test.
        const BOOL ok = port.WritePort(reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data())),
                                       static_cast<DWORD>(bytes.size()), &count);
        if (written) *written = count;
        return ok;
    }

    DWORD JobStatus() {
        // The first GetJobW call has no buffer and only yields the size needed; the second fetches
        // the record. 0xFFFFFFFF stands for a job that could not be read.
        DWORD needed = 0;
        GetJobW(queue, jobId, 1, nullptr, 0, &needed);
        if (needed == 0) return 0xFFFFFFFF;
        std::vector<BYTE> buffer(needed);
        if (!GetJobW(queue, jobId, 1, buffer.data(), needed, &needed)) return 0xFFFFFFFF;
        return reinterpret_cast<JOB_INFO_1W*>(buffer.data())->Status;
    }
    // Also true when the job can no longer be read, since 0xFFFFFFFF has this bit set.
    bool Deleting() { return (JobStatus() & JOB_STATUS_DELETING) != 0; }
    std::u16string JobStatusText() {
        DWORD needed = 0;
        GetJobW(queue, jobId, 1, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed);
        if (needed == 0 || !GetJobW(queue, jobId, 1, buffer.data(), needed, &needed)) return {};
        const WCHAR* text = reinterpret_cast<JOB_INFO_1W*>(buffer.data())->pStatus;
        // A job without a status text has a null pointer here, from which no string may be built.
        return text ? text : u"";
    }
    std::u16string PortStatus() {
        WCHAR text[1024] = {};
        DWORD needed = 0;
        return W32SpoolGetPortStatus(u"CorvaniMobile:", text, 1024, &needed, nullptr) ? text : u"";
    }

    fs::path temp;
    std::u16string printer;
    DWORD jobId = 0;
    HANDLE queue = nullptr;
    size_t headerSize = 0;
};

TEST_F(DocPortTest, WritesTheJobIntoItsFileWithOrWithoutTheHeader) {
    const std::string postscript(5000, 'P');
    for (bool strip : {false, true}) {
        SCOPED_TRACE(strip);
        const fs::path file = JobFile(strip ? "stripped.qmx" : "whole.qmx");
        const std::string job = Job(file, strip, postscript);
        DocFilePort port(u"CorvaniMobile:");
        ASSERT_TRUE(port.StartDoc(printer.c_str(), jobId, 1, nullptr));
        DWORD written = 0;
        // The first block holds the whole header and the start of the PostScript; the rest follows
        // in the second. The count must be the full 5000 even when the header is stripped, as it
        // tells how much input was taken, not what reached the file.
        ASSERT_TRUE(Write(port, job.substr(0, 5000), &written));
        EXPECT_EQ(written, 5000u);
        ASSERT_TRUE(Write(port, job.substr(5000)));
        // Read while the port is still open and before EndDoc, so the bytes must have reached the
        // file when WritePort returns.
        EXPECT_EQ(ReadAll(file), strip ? postscript : job);
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // Only the owner may read and write the job file.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_FALSE(Deleting());
    }
}

TEST_F(DocPortTest, GathersAHeaderSplitOverBlocks) {
    const std::string postscript = "%!PS\nshowpage\n";
    // Both cuts fall inside the first line, which is 9 + 36 + 1 = 46 bytes long, so the first
    // block cannot complete the header.
    for (size_t first : {size_t{1}, size_t{40}}) {
        for (bool strip : {false, true}) {
            SCOPED_TRACE(std::to_string(first) + (strip ? " stripped" : " whole"));
            const fs::path file = JobFile((std::to_string(first) + (strip ? "s" : "w") + ".qmx").c_str());
            const std::string job = Job(file, strip, postscript);
            DocFilePort port(u"CorvaniMobile:");
            ASSERT_TRUE(port.StartDoc(printer.c_str(), jobId, 1, nullptr));
            DWORD written = 0;
            ASSERT_TRUE(Write(port, job.substr(0, first), &written));
            // Bytes held back still count as written. No file can exist yet, because its name
            // comes from the header being gathered.
            EXPECT_EQ(written, first);
            EXPECT_FALSE(fs::exists(file));
            ASSERT_TRUE(Write(port, job.substr(first)));
            EXPECT_EQ(ReadAll(file), strip ? postscript : job);
        }
    }
}

// A refused job writes nothing and stays in the queue in error, its reason shown on the job and
// on the port.
TEST_F(DocPortTest, RefusedJobsStayInErrorAndWriteNothing) {
    const fs::path existing = JobFile("existing.qmx");
    std::ofstream(existing) << "keep";
    // One level above the working folder: the extension is right and only the place is wrong.
    const fs::path outside = temp / "job.qmx";
    struct Case {
        const char* what;
        std::string job;
        fs::path file;
        const char* reason;  // what the status says
    };
    const std::vector<Case> cases = {
        {"no job file", Job(JobFile(), false, "%!PS", false), JobFile(), "names no job file"},
        {"existing file", Job(existing, false, "%!PS"), existing, "already exists"},
        {"outside the working folder", Job(outside, false, "%!PS"), outside, "is not a \".qmx\" file directly in"},
        {"climbs out", Job(JobFile("../up.qmx"), false, "%!PS"), temp / "up.qmx", "directly in"},
        {"subfolder", Job(temp / "QMX_Printing" / "sub" / "x.qmx", false, "%!PS"), temp / "QMX_Printing" / "sub",
         "directly in"},
        {"other extension", Job(JobFile("job.ps"), false, "%!PS"), JobFile("job.ps"), "directly in"},
        {"not a header", std::string("%!PS-Adobe-3.0\n") + std::string(100, 'x'), JobFile(), "has no job header"},
        {"header past the side buffer", Job(JobFile(), false, "%!PS", true, 4000), JobFile(), "longer than 4096"},
    };
    // The subfolder exists, so that case is refused for its place and not for a missing folder.
    fs::create_directories(temp / "QMX_Printing" / "sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A refused job keeps its error and its text, so each case needs a new job or it could
        // pass on the reason left by the one before.
        const DWORD fresh = W32SpoolAddJob(printer.c_str(), u"Document", nullptr);
        ASSERT_NE(fresh, 0u);
        jobId = fresh;
        DocFilePort port(u"CorvaniMobile:");
        ASSERT_TRUE(port.StartDoc(printer.c_str(), jobId, 1, nullptr));
        // Blocks small enough that a header past the side buffer is seen incomplete first.
        BOOL ok = TRUE;
        for (size_t at = 0; at < c.job.size() && ok; at += 1000) ok = Write(port, c.job.substr(at, 1000));
        EXPECT_FALSE(ok);
        // A refusal lasts: later blocks of the same job fail too.
        EXPECT_FALSE(Write(port, "more"));
        EXPECT_FALSE(Deleting());
        EXPECT_TRUE(JobStatus() & JOB_STATUS_ERROR);
        EXPECT_NE(Narrow(JobStatusText()).find(c.reason), std::string::npos)
            << Narrow(JobStatusText());
        EXPECT_EQ(PortStatus(), JobStatusText());
        // The file with "keep" must be unchanged, and the other named files must not appear. The
        // subfolder case names a directory without an extension, so neither branch checks it.
        if (fs::is_regular_file(c.file) && c.file == existing) {
            EXPECT_EQ(ReadAll(existing), "keep");
        } else if (c.file.extension() == ".qmx" || c.file.extension() == ".ps") {
            EXPECT_FALSE(fs::exists(c.file));
        }
        EXPECT_TRUE(port.EndDoc());
    }
}

TEST_F(DocPortTest, EndDocOfADeletedJobLeavesTheFileToClosePort) {
    const fs::path file = JobFile();
    {
        DocFilePort port(u"CorvaniMobile:");
        ASSERT_TRUE(port.StartDoc(printer.c_str(), jobId, 1, nullptr));
        ASSERT_TRUE(Write(port, Job(file, false, "%!PS")));
        // The job is deleted from the queue before EndDoc. EndDoc must still succeed and leave the
        // file; it goes when the port is destroyed at the end of the block.
        ASSERT_TRUE(SetJobW(queue, jobId, 0, nullptr, JOB_CONTROL_DELETE));
        EXPECT_TRUE(port.EndDoc());
        EXPECT_TRUE(fs::exists(file));
    }
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(DocPortTest, ClosePortLeavesFilesItDidNotCreate) {
    const fs::path existing = JobFile();
    std::ofstream(existing) << "keep";
    {
        DocFilePort port(u"CorvaniMobile:");
        ASSERT_TRUE(port.StartDoc(printer.c_str(), jobId, 1, nullptr));
        // The write fails because the file was there before the job. Destroying the port must then
        // not remove it, unlike a file the port made itself.
        EXPECT_FALSE(Write(port, Job(existing, false, "%!PS")));
    }
    EXPECT_EQ(ReadAll(existing), "keep");
}

TEST_F(DocPortTest, AJobEndsOutOfTheQueueWhenNoApplicationRuns) {
    const fs::path file = JobFile();
    DocFilePort port(u"CorvaniMobile:");
    ASSERT_TRUE(port.StartDoc(printer.c_str(), jobId, 1, nullptr));
    // Job() adds no arguments, so the header names no application to start. EndDoc then takes the
    // job out of the queue but leaves the file while the port is open.
    ASSERT_TRUE(Write(port, Job(file, false, "%!PS")));
    EXPECT_TRUE(port.EndDoc());
    EXPECT_TRUE(Deleting());
    EXPECT_TRUE(fs::exists(file));

    BYTE buffer[16];
    // The pattern and the 99 show that ReadPort really sets its outputs: it succeeds with a count
    // of 0 and clears the whole buffer.
    std::memset(buffer, 0xAB, sizeof buffer);
    DWORD read = 99;
    EXPECT_TRUE(port.ReadPort(buffer, sizeof buffer, &read));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + sizeof buffer), std::vector<BYTE>(sizeof buffer, 0));
}

}  // namespace
