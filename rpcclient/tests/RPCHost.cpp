// rpc_host: a host program outside the printing system, as a real one uses the plug-in: it
// loads the library by file name, finds its one export and asks for a printer choice.
//
//   rpc_host <library> <application path> <job name> <settings JSON>
//
// Writes "result: true|false" and "settings: <text>" to standard output; the exit code is 0
// when a printer was confirmed, 1 when not, 2 when the library or its export is missing.
//
// With RPC_HOST_SCRIPT set, a thread of the host plays the user in the server's printer dialog
// while the choice runs, with messages to the server's windows. Steps, separated by ";":
//   pick=<printer>  wait for the dialog in the host dialog ("<job> - Corvani Mobile") and
//                   select the printer once it is listed
//   print / cancel  press Print (once it can be pressed) or Cancel
//   creds=<u>:<p>   fill the server's "Credentials" dialog (owned by the host dialog) and
//                   press OK once it can be pressed
// Each step writes "script: <step> ok" or "script: <step> failed" to standard error.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "rpcclient/IRPCClient.h"
#include "win32.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPrinterList = 1001;
constexpr int kUserEdit = 1007;
constexpr int kPasswordEdit = 1008;

std::u16string Wide(const std::string& text) {
    std::u16string out;
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0);
    out.resize(size_t(n > 0 ? n : 0));
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), int(text.size()), reinterpret_cast<LPWSTR>(out.data()), n);
    return out;
}
LPCWSTR W(const std::u16string& s) {
    return reinterpret_cast<LPCWSTR>(s.c_str());
}

// Polls `done` until it holds or the time is up.
template <class F>
bool Until(F done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

class Script {
public:
    explicit Script(std::string job) : job_(std::move(job)) {}

    bool Step(const std::string& step) {
        if (step.rfind("pick=", 0) == 0) return Pick(step.substr(5));
        if (step == "print") return Press(IDOK);
        if (step == "cancel") return Press(IDCANCEL);
        if (step.rfind("creds=", 0) == 0) return Credentials(step.substr(6));
        return false;
    }

private:
    // The server's dialog: the child of the host dialog, which it captions.
    bool FindDialog() {
        if (dialog_) return true;
        host_ = W32WaitForWindow(W(Wide(job_ + " - Corvani Mobile")), nullptr, nullptr, 60000);
        if (!host_) return false;
        return Until([&] { return (dialog_ = GetWindow(host_, GW_CHILD)) != nullptr; }, std::chrono::seconds(20));
    }

    bool Pick(const std::string& printer) {
        if (!FindDialog()) return false;
        HWND list = GetDlgItem(dialog_, kPrinterList);
        const std::u16string name = Wide(printer);
        LRESULT at = LB_ERR;
        if (!Until([&] { return (at = SendMessageW(list, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(name.c_str()))) != LB_ERR; },
                   std::chrono::seconds(60)))
            return false;
        return SendMessageW(list, LB_SETCURSEL, WPARAM(at), 0) != LB_ERR;
    }

    bool Press(int id) {
        if (!FindDialog()) return false;
        HWND button = GetDlgItem(dialog_, id);
        if (!button || !Until([&] { return IsWindowEnabled(button) != FALSE; }, std::chrono::seconds(30))) return false;
        // Posted, as a click comes: the server's command may run a modal dialog (the credentials
        // prompt) before it returns, and a sent click would hold the script until that ends.
        return PostMessageW(button, BM_CLICK, 0, 0) != FALSE;
    }

    bool Credentials(const std::string& pair) {
        const size_t colon = pair.find(':');
        if (colon == std::string::npos) return false;
        if (!FindDialog()) return false;
        // The prompt is a dialog of the server's owned by the host dialog (the top-level window
        // of the printer dialog it was raised over).
        HWND box = W32WaitForWindow(W(u"Credentials"), W(u"#32770"), host_, 60000);
        if (!box) return false;
        const std::u16string user = Wide(pair.substr(0, colon)), password = Wide(pair.substr(colon + 1));
        SendMessageW(GetDlgItem(box, kUserEdit), WM_SETTEXT, 0, LPARAM(user.c_str()));
        SendMessageW(GetDlgItem(box, kPasswordEdit), WM_SETTEXT, 0, LPARAM(password.c_str()));
        // OK follows the user name once the server's dialog has read its edits (when it is idle).
        HWND ok = GetDlgItem(box, IDOK);
        if (!ok || !Until([&] { return IsWindowEnabled(ok) != FALSE; }, std::chrono::seconds(30))) return false;
        return PostMessageW(ok, BM_CLICK, 0, 0) != FALSE;
    }

    std::string job_;
    HWND host_ = nullptr;
    HWND dialog_ = nullptr;
};

void RunScript(std::string job, std::string steps) {
    Script script(std::move(job));
    size_t from = 0;
    while (from <= steps.size()) {
        size_t end = steps.find(';', from);
        if (end == std::string::npos) end = steps.size();
        const std::string step = steps.substr(from, end - from);
        from = end + 1;
        if (step.empty()) continue;
        const bool ok = script.Step(step);
        std::fprintf(stderr, "script: %s %s\n", step.c_str(), ok ? "ok" : "failed");
        if (!ok) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <library> <application path> <job name> <settings JSON>\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "rpc_host: %s\n", dlerror());
        return 2;
    }
    auto create = reinterpret_cast<Create_IRPCClient_t>(dlsym(library, "Create_IRPCClient"));
    if (!create) {
        std::fprintf(stderr, "rpc_host: no Create_IRPCClient in %s\n", argv[1]);
        return 2;
    }
    NOXRPCClientLib::IRPCClient* client = create(argv[4]);
    if (!client) return 2;
    std::thread script;
    if (const char* steps = std::getenv("RPC_HOST_SCRIPT"); steps && *steps)
        script = std::thread(RunScript, std::string(argv[3]), std::string(steps));
    const bool chosen = client->ShowPrinterSelectionUI(argv[2], 0, argv[3], argv[4]);
    std::printf("result: %s\nsettings: %s\n", chosen ? "true" : "false", client->GetSettingsText());
    std::fflush(stdout);
    client->Release();
    if (script.joinable()) script.detach();  // a step still waiting has nothing left to do
    std::fflush(stderr);
    std::_Exit(chosen ? 0 : 1);
}
