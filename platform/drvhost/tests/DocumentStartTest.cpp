// The start of a document on a printer device context, as the driver's user-interface plug-in
// answers the started document (DOCUMENTEVENT_STARTDOCPOST, with the job id): a document that it
// fails (the printing application that takes the job could not be started) is aborted there, its
// job leaves the queue, and StartDoc fails with ERROR_PRINT_CANCELLED, so that the application
// hears of it; any other answer lets the document go on.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <sstream>
#include <string>

#include "printoem.h"
#include "tests/support/MachineRoot.h"
#include "win32.h"

namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string PluginLog() {
    std::ifstream in(TestSupport::ScratchFolder() + "/fake-ui.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether the printer's queue holds the job.
bool Queued(const std::u16string& printer, DWORD job) {
    std::u16string name = printer;
    HANDLE handle = nullptr;
    if (!OpenPrinterW(name.data(), &handle, nullptr)) return false;
    DWORD needed = 0;
    const bool there = !GetJobW(handle, job, 1, nullptr, 0, &needed) && GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    ClosePrinter(handle);
    return there;
}

TEST(DocumentStart, ADocumentTheDriverFailsAtItsStartIsAbortedAndItsJobLeavesTheQueue) {
    // Held loaded, so that the plug-in keeps what it is told to answer while the core loads and
    // lets go of it.
    void* plugin = ::dlopen(W32_FAKE_UI_PLUGIN, RTLD_NOW);
    ASSERT_NE(plugin, nullptr) << ::dlerror();
    auto answer = reinterpret_cast<void (*)(HRESULT, int)>(::dlsym(plugin, "FakeUiDocumentEvent"));
    ASSERT_NE(answer, nullptr);
    const std::u16string driver = u"Document Start Driver", printer = u"Document Start";
    const std::u16string ppd = Wide(std::string(DRVHOST_FIXTURES) + "/render.ppd");
    ASSERT_TRUE(W32SpoolAddDriver(driver.c_str(), ppd.c_str(), u"" W32_FAKE_UI_PLUGIN, u"" W32_FAKE_RENDER_PLUGIN))
        << GetLastError();
    ASSERT_TRUE(W32SpoolAddPrinter(printer.c_str(), u"FILE:", driver.c_str())) << GetLastError();

    const struct {
        const char* what;
        HRESULT call;
        int result;
        bool goesOn;
    } rows[] = {
        {"the plug-in takes the document", S_OK, DOCUMENTEVENT_SUCCESS, true},
        {"the plug-in does not handle the event", S_OK, DOCUMENTEVENT_UNSUPPORTED, true},
        {"the plug-in fails the document", S_OK, DOCUMENTEVENT_FAILURE, false},
        {"the plug-in's call fails", E_FAIL, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        answer(row.call, row.result);
        std::ofstream(TestSupport::ScratchFolder() + "/fake-ui.log", std::ios::trunc);
        HDC dc = CreateDCW(nullptr, printer.c_str(), nullptr, nullptr);
        ASSERT_NE(dc, nullptr) << GetLastError();
        DOCINFOW doc{sizeof(DOCINFOW), u"Started", nullptr, nullptr, 0};
        SetLastError(0);
        const int started = StartDocW(dc, &doc);
        const DWORD error = GetLastError();
        // The plug-in heard of the started document with its job's id.
        const std::string log = PluginLog();
        const std::string heard = "document event " + std::to_string(DOCUMENTEVENT_STARTDOCPOST) + " job ";
        const size_t at = log.find(heard);
        ASSERT_NE(at, std::string::npos) << log;
        const DWORD job = DWORD(std::stoul(log.substr(at + heard.size())));
        ASSERT_NE(job, 0u) << log;
        if (row.goesOn) {
            EXPECT_EQ(started, int(job));
            EXPECT_TRUE(Queued(printer, job));
            EXPECT_GT(StartPage(dc), 0);
            EXPECT_GT(EndPage(dc), 0);
            EXPECT_GT(EndDoc(dc), 0) << GetLastError();
        } else {
            EXPECT_LE(started, 0);
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_PRINT_CANCELLED));
            EXPECT_FALSE(Queued(printer, job)) << "the failed document's job is still queued";
            // No document is open on the device context any more.
            EXPECT_EQ(StartPage(dc), SP_ERROR);
            EXPECT_EQ(EndDoc(dc), SP_ERROR);
        }
        EXPECT_TRUE(DeleteDC(dc));
    }
    answer(E_NOTIMPL, DOCUMENTEVENT_UNSUPPORTED);
    ::dlclose(plugin);
}

}  // namespace
