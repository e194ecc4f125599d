// The sequence of modes that one run of IPPTestApp goes through and the exit code it leaves,
// with the modes replaced by recorders: which command lines run which modes, in which order.
#include "IPPTestApp.h"

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RecordingApp : public IPPTestApp {
public:
    explicit RecordingApp(int printExit) : m_printExit(printExit) {}

    std::vector<std::string> steps;
    std::vector<std::string> printArguments;

protected:
    void StartRPCServer() override { steps.push_back("rpc"); }
    void OpenStatusBuffer() override { steps.push_back("status"); }
    int RunPrintMode(const std::vector<std::string>& args) override
    {
        steps.push_back("print");
        printArguments = args;
        return m_printExit;
    }
    void RunSubscriptions(const std::vector<std::string>&) override { steps.push_back("subscriptions"); }
    void RunBrowseMode() override { steps.push_back("browse"); }
    void CleanUp(const std::vector<std::string>&) override { steps.push_back("clean"); }

private:
    int m_printExit;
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
        {"nothing to do", {}, 0, {"status", "subscriptions"}, 64},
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

}  // namespace
