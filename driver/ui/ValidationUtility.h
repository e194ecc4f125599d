// Checking a change of settings against the PPD's constraints, and asking the user to accept the
// further changes that the constraints require.
#pragma once

#include "driver/framework/DrvState.h"
#include "win32.h"

#include <string>

// A utility over a driver state: valid when a state was given.
class CDrvStateUtility {
public:
    explicit CDrvStateUtility(CDrvState* state);
    virtual ~CDrvStateUtility() = default;

    CDrvStateUtility(const CDrvStateUtility&) = delete;
    CDrvStateUtility& operator=(const CDrvStateUtility&) = delete;

    bool IsValid() const { return m_valid; }

protected:
    bool m_valid = false;
    CDrvState* m_state = nullptr;
    CBaseSoup* m_soup = nullptr;
};

// What a property page calls when the user changes settings. The messages come from the string
// table of the given module (the plug-in's own when none is given) in the given language, else
// from the built-in English texts.
class CValidationUtility : public CDrvStateUtility {
public:
    CValidationUtility(CDrvState* state, KeyDefinitions* definitions, AssociationTree* constraints, HMODULE module,
                       WORD language = 0x0409);
    ~CValidationUtility() override = default;

    // Checks changes and merges what the user accepts into the state's current settings. result
    // receives the settings that the check proposed, or those that block the change.
    void Validate(KVCache* result, const KVCache* changes, HWND window);

    // The parts of Validate.
    bool CheckConstraints(KeyDefinitions* marked, const KVCache* changes, KVCache* proposals);
    // True when the user accepted (or there was nothing to ask); then the changes and the
    // proposals were merged.
    bool ConfirmChanges(HWND window, const KVCache* changes, const KVCache* proposals);
    void ShowRefusal(HWND window, const KVCache* blocking);

    // The texts that the two boxes show.
    std::u16string ConfirmationText(const KVCache* proposals) const;
    std::u16string RefusalText(const KVCache* blocking) const;

private:
    std::u16string LoadText(UINT id, const WCHAR* fallback) const;
    std::u16string KeyText(SoupSlotID key) const;
    std::u16string OptionText(SoupSlotID key, SoupSlotID option) const;

    AssociationTree* m_constraints;
    KeyDefinitions* m_definitions;
    HMODULE m_module;
    WORD m_language;
};

// How the check shows its boxes: MessageBoxW, unless a test puts a recorder in its place (null
// puts MessageBoxW back).
using ValidationMessageBox = int (*)(HWND window, const WCHAR* text, const WCHAR* title, UINT type);
void SetValidationMessageBox(ValidationMessageBox show);

// The plug-in's own module, as its entry stored it; null before.
HMODULE GetPlugInModule();
void SetPlugInModule(HMODULE module);
