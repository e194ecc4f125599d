#pragma once

#include <QDialog>

#include <string>
#include <utility>

// The credentials dialog of the "/ui" road, built at run time from the Designer form in the
// resource file "QTPrintDlg.rcc" beside the program: a user name and a password, accepted only
// with a user name.
class QTCredentialsDlg : public QDialog {
    Q_OBJECT
public:
    explicit QTCredentialsDlg(QWidget* parent = nullptr);
    ~QTCredentialsDlg() override;

    // Registers the resource file (once per process) and loads the credentials form under the
    // parent; null when the file or the form is missing.
    static QTCredentialsDlg* Load(QWidget* parent);

    // The fields into the record; true when either text changed.
    virtual bool ReadFields();
    virtual void FillFields();
    // "continue_2" only with a user name.
    virtual void UpdateButtons();

    const std::pair<std::string, std::string>& Credentials() const { return m_credentials; }

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    int m_checkTimer = 0;
    std::pair<std::string, std::string> m_credentials;
};

// Shows the modal credentials dialog over the parent; on acceptance the pair holds the
// user name and the password entered. False when the user cancels.
bool ShowCredentialsDialog(std::pair<std::string, std::string>& credentials, QWidget* parent);
