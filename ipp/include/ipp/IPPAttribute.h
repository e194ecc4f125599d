// IPP attribute values and attributes: a Value paired with its one-byte value tag, and a
// named attribute holding an ordered list of such values.
#pragma once

#include "ipp/IPPTags.h"
#include "value/Value.h"

#include <string>
#include <utility>
#include <vector>

namespace IPP {

// One value of an attribute: the Value and the tag it travels with. A default-made
// TaggedValue is nil with tag 0, which the group look-ups read as "no default". The tag is
// kept in the Value's holder byte, so a TaggedValue takes no more room than its Value; that
// byte stays with the place, so assigning to GetValue() keeps the tag, as SetValue does.
class TaggedValue {
public:
    TaggedValue() = default;
    TaggedValue(const Value& value, ValueTag tag) : m_value(value) { SetTag(tag); }
    TaggedValue(Value&& value, ValueTag tag) noexcept : m_value(std::move(value)) { SetTag(tag); }

    TaggedValue(const TaggedValue& other) : m_value(other.m_value) { SetTag(other.GetTag()); }
    TaggedValue(TaggedValue&& other) noexcept : m_value(std::move(other.m_value)) { SetTag(other.GetTag()); }
    TaggedValue& operator=(const TaggedValue& other)
    {
        m_value = other.m_value;
        SetTag(other.GetTag());
        return *this;
    }
    TaggedValue& operator=(TaggedValue&& other) noexcept
    {
        m_value = std::move(other.m_value);
        SetTag(other.GetTag());
        return *this;
    }

    const Value& GetValue() const { return m_value; }
    Value& GetValue() { return m_value; }
    void SetValue(const Value& value) { m_value = value; }

    ValueTag GetTag() const { return ValueTag(m_value.Label()); }
    void SetTag(ValueTag tag) { m_value.SetLabel(tag); }

private:
    Value m_value;
};

static_assert(sizeof(TaggedValue) == sizeof(Value), "the tag travels in the Value's holder byte");

// A named attribute; several values make one multi-valued attribute (the additional values
// of the encoding, and the members of a collection between its brackets).
class Attribute {
public:
    Attribute() = default;
    Attribute(const std::string& name, const std::vector<TaggedValue>& values);
    Attribute(std::string&& name, std::vector<TaggedValue>&& values) noexcept;
    Attribute(const std::string& name, const TaggedValue& value);
    // Values built from a plain Value, tags chosen by TagFor: a list becomes one
    // rangeOfInteger or resolution value where the name asks for one, else one value per
    // element.
    Attribute(const std::string& name, const Value& value);

    Attribute(const Attribute&) = default;
    Attribute(Attribute&&) noexcept = default;
    Attribute& operator=(const Attribute&) = default;
    Attribute& operator=(Attribute&&) noexcept = default;
    virtual ~Attribute();

    virtual bool HasName() const;
    virtual std::string GetName() const;
    virtual void SetName(const std::string& name);
    virtual std::vector<TaggedValue>& GetValues();
    virtual const std::vector<TaggedValue>& GetValues() const;
    virtual void SetValues(const std::vector<TaggedValue>& values);

    // The name without a copy, for look-ups over many attributes.
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
    std::vector<TaggedValue> m_values;
};

} // namespace IPP
