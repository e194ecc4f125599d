// Type-erased holder of one value of any copyable type.
#pragma once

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

// Owns at most one heap-allocated holder; an empty Any holds nothing and reports the
// type of void. Copies clone the held value, so two Anys never share state.
class Any {
public:
    class Placeholder {
    public:
        virtual ~Placeholder();
        virtual const std::type_info& type() const = 0;
        virtual Placeholder* clone() const = 0;
    };

    template <typename T>
    class Holder : public Placeholder {
    public:
        explicit Holder(const T& value) : held(value) {}
        explicit Holder(T&& value) : held(std::move(value)) {}
        const std::type_info& type() const override { return typeid(T); }
        Placeholder* clone() const override { return new Holder(held); }

        T held;
    };

    Any() noexcept = default;
    template <typename T>
        requires(!std::is_same_v<std::decay_t<T>, Any>)
    explicit Any(T&& value) : m_content(new Holder<std::decay_t<T>>(std::forward<T>(value)))
    {
    }
    Any(const Any& other);
    Any(Any&& other) noexcept;
    Any& operator=(const Any& other);
    Any& operator=(Any&& other) noexcept;
    ~Any();

    void swap(Any& other) noexcept { std::swap(m_content, other.m_content); }
    bool empty() const noexcept { return m_content == nullptr; }
    const std::type_info& type() const noexcept;

private:
    template <typename T> friend T AnyCast(const Any& any);
    template <typename T> friend const T* AnyCast(const Any* any) noexcept;

    Placeholder* m_content = nullptr;
};

// A copy of the held value when its type is exactly T; BadCast otherwise.
template <typename T>
T AnyCast(const Any& any)
{
    if (any.empty() || any.type() != typeid(T))
        throw BadCast();
    return static_cast<const Any::Holder<T>*>(any.m_content)->held;
}

// The held value in place when its type is exactly T; null otherwise.
template <typename T>
const T* AnyCast(const Any* any) noexcept
{
    if (!any || any->empty() || any->type() != typeid(T))
        return nullptr;
    return &static_cast<const Any::Holder<T>*>(any->m_content)->held;
}

} // namespace Dynamic
