// An attribute group of an IPP message: its delimiter tag and its attributes in order, with
// the look-ups that the client and the adjustments use.
#pragma once

#include "ipp/IPPAttribute.h"

#include <string>
#include <vector>

namespace IPP {

class Group {
public:
    // What Object::GetGroup answers for a missing group: tag end-of-attributes, no
    // attributes, IsValid false. Callers must not change it.
    static Group NullGroup;

    explicit Group(GroupTag tag = EndOfAttributes);
    Group(const Group&) = default;
    Group(Group&&) noexcept = default;
    Group& operator=(const Group&) = default;
    Group& operator=(Group&&) noexcept = default;
    virtual ~Group();

    // False only for NullGroup.
    virtual bool IsValid() const;
    virtual GroupTag GetTag() const;
    virtual std::vector<Attribute>& GetAttributes();
    virtual const std::vector<Attribute>& GetAttributes() const;

    // The values of the first attribute of that name. A missing attribute throws
    // std::runtime_error naming it when required, else gives a shared empty list.
    virtual const std::vector<TaggedValue>& FindValues(const std::string& name,
                                                      bool required) const;

    // Required attribute with exactly one value; with a tag other than 0 the value must
    // carry it. Throws std::runtime_error naming the attribute otherwise.
    virtual TaggedValue GetValue(const std::string& name, ValueTag tag) const;
    // Required attribute; with a tag other than 0 every value must carry it.
    virtual std::vector<TaggedValue> GetValues(const std::string& name, ValueTag tag) const;
    // Optional attribute: none or one value (the default when none); more throw.
    virtual TaggedValue GetValue(const std::string& name, ValueTag tag,
                                 const TaggedValue& defaultValue) const;
    // Optional attribute: missing or empty gives [default] when the default's tag is not 0,
    // else an empty list.
    virtual std::vector<TaggedValue> GetValues(const std::string& name, ValueTag tag,
                                               const TaggedValue& defaultValue) const;

private:
    GroupTag m_tag;
    std::vector<Attribute> m_attributes;
};

} // namespace IPP
