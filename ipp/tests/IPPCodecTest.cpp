// Binary encoding: every value tag as bytes, collections, out-of-band values, the 1023-byte
// cut, uri rebasing, the message frame and the dump.
#include "ipp/IPPObject.h"
#include "IPPTestBytes.h"
#include "tests/support/Hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using namespace IPP;
using IPPTest::Describe;
using IPPTest::Encode;
using TestSupport::FromHex;
using TestSupport::ToHex;

namespace {

// Eight bytes: version 1.1, status or operation 0, request id 1. EmptyResponse must encode to
// these same bytes, because the encoder tests put Header in front of what they expect.
const std::string Header = FromHex("01 01 00 00 00 00 00 01");

// A response holding a printer group with the attribute "x" (tag, value bytes) and then
// the keyword attribute "z" = "end", which shows that decoding stayed in step.
std::string Message(unsigned tag, const std::string& valueBytes)
{
    // 04 opens the printer group, so the attributes that follow land where the tests look for them
    // with GetGroup(PrinterAttributes, false).
    std::string bytes = Header + FromHex("04");
    bytes.push_back(static_cast<char>(tag));
    bytes += FromHex("00 01") + "x";
    // Lengths are two bytes, high byte first: 11 value bytes give 00 0b, and 65535 gives ff ff. A
    // longer value would lose its upper bits here and the message would announce too few bytes.
    bytes.push_back(static_cast<char>(valueBytes.size() >> 8));
    bytes.push_back(static_cast<char>(valueBytes.size()));
    bytes += valueBytes;
    // If the decoder took too many or too few bytes for "x", it would look for the tag 44 at the
    // wrong place, and "z" would be lost or misread. 03 ends the message.
    bytes += FromHex("44 00 01") + "z" + FromHex("00 03") + "end" + FromHex("03");
    return bytes;
}

// A response with request id 1 and no groups, to be filled by a test.
Response EmptyResponse()
{
    // Version and status are left at the defaults of a new Response. They have to be 1.1 and 0 for
    // the result to match Header.
    Response response;
    response.SetRequestId(1);
    // Clearing leaves only the groups a test adds, so its expected bytes can go from Header
    // straight to the first delimiter.
    response.GetGroups().clear();
    return response;
}

bool Decode(const std::string& bytes, Object& message)
{
    // The stream lives only for this call, so whatever Read leaves unread is lost. Tests that
    // check the bytes after the end tag make their own stream.
    std::istringstream in(bytes);
    return message.Read(in);
}

// One line per value, in stored order, so that a single comparison checks tags, types, contents
// and the number of values together.
std::vector<std::string> DescribeAll(const Attribute& attribute)
{
    std::vector<std::string> lines;
    for (const TaggedValue& value : attribute.GetValues())
        lines.push_back(Describe(value));
    return lines;
}

} // namespace

// Each row is wrapped by Message, decoded, described and encoded again. A value whose length or
// inner lengths do not fit its tag is no error: it is kept as a string of its raw bytes and
// written back unchanged. That is why the three-byte 0x21 value and the eight-byte 0x32 value
// appear as strings.
TEST(IPPCodec, EveryValueTag)
{
    struct Case {
        unsigned tag;
        std::string bytes;   // value bytes as read
        const char* decoded; // Describe of the decoded value
        std::string written; // value bytes written again; "same" when they are the read ones
    };
    // A marker word rather than an empty string, because "" is itself an expected result: the 0x13
    // row with three value bytes is written back with none.
    const std::string same = "same";
    // Integers of one, two or four bytes are sign-extended and written as four, so ff fe becomes
    // -2 and then ff ff ff fe. In 0x32 the last byte is signed too, which makes ff -1. Values with
    // a language decode to text, language and tag number, the reverse of the wire order: 0x35 with
    // "en" and "abc" gives [abc, en, 53], and 0x36 ends in 54.
    const Case cases[] = {
        {0x21, FromHex("00 00 00 05"), "0x21 int 5", same},
        {0x21, FromHex("ff ff ff fb"), "0x21 int -5", same},
        {0x21, FromHex("ff fe"), "0x21 int -2", FromHex("ff ff ff fe")},
        {0x21, FromHex("80"), "0x21 int -128", FromHex("ff ff ff 80")},
        {0x21, FromHex("01 02 03"), "0x21 string \"\\x01\\x02\\x03\"", same},
        {0x21, "", "0x21 string \"\"", same},
        {0x23, FromHex("00 00 00 03"), "0x23 int 3", same},
        {0x20, FromHex("7f ff ff ff"), "0x20 int 2147483647", same},
        {0x2f, FromHex("80 00 00 00"), "0x2f int -2147483648", same},
        {0x22, FromHex("01"), "0x22 bool true", same},
        {0x22, FromHex("00"), "0x22 bool false", same},
        {0x22, FromHex("02"), "0x22 bool true", FromHex("01")},
        {0x22, FromHex("00 01"), "0x22 string \"\\x00\\x01\"", same},
        {0x31, FromHex("07 de 08 07 04 1c 0e 00 2b 02 00"),
         "0x31 string \"\\x07\\xde\\x08\\x07\\x04\\x1c\\x0e\\x00+\\x02\\x00\"", same},
        {0x32, FromHex("00 00 02 58 00 00 04 b0 03"), "0x32 list [600, 1200, 3]", same},
        {0x32, FromHex("ff ff ff ff 00 00 00 00 ff"), "0x32 list [-1, 0, -1]", same},
        {0x32, FromHex("00 00 02 58 00 00 04 b0"), "0x32 string \"\\x00\\x00\\x02X\\x00\\x00\\x04\\xb0\"", same},
        {0x33, FromHex("00 00 00 01 00 00 27 0f"), "0x33 list [1, 9999]", same},
        {0x33, FromHex("00 00 00 01"), "0x33 string \"\\x00\\x00\\x00\\x01\"", same},
        {0x35, FromHex("00 02") + "en" + FromHex("00 03") + "abc", "0x35 list [abc, en, 53]", same},
        {0x36, FromHex("00 05") + "de-ch" + FromHex("00 01") + "N", "0x36 list [N, de-ch, 54]", same},
        {0x35, FromHex("00 00 00 03") + "abc", "0x35 string \"\\x00\\x00\\x00\\x03abc\"", same},
        {0x35, FromHex("00 02") + "en" + FromHex("00 00"), "0x35 string \"\\x00\\x02en\\x00\\x00\"", same},
        {0x35, FromHex("00 02") + "en" + FromHex("00 02") + "abc", "0x35 string \"\\x00\\x02en\\x00\\x02abc\"", same},
        {0x36, FromHex("00 09") + "en", "0x36 string \"\\x00\\x09en\"", same},
        {0x36, FromHex("00"), "0x36 string \"\\x00\"", same},
        {0x41, "Hello, world", "0x41 string \"Hello, world\"", same},
        {0x42, "Job \xc3\xa9", "0x42 string \"Job \\xc3\\xa9\"", same},
        {0x44, "one-sided", "0x44 string \"one-sided\"", same},
        {0x45, "ipp://host/ipp/print/x", "0x45 string \"ipp://host/ipp/print/x\"", same},
        {0x46, "ipps", "0x46 string \"ipps\"", same},
        {0x47, "utf-8", "0x47 string \"utf-8\"", same},
        {0x48, "en-us", "0x48 string \"en-us\"", same},
        {0x49, "application/pdf", "0x49 string \"application/pdf\"", same},
        {0x4a, "media-size", "0x4a string \"media-size\"", same},
        {0x30, FromHex("00 ff 10"), "0x30 string \"\\x00\\xff\\x10\"", same},
        {0x7f, FromHex("de ad"), "0x7f string \"\\xde\\xad\"", same},
        {0x10, "", "0x10 string \"\"", same},
        {0x11, "", "0x11 string \"\"", same},
        {0x12, "", "0x12 string \"\"", same},
        {0x12, "a", "0x12 string \"a\"", same},
        {0x13, "", "0x13 nil", same},
        {0x13, FromHex("01 02 03"), "0x13 nil", ""},
    };
    for (const Case& c : cases) {
        // Many rows share a tag, so a failure message needs the tag and the value bytes in hex to
        // tell which row it came from.
        SCOPED_TRACE(ToHex(std::string(1, char(c.tag)) + c.bytes));
        const std::string bytes = Message(c.tag, c.bytes);
        Response response;
        ASSERT_TRUE(Decode(bytes, response));
        const Group& printer = response.GetGroup(PrinterAttributes, false);
        // This has to be an ASSERT, as the lines below index both attributes. The count also
        // catches a value that swallowed "z" or was split in two.
        ASSERT_EQ(printer.GetAttributes().size(), 2u);
        EXPECT_EQ(DescribeAll(printer.GetAttributes()[0]), std::vector<std::string>{c.decoded});
        EXPECT_EQ(printer.GetAttributes()[1].GetName(), "z");
        // Where the encoder normalises a value, the expected message is built anew around the
        // written bytes, so its length field changes as well: 00 02 for ff fe becomes 00 04.
        const std::string expected = c.written == same ? bytes : Message(c.tag, c.written);
        EXPECT_EQ(ToHex(Encode(response)), ToHex(expected));
    }
}

// A collection is not stored as a tree. Its begin (0x34), member names (0x4a), member values and
// end (0x37) all become values of the one attribute, in wire order, and encoding writes that flat
// list back. Nesting shows only in the order of the tags, so dropping or moving a value would
// change the structure.
TEST(IPPCodec, CollectionsRoundTrip)
{
    // Everything after "media-col" has name length 00 00 and so counts as a further value of it,
    // until "next" brings a name again. In 4a 00 00 00 0a the last two bytes are the length of
    // "media-size", 10. 00 00 52 08 is 21000 and 00 00 74 04 is 29700.
    const std::string bytes =
        Header + FromHex("04") +
        FromHex("34 00 09") + "media-col" + FromHex("00 00") +
        FromHex("4a 00 00 00 0a") + "media-size" +
        FromHex("34 00 00 00 00") +
        FromHex("4a 00 00 00 0b") + "x-dimension" + FromHex("21 00 00 00 04 00 00 52 08") +
        FromHex("4a 00 00 00 0b") + "y-dimension" + FromHex("21 00 00 00 04 00 00 74 04") +
        FromHex("37 00 00 00 00") +
        FromHex("4a 00 00 00 0c") + "media-source" + FromHex("44 00 00 00 04") + "main" +
        FromHex("37 00 00 00 00") +
        FromHex("34 00 00 00 00") + // a second collection value of the same attribute
        FromHex("4a 00 00 00 0a") + "media-type" + FromHex("44 00 00 00 06") + "labels" +
        FromHex("44 00 00 00 05") + "plain" + // an additional member value
        FromHex("37 00 00 00 00") +
        FromHex("44 00 04") + "next" + FromHex("00 01") + "a" + FromHex("03");
    Response response;
    ASSERT_TRUE(Decode(bytes, response));
    const std::vector<Attribute>& attributes = response.GetGroup(PrinterAttributes, false).GetAttributes();
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[0].GetName(), "media-col");
    const std::vector<std::string> expected = {
        "0x34 string \"\"", "0x4a string \"media-size\"", "0x34 string \"\"",
        "0x4a string \"x-dimension\"", "0x21 int 21000", "0x4a string \"y-dimension\"",
        "0x21 int 29700", "0x37 string \"\"", "0x4a string \"media-source\"",
        "0x44 string \"main\"", "0x37 string \"\"", "0x34 string \"\"",
        "0x4a string \"media-type\"", "0x44 string \"labels\"", "0x44 string \"plain\"",
        "0x37 string \"\""};
    EXPECT_EQ(DescribeAll(attributes[0]), expected);
    EXPECT_EQ(attributes[1].GetName(), "next");
    EXPECT_EQ(ToHex(Encode(response)), ToHex(bytes));

    std::ostringstream dump;
    response.Dump(dump);
    // Dump recovers the nesting from the tags. A begin at 4 spaces puts its member names at 6 and
    // their values at 8; the inner begin, itself a value at 8, moves its members to 10, and its
    // end returns to 8. Only this part is searched for, since the heading lines and the second
    // collection are not the subject here.
    EXPECT_NE(dump.str().find("  media-col\n"
                              "    << (0x34)\n"
                              "      media-size (0x4a)\n"
                              "        << (0x34)\n"
                              "          x-dimension (0x4a)\n"
                              "            21000 (0x21)\n"
                              "          y-dimension (0x4a)\n"
                              "            29700 (0x21)\n"
                              "        >> (0x37)\n"
                              "      media-source (0x4a)\n"
                              "        main (0x44)\n"
                              "    >> (0x37)\n"
                              "    << (0x34)\n"),
              std::string::npos)
        << dump.str();
}

// The fixed part is two version bytes, two bytes of status or operation and four bytes of request
// id, all high byte first. The shortest message accepted here is those eight bytes and the end
// tag.
TEST(IPPCodec, MessageFrame)
{
    Response minimal;
    ASSERT_TRUE(Decode(FromHex("01 01 00 00 00 00 00 01 03"), minimal));
    EXPECT_EQ(minimal.GetMajorVersion(), 1);
    EXPECT_EQ(minimal.GetMinorVersion(), 1);
    EXPECT_EQ(minimal.GetStatusCode(), 0);
    EXPECT_EQ(minimal.GetRequestId(), 1);
    EXPECT_TRUE(minimal.GetGroups().empty());

    Response response;
    // The request id is signed, so ff ff ff fe reads as -2. The status is unsigned in effect: 04
    // 06 gives 0x0406. Encoding must return both in their full width.
    ASSERT_TRUE(Decode(FromHex("02 00 04 06 ff ff ff fe 03"), response));
    EXPECT_EQ(response.GetMajorVersion(), 2);
    EXPECT_EQ(response.GetMinorVersion(), 0);
    EXPECT_EQ(response.GetStatusCode(), 0x0406);
    EXPECT_EQ(response.GetRequestId(), -2);
    EXPECT_EQ(ToHex(Encode(response)), "02 00 04 06 ff ff ff fe 03");

    Request request;
    // The bytes that hold the status in a Response hold the operation in a Request, so 00 0b reads
    // as GetPrinterAttributes. Delimiter 01 directly followed by 03 still yields a group, with no
    // attributes in it.
    ASSERT_TRUE(Decode(FromHex("01 00 00 0b 00 00 00 07 01 03"), request));
    EXPECT_EQ(request.GetOperationId(), GetPrinterAttributes);
    EXPECT_EQ(request.GetMinorVersion(), 0);
    ASSERT_EQ(request.GetGroups().size(), 1u);
    EXPECT_TRUE(request.GetGroups()[0].GetAttributes().empty());

    // Delimiters 01 04 05 give the groups in group order; every attribute stays with the
    // delimiter before it.
    Response ordered;
    ASSERT_TRUE(Decode(Header + FromHex("01 44 00 01") + "a" + FromHex("00 01") + "1" + FromHex("04 44 00 01") +
                           "b" + FromHex("00 01") + "2" + FromHex("05 44 00 01") + "c" + FromHex("00 01") + "3" +
                           FromHex("03"),
                       ordered));
    ASSERT_EQ(ordered.GetGroups().size(), 3u);
    // The wire order is 01, 04, 05, but the group tagged 05 is placed before 04, so "c" comes
    // ahead of "b". The two arrays run in parallel, and the loop checks that the attributes moved
    // along with their group.
    const char* const names[] = {"a", "c", "b"};
    const unsigned tags[] = {0x01, 0x05, 0x04};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ordered.GetGroups()[i].GetTag(), tags[i]);
        ASSERT_EQ(ordered.GetGroups()[i].GetAttributes().size(), 1u);
        EXPECT_EQ(ordered.GetGroups()[i].GetAttributes()[0].GetName(), names[i]);
    }

    // Additional values (name length 0) belong to the attribute before them.
    const std::string multi =
        Header + FromHex("04 21 00 01") + "n" + FromHex("00 04 00 00 00 01 21 00 00 00 04 00 00 00 02 03");
    Response twoValues;
    ASSERT_TRUE(Decode(multi, twoValues));
    const Attribute& n = twoValues.GetGroup(PrinterAttributes, false).GetAttributes().at(0);
    EXPECT_EQ(DescribeAll(n), (std::vector<std::string>{"0x21 int 1", "0x21 int 2"}));
    EXPECT_EQ(ToHex(Encode(twoValues)), ToHex(multi));
}

// In IPP the document data may follow the message in the same stream, so Read must stop right
// behind 03. Extracting even one byte more would take the "d" from the text checked here.
TEST(IPPCodec, ReadConsumesUpToTheEndTagOnly)
{
    std::istringstream in(Header + FromHex("01 03") + "document bytes");
    Response response;
    ASSERT_TRUE(response.Read(in));
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(rest, "document bytes");
}

namespace {

// Hands out its bytes a few at a time, so that the decoder never has the whole message at
// hand: the lists are then grown as they are read instead of made at a counted size.
class TrickleBuffer : public std::streambuf {
public:
    // The bytes are copied because the get area points into them and the caller passes a
    // temporary. The step must be at least 1: with 0, m_at would stay put and underflow would
    // report a character while the get area is empty.
    TrickleBuffer(const std::string& bytes, std::size_t step) : m_bytes(bytes), m_step(step) {}

protected:
    // Runs whenever the current piece is used up and exposes the next one. With 10 bytes and a
    // step of 3 the pieces are 0 to 3, 3 to 6, 6 to 9 and 9 to 10, and the call after that reports
    // the end.
    int_type underflow() override
    {
        if (m_at >= m_bytes.size())
            return traits_type::eof();
        char* begin = m_bytes.data() + m_at;
        // The last piece may be shorter than the step; without the limit the get area would run
        // past the end of m_bytes.
        m_at = std::min(m_bytes.size(), m_at + m_step);
        setg(begin, begin, m_bytes.data() + m_at);
        // The conversion keeps a data byte ff apart from eof. Returning the plain char could make
        // it -1 and end the message early.
        return traits_type::to_int_type(*begin);
    }

private:
    std::string m_bytes;
    std::size_t m_step;
    // Counts the bytes handed out, not those consumed: it is the end of the current piece and the
    // start of the next.
    std::size_t m_at = 0;
};

} // namespace

TEST(IPPCodec, MessageReadInPiecesEqualsMessageReadWhole)
{
    // Real answers, from a few values to thousands in one attribute (collections included);
    // each read whole from memory, in pieces smaller than a value, and in pieces that end
    // inside the list of the largest attribute.
    for (const char* fixture : {"many-get-printer-attributes.bin", "get-printer-attributes.bin", "print-job.bin",
                                "get-job-attributes.bin", "cancel-job-not-found.bin"}) {
        const std::string bytes = IPPTest::ReadFixture(fixture);
        // With a step of bytes.size() the first piece ends exactly at the end tag, and the text
        // behind it comes in a later piece. The steps 3 and 7 move the cuts through tags, lengths
        // and values alike.
        for (const std::size_t step : {bytes.size(), std::size_t(3), std::size_t(7), bytes.size() / 2 + 1}) {
            TrickleBuffer buffer(bytes + "document bytes after the message", step);
            std::istream in(&buffer);
            Response response;
            ASSERT_TRUE(response.Read(in)) << fixture << " in pieces of " << step;
            // Byte equality holds only for a fixture already in the form the encoder writes, with
            // its group order and four-byte integers. A new fixture must meet that too.
            EXPECT_EQ(Encode(response), bytes) << fixture << " in pieces of " << step;
            std::string rest;
            std::getline(in, rest);
            EXPECT_EQ(rest, "document bytes after the message") << fixture << " in pieces of " << step;
        }
    }
}

// Read reports a malformed or incomplete message by returning false, not by throwing. Reaching the
// end of the input is not enough: the "no end tag" message has a complete attribute and lacks only
// 03.
TEST(IPPCodec, WrongFramesAreRejected)
{
    const std::pair<const char*, std::string> cases[] = {
        {"value before any group", Header + FromHex("44 00 01") + "a" + FromHex("00 01") + "b" + FromHex("03")},
        {"first value without a name", Header + FromHex("01 44 00 00 00 01") + "b" + FromHex("03")},
        {"no end tag", Header + FromHex("01 44 00 01") + "a" + FromHex("00 01") + "b"},
        {"empty", ""},
        {"short header", FromHex("01 01 00 00 00 00 00")},
    };
    for (const auto& c : cases) {
        Response response;
        EXPECT_FALSE(Decode(c.second, response)) << c.first;
    }

    // The groups completed before the fault stay; the pending attribute is dropped.
    Response partial;
    // "c" announces five value bytes and only one follows. "b" was finished before that, so it
    // stays in the second group even though no later delimiter or end tag closed that group.
    EXPECT_FALSE(Decode(Header + FromHex("01 44 00 01") + "a" + FromHex("00 01") + "1" + FromHex("04 44 00 01") + "b" +
                            FromHex("00 01") + "2" + FromHex("44 00 01") + "c" + FromHex("00 05") + "3",
                        partial));
    ASSERT_EQ(partial.GetGroups().size(), 2u);
    EXPECT_EQ(partial.GetGroups()[0].GetAttributes().size(), 1u);
    ASSERT_EQ(partial.GetGroups()[1].GetAttributes().size(), 1u);
    EXPECT_EQ(partial.GetGroups()[1].GetAttributes()[0].GetName(), "b");
}

// The type of the value can override the tag it was given. A bool is written as 0x22 even under
// Keyword, while an int or a string keeps its tag, so -1 under Keyword goes out as 44 with four
// bytes. A 64-bit integer, a double, an empty value and a map are all written as 0x13 with length
// 0.
TEST(IPPCodec, EncoderValueKinds)
{
    struct Case {
        TaggedValue value;
        std::string bytes; // tag, name "v", value length and value
    };
    // For lists the elements decide the tag. Two ints give 0x33 and eight bytes. Three ints give
    // 0x32, with only the low byte of the last: 0x103 becomes 03. Two strings and an int take
    // their tag from the low byte of that int, so 0x136 gives 36, and the language "fr" is written
    // before the text "t".
    const Case cases[] = {
        {TaggedValue(Value(true), Integer), FromHex("22 00 01 76 00 01 01")},
        {TaggedValue(Value(false), Keyword), FromHex("22 00 01 76 00 01 00")},
        {TaggedValue(Value(7), Enum), FromHex("23 00 01 76 00 04 00 00 00 07")},
        {TaggedValue(Value(-1), Keyword), FromHex("44 00 01 76 00 04 ff ff ff ff")},
        {TaggedValue(Value("ab"), Integer), FromHex("21 00 01 76 00 02 61 62")},
        {TaggedValue(Value(5LL), Integer), FromHex("13 00 01 76 00 00")},
        {TaggedValue(Value(2.5), Integer), FromHex("13 00 01 76 00 00")},
        {TaggedValue(Value(), Keyword), FromHex("13 00 01 76 00 00")},
        {TaggedValue(Value(std::map<std::string, Value>{{"k", Value(1)}}), Keyword), FromHex("13 00 01 76 00 00")},
        {TaggedValue(Value(std::vector<Value>{Value(1), Value(2)}), Keyword),
         FromHex("33 00 01 76 00 08 00 00 00 01 00 00 00 02")},
        {TaggedValue(Value(std::vector<Value>{Value(300), Value(300), Value(0x103)}), Keyword),
         FromHex("32 00 01 76 00 09 00 00 01 2c 00 00 01 2c 03")},
        {TaggedValue(Value(std::vector<Value>{Value("t"), Value("fr"), Value(0x136)}), Keyword),
         FromHex("36 00 01 76 00 07 00 02 66 72 00 01 74")},
    };
    for (const Case& c : cases) {
        Response response = EmptyResponse();
        response.AddGroup(JobAttributes).GetAttributes().emplace_back("v", c.value);
        EXPECT_EQ(ToHex(Encode(response)), ToHex(Header + FromHex("02") + c.bytes + FromHex("03")))
            << Describe(c.value);
    }
}

// A list that matches none of the encodable shapes makes Write throw instead of falling back to
// 0x13. Length and element types both count: one int, four ints, or an int with a 64-bit integer
// all fail.
TEST(IPPCodec, UnencodableListThrowsAfterWhatWasWritten)
{
    const std::vector<std::vector<Value>> lists = {
        {Value(1), Value(2), Value(3), Value(4)},
        {Value(1)},
        {},
        {Value("a"), Value(1)},
        {Value(1), Value(2LL)},
        {Value("t"), Value("en"), Value("x")},
    };
    for (const std::vector<Value>& list : lists) {
        Response response = EmptyResponse();
        std::vector<Attribute>& attributes = response.AddGroup(PrinterAttributes).GetAttributes();
        // "a" is there to be written before the fault and "c" to show that nothing follows it. The
        // faulty list sits between them.
        attributes.emplace_back("a", MakeKeyword("k"));
        attributes.emplace_back("b", TaggedValue(Value(list), Integer));
        attributes.emplace_back("c", MakeKeyword("never"));
        // Writing to a local stream keeps the partial output at hand after the exception.
        std::ostringstream out;
        try {
            response.Write(out);
            ADD_FAILURE() << "no exception for " << Value(list).ToString();
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Unhandled array object");
        }
        // The output ends with the "k" of "a". Not even the tag or name of "b" has gone out, and
        // there is no end tag, so a caller that catches the exception is left with an unfinished
        // message in its stream.
        EXPECT_EQ(ToHex(out.str()), ToHex(Header + FromHex("04 44 00 01 61 00 01 6b")));
    }
}

TEST(IPPCodec, EncoderOmitsEmptyAttributesAndWritesAdditionalValues)
{
    Response response = EmptyResponse();
    // A group without attributes still writes its delimiter, which accounts for the 02 directly
    // before 04 in the expected bytes. "gone" has no values and leaves no trace at all.
    response.AddGroup(JobAttributes);
    std::vector<Attribute>& attributes = response.AddGroup(PrinterAttributes).GetAttributes();
    attributes.emplace_back("gone", std::vector<TaggedValue>{});
    attributes.emplace_back("k", std::vector<TaggedValue>{MakeKeyword("a"), MakeKeyword("b")});
    // The first value carries the name, 00 01 6b. The second repeats the tag 44 but has name
    // length 00 00, the form that Read takes as a further value of the same attribute.
    EXPECT_EQ(ToHex(Encode(response)),
              ToHex(Header + FromHex("02 04 44 00 01 6b 00 01 61 44 00 00 00 01 62 03")));
}

// The limit applies on writing, and to the name, the text and the language each on its own. A
// value with a language may therefore be longer than 1023 bytes in total.
TEST(IPPCodec, TextsAndNamesAreCutTo1023Bytes)
{
    struct Case {
        std::size_t name, text, language; // language 0: a plain string value
        std::size_t writtenName, writtenText, writtenLanguage;
    };
    const Case cases[] = {
        {1, 1022, 0, 1, 1022, 0},     {1, 1023, 0, 1, 1023, 0},  {1, 1024, 0, 1, 1023, 0},
        {1, 2000, 0, 1, 1023, 0},     {1500, 5, 0, 1023, 5, 0},  {1, 1500, 1100, 1, 1023, 1023},
        {1, 10, 1024, 1, 10, 1023},
    };
    for (const Case& c : cases) {
        std::string text(c.text, 't');
        text.back() = 'T'; // the end of the text is what gets cut
        const std::string name(c.name, 'n');
        const std::string language(c.language, 'l');
        Response response = EmptyResponse();
        TaggedValue value = c.language == 0
                                ? TaggedValue(Value(text), TextWithoutLanguage)
                                : TaggedValue(Value(std::vector<Value>{Value(text), Value(language),
                                                                       Value(int(TextWithLanguage))}),
                                              TextWithLanguage);
        response.AddGroup(PrinterAttributes).GetAttributes().emplace_back(name, value);
        const std::string bytes = Encode(response);

        std::string expected = Header + FromHex("04");
        expected.push_back(c.language == 0 ? '\x41' : '\x35');
        // Builds the expected bytes independently of the encoder: a length in two bytes, high byte
        // first, then the content. 1023 gives 03 ff.
        auto counted = [&expected](const std::string& s) {
            expected.push_back(static_cast<char>(s.size() >> 8));
            expected.push_back(static_cast<char>(s.size()));
            expected += s;
        };
        counted(name.substr(0, c.writtenName));
        if (c.language == 0) {
            counted(text.substr(0, c.writtenText));
        } else {
            // The outer length covers both inner length fields, hence the 4, and must use the
            // sizes after the cut. For a text of 1500 and a language of 1100 it is 1023 + 1023 + 4
            // = 2050, written as 08 02.
            const std::size_t m = c.writtenText + c.writtenLanguage + 4;
            expected.push_back(static_cast<char>(m >> 8));
            expected.push_back(static_cast<char>(m));
            counted(language.substr(0, c.writtenLanguage));
            counted(text.substr(0, c.writtenText));
        }
        expected += FromHex("03");
        // Comparing inside EXPECT_TRUE keeps thousands of bytes out of the failure output; the
        // three sizes name the case.
        EXPECT_TRUE(bytes == expected) << c.name << "/" << c.text << "/" << c.language;

        // Long texts are read in full.
        Response decoded;
        ASSERT_TRUE(Decode(bytes, decoded));
    }

    // 65535 is the largest length that two bytes can hold, so this is the longest value Message
    // can build.
    const std::string longValue(65535, 'v');
    Response response;
    ASSERT_TRUE(Decode(Message(0x41, longValue), response));
    EXPECT_EQ(response.GetGroup(PrinterAttributes, false).GetAttributes()[0].GetValues()[0].GetValue().ToString(),
              longValue);
}

// The first two path segments of the value are taken as the printer's own path and replaced, with
// scheme, host and port, by the message URI. The rest is appended: /ipp/print/job/7 keeps /job/7.
// A query is dropped. A value stays as it is when it has fewer than two segments, cannot be parsed
// or has a tag other than 0x45, or when the message has no URI.
TEST(IPPCodec, UriValuesAreRebasedOntoTheMessageUri)
{
    struct Case {
        const char* base;
        unsigned tag;
        const char* value;
        const char* result;
    };
    const Case cases[] = {
        {"ipp://printer.example:631/printers/office", 0x45, "ipp://10.0.0.5/ipp/print/job/7",
         "ipp://printer.example:631/printers/office/job/7"},
        {"ipp://printer.example:631/printers/office", 0x45, "http://10.0.0.5:80/ipp/print",
         "ipp://printer.example:631/printers/office"},
        {"ipp://printer.example/printers/office", 0x45, "ipp://10.0.0.5/ipp/print/a/b?x=1",
         "ipp://printer.example/printers/office/a/b"},
        {"ipp://h:631", 0x45, "ipp://x/a/b/c", "ipp://h:631/c"},
        {"ipp://printer.example/printers/office", 0x45, "ipp://10.0.0.5/ipp", "ipp://10.0.0.5/ipp"},
        {"ipp://printer.example/printers/office", 0x45, "ipp://bad host/%zz/a/b", "ipp://bad host/%zz/a/b"},
        {"ipp://printer.example/printers/office", 0x44, "ipp://10.0.0.5/ipp/print/x",
         "ipp://10.0.0.5/ipp/print/x"},
        {"", 0x45, "ipp://10.0.0.5/ipp/print/x", "ipp://10.0.0.5/ipp/print/x"},
    };
    for (const Case& c : cases) {
        Response response;
        // The URI has to be set before decoding, so that it is known when the values are read. An
        // empty base skips the call and leaves the new Response as it is.
        if (*c.base)
            response.SetURI(Poco::URI(c.base));
        ASSERT_TRUE(Decode(Message(c.tag, c.value), response));
        EXPECT_EQ(response.GetGroup(PrinterAttributes, false).GetAttributes()[0].GetValues()[0].GetValue().ToString(),
                  c.result)
            << c.base << " + " << c.value;
    }
}

TEST(IPPCodec, DumpOfRequestAndResponse)
{
    // Only the operation and the id are set. The version, the charset and the language in the
    // expected text are what a Request brings along by itself.
    Request request;
    request.SetOperationId(GetPrinterAttributes);
    request.SetRequestId(1);
    std::ostringstream requestText;
    request.Dump(requestText);
    EXPECT_EQ(requestText.str(),
              "-----R-E-Q-U-E-S-T-----\n"
              "Operation: Get-Printer-Attributes\n"
              "Request Id: 1\n"
              "Version: 1.1\n"
              "Group Operation:\n"
              "  attributes-charset\n"
              "    utf-8 (0x47)\n"
              "  attributes-natural-language\n"
              "    en-us (0x48)\n"
              "\n");

    Response response;
    // The status is printed in hex without its leading zero, as 0x40a. The id -1 comes out as
    // 4294967295, because Dump prints it unsigned although GetRequestId returns it signed.
    response.SetStatusCode(0x040a);
    response.SetRequestId(-1);
    response.GetGroups().clear();
    // The reference is used only until the next AddGroup, so it does not matter whether adding
    // groups moves the existing ones.
    std::vector<Attribute>& job = response.AddGroup(JobAttributes).GetAttributes();
    // These values have no text of their own, so Dump picks the words from the tag.
    job.emplace_back("oob", std::vector<TaggedValue>{TaggedValue(Value(""), Unsupported),
                                                     TaggedValue(Value(""), Reserved),
                                                     TaggedValue(Value(""), Unknown),
                                                     TaggedValue(Value(), NoValue)});
    // The eleven bytes read as year 07 de = 2014, month 8, day 7, 04:28:14, no tenths, then "+"
    // (2b) and an offset of 2 hours 0 minutes. "short" has only five bytes and gets the
    // placeholder instead of a date.
    job.emplace_back("when", std::vector<TaggedValue>{
                                 TaggedValue(Value(FromHex("07 de 08 07 04 1c 0e 00 2b 02 00")), DateTime),
                                 TaggedValue(Value("short"), DateTime)});
    job.emplace_back("range", MakeRange({Value(1), Value(2)}));
    // Groups are added as Job, 0x0a, Unsupported, Printer but listed as Unsupported, Job, Printer,
    // 0xa. A tag without a known name is shown in hex and comes last, and empty groups still get
    // their heading.
    response.AddGroup(GroupTag(0x0a));
    response.AddGroup(UnsupportedAttributes);
    response.AddGroup(PrinterAttributes);
    std::ostringstream responseText;
    response.Dump(responseText);
    EXPECT_EQ(responseText.str(),
              "----R-E-S-P-O-N-S-E----\n"
              "Status Code: 0x40a\n"
              "Response Id: 4294967295\n"
              "Version: 1.1\n"
              "Group Unsupported:\n"
              "Group Job:\n"
              "  oob\n"
              "    --unsupported-- (0x10)\n"
              "    --reserved-- (0x11)\n"
              "    --unknown-- (0x12)\n"
              "    --nil-- (0x13)\n"
              "  when\n"
              "    2014-08-07T04:28:14.0+0200 (0x31)\n"
              "    --invalid datetime-- (0x31)\n"
              "  range\n"
              "    [1, 2] (0x33)\n"
              "Group Printer:\n"
              "Group 0xa:\n"
              "\n");
}
