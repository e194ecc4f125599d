#include "WinPrinterUpdater.h"

#include "win32.h"
#include "winspool.h"
#include "platform/utf/Utf.h"

#include <vector>

namespace {

// What the watch asks the spooler to report: the printer's name, driver, comment, location,
// device settings, status and job count, and the user, settings, status, document, priority,
// position and printed pages of its jobs. Only the job count is used.
WORD g_printerFields[] = {PRINTER_NOTIFY_FIELD_PRINTER_NAME, PRINTER_NOTIFY_FIELD_DRIVER_NAME,
                          PRINTER_NOTIFY_FIELD_COMMENT,      PRINTER_NOTIFY_FIELD_LOCATION,
                          PRINTER_NOTIFY_FIELD_DEVMODE,      PRINTER_NOTIFY_FIELD_STATUS,
                          PRINTER_NOTIFY_FIELD_CJOBS};
WORD g_jobFields[] = {JOB_NOTIFY_FIELD_USER_NAME, JOB_NOTIFY_FIELD_DEVMODE,  JOB_NOTIFY_FIELD_STATUS,
                      JOB_NOTIFY_FIELD_DOCUMENT,  JOB_NOTIFY_FIELD_PRIORITY, JOB_NOTIFY_FIELD_POSITION,
                      JOB_NOTIFY_FIELD_PAGES_PRINTED};
PRINTER_NOTIFY_OPTIONS_TYPE g_notifyTypes[] = {
    {PRINTER_NOTIFY_TYPE, 0, 0, 0, sizeof g_printerFields / sizeof g_printerFields[0], g_printerFields},
    {JOB_NOTIFY_TYPE, 0, 0, 0, sizeof g_jobFields / sizeof g_jobFields[0], g_jobFields}};
PRINTER_NOTIFY_OPTIONS g_notifyRequest = {2, 0, 2, g_notifyTypes};
PRINTER_NOTIFY_OPTIONS g_refreshRequest = {2, PRINTER_NOTIFY_OPTIONS_REFRESH, 2, g_notifyTypes};

std::u16string Utf16(const std::string& text)
{
    return w32utf::Utf8ToUtf16(text);
}

// The printer's PRINTER_INFO_2, read as the spooler wants it: the size first, then the record.
// False when the size query fails with anything but ERROR_INSUFFICIENT_BUFFER or the read fails.
bool ReadPrinterInfo(HANDLE printer, std::vector<BYTE>* buffer)
{
    DWORD needed = 0;
    if (GetPrinterW(printer, 2, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return false;
    }
    buffer->assign(needed, 0);
    return GetPrinterW(printer, 2, buffer->data(), needed, &needed) != FALSE &&
           buffer->size() >= sizeof(PRINTER_INFO_2W);
}

} // namespace

WinEventAgent::WinEventAgent(const std::string& printerName) : _printerName(printerName) {}

WinEventAgent::~WinEventAgent()
{
    Close();
}

void WinEventAgent::Open()
{
    if (_printer || _change != INVALID_HANDLE_VALUE) {
        return;
    }
    if (_printerName.empty()) {
        // The local print server: watched without a request, so it never reports a count.
        if (OpenPrinterW(nullptr, &_printer, nullptr)) {
            _change = FindFirstPrinterChangeNotification(_printer, PRINTER_CHANGE_PRINTER, 0, nullptr);
        }
    } else {
        std::u16string name = Utf16(_printerName);
        std::vector<BYTE> info;
        if (OpenPrinterW(name.data(), &_printer, nullptr) && ReadPrinterInfo(_printer, &info)) {
            _change = FindFirstPrinterChangeNotification(_printer, PRINTER_CHANGE_PRINTER, 0, &g_notifyRequest);
        }
    }
    if (!_printer || _change == INVALID_HANDLE_VALUE) {
        Close();
    }
}

void WinEventAgent::Close()
{
    if (_change != INVALID_HANDLE_VALUE) {
        FindClosePrinterChangeNotification(_change);
        _change = INVALID_HANDLE_VALUE;
    }
    if (_printer) {
        ClosePrinter(_printer);
        _printer = nullptr;
    }
}

WinPrinterUpdater::WinPrinterUpdater(const std::string& printerName, Callback callback, void* user)
    : _callback(callback), _user(user), _agent(printerName)
{
    _agent.Open();
    if (!_agent.PrinterHandle()) {
        _agent.Open();
    }
    _change = _agent.ChangeHandle();
    _printer = _agent.PrinterHandle();
    if (_change == INVALID_HANDLE_VALUE || !_printer) {
        return;
    }
    std::vector<BYTE> info;
    if (ReadPrinterInfo(_printer, &info)) {
        _callback(_user, static_cast<int32_t>(reinterpret_cast<const PRINTER_INFO_2W*>(info.data())->cJobs));
    }
    _thread.start(*this);
    _started = true;
}

WinPrinterUpdater::~WinPrinterUpdater()
{
    _stop = true;
    if (_started) {
        SetEvent(_change);
        _thread.join();
    }
}

void WinPrinterUpdater::run()
{
    // The stop flag is tested before each wait as well: the destructor's signal may have been
    // taken by the reset of the previous answer, and the wait must not begin after that.
    while (_change != INVALID_HANDLE_VALUE && !_stop) {
        if (WaitForSingleObject(_change, INFINITE) == WAIT_FAILED || _stop) {
            break;
        }
        DWORD change = 0;
        PPRINTER_NOTIFY_INFO info = nullptr;
        if (!FindNextPrinterChangeNotification(_change, &change, &g_notifyRequest, reinterpret_cast<LPVOID*>(&info))) {
            continue;
        }
        if (info && (info->Flags & PRINTER_NOTIFY_INFO_DISCARDED)) {
            FreePrinterNotifyInfo(info);
            info = nullptr;
            if (!FindNextPrinterChangeNotification(_change, &change, &g_refreshRequest,
                                                   reinterpret_cast<LPVOID*>(&info))) {
                continue;
            }
        }
        if (!info) {
            continue;
        }
        for (DWORD i = 0; i < info->Count; ++i) {
            const PRINTER_NOTIFY_INFO_DATA& data = info->aData[i];
            if (data.Type == PRINTER_NOTIFY_TYPE && data.Field == PRINTER_NOTIFY_FIELD_CJOBS) {
                _callback(_user, static_cast<int32_t>(data.NotifyData.adwData[0]));
            }
        }
        FreePrinterNotifyInfo(info);
    }
}
