// QMXPrint's printer choice road ("/ui") end to end, run in this process so that the printer
// dialog can be driven the way a user drives it: the printer is picked in the list when DNS-SD
// shows it, "Remember password" is unticked when the user does not want the password kept, and
// the dialog is accepted with "okay" or left with Escape. The printer is an ippeveprinter
// announced by avahi-publish with the maker's product marker. Run inside scripts/testnet;
// outside it the tests are skipped.
#include "IPPTestApp.h"

#include "../JobTestSpool.h"
#include "tests/support/AvahiPublication.h"
#include "monitor/CSharedBuffer.h"
#include "discovery/DNSServiceRecord.h"
#include "monitor/FileReadyEvent.h"
#include "app/frame/FrameArguments.h"
#include "tests/support/IppEvePrinter.h"
#include "tests/support/OwnTempFolder.h"
#include "JobStatus.h"
#include "monitor/JobStatusMessage.h"
#include "PrintSettings.h"
#include "StoredSettings.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "winuser.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using jobtest::UniqueName;
using jobtest::Wide;
using TestSupport::AvahiPublication;
using TestSupport::IppEvePrinter;

namespace {

// How long the user takes at most: the printer must show up in the list by then.
constexpr auto kDialogLimit = 30s;
// After this the Windows job is deleted, which ends every wait of the job road.
constexpr auto kRunLimit = 150s;
const char* const kDefaultRegistryKey = "HKEY_CURRENT_USER\\Software\\NOX\\IppPrinting";

const char* const kPostScript =
    "%!PS-Adobe-3.0\n"
    "%%Pages: 1\n"
    "%%EndComments\n"
    "/Helvetica findfont 24 scalefont setfont\n"
    "72 700 moveto (QMX choice road) show\n"
    "showpage\n"
    "%%EOF\n";

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The URI under which the dialog hands the published printer over.
std::string PublishedURI(int port)
{
    DNSServiceRecord record;
    record.SetHostAddress("127.0.0.1");
    record.SetPort(static_cast<uint16_t>(port));
    record.SetTXTRecord(std::string("\x0c") + "rp=ipp/print");
    return record.GetURI().toString();
}

// The Windows side of a driver job: the job in the spooler, the status buffer that the port
// monitor reads, and the file-ready event, already set (the job file is complete).
class DriverJob {
public:
    DriverJob()
        : m_statusName(UniqueName("Global\\QMXChoiceStatus")),
          m_eventName(UniqueName("Global\\QMXChoiceFileReady")),
          m_wideStatusName(Wide(m_statusName)),
          m_wideEventName(Wide(m_eventName)),
          m_status(m_wideStatusName.c_str(), nullptr, CSharedBuffer::kDefaultSize),
          m_event(CreateFileReadyEvent(m_wideEventName.c_str()))
    {
        if (m_event) {
            SetEvent(m_event);
        }
    }
    ~DriverJob()
    {
        if (m_event) {
            CloseHandle(m_event);
        }
    }
    DriverJob(const DriverJob&) = delete;
    DriverJob& operator=(const DriverJob&) = delete;

    bool Valid() const { return m_job.Valid() && m_event && m_status.GetSize() > 0; }
    const jobtest::WindowsJob& Job() const { return m_job; }

    std::vector<std::string> Settings() const
    {
        return {"/jobstatus=JobID:" + m_job.IdText(), "/jobstatus=Printer:" + m_job.Printer(),
                "/jobstatus=EvtStatusReady:" + m_statusName, "/jobstatus=EvtFileReady:" + m_eventName};
    }

    // The status text that the port monitor shows now.
    std::string Status()
    {
        const BYTE* bytes = m_status.Snapshot();
        const JobStatusMessage message = JobStatusMessage::Read(bytes, bytes ? m_status.GetSize() : 0);
        return QString::fromUtf16(message.status.data(), static_cast<int>(message.status.size())).toStdString();
    }

private:
    jobtest::WindowsJob m_job;
    std::string m_statusName;
    std::string m_eventName;
    std::u16string m_wideStatusName;
    std::u16string m_wideEventName;
    CSharedBuffer m_status;
    HANDLE m_event;
};

// Deletes the Windows job when a run takes far too long: every wait of the job road then ends.
class Watchdog {
public:
    explicit Watchdog(const jobtest::WindowsJob* job) : m_job(job), m_thread([this] { Run(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_wake.wait_for(lock, kRunLimit, [this] { return m_done; }) && m_job) {
            m_job->Control(JOB_CONTROL_DELETE);
        }
    }

    const jobtest::WindowsJob* m_job;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

class CollectingChannel : public Poco::Channel {
public:
    void log(const Poco::Message& message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text += message.getText() + "\n";
    }
    std::string Text() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

// What the user does in the printer dialog, and what the test saw of it.
struct DialogScript {
    enum Answer { Choose, Cancel };
    Answer answer = Choose;
    // The service to choose.
    std::string printer;
    // The user only accepts: the printer must come up selected by itself (the stored choice).
    bool expectPreselected = false;
    // The user unticks "Remember password".
    bool forget = false;
    // Read while the dialog is up; empty without one.
    DriverJob* job = nullptr;

    bool shown = false;
    bool timedOut = false;
    std::string statusWhileShown;
    std::string waitInputText;
};

// QMXPrint's application with a user in front of its printer dialog: while the print mode runs,
// a timer of the Qt application acts as the script says whenever the dialog is up.
class ScriptedApp : public IPPTestApp {
public:
    ScriptedApp(DialogScript& script, CollectingChannel* channel) : m_script(script), m_channel(channel, true) {}

protected:
    int RunPrintMode(const std::vector<std::string>& args) override
    {
        logger().setChannel(m_channel);
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [this] { Act(); });
        user.start(100);
        return IPPTestApp::RunPrintMode(args);
    }

private:
    void Act()
    {
        if (m_script.timedOut) {
            // The user gives up: whatever is open, message box or dialog, is closed.
            if (QWidget* modal = QApplication::activeModalWidget()) {
                QTest::keyClick(modal, Qt::Key_Escape);
            }
            return;
        }
        QWidget* dialog = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->inherits("QTPrintDlg")) {
                dialog = widget;
            }
        }
        if (!dialog) {
            return;
        }
        if (!m_script.shown) {
            m_script.shown = true;
            m_shownAt = Clock::now();
            m_script.waitInputText = StatusText("drvWaitInput");
            if (m_script.job) {
                m_script.statusWhileShown = m_script.job->Status();
            }
        }
        if (m_script.answer == DialogScript::Cancel) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        if (Clock::now() - m_shownAt > kDialogLimit) {
            m_script.timedOut = true;
            return;
        }
        if (m_accepted) {
            return;
        }
        auto* list = dialog->findChild<QListWidget*>("listWidget");
        auto* okay = dialog->findChild<QPushButton*>("okay");
        const QList<QListWidgetItem*> items =
            list ? list->findItems(QString::fromStdString(m_script.printer), Qt::MatchFixedString)
                 : QList<QListWidgetItem*>();
        if (!okay || items.isEmpty()) {
            return;
        }
        QListWidgetItem* item = items.front();
        if (!item->isSelected()) {
            if (!m_script.expectPreselected) {
                list->scrollToItem(item);
                QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
            }
            return;
        }
        auto* remember = dialog->findChild<QCheckBox*>("rememberPswd");
        if (m_script.forget && remember && remember->isChecked()) {
            QTest::keyClick(remember, Qt::Key_Space);
            return;
        }
        // The dialog takes in the selection at its next refresh; "okay" is enabled then.
        if (okay->isEnabled()) {
            m_accepted = true;
            QTest::mouseClick(okay, Qt::LeftButton);
        }
    }

    DialogScript& m_script;
    Poco::AutoPtr<CollectingChannel> m_channel;
    Clock::time_point m_shownAt;
    bool m_accepted = false;
};

class UIRoadPeer : public testing::Test {
protected:
    void SetUp() override
    {
        if (!TestSupport::InsideTestNetwork()) {
            GTEST_SKIP() << "runs inside scripts/testnet only";
        }
        std::string pattern = (fs::temp_directory_path() / "uiroad.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        // The job working folder in the user's own temporary folder, in which the driver leaves
        // its job files and from which the clean-up deletes them.
        m_jobFolder = TestSupport::OwnTempFolder() / "QMX_Printing";
        fs::create_directories(m_jobFolder);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override
    {
        if (m_folder.empty()) {
            return;
        }
        std::error_code ignored;
        fs::remove_all(m_jobFolder, ignored);
        fs::remove_all(m_folder, ignored);
    }

    std::string WriteJobFile()
    {
        const fs::path path = m_jobFolder / (UniqueName("job") + ".qmx");
        std::ofstream(path, std::ios::binary) << kPostScript;
        return path.string();
    }

    // The driver's command line for a job: an empty printer argument, the job file and the
    // job-status settings.
    static std::vector<std::string> DriverLine(const DriverJob& job, const std::string& jobFile)
    {
        std::vector<std::string> options = {"", jobFile, "/ui", "/ps", "/job-name=Quarterly report", "/registry",
                                            "/clean"};
        const std::vector<std::string> settings = job.Settings();
        options.insert(options.end(), settings.begin(), settings.end());
        return options;
    }

    // One run of QMXPrint's application in this process; its exit code, and its log lines.
    // applicationPath, when given, stands for the program's own path ("application.path").
    static int Run(const std::vector<std::string>& options, DialogScript& script, std::string& log,
                   const std::string& applicationPath = "")
    {
        std::vector<std::string> arguments = {"QMXPrint"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        Poco::AutoPtr<CollectingChannel> channel = new CollectingChannel;
        int exitCode = -1;
        {
            Watchdog watchdog(script.job ? &script.job->Job() : nullptr);
            Poco::AutoPtr<ScriptedApp> app = new ScriptedApp(script, channel);
            app->SafeInit(FrameArguments(static_cast<int>(argv.size()), argv.data()));
            if (!applicationPath.empty()) {
                app->config().setString("application.path", applicationPath);
            }
            exitCode = app->run();
        }
        log = channel->Text();
        return exitCode;
    }

    fs::path m_folder;
    fs::path m_jobFolder;
};

// The driver's job: the user picks the announced printer and accepts; the job file is printed
// on it, the choice is kept in "CurrentSettings" for the next job and the job file is deleted.
// While the dialog is up the port shows that the job waits for the user. A printer whose
// service asks for credentials is printed to over TLS.
TEST_F(UIRoadPeer, DriverJobIsPrintedOnThePrinterTheUserChose)
{
    struct Case {
        const char* what;
        std::vector<std::string> txt;
        bool encrypted;
    };
    const Case cases[] = {
        {"plain printer", {}, false},
        {"printer asking for credentials", {"air=username,password"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IppEvePrinter printer;
        const std::string service = UniqueName("QMX Choice");
        std::vector<std::string> txt = {"rp=ipp/print", "product=(QMX)"};
        txt.insert(txt.end(), c.txt.begin(), c.txt.end());
        AvahiPublication publication(service, printer.Port(), txt);
        ASSERT_TRUE(publication.Established());
        DriverJob job;
        ASSERT_TRUE(job.Valid());
        const std::string jobFile = WriteJobFile();

        DialogScript script;
        script.printer = service;
        script.job = &job;
        std::string log;
        EXPECT_EQ(Run(DriverLine(job, jobFile), script, log), 0) << log;
        EXPECT_TRUE(script.shown);
        EXPECT_FALSE(script.timedOut) << log;
        EXPECT_EQ(script.statusWhileShown, script.waitInputText);
        EXPECT_NE(script.waitInputText, "drvWaitInput");

        EXPECT_EQ(printer.KeptDocumentBytes(1), kPostScript) << log << printer.Log();
        EXPECT_EQ(printer.Log().find("Connection now encrypted") != std::string::npos, c.encrypted);
        EXPECT_FALSE(fs::exists(jobFile));
        PrintSettings stored;
        ASSERT_TRUE(LoadCurrentSettings(kDefaultRegistryKey, stored));
        EXPECT_EQ(stored.printerName, service);
        EXPECT_EQ(stored.printerURI, PublishedURI(printer.Port()));
    }
}

// No printer chosen, the print mode is abandoned with 70 and the later modes still run: the
// job file is deleted all the same. A choice through an RPC client library ("/ui" with "/rpc=")
// whose library does not load stops before any dialog is shown.
TEST_F(UIRoadPeer, ChoiceWithoutAPrinterEndsWith70AndTheJobFileIsStillDeleted)
{
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        bool withJob;
        bool dialog;
        const char* logged;
    };
    const Case cases[] = {
        {"dialog cancelled", {}, true, true, "No printer was chosen in the printer dialog"},
        {"RPC client choice", {"/rpc=QMXChoiceEndpoint"}, true, false,
         "Unable to load RPC client DLL module (QMXChoiceEndpoint)"},
        {"RPC client choice without printer argument", {"/ui", "/rpc=QMXChoiceEndpoint"}, false, false,
         "Unable to load RPC client DLL module (QMXChoiceEndpoint)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriverJob job;
        ASSERT_TRUE(job.Valid());
        const std::string jobFile = WriteJobFile();
        std::vector<std::string> options = c.withJob ? DriverLine(job, jobFile) : std::vector<std::string>();
        options.insert(options.end(), c.extra.begin(), c.extra.end());

        DialogScript script;
        script.answer = DialogScript::Cancel;
        script.job = &job;
        std::string log;
        EXPECT_EQ(Run(options, script, log), 70) << log;
        EXPECT_EQ(script.shown, c.dialog);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(fs::exists(jobFile), !c.withJob);
    }
}

// A printer that asks for no credentials leaves the chosen record without any; the pair the
// user stored for it stays. A user who unticks "Remember password" has the empty pair stored.
// The choice goes into the UI file, and the next run offers it again.
TEST_F(UIRoadPeer, StoredCredentialsFollowTheRememberChoice)
{
    IppEvePrinter printer;
    const std::string service = UniqueName("QMX Credentials");
    AvahiPublication publication(service, printer.Port(), {"rp=ipp/print", "product=(QMX)"});
    ASSERT_TRUE(publication.Established());
    const std::string uri = PublishedURI(printer.Port());
    ASSERT_TRUE(StoreCredentials("alice", "secret", uri));
    const std::string registryKey = "HKEY_CURRENT_USER\\Software\\QMXTest\\" + UniqueName("Choice");
    const fs::path uiFile = m_folder / "settings.json";

    struct Case {
        const char* what;
        bool forget;
        bool preselected;
        const char* userName;
        const char* password;
    };
    const Case cases[] = {
        {"password remembered, printer asked for nothing", false, false, "alice", "secret"},
        {"password not remembered", true, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogScript script;
        script.printer = service;
        script.forget = c.forget;
        script.expectPreselected = c.preselected;
        std::string log;
        EXPECT_EQ(Run({"", "/ui=" + uiFile.string(), "/registry=" + registryKey}, script, log), 0) << log;
        EXPECT_FALSE(script.timedOut) << log;

        const std::string text = ReadFile(uiFile);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        PrintSettings written;
        ASSERT_TRUE(PrintSettings::FromJSON(text, written));
        EXPECT_EQ(written.printerName, service);
        EXPECT_EQ(written.printerURI, uri);
        EXPECT_EQ(written.reqcreds, c.forget);

        std::string userName;
        std::string password;
        EXPECT_TRUE(ReadStoredCredentials(userName, password, uri));
        EXPECT_EQ(userName, c.userName);
        EXPECT_EQ(password, c.password);
    }
}

#ifdef RPC_CLIENT_LIBRARY
// The endpoint the RPC client library has its QMXPrint serve.
const char* const kSelectionEndpoint = "{7B48E7F5-A51D-44aa-90FA-7AA9BE79C979}";

// The process serving the endpoint (its socket's peer), or -1.
pid_t EndpointServer(const std::string& endpoint)
{
    const char* root = std::getenv("W32_ROOT");
    if (!root) {
        return -1;
    }
    const fs::path socketPath = fs::path(root) / "users" / std::to_string(::geteuid()) / "rpc" / endpoint;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.string().size() >= sizeof(address.sun_path)) {
        return -1;
    }
    std::strcpy(address.sun_path, socketPath.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    pid_t pid = -1;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
            pid = credentials.pid;
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return pid;
}

// The user of the Win32 printer dialog that the RPC server shows inside the client library's
// host dialog: once the printer is listed it is selected and Print is pressed.
void ChooseInServerDialog(const std::string& hostCaption, const std::string& printer, bool& pressed)
{
    HWND host = W32WaitForWindow(Wide(hostCaption).c_str(), nullptr, nullptr, 60000);
    if (!host) {
        return;
    }
    const auto end = Clock::now() + kDialogLimit;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        HWND dialog = GetWindow(host, GW_CHILD);
        HWND list = dialog ? GetDlgItem(dialog, 1001) : nullptr;
        if (!list) {
            continue;
        }
        const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
        LRESULT found = LB_ERR;
        for (LRESULT i = 0; i < count && found == LB_ERR; ++i) {
            WCHAR text[256] = {};
            SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(text));
            if (std::u16string(text) == Wide(printer)) {
                found = i;
            }
        }
        if (found == LB_ERR) {
            continue;
        }
        if (SendMessageW(list, LB_GETCURSEL, 0, 0) != found) {
            SendMessageW(list, LB_SETCURSEL, WPARAM(found), 0);
            continue;
        }
        HWND print = GetDlgItem(dialog, IDOK);
        if (print && IsWindowEnabled(print)) {
            pressed = true;
            SendMessageW(print, BM_CLICK, 0, 0);
            return;
        }
    }
}

// "/ui" with "/rpc=<library>": the printer is chosen first in QMXPrint's Win32 dialog, shown by
// a QMXPrint that the library starts as its RPC server, then offered preselected in the Qt
// dialog; the job is printed on it.
TEST_F(UIRoadPeer, ChoiceThroughTheRPCClientLibraryIsOfferedAgainAndPrinted)
{
    IppEvePrinter printer;
    const std::string service = UniqueName("QMX Remote");
    AvahiPublication publication(service, printer.Port(), {"rp=ipp/print", "product=(QMX)"});
    ASSERT_TRUE(publication.Established());
    DriverJob job;
    ASSERT_TRUE(job.Valid());
    const std::string jobFile = WriteJobFile();
    std::vector<std::string> options = DriverLine(job, jobFile);
    options.push_back(std::string("/rpc=") + RPC_CLIENT_LIBRARY);

    bool pressed = false;
    std::thread user([&] { ChooseInServerDialog("Quarterly report - Corvani Mobile", service, pressed); });
    DialogScript script;
    script.printer = service;
    script.expectPreselected = true;
    script.job = &job;
    std::string log;
    const int exitCode = Run(options, script, log, QMXPRINT_PATH);
    user.join();
    const pid_t server = EndpointServer(kSelectionEndpoint);
    if (server > 0) {
        ::kill(server, SIGTERM);
    }
    EXPECT_TRUE(pressed);
    EXPECT_EQ(exitCode, 0) << log;
    EXPECT_TRUE(script.shown);
    EXPECT_FALSE(script.timedOut) << log;
    EXPECT_EQ(printer.KeptDocumentBytes(1), kPostScript) << log << printer.Log();
    PrintSettings stored;
    ASSERT_TRUE(LoadCurrentSettings(kDefaultRegistryKey, stored));
    EXPECT_EQ(stored.printerName, service);
}
#endif

}  // namespace
