#include "QTPrintDlg.h"

#include "discovery/DNSMakerMarks.h"
#include "UtilityModes.h"
#include "WinPrinterUpdater.h"
#include "win32.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResource>
#include <QTimerEvent>

#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Util/Application.h>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

Poco::Mutex QTPrintDlgMutex;

namespace {

const char* const kResourceFile = "/QTPrintDlg.rcc";
const char* const kPrintForm = ":/QTPrintDlg.ui";
const char* const kCredentialsForm = ":/QTCredentials.ui";
const char* const kLockPicture = ":/lock_white.png";
const char* const kQueueProgram = "w32printui";
const int kTimerInterval = 5000;
// Longest command line that the queue link starts, in UTF-16 units.
const int kMaxCommandLength = 260;
const int kNoteRole = Qt::UserRole;

// The application's logger when an application runs (the dialogs also run without one in their
// tests), else the root logger.
Poco::Logger& AppLogger()
{
    try {
        return Poco::Util::Application::instance().logger();
    } catch (...) {
        return Poco::Logger::root();
    }
}

QString Tr(const char* key)
{
    return QObject::tr(key);
}

void Trace(const QString& text)
{
    const QString line = text + "\n";
    OutputDebugStringW(reinterpret_cast<LPCWSTR>(line.utf16()));
}

QString EventClassName(const QEvent* event)
{
    const char* mangled = typeid(*event).name();
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && readable ? readable : mangled);
    std::free(readable);
    return name;
}

// Sets a label's text only when it differs: every change repaints, and every repaint wakes the
// dialog's check again.
void SetLabelText(QLabel* label, const QString& text)
{
    if (label && label->text() != text) {
        label->setText(text);
    }
}

// Registers the forms and the picture, once for the life of the process.
bool RegisterResources()
{
    static bool registered = false;
    if (!registered) {
        registered = QResource::registerResource(QCoreApplication::applicationDirPath() + kResourceFile);
    }
    return registered;
}

QWidget* LoadForm(QUiLoader& loader, const char* path, QWidget* parent)
{
    QFile file(path);
    if (!file.open(QFile::ReadOnly)) {
        return nullptr;
    }
    QWidget* widget = loader.load(&file, parent);
    file.close();
    return widget;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Discovery reports

bool QTDlgUpdater::Added(const DNSServiceRecord& record)
{
    if (!m_dialog) {
        return false;
    }
    m_dialog->QueueServiceAdded(record);
    return true;
}

bool QTDlgUpdater::Removed(const std::string& serviceName)
{
    if (!m_dialog) {
        return false;
    }
    m_dialog->QueueServiceRemoved(serviceName);
    return true;
}

bool QTDlgUpdater::Ended()
{
    return true;
}

// ---------------------------------------------------------------------------------------------
// Printer rows

void ListDelegate::PrepareFonts(const QStyleOptionViewItem& option) const
{
    if (m_prepared) {
        return;
    }
    const QFontInfo info(option.font);
    m_noteFont = QFont(info.family(), static_cast<int>(info.pointSizeF()), 50);
    m_nameFont = QFont(info.family(), static_cast<int>(info.pointSizeF() * 11 / 10), 63);
    m_focusTop = 3;
    m_nameTop = 3;
    m_noteTop = 3 + QFontMetrics(m_nameFont).lineSpacing();
    m_textBottom = m_noteTop + QFontMetrics(m_noteFont).lineSpacing();
    m_separator = m_textBottom + 4;
    m_rowHeight = m_textBottom + 5;
    m_prepared = true;
}

void ListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    PrepareFonts(option);
    QPalette::ColorGroup group = QPalette::Active;
    if (!(option.state & QStyle::State_Enabled)) {
        group = QPalette::Disabled;
    } else if (!(option.state & QStyle::State_Active)) {
        group = QPalette::Inactive;
    }
    const bool selected = option.state & QStyle::State_Selected;
    const QPen textPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const QPen separatorPen(QBrush(QColor(200, 200, 200, 255)), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);

    painter->save();
    drawBackground(painter, option, index);
    const QRect& rect = option.rect;
    if (m_drawSeparator) {
        painter->setPen(separatorPen);
        painter->drawLine(rect.left(), rect.top() + m_separator, rect.right(), rect.top() + m_separator);
    }

    int right = rect.right();
    const QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.canConvert<QPixmap>()) {
        const QPixmap picture = decoration.value<QPixmap>();
        if (!picture.isNull()) {
            painter->drawPixmap(rect.right() - picture.width(), (rect.top() + rect.bottom() - picture.height()) / 2,
                                picture);
            right = rect.right() - picture.width();
        }
    }

    painter->setPen(textPen);
    const QString name = index.data(Qt::DisplayRole).toString();
    if (!name.isEmpty()) {
        painter->setFont(m_nameFont);
        painter->drawText(QRect(QPoint(rect.left() + 5, rect.top() + m_nameTop), QPoint(right, rect.bottom())),
                          Qt::AlignLeft | Qt::AlignTop, name);
    }
    const QString note = index.data(kNoteRole).toString();
    if (!note.isEmpty()) {
        painter->setFont(m_noteFont);
        painter->drawText(QRect(QPoint(rect.left() + 5, rect.top() + m_noteTop), QPoint(right, rect.bottom())),
                          Qt::AlignLeft | Qt::AlignTop, note);
    }
    QStyleOptionViewItem focusOption(option);
    drawFocus(painter, focusOption,
              QRect(QPoint(rect.left(), rect.top() + m_focusTop), QPoint(rect.right(), rect.top() + m_textBottom)));
    painter->restore();
}

QSize ListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    PrepareFonts(option);
    return QSize(0, m_rowHeight);
}

// ---------------------------------------------------------------------------------------------
// Printer dialog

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
    // Backslashes before a closing quote would escape it; doubled, they stand for themselves.
    auto quoted = [](const std::string& text) {
        size_t trailing = 0;
        while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\') {
            ++trailing;
        }
        return "\"" + text + std::string(trailing, '\\') + "\"";
    };
    std::string program = programFolder;
    if (!program.empty() && program.back() != '/') {
        program += '/';
    }
    program += kQueueProgram;
    return quoted(program) + " /o /n " + quoted(printerName);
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
    item->setData(kNoteRole, QString::fromStdString(note != txt.end() ? note->second : std::string()));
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
    std::u16string command = QString::fromStdString(m_queueCommand).toStdU16String();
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

// ---------------------------------------------------------------------------------------------
// Credentials dialog

QTCredentialsDlg::QTCredentialsDlg(QWidget* parent) : QDialog(parent)
{
    installEventFilter(this);
}

QTCredentialsDlg::~QTCredentialsDlg() = default;

QTCredentialsDlg* QTCredentialsDlg::Load(QWidget* parent)
{
    if (!RegisterResources()) {
        return nullptr;
    }
    CredentialsLoader loader;
    QWidget* widget = LoadForm(loader, kCredentialsForm, parent);
    QTCredentialsDlg* dialog = qobject_cast<QTCredentialsDlg*>(widget);
    if (!dialog) {
        delete widget;
    }
    return dialog;
}

bool QTCredentialsDlg::ReadFields()
{
    std::pair<std::string, std::string> read = m_credentials;
    if (QLineEdit* user = findChild<QLineEdit*>("username")) {
        read.first = user->text().toStdString();
    }
    if (QLineEdit* password = findChild<QLineEdit*>("password")) {
        read.second = password->text().toStdString();
    }
    const bool changed = read != m_credentials;
    m_credentials = std::move(read);
    return changed;
}

void QTCredentialsDlg::FillFields()
{
    if (QLineEdit* user = findChild<QLineEdit*>("username")) {
        const QString text = QString::fromStdString(m_credentials.first);
        if (user->text() != text) {
            user->setText(text);
        }
    }
    if (QLineEdit* password = findChild<QLineEdit*>("password")) {
        const QString text = QString::fromStdString(m_credentials.second);
        if (password->text() != text) {
            password->setText(text);
        }
    }
}

void QTCredentialsDlg::UpdateButtons()
{
    if (QPushButton* proceed = findChild<QPushButton*>("continue_2")) {
        proceed->setEnabled(!m_credentials.first.empty());
    }
}

bool QTCredentialsDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && m_checkTimer == 0) {
        m_checkTimer = startTimer(0);
        Trace(QString("New Timer ID: %1 %2 %3").arg(m_checkTimer).arg(EventClassName(event)).arg(int(event->type())));
    }
    return QDialog::eventFilter(watched, event);
}

void QTCredentialsDlg::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    Trace(QString("Old Timer ID: %1").arg(id));
    killTimer(id);
    if (id == m_checkTimer) {
        m_checkTimer = 0;
        if (ReadFields()) {
            FillFields();
            UpdateButtons();
        }
    }
}

bool ShowCredentialsDialog(std::pair<std::string, std::string>& credentials, QWidget* parent)
{
    QTCredentialsDlg* dialog = QTCredentialsDlg::Load(parent);
    if (!dialog) {
        return false;
    }
    dialog->FillFields();
    dialog->UpdateButtons();
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (accepted) {
        // What was typed since the last check counts too.
        dialog->ReadFields();
        credentials = dialog->Credentials();
    }
    // Each prompt makes a new dialog; none is kept for the life of its parent.
    delete dialog;
    return accepted;
}

bool QTCredentialsInterface::Prompt(std::pair<std::string, std::string>& credentials)
{
    return ShowCredentialsDialog(credentials, m_parent);
}

// ---------------------------------------------------------------------------------------------
// Form loaders

QWidget* MyLoader::createWidget(const QString& className, QWidget* parent, const QString& name)
{
    if (className == "QDialog") {
        auto* dialog = new QTPrintDlg(nullptr);
        dialog->setObjectName(name);
        return dialog;
    }
    return QUiLoader::createWidget(className, parent, name);
}

QWidget* CredentialsLoader::createWidget(const QString& className, QWidget* parent, const QString& name)
{
    if (className == "QDialog") {
        auto* dialog = new QTCredentialsDlg(parent);
        dialog->setObjectName(name);
        return dialog;
    }
    return QUiLoader::createWidget(className, parent, name);
}
