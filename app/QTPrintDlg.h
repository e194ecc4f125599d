// The Qt printer dialog of the "/ui" road, built at run time from the Designer form kept in the
// resource file "QTPrintDlg.rcc" beside the program. It lists the maker's IPP printers that
// DNS-SD finds, edits a PrintSettings record, shows the job count of the Windows printer queue
// with a link that opens the queue, and on acceptance contacts the chosen printer, asking for
// credentials when it wants them.
#pragma once

#include "discovery/DNSMonitor.h"
#include "discovery/DNSServiceRecord.h"
#include "PrintSettings.h"
#include "QTDlgUpdater.h"

#include <QDialog>
#include <QPixmap>

#include <Poco/Mutex.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>

class ListDelegate;
class QListWidget;
class WinPrinterUpdater;

// Shows the modal printer dialog for the Windows printer and the job; on acceptance the
// settings hold the chosen printer (contacted and, when needed, logged in). False when the
// user cancels or the dialog cannot be shown.
bool ShowPrintDialog(PrintSettings& settings, const std::string& windowsPrinterName, const std::string& jobName);

// Guards every printer dialog's update queue and queue job count: the discovery and the queue
// watch threads write them, the dialog's thread reads them.
extern Poco::Mutex QTPrintDlgMutex;

// One change of the discovered printers, queued by the discovery thread for the dialog.
struct PrinterUpdate {
    enum Kind { Added = 0, Removed = 1 };
    int kind = Added;
    DNSServiceRecord record;
};

class QTPrintDlg : public QDialog {
    Q_OBJECT
public:
    explicit QTPrintDlg(QWidget* parent = nullptr);
    // Ends the queue watch and discovery before anything they report to goes away.
    ~QTPrintDlg() override;

    // Registers the resource file beside the program (once per process) and loads the printer
    // form. Null when the file or the form is missing or the form is not this dialog.
    static QTPrintDlg* Load();

    // Prepares the loaded dialog for the job, the Windows printer (may be empty) and the caller's
    // settings. False when the form has no printer list.
    bool Setup(const std::string& jobName, const std::string& windowsPrinterName, const PrintSettings& settings);

    // The command that opens the queue of the Windows printer: our queue viewer in the program's
    // folder. Empty for an empty name or a name that cannot be quoted on a command line.
    static std::string MakeQueueCommand(const std::string& programFolder, const std::string& printerName);
    const std::string& QueueCommand() const { return m_queueCommand; }

    // The record the dialog edits; the caller of ShowPrintDialog gets it on acceptance.
    PrintSettings& WorkingSettings() { return m_working; }
    const PrintSettings& PendingSettings() const { return m_pending; }
    int PrinterCount() const { return m_printerCount; }

    // Called on the discovery thread: queue the change and wake the dialog.
    void QueueServiceAdded(const DNSServiceRecord& record);
    void QueueServiceRemoved(const std::string& serviceName);
    // Called by the queue watch (its thread, and once on this one while the watch is made).
    void OnPrinterChange(int32_t jobCount);

    // The steps of each check, in their order: controls into the working settings, the settings
    // made consistent, settings into the controls, then the labels.
    void ReadControls();
    void NormaliseSettings();
    void WriteControls();
    void RefreshLabels();
    void ApplyQueuedUpdates();
    void AddPrinter(const DNSServiceRecord& record);
    void RemovePrinter(const std::string& serviceName);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void accept() override;

public slots:
    void PrintJobURL(const QString& link);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QListWidget* List() const;
    // Posts the wake-up event (type 0) that starts a check on the dialog's thread.
    void Wake();
    static void PrinterChanged(void* user, int32_t jobCount);

    std::string m_queueCommand;
    QPixmap m_lock;
    QTDlgUpdater m_updater{this};
    std::unique_ptr<DNSMonitor> m_monitor;
    ListDelegate* m_delegate = nullptr;
    int m_checkTimer = 0;
    int m_topmostTimer = 0;
    int m_healthTimer = 0;
    PrintSettings m_pending;
    PrintSettings m_working;
    int m_printerCount = 0;
    // Written by the queue watch under QTPrintDlgMutex.
    int m_queueJobCount = 0;
    int m_shownJobCount = -1;
    std::unique_ptr<WinPrinterUpdater> m_queueWatch;
    // Filled by the discovery thread under QTPrintDlgMutex.
    std::list<PrinterUpdate> m_updates;
};
