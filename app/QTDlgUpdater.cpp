#include "QTDlgUpdater.h"

#include "QTPrintDlg.h"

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
