#include "QTPrintDlg.h"

#include "AppLogger.h"

#include "discovery/DNSMakerMarks.h"
#include "platform/cmdline/QuoteArgument.h"
#include "platform/utf/Utf.h"
#include "ListDelegate.h"
#include "MyLoader.h"
#include "QTCredentialsInterface.h"
#include "QTDialogSupport.h"
#include "UtilityModes.h"
#include "WinPrinterUpdater.h"
#include "win32.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimerEvent>

#include <Poco/Format.h>
#include <Poco/Logger.h>

Poco::Mutex QTPrintDlgMutex;

namespace {

const char* const kPrintForm = ":/QTPrintDlg.ui";
const char* const kLockPicture = ":/lock_white.png";
const char* const kQueueProgram = "w32printui";
const int kTimerInterval = 5000;
// Longest command line that the queue link starts, in UTF-16 units.
const int kMaxCommandLength = 260;

QString Tr(const char* key)
{
    return QObject::tr(key);
}

// Sets a label's text only when it differs: every change repaints, and every repaint wakes the
// dialog's check again.
void SetLabelText(QLabel* label, const QString& text)
{
    if (label && label->text() != text) {
        label->setText(text);
    }
}

}  // namespace

QTPrintDlg::QTPrintDlg(QWidget* parent) : QDialog(parent), m_monitor(std::make_unique<DNSMonitor>(&m_updater))
{
    installEventFilter(this);
}

QTPrintDlg::~QTPrintDlg()
{
    m_queueWatch.reset();
    if (QListWidget* list = List()) {
        list->setItemDelegate(nullptr);
    }
    delete m_delegate;
    m_delegate = nullptr;
    m_monitor.reset();
}

QTPrintDlg* QTPrintDlg::Load()
{
    if (!RegisterResources()) {
        return nullptr;
    }
    MyLoader loader;
    QWidget* widget = LoadForm(loader, kPrintForm, nullptr);
    QTPrintDlg* dialog = qobject_cast<QTPrintDlg*>(widget);
    if (!dialog) {
        delete widget;
    }
    return dialog;
}

QListWidget* QTPrintDlg::List() const
{
    return findChild<QListWidget*>("listWidget");
}

std::string QTPrintDlg::MakeQueueCommand(const std::string& programFolder, const std::string& printerName)
{
    // The command line is split by the Windows rules: a quote inside either text would end its
    // argument early and let the rest become further arguments.
    if (printerName.empty() || printerName.find('"') != std::string::npos ||
        programFolder.find('"') != std::string::npos) {
        return std::string();
    }
    std::string program = programFolder;
    if (!program.empty() && program.back() != '/') {
        program += '/';
    }
    program += kQueueProgram;
    return w32cmdline::QuoteProgramName(program, w32cmdline::Quoting::kAlways) + " /o /n " +
           w32cmdline::QuoteArgument(printerName, w32cmdline::Quoting::kAlways);
}

bool QTPrintDlg::Setup(const std::string& jobName, const std::string& windowsPrinterName,
                       const PrintSettings& settings)
{
    m_delegate = new ListDelegate;
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::CustomizeWindowHint |
                   Qt::WindowStaysOnTopHint);
    if (!jobName.empty()) {
        setWindowTitle(QString("%1 - Corvani Mobile").arg(QString::fromStdString(jobName)));
    }
    m_pending = settings;
    m_working = settings;
    m_working.printerName.clear();

    m_lock = QPixmap(kLockPicture);
    QListWidget* list = List();
    if (!list) {
        delete m_delegate;
        m_delegate = nullptr;
        return false;
    }
    list->setItemDelegate(m_delegate);

    if (!windowsPrinterName.empty()) {
        m_queueCommand = MakeQueueCommand(QCoreApplication::applicationDirPath().toStdString(), windowsPrinterName);
        if (QLabel* link = findChild<QLabel*>("printJobsURL")) {
            connect(link, SIGNAL(linkActivated(const QString&)), this, SLOT(PrintJobURL(const QString&)));
        }
        // A refused name has no link to show, so there is nothing to watch for.
        if (!m_queueCommand.empty() && !m_queueWatch) {
            m_queueWatch = std::make_unique<WinPrinterUpdater>(windowsPrinterName, &QTPrintDlg::PrinterChanged, this);
        }
    }

    if (QLabel* version = findChild<QLabel*>("label_2")) {
        version->setText(version->text() + " " + Tr("drvver"));
    }
    if (m_working.rememberDisabled) {
        if (QCheckBox* remember = findChild<QCheckBox*>("rememberPswd")) {
            remember->setChecked(false);
            remember->setEnabled(false);
        }
    }
    if (!m_monitor->StartBrowse("_ipp._tcp.")) {
        m_printerCount = -1;
    }
    NormaliseSettings();
    WriteControls();
    RefreshLabels();
    m_topmostTimer = startTimer(kTimerInterval);
    m_healthTimer = startTimer(kTimerInterval);
    return true;
}

void QTPrintDlg::Wake()
{
    QCoreApplication::postEvent(this, new QEvent(QEvent::None));
}

void QTPrintDlg::QueueServiceAdded(const DNSServiceRecord& record)
{
    {
        Poco::Mutex::ScopedLock lock(QTPrintDlgMutex);
        m_updates.push_back(PrinterUpdate{PrinterUpdate::Added, record});
    }
    Wake();
}

void QTPrintDlg::QueueServiceRemoved(const std::string& serviceName)
{
    if (serviceName.empty()) {
        return;
    }
    {
        Poco::Mutex::ScopedLock lock(QTPrintDlgMutex);
        PrinterUpdate update;
        update.kind = PrinterUpdate::Removed;
        update.record.SetServiceName(serviceName);
        m_updates.push_back(update);
    }
    Wake();
}

void QTPrintDlg::PrinterChanged(void* user, int32_t jobCount)
{
    static_cast<QTPrintDlg*>(user)->OnPrinterChange(jobCount);
}

void QTPrintDlg::OnPrinterChange(int32_t jobCount)
{
    bool changed = false;
    {
        Poco::Mutex::ScopedLock lock(QTPrintDlgMutex);
        if (jobCount != m_queueJobCount) {
            m_queueJobCount = jobCount;
            changed = true;
        }
    }
    if (changed) {
        Wake();
    }
}

bool QTPrintDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && m_checkTimer == 0) {
        m_checkTimer = startTimer(0);
        Trace(QString("New Timer ID: %1 %2 %3").arg(m_checkTimer).arg(EventClassName(event)).arg(int(event->type())));
    }
    return QDialog::eventFilter(watched, event);
}

void QTPrintDlg::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    Trace(QString("Old Timer ID: %1").arg(id));
    killTimer(id);
    if (id == m_checkTimer) {
        m_checkTimer = 0;
        ReadControls();
        NormaliseSettings();
        WriteControls();
        RefreshLabels();
    } else if (id == m_topmostTimer) {
        m_topmostTimer = 0;
        // On top only for the first seconds, so that it is seen but does not cover other work.
        if (windowFlags() & Qt::WindowStaysOnTopHint) {
            const bool visible = isVisible();
            setWindowFlag(Qt::WindowStaysOnTopHint, false);
            if (visible) {
                show();
            }
        }
    } else if (id == m_healthTimer) {
        m_healthTimer = 0;
        if (!m_monitor->IsBrowsing()) {
            if (!m_monitor->StartBrowse("_ipp._tcp.")) {
                m_printerCount = -1;
            } else if (m_printerCount < 0) {
                m_printerCount = 0;
            }
        }
        m_healthTimer = startTimer(kTimerInterval);
    }
}

void QTPrintDlg::ReadControls()
{
    QListWidget* list = List();
    const int rows = list ? list->count() : 0;
    QComboBox* duplex = findChild<QComboBox*>("duplexSetting");
    const int duplexIndex = duplex ? duplex->currentIndex() : 0;
    QCheckBox* remember = findChild<QCheckBox*>("rememberPswd");
    const bool rememberPassword = remember && remember->isChecked();

    ApplyQueuedUpdates();

    std::string selected;
    bool anySelected = false;
    if (list) {
        QListWidgetItem* current = list->currentItem();
        if (current && current->isSelected()) {
            anySelected = true;
            selected = current->text().toStdString();
        }
    }
    if (!selected.empty() && selected != m_working.printerName) {
        DNSServiceRecord record;
        if (m_monitor->Lookup(selected, record)) {
            m_working.printerName = selected;
            m_working.serviceRecord = record;
            m_working.printerURI = record.GetURI().toString();
        }
    } else if (!anySelected && !m_working.printerName.empty()) {
        m_pending.printerName = m_working.printerName;
        m_working.printerName.clear();
    }

    if (m_printerCount >= 0) {
        m_printerCount = rows;
    }
    if (m_working.sides != PrintSettings::SidesNotSet) {
        m_working.sides = duplexIndex != 0 ? PrintSettings::TwoSidedLongEdge : PrintSettings::OneSided;
    }
    m_working.reqcreds = !rememberPassword;
}

void QTPrintDlg::ApplyQueuedUpdates()
{
    Poco::Mutex::ScopedLock lock(QTPrintDlgMutex);
    for (const PrinterUpdate& update : m_updates) {
        if (update.kind == PrinterUpdate::Removed) {
            RemovePrinter(update.record.GetServiceName());
        } else {
            AddPrinter(update.record);
        }
    }
    m_updates.clear();
}

void QTPrintDlg::NormaliseSettings()
{
    const auto txt = m_working.serviceRecord.GetTXTRecords();
    const auto duplex = txt.find("Duplex");
    if (duplex != txt.end() && duplex->second == "T") {
        if (m_working.sides == PrintSettings::SidesNotSet) {
            m_working.sides = PrintSettings::TwoSidedLongEdge;
        }
    } else {
        m_working.sides = PrintSettings::SidesNotSet;
    }
    if (m_working.copies < 1) {
        m_working.copies = 1;
    } else if (m_working.copies > 999) {
        m_working.copies = 999;
    }
}

void QTPrintDlg::WriteControls()
{
    if (QComboBox* duplex = findChild<QComboBox*>("duplexSetting")) {
        const int index = m_working.sides == PrintSettings::TwoSidedLongEdge ? 1 : 0;
        if (duplex->currentIndex() != index) {
            duplex->setCurrentIndex(index);
        }
    }
    if (QCheckBox* remember = findChild<QCheckBox*>("rememberPswd")) {
        const bool ticked = !m_working.rememberDisabled && !m_working.reqcreds;
        if (remember->isChecked() != ticked) {
            remember->setChecked(ticked);
        }
    }
}

void QTPrintDlg::RefreshLabels()
{
    DNSServiceRecord record;
    const bool known = !m_working.printerName.empty() && m_monitor->Lookup(m_working.printerName, record);

    const char* availability = m_printerCount < 0 ? "drvBonjErr" : m_printerCount == 0 ? "drvNoPrinters" : "drvAvailable";
    SetLabelText(findChild<QLabel*>("availablePrinters"), Tr(availability));

    if (known) {
        m_working.printerURI = record.GetURI().toString();
    }
    if (QPushButton* okay = findChild<QPushButton*>("okay")) {
        if (okay->isEnabled() != known) {
            okay->setEnabled(known);
        }
    }
    if (QComboBox* duplex = findChild<QComboBox*>("duplexSetting")) {
        const bool sides = m_working.sides != PrintSettings::SidesNotSet;
        if (duplex->isEnabled() != sides) {
            duplex->setEnabled(sides);
        }
    }

    int jobCount = 0;
    {
        Poco::Mutex::ScopedLock lock(QTPrintDlgMutex);
        jobCount = m_queueJobCount;
    }
    QString link;
    if (jobCount >= 1 && !m_queueCommand.empty()) {
        const QString text = jobCount == 1 ? Tr("drvSeeThisJob") : Tr("drvSeeAllJob").arg(jobCount);
        // The command is an attribute value of rich text: its quotes must not end it.
        link = QString("<a href=\"%1\">%2</a>")
                   .arg(QString::fromStdString(m_queueCommand).toHtmlEscaped(), text.toHtmlEscaped());
    }
    SetLabelText(findChild<QLabel*>("printJobsURL"), link);
    m_shownJobCount = jobCount;
}

void QTPrintDlg::AddPrinter(const DNSServiceRecord& record)
{
    QListWidget* list = List();
    if (!list) {
        return;
    }
    if (!DNSMakerMarks::IsMakerPrinter(record.GetTXTRecords())) {
        return;
    }
    const QString name = QString::fromStdString(record.GetServiceName());
    if (!list->findItems(name, Qt::MatchFixedString).isEmpty()) {
        return;
    }
    auto* item = new QListWidgetItem(name, list);
    const auto txt = record.GetTXTRecords();
    const auto note = txt.find("note");
    item->setData(ListDelegate::kNoteRole, QString::fromStdString(note != txt.end() ? note->second : std::string()));
    if (record.NeedsCredentials()) {
        item->setData(Qt::DecorationRole, m_lock);
    }
    if (!m_pending.printerName.empty() && record.GetServiceName() == m_pending.printerName) {
        const auto matches = list->findItems(name, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        if (!matches.isEmpty()) {
            list->setCurrentItem(matches.front());
        }
        m_pending.printerName.clear();
    }
    if (list->currentItem()) {
        list->scrollToItem(list->currentItem());
    }
}

void QTPrintDlg::RemovePrinter(const std::string& serviceName)
{
    QListWidget* list = List();
    if (!list || serviceName.empty()) {
        return;
    }
    for (QListWidgetItem* item : list->findItems(QString::fromStdString(serviceName), Qt::MatchFixedString)) {
        delete list->takeItem(list->row(item));
    }
    if (list->currentItem()) {
        list->scrollToItem(list->currentItem());
    }
}

void QTPrintDlg::PrintJobURL(const QString& link)
{
    if (link.isEmpty() || m_queueCommand.empty()) {
        return;
    }
    std::u16string command = w32utf::Utf8ToUtf16(m_queueCommand);
    if (command.size() >= static_cast<size_t>(kMaxCommandLength)) {
        return;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                       &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

void QTPrintDlg::accept()
{
    const std::string uri = m_working.printerURI;
    std::string userName = m_working.userName;
    std::string password = m_working.password;
    int secureMode = m_working.secureMode;
    if (secureMode != PrintSettings::SecureAuto && secureMode != PrintSettings::SecureNo) {
        secureMode = PrintSettings::SecureYes;
    }
    QTCredentialsInterface prompt(this);
    const int result = ContactPrinter(uri, userName, password, &prompt, secureMode, m_working.reqcreds);
    if (result == ProbeAnswered) {
        m_working.userName = userName;
        m_working.password = password;
        if (!userName.empty()) {
            m_working.auth = true;
        }
        QDialog::accept();
        return;
    }
    if (result == ProbeNoAnswer) {
        QMessageBox box(QMessageBox::Information, Tr("drvUnblConn"),
                        Tr("drvNetNoCont")
                            .arg(QString::fromStdString(m_working.printerName), QString::fromStdString(uri)),
                        QMessageBox::Ok, this);
        box.exec();
    }
    AppLogger().information(Poco::format("Unable to validate user credentials on printer. (%s)", uri));
}

bool ShowPrintDialog(PrintSettings& settings, const std::string& windowsPrinterName, const std::string& jobName)
{
    QTPrintDlg* dialog = QTPrintDlg::Load();
    if (!dialog) {
        return false;
    }
    bool accepted = false;
    if (dialog->Setup(jobName, windowsPrinterName, settings) && dialog->exec() == QDialog::Accepted) {
        settings = dialog->WorkingSettings();
        accepted = true;
    }
    delete dialog;
    return accepted;
}
