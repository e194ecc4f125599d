// The dynamic value of the system: IPP attribute values, JSON documents, settings.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "value/Any.h"

class Value;

namespace Dynamic {
template <typename T> T AnyCast(const Value& value);
template <typename T> const T* AnyCast(const Value* value) noexcept;
}

// Holds one of eight kinds: nil, bool, int, long long, double, std::string, a list of
// Values or a string-keyed map of Values. Copies are deep; nothing is shared, so a copy
// may be handed to another thread. Kind tests are exact: an int is neither a long long
// nor a bool. The conversions never throw; the JSON reader never throws either.
class Value {
public:
    Value() = default;
    Value(void* pointer);
    Value(const char* text);
    Value(const std::string& text);
    Value(std::string&& text);
    Value(int number);
    Value(bool flag);
    Value(long long number);
    Value(double number);
    Value(const std::vector<Value>& list);
    Value(std::vector<Value>&& list);
    Value(const std::map<std::string, Value>& map);
    Value(std::map<std::string, Value>&& map);
    // Any other pointer (a wide text, say) would silently become a nil or a flag.
    template <typename T> Value(const T* pointer) = delete;

    Value(const Value& other) = default;
    Value(Value&& other) noexcept = default;
    Value& operator=(const Value& other) = default;
    Value& operator=(Value&& other) noexcept = default;
    ~Value() = default;

    bool IsNil() const;
    bool IsBool() const;
    bool IsInt() const;
    bool IsLongLong() const;
    bool IsDouble() const;
    bool IsString() const;
    bool IsVector() const;
    bool IsMap() const;

    // Display text: a string as it stands, everything else as the C locale writes it
    // ("nil", "true", [a, b], {key => value}).
    std::string ToString() const;
    std::vector<Value> ToVector() const;
    std::map<std::string, Value> ToMap() const;
    int ToInt() const;
    long long ToLongLong() const;
    double ToDouble() const;
    bool IsTrue() const;

    // Deepest nesting of arrays and objects that ReadJSON accepts; deeper texts read as
    // nil instead of exhausting the stack.
    static constexpr int MaxJSONDepth = 512;

    // Compact JSON text, map keys in byte order; a non-finite double is written null.
    std::string ToJSON() const;
    // Reads one JSON value and leaves the stream just after it; nil for any text that
    // cannot be read. The stream's exception mask is unchanged afterwards.
    static Value ReadJSON(std::istream& in);
    // ReadJSON over the start of a text.
    static Value FromJSON(const std::string& text);

private:
    template <typename T> friend T Dynamic::AnyCast(const Value& value);
    template <typename T> friend const T* Dynamic::AnyCast(const Value* value) noexcept;

    template <typename T> const T* Get() const noexcept { return Dynamic::AnyCast<T>(&m_any); }
    template <typename N> N ToNumber() const;
    void WriteText(std::ostream& out) const;
    void WriteJSON(std::ostream& out) const;

    Dynamic::Any m_any;
};

// Stores value.ToMap() into the caller's map and returns that map.
std::map<std::string, Value>& ValueToMap(const Value& value, std::map<std::string, Value>& map);

// A copy of the key's value when present, else a copy of the fallback; never inserts.
Value LookupValue(const std::map<std::string, Value>& map, const std::string& key,
                  const Value& fallback);

namespace Dynamic {

template <typename T>
T AnyCast(const Value& value)
{
    return AnyCast<T>(value.m_any);
}

// The held value in place when its type is exactly T, else null; for readers that must not
// copy (the IPP encoder).
template <typename T>
const T* AnyCast(const Value* value) noexcept
{
    return value ? AnyCast<T>(&value->m_any) : nullptr;
}

} // namespace Dynamic
