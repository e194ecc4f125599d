// The dynamic value of the system: IPP attribute values, JSON documents, settings.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "value/Any.h"

class Value;

namespace Dynamic {
template <typename T> T AnyCast(const Value& value);
template <typename T> const T* AnyCast(const Value* value) noexcept;
}

// Holds one of eight kinds: nil, bool, int, long long, double, std::string, a list of
// Values or a string-keyed map of Values. Copies behave as deep copies: lists and maps are
// copied, and a long text is shared only because it never changes (its count of holders is
// atomic), so a copy may be handed to another thread. Kind tests are exact: an int is
// neither a long long nor a bool. The conversions never throw; the JSON reader never throws
// either.
//
// A Value takes 16 bytes: numbers and texts of up to InlineTextSize bytes are kept inside
// it, so a message of thousands of values costs no allocation per number or short text.
class Value {
public:
    // Longest text kept inside the Value; a longer one is kept in a block of its own that
    // copies share.
    static constexpr std::size_t InlineTextSize = 13;

    Value() noexcept {}
    Value(void* pointer);
    Value(const char* text);
    Value(const std::string& text);
    Value(std::string&& text);
    explicit Value(std::string_view text);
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

    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    bool IsNil() const { return m_kind == Nil || m_kind == Pointer; }
    bool IsBool() const { return m_kind == Bool; }
    bool IsInt() const { return m_kind == Int; }
    bool IsLongLong() const { return m_kind == LongLong; }
    bool IsDouble() const { return m_kind == Double; }
    bool IsString() const { return m_kind == InlineText || m_kind == SharedText; }
    bool IsVector() const { return m_kind == List; }
    bool IsMap() const { return m_kind == Map; }

    // The text in place when the Value is a string, for readers that must not copy; false
    // (and text untouched) otherwise. The view lives as long as this Value is unchanged.
    bool ViewText(std::string_view& text) const noexcept
    {
        if (m_kind == InlineText) {
            text = std::string_view(reinterpret_cast<const char*>(m_storage), m_storage[InlineTextSize]);
            return true;
        }
        if (m_kind == SharedText) {
            const Text* shared = *Stored<Text*>();
            text = std::string_view(shared->Bytes(), shared->size);
            return true;
        }
        return false;
    }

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

    // One byte of room beside the content, for the Value's holder (an IPP value keeps its
    // tag there, so that the pair takes no more room than the Value). It belongs to the
    // place, not to the content: a new Value starts with 0, and copying, moving or assigning
    // Values leaves every Value's byte as it was.
    std::uint8_t Label() const noexcept { return m_label; }
    void SetLabel(std::uint8_t label) noexcept { m_label = label; }

private:
    template <typename T> friend T Dynamic::AnyCast(const Value& value);
    template <typename T> friend const T* Dynamic::AnyCast(const Value* value) noexcept;

    enum Kind : std::uint8_t { Nil, Pointer, Bool, Int, LongLong, Double, InlineText, SharedText, List, Map };

    // A long text, shared by the copies of a Value; freed with its last holder.
    // Its size bytes and a terminating zero follow it in the same block.
    struct Text {
        std::atomic<std::size_t> holders;
        std::size_t size;
        const char* Bytes() const noexcept { return reinterpret_cast<const char*>(this + 1); }
        char* Bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
    };

    template <typename T> T* Stored() noexcept { return std::launder(reinterpret_cast<T*>(m_storage)); }
    template <typename T> const T* Stored() const noexcept
    {
        return std::launder(reinterpret_cast<const T*>(m_storage));
    }
    template <typename T> void Store(Kind kind, T held) noexcept
    {
        ::new (static_cast<void*>(m_storage)) T(held);
        m_kind = kind;
    }
    void StoreText(const char* bytes, std::size_t size);
    // Takes other's content, leaving other nil; this Value holds nothing before.
    void TakeContent(Value& other) noexcept;
    void CopyContent(const Value& other);
    void Release() noexcept;

    // The content in place when it is exactly of type T, else null. A text has no std::string
    // in place: see ViewText.
    template <typename T> const T* Get() const noexcept
    {
        static_assert(!std::is_same_v<T, std::string>, "a text is seen with ViewText");
        if constexpr (std::is_same_v<T, bool>)
            return m_kind == Bool ? Stored<bool>() : nullptr;
        else if constexpr (std::is_same_v<T, int>)
            return m_kind == Int ? Stored<int>() : nullptr;
        else if constexpr (std::is_same_v<T, long long>)
            return m_kind == LongLong ? Stored<long long>() : nullptr;
        else if constexpr (std::is_same_v<T, double>)
            return m_kind == Double ? Stored<double>() : nullptr;
        else if constexpr (std::is_same_v<T, void*>)
            return m_kind == Pointer ? Stored<void*>() : nullptr;
        else if constexpr (std::is_same_v<T, std::vector<Value>>)
            return m_kind == List ? *Stored<std::vector<Value>*>() : nullptr;
        else if constexpr (std::is_same_v<T, std::map<std::string, Value>>)
            return m_kind == Map ? *Stored<std::map<std::string, Value>*>() : nullptr;
        else
            return nullptr;
    }
    template <typename N> N ToNumber() const;
    void WriteText(std::ostream& out) const;
    void WriteJSON(std::ostream& out) const;

    // A number, a pointer, or an inline text with its length in the last byte.
    alignas(8) unsigned char m_storage[InlineTextSize + 1];
    std::uint8_t m_label = 0;
    Kind m_kind = Nil;
};

static_assert(sizeof(Value) == 16, "a Value is its content, its length or kind and the holder's byte");

// Stores value.ToMap() into the caller's map and returns that map.
std::map<std::string, Value>& ValueToMap(const Value& value, std::map<std::string, Value>& map);

// A copy of the key's value when present, else a copy of the fallback; never inserts.
Value LookupValue(const std::map<std::string, Value>& map, const std::string& key,
                  const Value& fallback);

namespace Dynamic {

// A copy of the held value when its type is exactly T; BadCast otherwise.
template <typename T>
T AnyCast(const Value& value)
{
    if constexpr (std::is_same_v<T, std::string>) {
        std::string_view text;
        if (!value.ViewText(text))
            throw BadCast();
        return std::string(text);
    } else {
        const T* held = value.Get<T>();
        if (!held)
            throw BadCast();
        return *held;
    }
}

// The held value in place when its type is exactly T, else null; for readers that must not
// copy (the IPP encoder). Texts are seen with Value::ViewText.
template <typename T>
const T* AnyCast(const Value* value) noexcept
{
    return value ? value->Get<T>() : nullptr;
}

} // namespace Dynamic
