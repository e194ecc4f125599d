// IPP/1.1 messages: the common base of requests and responses (version, request id, the
// printer URI, the attribute groups in group order) with their binary encoding and a
// readable dump, and the request and response classes with their adjustments for a program
// that stands between IPP clients and a printer.
#pragma once

#include "ipp/IPPGroup.h"

#include <Poco/URI.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>
#include <vector>

namespace IPP {

// Error of the message codec ("Unhandled array object" when a list cannot be encoded).
class Exception : public std::exception {
public:
    explicit Exception(const std::string& message);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() override;
    const char* what() const noexcept override;

private:
    std::string m_message;
};

// Limits of the decoder. A value's length is bounded by its 16-bit length field.
constexpr std::size_t MaxCollectionDepth = 32;    // nested begCollection values
constexpr std::size_t MaxAttributeCount = 65536;  // attributes in one message
constexpr std::size_t MaxValueCount = 1048576;    // values in one message, members included

// What Object::Read refused and where: the kind, the byte offset in the message (where the
// refused part begins; for a truncation, where the input ended) and the same in words.
struct ReadError {
    enum Code {
        None = 0,           // the message was read whole
        Truncated,          // the input ended inside the message
        ValueOutsideGroup,  // a value tag before any group tag
        ValueWithoutName,   // an additional value (empty name) with no attribute before it
        TooDeep,            // collections nested beyond MaxCollectionDepth
        TooManyAttributes,  // more than MaxAttributeCount attributes
        TooManyValues,      // more than MaxValueCount values
        StreamFailed,       // the stream was not readable, or its buffer failed while read
        OutOfMemory,        // memory ran out while the message was read
    };

    Code code = None;
    std::size_t offset = 0;
    std::string what; // e.g. "value tag 0x44 outside any group at byte 8"

    explicit operator bool() const { return code != None; }
};

class Object {
public:
    // Version 1.1, request id 0, no URI, then Reset.
    Object();
    Object(const Object&) = default;
    Object(Object&&) = default;
    Object& operator=(const Object&) = default;
    Object& operator=(Object&&) = default;
    virtual ~Object();

    // The printer URI the message is exchanged with; when set, Read rebases uri values
    // onto it.
    virtual void SetURI(const Poco::URI& uri);

    // Decodes one message from the stream, replacing version, code, request id and groups,
    // and consumes the stream up to and including the end-of-attributes tag. Never throws;
    // false for a malformed or truncated message (the groups completed before the fault
    // stay), with GetReadError telling what was refused and where. A truncated input leaves
    // eofbit and failbit set on the stream. The stream's exception mask is the same
    // afterwards.
    virtual bool Read(std::istream& in);
    // What the last Read refused; code None after a Read that succeeded (or before any).
    const ReadError& GetReadError() const { return m_readError; }
    // Encodes the message up to and including the end-of-attributes tag; returns true.
    // Throws Exception "Unhandled array object" for a list that is neither a range, a
    // resolution nor a with-language value; what was written before it stays written.
    virtual bool Write(std::ostream& out) const;

    virtual std::uint8_t GetMajorVersion() const;
    virtual std::uint8_t GetMinorVersion() const;
    virtual void SetRequestId(std::int32_t requestId);
    virtual std::int32_t GetRequestId() const;

    // Inserts a new empty group in group order (operation, unsupported, job, printer; a
    // group goes after those of the same tag) and returns it.
    virtual Group& AddGroup(GroupTag tag);
    // The last group with the tag; when there is none, a new one if create, else
    // Group::NullGroup.
    virtual Group& GetGroup(GroupTag tag, bool create);
    // Removes the first group with the tag; false when there is none.
    virtual bool RemoveGroup(GroupTag tag);
    virtual std::vector<Group>& GetGroups();
    virtual const std::vector<Group>& GetGroups() const;
    // Leaves only the operation group with "attributes-charset" utf-8 and
    // "attributes-natural-language" en-us.
    virtual void Reset();
    // Readable text of the message, for diagnostics.
    virtual void Dump(std::ostream& out) const;

    virtual bool IsRequest() const = 0;
    // Operation id of a request, status code of a response.
    virtual std::uint16_t GetCode() const = 0;
    virtual void SetCode(std::uint16_t code) = 0;

protected:
    // The groups and attributes with the value lines, shared by the two dumps.
    void DumpGroups(std::ostream& out) const;

    std::uint8_t m_majorVersion = 1;
    std::uint8_t m_minorVersion = 1;
    std::int32_t m_requestId = 0;
    Poco::URI m_uri;
    std::vector<Group> m_groups;
    ReadError m_readError;
};

class Request : public Object {
public:
    Request();
    ~Request() override;

    void Dump(std::ostream& out) const override;
    bool IsRequest() const override;
    std::uint16_t GetCode() const override;
    void SetCode(std::uint16_t code) override;

    virtual std::uint16_t GetOperationId() const;
    virtual void SetOperationId(std::uint16_t operationId);

    // Adapts a client's request before it goes to the printer: image document formats
    // become PostScript and "my-jobs" is cleared (AdjustForClient filters the jobs).
    virtual void AdjustForPrinter();
    // Lowers an IPP/2.0 Get-Printer-Attributes that asks for both "urf-supported" and
    // "pdf-k-octets-supported" to 1.1.
    virtual void AdjustVersion();

private:
    std::uint16_t m_operationId = 0;
};

class Response : public Object {
public:
    Response();
    ~Response() override;

    void Dump(std::ostream& out) const override;
    bool IsRequest() const override;
    std::uint16_t GetCode() const override;
    void SetCode(std::uint16_t code) override;

    virtual std::uint16_t GetStatusCode() const;
    virtual void SetStatusCode(std::uint16_t statusCode);

    // Adapts the printer's answer to the request as the client sent it (before
    // AdjustForPrinter): fills in attributes the client relies on and drops the jobs of
    // other users where the client asked for its own jobs only.
    virtual void AdjustForClient(const Request& request);

private:
    std::uint16_t m_statusCode = 0;
};

} // namespace IPP
