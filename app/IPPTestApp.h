#pragma once

#include "value/Value.h"

#include <Poco/Util/Application.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CSharedBuffer;
class QTInitializator;
class RPCServer;
class TLSIdentityFiles;
namespace IPP::Client {
class Printer;
}

// The job-status keys given by "/jobstatus=": "JobID", "Printer", "EvtStatusReady", "EvtFileReady".
typedef std::map<std::string, std::string> JobStatusSettings;

// QMXPrint's application: the command line with its options and help, the flags and values the
// options select, and the sequence of modes that one run goes through (job road, RPC server,
// subscriptions, browsing, clean-up of job files). The run's sequence is in IPPTestApp.cpp, the
// options in CommandLineOptions.cpp, and each mode in a file of its own (PrintMode.cpp,
// SubscriptionMode.cpp, BrowseMode.cpp, CleanUpMode.cpp).
class IPPTestApp : public Poco::Util::Application {
public:
    // What the document is.
    enum InputKind { InputUnknown = 0, InputPostScript = 1, InputPCL6 = 2 };
    // Whether the document goes through an interpreter before it is sent.
    enum ConversionMode { ConvertNone = 0, ConvertAuto = 1, ConvertNo = 2, ConvertDo = 3 };

    IPPTestApp();

    // Processes the arguments (args[0] is the program). An option error is reported in one line
    // that names it and points at the help, and leaves the help flag set, so that the run does
    // nothing but the RPC part and ends with the usage code. "--help", "-h" and "-?" are "/help".
    void SafeInit(const std::vector<std::string>& args);

    void HandleHelp(const std::string& name, const std::string& value);
    void DisplayHelp();

    bool HelpFlag() const { return _help; }
    bool AttributesFlag() const { return _attributes; }
    bool ReadCachedCredentialsFlag() const { return _readCachedCredentials; }
    bool KeepEnteredCredentialsFlag() const { return _keepEnteredCredentials; }
    bool BrowseFlag() const { return _browse; }
    bool TxtDisplayFlag() const { return _txtDisplay; }
    bool PrintFlag() const { return _print; }
    bool UIFlag() const { return _ui; }
    bool RPCFlag() const { return _rpc; }
    bool KeepFlag() const { return _keep; }
    const JobStatusSettings& JobStatus() const { return _jobStatusSettings; }
    int Input() const { return _inputKind; }
    int Conversion() const { return _conversionMode; }
    const std::string& BrowseServiceType() const { return _browseServiceType; }
    const std::vector<std::string>& SubscriptionEvents() const { return _subscriptionEvents; }

protected:
    ~IPPTestApp() override;

    void initialize(Poco::Util::Application& self) override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    void handleOption(const std::string& name, const std::string& value) override;
    int main(const std::vector<std::string>& args) override;

    // The modes of one run, in the order main runs them. Each is a step that a test may replace
    // to watch the order and the exit codes. The print mode returns the exit code it leaves. An
    // exception that leaves a step ends the run: its cause is logged and the run leaves 70
    // (RunFailure.h).
    virtual void StartRPCServer();
    virtual void OpenStatusBuffer();
    virtual int RunPrintMode(const std::vector<std::string>& args);
    virtual void RunSubscriptions(const std::vector<std::string>& args);
    virtual void RunBrowseMode();
    virtual void CleanUp(const std::vector<std::string>& args);

private:
    // The usage line of the help and of a run without arguments.
    static constexpr const char* kUsageLine = "[\"IPP printer\"] [\"Document Filepath\"] OPTIONS";

    struct OptionRow;
    // Every option of the command line, in the order the help lists them.
    static const std::vector<OptionRow>& OptionTable();

    void SplitJobSetting(const std::string& value);
    // The direct road of the print mode: the printer argument as URI when it parses as an
    // ipp, ipps, http or https URI with a host (TLS under "/secure=Auto" for ipps and https),
    // else the DNS-SD printer that it names, whatever "/secure" says. False (logged) when no
    // printer was found.
    bool ChoosePrinterDirectly(const std::string& printer, int& secureMode, std::string& printerURI,
                               std::string& printerName);
    // What the print mode has read when it chooses its printer, and what the choice gives back.
    struct PrinterChoice {
        std::string jobName;
        std::string uiFile;
        std::string registryKey;
        int secureMode = 0;
        std::string printerURI;
        std::string printerName;
        std::string userName;
        std::string password;
    };
    // The printer choice road ("/ui"): the user picks the printer in the printer dialog, which
    // offers the stored choice again; the choice is stored, written to the UI file when one is
    // named, and its "sides" goes into the job attributes. False (logged) when the print mode
    // is to be abandoned: the dialog was cancelled or gave no usable choice, or the UI file
    // could not be written.
    bool ChoosePrinterByDialog(PrinterChoice& choice, std::map<std::string, Value>& jobAttributes);
    // Sends the document (the second positional argument) once the job file is ready:
    // converted first when the printer needs it (within the conversion's time limit, ended when
    // the Windows job is deleted), reported as failed when it cannot be. A job without
    // "/job-name" is named after the document's file. Answers the cause of any failure (the
    // conversion, an IPP operation, a job that did not complete), else nothing.
    std::string PrintJobFile(const std::string& printerURI, const std::string& documentPath,
                             std::map<std::string, Value>& operationAttributes,
                             std::map<std::string, Value>& jobAttributes, const std::string& userName);

    std::unique_ptr<QTInitializator> _qt;
    // The printer-selection server of "/rpc=" without "/ui"; its release, the last thing the run
    // does, serves until the server ends itself.
    std::unique_ptr<RPCServer> _rpcServer;
    // Made once per run by the print mode, released at the end of the run.
    std::unique_ptr<IPP::Client::Printer> _printer;
    // Holds the named status buffer for the whole run, so that every status report of the job
    // road finds it by name.
    std::shared_ptr<CSharedBuffer> _statusBuffer;
    // The names of this run's TLS identity files, owned by main.
    std::unique_ptr<TLSIdentityFiles> _identityFiles;
    bool _help = false;
    bool _attributes = false;
    bool _readCachedCredentials = false;
    bool _keepEnteredCredentials = false;
    bool _browse = false;
    bool _txtDisplay = false;
    bool _print = false;
    bool _ui = false;
    bool _rpc = false;
    bool _keep = false;
    // The command line held nothing at all.
    bool _noArguments = false;
    JobStatusSettings _jobStatusSettings;
    int _inputKind = InputUnknown;
    int _conversionMode = ConvertNone;
    std::string _browseServiceType;
    std::vector<std::string> _subscriptionEvents;
};
