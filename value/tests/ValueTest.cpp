/*
 * Exercises Value and Dynamic::Any through their public calls: which kind a value reports, how it
 * turns into text, numbers, lists and maps, and what copies, moves and assignments leave behind.
 * The conversion tests walk local tables of inputs and expected results, so a new case is usually
 * one more row. Whole trees are compared by their ToJSON or ToString text, and kinds by the name
 * that Kind returns. The locale test changes process-wide state, so its fixture saves the global
 * locale first and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <memory>
#include <string_view>
#include <thread>

#include "Kind.h"
#include "value/Value.h"

namespace {

using List = std::vector<Value>;
using Map = std::map<std::string, Value>;

// NaN compares unequal to itself, so an equality check on it would fail; the numeric test below
// uses std::isnan instead.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

TEST(AnyTest, EmptyHoldsVoidAndCopiesDoNotShare)
{
    Dynamic::Any empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.type(), typeid(void));
    EXPECT_TRUE(Dynamic::Any(empty).empty());

    Dynamic::Any text(std::string("abc"));
    Dynamic::Any copy(text);
    EXPECT_EQ(copy.type(), typeid(std::string));
    ASSERT_NE(Dynamic::AnyCast<std::string>(&copy), nullptr);
    // Given a pointer, AnyCast returns the address of the held object, so differing addresses show
    // that the copy owns its own string.
    EXPECT_NE(Dynamic::AnyCast<std::string>(&copy), Dynamic::AnyCast<std::string>(&text));
    EXPECT_EQ(Dynamic::AnyCast<std::string>(copy), "abc");
    // The pointer form answers a wrong type with null, while the value form throws std::bad_cast.
    EXPECT_EQ(Dynamic::AnyCast<int>(&copy), nullptr);

    copy = empty;
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(Dynamic::AnyCast<std::string>(text), "abc");
}

TEST(ValueTest, KindTestsAreExact)
{
    // The casts pick the constructor: a null void pointer becomes nil, but a null char pointer
    // becomes an empty string. Kind joins the names when several tests answer, so a value that was
    // both int and longlong would give "int+longlong" and fail its row.
    const struct {
        Value value;
        const char* kind;
    } cases[] = {
        {Value(), "nil"},
        {Value(static_cast<void*>(nullptr)), "nil"},
        {Value(true), "bool"},
        {Value(0), "int"},
        {Value(0LL), "longlong"},
        {Value(0.0), "double"},
        {Value("x"), "string"},
        {Value(static_cast<const char*>(nullptr)), "string"},
        {Value(std::string()), "string"},
        {Value(List{}), "vector"},
        {Value(Map{}), "map"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Kind(c.value), c.kind) << c.value.ToJSON();

    EXPECT_EQ(Value(static_cast<const char*>(nullptr)).ToString(), "");
}

TEST(ValueTest, AnyCastGivesTheHeldValueOfExactlyThatType)
{
    EXPECT_EQ(Dynamic::AnyCast<int>(Value(7)), 7);
    EXPECT_EQ(Dynamic::AnyCast<long long>(Value(1LL << 40)), 1LL << 40);
    EXPECT_EQ(Dynamic::AnyCast<double>(Value(2.5)), 2.5);
    EXPECT_EQ(Dynamic::AnyCast<bool>(Value(true)), true);
    EXPECT_EQ(Dynamic::AnyCast<std::string>(Value("t")), "t");
    EXPECT_EQ(Dynamic::AnyCast<List>(Value(List{1, 2})).size(), 2u);
    EXPECT_EQ(Dynamic::AnyCast<Map>(Value(Map{{"k", 1}})).count("k"), 1u);

    // The held 5 would fit an int, yet the cast must throw: AnyCast compares types and does not
    // convert or check ranges.
    const Value longLong(5LL);
    const std::function<void()> wrongKinds[] = {
        [&] { Dynamic::AnyCast<int>(longLong); },
        [] { Dynamic::AnyCast<int>(Value()); },
        [] { Dynamic::AnyCast<int>(Value(true)); },
        [] { Dynamic::AnyCast<bool>(Value(1)); },
        [] { Dynamic::AnyCast<std::string>(Value(static_cast<void*>(nullptr))); },
        [] { Dynamic::AnyCast<List>(Value(Map{})); },
        [] { Dynamic::AnyCast<long long>(Value(1)); },
    };
    // A hand-written try block is used because the exception's text is checked as well as its
    // type.
    for (size_t i = 0; i < std::size(wrongKinds); ++i) {
        try {
            wrongKinds[i]();
            ADD_FAILURE() << "case " << i << " did not throw";
        } catch (const std::bad_cast& e) {
            EXPECT_STREQ(e.what(), "bad cast") << "case " << i;
        }
    }
    // A failed cast must leave the value as it was.
    EXPECT_TRUE(longLong.IsLongLong());
    EXPECT_EQ(longLong.ToLongLong(), 5);
}

TEST(ValueTest, CopiesAreDeepAndSelfAssignmentIsHarmless)
{
    // Nests a map in a list in a map, so a copy that shared any inner level could show up once the
    // source changes.
    Value document(Map{{"list", List{1, "two", Map{{"x", 3.5}}}}, {"flag", true}});
    const std::string text = document.ToJSON();

    Value copy(document);
    // An assignment that released its old content before reading the source would lose the tree
    // here.
    copy = copy;
    EXPECT_EQ(copy.ToJSON(), text);

    document = document;
    EXPECT_EQ(document.ToJSON(), text);

    // Replacing the source must not reach the copy; the next steps repeat this one link further,
    // from copy to assigned.
    document = Value(1);
    EXPECT_EQ(copy.ToJSON(), text);
    Value assigned;
    assigned = copy;
    copy = Value();
    EXPECT_EQ(assigned.ToJSON(), text);
}

TEST(ValueTest, TextsOfEveryLengthKeepTheirBytesThroughCopiesAndAssignments)
{
    // Around the longest text kept inside a Value, and texts long enough to be shared.
    std::vector<std::string> texts;
    // The sizes straddle the inline limit, where storage changes form. The letters cycle through
    // the alphabet (index 27 gives 'b'), so shifted or cut text differs from the original.
    for (std::size_t size : {std::size_t(0), Value::InlineTextSize - 1, Value::InlineTextSize,
                             Value::InlineTextSize + 1, std::size_t(300)}) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i)
            text.push_back(static_cast<char>('a' + i % 26));
        texts.push_back(text);
    }
    // The explicit length is needed because construction from a bare char pointer would stop after
    // "with". The count of 26 takes in the literal's closing zero, so the text also ends in a zero
    // byte.
    texts.push_back(std::string("with\0zero bytes\0inside it", 26));

    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        // Held by pointer so that it can be destroyed before the copies are read.
        auto original = std::make_unique<Value>(text);
        Value copy(*original);
        // Starts as an int so that the assignment has to change the kind as well as the content.
        Value assigned(7);
        assigned = *original;
        assigned = assigned;
        Value over(std::string(40, 'x')); // a shared text given up for another
        over = copy;
        // From here on, the remaining values must keep the text alive without the original.
        original.reset();
        Value moved(std::move(copy));
        // Three routes to the same text: a move, an assignment over a number and an assignment
        // over a shared text.
        for (const Value* value : {&moved, &assigned, &over}) {
            std::string_view view;
            ASSERT_TRUE(value->ViewText(view));
            EXPECT_EQ(view, text);
            EXPECT_EQ(value->ToString(), text);
            EXPECT_EQ(Dynamic::AnyCast<std::string>(*value), text);
            EXPECT_EQ(Kind(*value), "string");
        }
        EXPECT_EQ(Kind(copy), "nil"); // what a move leaves
    }

    // On any other kind ViewText returns false and leaves the caller's view alone.
    std::string_view untouched("kept");
    EXPECT_FALSE(Value(5).ViewText(untouched));
    EXPECT_FALSE(Value(List{"a"}).ViewText(untouched));
    EXPECT_EQ(untouched, "kept");
}

TEST(ValueTest, SharedTextsMayBeCopiedAndDroppedOnManyThreads)
{
    const std::string text(100, 't');
    const Value shared(text);
    std::vector<std::thread> threads;
    // Each round creates and drops two holders of the one text, so four threads make 160000 copies
    // in all. A holder count updated without synchronisation could free the text early or leak it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                Value copy(shared);
                Value other;
                other = copy;
            }
        });
    // A std::thread destroyed while still joinable ends the program, and the final read must come
    // after all the copying.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(shared.ToString(), text);
}

TEST(ValueTest, HolderByteStaysWithItsPlace)
{
    // Whatever a place receives, its byte stays; new Values start at 0.
    const Value sources[] = {Value(), Value(1), Value(std::string(Value::InlineTextSize, 's')),
                             Value(std::string(50, 'l')), Value(List{1, 2}), Value(Map{{"k", 1}})};
    for (const Value& source : sources) {
        SCOPED_TRACE(source.ToJSON());
        Value place;
        place.SetLabel(0xA5);
        place = source;
        EXPECT_EQ(place.Label(), 0xA5);
        EXPECT_EQ(place.ToJSON(), source.ToJSON());
        // A text of exactly the inline size leaves no spare room, and the byte must still survive.
        place = Value(std::string(Value::InlineTextSize, 'z'));
        EXPECT_EQ(place.Label(), 0xA5);
        EXPECT_EQ(place.ToString(), std::string(Value::InlineTextSize, 'z'));

        // The label belongs to the place and not to the content: construction by copy or move
        // starts at 0, and the moved-from place keeps its own.
        Value copy(place);
        Value moved(std::move(place));
        EXPECT_EQ(copy.Label(), 0);
        EXPECT_EQ(moved.Label(), 0);
        EXPECT_EQ(place.Label(), 0xA5);
    }
}

TEST(ValueTest, ToString)
{
    // Doubles print with six significant digits, so 0.1 + 0.2 gives 0.3 and 1234567.0 gives
    // 1.23457e+06. Strings stay unquoted and unescaped, even inside lists, and maps print in key
    // order.
    const struct {
        Value value;
        const char* text;
    } cases[] = {
        {Value(), "nil"},
        {Value(static_cast<void*>(nullptr)), "nil"},
        {Value(true), "true"},
        {Value(false), "false"},
        {Value(-5), "-5"},
        {Value(4294967301LL), "4294967301"},
        {Value(1.5), "1.5"},
        {Value(0.1 + 0.2), "0.3"},
        {Value(1234567.0), "1.23457e+06"},
        {Value(Inf), "inf"},
        {Value("a \"quoted\" \\ text"), "a \"quoted\" \\ text"},
        {Value(List{1, "a", List{true}}), "[1, a, [true]]"},
        {Value(Map{{"b", 1}, {"a", 2}}), "{a => 2, b => 1}"},
        {Value(List{}), "[]"},
        {Value(Map{}), "{}"},
        {Value(List{Value(), Map{{"k", List{}}}}), "[nil, {k => []}]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.ToString(), c.text);
}

TEST(ValueTest, ToVector)
{
    // Nil gives an empty list, a list gives its elements, and a scalar becomes a list of one that
    // keeps its kind. A map becomes [key, value] pairs in key order, so {b: 1, a: [2]} gives [[a,
    // [2]], [b, 1]].
    const struct {
        Value value;
        const char* elements;  // ToString of the list
        const char* firstKind;
    } cases[] = {
        {Value(), "[]", ""},
        {Value(List{1, "a"}), "[1, a]", "int"},
        {Value(true), "[true]", "bool"},
        {Value(3), "[3]", "int"},
        {Value(3LL), "[3]", "longlong"},
        {Value(0.5), "[0.5]", "double"},
        {Value(""), "[]", "string"},
        {Value(Map{{"b", 1}, {"a", List{2}}}), "[[a, [2]], [b, 1]]", "vector"},
    };
    for (const auto& c : cases) {
        const List list = c.value.ToVector();
        EXPECT_EQ(Value(list).ToString(), c.elements);
        // Calling front on an empty list is undefined, so the nil row stops at the text check.
        if (!list.empty()) {
            EXPECT_EQ(Kind(list.front()), c.firstKind) << c.elements;
        }
    }
    const List pair = Value(Map{{"a", 1}}).ToVector().front().ToVector();
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_TRUE(pair[0].IsString());
    EXPECT_TRUE(pair[1].IsInt());
}

TEST(ValueTest, NumericConversions)
{
    // 4294967301 is 2^32 + 5, so ToInt keeps the low 32 bits and gives 5, whereas doubles are cut
    // toward zero and clamped. Strings are read up to the first character that does not fit:
    // "-1.5e3" is -1 as an integer but -1500 as a double. Digits too large for an int give 0, not
    // a bound. List{5} is a list holding 5, and containers convert to 0.
    const struct {
        Value value;
        int asInt;
        long long asLongLong;
        double asDouble;
    } cases[] = {
        {Value(), 0, 0, 0},
        {Value(static_cast<void*>(nullptr)), 0, 0, 0},
        {Value(true), 1, 1, 1},
        {Value(false), 0, 0, 0},
        {Value(-7), -7, -7, -7},
        {Value(4294967301LL), 5, 4294967301LL, 4294967301.0},
        {Value(-3.9), -3, -3, -3.9},
        {Value(3.9), 3, 3, 3.9},
        // Beyond the target's range a double gives the nearest bound.
        {Value(1e300), std::numeric_limits<int>::max(), std::numeric_limits<long long>::max(), 1e300},
        {Value(-Inf), std::numeric_limits<int>::min(), std::numeric_limits<long long>::min(), -Inf},
        {Value(" 42abc"), 42, 42, 42},
        {Value("abc"), 0, 0, 0},
        {Value(""), 0, 0, 0},
        {Value("-1.5e3"), -1, -1, -1500},
        {Value("99999999999"), 0, 99999999999LL, 99999999999.0},
        {Value(List{5}), 0, 0, 0},
        {Value(Map{{"a", 5}}), 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.ToInt(), c.asInt) << c.value.ToString();
        EXPECT_EQ(c.value.ToLongLong(), c.asLongLong) << c.value.ToString();
        EXPECT_EQ(c.value.ToDouble(), c.asDouble) << c.value.ToString();
    }
    const Value nan(NaN);
    EXPECT_EQ(nan.ToInt(), 0);
    EXPECT_EQ(nan.ToLongLong(), 0);
    EXPECT_TRUE(std::isnan(nan.ToDouble()));
}

TEST(ValueTest, IsTrue)
{
    // Truth follows the value's own rules: NaN is false although C++ converts it to true, "0" and
    // "false" are true because only the empty string is false, and empty containers are true. 1LL
    // << 32 has 32 zero low bits, so testing it after narrowing to int would wrongly give false.
    const struct {
        Value value;
        bool truth;
    } cases[] = {
        {Value(), false},
        {Value(static_cast<void*>(nullptr)), false},
        {Value(true), true},
        {Value(false), false},
        {Value(0), false},
        {Value(-1), true},
        {Value(0LL), false},
        {Value(1LL << 32), true},
        {Value(0.0), false},
        {Value(-0.0), false},
        {Value(0.25), true},
        {Value(NaN), false},
        {Value(Inf), true},
        {Value(""), false},
        {Value("0"), true},
        {Value("false"), true},
        {Value(List{}), true},
        {Value(Map{}), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.IsTrue(), c.truth) << c.value.ToString();
}

TEST(ValueTest, MapsAndLookup)
{
    const Map map{{"a", 1}, {"b", "x"}};
    EXPECT_EQ(Value(map).ToMap().size(), 2u);
    EXPECT_TRUE(Value(List{map}).ToMap().empty());
    EXPECT_TRUE(Value("a").ToMap().empty());
    EXPECT_TRUE(Value().ToMap().empty());

    Map target{{"stale", true}};
    // The target's old entries are dropped, and the returned reference is the target itself, not a
    // new map.
    Map& result = ValueToMap(Value(map), target);
    EXPECT_EQ(&result, &target);
    EXPECT_EQ(Value(target).ToString(), "{a => 1, b => x}");
    // A value that is not a map also clears the target.
    ValueToMap(Value(5), target);
    EXPECT_TRUE(target.empty());

    EXPECT_EQ(LookupValue(map, "b", Value(0)).ToString(), "x");
    // A missing key returns the given default with its kind intact, so 9LL stays a longlong.
    const Value fallback = LookupValue(map, "missing", Value(9LL));
    EXPECT_TRUE(fallback.IsLongLong());
    EXPECT_EQ(fallback.ToLongLong(), 9);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.count("missing"), 0u);
}

// A locale that writes 1.234.567,5 so that any number passed through it shows.
struct CommaDecimals : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The character holds the number 3, not the digit: groups of three, with the last size
    // repeating for the rest.
    std::string do_grouping() const override { return "\3"; }
};

class GlobalLocaleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // std::locale::global returns the locale it replaces, which is kept for TearDown. The new
        // locale owns the facet and deletes it, so no delete is needed here.
        m_saved = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    }
    void TearDown() override { std::locale::global(m_saved); }

private:
    std::locale m_saved;
};

TEST_F(GlobalLocaleTest, NumbersIgnoreTheGlobalLocale)
{
    // Text formatted through the global locale would come out as 1.234.567 here and as 2,5 for the
    // double below.
    EXPECT_EQ(Value(1234567).ToString(), "1234567");
    EXPECT_EQ(Value(1234567LL).ToString(), "1234567");
    EXPECT_EQ(Value(2.5).ToString(), "2.5");
    EXPECT_EQ(Value(List{2.5, 1000}).ToString(), "[2.5, 1000]");
    EXPECT_EQ(Value("2.5").ToDouble(), 2.5);
    // The comma ends the number even though the global locale calls it a decimal point.
    EXPECT_EQ(Value("1234,5").ToInt(), 1234);
    EXPECT_EQ(Value(Map{{"a", 2.5}, {"b", 1234567}}).ToJSON(), "{\"a\":2.5,\"b\":1234567}");
}

} // namespace
