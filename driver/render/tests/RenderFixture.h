// What the rendering plug-in's tests stand on: a printer of a driver with both plug-ins, a
// stand-in for the driver core's services, and a device as the core hands it to the plug-in.
#pragma once

#include "OemPDev.h"
#include "printoem.h"
#include "win32.h"
#include "winddi.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rendertest {

std::string Narrow(const std::u16string& text);
std::u16string Wide(const std::string& text);

// A PPD (the user-interface tests' PPD unless named) copied with the driver's ".UI" module
// beside it, a driver of it with both plug-ins and a printer of that driver.
class TestPrinter {
public:
    // A name of 260 characters or more is one the plug-ins cannot hold: they see no name.
    explicit TestPrinter(const std::string& stem, const std::string& ppd = "", size_t nameLength = 0);
    ~TestPrinter();

    bool Ok() const { return m_printer != nullptr; }
    HANDLE Handle() const { return m_printer; }
    const std::u16string& Name() const { return m_name; }
    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
    std::u16string m_name;
    HANDLE m_printer = nullptr;
};

// The install folder the plug-ins read from the machine's registry ("InstallDir" and the
// application's file name); an empty folder removes the value.
void SetInstall(const std::u16string& folder, const std::u16string& app = u"");

// The driver core's services as the plug-in sees them: what the plug-in wrote into the stream
// and the core's answers about its own features.
class FakeCore : public IPrintOemDriverPS {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
    STDMETHODIMP DrvGetDriverSetting(PVOID device, PCSTR feature, PVOID output, DWORD size, PDWORD needed,
                                     PDWORD returned) override;
    STDMETHODIMP DrvWriteSpoolBuf(PDEVOBJ device, PVOID buffer, DWORD size, DWORD* written) override;

    // Features the core answers, by name without "*"; a raw answer is copied byte for byte into
    // the whole buffer.
    std::map<std::string, std::string> features;
    std::map<std::string, std::vector<char>> rawAnswers;
    std::string stream;
    std::vector<std::string> asked;  // the features asked for, in order
    ULONG m_refs = 1;
};

// A device of the core: its object, a surface on it and its public devmode.
struct Device {
    Device();
    DEVOBJ devobj{};
    SURFOBJ surface{};
    DEVMODEW devmode{};
    OemPDev* Pdev() const { return static_cast<OemPDev*>(devobj.pdevOEM); }
};

// The core's own drawing functions: each counts its calls by index and answers 1.
extern int g_coreCalls[INDEX_LAST + 1];
const DRVENABLEDATA* CoreTable();

// A device record made as EnablePDEV makes it, owned by the device until Drop.
OemPDev* MakePdev(Device& device, HANDLE printer, IPrintOemDriverPS* core);
void Drop(Device& device);

// The job header at the start of a stream, parsed back; its keys and the command line the
// monitor would make of its arguments, split back into arguments.
struct ParsedHeader {
    int state = -1;
    std::map<std::u16string, std::u16string> keys;
    std::vector<std::u16string> arguments;   // as stored
    std::vector<std::u16string> commandLine; // split back after the monitor made each safe
};
ParsedHeader ParseHeader(const std::string& stream);

std::vector<std::u16string> SplitCommandLine(const std::u16string& line);

}  // namespace rendertest
