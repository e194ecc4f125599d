/*
 * Checks the JSON writer and reader of Value against tables of texts and against documents that
 * are cut short, damaged or read from failing streams. Tables pair an input with the expected
 * result, and the loop below them names the input on failure where the message needs it. What was
 * read is mostly judged by writing it again with ToJSON, so reader tests lean on the writer that
 * the first test pins down. A refused text and a JSON null both give nil, so nil alone cannot tell
 * them apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <sstream>

#include "Kind.h"
#include "tests/support/BreakingBuffer.h"
#include "value/Value.h"

namespace {

using List = std::vector<Value>;
using Map = std::map<std::string, Value>;

// Drains the stream buffer directly, so whitespace left after a value is kept in the result, and
// the stream is empty afterwards.
std::string Rest(std::istream& in)
{
    in.clear();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(JSONWriteTest, Texts)
{
    // Doubles are written with six significant digits: 123456789.0 becomes 1.23457e+08, and 2.0
    // becomes 2 without a fraction. Only quotes, backslashes and bytes below 0x20 are escaped; a
    // slash, 0x7f and bytes that are not valid UTF-8 pass unchanged. The text with a zero byte is
    // built with its length, since a plain literal would end at the zero.
    const struct {
        Value value;
        std::string json;
    } cases[] = {
        {Value(), "null"},
        {Value(static_cast<void*>(nullptr)), "null"},
        {Value(true), "true"},
        {Value(false), "false"},
        {Value(-12), "-12"},
        {Value(std::numeric_limits<long long>::min()), "-9223372036854775808"},
        {Value(2.0), "2"},
        {Value(-0.0125), "-0.0125"},
        {Value(1e-7), "1e-07"},
        {Value(123456789.0), "1.23457e+08"},
        {Value(std::numeric_limits<double>::infinity()), "null"},
        {Value(-std::numeric_limits<double>::infinity()), "null"},
        {Value(std::numeric_limits<double>::quiet_NaN()), "null"},
        {Value(""), "\"\""},
        {Value("a\"b\\c/d"), R"("a\"b\\c/d")"},
        {Value("\b\t\n\f\r"), R"("\b\t\n\f\r")"},
        {Value("\x01\x1f\x7f"), "\"\\u0001\\u001f\x7f\""},
        {Value(std::string("a\0b", 3)), R"("a\u0000b")"},
        {Value("caf\xC3\xA9 \xFF"), "\"caf\xC3\xA9 \xFF\""},
        {Value(List{2, true, Value(), Map{}}), "[2,true,null,{}]"},
        {Value(List{}), "[]"},
        {Value(Map{{"b", 1}, {"B", 2}, {"a", 3}}), R"({"B":2,"a":3,"b":1})"},
        {Value(Map{{"k\"\n", List{List{}, "x"}}}), R"({"k\"\n":[[],"x"]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.ToJSON(), c.json);
}

TEST(JSONReadTest, Values)
{
    // A number is a long long when its fraction digits and its exponent are zero, as in 1.0 or
    // 5e0; a nonzero exponent makes a double even of a whole number, as in 1e5. A leading zero
    // ends the number, so 0123 reads as 0 and leaves 123. Of duplicate keys the last one wins, and
    // a key with no colon before the comma or brace is dropped.
    const struct {
        std::string text;
        const char* kind;
        std::string json;  // ToJSON of what was read
        std::string rest;  // what the stream still holds
    } cases[] = {
        {"1.0", "longlong", "1", ""},
        {"1.000", "longlong", "1", ""},
        {"5e0", "longlong", "5", ""},
        {"-0", "longlong", "0", ""},
        {"-0.0E-0", "longlong", "0", ""},
        {"-12", "longlong", "-12", ""},
        {"9223372036854775807", "longlong", "9223372036854775807", ""},
        {"-9223372036854775808", "longlong", "-9223372036854775808", ""},
        {"1.5", "double", "1.5", ""},
        {"2E+3", "double", "2000", ""},
        {"-2.5e-3 ", "double", "-0.0025", " "},
        {"1e5", "double", "100000", ""},
        {"0e5", "double", "0", ""},
        {"0e9223372036854775807", "double", "0", ""},
        {"1.00000000000000000000001", "double", "1", ""},
        {"0123", "longlong", "0", "123"},
        {"12,", "longlong", "12", ","},
        {"truex", "bool", "true", "x"},
        {"false]", "bool", "false", "]"},
        {" \t\n\v\f\rnull", "nil", "null", ""},
        {R"("a\/b\"c\\d")", "string", R"("a/b\"c\\d")", ""},
        {R"("\b\f\n\r\t")", "string", R"("\b\f\n\r\t")", ""},
        {"\"raw\ttab \x01 \xFF\"", "string", "\"raw\\ttab \\u0001 \xFF\"", ""},
        {R"("\u00e9\u20AC")", "string", "\"\xC3\xA9\xE2\x82\xAC\"", ""},
        {R"("\ud83d\ude00")", "string", "\"\xF0\x9F\x98\x80\"", ""},
        {R"("\u0000")", "string", R"("\u0000")", ""},
        {R"("")", "string", R"("")", ""},
        {"[ ]", "vector", "[]", ""},
        {"[1 , \"x\" ,[ ],{ } ,null]", "vector", R"([1,"x",[],{},null])", ""},
        {"[1]]", "vector", "[1]", "]"},
        {"{ }", "map", "{}", ""},
        {R"({ "b" : 1 , "a":[true] })", "map", R"({"a":[true],"b":1})", ""},
        {R"({"a":1,"a":2})", "map", R"({"a":2})", ""},
        {R"({"lost","a":1})", "map", R"({"a":1})", ""},
        {R"({"lost"})", "map", "{}", ""},
        {"{\"a\":{\"b\":[{}]}} tail", "map", R"({"a":{"b":[{}]}})", " tail"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        const Value value = Value::ReadJSON(in);
        // The kind is checked apart from the text because a long long 1 and a double close to 1
        // are both written as 1.
        EXPECT_EQ(Kind(value), c.kind) << c.text;
        EXPECT_EQ(value.ToJSON(), c.json) << c.text;
        // Comes last because Rest empties the stream.
        EXPECT_EQ(Rest(in), c.rest) << c.text;
    }
}

TEST(JSONReadTest, NumberDigits)
{
    // Compares the numbers themselves, since ToJSON would hide lost digits: 3.14159265358979 is
    // written as 3.14159.
    const struct {
        const char* text;
        double number;
    } cases[] = {
        {"0.1", 0.1},
        {"3.14159265358979", 3.14159265358979},
        // Fraction digits beyond 64 bits of precision are ignored.
        {"0.12345678901234567890123", 0.1234567890123456789},
        {"-1.5e-300", -1.5e-300},
        {"6.02214076e23", 6.02214076e23},
    };
    for (const auto& c : cases) {
        const Value value = Value::FromJSON(c.text);
        ASSERT_TRUE(value.IsDouble()) << c.text;
        EXPECT_DOUBLE_EQ(value.ToDouble(), c.number) << c.text;
    }
}

TEST(JSONReadTest, MalformedTextsAreNil)
{
    // Opened 100000 times and not closed, to show that deep input is refused without exhausting
    // the stack.
    std::string deep(100000, '[');
    // 513 balanced brackets, one more than the limit, so that depth is the only reason to refuse
    // them.
    const std::string tooDeep =
        std::string(Value::MaxJSONDepth + 1, '[') + std::string(Value::MaxJSONDepth + 1, ']');
    std::string deepObjects;
    // Runs from 0 to the limit inclusive, giving 513 nested objects that are closed again below.
    for (int i = 0; i <= Value::MaxJSONDepth; ++i)
        deepObjects += "{\"a\":";
    deepObjects += "1" + std::string(Value::MaxJSONDepth + 1, '}');

    // Whole numbers outside the long long range are nil rather than rounded to a double, and so is
    // a double that overflows, such as 1e400. A high surrogate must be followed directly by an
    // escaped low one, and a low one may not stand first. [0123] fails although 0123 alone reads
    // as 0, because the list finds 1 where it needs a comma or bracket.
    const std::string cases[] = {
        "", "   \n", "]", "}", ",", ":", "x",
        // arrays and objects
        "[", "[1", "[1,", "[1,]", "[,]", "[1,,2]", "[1 2]", "[0123]", "[truex]",
        "{", "{\"a\"", "{\"a\":", "{\"a\":1", "{\"a\":1,}", "{a:1}", "{\"a\":}", "{\"a\" 1}",
        "{,}", "{\"a\":1 \"b\":2}", R"({"a":[1,2})",
        // literals
        "tru", "trUe", "nul", "nulL", "fals", "t",
        // numbers
        "+1", ".5", "-", "-a", "--1", "1.", "1.e5", "1.x", "1e", "1e+", "1E-x",
        "9223372036854775808", "-9223372036854775809", "123456789012345678901234567890",
        "1e9223372036854775808", "1e-9223372036854775809", "1e400", "-1e400",
        "1e9223372036854775807",
        // strings
        "\"abc", "\"", "\"\\", "\"\\x\"", "\"\\u12G4\"", "\"\\u12\"", "\"\\u00e", "\"\\ud800\"",
        "\"\\ud800x\"", "\"\\ud800\\u0041\"", "\"\\ud800\\n\"", "\"\\udbff\\ud800\"",
        "\"\\udc00\"", "\"a\\uDFFFb\"", "\"\\udc00\\ud800\"",
        "\"\\U00e9\"",
        // nesting
        deep, tooDeep, deepObjects,
    };
    for (const auto& text : cases) {
        const Value value = Value::FromJSON(text);
        // The text is cut to 60 characters to keep the message readable for the very long nested
        // cases.
        EXPECT_TRUE(value.IsNil()) << text.substr(0, 60) << " gave " << value.ToJSON();
    }
}

TEST(JSONReadTest, NestingUpToTheLimitIsRead)
{
    const int depth = Value::MaxJSONDepth;
    Value value = Value::FromJSON(std::string(depth, '[') + std::string(depth, ']'));
    int levels = 0;
    while (value.IsVector()) {
        ++levels;
        const List list = value.ToVector();
        // The innermost list is empty, so the number 1 takes its place and ends the loop after
        // that level is counted.
        value = list.empty() ? Value(1) : list.front();
    }
    EXPECT_EQ(levels, depth);
}

// Mixes nested containers, escapes, a surrogate pair, literals and numbers. Its last byte closes
// the outer object, so no shorter prefix is complete.
const char SampleDocument[] =
    R"({"auth":true,"copies":2,"list":[null,false,"a\"b\u00e9",{"x":[]},-1.25e-2],)"
    R"("printer":"Office \ud83d\ude00 1","sides":"one-sided","uri":"ipp://host:631/ipp/print"})";

TEST(JSONReadTest, EveryTruncationOfADocumentIsNil)
{
    const std::string text = SampleDocument;
    const Value full = Value::FromJSON(text);
    ASSERT_TRUE(full.IsMap());
    EXPECT_EQ(full.ToMap().size(), 6u);
    // Stops one short of the full length, since the whole text does read.
    for (size_t length = 0; length < text.size(); ++length) {
        EXPECT_TRUE(Value::FromJSON(text.substr(0, length)).IsNil())
            << "truncated at " << length;
    }
}

// Every single-byte corruption of the document either reads as nil or reads as a value
// whose JSON text reads back to the same text.
TEST(JSONReadTest, CorruptedDocumentsReadSafely)
{
    const std::string text = SampleDocument;
    // Structural characters, a zero byte and a byte outside ASCII, then characters that occur in
    // escapes, numbers and literals.
    const char replacements[] = {'"', '\\', '[', ']', '{', '}', ',', ':', '\0', '\xFF',
                                 'u', '-', 'e', '0', ' ', 'n'};
    for (size_t at = 0; at < text.size(); ++at) {
        for (char replacement : replacements) {
            std::string corrupted = text;
            corrupted[at] = replacement;
            const Value value = Value::FromJSON(corrupted);
            if (!value.IsNil()) {
                const std::string json = value.ToJSON();
                // Compares two written texts rather than the damaged input, because writing
                // normalises: -1.25e-2 becomes -0.0125 and keys are sorted.
                EXPECT_EQ(Value::FromJSON(json).ToJSON(), json) << corrupted;
            }
        }
        std::string shortened = text;
        // Losing a byte can still leave a readable start: without the first brace the text begins
        // with "auth" and reads as that string.
        shortened.erase(at, 1);
        const Value value = Value::FromJSON(shortened);
        if (!value.IsNil()) {
            EXPECT_EQ(Value::FromJSON(value.ToJSON()).ToJSON(), value.ToJSON()) << shortened;
        }
    }
}

TEST(JSONReadTest, RoundTrip)
{
    // The big number is -(2^53 + 1), which a double cannot hold, so it would change if the reader
    // went through one. 0.5 survives the six digits of the writer exactly.
    const Value document(Map{
        {"int", 7},
        {"big", -9007199254740993LL},
        {"double", 0.5},
        {"text", "tab\there \"quoted\" \xC3\xA9 \x01"},
        {"list", List{Value(), true, false, List{}, Map{}}},
        {"", Map{{"nested", List{1, List{2, List{3}}}}}},
    });
    const std::string json = document.ToJSON();
    const Value read = Value::FromJSON(json);
    EXPECT_EQ(read.ToJSON(), json);
    const Map map = read.ToMap();
    // The document held an int, but the reader gives whole numbers as long long, and kind tests
    // are exact. The nil fallback makes a missing key fail here.
    EXPECT_TRUE(LookupValue(map, "int", Value()).IsLongLong());
    EXPECT_EQ(LookupValue(map, "big", Value()).ToLongLong(), -9007199254740993LL);
    EXPECT_EQ(LookupValue(map, "text", Value()).ToString(), "tab\there \"quoted\" \xC3\xA9 \x01");
}

TEST(JSONReadTest, StreamIsLeftAfterEachValue)
{
    // Some values touch with nothing between them, so reading one character too many would spoil
    // the next. The final x is malformed and gives nil, written as null.
    std::istringstream in(" 1 [2]{\"a\":3}\"s\"true -4.5 x");
    const char* expected[] = {"1", "[2]", "{\"a\":3}", "\"s\"", "true", "-4.5", "null"};
    for (const char* json : expected)
        EXPECT_EQ(Value::ReadJSON(in).ToJSON(), json);
}

TEST(JSONReadTest, ExceptionMaskIsRestoredAndNothingEscapes)
{
    const struct {
        const char* text;
        const char* json;
    } cases[] = {
        {"[1,", "null"},
        {"7", "7"},
        {"\"abc", "null"},
        {"", "null"},
        {"{\"a\":true} ", "{\"a\":true}"},
    };
    // No exceptions, all of them, and badbit alone. With eofbit in the mask, even the valid 7
    // could throw when the reader meets the end of the text.
    const std::ios_base::iostate masks[] = {
        std::ios_base::goodbit,
        std::ios_base::failbit | std::ios_base::badbit | std::ios_base::eofbit,
        std::ios_base::badbit,
    };
    for (const auto& c : cases) {
        for (auto mask : masks) {
            std::istringstream in(c.text);
            in.exceptions(mask);
            Value value;
            EXPECT_NO_THROW(value = Value::ReadJSON(in)) << c.text;
            EXPECT_EQ(value.ToJSON(), c.json) << c.text;
            EXPECT_EQ(in.exceptions(), mask) << c.text;
        }
    }

    std::istringstream failed("1");
    // The text itself is valid, so nil here comes from the state the stream was in before the
    // read.
    failed.setstate(std::ios_base::failbit);
    EXPECT_TRUE(Value::ReadJSON(failed).IsNil());
}

TEST(JSONReadTest, FailingStreamGivesNil)
{
    // With badbit in the mask an input stream rethrows what its buffer threw; without it the
    // stream only sets badbit. Both ways must end in nil.
    for (auto mask : {std::ios_base::goodbit, std::ios_base::badbit}) {
        // The reads fail with an exception after a few characters.
        TestSupport::BreakingBuffer buffer("[1,2", 4, "device gone");
        std::istream in(&buffer);
        in.exceptions(mask);
        // Starts as a number so that a nil afterwards can only come from the reader's result.
        Value value(1);
        EXPECT_NO_THROW(value = Value::ReadJSON(in));
        EXPECT_TRUE(value.IsNil());
        EXPECT_EQ(in.exceptions(), mask);
    }
}

TEST(JSONReadTest, FromJSONReadsTheStartOfAText)
{
    // Text after the first value is ignored, and the keys come back in byte order, auth before
    // uri.
    EXPECT_EQ(Value::FromJSON("{\"uri\":\"ipp://h/\",\"auth\":true} trailing").ToJSON(),
              "{\"auth\":true,\"uri\":\"ipp://h/\"}");
    EXPECT_TRUE(Value::FromJSON("").IsNil());
    EXPECT_TRUE(Value::FromJSON("{\"copies\":3,").IsNil());
}

} // namespace
