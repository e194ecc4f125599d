// Request and response adjustments for a program that passes IPP clients' requests on to a
// printer: requests are adapted to what the printer takes, answers to what clients expect.
#include "ipp/IPPObject.h"

#include <algorithm>
#include <climits>
#include <set>

namespace IPP {

namespace {

// Searches from the back, so when a message holds several groups with the same tag the last one
// wins. The pointer refers into the message's own group list and is null when no group matches.
// Both RequestedNames and AdjustForClient handle that null.
const Group* FindLastGroup(const Object& message, GroupTag tag)
{
    const std::vector<Group>& groups = message.GetGroups();
    for (auto group = groups.rbegin(); group != groups.rend(); ++group)
        if (group->GetTag() == tag)
            return &*group;
    return nullptr;
}

// Accepts a null group and returns an empty list for it, so a message without the operation group
// looks the same here as one that names no attributes. Callers that must tell the two apart test
// the group pointer themselves.
std::vector<std::string> RequestedNames(const Group* operation)
{
    std::vector<std::string> names;
    if (operation)
        for (const TaggedValue& value : operation->FindValues("requested-attributes", false))
            names.push_back(value.GetValue().ToString());
    return names;
}

// The type check comes first, so a value that isn't a string simply doesn't match and ToString is
// not called on it for the comparison.
bool HasText(const TaggedValue& value, const char* text)
{
    return value.GetValue().IsString() && value.GetValue().ToString() == text;
}

// compare clips the range to the text's length, so a text shorter than the prefix is safe to pass
// and doesn't match: "time" against "time-at-" compares just four characters and yields unequal.
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// What the client asked for and what the answer still lacks, gathered from the request and
// used up while the answer's groups are visited.
struct ClientWishes {
    std::uint16_t operation = 0;
    // This flag and the security, jpeg and pdf flags mean "still owed to the client".
    // AdjustPrinterGroup clears them when the printer supplied the attribute or after appending a
    // substitute.
    bool authentication = false;
    bool security = false;
    bool jpeg = false;
    bool pdf = false;
    // True while the name still has to be entered in the answer's list of unsupported attributes.
    bool mediaColDatabase = false;
    bool sheets = false;
    // Attribute names to leave in each job group; an empty set means that no attribute is removed.
    std::set<std::string> keptJobAttributes;
    std::string user = "guest";
    bool myJobs = false;
    bool stateSeen = false;
    bool reasonsSeen = false;
};

// Runs before the caller decides whether to drop the group, and may leave it empty for that
// purpose. Names that AdjustPrinterGroup can supply itself are taken off the list, since an
// attribute can't be both answered and reported as unsupported.
void AdjustUnsupportedGroup(Group& group, ClientWishes& wishes, Response& response)
{
    std::vector<Attribute>& attributes = group.GetAttributes();
    for (auto attribute = attributes.begin(); attribute != attributes.end();) {
        if (attribute->Name() != "requested-attributes") {
            ++attribute;
            continue;
        }
        std::vector<TaggedValue>& values = attribute->GetValues();
        for (auto value = values.begin(); value != values.end();) {
            if ((wishes.jpeg && HasText(*value, "jpeg-k-octets-supported")) ||
                (wishes.pdf && HasText(*value, "pdf-k-octets-supported"))) {
                value = values.erase(value);
                continue;
            }
            // The name is already listed, so the flag is cleared to keep the step after this loop
            // from adding it twice.
            if (HasText(*value, "media-col-database"))
                wishes.mediaColDatabase = false;
            ++value;
        }
        if (wishes.mediaColDatabase) {
            values.push_back(MakeKeyword("media-col-database"));
            wishes.mediaColDatabase = false;
        }
        // An attribute must carry at least one value, so one whose list ran empty goes too.
        // Example: a list holding only "jpeg-k-octets-supported", asked for by the client, loses
        // its value, then the attribute, and if nothing else is left the status returns to
        // SuccessfulOk.
        if (values.empty())
            attribute = attributes.erase(attribute);
        else
            ++attribute;
    }
    if (attributes.empty() && response.GetStatusCode() == SuccessfulOkIgnoredOrSubstitutedAttributes)
        response.SetStatusCode(SuccessfulOk);
}

void AdjustPrinterGroup(Group& group, ClientWishes& wishes)
{
    // Both lists are built before the loop because the loop clears the wishes as it meets the
    // attributes. They run parallel: "none" goes with "none", "basic" with "tls". Keep their
    // lengths equal, and equal to the two entries given to printer-uri-supported below, because
    // IPP matches these three attributes by position.
    std::vector<TaggedValue> authentication;
    std::vector<TaggedValue> security;
    if (wishes.authentication || wishes.security) {
        authentication = {MakeKeyword("none"), MakeKeyword("basic")};
        security = {MakeKeyword("none"), MakeKeyword("tls")};
    }
    std::vector<Attribute>& attributes = group.GetAttributes();
    for (auto attribute = attributes.begin(); attribute != attributes.end();) {
        const std::string& name = attribute->Name();
        std::vector<TaggedValue>& values = attribute->GetValues();
        if (name == "sides-supported") {
            if (values.size() == 1 && HasText(values[0], "one-sided")) {
                values.push_back(MakeKeyword("two-sided-long-edge"));
                values.push_back(MakeKeyword("two-sided-short-edge"));
            }
        } else if (name == "document-format-supported") {
            bool postscript = false, png = false, jpeg = false;
            for (TaggedValue& value : values) {
                if (value.GetTag() != MimeMediaType)
                    continue;
                if (HasText(value, "application/tiff"))
                    value.SetValue(Value("image/tiff"));
                postscript = postscript || HasText(value, "application/postscript");
                png = png || HasText(value, "image/png");
                jpeg = jpeg || HasText(value, "image/jpeg");
            }
            // PostScript support is what makes the image formats available to clients:
            // AdjustForPrinter relabels a PNG or JPEG job as PostScript. The flags prevent a
            // second entry for a format the printer already lists.
            if (postscript && !png)
                values.push_back(MakeMimeMediaType("image/png"));
            if (postscript && !jpeg)
                values.push_back(MakeMimeMediaType("image/jpeg"));
        } else if (name == "jpeg-k-octets-supported") {
            wishes.jpeg = false;
        } else if (name == "pdf-k-octets-supported") {
            wishes.pdf = false;
        } else if (name == "media-key-supported") {
            // A value tagged as keyword whose text fails IsKeyword is retagged as a name; the text
            // itself stays unchanged.
            for (TaggedValue& value : values)
                if (value.GetTag() == Keyword && !IsKeyword(value.GetValue().ToString()))
                    value.SetTag(NameWithoutLanguage);
        } else if (name == "media-col-database") {
            // Erased whatever the client asked for; AdjustForClient arranges for a client that
            // named it to find it among the unsupported attributes. The references name and values
            // are dead after the erase, hence the immediate continue.
            attribute = attributes.erase(attribute);
            continue;
        } else if (name == "media-supported") {
            values.erase(std::remove_if(values.begin(), values.end(),
                                        [](const TaggedValue& value) {
                                            return HasText(value, "monarch-envelope") ||
                                                   HasText(value, "na-number-10-envelope");
                                        }),
                         values.end());
        } else if (name == "printer-uri-supported") {
            // The first URI is repeated to give one entry for each authentication and security
            // pair. The temporary copy is needed because assign must not be handed a reference to
            // an element of the vector it overwrites.
            if (!values.empty())
                values.assign(2, TaggedValue(values.front()));
        } else if (name == "printer-state") {
            if (values.size() == 1 && values[0].GetValue().IsInt() &&
                values[0].GetValue().ToInt() == 0)
                values.assign(1, MakeEnum(3));
        } else if (wishes.operation == GetPrinterAttributes) {
            // The printer's own lists are kept when the client did not ask for them.
            if (name == "uri-authentication-supported") {
                if (!authentication.empty())
                    values = authentication;
                wishes.authentication = false;
            } else if (name == "uri-security-supported") {
                if (!security.empty())
                    values = security;
                wishes.security = false;
            }
        }
        ++attribute;
    }
    // Appending waits until the loop is over, as emplace_back could reallocate the vector and
    // invalidate the iterator. Whatever wish is still set here was not met by an attribute in the
    // group.
    if (wishes.authentication)
        attributes.emplace_back("uri-authentication-supported", authentication);
    if (wishes.security)
        attributes.emplace_back("uri-security-supported", security);
    if (wishes.jpeg)
        attributes.emplace_back("jpeg-k-octets-supported", MakeRange());
    if (wishes.pdf)
        attributes.emplace_back("pdf-k-octets-supported", MakeRange());
    // With the wishes cleared, a further printer group in the same answer gets no appended
    // attributes and keeps its own authentication and security lists.
    wishes.authentication = wishes.security = wishes.jpeg = wishes.pdf = false;
}

// Returns false when the whole job group is to be dropped.
bool AdjustJobGroup(Group& group, ClientWishes& wishes)
{
    const bool filtered = !wishes.keptJobAttributes.empty();
    // Starts from "drop" when only the user's own jobs are wanted; a matching owner name in the
    // loop reverses it.
    bool dropJob = filtered && wishes.myJobs;
    std::vector<Attribute>& attributes = group.GetAttributes();
    for (auto attribute = attributes.begin(); attribute != attributes.end();) {
        const std::string& name = attribute->Name();
        std::vector<TaggedValue>& values = attribute->GetValues();
        if (filtered) {
            // The owner is checked before the filter below, because job-originating-user-name may
            // itself be missing from the kept names and would then be erased unread.
            if (wishes.myJobs && name == "job-originating-user-name" &&
                std::any_of(values.begin(), values.end(), [&wishes](const TaggedValue& value) {
                    return ValueText(value) == wishes.user;
                }))
                dropJob = false;
            if (!wishes.keptJobAttributes.count(name)) {
                attribute = attributes.erase(attribute);
                continue;
            }
        }
        // From here on only attributes that survived the filter are looked at, so an erased one
        // doesn't count as seen.
        if (name == "job-state-reasons") {
            wishes.reasonsSeen = true;
        } else if (name == "job-state") {
            wishes.stateSeen = true;
            if (wishes.operation == GetJobAttributes && values.size() == 1 &&
                values[0].GetValue().IsInt() && values[0].GetValue().ToInt() == 4)
                values.assign(1, MakeEnum(9));
        } else if (name == "job-media-sheets-completed") {
            wishes.sheets = false;
        } else if (StartsWith(name, "time-at-") || StartsWith(name, "date-time-at-")) {
            // Only tags that order below NoValue are changed; NoValue itself and higher tags stay
            // as they are.
            for (TaggedValue& value : values)
                if (value.GetTag() < NoValue)
                    value.SetTag(NoValue);
        }
        ++attribute;
    }
    if (wishes.stateSeen && !wishes.reasonsSeen)
        attributes.emplace_back("job-state-reasons", MakeKeyword("none"));
    // The flag is set only for Get-Job-Attributes requests that name this attribute, and cleared
    // above if the printer sent it. The client then gets an explicit "unknown" instead of a gap.
    if (wishes.sheets)
        attributes.emplace_back("job-media-sheets-completed", MakeUnknown());
    return !dropJob;
}

} // namespace

// Changes only operation attributes that have exactly one value. The format is just relabelled
// here; the document data is not touched. Setting my-jobs to false makes the printer list
// everyone's jobs, and AdjustForClient reads my-jobs again to filter the answer, so it needs a
// request that has not been through this method.
void Request::AdjustForPrinter()
{
    for (Group& group : m_groups) {
        if (group.GetTag() != OperationAttributes)
            continue;
        for (Attribute& attribute : group.GetAttributes()) {
            std::vector<TaggedValue>& values = attribute.GetValues();
            if (values.size() != 1)
                continue;
            if (attribute.Name() == "document-format" && values[0].GetTag() == MimeMediaType &&
                (HasText(values[0], "image/png") || HasText(values[0], "image/jpeg") ||
                 HasText(values[0], "image/urf")))
                values.assign(1, MakeMimeMediaType("application/postscript"));
            else if (attribute.Name() == "my-jobs" && values[0].GetTag() == Boolean)
                values[0].SetValue(Value(false));
        }
    }
}

// Lowers version 2.0 to 1.1 only for a Get-Printer-Attributes request that names both attributes,
// in either order. Naming one of them, or just "all", leaves the version alone.
void Request::AdjustVersion()
{
    if (m_majorVersion != 2 || m_minorVersion != 0 || m_operationId != GetPrinterAttributes)
        return;
    bool urf = false, pdf = false;
    for (const std::string& name : RequestedNames(FindLastGroup(*this, OperationAttributes))) {
        urf = urf || name == "urf-supported";
        pdf = pdf || name == "pdf-k-octets-supported";
        if (urf && pdf) {
            m_majorVersion = 1;
            m_minorVersion = 1;
            return;
        }
    }
}

void Response::AdjustForClient(const Request& request)
{
    if (m_majorVersion == 1 && m_minorVersion == 0)
        m_minorVersion = 1;
    const Group* operation = FindLastGroup(request, OperationAttributes);
    if (!operation || request.GetRequestId() == 0) {
        SetStatusCode(ClientErrorBadRequest);
        Reset();
        return;
    }

    ClientWishes wishes;
    wishes.operation = request.GetOperationId();
    const std::vector<std::string> requested = RequestedNames(operation);
    if (wishes.operation == GetPrinterAttributes) {
        // In IPP, leaving out requested-attributes means asking for everything, so an empty list
        // sets both wishes just as "all" does. The jpeg and pdf wishes need the explicit name.
        wishes.authentication = wishes.security = requested.empty();
        for (const std::string& name : requested) {
            if (name == "uri-authentication-supported")
                wishes.authentication = true;
            else if (name == "uri-security-supported")
                wishes.security = true;
            else if (name == "all")
                wishes.authentication = wishes.security = true;
            else if (name == "jpeg-k-octets-supported")
                wishes.jpeg = true;
            else if (name == "pdf-k-octets-supported")
                wishes.pdf = true;
            else if (name == "media-col-database")
                wishes.mediaColDatabase = true;
        }
        // AdjustPrinterGroup removes this attribute, so it must be reported as unsupported. If the
        // group has no requested-attributes yet, one is added and the wish is done; otherwise the
        // wish stays set and AdjustUnsupportedGroup appends the name to the existing list. A plain
        // success status is changed to match.
        if (wishes.mediaColDatabase) {
            Group& unsupported = GetGroup(UnsupportedAttributes, true);
            if (std::none_of(unsupported.GetAttributes().begin(), unsupported.GetAttributes().end(),
                             [](const Attribute& a) { return a.Name() == "requested-attributes"; })) {
                unsupported.GetAttributes().emplace_back("requested-attributes",
                                                         MakeKeyword("media-col-database"));
                wishes.mediaColDatabase = false;
            }
            if (GetStatusCode() == SuccessfulOk)
                SetStatusCode(SuccessfulOkIgnoredOrSubstitutedAttributes);
        }
    } else if (wishes.operation == GetJobAttributes) {
        wishes.sheets = std::find(requested.begin(), requested.end(),
                                  "job-media-sheets-completed") != requested.end();
    } else if (wishes.operation == GetJobs) {
        wishes.keptJobAttributes.insert(requested.begin(), requested.end());
        if (std::find(requested.begin(), requested.end(), "all") != requested.end())
            wishes.keptJobAttributes.clear();
        else if (requested.empty())
            wishes.keptJobAttributes = {"job-uri", "job-id"};
        const std::vector<TaggedValue>& user = operation->FindValues("requesting-user-name", false);
        // Without exactly one user name, the default "guest" is what job owners are compared with.
        if (user.size() == 1)
            wishes.user = ValueText(user[0]);
        const std::vector<TaggedValue>& myJobs = operation->FindValues("my-jobs", false);
        wishes.myJobs = myJobs.size() == 1 && myJobs[0].GetValue().IsTrue();
    }

    // Uses an index since groups are erased on the way. After an erase the next group has moved to
    // position i, so continue skips the increment, and the group reference must not be used again.
    for (std::size_t i = 0; i < m_groups.size();) {
        Group& group = m_groups[i];
        if (group.GetTag() == UnsupportedAttributes) {
            AdjustUnsupportedGroup(group, wishes, *this);
            if (group.GetAttributes().empty()) {
                m_groups.erase(m_groups.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
        } else if (group.GetTag() == PrinterAttributes) {
            AdjustPrinterGroup(group, wishes);
        } else if (group.GetTag() == JobAttributes) {
            if (!AdjustJobGroup(group, wishes)) {
                m_groups.erase(m_groups.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
        }
        ++i;
    }
}

} // namespace IPP
