#pragma once

#include "discovery/DNSBrowserUpdater.h"
#include "discovery/DNSServiceRecord.h"

#include <string>

class QTPrintDlg;

// Passes what the dialog's discovery monitor reports on to the dialog, from the discovery thread.
class QTDlgUpdater : public DNSBrowserUpdater {
public:
    explicit QTDlgUpdater(QTPrintDlg* dialog) : m_dialog(dialog) {}
    bool Added(const DNSServiceRecord& record) override;
    bool Removed(const std::string& serviceName) override;
    bool Ended() override;

private:
    QTPrintDlg* m_dialog;
};
