/*
 * Exercises the life of a print document through one printer handle: started, written, then ended,
 * aborted or dropped by closing the handle. The fixture gives each test its own printer and
 * handle, and looks the job up in the queue to see what each step did. The handle carries the
 * state, since it holds at most one open document and refuses writes without one. A separate test
 * at the end checks which threads a token can be set on and that it can be removed again.
 */
#include "KernelTestUtil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using w32test::UniqueName;
using w32test::Wide;

namespace {

// A printer of the test's own with an open handle, as an application holds one while it prints.
class SpoolDoc : public ::testing::Test {
protected:
    // The printer's name is made from the test's name and a unique part, so tests do not meet each
    // other's jobs. No job is printed here; the tests look only at the queue.
    void SetUp() override {
        name_ = Wide(UniqueName(std::string("Doc-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        ASSERT_TRUE(W32SpoolAddPrinter(name_.c_str(), u"QMX1:", u"Test Driver")) << GetLastError();
        ASSERT_TRUE(OpenPrinterW(name_.data(), &printer_, nullptr)) << GetLastError();
    }
    // The handle is null when opening failed or while a test has closed it itself, and is then
    // left alone.
    void TearDown() override {
        if (printer_) ClosePrinter(printer_);
    }

    // Returns the new job's number, or 0 with the reason in the last error. The text is copied
    // because the structure takes a writable pointer.
    DWORD Start(LPCWSTR document) {
        std::u16string doc = document;
        DOC_INFO_1W info{doc.data(), nullptr, nullptr};
        return StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
    }

    // The job's status word and size, or false when it is not in the queue.
    bool Job(DWORD id, DWORD* status, DWORD* size, std::u16string* document = nullptr) {
        DWORD needed = 0;
        // Called without a buffer, so it fails even for a job that exists. Only the error tells
        // the cases apart: a buffer that is too small means the job is there, anything else counts
        // as not queued.
        GetJobW(printer_, id, 2, nullptr, 0, &needed);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
        std::vector<uint64_t> buffer(needed / 8 + 1);
        if (!GetJobW(printer_, id, 2, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed)) return false;
        const auto& job = *reinterpret_cast<const JOB_INFO_2W*>(buffer.data());
        *status = job.Status;
        *size = job.Size;
        // The text is copied while the buffer it points into is still alive.
        if (document) *document = job.pDocument ? job.pDocument : u"";
        return true;
    }

    std::u16string name_;
    HANDLE printer_ = nullptr;
};

TEST_F(SpoolDoc, ADocumentIsQueuedSpoolingAndCompleteAtItsEnd) {
    DWORD id = Start(u"Report");
    ASSERT_NE(id, 0u) << GetLastError();
    DWORD status = 0, size = 0;
    std::u16string document;
    ASSERT_TRUE(Job(id, &status, &size, &document));
    EXPECT_EQ(document, u"Report");
    EXPECT_TRUE(status & JOB_STATUS_SPOOLING);

    // A second document on the same handle waits for the first to end.
    EXPECT_EQ(Start(u"Other"), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_STATE));

    // The empty part in the middle checks that a write of nothing succeeds and does not end the
    // document.
    const std::string parts[] = {"%!PS-Adobe-3.0\n", "", "showpage\n%%EOF\n"};
    for (const auto& part : parts) {
        // Starts at 99, so the empty part passes only if the call stores a real 0.
        DWORD written = 99;
        ASSERT_TRUE(WritePrinter(printer_, const_cast<char*>(part.data()), DWORD(part.size()), &written));
        EXPECT_EQ(written, part.size());
    }
    ASSERT_TRUE(EndDocPrinter(printer_)) << GetLastError();
    ASSERT_TRUE(Job(id, &status, &size));
    EXPECT_FALSE(status & JOB_STATUS_SPOOLING);
    // The size counts the bytes of all writes: 15 + 0 + 15 = 30.
    EXPECT_EQ(size, parts[0].size() + parts[2].size());

    // The handle takes the next document.
    DWORD next = Start(u"Next");
    // Job numbers grow, so the number of an ended document is not handed out again here.
    EXPECT_GT(next, id);
    EXPECT_TRUE(EndDocPrinter(printer_));
}

TEST_F(SpoolDoc, AbortDropsTheJobAndCallsWithoutADocumentFail) {
    DWORD id = Start(u"Dropped");
    ASSERT_NE(id, 0u);
    char byte = 'x';
    // The count of written bytes is optional; null is accepted.
    ASSERT_TRUE(WritePrinter(printer_, &byte, 1, nullptr));
    ASSERT_TRUE(AbortPrinter(printer_));
    DWORD status = 0, size = 0;
    EXPECT_FALSE(Job(id, &status, &size));

    // Starts at 7 to show that a failed write also sets the count, to 0.
    DWORD written = 7;
    EXPECT_FALSE(WritePrinter(printer_, &byte, 1, &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(EndDocPrinter(printer_));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
    EXPECT_FALSE(AbortPrinter(printer_));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
}

TEST_F(SpoolDoc, ClosingTheHandleDropsItsOpenDocument) {
    DWORD id = Start(u"Left open");
    ASSERT_NE(id, 0u) << GetLastError();
    const std::string data = "%!PS-Adobe-3.0\n";
    ASSERT_TRUE(WritePrinter(printer_, const_cast<char*>(data.data()), DWORD(data.size()), nullptr));
    // The written data is kept in a file named after the job number. Its presence is checked
    // first, so that its absence later proves the removal.
    const std::string spooled = w32test::MachineRoot() + "/spool/jobs/" + std::to_string(id) + ".spl";
    ASSERT_EQ(access(spooled.c_str(), F_OK), 0) << spooled;
    ASSERT_TRUE(ClosePrinter(printer_)) << GetLastError();
    // Keeps TearDown from closing the handle a second time if the reopening below fails.
    printer_ = nullptr;

    // Neither the job nor what was written of it stays behind, half spooled.
    ASSERT_TRUE(OpenPrinterW(name_.data(), &printer_, nullptr)) << GetLastError();
    DWORD status = 0, size = 0;
    EXPECT_FALSE(Job(id, &status, &size));
    EXPECT_NE(access(spooled.c_str(), F_OK), 0) << spooled;
    // The new handle, whatever its value, holds no document until it starts one.
    char byte = 'x';
    EXPECT_FALSE(WritePrinter(printer_, &byte, 1, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
    const DWORD next = Start(u"Next");
    EXPECT_NE(next, 0u) << GetLastError();
    EXPECT_TRUE(EndDocPrinter(printer_));
}

TEST_F(SpoolDoc, OnlyAPrinterHandleAtLevelOneStartsADocument) {
    // A valid document, so each refusal below comes from the handle, the level or the missing
    // structure, and each has its own error.
    std::u16string doc = u"D";
    DOC_INFO_1W info{doc.data(), nullptr, nullptr};
    HANDLE server = nullptr;
    ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr));
    EXPECT_EQ(StartDocPrinterW(server, 1, reinterpret_cast<LPBYTE>(&info)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ClosePrinter(server);
    EXPECT_EQ(StartDocPrinterW(printer_, 2, reinterpret_cast<LPBYTE>(&info)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
    EXPECT_EQ(StartDocPrinterW(printer_, 1, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ThreadToken, SetsOnlyTheCallingThreadsOwn) {
    HANDLE self = GetCurrentThread();
    // The handle from GetCurrentThread names the caller, so passing it means the same as passing
    // null. A null token removes the thread's token, which also succeeds when there is none.
    EXPECT_TRUE(SetThreadToken(&self, nullptr));
    EXPECT_TRUE(SetThreadToken(nullptr, nullptr));
    // A made-up value that stands for some other thread; it is never opened or closed.
    HANDLE other = reinterpret_cast<HANDLE>(0x1234);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
    EXPECT_FALSE(SetThreadToken(&other, token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    ASSERT_TRUE(SetThreadToken(nullptr, token));
    HANDLE thread = nullptr;
    // Shows that the token really was set: a thread without one of its own makes this call fail,
    // as the last check confirms.
    EXPECT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread));
    if (thread) CloseHandle(thread);
    EXPECT_TRUE(SetThreadToken(nullptr, nullptr));
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread));
    CloseHandle(token);
}

}  // namespace
