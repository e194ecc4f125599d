/*
 * Hands the arguments to the application object and returns its run's exit code.
 */
#include "DriverSetupApp.h"
#include "app/frame/FrameArguments.h"

#include <Poco/AutoPtr.h>

int main(int argc, char* argv[])
{
    Poco::AutoPtr<DriverSetupApp> app = new DriverSetupApp;
    app->InitApplication(FrameArguments(argc, argv));
    return app->run();
}
