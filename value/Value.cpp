#include "value/Value.h"

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value>;

Value::Value(void* pointer) : m_any(pointer) {}
Value::Value(const char* text) : m_any(text ? std::string(text) : std::string()) {}
Value::Value(const std::string& text) : m_any(text) {}
Value::Value(std::string&& text) : m_any(std::move(text)) {}
Value::Value(int number) : m_any(number) {}
Value::Value(bool flag) : m_any(flag) {}
Value::Value(long long number) : m_any(number) {}
Value::Value(double number) : m_any(number) {}
Value::Value(const ValueList& list) : m_any(list) {}
Value::Value(ValueList&& list) : m_any(std::move(list)) {}
Value::Value(const ValueMap& map) : m_any(map) {}
Value::Value(ValueMap&& map) : m_any(std::move(map)) {}

bool Value::IsNil() const
{
    return m_any.empty() || m_any.type() == typeid(void*);
}

bool Value::IsBool() const { return m_any.type() == typeid(bool); }
bool Value::IsInt() const { return m_any.type() == typeid(int); }
bool Value::IsLongLong() const { return m_any.type() == typeid(long long); }
bool Value::IsDouble() const { return m_any.type() == typeid(double); }
bool Value::IsString() const { return m_any.type() == typeid(std::string); }
bool Value::IsVector() const { return m_any.type() == typeid(ValueList); }
bool Value::IsMap() const { return m_any.type() == typeid(ValueMap); }

void Value::WriteText(std::ostream& out) const
{
    if (auto text = Get<std::string>()) {
        out << *text;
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
    if (auto text = Get<std::string>())
        return *text;
    // The text must not change with the process's locale (no digit grouping, a
    // point as decimal separator).
    std::ostringstream out;
    out.imbue(std::locale::classic());
    WriteText(out);
    return out.str();
}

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
    if (number >= static_cast<double>(std::numeric_limits<N>::max()))
        return std::numeric_limits<N>::max();
    return static_cast<N>(number);
}

template <typename N>
N ParseNumber(const std::string& text)
{
    std::istringstream in(text);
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
    if (auto text = Get<std::string>())
        return ParseNumber<N>(*text);
    return 0;
}

int Value::ToInt() const { return ToNumber<int>(); }
long long Value::ToLongLong() const { return ToNumber<long long>(); }
double Value::ToDouble() const { return ToNumber<double>(); }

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
    if (auto text = Get<std::string>())
        return !text->empty();
    return IsVector() || IsMap();
}

ValueMap& ValueToMap(const Value& value, ValueMap& map)
{
    map = value.ToMap();
    return map;
}

Value LookupValue(const ValueMap& map, const std::string& key, const Value& fallback)
{
    auto it = map.find(key);
    return it != map.end() ? it->second : fallback;
}
