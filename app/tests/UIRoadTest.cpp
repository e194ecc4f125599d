// The driver's command line takes the printer choice road ("/ui") with an empty printer
// argument: the print mode must get it, not skip it or take the job file for the printer.
#include "app/frame/FrameArguments.h"
#include "IPPTestApp.h"

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

class PrintModeRecorder : public IPPTestApp {
public:
    bool ran = false;
    std::vector<std::string> arguments;

protected:
    int RunPrintMode(const std::vector<std::string>& args) override
    {
        ran = true;
        arguments = args;
        return EXIT_SOFTWARE;
    }
};

TEST(UIRoadCommandLine, EmptyPrinterArgumentOfTheDriverReachesThePrintMode)
{
    std::vector<std::string> command = {"QMXPrint", "", "/tmp/QMX_Printing/job.qmx", "/ui", "/ps", "/registry",
                                        "/jobstatus=JobID:7", "/jobstatus=Printer:QMX Printer"};
    std::vector<char*> argv;
    for (std::string& argument : command) {
        argv.push_back(argument.data());
    }
    Poco::AutoPtr<PrintModeRecorder> app = new PrintModeRecorder;
    app->SafeInit(FrameArguments(static_cast<int>(argv.size()), argv.data()));
    EXPECT_FALSE(app->HelpFlag());
    EXPECT_TRUE(app->UIFlag());
    EXPECT_EQ(app->run(), Poco::Util::Application::EXIT_SOFTWARE);
    EXPECT_TRUE(app->ran);
    ASSERT_EQ(app->arguments.size(), 2u);
    EXPECT_EQ(app->arguments[0], "");
    // handed on relative to the working folder
    EXPECT_EQ(std::filesystem::path(app->arguments[1]).filename(), "job.qmx");
}

}  // namespace
