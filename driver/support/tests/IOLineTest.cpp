/*
 * Runs the line readers over small texts and compares every answer with an expected list. ReadAll
 * turns a reader into a vector of Answer values, each a delivered line or the last error, and
 * ExpectAnswers compares two such vectors. The parameterized tests run each case over a memory
 * block and again over a byte source read through a window. The FunctIOTest cases then place text
 * around the window's edges and make opening or reading fail.
 */
#include "driver/support/BaseIO.h"
#include "driver/support/BaseIOPlugIn.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using PPDParser::CBaseIO;
using PPDParser::CFunctIO;
using PPDParser::CMemIO;

// The longest line delivered here is 254 bytes: with one line-end character and the terminator it
// fills all 256 places. A line of 255 bytes is skipped.
constexpr int kBuffer = 256;

// One answer of ReadLine: a delivered line (text and byte length) or the last error of a 0.
struct Answer {
    // Deliberately not explicit, so that an expected list can mix lines with bare error numbers.
    // In the lists below 7 is the answer at the end of the text and 8 the one for a line that is
    // too long.
    Answer(int lastError) : error(lastError) {}
    Answer(std::u16string line, int bytes) : text(std::move(line)), length(bytes) {}
    std::u16string text;
    // The byte count leaves out the line end, so "hello\r\n" has length 5. A value of -1 here
    // marks an error answer, and -1 in the error field marks a line.
    int length = -1;
    int error = -1;
};
using Line = Answer;

std::string Describe(const Answer& a) {
    if (a.error >= 0) return "error " + std::to_string(a.error);
    std::string s = "line of " + std::to_string(a.length) + " bytes: \"";
    for (char16_t c : a.text) {
        if (c == u'\r') s += "\\r";
        else if (c == u'\n') s += "\\n";
        else s += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return s + "\"";
}

bool Same(const Answer& a, const Answer& b) {
    return a.error == b.error && a.text == b.text && a.length == b.length;
}

// Reads until two answers in a row are 0 (the end stays the end) or a limit is reached.
std::vector<Answer> ReadAll(CBaseIO& reader, UINT codePage = CP_UTF8, int buffer = kBuffer) {
    std::vector<Answer> answers;
    std::vector<WCHAR> out(static_cast<size_t>(buffer));
    // The bound keeps a reader that never reports its end from hanging the test.
    for (int i = 0; i < 100000; ++i) {
        // Reset for each call, so a reader that delivers a line without setting the length shows
        // up as -1.
        int length = -1;
        if (reader.ReadLine(out.data(), buffer, &length, codePage)) {
            answers.push_back(Line{std::u16string(out.data()), length});
            continue;
        }
        answers.push_back(reader.LastError());
        // After a line that was too long the reader can carry on with the next one; any other
        // error is recorded once and ends the loop.
        if (reader.LastError() != CBaseIO::kLineTooLong) break;
    }
    return answers;
}

void ExpectAnswers(const std::vector<Answer>& got, const std::vector<Answer>& expected) {
    // The sizes must match before the loop indexes both vectors. A failure here returns from this
    // helper only, and the calling test runs on.
    ASSERT_EQ(got.size(), expected.size()) << "last answer: " << (got.empty() ? "none" : Describe(got.back()));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(Same(got[i], expected[i])) << "answer " << i << ": " << Describe(got[i]) << ", expected "
                                               << Describe(expected[i]);
    }
}

// Widens byte by byte without decoding, so it is right only for ASCII text.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Both readers, so that every line case runs over the memory block and over a byte source.
enum class Kind { Memory, Source };

// Keeps the text, the byte source and the reader together for as long as a case runs. The text is
// copied first because both kinds of reader are built on a pointer into that copy.
struct Readers {
    Readers(Kind kind, const std::string& text) : data(text) {
        if (kind == Kind::Memory) {
            reader = std::make_unique<CMemIO>(data.data(), static_cast<int>(data.size()));
        } else {
            source = std::make_unique<CMemIOPlugIn>(data.data(), static_cast<int>(data.size()));
            // The reader receives a bare pointer, while the source stays owned by this struct.
            reader = std::make_unique<CFunctIO>(source.get());
        }
    }
    // The reader goes first, while the source it points to still exists.
    ~Readers() { reader.reset(); }
    std::string data;
    std::unique_ptr<CMemIOPlugIn> source;
    std::unique_ptr<CBaseIO> reader;
};

class LineReaderTest : public testing::TestWithParam<Kind> {};

TEST_P(LineReaderTest, LineEndsAndLimits) {
    const std::string a252(252, 'a'), a253(253, 'a'), a254(254, 'a'), a255(255, 'a'), a300(300, 'a');
    struct Case {
        const char* what;
        std::string text;
        std::vector<Answer> expected;
    };
    // The rows around 254 bytes pin down what happens to a two-character line end. At 252 bytes
    // both characters are kept; at 253 and 254 only the CR is delivered. The dropped LF is still
    // consumed, so the next answer is the following line and not an empty one. For the same reason
    // CR LF and LF CR end one line, whereas CR CR and LF LF end two.
    const Case cases[] = {
        {"four line ends", "a\rb\nc\r\nd\n\re",
         {Line{u"a\r", 1}, Line{u"b\n", 1}, Line{u"c\r\n", 1}, Line{u"d\n\r", 1}, Line{u"e", 1}, 7}},
        {"CR CR ends two lines", "a\r\rb\n", {Line{u"a\r", 1}, Line{u"\r", 0}, Line{u"b\n", 1}, 7}},
        {"LF LF ends two lines", "\n\n", {Line{u"\n", 0}, Line{u"\n", 0}, 7}},
        {"line end kept", "hello\r\nworld\n", {Line{u"hello\r\n", 5}, Line{u"world\n", 5}, 7}},
        {"empty text", "", {7}},
        {"254 bytes keep the CR only", a254 + "\r\nnext\n", {Line{Ascii(a254 + "\r"), 254}, Line{u"next\n", 4}, 7}},
        {"253 bytes keep the CR only", a253 + "\r\nx", {Line{Ascii(a253 + "\r"), 253}, Line{u"x", 1}, 7}},
        {"252 bytes keep both", a252 + "\r\nx", {Line{Ascii(a252 + "\r\n"), 252}, Line{u"x", 1}, 7}},
        {"254 bytes and LF alone", a254 + "\nx", {Line{Ascii(a254 + "\n"), 254}, Line{u"x", 1}, 7}},
        {"255 bytes are skipped, reading goes on", "first\n" + a255 + "\r\nnext\n",
         {Line{u"first\n", 5}, 8, Line{u"next\n", 4}, 7}},
        {"two long lines in a row", a300 + "\n" + a255 + "\n\rlast", {8, 8, Line{u"last", 4}, 7}},
        {"long last line without a line end", "x\n" + a300, {Line{u"x\n", 1}, 8, 7}},
        {"last line without line end", "one\ntwo", {Line{u"one\n", 3}, Line{u"two", 3}, 7}},
        {"254 bytes without line end", a254, {Line{Ascii(a254), 254}, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Readers r(GetParam(), c.text);
        // Construction alone makes a reader ready; no call to Open comes before the first read.
        ASSERT_EQ(r.reader->State(), CBaseIO::kReady);
        ExpectAnswers(ReadAll(*r.reader), c.expected);
        // The end stays the end.
        WCHAR out[kBuffer];
        // The length pointer is optional, and a null one is accepted.
        EXPECT_EQ(r.reader->ReadLine(out, kBuffer, nullptr, CP_UTF8), 0);
        EXPECT_EQ(r.reader->LastError(), CBaseIO::kNothing);
    }
}

TEST_P(LineReaderTest, ConvertsFromTheCodePage) {
    struct Case {
        UINT codePage;
        std::string bytes;
        std::u16string expected;
        int length;
    };
    // Lengths count source bytes, not characters: the five letters of the first row take 2 + 2 + 2
    // + 1 = 7 bytes in UTF-8, and the three Japanese characters take 6 in code page 932. A byte
    // that is invalid in UTF-8 becomes U+FFFD and does not stop the line.
    const Case cases[] = {
        {CP_UTF8, "Gr\xC3\xBC\xC3\x9F" "e\r\n", u"Grüße\r\n", 7},
        {932, "\x93\xFA\x96\x7B\x8C\xEA\n", u"日本語\n", 6},
        {1252, "caf\xE9\n", u"café\n", 4},
        {CP_UTF8, "bad \xFF byte\n", u"bad \uFFFD byte\n", 10},
        {932, "plain *Key: \"x\"\r\n", u"plain *Key: \"x\"\r\n", 15},
        // A code page the converter does not know gives no text, plain bytes or not.
        {37, "abc\n", u"", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        Readers r(GetParam(), c.bytes);
        ExpectAnswers(ReadAll(*r.reader, c.codePage), {Line{c.expected, c.length}, 7});
    }
}

TEST_P(LineReaderTest, ReadAndSeek) {
    Readers r(GetParam(), "0123456789\nabc\n");
    char buffer[8] = {};
    int count = -1;
    EXPECT_EQ(r.reader->Read(buffer, 4, &count), 1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");

    // The ten digits and their line feed take offsets 0 to 10, so 11 is where the second line
    // starts. The offset counts from the start of the text, not from the four bytes already read.
    ASSERT_EQ(r.reader->Seek(11), 1);
    EXPECT_EQ(r.reader->Position(), 11);
    ExpectAnswers(ReadAll(*r.reader), {Line{u"abc\n", 3}, 7});

    // The text has 15 bytes, so two are left from offset 13. The seek also has to work after the
    // end was reached by the reads above.
    ASSERT_EQ(r.reader->Seek(13), 1);
    EXPECT_EQ(r.reader->Read(buffer, 8, &count), 1);  // fewer bytes than asked: the end
    EXPECT_EQ(count, 2);
    EXPECT_EQ(r.reader->LastError(), CBaseIO::kNothing);

    // A null buffer or a size of zero is refused with 0, unlike a short read, which succeeds.
    EXPECT_EQ(r.reader->Read(nullptr, 4, &count), 0);
    EXPECT_EQ(r.reader->Read(buffer, 0, &count), 0);
}

INSTANTIATE_TEST_SUITE_P(BothReaders, LineReaderTest, testing::Values(Kind::Memory, Kind::Source),
                         [](const testing::TestParamInfo<Kind>& info) {
                             // These names become part of the test names, so they may hold only
                             // letters, digits and underscores.
                             return info.param == Kind::Memory ? std::string("CMemIO") : std::string("CFunctIO");
                         });

// Filler lines of 200 bytes that add up to `total` bytes.
std::string Filler(size_t total) {
    std::string s;
    while (s.size() + 200 <= total) s += std::string(199, 'f') + "\n";
    // The remainder becomes one shorter line. With 55 bytes left it is 54 letters and a line feed;
    // with one byte left it is a lone line feed.
    if (s.size() < total) s += std::string(total - s.size() - 1, 'g') + "\n";
    return s;
}

TEST(FunctIOTest, WindowRefills) {
    // The cases are built from the window size, so they follow it when it changes. In the first,
    // filler of window - 255 bytes, 254 letters and the CR add up to exactly one window.
    const int window = CFunctIO::kWindowSize;
    // The 254-byte line ends with the window's last byte (its CR), and its LF comes with the
    // next fill: one line, delivered intact, and no empty line after it.
    const std::string split = Filler(window - 255) + std::string(254, 'L') + "\r\ntail\n";
    // Exactly two windows of 128-byte lines.
    std::string exact;
    // Each line is 127 letters plus a line feed. The total is exactly two windows only while twice
    // the window size is a multiple of 128.
    for (int i = 0; i < 2 * window / 128; ++i) exact += std::string(127, static_cast<char>('a' + i % 26)) + "\n";
    // A line far longer than the window is skipped over several fills.
    const std::string huge = "before\n" + std::string(3 * window + 17, 'h') + "\r\nafter\n";

    WCHAR out[kBuffer];
    {
        SCOPED_TRACE("CR LF across a refill");
        Readers r(Kind::Source, split);
        std::vector<Answer> answers = ReadAll(*r.reader);
        // Without three answers the unsigned indexes n - 3 and n - 2 below would wrap around.
        ASSERT_GE(answers.size(), 3u);
        const size_t n = answers.size();
        // Counted from the back, because the number of filler lines before it depends on the
        // window size.
        EXPECT_TRUE(Same(answers[n - 3], Line{Ascii(std::string(254, 'L') + "\r"), 254})) << Describe(answers[n - 3]);
        EXPECT_TRUE(Same(answers[n - 2], Line{u"tail\n", 4})) << Describe(answers[n - 2]);
        EXPECT_TRUE(Same(answers[n - 1], 7));
    }
    {
        SCOPED_TRACE("text of exactly two windows");
        Readers r(Kind::Source, exact);
        std::vector<Answer> answers = ReadAll(*r.reader);
        // One answer for each line and one more for the end.
        ASSERT_EQ(answers.size(), static_cast<size_t>(2 * window / 128 + 1));
        const int last = 2 * window / 128 - 1;
        EXPECT_TRUE(Same(answers[last], Line{Ascii(std::string(127, static_cast<char>('a' + last % 26)) + "\n"), 127}));
        EXPECT_TRUE(Same(answers.back(), 7));
        EXPECT_EQ(r.reader->Position(), 2 * window);
    }
    {
        SCOPED_TRACE("line longer than the window");
        Readers r(Kind::Source, huge);
        ExpectAnswers(ReadAll(*r.reader), {Line{u"before\n", 6}, 8, Line{u"after\n", 5}, 7});
    }
    {
        SCOPED_TRACE("buffer larger than the window");
        Readers r(Kind::Source, "short\n" + std::string(window, 'w') + "\nend\n");
        // The line of w characters would fit into this buffer, yet it is refused as too long: the
        // window limits a line as well as the buffer does.
        std::vector<WCHAR> big(3 * window);
        int length = 0;
        ASSERT_EQ(r.reader->ReadLine(big.data(), static_cast<int>(big.size()), &length, CP_UTF8), 1);
        EXPECT_EQ(std::u16string(big.data()), u"short\n");
        EXPECT_EQ(r.reader->ReadLine(big.data(), static_cast<int>(big.size()), &length, CP_UTF8), 0);
        EXPECT_EQ(r.reader->LastError(), CBaseIO::kLineTooLong);
        // The refused line has been skipped whole, so the next call, here with the small buffer,
        // starts at the line after it.
        ASSERT_EQ(r.reader->ReadLine(out, kBuffer, &length, CP_UTF8), 1);
        EXPECT_EQ(std::u16string(out), u"end\n");
    }
}

// A source whose reads fail after a number of bytes.
class FailingSource : public CMemIOPlugIn {
public:
    FailingSource(const std::string& data, int failAfter)
        : CMemIOPlugIn(data.data(), static_cast<int>(data.size())), m_left(failAfter) {}
    int Read(void* buffer, int size) override {
        if (m_left <= 0) {
            // With the end flag down, a read of 0 bytes looks like a failure and not like the end
            // of the data.
            m_atEnd = false;
            return 0;
        }
        // Capping the request stops a single large read from running past the point of failure.
        const int got = CMemIOPlugIn::Read(buffer, std::min(size, m_left));
        m_left -= got;
        // The base class may have raised the flag on this read; it is lowered so that this source
        // never reports an end.
        m_atEnd = false;
        return got;
    }

private:
    int m_left;
};

TEST(FunctIOTest, StatesAndFailures) {
    WCHAR out[kBuffer];
    {
        SCOPED_TRACE("memory block without data");
        CMemIO reader(nullptr, 10);
        EXPECT_EQ(reader.State(), CBaseIO::kFailed);
        EXPECT_EQ(reader.ReadLine(out, kBuffer, nullptr, CP_UTF8), 0);
        EXPECT_EQ(reader.LastError(), CBaseIO::kNotReady);
    }
    {
        SCOPED_TRACE("source that cannot be opened");
        PPDParser::CFileIOPlugIn missing(u"/nonexistent/framework/test.ppd");
        CFunctIO reader(&missing);
        EXPECT_EQ(reader.State(), CBaseIO::kFailed);
        // Has to be checked before the ReadLine below, which replaces the reason for the failed
        // open with kNotReady.
        EXPECT_EQ(reader.LastError(), CBaseIO::kOpenFailed);
        EXPECT_EQ(reader.ReadLine(out, kBuffer, nullptr, CP_UTF8), 0);
        EXPECT_EQ(reader.LastError(), CBaseIO::kNotReady);
    }
    {
        SCOPED_TRACE("no source");
        CFunctIO reader(nullptr);
        EXPECT_EQ(reader.State(), CBaseIO::kFailed);
        EXPECT_EQ(reader.LastError(), CBaseIO::kOpenFailed);
    }
    {
        SCOPED_TRACE("second Open");
        const std::string text = "line\n";
        CMemIOPlugIn source(text.data(), static_cast<int>(text.size()));
        CFunctIO reader(&source);
        ASSERT_EQ(reader.State(), CBaseIO::kReady);
        // The constructor has already opened the source, so this call is the second one. It fails
        // the reader for good measure: lines can no longer be read, although the source itself was
        // fine.
        EXPECT_EQ(reader.Open(), 0);
        EXPECT_EQ(reader.State(), CBaseIO::kFailed);
        EXPECT_EQ(reader.LastError(), CBaseIO::kBadOpen);
        EXPECT_EQ(reader.ReadLine(out, kBuffer, nullptr, CP_UTF8), 0);
        EXPECT_EQ(reader.LastError(), CBaseIO::kNotReady);
    }
    {
        SCOPED_TRACE("read failing in the middle of the text");
        std::string text;
        for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\n";
        // The source gives out at most one window of bytes, so a later fill gets 0 bytes with no
        // end reported.
        FailingSource source(text, CFunctIO::kWindowSize);
        CFunctIO reader(&source);
        std::vector<Answer> answers = ReadAll(reader);
        ASSERT_FALSE(answers.empty());
        // Lines delivered before the failure stay in the list; the failure must be its last
        // answer, not a normal end.
        EXPECT_TRUE(Same(answers.back(), CBaseIO::kFillFailed)) << Describe(answers.back());
        EXPECT_EQ(reader.State(), CBaseIO::kFailed);
    }
    {
        SCOPED_TRACE("Close leaves a ready, empty reader");
        const std::string text = "line\n";
        CMemIOPlugIn source(text.data(), static_cast<int>(text.size()));
        CFunctIO reader(&source);
        EXPECT_EQ(reader.Close(), 1);
        EXPECT_EQ(reader.State(), CBaseIO::kReady);
        EXPECT_EQ(reader.Close(), 1);  // a memory source always closes
    }
}

}  // namespace
