#include "value/Any.h"

namespace Dynamic {

const char* BadCast::what() const noexcept
{
    return "bad cast";
}

Any::Placeholder::~Placeholder() = default;

Any::Any(const Any& other) : m_content(other.m_content ? other.m_content->clone() : nullptr) {}

Any::Any(Any&& other) noexcept : m_content(other.m_content)
{
    other.m_content = nullptr;
}

Any& Any::operator=(const Any& other)
{
    // Clone before letting go of the old holder, so that self-assignment and a
    // throwing clone both leave this Any intact.
    Any copy(other);
    swap(copy);
    return *this;
}

Any& Any::operator=(Any&& other) noexcept
{
    Any taken(std::move(other));
    swap(taken);
    return *this;
}

Any::~Any()
{
    delete m_content;
}

const std::type_info& Any::type() const noexcept
{
    return m_content ? m_content->type() : typeid(void);
}

} // namespace Dynamic
