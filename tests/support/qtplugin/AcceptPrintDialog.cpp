// A Qt generic plug-in for the end-to-end tests: loaded into QMXPrint through its environment
// (QT_QPA_GENERIC_PLUGINS=acceptprintdialog, QT_PLUGIN_PATH naming the folder that holds
// "generic/"), it plays the user at QMXPrint's printer dialog. It waits for the dialog, picks the
// printer named by QMX_ACCEPT_PRINTER once discovery lists it, asks for two-sided printing, saves
// the dialog's picture as the PNG named by QMX_ACCEPT_PICTURE and presses "Print". Each step is told
// on stderr with the prefix "accept-dialog:". QMXPrint itself knows nothing of it.
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QGenericPlugin>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimerEvent>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// The long-edge row of the dialog's sides list.
const int kLongEdge = 1;
// Checks every tenth of a second; the dialog's state must hold for this many checks before the
// picture is taken, so that its own check has run over the choice.
const int kSteadyTicks = 5;

void Tell(const QString& text)
{
    std::fprintf(stderr, "accept-dialog: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? QString::fromLocal8Bit(value) : QString();
}

class DialogAcceptor : public QObject {
public:
    DialogAcceptor(QString printer, QString picture) : m_printer(std::move(printer)), m_picture(std::move(picture))
    {
        m_timer = startTimer(100);
        Tell(QString("waiting for the printer dialog, to choose \"%1\"").arg(m_printer));
    }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        if (event->timerId() == m_timer) {
            Step();
        }
    }

private:
    static QDialog* PrintDialog()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->inherits("QTPrintDlg")) {
                return qobject_cast<QDialog*>(widget);
            }
        }
        return nullptr;
    }

    // The dialog runs its check after any event of its own; this one does nothing else.
    static void Wake(QDialog* dialog) { QCoreApplication::postEvent(dialog, new QEvent(QEvent::None)); }

    void Finish()
    {
        killTimer(m_timer);
        m_timer = 0;
    }

    // A message box over the dialog means the printer could not be reached: told and closed, and
    // the dialog cancelled, so that the run ends instead of waiting for a user.
    bool CloseMessageBox(QDialog* dialog)
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                Tell(QString("message box \"%1\": %2; cancelling").arg(box->windowTitle(), box->text()));
                box->done(QMessageBox::Ok);
                if (dialog) {
                    dialog->reject();
                }
                Finish();
                return true;
            }
        }
        return false;
    }

    void Step()
    {
        QDialog* dialog = PrintDialog();
        if (CloseMessageBox(dialog)) {
            return;
        }
        if (m_pressed) {
            // Pressing contacts the printer before the dialog closes; the button is pressed once.
            if (!dialog) {
                Tell("the printer dialog was accepted");
                Finish();
            }
            return;
        }
        if (!dialog) {
            return;
        }
        if (!m_seen) {
            m_seen = true;
            Tell(QString("the printer dialog is shown: \"%1\"").arg(dialog->windowTitle()));
        }
        auto* list = dialog->findChild<QListWidget*>("listWidget");
        auto* sides = dialog->findChild<QComboBox*>("duplexSetting");
        auto* print = dialog->findChild<QPushButton*>("okay");
        if (!list || !sides || !print) {
            Tell("the dialog has no printer list, sides list or Print button; cancelling");
            dialog->reject();
            Finish();
            return;
        }
        const QList<QListWidgetItem*> found = list->findItems(m_printer, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (found.isEmpty()) {
            if (++m_waited % 50 == 0) {
                QStringList names;
                for (int row = 0; row < list->count(); ++row) {
                    names << list->item(row)->text();
                }
                Tell(QString("still waiting for \"%1\"; listed: %2").arg(m_printer, names.join(", ")));
            }
            return;
        }
        QListWidgetItem* item = found.front();
        if (list->currentItem() != item || !item->isSelected()) {
            list->setCurrentItem(item);
            item->setSelected(true);
            Tell(QString("chose \"%1\"").arg(m_printer));
            m_steady = 0;
            Wake(dialog);
            return;
        }
        // The sides list opens only for a printer that prints both sides.
        if (!sides->isEnabled() || !print->isEnabled()) {
            m_steady = 0;
            Wake(dialog);
            return;
        }
        if (sides->currentIndex() != kLongEdge) {
            sides->setCurrentIndex(kLongEdge);
            Tell(QString("set sides to \"%1\"").arg(sides->currentText()));
            m_steady = 0;
            Wake(dialog);
            return;
        }
        if (++m_steady < kSteadyTicks) {
            return;
        }
        if (!m_picture.isEmpty()) {
            const bool saved = dialog->grab().save(m_picture, "PNG");
            Tell(QString(saved ? "saved the dialog's picture: %1" : "could not save the dialog's picture: %1")
                     .arg(m_picture));
        }
        Tell(QString("pressing \"%1\" with \"%2\" and sides \"%3\"")
                 .arg(print->text(), item->text(), sides->currentText()));
        m_pressed = true;
        print->click();
    }

    QString m_printer;
    QString m_picture;
    int m_timer = 0;
    int m_waited = 0;
    int m_steady = 0;
    bool m_seen = false;
    bool m_pressed = false;
};

}  // namespace

class AcceptPrintDialogPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "AcceptPrintDialog.json")
public:
    QObject* create(const QString& key, const QString&) override
    {
        if (key.compare("acceptprintdialog", Qt::CaseInsensitive) != 0) {
            return nullptr;
        }
        const QString printer = Environment("QMX_ACCEPT_PRINTER");
        if (printer.isEmpty()) {
            Tell("QMX_ACCEPT_PRINTER names no printer: the dialog is left alone");
            return nullptr;
        }
        return new DialogAcceptor(printer, Environment("QMX_ACCEPT_PICTURE"));
    }
};

#include "AcceptPrintDialog.moc"
