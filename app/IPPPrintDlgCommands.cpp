// The printer dialog's Print and Cancel commands. Print checks the chosen printer before the
// choice is handed over: ContactPrinter asks it for its attributes and, when it wants
// credentials, prompts with the credentials dialog over the printer dialog. The RPC client's
// host window learns the outcome from a posted WM_COMMAND only; it never waits on us.
#include "IPPPrintDlg.h"

#include "AppLogger.h"
#include "DialogHelpers.h"

#include "UtilityModes.h"
#include "WinCredentialsInterface.h"
#include "win32.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include <string>

namespace {

const char kUnreachableText[] = "The following printer can't be contacted on the network:\n\n%s (%s)";
const char kUnreachableCaption[] = "Unable to connect to Corvani Mobile printer";

// The Print command: the check of the chosen printer, and on success the accepted pair into the
// record and IDOK to the host. On failure the dialog stays as it is, with the record unchanged.
void Print(IPPPrintDlg& printDialog)
{
    PrintSettings& current = printDialog.CurrentSettings();
    HWND dialog = printDialog.GetWindow();
    // The credentials template lies beside the printer dialog's, in the program's own resources.
    WinCredentialsInterface prompt(dialog, printDialog.Instance());

    std::string userName = current.userName;
    std::string password = current.password;
    const std::string uri = current.printerURI;
    const std::string printerName = current.printerName;
    const bool askFirst = current.rememberDisabled ? true : current.reqcreds;
    const int secureMode = current.secureMode == PrintSettings::SecureAuto ? 0
                           : current.secureMode == PrintSettings::SecureNo ? 1
                                                                            : 2;

    // The credentials dialog and the message box run nested loops that deliver further messages
    // to this dialog while its (recursive) lock is held.
    const int result = ContactPrinter(uri, userName, password, &prompt, secureMode, askFirst);
    // One of those messages may have ended the dialog (the RPC server destroys it when its client
    // goes); then there is neither a record to fill nor a window to own a message box.
    const bool dialogGone = IPPPrintDlg::FromWindow(dialog) != &printDialog;
    if (dialogGone) {
        AppLogger().information(Poco::format("Unable to validate user credentials on printer. (%s)", uri));
        return;
    }
    if (result == ProbeAnswered) {
        current.userName = userName;
        current.password = password;
        if (!userName.empty()) {
            current.auth = true;
        }
        printDialog.MarkPrinted();
        PostMessageW(printDialog.ParentWindow(), WM_COMMAND, IDOK, 0);
        return;
    }
    if (result == ProbeNoAnswer) {
        const std::u16string text = Utf8ToDialogText(Poco::format(kUnreachableText, printerName, uri));
        MessageBoxW(dialog, text.c_str(), Utf8ToDialogText(kUnreachableCaption).c_str(), MB_OK);
    }
    AppLogger().information(Poco::format("Unable to validate user credentials on printer. (%s)", uri));
}

}  // namespace

LRESULT IPPPrintDlg::OnCommand(WORD commandId)
{
    switch (commandId) {
    case IDOK:
        Print(*this);
        break;
    case IDCANCEL:
        PostMessageW(ParentWindow(), WM_COMMAND, IDCANCEL, 0);
        break;
    default:
        break;
    }
    return 0;
}
