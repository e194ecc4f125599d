#include "IPPTestApp.h"

#include "discovery/DNSBrowser.h"
#include "discovery/DNSInterrogator.h"
#include "IPPAppUpdater.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Waits for one key press on the console, unbuffered and without echo. Standard input that is
// not a terminal (a pipe) gives its next byte; its end counts as a key press, since nothing
// could press one any more.
void WaitForKeyPress()
{
    termios saved{};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    char key = 0;
    while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
}

}  // namespace

void IPPTestApp::RunBrowseMode()
{
    // The updater outlives the interrogator, whose thread calls it until it is joined.
    IPPAppUpdater updater(_txtDisplay);
    {
        DNSInterrogator interrogator;
        const std::string type = _browseServiceType.empty() ? "_ipp._tcp." : _browseServiceType;
        auto* browser = new DNSBrowser(&interrogator, type, "", &updater);
        if (!interrogator.AddRequest(browser)) {
            delete browser;
        }
        WaitForKeyPress();
        interrogator.Stop();
    }
}
