/*
 * Keeps the groups of an IPP message in message order and prints requests and responses as
 * readable text. AddGroup sets the order; GetGroup calls it to create a missing group, and Reset
 * calls it to give a new object its operation group. Request and Response add one 16-bit code, an
 * operation id or a status, and print their own heading before the shared DumpGroups.
 */
#include "ipp/IPPObject.h"

#include <ostream>

namespace IPP {

namespace {

// Place of a group tag in message order: operation, unsupported, job, printer, end; tags
// from 0x06 up each have their own place after these.
unsigned GroupPosition(GroupTag tag)
{
    switch (unsigned(tag)) {
    case 0x00: return 0;
    case OperationAttributes: return 1;
    case UnsupportedAttributes: return 2;
    case JobAttributes: return 3;
    case PrinterAttributes: return 4;
    case EndOfAttributes: return 5;
    default: return tag;
    }
}

// Null for other tags; DumpGroups then prints the tag's number instead.
const char* GroupTitle(GroupTag tag)
{
    switch (tag) {
    case OperationAttributes: return "Operation";
    case JobAttributes: return "Job";
    case PrinterAttributes: return "Printer";
    case UnsupportedAttributes: return "Unsupported";
    default: return nullptr;
    }
}

std::string DumpText(const TaggedValue& tagged)
{
    switch (tagged.GetTag()) {
    case Unsupported: return "--unsupported--";
    case Reserved: return "--reserved--";
    case Unknown: return "--unknown--";
    case NoValue: return "--nil--";
    case DateTime: {
        const std::string text = DateTimeText(tagged.GetValue());
        return text.empty() ? "--invalid datetime--" : text;
    }
    case BegCollection: return "<<";
    case EndCollection: return ">>";
    default: return tagged.GetValue().ToString();
    }
}

} // namespace

Exception::Exception(const std::string& message) : m_message(message)
{
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept
{
    return m_message.c_str();
}

Object::Object()
{
    Reset();
}

Object::~Object() = default;

void Object::SetURI(const Poco::URI& uri)
{
    m_uri = uri;
}

std::uint8_t Object::GetMajorVersion() const
{
    return m_majorVersion;
}

std::uint8_t Object::GetMinorVersion() const
{
    return m_minorVersion;
}

void Object::SetRequestId(std::int32_t requestId)
{
    m_requestId = requestId;
}

std::int32_t Object::GetRequestId() const
{
    return m_requestId;
}

// Inserts behind the groups whose position is not greater, so groups of one tag stay in the order
// they were added. With operation and printer present, a job group (3) passes operation (1), stops
// at printer (4) and lands between them. The reference points into the vector, so adding or
// removing a group can invalidate it.
Group& Object::AddGroup(GroupTag tag)
{
    const unsigned position = GroupPosition(tag);
    auto where = m_groups.begin();
    while (where != m_groups.end() && GroupPosition(where->GetTag()) <= position)
        ++where;
    return *m_groups.emplace(where, tag);
}

// Searches from the back, so the last of several job groups is returned, whereas RemoveGroup
// erases the first. Without create, a missing tag gives NullGroup, which the caller can tell with
// IsValid.
Group& Object::GetGroup(GroupTag tag, bool create)
{
    for (auto group = m_groups.rbegin(); group != m_groups.rend(); ++group)
        if (group->GetTag() == tag)
            return *group;
    return create ? AddGroup(tag) : Group::NullGroup;
}

bool Object::RemoveGroup(GroupTag tag)
{
    for (auto group = m_groups.begin(); group != m_groups.end(); ++group) {
        if (group->GetTag() == tag) {
            m_groups.erase(group);
            return true;
        }
    }
    return false;
}

std::vector<Group>& Object::GetGroups()
{
    return m_groups;
}

const std::vector<Group>& Object::GetGroups() const
{
    return m_groups;
}

// Clears only the groups; version, request id and URI keep their values. IPP requires the charset
// as the first operation attribute and the natural language as the second, so these two must stay
// in this order and ahead of others.
void Object::Reset()
{
    m_groups.clear();
    std::vector<Attribute>& attributes = AddGroup(OperationAttributes).GetAttributes();
    attributes.emplace_back("attributes-charset", MakeCharset("utf-8"));
    attributes.emplace_back("attributes-natural-language", MakeNaturalLanguage("en-us"));
}

void Object::Dump(std::ostream& out) const
{
    DumpGroups(out);
}

void Object::DumpGroups(std::ostream& out) const
{
    out << "Version: " << unsigned(m_majorVersion) << "." << unsigned(m_minorVersion)
        << std::endl;
    for (const Group& group : m_groups) {
        if (const char* title = GroupTitle(group.GetTag()))
            out << "Group " << title << ":" << std::endl;
        else
            out << "Group 0x" << std::hex << unsigned(group.GetTag()) << std::dec << ":"
                << std::endl;
        for (const Attribute& attribute : group.GetAttributes()) {
            out << "  " << attribute.Name() << std::endl;
            // Indentation in units of two spaces. A collection's opening mark stands at level 2 (4
            // spaces), its member names at 3 (6 spaces), its values at 4 (8 spaces), and the
            // closing mark returns to 2.
            std::size_t level = 2;
            for (const TaggedValue& value : attribute.GetValues()) {
                // An end without a beginning can take the level down to 0; the test keeps a
                // further one from wrapping the unsigned level round to a huge indentation.
                if (value.GetTag() == EndCollection && level >= 2)
                    level -= 2;
                const std::size_t units = value.GetTag() == MemberAttrName && level > 0 ? level - 1
                                                                                        : level;
                out << std::string(units * 2, ' ') << DumpText(value) << " (0x" << std::hex
                    << unsigned(value.GetTag()) << std::dec << ")" << std::endl;
                if (value.GetTag() == BegCollection)
                    level += 2;
            }
        }
    }
    out << std::endl;
}

Request::Request() = default;

Request::~Request() = default;

void Request::Dump(std::ostream& out) const
{
    out << "-----R-E-Q-U-E-S-T-----" << std::endl;
    out << "Operation: " << OperationName(m_operationId) << std::endl;
    // Shown unsigned: an id of -1 prints as 4294967295.
    out << "Request Id: " << static_cast<std::uint32_t>(m_requestId) << std::endl;
    DumpGroups(out);
}

bool Request::IsRequest() const
{
    return true;
}

std::uint16_t Request::GetCode() const
{
    return GetOperationId();
}

void Request::SetCode(std::uint16_t code)
{
    SetOperationId(code);
}

std::uint16_t Request::GetOperationId() const
{
    return m_operationId;
}

void Request::SetOperationId(std::uint16_t operationId)
{
    m_operationId = operationId;
}

Response::Response() = default;

Response::~Response() = default;

void Response::Dump(std::ostream& out) const
{
    out << "----R-E-S-P-O-N-S-E----" << std::endl;
    // Hexadecimal without leading zeros: status 0x0402 prints as 0x402.
    out << "Status Code: 0x" << std::hex << m_statusCode << std::dec << std::endl;
    out << "Response Id: " << static_cast<std::uint32_t>(m_requestId) << std::endl;
    DumpGroups(out);
}

bool Response::IsRequest() const
{
    return false;
}

std::uint16_t Response::GetCode() const
{
    return GetStatusCode();
}

void Response::SetCode(std::uint16_t code)
{
    SetStatusCode(code);
}

std::uint16_t Response::GetStatusCode() const
{
    return m_statusCode;
}

void Response::SetStatusCode(std::uint16_t statusCode)
{
    m_statusCode = statusCode;
}

} // namespace IPP
