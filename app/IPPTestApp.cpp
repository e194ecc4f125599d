#include "IPPTestApp.h"

#include "monitor/CSharedBuffer.h"
#include "app/frame/FrameArguments.h"
#include "platform/utf/Utf.h"
#include "ipp/Client.h"
#include "QTInitializator.h"
#include "RPCServer.h"
#include "RunFailure.h"
#include "TLSIdentity.h"
#include "win32.h"

#include <iostream>

IPPTestApp::IPPTestApp()
{
    setUnixOptions(false);
}

IPPTestApp::~IPPTestApp() = default;

void IPPTestApp::initialize(Poco::Util::Application& self)
{
    loadConfiguration();
    Poco::Util::Application::initialize(self);
}

int IPPTestApp::main(const std::vector<std::string>& framedArgs)
{
    const std::vector<std::string> args = UnframeArguments(framedArgs);
    int exitCode = EXIT_USAGE;
    if (_noArguments) {
        std::cerr << "usage: " << commandName() << " " << kUsageLine << " (/help lists the options)" << std::endl;
        return exitCode;
    }
    // The document is ready only when the port monitor says so for the job on its printer; the
    // event alone names no job to wait for.
    if (!_jobStatusSettings["EvtFileReady"].empty() &&
        (_jobStatusSettings["JobID"].empty() || _jobStatusSettings["Printer"].empty())) {
        return ReportFailure(logger(), RunFailure::kUsage, "The command line",
                             "/jobstatus=EvtFileReady needs /jobstatus=JobID and /jobstatus=Printer "
                             "(/help lists the options)");
    }
    // The two files of the TLS client identity, which the print mode writes: deleted on every
    // way out of main, an escaping exception included.
    struct IdentityScope {
        std::unique_ptr<TLSIdentityFiles>& files;
        ~IdentityScope() { files.reset(); }
    } identityScope{_identityFiles};
    _identityFiles = std::make_unique<TLSIdentityFiles>();

    // The step that runs, for the failure line when one throws.
    const char* step = "The start";
    try {
        _qt = std::make_unique<QTInitializator>(commandName());

        if (!args.empty() && _subscriptionEvents.empty()) {
            _print = true;
        }
        // Printing and subscriptions need a printer; without one the caller gets the usage, unless
        // the run serves RPC (which may choose the printer) or browses.
        if (args.empty() && (_print || !_subscriptionEvents.empty()) && !_browse && !_rpc && !_help) {
            _help = true;
            DisplayHelp();
        }
        if (_rpc && !_ui) {
            step = "The RPC server";
            StartRPCServer();
        }
        step = "The status buffer";
        OpenStatusBuffer();

        if (!_help) {
            if (_print) {
                if (args.empty() && !_ui) {
                    logger().information("No printer given: the print mode is skipped");
                } else {
                    step = "The print mode";
                    exitCode = RunPrintMode(args);
                }
            }
            step = "The subscriptions";
            RunSubscriptions(args);
            if (_browse) {
                step = "The browse mode";
                RunBrowseMode();
            }
            if (config().hasProperty("clean")) {
                step = "The clean-up";
                CleanUp(args);
            }
        }
    } catch (...) {
        exitCode = ReportFailure(logger(), RunFailure::kMode, step, std::current_exception());
    }

    _qt.reset();
    _printer.reset();
    _identityFiles->Remove();
    // The RPC server mode serves until it ends itself, before the status buffer goes.
    _rpcServer.reset();
    _statusBuffer.reset();
    return exitCode;
}

void IPPTestApp::StartRPCServer()
{
    _rpcServer = std::make_unique<RPCServer>(GetModuleHandleW(nullptr), config().getString("rpc", ""));
    // The Print command of a served dialog may log in to its printer, which takes TLS and so
    // this run's client identity; the key is loaded here, before its files go at the run's end.
    if (_rpcServer->Started()) {
        SetUpTLSIdentity(*this, _identityFiles->KeyPath(), _identityFiles->CertificatePath());
    }
}

void IPPTestApp::OpenStatusBuffer()
{
    // The look-up leaves an empty entry behind when the key was not given.
    const std::string& name = _jobStatusSettings["EvtStatusReady"];
    if (name.empty()) {
        return;
    }
    const std::u16string wide = w32utf::Utf8ToUtf16(name);
    _statusBuffer = std::make_shared<CSharedBuffer>(wide.c_str(), nullptr, CSharedBuffer::kDefaultSize);
}
