// The Qt printer and credentials dialogs without a network: the forms, the checks that keep the
// settings and the controls in step, the printer list fed as the discovery thread feeds it, the
// credentials dialog's button and the queue command. Discovery is pointed at a system bus that
// does not exist, so that nothing is browsed from here.
#include "JobTestSpool.h"
#include "QTCredentialsDlg.h"
#include "QTCredentialsInterface.h"
#include "QTInitializator.h"
#include "QTPrintDlg.h"
#include "RunCommandLine.h"
#include "shellapi.h"
#include "tests/support/RemadeName.h"
#include "win32.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kWait = 5000;

// The raw bytes of a TXT record: each item with its length byte in front.
std::string TXT(const std::vector<std::string>& items)
{
    std::string bytes;
    for (const std::string& item : items) {
        bytes += static_cast<char>(item.size());
        bytes += item;
    }
    return bytes;
}

DNSServiceRecord Service(const std::string& name, const std::vector<std::string>& txt)
{
    return DNSServiceRecord("printer.local", "127.0.0.1", name, "local.", TXT(txt), 631);
}

std::vector<std::string> Rows(QListWidget* list)
{
    std::vector<std::string> rows;
    for (int row = 0; row < list->count(); ++row) {
        rows.push_back(list->item(row)->text().toStdString());
    }
    return rows;
}

class QTPrintDlgTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_savedBus = bus ? std::make_unique<std::string>(bus) : nullptr;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qtprintdlg-test", 1);
        m_qt = std::make_unique<QTInitializator>("QMXPrint");
    }
    void TearDown() override
    {
        m_dialog.reset();
        m_qt.reset();
        if (m_savedBus) {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_savedBus->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }

    QTPrintDlg* Dialog(const std::string& windowsPrinter = "", const PrintSettings& settings = PrintSettings())
    {
        m_dialog.reset(QTPrintDlg::Load());
        if (m_dialog && !m_dialog->Setup("Report.pdf", windowsPrinter, settings)) {
            m_dialog.reset();
        }
        return m_dialog.get();
    }
    template <typename T>
    T* Child(const char* name)
    {
        return m_dialog->findChild<T*>(name);
    }

    std::unique_ptr<std::string> m_savedBus;
    std::unique_ptr<QTInitializator> m_qt;
    std::unique_ptr<QTPrintDlg> m_dialog;
};

TEST_F(QTPrintDlgTest, FormsLoadWithTheirObjects)
{
    ASSERT_NE(Dialog(), nullptr);
    EXPECT_NE(Child<QListWidget>("listWidget"), nullptr);
    ASSERT_NE(Child<QComboBox>("duplexSetting"), nullptr);
    EXPECT_EQ(Child<QComboBox>("duplexSetting")->count(), 2);
    EXPECT_NE(Child<QCheckBox>("rememberPswd"), nullptr);
    EXPECT_NE(Child<QLabel>("availablePrinters"), nullptr);
    ASSERT_NE(Child<QLabel>("printJobsURL"), nullptr);
    EXPECT_EQ(Child<QLabel>("printJobsURL")->textFormat(), Qt::RichText);
    EXPECT_FALSE(Child<QLabel>("printJobsURL")->openExternalLinks());
    ASSERT_NE(Child<QLabel>("label_2"), nullptr);
    EXPECT_TRUE(Child<QLabel>("label_2")->text().endsWith(" " + QObject::tr("drvver")));
    EXPECT_NE(QObject::tr("drvver"), "drvver");
    EXPECT_NE(Child<QPushButton>("okay"), nullptr);
    EXPECT_EQ(m_dialog->windowTitle(), "Report.pdf - Corvani Mobile");
    EXPECT_FALSE(QPixmap(":/lock_white.png").isNull());
    // Discovery could not start here: the label says so and no printer can be chosen.
    EXPECT_EQ(m_dialog->PrinterCount(), -1);
    EXPECT_EQ(Child<QLabel>("availablePrinters")->text(), QObject::tr("drvBonjErr"));
    EXPECT_FALSE(Child<QPushButton>("okay")->isEnabled());

    std::unique_ptr<QTCredentialsDlg> credentials(QTCredentialsDlg::Load(m_dialog.get()));
    ASSERT_NE(credentials, nullptr);
    EXPECT_EQ(credentials->parent(), m_dialog.get());
    EXPECT_NE(credentials->findChild<QLineEdit*>("username"), nullptr);
    ASSERT_NE(credentials->findChild<QLineEdit*>("password"), nullptr);
    EXPECT_EQ(credentials->findChild<QLineEdit*>("password")->echoMode(), QLineEdit::Password);
    EXPECT_NE(credentials->findChild<QPushButton*>("continue_2"), nullptr);
}

// Duplex follows the chosen printer's TXT "Duplex", copies stay within 1..999, and the duplex
// box shows and allows what the settings say.
TEST_F(QTPrintDlgTest, SettingsAreNormalisedAndWrittenToTheControls)
{
    struct Case {
        bool duplexPrinter;
        int sides;
        int copies;
        int expectedSides;
        int expectedCopies;
    };
    const Case cases[] = {
        {false, PrintSettings::SidesNotSet, 0, PrintSettings::SidesNotSet, 1},
        {false, PrintSettings::TwoSidedLongEdge, 1000, PrintSettings::SidesNotSet, 999},
        {true, PrintSettings::SidesNotSet, 1, PrintSettings::TwoSidedLongEdge, 1},
        {true, PrintSettings::OneSided, 999, PrintSettings::OneSided, 999},
        {true, PrintSettings::TwoSidedLongEdge, -5, PrintSettings::TwoSidedLongEdge, 1},
    };
    ASSERT_NE(Dialog(), nullptr);
    QComboBox* duplex = Child<QComboBox>("duplexSetting");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "duplex " << c.duplexPrinter << " sides " << c.sides << " copies " << c.copies);
        PrintSettings& working = m_dialog->WorkingSettings();
        working.serviceRecord = Service("Office", c.duplexPrinter ? std::vector<std::string>{"Duplex=T"}
                                                                  : std::vector<std::string>{"Duplex=F"});
        working.sides = c.sides;
        working.copies = c.copies;
        m_dialog->NormaliseSettings();
        m_dialog->WriteControls();
        m_dialog->RefreshLabels();
        EXPECT_EQ(working.sides, c.expectedSides);
        EXPECT_EQ(working.copies, c.expectedCopies);
        EXPECT_EQ(duplex->currentIndex(), c.expectedSides == PrintSettings::TwoSidedLongEdge ? 1 : 0);
        EXPECT_EQ(duplex->isEnabled(), c.expectedSides != PrintSettings::SidesNotSet);
    }

    // The user's one-sided choice on a duplex printer stays through the next checks.
    duplex->setCurrentIndex(0);
    m_dialog->ReadControls();
    m_dialog->NormaliseSettings();
    m_dialog->WriteControls();
    EXPECT_EQ(m_dialog->WorkingSettings().sides, PrintSettings::OneSided);
    EXPECT_EQ(duplex->currentIndex(), 0);
}

TEST_F(QTPrintDlgTest, RememberBoxFollowsTheSettingsUnlessRememberingIsDisabled)
{
    PrintSettings settings;
    settings.reqcreds = false;
    ASSERT_NE(Dialog("", settings), nullptr);
    QCheckBox* remember = Child<QCheckBox>("rememberPswd");
    EXPECT_TRUE(remember->isChecked());
    EXPECT_TRUE(remember->isEnabled());
    remember->setChecked(false);
    m_dialog->ReadControls();
    EXPECT_TRUE(m_dialog->WorkingSettings().reqcreds);

    settings.rememberDisabled = true;
    ASSERT_NE(Dialog("", settings), nullptr);
    remember = Child<QCheckBox>("rememberPswd");
    EXPECT_FALSE(remember->isChecked());
    EXPECT_FALSE(remember->isEnabled());
    m_dialog->WorkingSettings().reqcreds = false;
    m_dialog->WriteControls();
    EXPECT_FALSE(remember->isChecked());
    EXPECT_FALSE(remember->isEnabled());
}

// The queue link: nothing without jobs, the one-job text for one, the count in the text for more.
TEST_F(QTPrintDlgTest, QueueLinkFollowsTheJobCount)
{
    ASSERT_NE(Dialog("Office Queue"), nullptr);
    const std::string command = m_dialog->QueueCommand();
    ASSERT_FALSE(command.empty());
    const QString href = QString::fromStdString(command).toHtmlEscaped();
    QLabel* link = Child<QLabel>("printJobsURL");
    struct Case {
        int jobs;
        QString text;
    };
    const Case cases[] = {
        {0, ""},
        {1, "<a href=\"" + href + "\">" + QObject::tr("drvSeeThisJob") + "</a>"},
        {3, "<a href=\"" + href + "\">" + QObject::tr("drvSeeAllJob").arg(3) + "</a>"},
        {0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jobs);
        m_dialog->OnPrinterChange(c.jobs);
        m_dialog->RefreshLabels();
        EXPECT_EQ(link->text(), c.text);
    }
    EXPECT_NE(QObject::tr("drvSeeAllJob").arg(3).indexOf("3"), -1);

    // A name that cannot be quoted gets no command, so no link whatever the count.
    ASSERT_NE(Dialog("Office \"Queue\""), nullptr);
    EXPECT_TRUE(m_dialog->QueueCommand().empty());
    m_dialog->OnPrinterChange(2);
    m_dialog->RefreshLabels();
    EXPECT_EQ(Child<QLabel>("printJobsURL")->text(), "");
}

// The link follows the Windows printer's queue as jobs come and go.
TEST_F(QTPrintDlgTest, QueueLinkFollowsTheWindowsQueue)
{
    const std::string name = jobtest::UniqueName("Dialog Queue");
    const std::u16string wide = jobtest::Wide(name);
    ASSERT_TRUE(W32SpoolAddPrinter(wide.c_str(), u"CorvaniMobile:", u"QMX Driver"));
    const DWORD first = W32SpoolAddJob(wide.c_str(), u"One", nullptr);
    const DWORD second = W32SpoolAddJob(wide.c_str(), u"Two", nullptr);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);

    ASSERT_NE(Dialog(name), nullptr);
    QLabel* link = Child<QLabel>("printJobsURL");
    auto shows = [&](const QString& text) {
        return QTest::qWaitFor([&] { return link->text().endsWith(">" + text + "</a>"); }, kWait);
    };
    EXPECT_TRUE(shows(QObject::tr("drvSeeAllJob").arg(2))) << link->text().toStdString();
    ASSERT_NE(W32SpoolAddJob(wide.c_str(), u"Three", nullptr), 0u);
    EXPECT_TRUE(shows(QObject::tr("drvSeeAllJob").arg(3))) << link->text().toStdString();
    ASSERT_TRUE(W32SpoolRemoveJob(first));
    ASSERT_TRUE(W32SpoolRemoveJob(second));
    EXPECT_TRUE(shows(QObject::tr("drvSeeThisJob"))) << link->text().toStdString();
}

// The queue command starts our viewer by its full path, and splits back into exactly the
// printer's name by the command-line rules.
TEST_F(QTPrintDlgTest, QueueCommandQuotesTheNameOrRefusesIt)
{
    struct Case {
        const char* folder;
        const char* printer;
        const char* command;
    };
    const Case cases[] = {
        {"/opt/qmx", "Office Printer", "\"/opt/qmx/w32printui\" /o /n \"Office Printer\""},
        {"/opt/my apps/", "HP", "\"/opt/my apps/w32printui\" /o /n \"HP\""},
        {"/opt/qmx", "Share\\", "\"/opt/qmx/w32printui\" /o /n \"Share\\\\\""},
        {"/opt/qmx", "Office \"A\" /x", ""},
        {"/opt/qmx", "\"", ""},
        {"/opt/\"odd", "Office", ""},
        {"/opt/qmx", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        const std::string command = QTPrintDlg::MakeQueueCommand(c.folder, c.printer);
        EXPECT_EQ(command, c.command);
        if (command.empty()) {
            continue;
        }
        const std::u16string wide = QString::fromStdString(command).toStdU16String();
        int count = 0;
        LPWSTR* argv = CommandLineToArgvW(wide.c_str(), &count);
        ASSERT_NE(argv, nullptr);
        ASSERT_EQ(count, 4);
        EXPECT_TRUE(QString::fromUtf16(argv[0]).endsWith("/w32printui"));
        EXPECT_EQ(QString::fromUtf16(argv[1]), "/o");
        EXPECT_EQ(QString::fromUtf16(argv[3]).toStdString(), c.printer);
        LocalFree(argv);
    }
}

// The queue lister beside a program whose folder has gone, and that another user made again with
// her program at the lister's name: the queue command starts nothing of hers, and the judge's line
// names it.
TEST(QueueCommand, HerListerAtTheNameIsNotStarted)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: her folder and program";
    }
    TestSupport::RemadeName lister("build/app/w32printui", "/bin/true");
    ASSERT_TRUE(lister.Made());
    ASSERT_TRUE(lister.Remake());
    const std::string folder = lister.Name().substr(0, lister.Name().rfind('/'));
    const std::u16string command =
        QString::fromStdString(QTPrintDlg::MakeQueueCommand(folder, "Office")).toStdU16String();
    testing::internal::CaptureStderr();
    RunCommandLine(command.c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lister.OneRefusal(said));
    EXPECT_FALSE(lister.Ran());
}

// Services arrive from another thread as discovery delivers them: only the maker's printers are
// listed, a name is listed once whatever its letter case, and a removal takes every item of
// the name away.
TEST_F(QTPrintDlgTest, ListTakesTheMakersPrintersOnceAndDropsRemovedOnes)
{
    ASSERT_NE(Dialog(), nullptr);
    QListWidget* list = Child<QListWidget>("listWidget");
    std::thread discovery([this] {
        m_dialog->QueueServiceAdded(Service("Office", {"product=(QMX)", "note=Second floor", "air=username,password"}));
        m_dialog->QueueServiceAdded(Service("Lobby", {"qmxcontroller=7"}));
        m_dialog->QueueServiceAdded(Service("Foreign", {"product=(Other)", "note=elsewhere"}));
        m_dialog->QueueServiceAdded(Service("Empty family", {"qmxcontroller="}));
        m_dialog->QueueServiceAdded(Service("No TXT", {}));
        m_dialog->QueueServiceAdded(Service("OFFICE", {"product=(QMX)"}));
    });
    discovery.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->count() >= 2; }, kWait));
    QTest::qWait(50);
    EXPECT_EQ(Rows(list), std::vector<std::string>({"Office", "Lobby"}));
    EXPECT_EQ(list->item(0)->data(Qt::UserRole).toString(), "Second floor");
    EXPECT_FALSE(list->item(0)->data(Qt::DecorationRole).value<QPixmap>().isNull());
    EXPECT_TRUE(list->item(1)->data(Qt::DecorationRole).isNull());
    EXPECT_EQ(m_dialog->PrinterCount(), -1);  // discovery never started: stays failed

    std::thread removal([this] {
        m_dialog->QueueServiceRemoved("office");
        m_dialog->QueueServiceRemoved("");
    });
    removal.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->count() == 1; }, kWait));
    EXPECT_EQ(Rows(list), std::vector<std::string>({"Lobby"}));
}

// The pending printer becomes the current item the moment it is listed.
TEST_F(QTPrintDlgTest, PendingPrinterIsMadeCurrentWhenListed)
{
    PrintSettings settings;
    settings.printerName = "Office";
    ASSERT_NE(Dialog("", settings), nullptr);
    QListWidget* list = Child<QListWidget>("listWidget");
    EXPECT_EQ(m_dialog->WorkingSettings().printerName, "");
    EXPECT_EQ(m_dialog->PendingSettings().printerName, "Office");
    m_dialog->AddPrinter(Service("Lobby", {"product=(QMX)"}));
    EXPECT_EQ(list->currentItem(), nullptr);
    m_dialog->AddPrinter(Service("Office", {"product=(QMX)"}));
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->text(), "Office");
    EXPECT_EQ(m_dialog->PendingSettings().printerName, "");
}

// "continue_2" is available only with a user name; the dialog hands back what was typed.
TEST_F(QTPrintDlgTest, CredentialsDialogNeedsAUserNameAndReturnsTheEnteredPair)
{
    ASSERT_NE(Dialog(), nullptr);
    bool sawDisabled = false;
    bool sawEnabled = false;
    bool timedOut = false;
    QTimer driver;
    int step = 0;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* credentials = m_dialog->findChild<QTCredentialsDlg*>();
        if (!credentials || !credentials->isVisible()) {
            return;
        }
        if (clock.elapsed() > 3 * kWait) {
            timedOut = true;
            credentials->reject();
            return;
        }
        auto* user = credentials->findChild<QLineEdit*>("username");
        auto* password = credentials->findChild<QLineEdit*>("password");
        auto* proceed = credentials->findChild<QPushButton*>("continue_2");
        if (step == 0) {
            sawDisabled = !proceed->isEnabled();
            QTest::keyClicks(password, "secret");
            step = 1;
        } else if (step == 1 && !proceed->isEnabled()) {
            QTest::keyClicks(user, "ann");
            step = 2;
        } else if (step == 2 && proceed->isEnabled()) {
            sawEnabled = true;
            QTest::mouseClick(proceed, Qt::LeftButton);
            step = 3;
        }
    });
    driver.start(20);
    std::pair<std::string, std::string> credentials{"ignored", "ignored"};
    QTCredentialsInterface prompt(m_dialog.get());
    const bool accepted = prompt.Prompt(credentials);
    driver.stop();
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(sawDisabled);
    EXPECT_TRUE(sawEnabled);
    EXPECT_EQ(credentials, std::make_pair(std::string("ann"), std::string("secret")));
    EXPECT_EQ(m_dialog->findChild<QTCredentialsDlg*>(), nullptr);
}

}  // namespace
