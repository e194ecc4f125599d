// The private escapes: which records are handled here and which go on to the core.
#include "Escapes.h"
#include "RenderFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace rendertest;

namespace {

// Builds the 12-byte head as code, size, magic and leaves the rest zero. A sizeField of 0 means
// "use the real length", so the two lengths differ only when a caller asks for it, as with 16
// bytes that claim 20.
std::vector<BYTE> Record(uint32_t code, uint32_t size, uint32_t magic = ESCAPE_MAGIC, uint32_t sizeField = 0) {
    std::vector<BYTE> record(size, 0);
    const uint32_t head[3] = {code, sizeField ? sizeField : size, magic};
    // The bound keeps the copy inside a record shorter than the head: 8 bytes would receive only
    // the code and the size.
    std::memcpy(record.data(), head, std::min<size_t>(size, sizeof head));
    return record;
}

// The text is copied without a terminator. A shorter text is ended by the zero fill, a text that
// fills the field has no NUL at all, and a longer one is cut at the field's end.
std::vector<BYTE> TextRecord(uint32_t code, const std::string& text) {
    std::vector<BYTE> record = Record(code, kEscapeTextSize);
    std::memcpy(record.data() + kEscapeHeadSize, text.data(), std::min<size_t>(text.size(), kEscapeTextField));
    return record;
}

std::vector<BYTE> ValueRecord(uint32_t code, uint32_t value) {
    std::vector<BYTE> record = Record(code, kEscapeValueSize);
    std::memcpy(record.data() + kEscapeHeadSize, &value, sizeof value);
    return record;
}

class Escapes : public ::testing::Test {
protected:
    // The counters are global and outlive each test, so they are cleared here, after MakePdev, to
    // start from zero whatever ran before.
    void SetUp() override {
        MakePdev(device, nullptr, nullptr);
        std::memset(g_coreCalls, 0, sizeof g_coreCalls);
    }
    void TearDown() override { Drop(device); }

    // The escape's result, and whether the core's own escape was asked.
    ULONG Send(std::vector<BYTE>& in, std::vector<BYTE>* out = nullptr, ULONG outSize = 0) {
        const int before = g_coreCalls[INDEX_DrvEscape];
        uint32_t code = 0;
        // The call's code is taken from the record itself, so the two agree on this path. A
        // mismatch can only be tried by calling OEMEscape directly.
        std::memcpy(&code, in.data(), std::min<size_t>(in.size(), 4));
        // An outSize of 0 stands for the whole vector; without a vector the call gets size 0 and a
        // null pointer.
        const ULONG result = OEMEscape(&device.surface, code, ULONG(in.size()), in.data(),
                                       out ? (outSize ? outSize : ULONG(out->size())) : 0,
                                       out ? out->data() : nullptr);
        toCore = g_coreCalls[INDEX_DrvEscape] != before;
        return result;
    }
    // The request is as long as the reply although it carries no text. The 0x55 fill makes a
    // missing terminator visible as a tail of 'U', and strnlen keeps the read inside the field.
    std::string OutText(uint32_t code) {
        std::vector<BYTE> in = Record(code, kEscapeTextSize);
        std::vector<BYTE> out(kEscapeTextSize, 0x55);
        if (Send(in, &out) != 1 || toCore)
            return "(not handled)";
        const char* text = reinterpret_cast<const char*>(out.data() + kEscapeHeadSize);
        return std::string(text, strnlen(text, kEscapeTextField));
    }
    // 0xFFFFFFFF marks an escape that was refused or went to the core, so an expected 0 cannot be
    // met by a refusal.
    uint32_t OutValue(uint32_t code) {
        std::vector<BYTE> in = Record(code, kEscapeValueSize);
        std::vector<BYTE> out(kEscapeValueSize, 0);
        if (Send(in, &out) != 1 || toCore)
            return 0xFFFFFFFF;
        uint32_t value = 0;
        std::memcpy(&value, out.data() + kEscapeHeadSize, sizeof value);
        return value;
    }

    Device device;
    // Overwritten by each Send, also by those inside OutText and OutValue, so it must be read
    // before the next one.
    bool toCore = false;
};

TEST_F(Escapes, MalformedRecordsGoToTheCore) {
    struct Case {
        const char* what;
        std::vector<BYTE> in;
        ULONG outSize;  // 0: no output buffer
    };
    std::vector<Case> cases = {
        {"wrong magic", Record(ESCAPE_SET_PROCESS_ID, 16, 0xEDEE), 0},
        {"size field differs", Record(ESCAPE_SET_PROCESS_ID, 16, ESCAPE_MAGIC, 20), 0},
        {"record too long", Record(ESCAPE_SET_PROCESS_ID, 20), 0},
        {"text record too short", Record(ESCAPE_SET_OUTPUT_FILE, 16), 0},
        {"code differs from the call", Record(ESCAPE_SET_LAUNCH_FAILED, 16), 0},
        {"out without output buffer", Record(ESCAPE_GET_OUTPUT_FILE, kEscapeTextSize), 0},
        {"output size differs", Record(ESCAPE_GET_OUTPUT_FILE, kEscapeTextSize), 1040},
        {"not a private escape", Record(4096, 16), 0},
    };
    for (Case& c : cases) {
        uint32_t code = 0;
        std::memcpy(&code, c.in.data(), 4);
        // The record is 16 bytes, the size that fits the code passed in the call, so the
        // disagreeing codes are the only thing wrong with this row.
        if (std::string(c.what) == "code differs from the call")
            code = ESCAPE_SET_PROCESS_ID;
        std::vector<BYTE> out(1040, 0);
        const int before = g_coreCalls[INDEX_DrvEscape];
        EXPECT_EQ(OEMEscape(&device.surface, code, ULONG(c.in.size()), c.in.data(), c.outSize,
                            c.outSize ? out.data() : nullptr),
                  1u)
            << c.what;  // the core's answer
        EXPECT_EQ(g_coreCalls[INDEX_DrvEscape], before + 1) << c.what;
    }
    EXPECT_EQ(device.Pdev()->Job().processId, 0u);
    EXPECT_EQ(device.Pdev()->Job().launchFailed, 0);
    // Without an input record nothing is handled either.
    EXPECT_EQ(OEMEscape(&device.surface, ESCAPE_SET_LAUNCH_FAILED, 12, nullptr, 0, nullptr), 1u);
    EXPECT_EQ(device.Pdev()->Job().launchFailed, 0);
}

TEST_F(Escapes, InEscapesFillTheJobRecord) {
    std::vector<BYTE> options = TextRecord(ESCAPE_SET_JOB_OPTIONS, "{\"uri\":\"ipp://h/p\"}");
    // Fills the field to its last byte, so the reader has to stop at the field's length and not
    // search for a terminator.
    std::vector<BYTE> file = TextRecord(ESCAPE_SET_OUTPUT_FILE, std::string(1024, 'f'));  // no NUL
    std::vector<BYTE> status = TextRecord(ESCAPE_SET_STATUS_EVENT, "Global\\s");
    std::vector<BYTE> ready = TextRecord(ESCAPE_SET_FILE_READY_EVENT, "Global\\r");
    std::vector<BYTE> pid = ValueRecord(ESCAPE_SET_PROCESS_ID, 0x1A2B);
    // This record is the head alone: its arrival is the message and no value follows.
    std::vector<BYTE> failed = Record(ESCAPE_SET_LAUNCH_FAILED, 12);
    EXPECT_EQ(OutValue(ESCAPE_GET_JOB_OPTIONS_SET), 0u);
    for (auto* record : {&options, &file, &status, &ready, &pid, &failed}) {
        EXPECT_EQ(Send(*record), 1u);
        EXPECT_FALSE(toCore);
    }
    // An output buffer of the input's size is accepted beside an "in" record.
    std::vector<BYTE> pid2 = ValueRecord(ESCAPE_SET_PROCESS_ID, 0x1A2C);
    std::vector<BYTE> ignored(16, 0);
    EXPECT_EQ(Send(pid2, &ignored), 1u);
    const OemJobRecord& job = device.Pdev()->Job();
    EXPECT_EQ(job.options, "{\"uri\":\"ipp://h/p\"}");
    EXPECT_EQ(job.jobFile, std::string(1024, 'f'));
    EXPECT_EQ(job.statusBuffer, "Global\\s");
    EXPECT_EQ(job.fileReadyEvent, "Global\\r");
    // The second record's value, which shows both that it was handled beside an output buffer and
    // that a later id replaces the earlier 0x1A2B.
    EXPECT_EQ(job.processId, 0x1A2Cu);
    EXPECT_EQ(OutValue(ESCAPE_GET_JOB_OPTIONS_SET), 1u);
    EXPECT_EQ(OutValue(ESCAPE_GET_LAUNCH_FAILED), 1u);
}

TEST_F(Escapes, OutEscapesAnswerAtOffset12) {
    OemPDev* pdev = device.Pdev();
    pdev->Job().jobFile = "/tmp/QMX_Printing/job.qmx";
    pdev->Job().statusBuffer = "Global\\status";
    pdev->Job().fileReadyEvent = "Global\\ready";
    // The name goes in as UTF-16 and comes back as UTF-8, so U+00FC is expected as the two bytes
    // C3 BC.
    pdev->SetDocumentName(u"Bericht \u00fcber");
    EXPECT_EQ(OutText(ESCAPE_GET_OUTPUT_FILE), "/tmp/QMX_Printing/job.qmx");
    EXPECT_EQ(OutText(ESCAPE_GET_STATUS_EVENT), "Global\\status");
    EXPECT_EQ(OutText(ESCAPE_GET_FILE_READY_EVENT), "Global\\ready");
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "be" of "ber" would be read as part of \xbc.
    EXPECT_EQ(OutText(ESCAPE_GET_JOB_NAME), "Bericht \xc3\xbc" "ber");
    EXPECT_EQ(OutValue(ESCAPE_GET_COPY_COUNT), 1u);
    EXPECT_EQ(OutValue(ESCAPE_GET_LAUNCH_FAILED), 0u);

    // The head of the output buffer is left as it was.
    std::vector<BYTE> in = Record(ESCAPE_GET_OUTPUT_FILE, kEscapeTextSize);
    std::vector<BYTE> out(kEscapeTextSize, 0x55);
    ASSERT_EQ(Send(in, &out), 1u);
    for (size_t i = 0; i < kEscapeHeadSize; ++i)
        EXPECT_EQ(out[i], 0x55) << i;
}

TEST_F(Escapes, ALongTextIsNotCutButLeftToTheCore) {
    struct Case {
        size_t length;
        bool handled;
    };
    // The reply needs room for its NUL: 1023 characters and the terminator fill the 1024-byte
    // field exactly, while 1024 would need one byte more. Records coming in may fill the field
    // without one.
    for (const Case c : {Case{1023, true}, Case{1024, false}, Case{1500, false}}) {
        device.Pdev()->Job().jobFile = std::string(c.length, 'p');
        std::vector<BYTE> in = Record(ESCAPE_GET_OUTPUT_FILE, kEscapeTextSize);
        std::vector<BYTE> out(kEscapeTextSize, 0);
        Send(in, &out);
        EXPECT_EQ(toCore, !c.handled) << c.length;
        const char* text = reinterpret_cast<const char*>(out.data() + kEscapeHeadSize);
        // For a refused text the zeroed buffer must still read as empty, so no cut-off beginning
        // of the path may have been written before the refusal.
        EXPECT_EQ(strnlen(text, kEscapeTextField), c.handled ? c.length : 0u) << c.length;
    }
}

}  // namespace
