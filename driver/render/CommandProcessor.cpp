/*
 * Answers the PostScript core's injection calls by writing text into the job's stream. Dispatch
 * finds the handler for an index in a table of member functions. BeginStream builds the header
 * that carries the printing application's command line and events; the comment, set-up and page
 * handlers walk the device's injection keys and send the text that each key's setting supplies.
 * Output leaves through WriteSpool, which needs the core held by the driver state. Page count,
 * last orientation and job record live in OemPDev between calls, so the page set-up must run
 * before ShowPage, which reads the page count.
 */
#include "CommandProcessor.h"

#include "driver/render/DrvStatePSR.h"
#include "driver/render/OemPDev.h"
#include "RenderText.h"
#include "driver/framework/KeySetting.h"
#include "driver/framework/Soup.h"
#include "driver/support/FormatString.h"
#include "driver/ui/PrintingDirs.h"
#include "monitor/CQMXPrintHeader.h"
#include "value/Value.h"

#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Well-known keywords and options of the settings the injection points look at.
constexpr int32_t kOrientationKeyword = 5067;   // "*!dmOrientation"
constexpr int32_t kLandscapeOption = 5069;      // "Landscape"
constexpr int32_t kQuietOrientationKeyword = 5093;  // "*NXOrientation"
constexpr int32_t kFalseOption = 5057;          // "False"

using Handler = int (CommandProcessor::*)(PDEVOBJ);

struct Injection {
    DWORD index;
    Handler handler;
};

// Every injection point the core calls; those without a writer answer 0.
const Injection kInjections[] = {
    {PSINJECT_BEGINSTREAM, &CommandProcessor::BeginStream},
    {PSINJECT_PSADOBE, &CommandProcessor::Nothing},
    {PSINJECT_PAGESATEND, &CommandProcessor::Nothing},
    {PSINJECT_PAGES, &CommandProcessor::Nothing},
    {PSINJECT_DOCNEEDEDRES, &CommandProcessor::Nothing},
    {PSINJECT_DOCSUPPLIEDRES, &CommandProcessor::Nothing},
    {PSINJECT_PAGEORDER, &CommandProcessor::Nothing},
    {PSINJECT_ORIENTATION, &CommandProcessor::Nothing},
    {PSINJECT_BOUNDINGBOX, &CommandProcessor::Nothing},
    {PSINJECT_DOCUMENTPROCESSCOLORS, &CommandProcessor::Nothing},
    {PSINJECT_COMMENTS, &CommandProcessor::Comments},
    {PSINJECT_BEGINDEFAULTS, &CommandProcessor::Nothing},
    {PSINJECT_ENDDEFAULTS, &CommandProcessor::Nothing},
    {PSINJECT_BEGINPROLOG, &CommandProcessor::Nothing},
    {PSINJECT_ENDPROLOG, &CommandProcessor::Nothing},
    {PSINJECT_BEGINSETUP, &CommandProcessor::BeginSetup},
    {PSINJECT_ENDSETUP, &CommandProcessor::Nothing},
    {PSINJECT_TRAILER, &CommandProcessor::Nothing},
    {PSINJECT_EOF, &CommandProcessor::Nothing},
    {PSINJECT_ENDSTREAM, &CommandProcessor::Nothing},
    {PSINJECT_DOCUMENTPROCESSCOLORSATEND, &CommandProcessor::Nothing},
    {PSINJECT_PAGENUMBER, &CommandProcessor::Nothing},
    {PSINJECT_BEGINPAGESETUP, &CommandProcessor::BeginPageSetup},
    {PSINJECT_ENDPAGESETUP, &CommandProcessor::Nothing},
    {PSINJECT_PAGETRAILER, &CommandProcessor::Nothing},
    {PSINJECT_PLATECOLOR, &CommandProcessor::Nothing},
    {PSINJECT_SHOWPAGE, &CommandProcessor::ShowPage},
    {PSINJECT_PAGEBBOX, &CommandProcessor::Nothing},
    {PSINJECT_ENDPAGECOMMENTS, &CommandProcessor::Nothing},
    {PSINJECT_VMSAVE, &CommandProcessor::Nothing},
    {PSINJECT_VMRESTORE, &CommandProcessor::Nothing},
};

// Asks for the size first, then fills. The size query counts the NUL and the filling call does
// not: for a short path of 11 characters the first answers 12, the buffer gets 13 and the second
// answers 11. When either call fails, or the path has grown in between, the path comes back as
// given.
std::u16string ShortPath(const std::u16string& path) {
    if (path.empty())
        return path;
    const DWORD length = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (length == 0)
        return path;
    std::vector<WCHAR> buffer(length + 1, 0);
    const DWORD written = GetShortPathNameW(path.c_str(), buffer.data(), length + 1);
    return written == 0 || written > length ? path : std::u16string(buffer.data());
}

// A header value; the header holds no empty value, so an empty one leaves the key out.
void SetIfGiven(CQMXPrintHeader& header, const WCHAR* key, const std::u16string& value) {
    if (!value.empty())
        header.SetValue(key, value.c_str());
}

// Digits are plain ASCII, so widening them one character at a time is a correct conversion.
std::u16string Decimal(DWORD number) {
    const std::string text = std::to_string(number);
    return std::u16string(text.begin(), text.end());
}

// Only the text is folded to lower case, and only A to Z, so the prefix must be given in lower
// case.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const size_t length = std::strlen(prefix);
    if (text.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// A printer address the printing application may be pointed at: ipp:// or ipps:// with a host.
bool IsPrinterAddress(const std::string& uri) {
    if (HasControls(uri))
        return false;
    for (const char* scheme : {"ipp://", "ipps://"})
        if (StartsWithNoCase(uri, scheme) && uri.size() > std::strlen(scheme))
            return true;
    return false;
}

// The match is exact, case included, because BeginStream puts the word into its "/sides=" argument
// without quotes.
bool IsSidesKeyword(const std::string& sides) {
    return sides == "one-sided" || sides == "two-sided-long-edge" || sides == "two-sided-short-edge";
}

// The job's options from the escape: a printer address, whether to sign in, the sides.
struct JobOptions {
    // After ReadJobOptions this is set only for an address that passed the check; BeginStream
    // depends on it when the job has no process ID.
    bool hasUri = false;
    std::string uri;
    bool auth = false;
    bool hasSides = false;
    std::string sides;
};

// Takes the JSON text apart by key; a missing or nil entry counts as not given. One bad value
// drops the address and the sides together but leaves the sign-in flag: with a good "uri" and
// "sides" of "duplex", both come back empty while auth keeps its value.
JobOptions ReadJobOptions(const std::string& text) {
    JobOptions options;
    const std::map<std::string, Value> map = Value::FromJSON(text).ToMap();
    const auto uri = map.find("uri");
    const auto sides = map.find("sides");
    const auto auth = map.find("auth");
    options.auth = auth != map.end() && auth->second.IsTrue();
    options.hasUri = uri != map.end() && !uri->second.IsNil();
    if (options.hasUri)
        options.uri = uri->second.ToString();
    options.hasSides = sides != map.end() && !sides->second.IsNil();
    if (options.hasSides)
        options.sides = sides->second.ToString();
    // Options whose address or sides could carry anything else into the command line count as
    // having neither.
    if ((options.hasUri && !IsPrinterAddress(options.uri)) || (options.hasSides && !IsSidesKeyword(options.sides))) {
        options.hasUri = options.hasSides = false;
        options.uri.clear();
        options.sides.clear();
    }
    return options;
}

// The job's current setting hides the default for the same key. The cast gives null both when
// neither set holds the key and when the setting found is of another type, so callers skip the key
// on null; a current setting of another type does not fall back to the default.
CKeyBaseSetting* CurrentSetting(CDrvStatePSR* state, SoupSlotID key) {
    CKeySetting* setting = state->GetCurrent()->Find(key);
    if (!setting)
        setting = state->GetDefaults()->Find(key);
    return dynamic_cast<CKeyBaseSetting*>(setting);
}

// A piece of settings text, asked for its size first.
template <class Char, class Ask>
std::basic_string<Char> AskText(Ask ask) {
    // The size query and the filling call must see the same setting and state, since the second is
    // told only the size that the first reported.
    const DWORD size = ask(nullptr, 0);
    if (size == 0)
        return {};
    // The extra zeroed element keeps the text terminated even if the filling call uses all of size
    // for characters. The result ends at the first NUL, so a size that counts the NUL does not
    // lengthen it.
    std::vector<Char> buffer(size_t(size) + 1, Char(0));
    if (ask(buffer.data(), size) == 0)
        return {};
    return std::basic_string<Char>(buffer.data());
}

}  // namespace

// With index 4 and the plain part "/ps" this stores "/ps" under "%%QMXArg4" and returns 5. Unlike
// an empty plain part, an empty quoted part is stored, as a bare pair of quotes, and takes an
// index. Callers must carry the returned index on, or the next argument would use the same key
// again.
int AddHeaderArg(CQMXPrintHeader& header, int index, const WCHAR* plain, const WCHAR* quoted) {
    if (plain && !*plain)
        plain = nullptr;
    if (!plain && !quoted)
        return index;
    std::u16string value;
    if (plain)
        value = plain;
    if (plain && quoted)
        value += u' ';
    if (quoted)
        value += u"\"" + std::u16string(quoted) + u"\"";
    const std::string key = "%%QMXArg" + std::to_string(index);
    header.SetValue(std::u16string(key.begin(), key.end()).c_str(), value.c_str());
    return index + 1;
}

int CommandProcessor::Dispatch(PDEVOBJ device, DWORD index) {
    if (!device)
        return 0;
    // The first row with the index wins, so an index belongs in the table once.
    for (const Injection& injection : kInjections)
        if (injection.index == index)
            return (this->*injection.handler)(device);
    return 0;
}

int CommandProcessor::Nothing(PDEVOBJ) {
    return 0;
}

// Every handler's output ends here. A missing device record, state or core gives false rather than
// a crash, so handlers may call it without checking for the core themselves.
bool CommandProcessor::WriteSpool(PDEVOBJ device, const char* text) {
    CDrvStatePSR* state = m_pdev ? m_pdev->GetDrvState() : nullptr;
    IPrintOemDriverPS* core = state ? state->GetCore() : nullptr;
    if (!core || !text || !*text)
        return false;
    const DWORD length = DWORD(std::strlen(text));
    DWORD written = 0;
    // The core's parameter is not const, hence the cast. S_OK alone is not enough: a short write
    // also counts as failure.
    return core->DrvWriteSpoolBuf(device, const_cast<char*>(text), length, &written) == S_OK && written == length;
}

bool CommandProcessor::WriteSpoolWide(PDEVOBJ device, const WCHAR* text) {
    if (!text || !*text)
        return false;
    // A conversion that yields nothing is a failure, not an empty success.
    const std::string narrow = ToAnsi(text);
    return !narrow.empty() && WriteSpool(device, narrow.c_str());
}

bool CommandProcessor::WriteSpoolFormat(PDEVOBJ device, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    // FormatStringV hands back an array that this function owns; the smart pointer frees it on
    // each way out.
    std::unique_ptr<WCHAR[]> text(FormatStringV(format, args));
    va_end(args);
    return text && *text.get() && WriteSpoolWide(device, text.get());
}

// Collects the whole header in memory and sends it in one piece at the end, so an early return
// leaves the stream untouched. The values come from the job record that the escapes fill, so they
// must have arrived before this call. The arguments are numbered from 0 by n, which each
// AddHeaderArg call moves on.
int CommandProcessor::BeginStream(PDEVOBJ device) {
    CQMXPrintHeader header;
    if (!device || !m_pdev || header.GetState() != CQMXPrintHeader::kComplete)
        return 0;
    const OemJobRecord& job = m_pdev->Job();
    const JobOptions options = ReadJobOptions(job.options);
    // The job's file was named in the working folder when the device was made.
    const CPrintingDirs dirs(true, CPrintingDirs::kWithoutWorkingDir);
    const std::u16string jobFile = FromUtf8(job.jobFile);

    header.SetValue(u"%%QMXStripHeader", u"False");
    SetIfGiven(header, u"%%QMXFile", jobFile);
    SetIfGiven(header, u"%%QMXLaunchDir", dirs.GetDir(CPrintingDirs::kInstallDir));
    header.SetValue(u"%%QMXProcessWait", u"True");

    std::u16string address;
    // Two ways to print: with a process ID the header names the running application and the
    // address stays empty; without one the address from the options is required.
    if (job.processId != 0) {
        header.SetHexValue(u"%%QMXProcessID", job.processId);
    } else {
        // Without the application's process the monitor starts it, and it needs the printer.
        if (!options.hasUri)
            return 0;
        address = FromUtf8(options.uri);
    }

    int n = 0;
    n = AddHeaderArg(header, n, ShortPath(dirs.GetDir(CPrintingDirs::kAppPath)).c_str(), nullptr);
    // With a running application the address is empty and this stores a pair of quotes, so the job
    // file behind it keeps the same argument number in both cases.
    n = AddHeaderArg(header, n, nullptr, address.c_str());
    n = AddHeaderArg(header, n, nullptr, jobFile.c_str());
    // The clean-up names this job's file only: no job removes another's.
    n = AddHeaderArg(header, n, nullptr, (u"/clean=" + jobFile).c_str());
    n = AddHeaderArg(header, n, u"/ps", nullptr);
    // Without a printer name the header gets no status event, status size or job ID key, and the
    // matching "/jobstatus" arguments are left out with them.
    if (const WCHAR* printer = m_pdev->GetPrinterName()) {
        const std::u16string status = FromUtf8(job.statusBuffer);
        const std::u16string ready = FromUtf8(job.fileReadyEvent);
        SetIfGiven(header, u"%%QMXEvtStatusReady", status);
        header.SetValue(u"%%QMXStatusSize", u"2048");
        if (job.processId != 0) {
            SetIfGiven(header, u"%%QMXEvtFileReady", ready);
            n = AddHeaderArg(header, n, nullptr, (u"/jobstatus=EvtFileReady:" + ready).c_str());
        }
        // The key is built before the argument is added, while n is still that argument's own
        // index. With an application path and a process ID the arguments 0 to 5 are taken, so
        // "%%QMXJobId" names "%%QMXArg6", the argument that holds the "%s". An argument inserted
        // between these two lines would make it point at the wrong one.
        const std::string jobIdKey = "%%QMXArg" + std::to_string(n);
        n = AddHeaderArg(header, n, nullptr, u"/jobstatus=JobID:%s");
        header.SetValue(u"%%QMXJobId", std::u16string(jobIdKey.begin(), jobIdKey.end()).c_str());
        n = AddHeaderArg(header, n, nullptr, (u"/jobstatus=Printer:" + WithoutControls(printer)).c_str());
        n = AddHeaderArg(header, n, nullptr, (u"/jobstatus=EvtStatusReady:" + status).c_str());
    }
    const std::u16string name = WithoutControls(m_pdev->GetDocumentName());
    if (!name.empty())
        n = AddHeaderArg(header, n, nullptr, (u"/job-name=" + name).c_str());
    if (options.auth) {
        n = AddHeaderArg(header, n, u"/usecachedcreds", nullptr);
        n = AddHeaderArg(header, n, u"/secure", nullptr);
    }
    if (options.hasSides)
        n = AddHeaderArg(header, n, (u"/sides=" + FromUtf8(options.sides)).c_str(), nullptr);
    // A count of 0 leaves out both the header value and the argument.
    if (const DWORD copies = m_pdev->GetCopyCount()) {
        header.SetValue(u"%%QMXCopyCount", Decimal(copies).c_str());
        n = AddHeaderArg(header, n, (u"/copies=" + Decimal(copies)).c_str(), nullptr);
    }
    // The count is written in hexadecimal, although the argument keys are numbered in decimal: ten
    // arguments run from "%%QMXArg0" to "%%QMXArg9" and give a count of "a".
    char count[16];
    SafePrintfA(count, sizeof count, "%x", unsigned(n));
    header.SetValue(u"%%QMXArgc", std::u16string(count, count + std::strlen(count)).c_str());

    // Size query first, as with the settings' texts; the zeroed spare room keeps the text
    // terminated for WriteSpool, which measures it with strlen.
    const DWORD size = header.Write(nullptr, 0);
    if (size != 0) {
        std::vector<char> text(size_t(size) + 100, '\0');
        if (header.Write(text.data(), DWORD(text.size())) != 0)
            WriteSpool(device, text.data());
    }
    return 1;
}

// Sends the title and N-Up lines first, then one comment per key that has one. The result tells
// whether a key supplied a comment, so the two fixed lines do not count towards it.
int CommandProcessor::Comments(PDEVOBJ device) {
    CDrvStatePSR* state = m_pdev ? m_pdev->GetDrvState() : nullptr;
    if (!device || !state || !state->IsValid())
        return 0;
    const std::string title = "%%NXTitle: " + ToUtf8(WithoutControls(m_pdev->GetDocumentName())) + "\r\n";
    WriteSpool(device, title.c_str());
    WriteSpool(device, "%%N-Up: 1\r\n");
    int result = 0;
    const KVCache* keys = m_pdev->GetInjectionKeys();
    for (auto it = keys->Begin(); it != keys->End(); ++it) {
        const CKeyBaseSetting* setting = CurrentSetting(state, it->first);
        if (!setting)
            continue;
        // The narrow text is preferred and the wide one is asked for only when it is empty, so a
        // key that offers both is written once.
        const std::string narrow =
            AskText<char>([&](char* buffer, DWORD size) { return setting->GetCommentA(state, buffer, size); });
        if (!narrow.empty()) {
            WriteSpool(device, narrow.c_str());
            WriteSpool(device, "\r\n");
            result = 1;
            continue;
        }
        const std::u16string wide =
            AskText<WCHAR>([&](WCHAR* buffer, DWORD size) { return setting->GetCommentW(state, buffer, size); });
        if (!wide.empty()) {
            WriteSpoolWide(device, wide.c_str());
            WriteSpool(device, "\r\n");
            result = 1;
        }
    }
    return result;
}

// Walks the keys as Comments does, but a key counts towards the result only when the core took its
// whole text.
int CommandProcessor::BeginSetup(PDEVOBJ device) {
    CDrvStatePSR* state = m_pdev ? m_pdev->GetDrvState() : nullptr;
    if (!device || !state || !state->IsValid())
        return 0;
    int result = 0;
    // Keys flagged "NoSetupTxt" hold data for the plug-ins (a buffer's name, say), not PostScript.
    const CNOXOptionUtility options(state);
    const KVCache* keys = m_pdev->GetInjectionKeys();
    for (auto it = keys->Begin(); it != keys->End(); ++it) {
        const CKeyBaseSetting* setting = CurrentSetting(state, it->first);
        if (!setting)
            continue;
        const WCHAR* keyword = state->GetSoup()->GetString(it->first);
        // Only the answer 1 skips the key; any other answer, or a key without a keyword string,
        // lets it through.
        if (keyword && options.HasFlag(u"*NOXFlags", keyword, u"NoSetupTxt") == 1)
            continue;
        const std::string narrow =
            AskText<char>([&](char* buffer, DWORD size) { return setting->GetSetupCodeA(state, buffer, size); });
        if (!narrow.empty()) {
            if (WriteSpool(device, narrow.c_str()))
                result = 1;
            // A key with narrow code is finished here even if the write failed; its wide code is
            // not tried instead.
            continue;
        }
        const std::u16string wide =
            AskText<WCHAR>([&](WCHAR* buffer, DWORD size) { return setting->GetSetupCodeW(state, buffer, size); });
        if (!wide.empty() && WriteSpoolWide(device, wide.c_str()))
            result = 1;
    }
    return result;
}

int CommandProcessor::BeginPageSetup(PDEVOBJ device) {
    if (!m_pdev)
        return 0;
    // Comes before the state check, so the page is counted even when nothing can be written for
    // it. ShowPage passes this count on to the settings.
    m_pdev->NextPage();
    CDrvStatePSR* state = m_pdev->GetDrvState();
    if (!state || !state->IsValid())
        return 0;
    const CKeySettingsUtility settings(state);
    const SoupSlotID selected = settings.GetSelectedOptionOf(kOrientationKeyword);
    // The orientation lines are sent only when the option differs from the last one stored: pages
    // in the order portrait, portrait, landscape send nothing for the second page if the first
    // stored its option.
    const bool changed = selected.Value() != m_pdev->GetLastOrientation();
    // Quiet means that the setting exists and has something other than "False" selected. It holds
    // back the NXLandscapeSetup call only; NOX_LandscapeDoc is still updated.
    const bool quiet = settings.FindSettingOf(kQuietOrientationKeyword) &&
                       settings.GetSelectedOptionOf(kQuietOrientationKeyword) !=
                           state->GetSoup()->GetWellKnown(kFalseOption, FALSE);
    if (changed) {
        const SoupSlotID landscapeOption = state->GetSoup()->GetWellKnown(kLandscapeOption, FALSE);
        // The validity test keeps a missing selection from counting as landscape should the lookup
        // find no option either.
        const bool landscape = selected.IsValid() && selected == landscapeOption;
        m_pdev->SetLastOrientation(selected.Value());
        // The PostScript asks userdict first, so a stream that does not define the procedure skips
        // the call. Landscape sends "{ 1 NXLandscapeSetup }", anything else a 0.
        if (!quiet)
            WriteSpoolFormat(device, u"userdict /NXLandscapeSetup known { %d NXLandscapeSetup } if\r\n",
                             landscape ? 1 : 0);
        WriteSpoolFormat(device, u"globaldict /NOX_LandscapeDoc %s put\r\n", landscape ? u"true" : u"false");
    }
    // The settings' own page code follows the orientation lines, so it can rely on them having
    // run.
    const KVCache* keys = m_pdev->GetInjectionKeys();
    for (auto it = keys->Begin(); it != keys->End(); ++it) {
        const CKeyBaseSetting* setting = CurrentSetting(state, it->first);
        if (!setting)
            continue;
        const std::u16string code =
            AskText<WCHAR>([&](WCHAR* buffer, DWORD size) { return setting->GetPageSetupCode(state, buffer, size); });
        if (!code.empty())
            WriteSpoolWide(device, code.c_str());
    }
    return 1;
}

// Unlike BeginPageSetup it leaves the page count alone, so it may run more than once for a page
// without shifting the numbers.
int CommandProcessor::ShowPage(PDEVOBJ device) {
    CDrvStatePSR* state = m_pdev ? m_pdev->GetDrvState() : nullptr;
    if (!state || !state->IsValid())
        return 0;
    const int page = int(m_pdev->GetPageCount());
    const KVCache* keys = m_pdev->GetInjectionKeys();
    for (auto it = keys->Begin(); it != keys->End(); ++it) {
        const CKeyBaseSetting* setting = CurrentSetting(state, it->first);
        if (!setting)
            continue;
        // Both calls of AskText get the same page number, so the reported size fits the text that
        // is then written.
        const std::u16string code = AskText<WCHAR>(
            [&](WCHAR* buffer, DWORD size) { return setting->GetShowPageCode(state, buffer, size, page); });
        if (!code.empty())
            WriteSpoolWide(device, code.c_str());
    }
    return 1;
}
