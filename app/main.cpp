#include "app/frame/FrameArguments.h"
#include "IPPTestApp.h"
#include "RunFailure.h"

#include <Poco/AutoPtr.h>

#include <cstdlib>

int main(int argc, char* argv[])
{
    // Every run makes a Qt application, even the command-line modes; without a display
    // Qt would abort, so a session without one draws off screen.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    Poco::AutoPtr<IPPTestApp> app = new IPPTestApp;
    try {
        app->SafeInit(FrameArguments(argc, argv));
        return app->run();
    } catch (...) {
        // The modes report their own failures; what arrives here kept the application from
        // setting itself up (its configuration files).
        return ReportFailure(app->logger(), RunFailure::kConfiguration, "QMXPrint", std::current_exception());
    }
}
