/*
 * Holds one value of a type known only at run time: m_operations points to the functions that
 * copy, move, destroy and identify what lies in m_storage, and null means empty. Both assignments
 * build a temporary and swap it in, so the old value ends with that temporary.
 */
#include "value/Any.h"

namespace Dynamic {

const char* BadCast::what() const noexcept
{
    return "bad cast";
}

Any::Any(const Any& other) : m_operations(nullptr)
{
    if (other.m_operations) {
        other.m_operations->copy(other.m_storage, m_storage);
        m_operations = other.m_operations;
    }
}

Any::Any(Any&& other) noexcept : m_operations(other.m_operations)
{
    if (m_operations) {
        m_operations->move(other.m_storage, m_storage);
        // Clearing the source's table keeps its destructor from touching storage whose value has
        // moved out.
        other.m_operations = nullptr;
    }
}

Any& Any::operator=(const Any& other)
{
    // Copy before letting go of the old value, so that self-assignment and a throwing
    // copy both leave this Any intact.
    Any copy(other);
    swap(copy);
    return *this;
}

Any& Any::operator=(Any&& other) noexcept
{
    if (this != &other) {
        Any taken(std::move(other));
        swap(taken);
    }
    return *this;
}

Any::~Any()
{
    if (m_operations)
        m_operations->destroy(m_storage);
}

void Any::swap(Any& other) noexcept
{
    if (this == &other)
        return;
    Storage held;
    if (m_operations)
        m_operations->move(m_storage, held);
    if (other.m_operations)
        other.m_operations->move(other.m_storage, m_storage);
    if (m_operations)
        m_operations->move(held, other.m_storage);
    // The tables change places last, because each move above must still use the one that fits its
    // value.
    std::swap(m_operations, other.m_operations);
}

const std::type_info& Any::type() const noexcept
{
    return m_operations ? m_operations->type() : typeid(void);
}

} // namespace Dynamic
