/*
 * Holds an attribute's name with its ordered list of tagged values, and turns a plain value,
 * scalar or list, into that form.
 */
#include "ipp/IPPAttribute.h"

#include <utility>

namespace IPP {

Attribute::Attribute(const std::string& name, const std::vector<TaggedValue>& values)
    : m_name(name), m_values(values)
{
}

// Decoder::Complete hands its pending name and list over here; moving the vector takes its buffer,
// so no element is copied.
Attribute::Attribute(std::string&& name, std::vector<TaggedValue>&& values) noexcept
    : m_name(std::move(name)), m_values(std::move(values))
{
}

Attribute::Attribute(const std::string& name, const TaggedValue& value)
    : m_name(name), m_values(1, value)
{
}

Attribute::Attribute(const std::string& name, const Value& value) : m_name(name)
{
    if (!value.IsVector()) {
        m_values.push_back(MakeTagged(value, name));
        return;
    }
    const std::vector<Value> list = value.ToVector();
    const ValueTag tag = TagFor(name, value);
    auto allInt = [&list]() {
        for (const Value& element : list)
            if (!element.IsInt())
                return false;
        return true;
    };
    // Here the list is itself one value: under RangeOfInteger, {1, 5} stays a single entry, while
    // {1, 5, 9} falls through and becomes three.
    if ((tag == RangeOfInteger && list.size() == 2 && allInt()) ||
        (tag == Resolution && list.size() == 3 && allInt())) {
        m_values.emplace_back(value, tag);
        return;
    }
    // An empty list leaves no values, and Object::Write then emits nothing for the attribute, not
    // even its name.
    m_values.reserve(list.size());
    for (const Value& element : list)
        m_values.push_back(MakeTagged(element, name));
}

Attribute::~Attribute() = default;

bool Attribute::HasName() const
{
    return !m_name.empty();
}

std::string Attribute::GetName() const
{
    return m_name;
}

void Attribute::SetName(const std::string& name)
{
    m_name = name;
}

std::vector<TaggedValue>& Attribute::GetValues()
{
    return m_values;
}

const std::vector<TaggedValue>& Attribute::GetValues() const
{
    return m_values;
}

void Attribute::SetValues(const std::vector<TaggedValue>& values)
{
    m_values = values;
}

} // namespace IPP
