#include "IPPCodec.h"

#include "ipp/IPPObject.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <new>
#include <istream>
#include <iterator>
#include <string_view>
#include <ostream>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace IPP {

namespace {

std::uint16_t BigEndian16(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t BigEndian32(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
           std::uint32_t(b[3]);
}

// Up to count bytes; the number read, below count only when the input ends first.
std::size_t ReadBytes(std::streambuf& in, char* bytes, std::size_t count)
{
    return count == 0 ? 0 : static_cast<std::size_t>(in.sgetn(bytes, static_cast<std::streamsize>(count)));
}

// Sets state bits on a stream without letting its exception mask turn them into a throw.
void MarkStream(std::istream& in, std::ios::iostate bits)
{
    const std::ios::iostate mask = in.exceptions();
    try {
        in.exceptions(std::ios::goodbit);
        in.setstate(bits);
        in.exceptions(mask); // sets the mask, then throws when the state meets it
    } catch (...) {
    }
}

// Records what broke a read off from underneath the decoder: the stream's buffer, or memory.
void RecordFailure(ReadError& error, std::size_t offset, const std::exception_ptr& caught) noexcept
{
    error.code = ReadError::StreamFailed;
    error.offset = offset;
    try {
        try {
            std::rethrow_exception(caught);
        } catch (const std::bad_alloc&) {
            error.code = ReadError::OutOfMemory;
            error.what = "memory ran out";
        } catch (const std::exception& failure) {
            error.what = std::string("the stream failed (") + failure.what() + ")";
        } catch (...) {
            error.what = "the stream failed";
        }
        error.what += " at byte " + std::to_string(offset);
    } catch (...) {
        error.what.clear(); // no memory left for the words
    }
}

// Texts repeat within a message (the member names of every collection, media keywords):
// each long text is made once and the values that carry it share it. A table of recent
// texts by hash; a clash replaces the older text.
class TextCache {
public:
    Value Make(const char* bytes, std::size_t size)
    {
        const std::string_view text(bytes, size);
        if (size <= Value::InlineTextSize)
            return Value(text);
        Value& slot = m_slots[std::hash<std::string_view>()(text) % Slots];
        std::string_view held;
        if (!slot.ViewText(held) || held != text)
            slot = Value(text);
        return slot;
    }

private:
    static constexpr std::size_t Slots = 256;
    Value m_slots[Slots];
};

// The value of one attribute as read: a kind by the tag where the length fits it, else
// the raw bytes.
Value DecodeValue(ValueTag tag, const char* b, std::size_t m, TextCache& texts)
{
    if (tag == Boolean) {
        if (m == 1)
            return Value(b[0] != 0);
    } else if (tag >= 0x20 && tag <= 0x2F) {
        if (m == 1)
            return Value(int(static_cast<signed char>(b[0])));
        if (m == 2)
            return Value(int(static_cast<std::int16_t>(BigEndian16(b))));
        if (m == 4)
            return Value(static_cast<int>(BigEndian32(b)));
    } else if (tag == Resolution) {
        if (m == 9)
            return Value(std::vector<Value>{Value(static_cast<int>(BigEndian32(b))),
                                            Value(static_cast<int>(BigEndian32(b + 4))),
                                            Value(int(static_cast<signed char>(b[8])))});
    } else if (tag == RangeOfInteger) {
        if (m == 8)
            return Value(std::vector<Value>{Value(static_cast<int>(BigEndian32(b))),
                                            Value(static_cast<int>(BigEndian32(b + 4)))});
    } else if (tag == TextWithLanguage || tag == NameWithLanguage) {
        if (m >= 4) {
            const std::size_t a = BigEndian16(b);
            if (a > 0 && a + 4 <= m) {
                const std::size_t t = BigEndian16(b + 2 + a);
                if (t > 0 && a + t + 4 == m)
                    return Value(std::vector<Value>{texts.Make(b + 4 + a, t), texts.Make(b + 2, a),
                                                    Value(int(tag))});
            }
        }
    } else if (tag == NoValue) {
        return Value();
    }
    return texts.Make(b, m);
}

// A uri value of an answer that names a resource below the printer is moved onto the URI
// the message was exchanged with: the message URI's path, then the value's path from its
// third segment on.
void RebaseUri(const Poco::URI& base, Value& value)
{
    try {
        Poco::URI uri(value.ToString());
        std::vector<std::string> segments;
        uri.getPathSegments(segments);
        if (segments.size() < 2)
            return;
        std::vector<std::string> baseSegments;
        base.getPathSegments(baseSegments);
        std::string path;
        for (const std::string& segment : baseSegments)
            path.append("/").append(segment);
        for (std::size_t i = 2; i < segments.size(); ++i)
            path.append("/").append(segments[i]);
        if (path.empty())
            path = "/";
        Poco::URI rebased(base);
        rebased.setPath(path);
        value = Value(rebased.toString());
    } catch (const Poco::Exception&) {
        // not a URI: the value stays as it was sent
    }
}

// The bytes a stream's buffer holds and has not handed out yet, seen without consuming them.
struct GetArea : std::streambuf {
    static std::pair<const char*, const char*> Of(std::streambuf& buffer)
    {
        return {(buffer.*&GetArea::gptr)(), (buffer.*&GetArea::egptr)()};
    }
};

// A block of many pages about to be written whole (the value list of a large attribute) is
// made resident in one call: a fresh block takes a fault at every page otherwise, which in a
// virtual machine costs more than filling the page. Pages already resident are left as they
// are; where the system cannot do this, the pages come one fault at a time as before.
void MakeResident(const void* block, std::size_t size)
{
    constexpr std::size_t Page = 4096;
    constexpr std::size_t Worth = 8 * Page;
    if (size < Worth)
        return;
    const auto first = (reinterpret_cast<std::uintptr_t>(block) + Page - 1) & ~(Page - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(Page - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

// Decodes one message into an Object; false as soon as the input ends early or breaks the
// format, with the refusal recorded. The pending attribute joins its group only once the next
// attribute or delimiter shows that it is complete.
class Decoder {
public:
    Decoder(Object& message, std::uint8_t (&version)[2], std::streambuf& in,
            const Poco::URI& base, ReadError& error)
        : m_message(message), m_version(version), m_in(in), m_base(base), m_error(error)
    {
        // A message held whole in memory (as the client holds an answer) is counted before
        // it is read, so that every group and every list is made at its final size once:
        // nothing is staged, copied or grown, and a fresh process touches each page of the
        // model only once.
        const auto [begin, end] = GetArea::Of(in);
        if (begin && end - begin > 8)
            CountSizes(begin, end);
    }

    bool Run()
    {
        char header[8];
        if (!Read(header, sizeof header, "the header"))
            return false;
        m_version[0] = static_cast<std::uint8_t>(header[0]);
        m_version[1] = static_cast<std::uint8_t>(header[1]);
        m_message.SetCode(BigEndian16(header + 2));
        m_message.SetRequestId(static_cast<std::int32_t>(BigEndian32(header + 4)));

        for (;;) {
            const std::size_t start = m_offset;
            const int tag = m_in.sbumpc();
            if (tag == std::streambuf::traits_type::eof())
                return Refuse(ReadError::Truncated, m_offset, "the message ends before a tag");
            ++m_offset;
            if (tag <= 0x0F) {
                Complete();
                if (tag == EndOfAttributes)
                    return true;
                m_group = &m_message.AddGroup(static_cast<GroupTag>(tag));
                if (const std::uint32_t count = NextCount())
                    m_group->GetAttributes().reserve(count);
                continue;
            }
            if (!m_group)
                return Refuse(ReadError::ValueOutsideGroup, start,
                              "value tag " + Hex(tag) + " outside any group");
            if (!ReadValue(static_cast<ValueTag>(tag), start))
                return false;
        }
    }

    // Bytes consumed so far.
    std::size_t Offset() const { return m_offset; }

private:
    static std::string Hex(int tag)
    {
        static const char Digits[] = "0123456789abcdef";
        return {'0', 'x', Digits[(tag >> 4) & 0x0F], Digits[tag & 0x0F]};
    }

    bool Refuse(ReadError::Code code, std::size_t offset, const std::string& what)
    {
        m_error.code = code;
        m_error.offset = offset;
        m_error.what = what + " at byte " + std::to_string(offset);
        return false;
    }

    // Exactly count bytes of the named part, or false (a truncation) when the input ends
    // first.
    bool Read(char* bytes, std::size_t count, const char* part)
    {
        const std::size_t got = ReadBytes(m_in, bytes, count);
        m_offset += got;
        if (got == count)
            return true;
        return Refuse(ReadError::Truncated, m_offset, std::string("the message ends inside ") + part);
    }

    // Moves the pending attribute, if it has a name, into the current group. Each attribute
    // gets a list of exactly its size: a counted list moves as it is, a grown one is copied.
    void Complete()
    {
        if (!m_name.empty()) {
            if (m_values.size() == m_values.capacity()) {
                m_group->GetAttributes().emplace_back(std::move(m_name), std::move(m_values));
                m_values = std::vector<TaggedValue>();
            } else {
                std::vector<TaggedValue> values(std::make_move_iterator(m_values.begin()),
                                                std::make_move_iterator(m_values.end()));
                m_group->GetAttributes().emplace_back(std::move(m_name), std::move(values));
            }
        }
        m_name.clear();
        m_values.clear();
    }

    // The count of the next group's attributes or the next attribute's values, in the order
    // the reading meets them; 0 once the counts are used up or there are none.
    std::uint32_t NextCount()
    {
        return m_nextCount < m_counts.size() ? m_counts[m_nextCount++] : 0;
    }

    // Walks the message's tags and lengths in memory and records, in reading order, the
    // attribute count of each group and the value count of each attribute (collection
    // members included). A malformed or truncated message is counted up to the fault; the
    // reading finds and reports the fault itself.
    void CountSizes(const char* begin, const char* end)
    {
        std::size_t groupAt = 0; // index of the current group's count, 0 before any
        std::size_t attributeAt = 0;
        bool inGroup = false;
        bool inAttribute = false;
        std::size_t attributes = 0;
        for (const char* at = begin + 8; at < end;) {
            const int tag = static_cast<unsigned char>(*at++);
            if (tag <= 0x0F) {
                if (tag == EndOfAttributes)
                    break;
                m_counts.push_back(0);
                groupAt = m_counts.size() - 1;
                inGroup = true;
                inAttribute = false;
                continue;
            }
            if (!inGroup || end - at < 2)
                break;
            const std::size_t nameLength = BigEndian16(at);
            if (static_cast<std::size_t>(end - at) < 4 + nameLength)
                break;
            const std::size_t valueLength = BigEndian16(at + 2 + nameLength);
            at += 4 + nameLength;
            if (static_cast<std::size_t>(end - at) < valueLength)
                break;
            at += valueLength;
            if (nameLength > 0) {
                if (++attributes > MaxAttributeCount)
                    break;
                ++m_counts[groupAt];
                m_counts.push_back(0);
                attributeAt = m_counts.size() - 1;
                inAttribute = true;
            } else if (!inAttribute) {
                break;
            }
            ++m_counts[attributeAt];
        }
    }

    // One value whose tag started at offset start.
    bool ReadValue(ValueTag tag, std::size_t start)
    {
        char lengthBytes[2];
        if (!Read(lengthBytes, 2, "a name length"))
            return false;
        const std::size_t nameLength = BigEndian16(lengthBytes);
        // The name and the value length in one read.
        char* bytes = Bytes(nameLength + 2);
        if (!Read(bytes, nameLength + 2, "a name"))
            return false;
        const std::size_t valueLength = BigEndian16(bytes + nameLength);
        if (nameLength > 0) {
            if (++m_attributeCount > MaxAttributeCount)
                return Refuse(ReadError::TooManyAttributes, start,
                              "more than " + std::to_string(MaxAttributeCount) + " attributes");
            Complete();
            m_name.assign(bytes, nameLength);
            if (const std::uint32_t count = NextCount()) {
                m_values.reserve(count);
                MakeResident(m_values.data(), count * sizeof(TaggedValue));
            }
        } else if (m_name.empty()) {
            return Refuse(ReadError::ValueWithoutName, start, "additional value without an attribute");
        }
        if (++m_valueCount > MaxValueCount)
            return Refuse(ReadError::TooManyValues, start,
                          "more than " + std::to_string(MaxValueCount) + " values");
        if (tag == BegCollection) {
            if (++m_depth > MaxCollectionDepth)
                return Refuse(ReadError::TooDeep, start,
                              "collections nested deeper than " + std::to_string(MaxCollectionDepth) +
                                  " in \"" + m_name + "\"");
        } else if (tag == EndCollection && m_depth > 0) {
            --m_depth;
        }

        bytes = Bytes(valueLength);
        if (!Read(bytes, valueLength, "a value"))
            return false;
        Value value = DecodeValue(tag, bytes, valueLength, m_texts);
        if (tag == Uri && !m_base.empty())
            RebaseUri(m_base, value);
        m_values.emplace_back(std::move(value), tag);
        return true;
    }

    // Room for count bytes read from the input; it only grows, up to the largest field.
    char* Bytes(std::size_t count)
    {
        if (m_bytes.size() < count)
            m_bytes.resize(count);
        return m_bytes.data();
    }

    Object& m_message;
    std::uint8_t (&m_version)[2];
    std::streambuf& m_in;
    const Poco::URI& m_base;
    ReadError& m_error;
    Group* m_group = nullptr;
    std::string m_name;
    std::vector<TaggedValue> m_values;
    std::vector<char> m_bytes;
    std::vector<std::uint32_t> m_counts;
    TextCache m_texts;
    std::size_t m_nextCount = 0;
    std::size_t m_attributeCount = 0;
    std::size_t m_valueCount = 0;
    std::size_t m_depth = 0;
    std::size_t m_offset = 0;
};

} // namespace

void WriteUInt16(OutputBuffer& out, std::uint16_t number)
{
    const char bytes[2] = {static_cast<char>(number >> 8), static_cast<char>(number)};
    out.Append(bytes, 2);
}

void WriteUInt32(OutputBuffer& out, std::uint32_t number)
{
    const char bytes[4] = {static_cast<char>(number >> 24), static_cast<char>(number >> 16),
                           static_cast<char>(number >> 8), static_cast<char>(number)};
    out.Append(bytes, 4);
}

namespace {

char* Put16(char* at, std::size_t number)
{
    at[0] = static_cast<char>(number >> 8);
    at[1] = static_cast<char>(number);
    return at + 2;
}

char* Put32(char* at, int number)
{
    const auto n = static_cast<std::uint32_t>(number);
    at[0] = static_cast<char>(n >> 24);
    at[1] = static_cast<char>(n >> 16);
    at[2] = static_cast<char>(n >> 8);
    at[3] = static_cast<char>(n);
    return at + 4;
}

char* PutBytes(char* at, const char* bytes, std::size_t count)
{
    // Names and keywords are short: two overlapping fixed-size moves beat a block copy's
    // start-up.
    if (count >= 8 && count <= 16) {
        std::memcpy(at, bytes, 8);
        std::memcpy(at + count - 8, bytes + count - 8, 8);
    } else if (count >= 4 && count < 8) {
        std::memcpy(at, bytes, 4);
        std::memcpy(at + count - 4, bytes + count - 4, 4);
    } else if (count < 4) {
        for (std::size_t i = 0; i < count; ++i)
            at[i] = bytes[i];
    } else {
        std::memcpy(at, bytes, count);
    }
    return at + count;
}

// A name as written: cut to its written length once per attribute; empty for the
// additional values.
struct WrittenName {
    const char* bytes = nullptr;
    std::size_t length = 0;
};

WrittenName Written(const std::string& name)
{
    return {name.data(), std::min(name.size(), MaxWrittenStringLength)};
}

// The tag, the name and the value length.
inline char* PutHead(char* at, std::uint8_t tag, WrittenName name, std::size_t valueLength)
{
    *at++ = static_cast<char>(tag);
    at = Put16(at, name.length);
    if (name.length > 0)
        at = PutBytes(at, name.bytes, name.length);
    return Put16(at, valueLength);
}

// The content of a Value in place when it is of kind T, else null: the conversions hand out
// copies, which would cost the encoder an allocation per list.
template <typename T> const T* Held(const Value& value)
{
    return Dynamic::AnyCast<T>(&value);
}

// The values other than texts and numbers, out of the message loop.
[[gnu::noinline]] void EncodeOther(OutputBuffer& out, WrittenName name, const TaggedValue& tagged)
{
    const std::size_t headLength = 5 + name.length;
    const Value& value = tagged.GetValue();
    if (const bool* flag = Held<bool>(value)) {
        char* at = PutHead(out.Reserve(headLength + 1), Boolean, name, 1);
        *at++ = *flag ? 1 : 0;
        out.Commit(at);
    } else if (const std::vector<Value>* list = Held<std::vector<Value>>(value)) {
        const std::size_t size = list->size();
        const int* first = size >= 2 ? Held<int>((*list)[0]) : nullptr;
        const int* second = first ? Held<int>((*list)[1]) : nullptr;
        const int* third = second && size == 3 ? Held<int>((*list)[2]) : nullptr;
        if (size == 2 && second) {
            char* at = PutHead(out.Reserve(headLength + 8), RangeOfInteger, name, 8);
            out.Commit(Put32(Put32(at, *first), *second));
        } else if (third) {
            char* at = PutHead(out.Reserve(headLength + 9), Resolution, name, 9);
            at = Put32(Put32(at, *first), *second);
            *at++ = static_cast<char>(*third);
            out.Commit(at);
        } else if (std::string_view words, language; size == 3 && (*list)[0].ViewText(words) &&
                                                      (*list)[1].ViewText(language) && Held<int>((*list)[2])) {
            const std::size_t a = std::min(language.size(), MaxWrittenStringLength);
            const std::size_t t = std::min(words.size(), MaxWrittenStringLength);
            const auto tag = static_cast<std::uint8_t>(*Held<int>((*list)[2]));
            char* at = PutHead(out.Reserve(headLength + a + t + 4), tag, name, a + t + 4);
            at = PutBytes(Put16(at, a), language.data(), a);
            out.Commit(PutBytes(Put16(at, t), words.data(), t));
        } else {
            throw Exception("Unhandled array object");
        }
    } else {
        out.Commit(PutHead(out.Reserve(headLength), NoValue, name, 0));
    }
}

// One value in one piece, inlined into the message loop, where it runs thousands of times.
// Every value is written in one piece: its head and bytes never exceed 5 bytes plus the
// 1023-byte name plus a with-language value of 2 x 1023 + 4 bytes.
[[gnu::always_inline]] inline void EncodeValue(OutputBuffer& out, WrittenName name, const TaggedValue& tagged)
{
    const std::size_t headLength = 5 + name.length;
    const Value& value = tagged.GetValue();
    // Kinds are exclusive; the one the tag suggests is tested first, since a test that
    // fails costs more than one that succeeds.
    const bool numberTag = (tagged.GetTag() & 0xF0) == 0x20;
    const int* number = numberTag ? Held<int>(value) : nullptr;
    std::string_view text;
    const bool isText = !number && value.ViewText(text);
    if (!numberTag && !isText)
        number = Held<int>(value);

    if (isText) {
        const std::size_t length = std::min(text.size(), MaxWrittenStringLength);
        char* at = PutHead(out.Reserve(headLength + length), tagged.GetTag(), name, length);
        out.Commit(PutBytes(at, text.data(), length));
    } else if (number) {
        char* at = PutHead(out.Reserve(headLength + 4), tagged.GetTag(), name, 4);
        out.Commit(Put32(at, *number));
    } else {
        EncodeOther(out, name, tagged);
    }
}

} // namespace

void WriteValue(OutputBuffer& out, const std::string& name, const TaggedValue& tagged)
{
    EncodeValue(out, Written(name), tagged);
}

bool Object::Read(std::istream& in)
{
    m_groups.clear();
    m_readError = ReadError();
    std::streambuf* buffer = in.rdbuf();
    if (!buffer || !in.good()) {
        m_readError.code = ReadError::StreamFailed;
        m_readError.what = "the stream is not readable at byte 0";
        MarkStream(in, std::ios::failbit);
        return false;
    }
    std::uint8_t version[2] = {m_majorVersion, m_minorVersion};
    Decoder decoder(*this, version, *buffer, m_uri, m_readError);
    bool ok = false;
    try {
        ok = decoder.Run();
    } catch (...) {
        // the stream's buffer failed underneath us, or memory ran out
        RecordFailure(m_readError, decoder.Offset(), std::current_exception());
        MarkStream(in, std::ios::badbit);
        ok = false;
    }
    m_majorVersion = version[0];
    m_minorVersion = version[1];
    if (m_readError.code == ReadError::Truncated)
        MarkStream(in, std::ios::eofbit | std::ios::failbit);
    return ok;
}

bool Object::Write(std::ostream& out) const
{
    OutputBuffer bytes(out); // what is collected reaches the stream also when a value throws
    bytes.Push(static_cast<char>(m_majorVersion));
    bytes.Push(static_cast<char>(m_minorVersion));
    WriteUInt16(bytes, GetCode());
    WriteUInt32(bytes, static_cast<std::uint32_t>(m_requestId));
    for (const Group& group : m_groups) {
        bytes.Push(static_cast<char>(group.GetTag()));
        for (const Attribute& attribute : group.GetAttributes()) {
            const std::vector<TaggedValue>& values = attribute.GetValues();
            WrittenName name = Written(attribute.Name());
            for (const TaggedValue& value : values) {
                EncodeValue(bytes, name, value);
                name = WrittenName();
            }
        }
    }
    bytes.Push(static_cast<char>(EndOfAttributes));
    bytes.Flush();
    return true;
}

} // namespace IPP
