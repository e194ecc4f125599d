// The sequence of modes that one run of IPPTestApp goes through and the exit code it leaves,
// with the modes replaced by recorders: which command lines run which modes, in which order.
#include "ipp/ClientException.h"
#include "IPPTestApp.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Exception.h>
#include <Poco/Message.h>
#include <Poco/Net/NetException.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The application's log lines at error level.
class ErrorLines : public Poco::Channel {
public:
    void log(const Poco::Message& message) override
    {
        if (message.getPriority() <= Poco::Message::PRIO_ERROR) {
            lines.push_back(message.getText());
        }
    }
    std::vector<std::string> lines;
};

class RecordingApp : public IPPTestApp {
public:
    explicit RecordingApp(int printExit, std::string failingStep = "", std::function<void()> fault = {})
        : m_printExit(printExit), m_failingStep(std::move(failingStep)), m_fault(std::move(fault))
    {
    }

    std::vector<std::string> steps;
    std::vector<std::string> printArguments;
    Poco::AutoPtr<ErrorLines> errors = new ErrorLines;

protected:
    void StartRPCServer() override { Step("rpc"); }
    void OpenStatusBuffer() override { Step("status"); }
    int RunPrintMode(const std::vector<std::string>& args) override
    {
        Step("print");
        printArguments = args;
        return m_printExit;
    }
    void RunSubscriptions(const std::vector<std::string>&) override { Step("subscriptions"); }
    void RunBrowseMode() override { Step("browse"); }
    void CleanUp(const std::vector<std::string>&) override { Step("clean"); }

private:
    void Step(const std::string& name)
    {
        logger().setChannel(errors);
        steps.push_back(name);
        if (name == m_failingStep) {
            m_fault();
        }
    }

    int m_printExit;
    std::string m_failingStep;
    std::function<void()> m_fault;
};

TEST(ModeSequence, ModesRunInOrderAndLeaveTheirExitCode)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int printExit;  // what the print mode answers when it runs
        std::vector<std::string> steps;
        int exitCode;
    };
    const Case cases[] = {
        {"nothing at all: the usage line alone", {}, 0, {}, 64},
        {"help", {"/help", "printer", "/clean"}, 0, {"status"}, 64},
        {"option error", {"printer", "/copies=0"}, 0, {"status"}, 64},
        {"print option without printer shows the usage", {"/attributes"}, 0, {"status"}, 64},
        {"printer handle made", {"printer", "doc"}, 0, {"status", "print", "subscriptions"}, 0},
        {"no printer handle", {"printer"}, 70, {"status", "print", "subscriptions"}, 70},
        {"subscription is no print", {"printer", "/subscription=job-created"}, 0, {"status", "subscriptions"}, 64},
        {"rpc server before the status buffer", {"/rpc=Endpoint"}, 0, {"rpc", "status", "subscriptions"}, 64},
        {"ui keeps the rpc server out and needs no printer argument", {"/rpc=Endpoint", "/ui"}, 70,
         {"status", "print", "subscriptions"}, 70},
        {"print mode without printer is skipped", {"/printers", "/attributes"}, 0,
         {"status", "subscriptions", "browse"}, 64},
        {"every mode",
         {"printer", "doc", "/printers", "/clean=x", "/rpc=Endpoint"},
         70,
         {"rpc", "status", "print", "subscriptions", "browse", "clean"},
         70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Poco::AutoPtr<RecordingApp> app = new RecordingApp(c.printExit);
        std::vector<std::string> args{"QMXPrint"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        testing::internal::CaptureStdout();
        app->SafeInit(args);
        const int exitCode = app->run();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(app->steps, c.steps);
        EXPECT_EQ(exitCode, c.exitCode);
        if (!app->printArguments.empty()) {
            EXPECT_EQ(app->printArguments.front(), "printer");
        }
    }
}

// An exception that leaves a mode ends the run with 70 and one error line that names the mode and
// states what was caught; the modes after it do not run.
TEST(ModeSequence, ExceptionLeavingAModeEndsTheRunWithItsCause)
{
    const std::vector<std::string> everyMode = {"printer", "doc", "/printers", "/clean=x", "/rpc=Endpoint"};
    struct Case {
        const char* step;
        std::function<void()> fault;
        std::vector<std::string> steps;
        std::string line;
    };
    const Case cases[] = {
        {"print", [] { throw IPP::Client::Exception(0x02, 0x0500, "Connection refused"); }, {"rpc", "status", "print"},
         "The print mode failed: Print-Job: the printer refused the connection (Connection refused)"},
        {"subscriptions", [] { throw Poco::Net::NetException("no route"); },
         {"rpc", "status", "print", "subscriptions"}, "The subscriptions failed: Net Exception: no route"},
        {"clean", [] { throw std::runtime_error("folder vanished"); },
         {"rpc", "status", "print", "subscriptions", "browse", "clean"}, "The clean-up failed: folder vanished"},
        {"rpc", [] { throw 7; }, {"rpc"}, "The RPC server failed: unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        Poco::AutoPtr<RecordingApp> app = new RecordingApp(0, c.step, c.fault);
        std::vector<std::string> args{"QMXPrint"};
        args.insert(args.end(), everyMode.begin(), everyMode.end());
        testing::internal::CaptureStdout();
        app->SafeInit(args);
        const int exitCode = app->run();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(exitCode, 70);
        EXPECT_EQ(app->steps, c.steps);
        EXPECT_EQ(app->errors->lines, std::vector<std::string>{c.line});
    }
}

}  // namespace
