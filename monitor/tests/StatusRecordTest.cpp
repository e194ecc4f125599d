#include "monitor/CSharedBuffer.h"
#include "monitor/JobStatusMessage.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(StatusRecord, FormatMakesTheRecordWithItsNul) {
    const struct {
        const char* jobId;
        const char* status;
        const char* text;
    } cases[] = {
        {"17", "drvPrint", "*JobID:17\n*Status:drvPrint\n"},
        {"", "drvPrint", "*JobID:\n*Status:drvPrint\n"},
        {"3", "", "*JobID:3\n*Status:\n"},
        {"3", "Impression termin\xC3\xA9" "e", "*JobID:3\n*Status:Impression termin\xC3\xA9" "e\n"},
    };
    for (const auto& c : cases) {
        const std::string record = JobStatusMessage::Format(c.jobId, c.status);
        EXPECT_EQ(record, std::string(c.text) + '\0') << c.status;
        EXPECT_EQ(record.size(), std::strlen(c.text) + 1) << "one NUL ends the record";
    }
}

TEST(StatusRecord, ReadTakesTheKeysOfTheLines) {
    std::string padded = JobStatusMessage::Format("17", "drvPrint");
    padded.resize(4096, '\0');
    const struct {
        const char* name;
        std::string bytes;
        std::u16string jobId;
        std::u16string status;
    } cases[] = {
        {"record and zero fill", padded, u"17", u"drvPrint"},
        {"record alone", JobStatusMessage::Format("4", "drvJobHold"), u"4", u"drvJobHold"},
        {"empty job id", JobStatusMessage::Format("", "drvPrint"), u"", u"drvPrint"},
        {"empty status", JobStatusMessage::Format("4", ""), u"4", u""},
        {"keys in either order", "*Status:drvBusy\n*JobID:8\n", u"8", u"drvBusy"},
        {"colon in the status", "*JobID:5\n*Status:Step 1: done\n", u"5", u"Step 1: done"},
        {"leading blank kept", "*JobID:5\n*Status: drvPrint\n", u"5", u" drvPrint"},
        {"later line wins", "*JobID:5\n*Status:a\n*JobID:6\n", u"6", u"a"},
        {"UTF-8 status", JobStatusMessage::Format("2", "\xE5\x8D\xB0\xE5\x88\xB7"), u"2", u"\u5370\u5237"},
        {"zeros only", std::string(4096, '\0'), u"", u""},
        {"no record", "%!PS-Adobe-3.0\n", u"", u""},
    };
    for (const auto& c : cases) {
        const JobStatusMessage message = JobStatusMessage::Read(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(message.jobId, c.jobId) << c.name;
        EXPECT_EQ(message.status, c.status) << c.name;
    }
    const JobStatusMessage none = JobStatusMessage::Read(nullptr, 100);
    EXPECT_TRUE(none.jobId.empty() && none.status.empty());
}

TEST(StatusRecord, OnlyANonEmptyStatusOfTheSameJobCounts) {
    const struct {
        std::u16string jobId;
        std::u16string status;
        const char16_t* job;
        bool shown;
    } cases[] = {
        {u"17", u"drvPrint", u"17", true},
        {u"18", u"drvPrint", u"17", false},
        {u"17", u"", u"17", false},
        {u"017", u"drvPrint", u"17", false},
    };
    for (const auto& c : cases) {
        const JobStatusMessage message{c.jobId, c.status};
        EXPECT_EQ(message.IsStatusOf(c.job), c.shown);
    }
}

TEST(StatusRecord, TravelsThroughTheBuffer) {
    const std::u16string name = monitortest::Wide(monitortest::UniqueName("status"));
    CSharedBuffer monitor(name.c_str(), nullptr, 2048);
    ASSERT_EQ(monitor.GetSize(), 2048u);
    for (const char* status : {"a much longer status text than the next one", "drvPrintEnd"}) {
        CSharedBuffer application(name.c_str());
        const std::string record = JobStatusMessage::Format("21", status);
        ASSERT_TRUE(application.Write(record.data(), static_cast<DWORD>(record.size())));
    }
    const BYTE* copy = monitor.Snapshot();
    ASSERT_NE(copy, nullptr);
    const JobStatusMessage message = JobStatusMessage::Read(copy, monitor.GetSize());
    EXPECT_TRUE(message.IsStatusOf(u"21"));
    EXPECT_EQ(message.status, u"drvPrintEnd");
}
