// Type-erased holder of one value of any copyable type.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace Dynamic {

// Thrown by AnyCast when the held type is not the one asked for (or nothing is held).
class BadCast : public std::bad_cast {
public:
    const char* what() const noexcept override;
};

class Any;
template <typename T> T AnyCast(const Any& any);
template <typename T> const T* AnyCast(const Any* any) noexcept;

// Holds at most one value; an empty Any holds nothing and reports the type of void. Copies
// copy the held value, so two Anys never share state. Small values that move without
// throwing (numbers, texts, lists) are kept inside the Any itself, larger ones on the heap:
// a message of thousands of values then costs no allocation per number or short text.
class Any {
public:
    // Bytes of a value kept in place.
    static constexpr std::size_t InlineSize = 32;

    Any() noexcept {}
    template <typename T>
        requires(!std::is_same_v<std::decay_t<T>, Any>)
    explicit Any(T&& value)
    {
        using Held = std::decay_t<T>;
        if constexpr (IsInline<Held>)
            ::new (static_cast<void*>(m_storage.bytes)) Held(std::forward<T>(value));
        else
            m_storage.pointer = new Held(std::forward<T>(value));
        m_operations = &OperationsOf<Held>;
    }
    Any(const Any& other);
    Any(Any&& other) noexcept;
    Any& operator=(const Any& other);
    Any& operator=(Any&& other) noexcept;
    ~Any();

    void swap(Any& other) noexcept;
    bool empty() const noexcept { return m_operations == nullptr; }
    const std::type_info& type() const noexcept;

private:
    template <typename T> friend T AnyCast(const Any& any);
    template <typename T> friend const T* AnyCast(const Any* any) noexcept;

    // Pointer alignment keeps an Any at 40 bytes; every kind a Value holds fits it.
    static constexpr std::size_t InlineAlignment = alignof(void*);

    template <typename T>
    static constexpr bool IsInline = sizeof(T) <= InlineSize && alignof(T) <= InlineAlignment &&
                                     std::is_nothrow_move_constructible_v<T>;

    union Storage {
        void* pointer;
        alignas(InlineAlignment) unsigned char bytes[InlineSize];
    };

    // What an Any needs to know of the type it holds.
    struct Operations {
        const std::type_info& (*type)() noexcept;
        void (*copy)(const Storage& from, Storage& to);
        void (*move)(Storage& from, Storage& to) noexcept; // leaves from destroyed
        void (*destroy)(Storage& storage) noexcept;
    };

    template <typename T> static const std::type_info& TypeOf() noexcept { return typeid(T); }
    template <typename T> static T* Address(Storage& storage) noexcept
    {
        if constexpr (IsInline<T>)
            return std::launder(reinterpret_cast<T*>(storage.bytes));
        else
            return static_cast<T*>(storage.pointer);
    }
    template <typename T> static const T* Address(const Storage& storage) noexcept
    {
        return Address<T>(const_cast<Storage&>(storage));
    }
    template <typename T> static void Copy(const Storage& from, Storage& to)
    {
        if constexpr (IsInline<T>)
            ::new (static_cast<void*>(to.bytes)) T(*Address<T>(from));
        else
            to.pointer = new T(*Address<T>(from));
    }
    template <typename T> static void Move(Storage& from, Storage& to) noexcept
    {
        if constexpr (IsInline<T>) {
            T* held = Address<T>(from);
            ::new (static_cast<void*>(to.bytes)) T(std::move(*held));
            held->~T();
        } else {
            to.pointer = from.pointer;
        }
    }
    template <typename T> static void Destroy(Storage& storage) noexcept
    {
        if constexpr (IsInline<T>)
            Address<T>(storage)->~T();
        else
            delete Address<T>(storage);
    }
    template <typename T>
    static constexpr Operations OperationsOf{&TypeOf<T>, &Copy<T>, &Move<T>, &Destroy<T>};

    // The held value when it is of type T, else null. The table of the type is one object
    // per module; a table from another module is recognised by its type.
    template <typename T> const T* Find() const noexcept
    {
        if (m_operations == &OperationsOf<T> || (m_operations && m_operations->type() == typeid(T)))
            return Address<T>(m_storage);
        return nullptr;
    }

    const Operations* m_operations = nullptr;
    Storage m_storage;
};

static_assert(sizeof(Any) == sizeof(void*) + Any::InlineSize, "an Any is its type table and its storage");

// A copy of the held value when its type is exactly T; BadCast otherwise.
template <typename T>
T AnyCast(const Any& any)
{
    const T* held = any.Find<T>();
    if (!held)
        throw BadCast();
    return *held;
}

// The held value in place when its type is exactly T; null otherwise.
template <typename T>
const T* AnyCast(const Any* any) noexcept
{
    return any ? any->Find<T>() : nullptr;
}

} // namespace Dynamic
