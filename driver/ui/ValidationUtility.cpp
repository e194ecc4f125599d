/*
 * Decides whether a page's change of settings can be made and tells the user what comes with it.
 * Validate marks the keys that really change and has CheckConstraints run the resolver on them.
 * The resulting set goes to ConfirmChanges when the conflict was resolved, or to ShowRefusal when
 * it was not. That one set therefore has two meanings: further settings to make, or current
 * settings that stand in the way. The state's current settings change only through MergeCurrent,
 * in Validate when there are no constraints and otherwise in ConfirmChanges.
 */
#include "ValidationUtility.h"

#include "driver/framework/ConstraintResolver.h"
#include "driver/framework/KeyUtility.h"
#include "driver/framework/OptionUtil.h"
#include "driver/framework/Soup.h"
#include "driver/support/FormatString.h"
#include "driver/support/ResourceUtil.h"
#include "UIStrings.h"

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Both globals are atomic, so one thread can set them while another reads them.
std::atomic<HMODULE> g_module{nullptr};
std::atomic<ValidationMessageBox> g_messageBox{nullptr};

int ShowBox(HWND window, const WCHAR* text, const WCHAR* title, UINT type) {
    // The pointer is read once, so a reset to null between the test and the call can't lead to a
    // call through null.
    const ValidationMessageBox show = g_messageBox;
    return show ? show(window, text, title, type) : MessageBoxW(window, text, title, type);
}

// The limit in characters, terminator included, for each formatted piece and for the whole
// confirmation message.
constexpr size_t kMessageSize = 8192;

const WCHAR kTitleText[] = u"Before you continue...";
const WCHAR kIntroText[] =
    u"In order to make sure the %s layout configuration behaves correctly when you print,\nthe following changes are "
    u"needed:\n\n";
const WCHAR kChangeText[] = u"%s needs to be changed from \"%s\" to \"%s\" .\n";
const WCHAR kOutroText[] = u"\nClick on OK to accept these changes.\nClicking on Cancel will restore your previous settings\n";
const WCHAR kRefusalHead[] = u"Unfortunately this selection can't be made right now.\nThis is because :\n";
const WCHAR kRefusalLine[] = u"%s is currently set to %s ";
const WCHAR kRefusalLast[] = u".\nThese settings cannot be currently changed.\n ";
const WCHAR kRefusalNext[] = u",\n";
const WCHAR kRefusalOne[] =
    u"Unfortunately this selection can't be made right now.\nThis is because %s is set to : \"%s\", and cannot be "
    u"changed here.\nIt's likely that %s is an accessory that has not been installed.";
const WCHAR kRefusalTitle[] = u"Sorry, this selection can't be made.";

// A formatted text of at most size characters (terminator included); empty when it does not fit.
template <typename... Args>
std::u16string Format(size_t size, const WCHAR* format, Args... args) {
    std::vector<WCHAR> buffer(size);
    if (SafePrintfW(buffer.data(), size, format, args...) <= 0)
        return std::u16string();
    return std::u16string(buffer.data());
}

// An empty constraint forest, for a check without constraints or settings.
AssociationTree* EmptyConstraints() {
    // Made on first use and shared by all later calls, so nothing may be added to it.
    static AssociationTree empty;
    return &empty;
}

}  // namespace

HMODULE GetPlugInModule() {
    return g_module;
}

void SetValidationMessageBox(ValidationMessageBox show) {
    g_messageBox = show;
}

void SetPlugInModule(HMODULE module) {
    g_module = module;
}

CDrvStateUtility::CDrvStateUtility(CDrvState* state) : m_valid(state != nullptr), m_state(state) {
    if (state)
        m_soup = state->GetSoup();
}

// The plug-in's module is looked up here and not at each load. A SetPlugInModule that comes later
// does not reach a utility that already exists.
CValidationUtility::CValidationUtility(CDrvState* state, KeyDefinitions* definitions, AssociationTree* constraints,
                                       HMODULE module, WORD language)
    : CDrvStateUtility(state),
      m_constraints(constraints),
      m_definitions(definitions),
      m_module(module ? module : GetPlugInModule()),
      m_language(language) {}

std::u16string CValidationUtility::LoadText(UINT id, const WCHAR* fallback) const {
    WCHAR* text = LoadResString(m_module, id, m_language, CP_THREAD_ACP);
    if (!text)
        return fallback;
    std::u16string loaded(text);
    // The loaded string is a new array that belongs to the caller, so it is copied and freed here.
    delete[] text;
    return loaded;
}

// A key without a text gives an empty string, so the %s of a message never receives null.
// OptionText does the same for options.
std::u16string CValidationUtility::KeyText(SoupSlotID key) const {
    const COptionUtil util(m_soup, m_definitions);
    const WCHAR* text = util.GetKeyText(key);
    return text ? text : u"";
}

std::u16string CValidationUtility::OptionText(SoupSlotID key, SoupSlotID option) const {
    const COptionUtil util(m_soup, m_definitions);
    const WCHAR* text = util.GetOptionText(key, option);
    return text ? text : u"";
}

// The result is filled alike whether the user accepts or cancels, so a caller learns the outcome
// from the state's current settings and not from it. It comes back empty when there was nothing to
// check or nothing more was required.
void CValidationUtility::Validate(KVCache* result, const KVCache* changes, HWND window) {
    KVCache proposals;
    if (m_valid && m_definitions && changes) {
        if (!m_constraints) {
            // Without constraints nothing can conflict, so the changes are merged without asking.
            m_state->MergeCurrent(changes);
        } else {
            // A copy of the key definitions in which the changed keys are marked, so that the
            // resolver offers no other options for them.
            auto copy = std::make_unique<KeyDefinitions>();
            for (auto node = m_definitions->Begin(); node != m_definitions->End(); ++node) {
                if (node->second.Data())
                    copy->SetKeyData(node->first, *node->second.Data());
                if (node->second.Options())
                    copy->AddOptions(node->first, *node->second.Options());
            }
            KVCache* current = m_state->GetCurrent();
            for (auto it = changes->Begin(); it != changes->End(); ++it) {
                const CKeySetting* change = changes->At(it);
                if (!change)
                    continue;
                const CKeySetting* held = current->Find(change->GetKey());
                // Only a key that the state already holds with a different setting is marked. If
                // the state has A=1 and B=2 and the changes are A=1 and B=3, just B gets the flag.
                // A key the state does not hold yet stays unmarked.
                if (held && *held != *change)
                    SetKeyDataFlag(copy.get(), change->GetKey());
            }
            if (CheckConstraints(copy.get(), changes, &proposals))
                ConfirmChanges(window, changes, &proposals);
            else
                ShowRefusal(window, &proposals);
        }
    }
    if (result)
        result->Assign(&proposals);
}

// Returns true with proposals holding the further settings that are required, possibly none, or
// false with the current settings that block the change. False also comes back for a missing
// state, changes or proposals, and proposals is then left as it was.
bool CValidationUtility::CheckConstraints(KeyDefinitions* marked, const KVCache* changes, KVCache* proposals) {
    if (!m_valid || !changes || !proposals)
        return false;
    KVCache* base = m_state->GetCurrent();
    AssociationTree* constraints = m_constraints;
    // With nothing to check against, the changes serve as their own base and the shared empty
    // constraints take the place of the real ones.
    if (!base || !constraints) {
        base = const_cast<KVCache*>(changes);
        constraints = EmptyConstraints();
    }
    ConstraintResolver resolver(base, constraints, marked);
    proposals->Clear();
    KVCache working;
    for (auto it = changes->Begin(); it != changes->End(); ++it) {
        const CKeySetting* change = changes->At(it);
        if (!change)
            continue;
        // The working set starts with the key and option of each change. After the resolver has
        // run, it is read below as the full list of required settings.
        const CKeyOldSetting marker(change->GetKey(), change->GetOptionID());
        working.Set(&marker);
    }
    ConflictSet conflicts;
    const bool resolved = resolver.ResolveChange(&working, &conflicts, 0, TRUE) == 1;
    const CKeySettingsUtility settings(m_state);
    if (resolved) {
        for (auto it = working.Begin(); it != working.End(); ++it) {
            const CKeySetting* required = working.At(it);
            if (!required)
                continue;
            const CKeySetting* change = changes->Find(required->GetKey());
            // What the user chose anyway is no proposal. For the change A=1 and a working set of
            // A=1 and B=2, only B=2 is proposed. Had the resolver moved A to 3, A=3 would be
            // proposed as well.
            if (change && change->GetOptionID() == required->GetOptionID())
                continue;
            // The working entries were started from bare markers, so a setting for the state is
            // made from the required key and option. A key for which none can be made is left out.
            std::unique_ptr<CKeySetting> proposal(settings.CloneWithOption(required->GetKey(), required->GetOptionID()));
            if (proposal)
                proposals->Set(proposal.get());
        }
    } else {
        for (auto node = conflicts.Begin(); node != conflicts.End(); ++node) {
            // The conflict set supplies just the keys. What the user is shown is the setting each
            // one has now, and a key without a current setting is passed over.
            const CKeySetting* blocking = m_state->GetCurrent()->Find(node->first);
            if (blocking)
                proposals->Set(blocking);
        }
    }
    return resolved;
}

std::u16string CValidationUtility::ConfirmationText(const KVCache* proposals) const {
    std::u16string message = Format(kMessageSize, LoadText(IDS_CONFIRM_INTRO, kIntroText).c_str(), u"Driver");
    const std::u16string line = LoadText(IDS_CONFIRM_CHANGE, kChangeText);
    for (auto it = proposals->Begin(); it != proposals->End(); ++it) {
        const CKeySetting* proposal = proposals->At(it);
        if (!proposal)
            continue;
        const SoupSlotID key = proposal->GetKey();
        const CKeySetting* current = m_state->GetCurrent()->Find(key);
        const std::u16string keyText = KeyText(key);
        // A key that has no setting yet shows an empty current option.
        const std::u16string from = current ? OptionText(key, current->GetOptionID()) : std::u16string();
        const std::u16string to = OptionText(key, proposal->GetOptionID());
        const std::u16string text = Format(kMessageSize, line.c_str(), keyText.c_str(), from.c_str(), to.c_str());
        // A line that does not fit is left out whole, but the loop goes on, so a shorter one may
        // still be added. With 8100 characters so far, a line of 100 would make 8200 and is
        // dropped, while one of 80 makes 8180 and fits.
        if (message.size() + text.size() < kMessageSize)
            message += text;
    }
    const std::u16string outro = LoadText(IDS_CONFIRM_OUTRO, kOutroText);
    if (message.size() + outro.size() < kMessageSize)
        message += outro;
    return message;
}

bool CValidationUtility::ConfirmChanges(HWND window, const KVCache* changes, const KVCache* proposals) {
    if (!m_valid)
        return false;
    // Without proposals no box appears and the change counts as accepted.
    bool accepted = true;
    if (proposals && !proposals->IsEmpty()) {
        const std::u16string message = ConfirmationText(proposals);
        const std::u16string title = LoadText(IDS_CONFIRM_TITLE, kTitleText);
        accepted = ShowBox(window, message.c_str(), title.c_str(), MB_OKCANCEL) == IDOK;
    }
    if (accepted) {
        // The proposals are merged after the changes, so for a key in both the resolver's option
        // is the one that stays. When the user cancels, neither is merged and the current settings
        // remain as they were.
        m_state->MergeCurrent(changes);
        if (proposals)
            m_state->MergeCurrent(proposals);
    }
    return accepted;
}

std::u16string CValidationUtility::RefusalText(const KVCache* blocking) const {
    if (!blocking || blocking->IsEmpty())
        return std::u16string();
    if (blocking->Size() == 1) {
        const CKeySetting* setting = blocking->At(blocking->Begin());
        if (!setting)
            return std::u16string();
        const std::u16string key = KeyText(setting->GetKey());
        const std::u16string option = OptionText(setting->GetKey(), setting->GetOptionID());
        // The key text is passed twice because the sentence names the key at its start and again
        // at its end.
        return Format(kMessageSize, kRefusalOne, key.c_str(), option.c_str(), key.c_str());
    }
    std::u16string message = kRefusalHead;
    // The number of settings still to come, this one included, picks the separator. With three
    // settings the first two end in a comma and a new line, and the third, at 1, gets the closing
    // sentence. The loop header counts down, so a skipped setting is counted too.
    size_t left = blocking->Size();
    for (auto it = blocking->Begin(); it != blocking->End(); ++it, --left) {
        const CKeySetting* setting = blocking->At(it);
        if (!setting)
            continue;
        const std::u16string key = KeyText(setting->GetKey());
        const std::u16string option = OptionText(setting->GetKey(), setting->GetOptionID());
        message += Format(kMessageSize, kRefusalLine, key.c_str(), option.c_str());
        message += left > 1 ? kRefusalNext : kRefusalLast;
    }
    // The closing text ends in a new line and a space, which are cut here. If the last setting was
    // skipped, this also removes the comma left after the one before it.
    while (!message.empty() && (message.back() == u' ' || message.back() == u'\n' || message.back() == u','))
        message.pop_back();
    return message;
}

// The box has only an OK button and its answer is not used: a refusal leaves the state's settings
// alone.
void CValidationUtility::ShowRefusal(HWND window, const KVCache* blocking) {
    const std::u16string message = RefusalText(blocking);
    ShowBox(window, message.c_str(), kRefusalTitle, MB_OK);
}
