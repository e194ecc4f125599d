/*
 * Stores, copies, converts and frees a value whose m_kind says how the bytes of m_storage are to
 * be read. Numbers and short texts lie in those bytes, longer texts in a block shared by reference
 * count, and lists and maps in heap containers that belong to one Value each. StoreText,
 * TakeContent and CopyContent overwrite the storage without freeing anything, so assignment calls
 * Release before it takes new content. The conversions try one kind after another and fall back to
 * an empty or zero result.
 */
#include "value/Value.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value>;

Value::Value(void* pointer) { Store(Pointer, pointer); }
// A null pointer gives an empty text, not nil.
Value::Value(const char* text) { StoreText(text ? text : "", text ? std::strlen(text) : 0); }
Value::Value(const std::string& text) { StoreText(text.data(), text.size()); }
// The bytes are copied as for a const string, so the source keeps its text.
Value::Value(std::string&& text) { StoreText(text.data(), text.size()); }
Value::Value(std::string_view text) { StoreText(text.data(), text.size()); }
Value::Value(int number) { Store(Int, number); }
Value::Value(bool flag) { Store(Bool, flag); }
Value::Value(long long number) { Store(LongLong, number); }
Value::Value(double number) { Store(Double, number); }
Value::Value(const ValueList& list) { Store(List, new ValueList(list)); }
Value::Value(ValueList&& list) { Store(List, new ValueList(std::move(list))); }
Value::Value(const ValueMap& map) { Store(Map, new ValueMap(map)); }
Value::Value(ValueMap&& map) { Store(Map, new ValueMap(std::move(map))); }

Value::Value(const Value& other) { CopyContent(other); }
Value::Value(Value&& other) noexcept { TakeContent(other); }

Value& Value::operator=(const Value& other)
{
    // Copy before letting go of the old content, so that self-assignment and a throwing
    // copy both leave this Value intact.
    Value copy(other);
    // TakeContent leaves the copy Nil, so its destructor does not free what has just been handed
    // over.
    Release();
    TakeContent(copy);
    return *this;
}

Value& Value::operator=(Value&& other) noexcept
{
    // Without this test a self-move would release the content and then take the freed pointer
    // back.
    if (this != &other) {
        Release();
        TakeContent(other);
    }
    return *this;
}

Value::~Value() { Release(); }

void Value::StoreText(const char* bytes, std::size_t size)
{
    if (size <= InlineTextSize) {
        std::memcpy(m_storage, bytes, size);
        // The byte after the text area holds the length, so an inline text may contain zero bytes
        // and may fill all InlineTextSize bytes.
        m_storage[InlineTextSize] = static_cast<unsigned char>(size);
        m_kind = InlineText;
        return;
    }
    // One allocation holds the header, the bytes and a closing zero. The count starts at 1 for
    // this Value.
    void* block = ::operator new(sizeof(Text) + size + 1);
    Text* text = ::new (block) Text{{1}, size};
    std::memcpy(text->Bytes(), bytes, size);
    text->Bytes()[size] = '\0';
    Store(SharedText, text);
}

// Moves by copying raw bytes, which hands over any pointer in them. This Value must own nothing
// beforehand, and setting the other to Nil leaves a single owner.
void Value::TakeContent(Value& other) noexcept
{
    std::memcpy(m_storage, other.m_storage, sizeof m_storage);
    m_kind = other.m_kind;
    other.m_kind = Nil;
}

// Shares a long text by raising its count but copies lists and maps in full, element by element.
// The kind is set only once an allocation has succeeded, so a throwing copy leaves nothing half
// owned.
void Value::CopyContent(const Value& other)
{
    switch (other.m_kind) {
    case SharedText:
        (*other.Stored<Text*>())->holders.fetch_add(1, std::memory_order_relaxed);
        Store(SharedText, *other.Stored<Text*>());
        break;
    case List:
        Store(List, new ValueList(**other.Stored<ValueList*>()));
        break;
    case Map:
        Store(Map, new ValueMap(**other.Stored<ValueMap*>()));
        break;
    default: // the bytes are the whole content
        std::memcpy(m_storage, other.m_storage, sizeof m_storage);
        m_kind = other.m_kind;
        break;
    }
}

void Value::Release() noexcept
{
    switch (m_kind) {
    case SharedText: {
        Text* text = *Stored<Text*>();
        // fetch_sub returns the count before the subtraction, so 1 means this was the last holder.
        // The acquire and release order makes the other holders' use of the block happen before it
        // is freed.
        if (text->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            text->~Text();
            ::operator delete(text);
        }
        break;
    }
    case List:
        delete *Stored<ValueList*>();
        break;
    case Map:
        delete *Stored<ValueMap*>();
        break;
    default:
        break;
    }
    m_kind = Nil;
}

// Writes readable text rather than JSON: strings stand unquoted, even inside containers, so a list
// of the text a and the number 1 gives [a, 1] and a map gives {k => 1}. Kinds not tested here,
// pointers among them, come out as nil.
void Value::WriteText(std::ostream& out) const
{
    std::string_view text;
    if (ViewText(text)) {
        out << text;
    } else if (IsBool()) {
        out << (IsTrue() ? "true" : "false");
    } else if (auto number = Get<int>()) {
        out << *number;
    } else if (auto number = Get<long long>()) {
        out << *number;
    } else if (auto number = Get<double>()) {
        out << *number;
    } else if (auto list = Get<ValueList>()) {
        out << '[';
        for (auto it = list->begin(); it != list->end(); ++it) {
            if (it != list->begin())
                out << ", ";
            it->WriteText(out);
        }
        out << ']';
    } else if (auto map = Get<ValueMap>()) {
        out << '{';
        for (auto it = map->begin(); it != map->end(); ++it) {
            if (it != map->begin())
                out << ", ";
            out << it->first << " => ";
            it->second.WriteText(out);
        }
        out << '}';
    } else {
        out << "nil";
    }
}

std::string Value::ToString() const
{
    std::string_view text;
    if (ViewText(text))
        return std::string(text);
    // The text must not change with the process's locale (no digit grouping, a
    // point as decimal separator).
    std::ostringstream out;
    out.imbue(std::locale::classic());
    WriteText(out);
    return out.str();
}

// A map becomes a list of two-element lists in key order, so a => 1, b => 2 gives [[a, 1], [b,
// 2]]. Nil gives an empty list, and any other single value a list holding just itself.
ValueList Value::ToVector() const
{
    if (auto list = Get<ValueList>())
        return *list;
    if (auto map = Get<ValueMap>()) {
        ValueList pairs;
        pairs.reserve(map->size());
        for (const auto& [key, value] : *map)
            pairs.emplace_back(ValueList{Value(key), value});
        return pairs;
    }
    if (IsNil())
        return {};
    return ValueList{*this};
}

ValueMap Value::ToMap() const
{
    if (auto map = Get<ValueMap>())
        return *map;
    return {};
}

namespace {

// Truncates toward zero; a NaN gives 0 and a value beyond the target's range its
// nearest bound, where a plain cast would be undefined.
template <typename N>
N DoubleToInteger(double number)
{
    if (std::isnan(number))
        return 0;
    if (number <= static_cast<double>(std::numeric_limits<N>::min()))
        return std::numeric_limits<N>::min();
    // For long long the maximum rounds up to 9223372036854775808 as a double, which no longer
    // fits, so equality must also take the bound instead of reaching the cast.
    if (number >= static_cast<double>(std::numeric_limits<N>::max()))
        return std::numeric_limits<N>::max();
    return static_cast<N>(number);
}

// Reads the number at the start of the text and ignores what follows: "12 apples" gives 12, and
// "3.9" read as an integer gives 3. Text without a number gives 0, and so does an integer out of
// range, unlike the clamping in DoubleToInteger.
template <typename N>
N ParseNumber(std::string_view text)
{
    std::istringstream in{std::string(text)};
    in.imbue(std::locale::classic());
    N number{};
    if (in >> number)
        return number;
    return 0;
}

} // namespace

template <typename N>
N Value::ToNumber() const
{
    if (auto flag = Get<bool>())
        return *flag ? 1 : 0;
    if (auto number = Get<int>())
        return static_cast<N>(*number);
    if (auto number = Get<long long>())
        return static_cast<N>(*number);
    if (auto number = Get<double>()) {
        if constexpr (std::is_floating_point_v<N>)
            return *number;
        else
            return DoubleToInteger<N>(*number);
    }
    if (std::string_view text; ViewText(text))
        return ParseNumber<N>(text);
    return 0;
}

int Value::ToInt() const { return ToNumber<int>(); }
long long Value::ToLongLong() const { return ToNumber<long long>(); }
double Value::ToDouble() const { return ToNumber<double>(); }

// Numbers are true unless zero or NaN. Text is true when it is not empty, so "0" and "false" both
// count as true.
bool Value::IsTrue() const
{
    if (auto flag = Get<bool>())
        return *flag;
    if (auto number = Get<int>())
        return *number != 0;
    if (auto number = Get<long long>())
        return *number != 0;
    if (auto number = Get<double>())
        return *number != 0 && !std::isnan(*number);
    if (std::string_view text; ViewText(text))
        return !text.empty();
    // Size does not matter here: an empty list or map is true as well.
    return IsVector() || IsMap();
}

// Replaces whatever the map held; a value that is not a map leaves it empty.
ValueMap& ValueToMap(const Value& value, ValueMap& map)
{
    map = value.ToMap();
    return map;
}

// Returns a copy, so the result stays valid when the map changes or the fallback was a temporary.
Value LookupValue(const ValueMap& map, const std::string& key, const Value& fallback)
{
    auto it = map.find(key);
    return it != map.end() ? it->second : fallback;
}
