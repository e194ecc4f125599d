// Cross-check with libcups as an independent codec: it decodes what we encode and we decode
// what it encodes, with the same attributes, over messages that use every value tag; our
// encoding of what we decoded is byte for byte the one libcups wrote.
#include "ipp/IPPObject.h"
#include "IPPTestBytes.h"
#include "tests/support/Hex.h"

#include <cups/ipp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace IPP;
using IPPTest::Encode;
using IPPTest::Printable;
using IPPTest::ReadFixture;
using TestSupport::FromHex;

namespace {

using CupsMessage = std::unique_ptr<ipp_t, decltype(&ippDelete)>;

// ---- canonical text: one line per group, attribute and value, the same for both codecs

std::string ValueLine(unsigned tag, const std::string& text)
{
    // Large enough for any unsigned: four spaces, 0x, up to eight digits, a space and the
    // terminator make 16. Tag 0x44 with "all" becomes the line "0x44 all" behind four spaces.
    char head[16];
    std::snprintf(head, sizeof head, "    0x%02x ", tag);
    return head + text + "\n";
}

std::string OurText(const Object& message)
{
    std::ostringstream text;
    // The version numbers go through unsigned so that a number held in a byte prints as digits and
    // not as a character.
    text << "version " << unsigned(message.GetMajorVersion()) << "." << unsigned(message.GetMinorVersion())
         << " code " << message.GetCode() << " id " << message.GetRequestId() << "\n";
    for (const Group& group : message.GetGroups()) {
        text << "group " << unsigned(group.GetTag()) << "\n";
        for (const Attribute& attribute : group.GetAttributes()) {
            text << "  " << attribute.GetName() << "\n";
            // A collection needs no special treatment here, because our model keeps it as a flat
            // run of values: begCollection, member names and their values, endCollection.
            for (const TaggedValue& tagged : attribute.GetValues()) {
                const Value& value = tagged.GetValue();
                const unsigned tag = tagged.GetTag();
                // Out-of-band values are told apart by their tag alone. Their content is left out,
                // since it may be nil or an empty string on our side and libcups has none to
                // compare.
                if (tag >= 0x10 && tag <= 0x1F)
                    text << ValueLine(tag, "out-of-band");
                else if (value.IsString())
                    text << ValueLine(tag, Printable(value.ToString()));
                else
                    text << ValueLine(tag, value.ToString());
            }
        }
    }
    return text.str();
}

// Declared ahead because values can hold collections, and the members of a collection hold values
// again.
void CupsValues(ipp_attribute_t* attribute, std::string& text);

void CupsCollection(ipp_t* collection, std::string& text)
{
    // libcups keeps a collection as a nested message, so it is flattened here into the lines
    // OurText gives for the same data: 0x34, for each member 0x4a with its name and then its
    // values, and 0x37 at the end.
    text += ValueLine(0x34, "");
    for (ipp_attribute_t* member = ippFirstAttribute(collection); member; member = ippNextAttribute(collection)) {
        text += ValueLine(0x4a, ippGetName(member));
        CupsValues(member, text);
    }
    text += ValueLine(0x37, "");
}

void CupsValues(ipp_attribute_t* attribute, std::string& text)
{
    // libcups has one value tag for the whole attribute, where we have one for each value.
    const unsigned tag = ippGetValueTag(attribute);
    for (int i = 0; i < ippGetCount(attribute); ++i) {
        switch (tag) {
        case IPP_TAG_INTEGER:
        case IPP_TAG_ENUM:
            text += ValueLine(tag, std::to_string(ippGetInteger(attribute, i)));
            break;
        case IPP_TAG_BOOLEAN:
            text += ValueLine(tag, ippGetBoolean(attribute, i) ? "true" : "false");
            break;
        case IPP_TAG_RANGE: {
            int upper = 0;
            // The lower bound is returned and the upper one comes back through the pointer. The
            // text imitates how our list of two integers prints, for example [1, 9999].
            const int lower = ippGetRange(attribute, i, &upper);
            text += ValueLine(tag, "[" + std::to_string(lower) + ", " + std::to_string(upper) + "]");
            break;
        }
        case IPP_TAG_RESOLUTION: {
            int y = 0;
            ipp_res_t units = IPP_RES_PER_INCH;
            const int x = ippGetResolution(attribute, i, &y, &units);
            text += ValueLine(tag, "[" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                                       std::to_string(int(units)) + "]");
            break;
        }
        case IPP_TAG_DATE:
            // The date is 11 raw bytes that may include zeros, so the length is given instead of
            // relying on a terminator.
            text += ValueLine(tag, Printable(std::string(reinterpret_cast<const char*>(ippGetDate(attribute, i)), 11)));
            break;
        case IPP_TAG_TEXTLANG:
        case IPP_TAG_NAMELANG: {
            const char* language = nullptr;
            const char* value = ippGetString(attribute, i, &language);
            // Our list holds the tag as its third element, so it is added here to make the lines
            // equal: [Bonjour, fr, 53] for tag 0x35.
            text += ValueLine(tag, "[" + std::string(value) + ", " + language + ", " + std::to_string(tag) + "]");
            break;
        }
        case IPP_TAG_BEGIN_COLLECTION:
            CupsCollection(ippGetCollection(attribute, i), text);
            break;
        case IPP_TAG_STRING: {
            // An octet string may contain zero bytes as well, so its length has to come from
            // libcups.
            int length = 0;
            const void* data = ippGetOctetString(attribute, i, &length);
            text += ValueLine(tag, Printable(std::string(static_cast<const char*>(data), std::size_t(length))));
            break;
        }
        default:
            if (tag >= 0x10 && tag <= 0x1F)
                text += ValueLine(tag, "out-of-band");
            else
                text += ValueLine(tag, Printable(ippGetString(attribute, i, nullptr)));
        }
    }
}

std::string CupsText(ipp_t* message, bool request)
{
    int minor = 0;
    const int major = ippGetVersion(message, &minor);
    std::ostringstream head;
    head << "version " << major << "." << minor << " code "
         << (request ? int(ippGetOperation(message)) : int(ippGetStatusCode(message))) << " id "
         << ippGetRequestId(message) << "\n";
    std::string text = head.str();
    bool newGroup = true;
    unsigned group = 0;
    for (ipp_attribute_t* attribute = ippFirstAttribute(message); attribute; attribute = ippNextAttribute(message)) {
        if (!ippGetName(attribute)) { // a separator between groups of one tag
            newGroup = true;
            continue;
        }
        // libcups has no group objects, only a tag on each attribute. A group line is due when
        // that tag changes or after a separator, so two job groups in a row give two "group 2"
        // lines, as in our text.
        if (newGroup || unsigned(ippGetGroupTag(attribute)) != group) {
            group = ippGetGroupTag(attribute);
            text += "group " + std::to_string(group) + "\n";
            newGroup = false;
        }
        text += "  " + std::string(ippGetName(attribute)) + "\n";
        CupsValues(attribute, text);
    }
    return text;
}

// ---- moving bytes in and out of libcups

struct Source {
    // Only a reference: the string has to live as long as libcups reads from it.
    const std::string& bytes;
    std::size_t position = 0;
};

ssize_t ReadFromString(void* context, ipp_uchar_t* buffer, size_t length)
{
    Source& source = *static_cast<Source*>(context);
    // Never more than what is left. At the end this is 0, which tells libcups that the input is
    // over.
    const std::size_t count = std::min(length, source.bytes.size() - source.position);
    std::memcpy(buffer, source.bytes.data() + source.position, count);
    source.position += count;
    return static_cast<ssize_t>(count);
}

ssize_t WriteToString(void* context, ipp_uchar_t* buffer, size_t length)
{
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(buffer), length);
    // Returning the full length reports that everything was written.
    return static_cast<ssize_t>(length);
}

CupsMessage CupsRead(const std::string& bytes)
{
    CupsMessage message(ippNew(), ippDelete);
    Source source{bytes};
    // The state is IPP_STATE_DATA only once the end tag has been read. In any other case the
    // message is dropped, so callers see a decoding failure as a null pointer.
    if (ippReadIO(&source, ReadFromString, 1, nullptr, message.get()) != IPP_STATE_DATA)
        message.reset();
    return message;
}

std::string CupsWrite(ipp_t* message)
{
    std::string bytes;
    EXPECT_EQ(ippWriteIO(&bytes, WriteToString, 1, nullptr, message), IPP_STATE_DATA);
    return bytes;
}

// ---- the same message built on both sides

struct Row {
    // Rows are listed in the order the groups have on the wire. Neighbouring rows with the same
    // tag go into one group, unless the later one is marked separate.
    unsigned group;
    const char* name;
    std::vector<TaggedValue> values; // one tag per attribute; collections in their flat form
    bool separate = false;           // a new group of the same tag starts here
};

struct Message {
    const char* title;
    bool request;
    int major, minor;
    unsigned code;
    int requestId;
    std::vector<Row> rows;
};

// Declared ahead, since a collection member is added like any other attribute and its value may be
// a collection again.
void AddCupsAttribute(ipp_t* message, ipp_tag_t group, const std::string& name,
                      const std::vector<TaggedValue>& values, std::size_t& at);

// Reads one collection value of the flat form starting at values[at] (its begCollection).
ipp_t* CupsCollectionFrom(const std::vector<TaggedValue>& values, std::size_t& at)
{
    // The caller owns the result and has to release it. The index is shared with the caller and
    // ends up just behind the matching endCollection, ready for the next value.
    ipp_t* collection = ippNew();
    ++at; // begCollection
    while (at < values.size() && values[at].GetTag() != EndCollection) {
        const std::string member = values[at++].GetValue().ToString(); // memberAttrName
        std::vector<TaggedValue> memberValues;
        // Counts the nested collections that are open, so that their member names and ends are
        // taken as part of this member's values. In a media-col the member media-size collects six
        // values, from its 0x34 to its 0x37, and stops at the name media-source, which is at depth
        // 0 again.
        std::size_t depth = 0;
        while (at < values.size() &&
               !(depth == 0 && (values[at].GetTag() == MemberAttrName || values[at].GetTag() == EndCollection))) {
            if (values[at].GetTag() == BegCollection)
                ++depth;
            else if (values[at].GetTag() == EndCollection)
                --depth;
            memberValues.push_back(values[at++]);
        }
        // The member's values are a list of their own, so they are read from its start,
        // independently of the outer index. Members belong to no group, hence IPP_TAG_ZERO.
        std::size_t memberAt = 0;
        AddCupsAttribute(collection, IPP_TAG_ZERO, member, memberValues, memberAt);
    }
    ++at; // endCollection
    return collection;
}

void AddCupsAttribute(ipp_t* message, ipp_tag_t group, const std::string& name,
                      const std::vector<TaggedValue>& values, std::size_t& at)
{
    // The first value decides the tag for all of them, so the list must not be empty and must not
    // mix tags.
    const ipp_tag_t tag = static_cast<ipp_tag_t>(values[at].GetTag());
    const char* n = name.c_str();
    ipp_attribute_t* attribute = nullptr;
    // Two counters, because one libcups element can take several of our values: three media-col
    // collections are 3 elements but 42 flat values. The index moves inside each case for that
    // reason.
    for (int element = 0; at < values.size(); ++element) {
        const Value& value = values[at].GetValue();
        switch (tag) {
        case IPP_TAG_INTEGER:
        case IPP_TAG_ENUM:
            // The pattern of all the cases: the first value creates the attribute, later ones are
            // set at the index just past the end, which makes libcups extend it. The address of
            // the pointer is passed because extending may move the attribute.
            if (!attribute)
                attribute = ippAddInteger(message, group, tag, n, value.ToInt());
            else
                ippSetInteger(message, &attribute, element, value.ToInt());
            ++at;
            break;
        case IPP_TAG_BOOLEAN:
            if (!attribute)
                attribute = ippAddBoolean(message, group, n, value.IsTrue());
            else
                ippSetBoolean(message, &attribute, element, value.IsTrue());
            ++at;
            break;
        case IPP_TAG_RANGE: {
            const std::vector<Value> range = value.ToVector();
            if (!attribute)
                attribute = ippAddRange(message, group, n, range[0].ToInt(), range[1].ToInt());
            else
                ippSetRange(message, &attribute, element, range[0].ToInt(), range[1].ToInt());
            ++at;
            break;
        }
        case IPP_TAG_RESOLUTION: {
            const std::vector<Value> r = value.ToVector();
            const auto units = static_cast<ipp_res_t>(r[2].ToInt());
            if (!attribute)
                attribute = ippAddResolution(message, group, n, units, r[0].ToInt(), r[1].ToInt());
            else
                ippSetResolution(message, &attribute, element, units, r[0].ToInt(), r[1].ToInt());
            ++at;
            break;
        }
        case IPP_TAG_DATE: {
            const std::string date = value.ToString();
            // Points into the string above, which therefore has to stay alive until libcups has
            // copied the 11 bytes.
            const auto* bytes = reinterpret_cast<const ipp_uchar_t*>(date.data());
            if (!attribute)
                attribute = ippAddDate(message, group, n, bytes);
            else
                ippSetDate(message, &attribute, element, bytes);
            ++at;
            break;
        }
        case IPP_TAG_TEXTLANG:
        case IPP_TAG_NAMELANG: {
            // Ours is text, language, tag, while ippAddString wants the language before the text.
            // Further values are set without a language and take that of the first, so all values
            // of such a row must have the same one.
            const std::vector<Value> parts = value.ToVector();
            if (!attribute)
                attribute = ippAddString(message, group, tag, n, parts[1].ToString().c_str(),
                                         parts[0].ToString().c_str());
            else
                ippSetString(message, &attribute, element, parts[0].ToString().c_str());
            ++at;
            break;
        }
        case IPP_TAG_STRING: {
            const std::string data = value.ToString();
            if (!attribute)
                attribute = ippAddOctetString(message, group, n, data.data(), int(data.size()));
            else
                ippSetOctetString(message, &attribute, element, data.data(), int(data.size()));
            ++at;
            break;
        }
        case IPP_TAG_BEGIN_COLLECTION: {
            // Moves the index past the whole collection itself, so this case has no increment of
            // its own.
            ipp_t* collection = CupsCollectionFrom(values, at);
            if (!attribute)
                attribute = ippAddCollection(message, group, n, collection);
            else
                ippSetCollection(message, &attribute, element, collection);
            // The attribute holds its own reference to the collection, so this gives up only ours.
            // Without it each collection would leak.
            ippDelete(collection);
            break;
        }
        default:
            // An out-of-band attribute has no values to extend, so one call finishes it and the
            // rest of the list is not looked at.
            if (tag >= 0x10 && tag <= 0x1F) {
                attribute = ippAddOutOfBand(message, group, tag, n);
                ++at;
                return;
            }
            if (!attribute)
                attribute = ippAddString(message, group, tag, n, nullptr, value.ToString().c_str());
            else
                ippSetString(message, &attribute, element, value.ToString().c_str());
            ++at;
        }
    }
}

CupsMessage BuildCups(const Message& m)
{
    CupsMessage message(ippNew(), ippDelete);
    ippSetVersion(message.get(), m.major, m.minor);
    if (m.request)
        ippSetOperation(message.get(), static_cast<ipp_op_t>(m.code));
    else
        ippSetStatusCode(message.get(), static_cast<ipp_status_t>(m.code));
    ippSetRequestId(message.get(), m.requestId);
    for (const Row& row : m.rows) {
        // Must come before the attribute is added: libcups takes the separator as the border
        // between two groups that have the same tag.
        if (row.separate)
            ippAddSeparator(message.get());
        std::size_t at = 0;
        AddCupsAttribute(message.get(), static_cast<ipp_tag_t>(row.group), row.name, row.values, at);
    }
    return message;
}

std::unique_ptr<Object> BuildOurs(const Message& m)
{
    std::unique_ptr<Object> message;
    if (m.request)
        message = std::make_unique<Request>();
    else
        message = std::make_unique<Response>();
    // The version is set by decoding a bare frame.
    std::string frame = FromHex("00 00 00 00 00 00 00 00 03");
    // The frame is a header and the end tag without any group, so the rows start from an empty
    // message. The charset and language come from the rows, not from those a new message brings
    // along.
    frame[0] = static_cast<char>(m.major);
    frame[1] = static_cast<char>(m.minor);
    std::istringstream in(frame);
    EXPECT_TRUE(message->Read(in));
    message->SetCode(static_cast<std::uint16_t>(m.code));
    message->SetRequestId(m.requestId);
    for (const Row& row : m.rows) {
        const auto tag = static_cast<GroupTag>(row.group);
        // Looking at the last group is enough because rows come in the order in which the message
        // keeps its groups. For a row that continues a group, GetGroup gives the last one with the
        // tag, which is the one just filled. The Get-Jobs rows give three job groups in this way.
        Group& group = row.separate || message->GetGroups().empty() || message->GetGroups().back().GetTag() != tag
                           ? message->AddGroup(tag)
                           : message->GetGroup(tag, false);
        group.GetAttributes().emplace_back(row.name, row.values);
    }
    return message;
}

TaggedValue T(unsigned tag, const Value& value)
{
    return TaggedValue(value, static_cast<ValueTag>(tag));
}

TaggedValue Text(unsigned tag, const char* text)
{
    return T(tag, Value(text));
}

Value List(std::vector<Value> values)
{
    return Value(values);
}

std::vector<TaggedValue> MediaSize(int x, int y)
{
    // A complete collection in flat form, six values long. It can be an attribute value by itself
    // or be put behind a member name, as MediaCol does.
    return {Text(0x34, ""), Text(0x4a, "x-dimension"), T(0x21, Value(x)), Text(0x4a, "y-dimension"),
            T(0x21, Value(y)), Text(0x37, "")};
}

std::vector<TaggedValue> MediaCol(int x, int y, const char* source)
{
    std::vector<TaggedValue> values = {Text(0x34, ""), Text(0x4a, "media-size")};
    const std::vector<TaggedValue> size = MediaSize(x, y);
    values.insert(values.end(), size.begin(), size.end());
    // media-type gets two values with no member name between them, so a member with several values
    // is covered as well. The whole collection is 14 values long.
    values.insert(values.end(), {Text(0x4a, "media-source"), Text(0x44, source), Text(0x4a, "media-type"),
                                 Text(0x44, "stationery"), Text(0x44, "labels"), Text(0x37, "")});
    return values;
}

std::vector<TaggedValue> Join(std::initializer_list<std::vector<TaggedValue>> parts)
{
    // Several collections one after another are the values of one attribute, each marked off by
    // its own begin and end.
    std::vector<TaggedValue> values;
    for (const auto& part : parts)
        values.insert(values.end(), part.begin(), part.end());
    return values;
}

const std::vector<Row> Preamble = {
    {0x01, "attributes-charset", {Text(0x47, "utf-8")}},
    {0x01, "attributes-natural-language", {Text(0x48, "en-us")}},
};

std::vector<Row> WithPreamble(std::vector<Row> rows)
{
    // Puts charset and language in front of the rows, where IPP wants them: first in the operation
    // group.
    rows.insert(rows.begin(), Preamble.begin(), Preamble.end());
    return rows;
}

// 29 February 2024, 23:59:59.9, at UTC-11:30. This and Preamble have to stay above Messages,
// because objects in one file are initialised from top to bottom and the table copies both.
const std::string Date = FromHex("07 e8 02 1d 17 3b 3b 09 2d 0b 1e");

// Values sit at the edges where codecs tend to differ: the smallest and largest int, negative
// ranges, an octet string that starts with a zero byte, and collections inside collections. The
// smallest int is written as a difference because 2147483648 does not fit an int. The unsupported
// group 0x05 stands before the printer group because our messages keep that order and the bytes of
// both encoders are compared.
const Message Messages[] = {
    {"Get-Printer-Attributes request", true, 2, 0, 0x0b, 1,
     WithPreamble({
         {0x01, "printer-uri", {Text(0x45, "ipp://localhost:631/ipp/print")}},
         {0x01, "requesting-user-name", {Text(0x42, "guest")}},
         {0x01, "requested-attributes",
          {Text(0x44, "printer-state"), Text(0x44, "media-col-database"), Text(0x44, "all")}},
         {0x01, "document-format", {Text(0x49, "application/pdf")}},
     })},
    {"printer answer with every value tag", false, 1, 1, 0x0001, 0x7fffffff,
     WithPreamble({
         {0x05, "requested-attributes", {Text(0x44, "x-foo")}},
         {0x04, "printer-up-time", {T(0x21, Value(-2147483647 - 1)), T(0x21, Value(2147483647)), T(0x21, Value(0))}},
         {0x04, "operations-supported", {T(0x23, Value(2)), T(0x23, Value(0x4001))}},
         {0x04, "color-supported", {T(0x22, Value(true))}},
         {0x04, "x-flags", {T(0x22, Value(false)), T(0x22, Value(true))}},
         {0x04, "printer-current-time", {T(0x31, Value(Date))}},
         {0x04, "printer-resolution-supported",
          {T(0x32, List({Value(600), Value(600), Value(3)})), T(0x32, List({Value(300), Value(150), Value(4)}))}},
         {0x04, "copies-supported", {T(0x33, List({Value(1), Value(9999)})), T(0x33, List({Value(-5), Value(-1)}))}},
         {0x04, "printer-info",
          {T(0x35, List({Value("Bonjour"), Value("fr"), Value(0x35)})),
           T(0x35, List({Value("Salut"), Value("fr"), Value(0x35)}))}},
         {0x04, "printer-name", {T(0x36, List({Value("Drucker"), Value("de-ch"), Value(0x36)}))}},
         {0x04, "printer-location", {Text(0x41, "Room 1, \xc3\xa9tage 2")}},
         {0x04, "printer-organization", {Text(0x42, "Example")}},
         {0x04, "sides-supported", {Text(0x44, "one-sided"), Text(0x44, "two-sided-long-edge")}},
         {0x04, "printer-uri-supported", {Text(0x45, "ipp://h/ipp/print"), Text(0x45, "ipps://h/ipp/print")}},
         {0x04, "reference-uri-schemes-supported", {Text(0x46, "http")}},
         {0x04, "charset-supported", {Text(0x47, "utf-8")}},
         {0x04, "generated-natural-language-supported", {Text(0x48, "en"), Text(0x48, "de")}},
         {0x04, "document-format-supported", {Text(0x49, "application/pdf"), Text(0x49, "image/urf")}},
         {0x04, "printer-firmware-version", {T(0x30, Value(FromHex("00 01 ff 7f 80")))}},
         {0x04, "x-unsupported", {Text(0x10, "")}},
         {0x04, "x-default", {Text(0x11, "")}},
         {0x04, "x-unknown", {Text(0x12, "")}},
         {0x04, "x-no-value", {T(0x13, Value())}},
         {0x04, "media-col-default", MediaCol(21000, 29700, "main")},
         {0x04, "media-col-database",
          Join({MediaCol(21000, 29700, "tray-1"), MediaCol(21590, 27940, "tray-2"), MediaCol(10500, 14800, "manual")})},
         {0x04, "media-size-supported", Join({MediaSize(21000, 29700), MediaSize(1, 2)})},
     })},
    {"Get-Jobs answer with several job groups", false, 2, 0, 0x0000, 9,
     WithPreamble({
         {0x01, "status-message", {Text(0x41, "successful-ok")}},
         {0x02, "job-id", {T(0x21, Value(1))}},
         {0x02, "job-state", {T(0x23, Value(9))}},
         {0x02, "date-time-at-completed", {T(0x31, Value(Date))}},
         {0x02, "job-id", {T(0x21, Value(2))}, true},
         {0x02, "job-state", {T(0x23, Value(3))}},
         {0x02, "date-time-at-completed", {T(0x13, Value())}},
         {0x02, "job-id", {T(0x21, Value(3))}, true},
         {0x02, "job-originating-user-name", {T(0x36, List({Value("al"), Value("en"), Value(0x36)}))}},
     })},
};

} // namespace

TEST(IPPOracle, CupsDecodesWhatWeEncode)
{
    for (const Message& m : Messages) {
        SCOPED_TRACE(m.title);
        // Compared with the model the bytes came from, so an error that our encoder and decoder
        // share cannot hide here: the reading is done by libcups alone.
        const std::unique_ptr<Object> ours = BuildOurs(m);
        const std::string bytes = Encode(*ours);
        CupsMessage decoded = CupsRead(bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(CupsText(decoded.get(), m.request), OurText(*ours));
    }
}

TEST(IPPOracle, WeDecodeWhatCupsEncodes)
{
    for (const Message& m : Messages) {
        SCOPED_TRACE(m.title);
        CupsMessage built = BuildCups(m);
        const std::string bytes = CupsWrite(built.get());
        // Built only to have an object of the right class, request or response. Its groups are
        // then cleared so that every attribute found afterwards comes from the bytes libcups
        // wrote.
        std::unique_ptr<Object> ours = BuildOurs(m);
        ours->GetGroups().clear();
        std::istringstream in(bytes);
        ASSERT_TRUE(ours->Read(in));
        EXPECT_EQ(OurText(*ours), CupsText(built.get(), m.request));
        // Comparing with a freshly built model also catches a difference that the text made from
        // libcups' message would hide, such as an attribute added wrongly by BuildCups.
        EXPECT_EQ(OurText(*ours), OurText(*BuildOurs(m)));
        // EXPECT_TRUE on the comparison instead of EXPECT_EQ, so that a failure does not print two
        // binary strings.
        EXPECT_TRUE(Encode(*ours) == bytes) << "our encoding differs from libcups'";
    }
}

TEST(IPPOracle, RealAnswersDecodeAlike)
{
    // Answers from printers bring combinations the table above does not have. All of them are
    // responses, hence the false passed to CupsText.
    for (const char* fixture : {"get-printer-attributes.bin", "many-get-printer-attributes.bin", "print-job.bin",
                                "get-job-attributes.bin", "cancel-job-not-found.bin"}) {
        SCOPED_TRACE(fixture);
        const std::string bytes = ReadFixture(fixture);
        CupsMessage theirs = CupsRead(bytes);
        ASSERT_TRUE(theirs);
        Response ours;
        std::istringstream in(bytes);
        ASSERT_TRUE(ours.Read(in));
        EXPECT_EQ(OurText(ours), CupsText(theirs.get(), false));
        // Holds only if decoding loses nothing, including the order of groups and attributes and
        // the bytes of each value. A fixture must end with its end tag, since bytes after it would
        // not be written again.
        EXPECT_TRUE(Encode(ours) == bytes) << "our encoding differs from the printer's";
    }
}
