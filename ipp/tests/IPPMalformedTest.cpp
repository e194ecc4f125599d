// Hostile and broken input for the decoder: every truncation of real answers, lengths past
// the end, the named limits, failing streams. Read must answer false without throwing,
// crashing or reading outside its input.
#include "ipp/IPPObject.h"
#include "IPPTestBytes.h"
#include "tests/support/BreakingBuffer.h"
#include "tests/support/Hex.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

using namespace IPP;
using IPPTest::ReadFixture;
using TestSupport::BreakingBuffer;
using TestSupport::FromHex;

namespace {

// Version 1.1, code 0, request id 1, in the eight bytes every IPP message starts with. The group
// tag that follows lies at offset 8 and the first attribute at offset 9; the offsets expected
// further down count from here.
const std::string Header = FromHex("01 01 00 00 00 00 00 01");

// A stream over exactly the given bytes whose buffer reports every read past its end; the
// decoder must never ask for more than the message holds.
class ExactBuffer : public std::streambuf {
public:
    // Works on its own copy, because the callers pass temporaries such as the result of substr,
    // which are gone before the stream is read. The get area covers exactly the copy, so any
    // further read has to go through underflow.
    explicit ExactBuffer(const std::string& bytes) : m_bytes(bytes)
    {
        char* begin = m_bytes.data();
        setg(begin, begin, begin + m_bytes.size());
    }
    // Set once and never cleared, so it still tells after Read has returned. It is only checked
    // for whole messages, as a truncated one has to run into the end.
    bool askedPastEnd = false;

protected:
    int_type underflow() override
    {
        askedPastEnd = true;
        return traits_type::eof();
    }

private:
    std::string m_bytes;
};

std::string AttributeBytes(unsigned tag, const std::string& name, const std::string& value)
{
    // Wire form: a tag byte, the name behind a two-byte big-endian length, then the value the same
    // way. Tag 0x44 with "a" and "b" gives 44 00 01 61 00 01 62. The casts keep 16 bits of a
    // length, so name and value must stay below 65536 bytes. An empty name makes the bytes a
    // further value of the attribute before.
    std::string bytes(1, static_cast<char>(tag));
    bytes.push_back(static_cast<char>(name.size() >> 8));
    bytes.push_back(static_cast<char>(name.size()));
    bytes += name;
    bytes.push_back(static_cast<char>(value.size() >> 8));
    bytes.push_back(static_cast<char>(value.size()));
    return bytes + value;
}

// begCollection nested the given number of times, each holding one member, all closed.
std::string Nested(std::size_t depth)
{
    // Only the outermost collection has an attribute name; each deeper one is the value of a
    // member "m" of the one around it. The first is opened here, so the loop starts at 1 and depth
    // must be at least 1.
    std::string bytes = Header + FromHex("04") + AttributeBytes(0x34, "col", "");
    for (std::size_t i = 1; i < depth; ++i)
        bytes += AttributeBytes(0x4a, "", "m") + AttributeBytes(0x34, "", "");
    // One endCollection for each begCollection. With the nesting closed correctly, depth is the
    // one thing left for which the message can be refused.
    for (std::size_t i = 0; i < depth; ++i)
        bytes += AttributeBytes(0x37, "", "");
    return bytes + FromHex("03");
}

std::string ManyAttributes(std::size_t count)
{
    std::string bytes = Header + FromHex("04");
    // Each copy carries a name, so each counts as a new attribute although all are called "a".
    const std::string one = AttributeBytes(0x44, "a", "");
    bytes.reserve(bytes.size() + count * one.size() + 1);
    for (std::size_t i = 0; i < count; ++i)
        bytes += one;
    return bytes + FromHex("03");
}

std::string ManyValues(std::size_t count)
{
    // The named attribute brings the first value, so the loop adds count - 1 nameless ones. A
    // count of 3 gives one attribute with three values.
    std::string bytes = Header + FromHex("04") + AttributeBytes(0x44, "a", "");
    const std::string one = AttributeBytes(0x44, "", "");
    bytes.reserve(bytes.size() + count * one.size() + 1);
    for (std::size_t i = 1; i < count; ++i)
        bytes += one;
    return bytes + FromHex("03");
}

} // namespace

TEST(IPPMalformed, EveryTruncationOfRealAnswersFails)
{
    for (const char* fixture : {"get-printer-attributes.bin", "print-job.bin", "get-job-attributes.bin",
                                "cancel-job-not-found.bin"}) {
        const std::string whole = ReadFixture(fixture);
        {
            // The control run: the whole answer has to be accepted without one request beyond its
            // last byte, which a decoder that peeks after the end tag would make.
            ExactBuffer buffer(whole);
            std::istream in(&buffer);
            Response response;
            ASSERT_TRUE(response.Read(in)) << fixture;
            EXPECT_FALSE(buffer.askedPastEnd) << fixture;
        }
        // Starts with no bytes at all and stops one byte short of the whole answer, which was
        // accepted above.
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            ExactBuffer buffer(whole.substr(0, cut));
            std::istream in(&buffer);
            Response response;
            ASSERT_FALSE(response.Read(in)) << fixture << " cut at " << cut;
            // Running out of input has to look to the caller as it does after any short istream
            // read: eofbit and failbit together.
            EXPECT_TRUE(in.eof() && in.fail()) << fixture << " cut at " << cut;
        }
    }
}

TEST(IPPMalformed, LengthsPastTheEnd)
{
    // Each case declares more bytes than follow or stops inside a field. The "one past" cases
    // declare 4 for 3 bytes, to catch a comparison that is off by one where ffff would still be
    // refused.
    const std::pair<const char*, std::string> cases[] = {
        {"name length past the end", Header + FromHex("04 44 ff ff") + "abc"},
        {"name length one past", Header + FromHex("04 44 00 04") + "abc"},
        {"value length past the end", Header + FromHex("04 44 00 01") + "a" + FromHex("ff ff") + "xyz"},
        {"value length one past", Header + FromHex("04 44 00 01") + "a" + FromHex("00 04") + "xyz"},
        {"missing value length", Header + FromHex("04 44 00 01") + "a" + FromHex("00")},
        {"no-value with bytes past the end", Header + FromHex("04 13 00 01") + "a" + FromHex("00 08") + "xyz"},
        {"collection cut inside",
         Header + FromHex("04") + AttributeBytes(0x34, "c", "") + FromHex("4a 00 00 00 05") + "me"},
    };
    for (const auto& c : cases) {
        ExactBuffer buffer(c.second);
        std::istream in(&buffer);
        Response response;
        EXPECT_FALSE(response.Read(in)) << c.first;
        EXPECT_TRUE(in.eof() && in.fail()) << c.first;
    }
}

// Each kind of refusal, with the byte offset where the refused part begins (where the input
// ended, for a truncation) and words that say what and where.
TEST(IPPMalformed, RefusalsSayWhatAndWhere)
{
    const std::string member = AttributeBytes(0x4a, "", "m");
    const std::string begin = AttributeBytes(0x34, "", "");
    // Opens as many collections as the limit allows, then names one more member whose value would
    // be the collection too many. Nothing is closed, because the refusal has to come at that
    // begCollection.
    std::string deep = Header + FromHex("04") + AttributeBytes(0x34, "col", "");
    for (std::size_t i = 1; i < MaxCollectionDepth; ++i)
        deep += member + begin;
    deep += member;
    // Taken before the last begCollection is appended, so it is the offset of the refused tag.
    // With a limit of 32: 17 bytes up to the first collection, 31 levels of 6 + 5 bytes and a
    // member name of 6 give 364.
    const std::size_t tooDeepAt = deep.size();
    deep += begin;

    // An attribute "a" without value bytes takes 6 bytes, a further value without name 5. The
    // offsets of the two count limits are computed from these: the attribute after 65536 others
    // begins at 9 + 65536 * 6 = 393225.
    const std::size_t oneAttribute = AttributeBytes(0x44, "a", "").size();
    const std::size_t oneValue = AttributeBytes(0x44, "", "").size();
    const std::string manyAttributes = ManyAttributes(MaxAttributeCount + 1);
    const std::string manyValues = ManyValues(MaxValueCount + 1);

    struct Case {
        const char* name;
        std::string bytes;
        ReadError::Code code;
        // For a truncation this is the size of the input: a name of declared length 4 begins at
        // 12, only "abc" follows, and 15 is reported rather than 12.
        std::size_t offset;
        std::string what;
        bool outOfMemory = false; // the bytes go through a buffer that fails after them
    };
    const Case cases[] = {
        {"header cut", FromHex("01 01 00"), ReadError::Truncated, 3, "the message ends inside the header at byte 3"},
        {"no end tag", Header + FromHex("04"), ReadError::Truncated, 9, "the message ends before a tag at byte 9"},
        {"name length cut", Header + FromHex("04 44 00"), ReadError::Truncated, 11,
         "the message ends inside a name length at byte 11"},
        {"name past the end", Header + FromHex("04 44 00 04") + "abc", ReadError::Truncated, 15,
         "the message ends inside a name at byte 15"},
        {"value past the end", Header + FromHex("04 44 00 01") + "a" + FromHex("ff ff") + "xyz", ReadError::Truncated,
         18, "the message ends inside a value at byte 18"},
        {"value before any group", Header + AttributeBytes(0x44, "a", "b") + FromHex("03"),
         ReadError::ValueOutsideGroup, 8, "value tag 0x44 outside any group at byte 8"},
        {"additional value first", Header + FromHex("04") + AttributeBytes(0x44, "", "x") + FromHex("03"),
         ReadError::ValueWithoutName, 9, "additional value without an attribute at byte 9"},
        {"too deep", deep, ReadError::TooDeep, tooDeepAt,
         "collections nested deeper than 32 in \"col\" at byte " + std::to_string(tooDeepAt)},
        {"too many attributes", manyAttributes, ReadError::TooManyAttributes, 9 + MaxAttributeCount * oneAttribute,
         "more than 65536 attributes at byte " + std::to_string(9 + MaxAttributeCount * oneAttribute)},
        {"too many values", manyValues, ReadError::TooManyValues, 9 + oneAttribute + (MaxValueCount - 1) * oneValue,
         "more than 1048576 values at byte " + std::to_string(9 + oneAttribute + (MaxValueCount - 1) * oneValue)},
        {"memory ran out", Header + FromHex("04 44 00 01") + "a", ReadError::OutOfMemory, 12,
         "memory ran out at byte 12", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Memory runs out when the decoder asks for more than the bytes.
        BreakingBuffer failing(c.bytes, c.bytes.size(), BreakingBuffer::Fault::OutOfMemory);
        std::istringstream plain(c.bytes);
        // Both buffers are built for every case and one is chosen here. The cast is needed because
        // pointers to two different derived buffers have no common type in a conditional
        // expression.
        std::istream in(c.outOfMemory ? static_cast<std::streambuf*>(&failing) : plain.rdbuf());
        Response response;
        EXPECT_EQ(response.Read(in), c.code == ReadError::None);
        const ReadError& error = response.GetReadError();
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.offset, c.offset);
        // The full text is compared, so a change to the wording of a refusal has to be made here
        // as well.
        EXPECT_EQ(error.what, c.what);
        EXPECT_EQ(static_cast<bool>(error), c.code != ReadError::None);
    }
}

TEST(IPPMalformed, NamedLimits)
{
    // The limits are inclusive: exactly the maximum is read, one more is refused. The nesting of
    // 10000 goes far past the limit, where a decoder that made a call for every level would use up
    // a lot of stack.
    const std::pair<std::string, bool> cases[] = {
        {Nested(MaxCollectionDepth), true},
        {Nested(MaxCollectionDepth + 1), false},
        {Nested(10000), false},
        {ManyAttributes(MaxAttributeCount), true},
        {ManyAttributes(MaxAttributeCount + 1), false},
        {ManyValues(MaxValueCount), true},
        {ManyValues(MaxValueCount + 1), false},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.first);
        Response response;
        EXPECT_EQ(response.Read(in), c.second) << c.first.size() << " bytes";
    }
    // Sibling collections do not add up to a depth.
    std::string siblings = Header + FromHex("04") + AttributeBytes(0x34, "col", "") + AttributeBytes(0x37, "", "");
    // With the first one this makes 65 collections under a depth limit of 32. A depth counter that
    // did not go down at endCollection would pass the limit half way through.
    for (std::size_t i = 0; i < 2 * MaxCollectionDepth; ++i)
        siblings += AttributeBytes(0x34, "", "") + AttributeBytes(0x37, "", "");
    std::istringstream in(siblings + FromHex("03"));
    Response response;
    EXPECT_TRUE(response.Read(in));
}

TEST(IPPMalformed, StreamStateAndExceptionMask)
{
    const std::string truncated = Header + FromHex("04 44 00 01") + "a";
    // Once with no exceptions enabled and once with all of them, where setting eofbit or failbit
    // would normally throw. Read has to give the same answer in both cases.
    for (std::ios::iostate mask : {std::ios::goodbit, std::ios::failbit | std::ios::eofbit | std::ios::badbit}) {
        std::istringstream in(truncated);
        in.exceptions(mask);
        Response response;
        // Starts as true, so that the check for false cannot pass without an answer from Read.
        bool result = true;
        EXPECT_NO_THROW(result = response.Read(in));
        EXPECT_FALSE(result);
        // The caller's mask has to be in place again afterwards, whatever Read did with it in
        // between.
        EXPECT_EQ(in.exceptions(), mask);
        EXPECT_TRUE(in.eof() && in.fail());
    }

    // A stream that is already failed is not read.
    std::istringstream failed(Header + FromHex("03"));
    // The bytes form a valid message, so the state of the stream is the only possible reason for
    // the refusal.
    failed.setstate(std::ios::failbit);
    Response response;
    EXPECT_FALSE(response.Read(failed));
    EXPECT_EQ(response.GetReadError().code, ReadError::StreamFailed);
    EXPECT_EQ(response.GetReadError().offset, 0u);

    // A good read leaves the stream good, and no refusal from the read before.
    std::istringstream good(Header + FromHex("03"));
    // The same Response is used again on purpose, as it still holds the error from above. With
    // this mask, touching the end of the stream would also show, as eofbit.
    good.exceptions(std::ios::failbit | std::ios::eofbit);
    EXPECT_TRUE(response.Read(good));
    EXPECT_TRUE(good.good());
    EXPECT_EQ(response.GetReadError().code, ReadError::None);
    EXPECT_EQ(response.GetReadError().what, "");
}

TEST(IPPMalformed, FailingStreamBufferGivesFalse)
{
    const std::string whole = ReadFixture("print-job.bin");
    // Fails like a broken connection half way.
    BreakingBuffer buffer(whole, whole.size() / 2, "connection reset");
    std::istream in(&buffer);
    // With badbit in the mask an istream passes on the exception its buffer threw, instead of only
    // recording it. Read must still turn that into false.
    in.exceptions(std::ios::badbit);
    Response response;
    bool result = true;
    EXPECT_NO_THROW(result = response.Read(in));
    EXPECT_FALSE(result);
    // badbit is what lets a caller tell a broken connection from a message that merely ended
    // early, which gives eofbit and failbit.
    EXPECT_TRUE(in.bad());
    // The failure keeps the buffer's words and lies within the bytes it gave.
    const ReadError& error = response.GetReadError();
    EXPECT_EQ(error.code, ReadError::StreamFailed);
    // Only an upper bound, since the reported offset depends on which field was being read when
    // the buffer gave up.
    EXPECT_LE(error.offset, whole.size() / 2);
    EXPECT_EQ(error.what, "the stream failed (connection reset) at byte " + std::to_string(error.offset));
}

TEST(IPPMalformed, NoValueWithBytesStaysInStep)
{
    // The six value bytes of the no-value attribute are themselves a complete attribute "b". A
    // decoder that took no-value to have no bytes would read them as such and find three
    // attributes instead of two.
    std::istringstream in(Header + FromHex("04") + AttributeBytes(0x13, "a", FromHex("44 00 01 62 00 00")) +
                          AttributeBytes(0x44, "c", "ok") + FromHex("03"));
    Response response;
    ASSERT_TRUE(response.Read(in));
    const std::vector<IPP::Attribute>& attributes = response.GetGroup(PrinterAttributes, false).GetAttributes();
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_TRUE(attributes[0].GetValues().at(0).GetValue().IsNil());
    EXPECT_EQ(attributes[1].GetName(), "c");
}

TEST(IPPMalformed, GarbageNeverCrashes)
{
    // A fixed pseudo-random walk over bytes that look like IPP: tags, small lengths.
    std::uint32_t state = 12345;
    auto next = [&state]() {
        // Unsigned arithmetic wraps by definition, so the walk is the same on every platform and a
        // failing round can be repeated.
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after very few
        // steps.
        return static_cast<unsigned char>(state >> 16);
    };
    for (int round = 0; round < 2000; ++round) {
        std::string bytes = Header;
        const int length = next() % 200;
        for (int i = 0; i < length; ++i) {
            const unsigned char b = next();
            // Bytes below 0x40 stay as they are, the others fold to 0 to 7, for example 157 to 5.
            // Lengths are therefore often small enough to fit, and the walk gets beyond the first
            // attribute.
            bytes.push_back(static_cast<char>(b < 0x40 ? b % 0x4b : b % 8));
        }
        ExactBuffer buffer(bytes);
        std::istream in(&buffer);
        Response response;
        const bool read = response.Read(in);
        // A refusal always says what and where, within the bytes given.
        const ReadError& error = response.GetReadError();
        ASSERT_EQ(read, error.code == ReadError::None) << error.what;
        ASSERT_LE(error.offset, bytes.size()) << error.what;
        ASSERT_EQ(read, error.what.empty()) << error.what;
        if (read) {
            std::ostringstream out;
            // What was accepted may still hold values that cannot be encoded, so Write may refuse
            // with IPP::Exception. Any other exception leaves the test and fails it.
            try {
                response.Write(out);
            } catch (const IPP::Exception&) {
            }
        }
    }
}
