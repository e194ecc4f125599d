// The plug-ins in the substitute's driver core, as an application's print reaches them through a
// printer device context.
#include "RenderFixture.h"
#include "driver/ui/PrivateEscape.h"
#include "monitor/CQMXPrintHeader.h"
#include "platform/drvhost/DriverRender.h"
#include "tests/support/Child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace rendertest;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, with no error raised. The wait for the
// recorder's file counts on this: it reads again and again before the file exists.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The spool file is named after the job id, so job 7 is read from spool/jobs/7.spl below W32_ROOT.
// That variable must be set, since a path cannot be built from a null pointer.
std::string JobData(int job) {
    return ReadFile(fs::path(std::getenv("W32_ROOT")) / "spool" / "jobs" / (std::to_string(job) + ".spl"));
}

// A text the rendering plug-in answers by private escape through the device context.
std::string Ask(HDC dc, uint32_t code) {
    // Both records start zeroed, so nothing left over from the stack goes out with the request or
    // is read back as an answer.
    PrivateEscapeRecord record{};
    record.code = code;
    record.size = kEscapeTextSize;
    record.magic = ESCAPE_MAGIC;
    PrivateEscapeRecord out{};
    // Just a result of 1 counts as an answer. Otherwise the caller gets a text that matches no
    // expected value, so a failed comparison shows that the escape itself went wrong and not that
    // the text was empty.
    if (ExtEscape(dc, int(code), int(sizeof record), reinterpret_cast<LPCSTR>(&record), int(sizeof out),
                  reinterpret_cast<LPSTR>(&out)) != 1)
        return "(not answered)";
    return out.payload.text;
}

// Builds the printer's own default settings and then changes the copies and the orientation.
// Starting from the defaults keeps whatever the driver stores behind the public part of the
// structure. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value.
std::vector<BYTE> Devmode(const std::u16string& printer, short copies, short orientation = DMORIENT_PORTRAIT) {
    std::u16string name = printer;
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(name.data(), &h, nullptr));
    // Without a buffer and with mode 0 the call returns the number of bytes needed. That can be
    // more than sizeof(DEVMODEW), as a driver may add private data at the end.
    const LONG size = DocumentPropertiesW(nullptr, h, name.data(), nullptr, nullptr, 0);
    // A failed size query returns a negative number. Taken as zero it gives an empty vector, where
    // a plain cast to size_t would ask for an enormous one.
    std::vector<BYTE> dm(size_t(size > 0 ? size : 0));
    EXPECT_EQ(DocumentPropertiesW(nullptr, h, name.data(), reinterpret_cast<DEVMODEW*>(dm.data()), nullptr,
                                  DM_OUT_BUFFER),
              1);
    ClosePrinter(h);
    auto* pub = reinterpret_cast<DEVMODEW*>(dm.data());
    pub->dmCopies = copies;
    pub->dmOrientation = orientation;
    // A value in a DEVMODE counts only when its bit in dmFields is set, so the two bits go in
    // together with the two values.
    pub->dmFields |= DM_COPIES | DM_ORIENTATION;
    return dm;
}

// Gives each test an install folder of its own under TMPDIR, or under /tmp when that is unset or
// empty. SetUp leaves the registry alone: a test that needs the application fills the folder and
// calls SetInstall itself.
class Host : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        install = fs::path(tmp && *tmp ? tmp : "/tmp") / TestSupport::UniqueName("install");
        fs::create_directories(install);
    }
    void TearDown() override {
        // The registry entry goes first, so that it does not name a folder that has been removed
        // when the next test runs.
        SetInstall(u"");
        // With an error code remove_all reports a failure instead of throwing, so a file that
        // cannot be removed does not fail the test.
        std::error_code ignored;
        fs::remove_all(install, ignored);
    }
    fs::path install;
};

// Prints a two-page document with two copies and follows it on both of its ways: the arguments the
// started application receives, and the stream that reaches the spool file. The recorder program
// takes the application's place and writes down what it was started with.
TEST_F(Host, ADocumentStartsTheApplicationAndCarriesItsHeader) {
    fs::copy_file(RENDER_RECORDER, install / "qmxrecorder");
    fs::permissions(install / "qmxrecorder", fs::perms::owner_all);
    SetInstall(Wide(install.string()), u"qmxrecorder");
    const fs::path record = install / "args.bin";
    // This has to come before StartDocW, because the application is started there and a process
    // gets its environment at its start.
    setenv("RENDER_RECORDER_FILE", record.c_str(), 1);
    TestPrinter printer("host");
    ASSERT_TRUE(printer.Ok());

    auto dm = Devmode(printer.Name(), 2);
    HDC dc = CreateDCW(nullptr, printer.Name().c_str(), nullptr, reinterpret_cast<DEVMODEW*>(dm.data()));
    ASSERT_NE(dc, nullptr) << GetLastError();
    DOCINFOW doc{sizeof(DOCINFOW), u"Quarterly \"Q3\"", nullptr, nullptr, 0};
    const int job = StartDocW(dc, &doc);
    ASSERT_GT(job, 0) << GetLastError();
    // The job file is asked for while the document is open. The same path must come back in the
    // arguments, in /clean and in the header.
    const std::string jobFile = Ask(dc, ESCAPE_GET_OUTPUT_FILE);
    EXPECT_EQ(Ask(dc, ESCAPE_GET_JOB_NAME), "Quarterly \"Q3\"");
    for (int page = 0; page < 2; ++page) {
        ASSERT_GT(StartPage(dc), 0);
        ASSERT_GT(EndPage(dc), 0);
    }
    ASSERT_GT(EndDoc(dc), 0) << GetLastError();
    EXPECT_TRUE(DeleteDC(dc));

    // The application was started at the start of the document, for this job's file.
    std::string bytes;
    // The recorder runs as a process of its own, so its file may be absent or half written. The
    // loop goes on until the last byte is the NUL that closes an argument, for at most 200 rounds
    // of 50 ms, which is ten seconds.
    for (int i = 0; i < 200 && (bytes.empty() || bytes.back() != '\0'); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        bytes = ReadFile(record);
    }
    std::vector<std::string> args;
    // The arguments lie one after the other, each closed by a NUL. Empty ones are kept: the bytes
    // of "a", NUL, NUL, "b", NUL split into "a", "" and "b".
    for (size_t at = 0; at < bytes.size();) {
        const size_t end = bytes.find('\0', at);
        args.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    // An ASSERT, since the lines below index up to args[11] and would read past the end of a
    // shorter list.
    ASSERT_EQ(args.size(), 12u) << bytes;
    EXPECT_EQ(args[1], "");
    EXPECT_EQ(args[2], jobFile);
    EXPECT_EQ(args[4], "/ps");
    // On the command line the double quotes of the name have become single ones. The escape above
    // and the PostScript title below still carry the name as it was given.
    EXPECT_EQ(args[5], "/job-name=Quarterly 'Q3'");
    EXPECT_EQ(args[7], "/clean=" + jobFile);
    EXPECT_EQ(args[11], "/jobstatus=JobID:" + std::to_string(job));
    // The recorder leaves its process id in a second file, named like the record with ".pid"
    // added.
    const long pid = std::atol(ReadFile(record.string() + ".pid").c_str());

    // The stream begins with the job header naming that process, then the PostScript.
    const std::string stream = JobData(job);
    const ParsedHeader header = ParseHeader(stream);
    ASSERT_EQ(header.state, 0) << stream.substr(0, 400);
    char hex[16];
    // The header holds the id as eight upper-case hexadecimal digits, padded with zeros: process
    // 4660 is written as 00001234.
    std::snprintf(hex, sizeof hex, "%08lX", pid);
    EXPECT_EQ(header.keys.at(u"%%QMXProcessID"), Wide(hex));
    EXPECT_EQ(header.keys.at(u"%%QMXFile"), Wide(jobFile));
    EXPECT_EQ(header.keys.at(u"%%QMXCopyCount"), u"2");
    // The two copies set in the DEVMODE show up twice, as the header's copy count and as the last
    // argument.
    EXPECT_EQ(header.arguments.back(), u"/copies=2");
    const size_t adobe = stream.find("%!PS-Adobe-3.0");
    ASSERT_NE(adobe, std::string::npos);
    CQMXPrintHeader parsed;
    // Just the bytes before the PostScript are parsed here, while ParseHeader above was given the
    // whole stream. Reaching the complete state on this prefix shows that the header needs no byte
    // of what follows.
    parsed.Parse(stream.data(), DWORD(adobe));
    EXPECT_EQ(parsed.GetState(), CQMXPrintHeader::kComplete) << "the header ends where the PostScript begins";
    EXPECT_NE(stream.find("%%NXTitle: Quarterly \"Q3\"\r\n"), std::string::npos);
    // The count already travels in the header and in /copies=2. A #copies in the PostScript would
    // state it once more.
    EXPECT_EQ(stream.find("#copies"), std::string::npos);
}

TEST_F(Host, TheJobStaysWithTheDocumentAcrossNamesAndResets) {
    // A document whose printing application cannot be started ends at its start: one is recorded.
    fs::copy_file(RENDER_RECORDER, install / "qmxrecorder");
    fs::permissions(install / "qmxrecorder", fs::perms::owner_all);
    SetInstall(Wide(install.string()), u"qmxrecorder");
    setenv("RENDER_RECORDER_FILE", (install / "args.bin").c_str(), 1);
    TestPrinter printer("host");
    ASSERT_TRUE(printer.Ok());
    // No DEVMODE is passed, so the device context starts with the printer's default settings.
    HDC dc = CreateDCW(nullptr, printer.Name().c_str(), nullptr, nullptr);
    ASSERT_NE(dc, nullptr) << GetLastError();
    DOCINFOW named{sizeof(DOCINFOW), u"First", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &named), 0);
    // The first document ends without a page, and the device context stays open. What the second
    // document still knows of the name must therefore come from the device, not from the job.
    ASSERT_GT(EndDoc(dc), 0);
    // A document started without a name keeps the earlier one.
    DOCINFOW unnamed{sizeof(DOCINFOW), nullptr, nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &unnamed), 0);
    EXPECT_EQ(Ask(dc, ESCAPE_GET_JOB_NAME), "First");
    const std::string jobFile = Ask(dc, ESCAPE_GET_OUTPUT_FILE);
    EXPECT_NE(jobFile.find(".qmx"), std::string::npos) << jobFile;
    ASSERT_GT(StartPage(dc), 0);
    ASSERT_GT(EndPage(dc), 0);
    // New settings between pages: a new device takes the job over, with its file.
    auto dm = Devmode(printer.Name(), 1, DMORIENT_LANDSCAPE);
    // ResetDCW returns the handle it was given when it succeeds and null when it fails, hence the
    // comparison with dc.
    ASSERT_EQ(ResetDCW(dc, reinterpret_cast<DEVMODEW*>(dm.data())), dc);
    // The same path and the same name after the reset show that the new device received the state
    // of the old one and did not make up a job file of its own.
    EXPECT_EQ(Ask(dc, ESCAPE_GET_OUTPUT_FILE), jobFile);
    EXPECT_EQ(Ask(dc, ESCAPE_GET_JOB_NAME), "First");
    ASSERT_GT(StartPage(dc), 0);
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
}

// A working folder that is refused (a link of the user's own at its name, a file there) ends the
// document at its start, as an application that cannot be started does: one line names the folder,
// the application is not started, StartDoc fails (error 63) and the job leaves the queue.
TEST_F(Host, ARefusedWorkingFolderEndsTheDocumentAtItsStart) {
    fs::copy_file(RENDER_RECORDER, install / "qmxrecorder");
    fs::permissions(install / "qmxrecorder", fs::perms::owner_all);
    SetInstall(Wide(install.string()), u"qmxrecorder");
    // The recorder would create this file if it were started, so its absence further down proves
    // that nothing was started.
    const fs::path record = install / "args.bin";
    setenv("RENDER_RECORDER_FILE", record.c_str(), 1);
    TestPrinter printer("refused");
    ASSERT_TRUE(printer.Ok());
    WCHAR temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(length, 0u);
    const fs::path working = fs::path(Narrow(std::u16string(temp, length))) / "QMX_Printing";
    // What earlier documents made there waits aside until the end.
    const fs::path kept = working.string() + ".kept";
    std::error_code ec;
    // The name must be free, or placing the link would fail. When there is no such folder the
    // rename fails too; that error is ignored, and the check for the kept folder at the end then
    // finds nothing to put back.
    fs::rename(working, kept, ec);
    // A case puts an obstacle at the folder's name and gives the reason the message must state.
    // The functions hold references to install and working, so they may run only while both exist,
    // as they do in the loop below.
    const struct {
        const char* what;
        std::function<void()> place;
        std::string reason;
    } cases[] = {
        {"a link of the user's own", [&] { fs::create_directory_symlink(install, working); },
         working.string() + " is a symbolic link"},
        {"a file", [&] { std::ofstream(working) << "file"; }, working.string() + " is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.place();
        // From here to GetCapturedStderr no ASSERT may leave the function, or the capture would
        // stay open and the device context would leak. That is why dc is checked only after both
        // have been dealt with.
        testing::internal::CaptureStderr();
        HDC dc = CreateDCW(nullptr, printer.Name().c_str(), nullptr, nullptr);
        DOCINFOW doc{sizeof(DOCINFOW), u"Refused", nullptr, nullptr, 0};
        const int job = dc ? StartDocW(dc, &doc) : 0;
        // Read directly after StartDocW, because DeleteDC and the calls after it may set another
        // error.
        const DWORD error = GetLastError();
        if (dc) DeleteDC(dc);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(dc, nullptr);
        EXPECT_LE(job, 0);
        EXPECT_EQ(error, DWORD(ERROR_PRINT_CANCELLED));
        const std::string line = "QMX: the working folder " + working.string() + " is refused: " + c.reason +
                                 ". Nothing was printed; remove it, and the next print makes it again as yours.\n";
        size_t lines = 0;
        // Counts the refusals in the output, going on one character after each match. A refusal
        // reported twice would pass the search for the full line below but not this count.
        for (size_t at = said.find(" is refused: "); at != std::string::npos; at = said.find(" is refused: ", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << said;
        EXPECT_NE(said.find(line), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(record)) << "the application was started";
        DWORD needed = 0, jobs = 0;
        // With no buffer the call succeeds on an empty queue and leaves jobs at 0. If jobs are
        // waiting it fails and sets needed, and the second call then fills in their number, so a
        // zero below does mean an empty queue.
        if (!EnumJobsW(printer.Handle(), 0, 16, 1, nullptr, 0, &needed, &jobs) && needed) {
            std::vector<BYTE> listed(needed);
            EXPECT_TRUE(EnumJobsW(printer.Handle(), 0, 16, 1, listed.data(), needed, &needed, &jobs));
        }
        EXPECT_EQ(jobs, 0u) << "the job is still queued";
        // Removing a symbolic link removes the link and not the install folder it points to. The
        // name is then free for the next case and for the folder that was put aside.
        fs::remove(working);
    }
    if (fs::exists(kept)) fs::rename(kept, working);
}

// Calls the hooked functions directly, without an application's print, and counts how often the
// core's own function behind each one is reached: not at all for a surface without a device,
// exactly once for a real one.
TEST_F(Host, EveryHookedCallReachesTheCoresOwnFunctionOnce) {
    TestPrinter printer("host");
    ASSERT_TRUE(printer.Ok());
    auto enable = DdiFunction<PFN_DrvEnablePDEV>(DrvHost::EngineFunction(INDEX_DrvEnablePDEV));
    GDIINFO gdi{};
    DEVINFO info{};
    DHPDEV dev = enable(nullptr, nullptr, 0, nullptr, sizeof gdi, &gdi, sizeof info, &info, nullptr, nullptr,
                        printer.Handle());
    ASSERT_NE(dev, nullptr) << GetLastError();
    // The mask leaves the other capability bits out of the comparison, so the core may set them as
    // it likes.
    EXPECT_EQ(info.flGraphicsCaps & GCAPS_DONTJOURNAL, GCAPS_DONTJOURNAL);
    // The surface handle is used directly as a pointer to the SURFOBJ, without a locking call in
    // between. The test relies on the substitute's core for that.
    auto* surface = reinterpret_cast<SURFOBJ*>(
        DdiFunction<PFN_DrvEnableSurface>(DrvHost::EngineFunction(INDEX_DrvEnableSurface))(dev));
    ASSERT_NE(surface, nullptr);
    // Filled with zeros, so its dhpdev is null and no device can be found through it.
    SURFOBJ orphan{};
    const ULONG hooked[] = {18, 12, 19, 20, 69, 70, 74, 71, 68, 23, 14, 15, 16, 33,
                            32, 24, 35, 34, 26, 27, 28, 53, 47, 37, 64, 65, 76};
    // One signature serves for all the functions: thirteen pointer-sized arguments, as many as
    // DrvStretchBltROP has, which is the longest of them. Everything but the surface or the device
    // is passed as null.
    auto call = [&](ULONG index, SURFOBJ* s, DHPDEV d) {
        using Any = LONG_PTR (*)(void*, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*,
                                 void*, void*);
        const auto f = DdiFunction<Any>(DrvHost::EngineFunction(index));
        // The device has to stand where the function looks for it. Font and colour functions take
        // the device handle first, DrvRealizeBrush takes the surface second after its brush, and
        // the others take the surface first.
        switch (index) {
        case INDEX_DrvQueryFont: case INDEX_DrvQueryFontTree: case INDEX_DrvQueryFontData:
        case INDEX_DrvQueryAdvanceWidths: case INDEX_DrvGetGlyphMode: case INDEX_DrvIcmCreateColorTransform:
        case INDEX_DrvIcmDeleteColorTransform:
            f(d, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
              nullptr);
            break;
        case INDEX_DrvRealizeBrush:
            f(nullptr, s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
              nullptr);
            break;
        default:
            f(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
              nullptr);
        }
    };
    // The orphan round comes first, while the counters are still at zero. After the real round a
    // counter of 1 then belongs to that round alone, and a hook that called the core twice would
    // show 2.
    for (ULONG index : hooked)
        call(index, &orphan, nullptr);
    for (ULONG index : hooked)
        EXPECT_EQ(DrvHost::CoreCalls(dev, index), 0u) << index;
    for (ULONG index : hooked)
        call(index, surface, dev);
    for (ULONG index : hooked)
        EXPECT_EQ(DrvHost::CoreCalls(dev, index), 1u) << index;
    // The surface goes before the device it belongs to, the reverse of the order in which they
    // were made.
    DdiFunction<PFN_DrvDisableSurface>(DrvHost::EngineFunction(INDEX_DrvDisableSurface))(dev);
    DdiFunction<PFN_DrvDisablePDEV>(DrvHost::EngineFunction(INDEX_DrvDisablePDEV))(dev);
}

}  // namespace
