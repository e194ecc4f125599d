/*
 * Holds the attributes of one message group under its tag and answers look-ups by attribute name.
 * The look-ups find the values through FindValues, then check kind and count, and throw
 * std::runtime_error when they do not fit. The required forms also throw for a missing attribute,
 * while the forms with a default fall back to it.
 */
#include "ipp/IPPGroup.h"

#include <stdexcept>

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

// The look-ups' refusals, in words that name the attribute.
std::runtime_error OtherTag(const std::string& name)
{
    return std::runtime_error("attribute \"" + name + "\" has a value of another kind");
}

std::runtime_error NotOneValue(const std::string& name, std::size_t count)
{
    return std::runtime_error("attribute \"" + name + "\" has " + std::to_string(count) +
                              " values where one is expected");
}

} // namespace

// Stands for a group that was not found. IsValid tells it by its address, so a copy of it counts
// as valid.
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

// The first attribute of that name wins; later duplicates are not looked at. The result is a
// reference, so the empty case needs a vector that outlives the call.
const std::vector<TaggedValue>& Group::FindValues(const std::string& name, bool required) const
{
    for (const Attribute& attribute : m_attributes)
        if (attribute.Name() == name)
            return attribute.GetValues();
    if (required)
        throw std::runtime_error("attribute \"" + name + "\" is missing");
    return EmptyValues;
}

std::vector<TaggedValue> Group::GetValues(const std::string& name, ValueTag tag) const
{
    const std::vector<TaggedValue>& values = FindValues(name, true);
    if (!AllTagged(values, tag))
        throw OtherTag(name);
    return values;
}

TaggedValue Group::GetValue(const std::string& name, ValueTag tag) const
{
    const std::vector<TaggedValue>& values = FindValues(name, true);
    if (values.size() != 1)
        throw NotOneValue(name, values.size());
    if (!AllTagged(values, tag))
        throw OtherTag(name);
    return values.front();
}

std::vector<TaggedValue> Group::GetValues(const std::string& name, ValueTag tag,
                                          const TaggedValue& defaultValue) const
{
    const std::vector<TaggedValue>& values = FindValues(name, false);
    // An attribute present without values is treated like a missing one. A default with tag 0
    // means no default; another one is returned without comparing its tag with the wanted one.
    if (values.empty()) {
        if (defaultValue.GetTag() != ValueTag(0))
            return {defaultValue};
        return {};
    }
    if (!AllTagged(values, tag))
        throw OtherTag(name);
    return values;
}

TaggedValue Group::GetValue(const std::string& name, ValueTag tag,
                            const TaggedValue& defaultValue) const
{
    // Kind is checked before count here, the other way round from the required form: two values of
    // a wrong kind are refused for their kind, not their number.
    std::vector<TaggedValue> values = GetValues(name, tag, defaultValue);
    if (values.empty())
        return defaultValue;
    if (values.size() > 1)
        throw NotOneValue(name, values.size());
    return std::move(values.front());
}

} // namespace IPP
