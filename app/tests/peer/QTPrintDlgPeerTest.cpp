// The Qt printer dialog against the private test network: services announced with avahi-publish
// that point at an ippeveprinter on loopback, one of them behind a front that wants credentials.
// The dialogs are driven the way a user would, by a timer on the dialog's thread. Run inside
// scripts/testnet; outside it the tests are skipped.
#include "tests/support/AvahiPublication.h"
#include "tests/support/BasicAuthFront.h"
#include "tests/support/IppEvePrinter.h"
#include "QTCredentialsDlg.h"
#include "QTInitializator.h"
#include "QTPrintDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Avahi takes a moment to announce and to withdraw a service.
const int kDiscoveryWait = 25000;

std::string Unique(const std::string& stem)
{
    static int counter = 0;
    return stem + " " + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

std::vector<std::string> Rows(QListWidget* list)
{
    std::vector<std::string> rows;
    for (int row = 0; row < list->count(); ++row) {
        rows.push_back(list->item(row)->text().toStdString());
    }
    return rows;
}

bool Listed(QListWidget* list, const std::string& name)
{
    return !list->findItems(QString::fromStdString(name), Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty();
}

template <typename T>
T* Visible()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible()) {
            return found;
        }
        for (T* child : widget->findChildren<T*>()) {
            if (child->isWindow() && child->isVisible()) {
                return child;
            }
        }
    }
    return nullptr;
}

// Plays the user while a modal dialog runs: calls the step every 20 ms on the dialog's thread.
// Past the time limit every open dialog is rejected, so that no test hangs in a modal loop.
class User {
public:
    explicit User(std::function<void()> step, int limitMs = 60000) : m_step(std::move(step)), m_limit(limitMs)
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_clock.elapsed() > m_limit) {
                timedOut = true;
                while (QDialog* dialog = Visible<QDialog>()) {
                    dialog->reject();
                }
                return;
            }
            m_step();
        });
        m_timer.start(20);
    }
    bool timedOut = false;

private:
    std::function<void()> m_step;
    int m_limit;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

class QTPrintDlgPeer : public testing::Test {
protected:
    void SetUp() override
    {
        if (!TestSupport::InsideTestNetwork()) {
            GTEST_SKIP() << "runs inside scripts/testnet only";
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        m_qt = std::make_unique<QTInitializator>("QMXPrint");
    }
    void TearDown() override { m_qt.reset(); }

    std::unique_ptr<TestSupport::AvahiPublication> Publish(const std::string& name, int port,
                                                           const std::vector<std::string>& txt)
    {
        auto publication = std::make_unique<TestSupport::AvahiPublication>(name, port, txt);
        EXPECT_TRUE(publication->Established()) << name;
        return publication;
    }

    std::unique_ptr<QTInitializator> m_qt;
};

// The list holds the maker's printers only; the stored printer, announced late, is selected
// the moment it shows up and only then can the dialog be accepted; duplex follows the chosen
// printer's TXT "Duplex"; a printer that goes away leaves the list. Leaves a picture of the
// dialog in the build folder.
TEST_F(QTPrintDlgPeer, ListFollowsDiscoveryAndSelectsTheStoredPrinter)
{
    TestSupport::IppEvePrinter printer;
    const int port = printer.Port();
    const std::string office = Unique("QMX Office");
    const std::string lobby = Unique("QMX Lobby");
    const std::string foreign = Unique("Other Maker");
    const std::string plain = Unique("Plain Printer");
    const std::string stored = Unique("QMX Stored");
    auto foreignService = Publish(foreign, port, {"rp=ipp/print", "product=(Other)", "qmxcontroller="});
    auto plainService = Publish(plain, port, {"rp=ipp/print"});
    auto officeService = Publish(office, port, {"rp=ipp/print", "product=(QMX)", "Duplex=T", "note=Second floor",
                                                "air=username,password"});
    auto lobbyService = Publish(lobby, port, {"rp=ipp/print", "qmxcontroller=CX-2", "note=Ground floor"});

    PrintSettings settings;
    settings.printerName = stored;
    std::unique_ptr<QTPrintDlg> dialog(QTPrintDlg::Load());
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->Setup("Quarterly report", "", settings));
    dialog->show();
    auto* list = dialog->findChild<QListWidget*>("listWidget");
    auto* okay = dialog->findChild<QPushButton*>("okay");
    auto* duplex = dialog->findChild<QComboBox*>("duplexSetting");
    auto* available = dialog->findChild<QLabel*>("availablePrinters");

    EXPECT_TRUE(QTest::qWaitFor([&] { return Listed(list, office) && Listed(list, lobby); }, kDiscoveryWait))
        << testing::PrintToString(Rows(list));
    QTest::qWait(1000);
    EXPECT_FALSE(Listed(list, foreign));
    EXPECT_FALSE(Listed(list, plain));
    EXPECT_EQ(available->text(), QObject::tr("drvAvailable"));
    EXPECT_FALSE(okay->isEnabled());
    EXPECT_EQ(dialog->WorkingSettings().printerName, "");

    auto storedService = Publish(stored, port, {"rp=ipp/print", "product=(QMX)", "Duplex=T"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return okay->isEnabled(); }, kDiscoveryWait));
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->text().toStdString(), stored);
    EXPECT_EQ(dialog->WorkingSettings().printerName, stored);
    EXPECT_EQ(dialog->WorkingSettings().printerURI, "http://127.0.0.1:" + std::to_string(port) + "/ipp/print");
    EXPECT_EQ(dialog->WorkingSettings().sides, PrintSettings::TwoSidedLongEdge);
    EXPECT_EQ(duplex->currentIndex(), 1);
    EXPECT_TRUE(duplex->isEnabled());

    // A printer without duplex: nothing to choose.
    list->setCurrentItem(list->findItems(QString::fromStdString(lobby), Qt::MatchExactly).front());
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->WorkingSettings().printerName == lobby; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(dialog->WorkingSettings().sides, PrintSettings::SidesNotSet);
    EXPECT_FALSE(duplex->isEnabled());
    EXPECT_TRUE(okay->isEnabled());

    // The picture shows the printer that wants credentials chosen, with its lock.
    list->setCurrentItem(list->findItems(QString::fromStdString(office), Qt::MatchExactly).front());
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->WorkingSettings().printerName == office; }, 5000));
    QTest::qWait(100);
    EXPECT_TRUE(dialog->grab().save(QTPRINTDLG_PICTURE, "PNG")) << QTPRINTDLG_PICTURE;

    officeService->Stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Listed(list, office); }, kDiscoveryWait));
    EXPECT_TRUE(Listed(list, lobby));
    EXPECT_TRUE(Listed(list, stored));
}

// Accepting contacts the chosen printer and hands the choice back; an unreachable printer
// keeps the dialog open with a message.
TEST_F(QTPrintDlgPeer, AcceptingContactsThePrinter)
{
    TestSupport::IppEvePrinter printer;
    const std::string name = Unique("QMX Accept");
    const std::string gone = Unique("QMX Gone");
    auto service = Publish(name, printer.Port(), {"rp=ipp/print", "product=(QMX)"});
    // Nothing listens on port 1.
    auto goneService = Publish(gone, 1, {"rp=ipp/print", "product=(QMX)"});

    PrintSettings settings;
    settings.printerName = gone;
    settings.copies = 2;
    bool sawMessage = false;
    int step = 0;
    User user([&] {
        auto* dialog = Visible<QTPrintDlg>();
        if (!dialog) {
            return;
        }
        auto* okay = dialog->findChild<QPushButton*>("okay");
        auto* list = dialog->findChild<QListWidget*>("listWidget");
        if (step == 0 && okay->isEnabled()) {
            step = 1;
            QTest::mouseClick(okay, Qt::LeftButton);  // returns after the message box closed
        } else if (step == 1 && Listed(list, name)) {
            list->setCurrentItem(list->findItems(QString::fromStdString(name), Qt::MatchExactly).front());
            step = 2;
        } else if (step == 2 && dialog->WorkingSettings().printerName == name && okay->isEnabled()) {
            step = 3;
            QTest::mouseClick(okay, Qt::LeftButton);
        }
    });
    // The click above runs the message box inside the first timer's call; a second one reads it.
    User messageReader([&] {
        if (auto* box = Visible<QMessageBox>()) {
            sawMessage = box->windowTitle() == QObject::tr("drvUnblConn") &&
                         box->text().contains(QString::fromStdString(gone));
            box->accept();
        }
    });
    EXPECT_TRUE(ShowPrintDialog(settings, "", "Letter"));
    EXPECT_FALSE(user.timedOut);
    EXPECT_TRUE(sawMessage);
    EXPECT_EQ(settings.printerName, name);
    EXPECT_EQ(settings.printerURI, printer.HttpUri());
    EXPECT_EQ(settings.copies, 2);
    EXPECT_FALSE(settings.auth);
    EXPECT_EQ(settings.userName, "");
    EXPECT_NE(printer.Log().find("Get-Printer-Attributes"), std::string::npos) << printer.Log();
}

// A printer that wants credentials brings up the credentials dialog; reached in clear
// ("/secure=No"), the pair entered there is never sent, so the choice ends without a login.
TEST_F(QTPrintDlgPeer, PrinterAskingForCredentialsInClearNeverGetsTheEnteredPair)
{
    TestSupport::IppEvePrinter printer;
    TestSupport::BasicAuthFront front(printer.Port(), "ann", "pw");
    const std::string name = Unique("QMX Locked");
    auto service = Publish(name, front.Port(), {"rp=ipp/print", "product=(QMX)", "air=username,password"});

    PrintSettings settings;
    settings.printerName = name;
    settings.secureMode = PrintSettings::SecureNo;
    settings.reqcreds = true;
    int prompts = 0;
    bool okayClicked = false;
    User user([&] {
        auto* dialog = Visible<QTPrintDlg>();
        if (dialog && !okayClicked && dialog->findChild<QPushButton*>("okay")->isEnabled()) {
            EXPECT_FALSE(dialog->findChild<QCheckBox*>("rememberPswd")->isChecked());
            okayClicked = true;
            QTest::mouseClick(dialog->findChild<QPushButton*>("okay"), Qt::LeftButton);
        }
    });
    // A timer does not fire again while its own call runs, and the click above runs the
    // credentials dialog inside it: a second one answers that dialog.
    User login([&] {
        auto* credentials = Visible<QTCredentialsDlg>();
        if (!credentials) {
            return;
        }
        auto* userName = credentials->findChild<QLineEdit*>("username");
        auto* proceed = credentials->findChild<QPushButton*>("continue_2");
        if (userName->text().isEmpty()) {
            ++prompts;
            EXPECT_FALSE(proceed->isEnabled());
            QTest::keyClicks(userName, "ann");
            QTest::keyClicks(credentials->findChild<QLineEdit*>("password"), "pw");
        } else if (proceed->isEnabled()) {
            QTest::mouseClick(proceed, Qt::LeftButton);
        }
    });
    EXPECT_FALSE(ShowPrintDialog(settings, "", "Letter"));
    EXPECT_FALSE(user.timedOut || login.timedOut);
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(front.Attempts(), std::vector<std::string>({"-"}));
    EXPECT_FALSE(settings.auth);
}

}  // namespace
