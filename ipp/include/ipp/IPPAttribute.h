// IPP attribute values and attributes: a Value paired with its one-byte value tag, and a
// named attribute holding an ordered list of such values.
#pragma once

#include "ipp/IPPTags.h"
#include "value/Value.h"

#include <string>
#include <vector>

namespace IPP {

// One value of an attribute: the Value and the tag it travels with. A default-made
// TaggedValue is nil with tag 0, which the group look-ups read as "no default".
class TaggedValue {
public:
    TaggedValue() = default;
    TaggedValue(const Value& value, ValueTag tag);
    TaggedValue(Value&& value, ValueTag tag) noexcept;

    const Value& GetValue() const { return m_value; }
    Value& GetValue() { return m_value; }
    void SetValue(const Value& value) { m_value = value; }

    ValueTag GetTag() const { return m_tag; }
    void SetTag(ValueTag tag) { m_tag = tag; }

private:
    Value m_value;
    ValueTag m_tag = ValueTag(0);
};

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
