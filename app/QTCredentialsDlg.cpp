#include "QTCredentialsDlg.h"

#include "CredentialsLoader.h"
#include "QTDialogSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimerEvent>

namespace {

const char* const kCredentialsForm = ":/QTCredentials.ui";

}  // namespace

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
