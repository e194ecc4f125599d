/*
 * Chooses the IPP value tag for a plain value, builds tagged values and turns tagged values back
 * into text. MakeTagged asks TagFor, which looks the attribute name up in AttributeRegistry first
 * and goes by the value's own kind only for an unregistered name. The registry is built once from
 * RegistryRows and is constant after that. The text helpers return an empty string for input they
 * have no text for.
 */
#include "ipp/IPPTags.h"

#include "ipp/IPPAttribute.h"

#include <climits>
#include <cstdio>

namespace IPP {

namespace {

// The registered names, by tag, separated by blanks.
struct RegistryRow {
    ValueTag tag;
    // Neighbouring literals are joined into one string, so each line of a row except the last must
    // end with a blank; without it two names would fuse into one and neither would be found.
    const char* names;
};

const RegistryRow RegistryRows[] = {
    {Integer,
     "copies copies-default job-id job-impressions job-impressions-completed "
     "job-k-octets job-k-octets-processed job-media-sheets "
     "job-media-sheets-completed job-printer-up-time job-priority "
     "job-priority-default job-priority-supported limit multiple-operation-time-out "
     "number-of-documents number-of-intervening-jobs number-up number-up-default "
     "pages-per-minute pages-per-minute-color printer-up-time queued-job-count "
     "time-at-completed time-at-creation time-at-processing job-k-limit "
     "job-page-limit job-quota-period notify-lease-time notify-lease-duration"},
    {Boolean,
     "color-supported ipp-attribute-fidelity last-document "
     "multiple-document-jobs-supported my-jobs page-ranges-supported "
     "printer-is-accepting-jobs"},
    {Enum,
     "finishings finishings-default finishings-supported job-state "
     "operations-supported orientation-requested orientation-requested-default "
     "orientation-requested-supported print-quality print-quality-default "
     "print-quality-supported printer-quality printer-state printer-type "
     "printer-type-mask"},
    {DateTime,
     "date-time-at-completed date-time-at-creation date-time-at-processing "
     "printer-current-time"},
    {Resolution,
     "printer-resolution printer-resolution-default printer-resolution-supported"},
    {RangeOfInteger,
     "copies-supported job-impressions-supported job-k-octets-supported "
     "job-media-sheets-supported jpeg-k-octets-supported number-up-supported "
     "page-ranges pdf-k-octets-supported"},
    {TextWithoutLanguage,
     "detailed-status-message document-access-error job-detailed-status-messages "
     "job-document-access-errors job-message-from-operator job-state-message "
     "message printer-info printer-location printer-make-and-model "
     "printer-message-from-operator printer-state-message status-message PIN "
     "device-info device-make-and-model ppd-make ppd-make-and-model"},
    {NameWithoutLanguage,
     "document-name job-name job-originating-user-name output-device-assigned "
     "printer-name requesting-user-name member-names requesting-user-name-allowed "
     "requesting-user-name-denied ppd-name"},
    {Keyword,
     "compression compression-supported ipp-versions-supported job-hold-until "
     "job-hold-until-default job-hold-until-supported job-sheets job-sheets-default "
     "job-sheets-supported job-state-reasons media media-color media-col media-size "
     "media-default media-ready media-supported multiple-document-handling "
     "multiple-document-handling-default multiple-document-handling-supported "
     "pdl-override-supported printer-state-reasons requested-attributes sides "
     "sides-default sides-supported uri-authentication-supported "
     "uri-security-supported which-jobs device-class notify-events"},
    {Uri,
     "document-uri job-more-info job-printer-uri job-uri printer-driver-installer "
     "printer-more-info printer-more-info-manufacturer printer-uri "
     "printer-uri-supported device-uri member-uris notify-recipient-uri"},
    {UriScheme,
     "reference-uri-schemes-supported"},
    {Charset,
     "attributes-charset charset-configured charset-supported"},
    {NaturalLanguage,
     "attributes-natural-language document-natural-language "
     "generated-natural-language-supported natural-language-configured "
     "ppd-natural-language"},
    {MimeMediaType,
     "document-format document-format-default document-format-supported"},
};

// Cuts each row at its blanks. For "sides media", start 0 and end 5 give "sides"; from start 6 no
// blank is found, so end becomes 11 and gives "media", and start 12 ends the loop. A name listed
// twice would keep the tag of its first row, as emplace does not overwrite.
std::map<std::string, ValueTag> BuildRegistry()
{
    std::map<std::string, ValueTag> registry;
    for (const RegistryRow& row : RegistryRows) {
        const std::string names = row.names;
        std::size_t start = 0;
        while (start < names.size()) {
            std::size_t end = names.find(' ', start);
            if (end == std::string::npos)
                end = names.size();
            registry.emplace(names.substr(start, end - start), row.tag);
            start = end + 1;
        }
    }
    return registry;
}

TaggedValue MakeText(const std::string& text, ValueTag tag)
{
    return TaggedValue(Value(text), tag);
}

} // namespace

// Filled during static initialization, so a static initializer in another file must not count on
// finding it ready: the order between files is not fixed.
const std::map<std::string, ValueTag> AttributeRegistry = BuildRegistry();

// True for a lower-case letter followed by lower-case letters, digits, '-', '.' or '_'. So
// "na_letter_8.5x11in" passes, while "A4", "4x6" and an empty text do not.
bool IsKeyword(const std::string& text)
{
    if (text.empty() || text[0] < 'a' || text[0] > 'z')
        return false;
    for (char c : text) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        if (!fits)
            return false;
    }
    return true;
}

ValueTag TagFor(const std::string& name, const Value& value)
{
    ValueTag tag;
    const auto registered = AttributeRegistry.find(name);
    if (registered != AttributeRegistry.end()) {
        tag = registered->second;
        // Some keyword attributes also take free names: "media" with "iso-a4" stays a Keyword,
        // with "My Paper" it becomes NameWithoutLanguage.
        if (tag == Keyword && !IsKeyword(value.ToString()))
            tag = NameWithoutLanguage;
    } else if (value.IsString()) {
        tag = IsKeyword(value.ToString()) ? Keyword : NameWithoutLanguage;
    } else if (value.IsInt()) {
        tag = Integer;
    } else if (value.IsBool()) {
        tag = Boolean;
    } else if (value.IsNil()) {
        tag = NoValue;
    } else {
        tag = Unknown;
    }
    // A single integer is not a range, so "copies-supported" with the value 5 is tagged Integer.
    if (tag == RangeOfInteger && value.IsInt())
        tag = Integer;
    return tag;
}

TaggedValue MakeTagged(const Value& value, const std::string& name)
{
    return TaggedValue(value, TagFor(name, value));
}

TaggedValue MakeUnknown()
{
    return TaggedValue(Value(), Unknown);
}

TaggedValue MakeEnum(int value)
{
    return TaggedValue(Value(value), Enum);
}

// Takes the list as given, lower bound first; neither its length nor the order of the bounds is
// checked here.
TaggedValue MakeRange(const std::vector<Value>& lowerUpper)
{
    return TaggedValue(Value(lowerUpper), RangeOfInteger);
}

TaggedValue MakeRange()
{
    return MakeRange({Value(0), Value(INT_MAX)});
}

TaggedValue MakeKeyword(const std::string& text)
{
    return MakeText(text, Keyword);
}

TaggedValue MakeCharset(const std::string& text)
{
    return MakeText(text, Charset);
}

TaggedValue MakeNaturalLanguage(const std::string& text)
{
    return MakeText(text, NaturalLanguage);
}

TaggedValue MakeMimeMediaType(const std::string& text)
{
    return MakeText(text, MimeMediaType);
}

std::string ValueText(const TaggedValue& tagged)
{
    const ValueTag tag = tagged.GetTag();
    const Value& value = tagged.GetValue();
    if (tag == TextWithLanguage || tag == NameWithLanguage) {
        if (!value.IsVector())
            return std::string();
        // A value with language is expected as a list of three whose first part is the text; a
        // list of another length gives an empty string.
        const std::vector<Value> parts = value.ToVector();
        return parts.size() == 3 ? parts[0].ToString() : std::string();
    }
    // The comparison covers the whole numeric run from Unsupported to NoValue, so a tag added
    // between them would have no text either.
    if ((tag >= Unsupported && tag <= NoValue) || tag == DateTime || tag == BegCollection ||
        tag == EndCollection)
        return std::string();
    return value.ToString();
}

// Reads the 11 bytes of a DateAndTime, the layout IPP uses: two year bytes, month, day, hour,
// minute, second, tenths, then direction, hours and minutes of the offset from UTC. Year bytes 7
// and 208 give 7 * 256 + 208 = 2000. The fields are not range-checked, so month 13 prints as 13.
std::string DateTimeText(const Value& value)
{
    const std::string raw = value.ToString();
    if (raw.size() != 11)
        return std::string();
    // Without the unsigned char cast below, a signed char would turn byte 208 into -48 and spoil
    // the year.
    unsigned b[11];
    for (int i = 0; i < 11; ++i)
        b[i] = static_cast<unsigned char>(raw[i]);
    // Large enough for the worst bytes: a five-digit year and three digits in each other number
    // make 36 characters, so snprintf never cuts the text and length stays within the buffer.
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%u-%02u-%02uT%02u:%02u:%02u.%u%c%02u%02u", b[0] * 256 + b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], static_cast<char>(b[8]), b[9], b[10]);
    // The direction byte is copied as it stands, so the text is counted, not terminated.
    return std::string(text, static_cast<std::size_t>(length));
}

std::string OperationName(std::uint16_t operationId)
{
    // Indexed by operation id, so 10 gives Get-Jobs. Ids 0, 1 and 15 have empty entries, and ids
    // from 19 up give the same empty name; the bound in the test must follow the size of the
    // table.
    static const char* const names[19] = {
        "", "", "Print-Job", "Print-URI", "Validate-Job", "Create-Job", "Send-Document",
        "Send-URI", "Cancel-Job", "Get-Job-Attributes", "Get-Jobs", "Get-Printer-Attributes",
        "Hold-Job", "Release-Job", "Restart-Job", "", "Pause-Printer", "Resume-Printer",
        "Purge-Jobs"};
    return operationId < 19 ? names[operationId] : "";
}

} // namespace IPP
