#include "app/frame/FrameArguments.h"
#include "FallbackRoot.h"
#include "IPPTestApp.h"
#include "RunFailure.h"

#include <Poco/AutoPtr.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char* argv[])
{
    // Every run makes a Qt application, even the command-line modes; without a display
    // Qt would abort, so a session without one draws off screen.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    // The driver's launch gives a command line whose program name is empty; the application
    // finds its folder and its configuration by that name, so its own image stands in for it.
    std::string self;
    if (argc > 0 && argv[0][0] == '\0') {
        std::error_code error;
        self = std::filesystem::read_symlink("/proc/self/exe", error).string();
        if (!self.empty())
            argv[0] = self.data();
    }

    Poco::AutoPtr<IPPTestApp> app = new IPPTestApp;
    // A machine root that the platform layer would refuse ends the run before anything uses it.
    const std::string refusedRoot = FallbackRootProblem();
    if (!refusedRoot.empty()) {
        return ReportFailure(app->logger(), RunFailure::kConfiguration, "QMXPrint", refusedRoot);
    }
    try {
        app->SafeInit(FrameArguments(argc, argv));
        return app->run();
    } catch (...) {
        // The modes report their own failures; what arrives here kept the application from
        // setting itself up (its configuration files).
        return ReportFailure(app->logger(), RunFailure::kConfiguration, "QMXPrint", std::current_exception());
    }
}
