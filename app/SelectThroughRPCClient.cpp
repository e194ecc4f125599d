#include "SelectThroughRPCClient.h"

#include "AppLogger.h"

#include "PrintSettings.h"
#include "rpcclient/IRPCClient.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/SharedLibrary.h>
#include <Poco/Util/Application.h>

namespace {

std::string ApplicationPath()
{
    try {
        return Poco::Util::Application::instance().config().getString("application.path", "");
    } catch (...) {
        return std::string();
    }
}

}  // namespace

bool SelectThroughRPCClient(const std::string& requestText, const std::string& libraryPath, PrintSettings& settings)
{
    const std::string json = PrintSettings::ToJSON(settings);
    const std::string applicationPath = ApplicationPath();
    std::string path = libraryPath;
    if (path.empty()) {
        path = Poco::Path(applicationPath).setFileName(kDefaultRPCClientLibrary).toString();
    }
    Create_IRPCClient_t create = nullptr;
    try {
        // The library stays loaded for the rest of the run: it may still have work of its own.
        Poco::SharedLibrary library(path);
        if (library.hasSymbol("Create_IRPCClient")) {
            create = reinterpret_cast<Create_IRPCClient_t>(library.getSymbol("Create_IRPCClient"));
        }
    } catch (...) {
        AppLogger().information(Poco::format("Unable to load RPC client DLL module (%s)", path));
        return false;
    }
    if (!create) {
        AppLogger().information("Unable to bind symbol (Create_IRPCClient)");
        return false;
    }
    NOXRPCClientLib::IRPCClient* client = create(json.c_str());
    if (!client) {
        return false;
    }
    bool chosen = false;
    try {
        if (client->ShowPrinterSelectionUI(applicationPath.c_str(), 0, requestText.c_str(), json.c_str())) {
            // The text carries the choice; what never travels in it (the credentials, the
            // secure mode, whether remembering is offered) stays as the command line set it.
            const PrintSettings before = settings;
            const char* text = client->GetSettingsText();
            PrintSettings::FromJSON(text ? text : "", settings);
            settings.userName = before.userName;
            settings.password = before.password;
            settings.secureMode = before.secureMode;
            settings.rememberDisabled = before.rememberDisabled;
            chosen = true;
        }
    } catch (...) {
        chosen = false;
    }
    client->Release();
    return chosen;
}
