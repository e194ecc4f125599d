#pragma once

#include <Poco/Util/Application.h>

#include <string>
#include <vector>

namespace sysprogs {
class StagedPackage;
}

// The installer: adds the port monitor and its port, then the driver and the printer from the
// INF (/install), or removes them in the reverse order (/uninstall). Options are written
// "/name=value"; each step's outcome is one information line of the logger, and a failed step's
// detail lines follow it as errors. Exit code: 0 when every step asked for worked (or help was
// asked for), 64 on a usage error (with the help: no action, an option missing or unknown, a
// value that cannot be used), 1 when a step failed.
//
// What root copies into its machine root becomes root's, so an installation first reads and
// checks everything it needs: the INF (a regular file of at most 1 MiB), the model's files and
// the monitor's libraries (each judged as code that root loads, w32package.h), the monitor and
// printer already there. A refusal there changes nothing. An installation that fails after its
// first change undoes what it did, a killed set-up command's work included, and says so only when
// nothing of it is left. A removal removes the libraries that the monitor's installations copied,
// and no other file. Both first clear what killed runs left.
class DriverSetupApp : public Poco::Util::Application {
public:
    DriverSetupApp();

    // Runs the frame's init on the arguments (args[0] is the program); an option error prints
    // the help and makes the run a usage error.
    void InitApplication(const std::vector<std::string>& args);

    void displayHelp();

protected:
    ~DriverSetupApp() override;
    void initialize(Poco::Util::Application& self) override;
    void uninitialize() override;
    void reinitialize(Poco::Util::Application& self) override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    void handleOption(const std::string& name, const std::string& value) override;
    int main(const std::vector<std::string>& args) override;

private:
    void HandleHelp(const std::string& name, const std::string& value);
    // The outcome line of a step, and its detail lines as errors when it failed.
    void Outcome(bool ok, const char* success, const char* failure, const std::vector<std::string>& details,
                 const std::vector<std::string>& notes = {});
    bool Install(const std::string& inf, const std::string& port, const std::string& monitor,
                 const std::string& monitorDll, const std::string& monitorUiDll, const std::string& printer,
                 const std::string& driver);
    bool Uninstall(const std::string& inf, const std::string& port, const std::string& monitor,
                   const std::string& monitorDll, const std::string& monitorUiDll, const std::string& printer,
                   const std::string& driver);
    // The INF read and the model's files judged, then copied from the judged files into *staged
    // for the set-up command: false with the lines that say why.
    // Clears what killed runs left: their staged packages, and their cut copies in the driver
    // folder, the system folder and the INF store (what they put aside put back, or kept with a
    // line that names it).
    void ClearLeftovers();
    bool CheckPackage(const std::string& inf, const std::string& driver, sysprogs::StagedPackage* staged,
                      std::vector<std::string>* refusals);

    bool m_helpRequested = false;
    bool m_install = false;
    bool m_uninstall = false;
    bool m_usageError = false;
};
