// The code sets of IPP/1.1 messages (value tags, group delimiters, operation ids, status
// codes), the registry that gives well-known attribute names their value tag, and the small
// helpers that choose a tag for a plain Value or turn a tagged value into text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Value;

namespace IPP {

class TaggedValue;

// One-byte value tag of an attribute value. Every byte from 0x10 up can be held, also the
// ones without a name here; 0x00 is used by the look-ups as "any tag" / "no default".
enum ValueTag : std::uint8_t {
    Unsupported = 0x10,
    Reserved = 0x11,
    Unknown = 0x12,
    NoValue = 0x13,
    Integer = 0x21,
    Boolean = 0x22,
    Enum = 0x23,
    OctetStringUnspecified = 0x30,
    DateTime = 0x31,
    Resolution = 0x32,
    RangeOfInteger = 0x33,
    BegCollection = 0x34,
    TextWithLanguage = 0x35,
    NameWithLanguage = 0x36,
    EndCollection = 0x37,
    TextWithoutLanguage = 0x41,
    NameWithoutLanguage = 0x42,
    Keyword = 0x44,
    Uri = 0x45,
    UriScheme = 0x46,
    Charset = 0x47,
    NaturalLanguage = 0x48,
    MimeMediaType = 0x49,
    MemberAttrName = 0x4A,
};

// One-byte delimiter that opens an attribute group; any byte up to 0x0F is a delimiter.
enum GroupTag : std::uint8_t {
    OperationAttributes = 0x01,
    JobAttributes = 0x02,
    EndOfAttributes = 0x03,
    PrinterAttributes = 0x04,
    UnsupportedAttributes = 0x05,
    SubscriptionAttributes = 0x06,
};

enum OperationId : std::uint16_t {
    PrintJob = 0x0002,
    PrintURI = 0x0003,
    ValidateJob = 0x0004,
    CreateJob = 0x0005,
    SendDocument = 0x0006,
    SendURI = 0x0007,
    CancelJob = 0x0008,
    GetJobAttributes = 0x0009,
    GetJobs = 0x000A,
    GetPrinterAttributes = 0x000B,
    HoldJob = 0x000C,
    ReleaseJob = 0x000D,
    RestartJob = 0x000E,
    PausePrinter = 0x0010,
    ResumePrinter = 0x0011,
    PurgeJobs = 0x0012,
    CreatePrinterSubscription = 0x0016,
};

// The 16-bit status of a response: below 0x0400 success, 0x0400 up client errors,
// 0x0500 up server errors.
enum StatusCode : std::uint16_t {
    SuccessfulOk = 0x0000,
    SuccessfulOkIgnoredOrSubstitutedAttributes = 0x0001,
    ClientErrorBadRequest = 0x0400,
    ClientErrorForbidden = 0x0401,
    ClientErrorNotAuthenticated = 0x0402,
    ClientErrorNotAuthorized = 0x0403,
    ClientErrorNotPossible = 0x0404,
    ClientErrorTimeout = 0x0405,
    ClientErrorNotFound = 0x0406,
    ServerErrorInternalError = 0x0500,
};

// Attribute name -> value tag of the attributes this system knows by name. Filled during
// static initialisation and never changed afterwards.
extern const std::map<std::string, ValueTag> AttributeRegistry;

// The tag for a value of the named attribute: the registered tag (a keyword that is not
// keyword-shaped becomes a name), else a tag from the kind of the value.
ValueTag TagFor(const std::string& name, const Value& value);

// True for a non-empty text of a lower-case letter followed by lower-case letters,
// digits, '-', '.' or '_'.
bool IsKeyword(const std::string& text);

// A copy of the value tagged by TagFor(name, value).
TaggedValue MakeTagged(const Value& value, const std::string& name);

// Values with a fixed tag.
TaggedValue MakeUnknown();
TaggedValue MakeEnum(int value);
TaggedValue MakeRange(const std::vector<Value>& lowerUpper);
TaggedValue MakeRange(); // 0 to 2147483647
TaggedValue MakeKeyword(const std::string& text);
TaggedValue MakeCharset(const std::string& text);
TaggedValue MakeNaturalLanguage(const std::string& text);
TaggedValue MakeMimeMediaType(const std::string& text);

// Display text of a value: the text part of a with-language value, nothing for out-of-band
// values, dates and collection brackets, Value::ToString for the rest.
std::string ValueText(const TaggedValue& value);

// "YYYY-MM-DDThh:mm:ss.d+hhmm" text of an 11-byte dateTime value; empty when the value's
// text is not exactly 11 bytes.
std::string DateTimeText(const Value& value);

// Name of an operation ("Get-Printer-Attributes"); empty for ids without a name.
std::string OperationName(std::uint16_t operationId);

} // namespace IPP
