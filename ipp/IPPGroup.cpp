#include "IPPGroup.h"

#include <exception>

namespace IPP {

namespace {

const std::vector<TaggedValue> EmptyValues;

// Every value carries the tag, or the tag is 0 (any).
bool AllTagged(const std::vector<TaggedValue>& values, ValueTag tag)
{
    if (tag == ValueTag(0))
        return true;
    for (const TaggedValue& value : values)
        if (value.GetTag() != tag)
            return false;
    return true;
}

} // namespace

Group Group::NullGroup(EndOfAttributes);

Group::Group(GroupTag tag) : m_tag(tag)
{
}

Group::~Group() = default;

bool Group::IsValid() const
{
    return this != &NullGroup;
}

GroupTag Group::GetTag() const
{
    return m_tag;
}

std::vector<Attribute>& Group::GetAttributes()
{
    return m_attributes;
}

const std::vector<Attribute>& Group::GetAttributes() const
{
    return m_attributes;
}

const std::vector<TaggedValue>& Group::FindValues(const std::string& name, bool required) const
{
    for (const Attribute& attribute : m_attributes)
        if (attribute.Name() == name)
            return attribute.GetValues();
    if (required)
        throw std::exception();
    return EmptyValues;
}

std::vector<TaggedValue> Group::GetValues(const std::string& name, ValueTag tag) const
{
    const std::vector<TaggedValue>& values = FindValues(name, true);
    if (!AllTagged(values, tag))
        throw std::exception();
    return values;
}

TaggedValue Group::GetValue(const std::string& name, ValueTag tag) const
{
    const std::vector<TaggedValue>& values = FindValues(name, true);
    if (values.size() != 1 || !AllTagged(values, tag))
        throw std::exception();
    return values.front();
}

std::vector<TaggedValue> Group::GetValues(const std::string& name, ValueTag tag,
                                          const TaggedValue& defaultValue) const
{
    const std::vector<TaggedValue>& values = FindValues(name, false);
    if (values.empty()) {
        if (defaultValue.GetTag() != ValueTag(0))
            return {defaultValue};
        return {};
    }
    if (!AllTagged(values, tag))
        throw std::exception();
    return values;
}

TaggedValue Group::GetValue(const std::string& name, ValueTag tag,
                            const TaggedValue& defaultValue) const
{
    std::vector<TaggedValue> values = GetValues(name, tag, defaultValue);
    if (values.empty())
        return defaultValue;
    if (values.size() > 1)
        throw std::exception();
    return std::move(values.front());
}

} // namespace IPP
