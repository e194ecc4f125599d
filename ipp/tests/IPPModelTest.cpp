// Message model: groups and their order, look-ups, tag choice and the text helpers.
#include "ipp/IPPObject.h"

#include <gtest/gtest.h>

#include <climits>
#include <exception>
#include <string>
#include <vector>

using namespace IPP;

namespace {

std::vector<unsigned> GroupTags(const Object& message)
{
    // Keeps the message's order and repeats a tag for each group that has it, so one comparison
    // covers order and number of groups.
    std::vector<unsigned> tags;
    for (const Group& group : message.GetGroups())
        tags.push_back(group.GetTag());
    return tags;
}

Value List(std::vector<Value> values)
{
    // Makes one Value that holds the list. An empty list stays a list and is not the same as a nil
    // Value(), which the tag cases below rely on.
    return Value(values);
}

} // namespace

TEST(IPPModel, NewRequestHoldsCharsetAndLanguage)
{
    Request request;
    EXPECT_TRUE(request.IsRequest());
    EXPECT_EQ(request.GetMajorVersion(), 1);
    EXPECT_EQ(request.GetMinorVersion(), 1);
    EXPECT_EQ(request.GetRequestId(), 0);
    EXPECT_EQ(request.GetOperationId(), 0);
    // An ASSERT, because the lines after it index into the first group. The operation group comes
    // with the message, charset first and natural language second, the order IPP requires of every
    // message.
    ASSERT_EQ(GroupTags(request), std::vector<unsigned>{OperationAttributes});
    const std::vector<Attribute>& attributes = request.GetGroups()[0].GetAttributes();
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[0].GetName(), "attributes-charset");
    EXPECT_EQ(attributes[0].GetValues().at(0).GetTag(), Charset);
    EXPECT_EQ(attributes[0].GetValues().at(0).GetValue().ToString(), "utf-8");
    EXPECT_EQ(attributes[1].GetName(), "attributes-natural-language");
    EXPECT_EQ(attributes[1].GetValues().at(0).GetTag(), NaturalLanguage);
    EXPECT_EQ(attributes[1].GetValues().at(0).GetValue().ToString(), "en-us");

    Response response;
    EXPECT_FALSE(response.IsRequest());
    // Request and response share one code field: SetCode fills it, and it reads as status code in
    // the one and as operation id in the other.
    response.SetCode(0x0406);
    EXPECT_EQ(response.GetStatusCode(), 0x0406);
    request.SetCode(GetPrinterAttributes);
    EXPECT_EQ(request.GetOperationId(), GetPrinterAttributes);
}

TEST(IPPModel, GroupsKeepGroupOrder)
{
    Request request;
    // Job groups are added twice and the other tags out of order, so the result can come neither
    // from the order of the calls nor from a container that holds one group per tag.
    request.AddGroup(JobAttributes).GetAttributes().emplace_back("first", MakeKeyword("a"));
    request.AddGroup(PrinterAttributes);
    request.AddGroup(UnsupportedAttributes);
    request.AddGroup(JobAttributes).GetAttributes().emplace_back("second", MakeKeyword("b"));
    request.AddGroup(GroupTag(0x07));
    request.AddGroup(GroupTag(0x06));
    request.AddGroup(GroupTag(0x00));
    // Not plain numeric order: the unsupported group 0x05 goes between the operation group and the
    // job groups. The two job groups stay next to each other, in the order they were added.
    EXPECT_EQ(GroupTags(request), (std::vector<unsigned>{0x00, 0x01, 0x05, 0x02, 0x02, 0x04, 0x06, 0x07}));

    // Where several groups have the tag, the look-up gives the last one, the group a caller has
    // just added.
    Group& last = request.GetGroup(JobAttributes, false);
    ASSERT_TRUE(last.IsValid());
    EXPECT_EQ(last.GetAttributes().at(0).GetName(), "second");

    // Removal works from the other end and takes the first group of the tag, so "second" is left.
    // The third call finds none and says so.
    EXPECT_TRUE(request.RemoveGroup(JobAttributes));
    EXPECT_EQ(request.GetGroup(JobAttributes, false).GetAttributes().at(0).GetName(), "second");
    EXPECT_TRUE(request.RemoveGroup(JobAttributes));
    EXPECT_FALSE(request.RemoveGroup(JobAttributes));

    // Back to the state of a new message, with its own operation group, and not to an empty one.
    request.Reset();
    EXPECT_EQ(GroupTags(request), std::vector<unsigned>{OperationAttributes});
}

TEST(IPPModel, MissingGroupIsTheNullGroupUnlessCreated)
{
    Response response;
    Group& missing = response.GetGroup(PrinterAttributes, false);
    // The address is compared: every miss gives the same shared object, so a caller has to ask
    // IsValid before putting anything into the result.
    EXPECT_EQ(&missing, &Group::NullGroup);
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.GetTag(), EndOfAttributes);
    EXPECT_TRUE(missing.GetAttributes().empty());
    // A look-up that may not create leaves the message as it was, with only its operation group.
    EXPECT_EQ(response.GetGroups().size(), 1u);

    Group& created = response.GetGroup(PrinterAttributes, true);
    EXPECT_TRUE(created.IsValid());
    EXPECT_EQ(created.GetTag(), PrinterAttributes);
    EXPECT_EQ(GroupTags(response), (std::vector<unsigned>{0x01, 0x04}));
}

TEST(IPPModel, AttributeFromValueChoosesTags)
{
    struct Case {
        const char* name;
        Value value;
        std::vector<unsigned> tags;
    };
    // The registered name decides first, then the shape of the value. Two integers for
    // copies-supported make one range, while a single integer or three of them are tagged Integer
    // each. Three integers make one resolution, but with a string among them each element becomes
    // a value of its own. Unregistered names go by the type of the value, and by whether a string
    // has the shape of a keyword: "foo" has it, "Foo" has not.
    const Case cases[] = {
        {"copies-supported", List({Value(1), Value(99)}), {RangeOfInteger}},
        {"copies-supported", Value(5), {Integer}},
        {"copies-supported", List({Value(1), Value(2), Value(3)}), {Integer, Integer, Integer}},
        {"printer-resolution", List({Value(600), Value(600), Value(3)}), {Resolution}},
        {"printer-resolution", List({Value(600), Value("x"), Value(3)}),
         {Resolution, Resolution, Resolution}},
        {"requested-attributes", List({Value("job-state"), Value("job-id")}), {Keyword, Keyword}},
        {"requested-attributes", List({}), {}},
        {"media", Value("iso_a4_210x297mm"), {Keyword}},
        {"media", Value("A4 Paper"), {NameWithoutLanguage}},
        {"job-state", Value(3), {Enum}},
        {"printer-uri", Value("ipp://h/p"), {Uri}},
        {"document-format", Value("application/pdf"), {MimeMediaType}},
        {"printer-current-time", Value(std::string(11, '\0')), {DateTime}},
        {"x-unregistered", Value("Foo"), {NameWithoutLanguage}},
        {"x-unregistered", Value("foo"), {Keyword}},
        {"x-unregistered", Value(""), {NameWithoutLanguage}},
        {"x-unregistered", Value(7), {Integer}},
        {"x-unregistered", Value(7LL), {Unknown}},
        {"x-unregistered", Value(1.5), {Unknown}},
        {"x-unregistered", Value(), {NoValue}},
        {"x-unregistered", Value(true), {Boolean}},
        {"x-unregistered", Value(std::map<std::string, Value>{}), {Unknown}},
        {"x-unregistered", List({Value(1), Value("a"), Value(true)}), {Integer, Keyword, Boolean}},
    };
    for (const Case& c : cases) {
        const Attribute attribute(c.name, c.value);
        std::vector<unsigned> tags;
        // Collecting the tags checks the number of values as well, which is how a list kept whole
        // differs from one that was split.
        for (const TaggedValue& value : attribute.GetValues())
            tags.push_back(value.GetTag());
        EXPECT_EQ(tags, c.tags) << c.name << " = " << c.value.ToString();
        EXPECT_EQ(attribute.GetName(), c.name);
    }
    // A range or resolution stays one value holding the whole list.
    const Attribute range("copies-supported", List({Value(1), Value(99)}));
    EXPECT_EQ(range.GetValues().at(0).GetValue().ToString(), "[1, 99]");
}

TEST(IPPModel, RegistryHoldsEveryName)
{
    // The exact count makes an entry that is lost or added by accident show up here. A deliberate
    // change of the registry has to change the number too.
    EXPECT_EQ(AttributeRegistry.size(), 151u);
    EXPECT_EQ(AttributeRegistry.at("PIN"), TextWithoutLanguage);
    EXPECT_EQ(AttributeRegistry.at("notify-lease-duration"), Integer);
    EXPECT_EQ(AttributeRegistry.at("reference-uri-schemes-supported"), UriScheme);
    EXPECT_EQ(AttributeRegistry.at("ppd-natural-language"), NaturalLanguage);
}

TEST(IPPModel, KeywordShape)
{
    // A keyword starts with a lower-case letter and goes on with lower-case letters, digits, dots,
    // hyphens and underscores. The last case has UTF-8 bytes above 0x7F, which are negative where
    // char is signed and must not pass as letters.
    const std::pair<const char*, bool> cases[] = {
        {"a", true},          {"iso_a4_210x297mm", true}, {"two-sided.long-edge", true},
        {"x9", true},         {"", false},                {"9a", false},
        {"-a", false},        {"Abc", false},             {"abC", false},
        {"a b", false},       {"a/b", false},             {"\xc3\xa9t\xc3\xa9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsKeyword(c.first), c.second) << c.first;
}

TEST(IPPModel, FixedTagFactories)
{
    EXPECT_EQ(MakeUnknown().GetTag(), Unknown);
    EXPECT_TRUE(MakeUnknown().GetValue().IsNil());
    EXPECT_EQ(MakeEnum(9).GetTag(), Enum);
    EXPECT_EQ(MakeEnum(9).GetValue().ToInt(), 9);
    EXPECT_EQ(MakeRange().GetTag(), RangeOfInteger);
    // Without an argument the range runs from 0 to the largest int, so it is open upwards for
    // practical purposes.
    EXPECT_EQ(MakeRange().GetValue().ToString(), "[0, " + std::to_string(INT_MAX) + "]");
    EXPECT_EQ(MakeRange({Value(2), Value(5)}).GetValue().ToString(), "[2, 5]");
    EXPECT_EQ(MakeKeyword("none").GetTag(), Keyword);
    EXPECT_EQ(MakeCharset("utf-8").GetTag(), Charset);
    EXPECT_EQ(MakeNaturalLanguage("en").GetTag(), NaturalLanguage);
    EXPECT_EQ(MakeMimeMediaType("image/png").GetTag(), MimeMediaType);
    EXPECT_EQ(MakeMimeMediaType("image/png").GetValue().ToString(), "image/png");
    // Unlike the factories above, this one takes the attribute's name and chooses the tag by it.
    EXPECT_EQ(MakeTagged(Value("Job 1"), "job-name").GetTag(), NameWithoutLanguage);
}

TEST(IPPModel, GroupLookUps)
{
    // One group holds every shape the look-ups must tell apart: a single value, several of one
    // tag, mixed tags, an attribute without values, and a name used twice.
    Group group(PrinterAttributes);
    std::vector<Attribute>& attributes = group.GetAttributes();
    attributes.emplace_back("one", MakeEnum(3));
    attributes.emplace_back("two", std::vector<TaggedValue>{MakeEnum(1), MakeEnum(2)});
    attributes.emplace_back("mixed", std::vector<TaggedValue>{MakeEnum(1), MakeKeyword("k")});
    attributes.emplace_back("empty", std::vector<TaggedValue>{});
    attributes.emplace_back("one", MakeEnum(4)); // a later duplicate is never found
    const TaggedValue fallback = MakeKeyword("fallback");
    // A default-constructed value has tag 0, and passing it as the fallback means there is none.
    const TaggedValue noDefault;

    EXPECT_EQ(group.FindValues("one", true).at(0).GetValue().ToInt(), 3);
    const std::vector<TaggedValue>& missing = group.FindValues("missing", false);
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(&missing, &group.FindValues("other", false)); // the one shared empty list
    // The flag decides what a missing name means: an exception when the attribute is required, an
    // empty list when it is not.
    EXPECT_THROW(group.FindValues("missing", true), std::exception);

    EXPECT_EQ(group.GetValue("one", Enum).GetValue().ToInt(), 3);
    // Tag 0 in a request means any tag.
    EXPECT_EQ(group.GetValue("one", ValueTag(0)).GetValue().ToInt(), 3);
    EXPECT_THROW(group.GetValue("one", Integer), std::exception);
    // GetValue wants exactly one value: "two" has too many and "empty" too few, and both are
    // refused even though the tag asked for would fit.
    EXPECT_THROW(group.GetValue("two", Enum), std::exception);
    EXPECT_THROW(group.GetValue("empty", Enum), std::exception);
    EXPECT_THROW(group.GetValue("missing", Enum), std::exception);

    EXPECT_EQ(group.GetValues("two", Enum).size(), 2u);
    EXPECT_EQ(group.GetValues("mixed", ValueTag(0)).size(), 2u);
    // One value with another tag is enough to refuse the whole list; the values that fit are not
    // picked out.
    EXPECT_THROW(group.GetValues("mixed", Enum), std::exception);
    EXPECT_THROW(group.GetValues("missing", Enum), std::exception);

    EXPECT_EQ(group.GetValues("missing", Enum, fallback).size(), 1u);
    // An attribute without values is treated like a missing one. The fallback is a keyword
    // although Enum was asked for, so its own tag is not checked.
    EXPECT_EQ(group.GetValues("empty", Enum, fallback).at(0).GetValue().ToString(), "fallback");
    EXPECT_TRUE(group.GetValues("missing", Enum, noDefault).empty());
    // A fallback covers absence only. Values that are present with the wrong tag, or too many of
    // them, still throw, as the last two lines show for GetValue.
    EXPECT_THROW(group.GetValues("mixed", Enum, fallback), std::exception);

    EXPECT_EQ(group.GetValue("one", Enum, fallback).GetValue().ToInt(), 3);
    EXPECT_EQ(group.GetValue("missing", Enum, fallback).GetValue().ToString(), "fallback");
    EXPECT_EQ(group.GetValue("missing", Enum, noDefault).GetTag(), ValueTag(0));
    EXPECT_THROW(group.GetValue("two", Enum, fallback), std::exception);
    EXPECT_THROW(group.GetValue("one", Keyword, fallback), std::exception);
}

TEST(IPPModel, ValueText)
{
    // The form in which text with a language is held: the text, its language and the value tag as
    // a number.
    const std::vector<Value> withLanguage = {Value("Hallo"), Value("de"), Value(int(TextWithLanguage))};
    struct Case {
        TaggedValue value;
        const char* text;
    };
    // The first two rows use the same list under both language tags, so its third element is not
    // compared with the tag. A list of the wrong length or a plain string under such a tag gives
    // empty text instead of an exception. Out-of-band values, dates and collection marks have no
    // text whatever they hold.
    const Case cases[] = {
        {TaggedValue(Value(withLanguage), TextWithLanguage), "Hallo"},
        {TaggedValue(Value(withLanguage), NameWithLanguage), "Hallo"},
        {TaggedValue(Value(std::vector<Value>{Value("a"), Value("b")}), NameWithLanguage), ""},
        {TaggedValue(Value("raw"), TextWithLanguage), ""},
        {TaggedValue(Value("x"), Unsupported), ""},
        {TaggedValue(Value("x"), Reserved), ""},
        {TaggedValue(Value("x"), Unknown), ""},
        {TaggedValue(Value(), NoValue), ""},
        {TaggedValue(Value(std::string(11, '\1')), DateTime), ""},
        {TaggedValue(Value(""), BegCollection), ""},
        {TaggedValue(Value(""), EndCollection), ""},
        {TaggedValue(Value(42), Integer), "42"},
        {TaggedValue(Value(true), Boolean), "true"},
        {TaggedValue(Value("media-size"), MemberAttrName), "media-size"},
        {TaggedValue(Value(std::vector<Value>{Value(1), Value(5)}), RangeOfInteger), "[1, 5]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValueText(c.value), c.text) << unsigned(c.value.GetTag());
}

TEST(IPPModel, DateTimeText)
{
    // Eleven bytes: a two-byte year, month, day, hour, minute, second, deci-second, the sign and
    // the offset from UTC in hours and minutes. In the first case 07 DE is 2014, 1C is 28 and 2B
    // is the plus sign. The lengths are given because the strings contain zero bytes, at which a
    // plain literal would end. Ten or twelve bytes are no date and give an empty string.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("\x07\xDE\x08\x07\x04\x1C\x0E\x00\x2B\x02\x00", 11), "2014-08-07T04:28:14.0+0200"},
        // Bytes above 0x7F are read unsigned: a year from 0xFF 0xFF, a deci-second of 200.
        {std::string("\xFF\xFF\x0C\x1F\x17\x3B\x3C\xC8\x2D\x0B\x1E", 11), "65535-12-31T23:59:60.200-1130"},
        {std::string("\x07\xE8\x01\x02\x03\x04\x05\x09\x2D\x00\x00", 11), "2024-01-02T03:04:05.9-0000"},
        {std::string(10, '\x01'), ""},
        {std::string(12, '\x01'), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateTimeText(Value(c.first)), c.second);
    // A value that is not a string gives empty text too, rather than an exception.
    EXPECT_EQ(DateTimeText(Value(5)), "");
}

TEST(IPPModel, OperationNames)
{
    // Includes codes without a name between and beyond named ones, such as 0x0F and 0x13. They
    // have to give an empty string and not the name of a neighbour, as a table that had slipped by
    // one would.
    const std::pair<unsigned, const char*> cases[] = {
        {0x00, ""},
        {0x01, ""},
        {0x02, "Print-Job"},
        {0x04, "Validate-Job"},
        {0x0B, "Get-Printer-Attributes"},
        {0x0F, ""},
        {0x12, "Purge-Jobs"},
        {0x13, ""},
        {0x16, ""},
        {0xFFFF, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OperationName(static_cast<std::uint16_t>(c.first)), c.second) << c.first;
}

TEST(IPPModel, CopiesAreDeep)
{
    Request original;
    original.GetGroup(OperationAttributes, false).GetAttributes().emplace_back("job-name", Value("a"));
    Request copy = original;
    // Reaches down to a single value through references. If the copy shared groups, attributes or
    // values with the original, the change would show there.
    copy.GetGroups()[0].GetAttributes().back().GetValues()[0].SetValue(Value("b"));
    EXPECT_EQ(original.GetGroups()[0].GetAttributes().back().GetValues()[0].GetValue().ToString(), "a");
}

TEST(IPPModel, TagsTravelWithTheirValues)
{
    // Tags through the copies, moves and growth of value lists, and kept by a place whose
    // Value is replaced.
    std::vector<TaggedValue> values;
    // Odd places hold integers, even ones strings of 0 to 38 characters, so short and long strings
    // both get moved as the list grows. The tags run from 0x21 to 0x30 and start again: place 17
    // has 0x22.
    for (int i = 0; i < 40; ++i)
        values.emplace_back(i % 2 ? Value(i) : Value(std::string(i, 'v')), ValueTag(0x21 + i % 16));
    Attribute attribute("a", values);
    Attribute copy(attribute);
    Attribute moved(std::move(copy));
    // Starts with one element, so that the assignment has to overwrite an existing value as well
    // as create new ones.
    std::vector<TaggedValue> assigned(1);
    assigned = moved.GetValues();
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(assigned[i].GetTag(), ValueTag(0x21 + i % 16));
        EXPECT_EQ(assigned[i].GetValue().ToString(), i % 2 ? std::to_string(i) : std::string(i, 'v'));
    }

    TaggedValue value(Value("keyword"), Keyword);
    // Replaces only the Value inside, with a string and then with an integer that came from a
    // place tagged Integer. The tag belongs to the place and stays Keyword.
    value.GetValue() = Value(std::string(30, 'n'));
    value.SetValue(TaggedValue(Value(3), Integer).GetValue());
    EXPECT_EQ(value.GetTag(), Keyword);
    EXPECT_EQ(value.GetValue().ToInt(), 3);
    // Assigning a whole TaggedValue is the one way shown here that changes the tag along with the
    // value.
    value = TaggedValue(Value("x"), NameWithoutLanguage);
    EXPECT_EQ(value.GetTag(), NameWithoutLanguage);
    EXPECT_EQ(TaggedValue().GetTag(), ValueTag(0));
}
