// The procedures each kind of control gets on a page.
#include "ButtonGroup.h"
#include "EditCommit.h"
#include "driver/ui/controls/ImageControls.h"
#include "OwnerDrawCombo.h"
#include "driver/ui/controls/Subclass.h"

namespace {

// In the order of ControlKind.
const ControlInstaller kInstallers[kControlKinds] = {
    &InstallOwnerDrawCombo, &InstallEditCommit, &InstallRadioButton,
    &InstallCheckBox,       &InstallImageButton, &InstallImageStatic,
};

}  // namespace

ControlInstaller ControlInstallerFor(HWND window) {
    const ControlKind kind = ControlKindFor(window);
    return kind == ControlKind::None ? nullptr : kInstallers[static_cast<int>(kind)];
}

void SubclassControls(SubclassRecord* record) {
    SubclassControlsWith(record, kInstallers);
}
