// drvrender_bench: the rendering plug-in's work for one job on a PPD of at least 600 KB whose
// settings model is already cached: the device's enable (the device record with the job's names
// and its settings from every source, the core answering its features) and the start of the
// stream (the job header, the comments and the set-up). Beside it, what a libcups program does
// for the same sections: ppdOpenFile, ppdMarkDefaults and ppdEmitString of the document and
// set-up code. Goal: ours at most libcups' time (ratio <= 1). A second figure takes the whole job
// through the driver core: device context, document, job options by escape and the first page.
// Goal: at most 1.2 times libcups' time.
//
// Each figure times the two sides in alternating rounds (the side that goes first changes every
// round, so that neither always meets a warm or a cold machine first) and prints the median of
// the rounds' ratios with the lowest and the highest round.
//
// DRVRENDER_BENCH_ONLY=core in the environment runs only the job through the core, for a
// profiler. Without PPDs: the largest PPD of the test sample of at least
// 600 KB. Runs on a machine root of its own in a temporary folder.
#include "Bench.h"
#include "BenchAbout.h"
#include "BenchCommandLine.h"
#include "BenchRounds.h"
#include "DriverBenchSetup.h"

#include "driver/render/DrvStatePSR.h"
#include "driver/render/OemPDev.h"
#include "driver/framework/CfgSettings.h"
#include "driver/ui/DAKWXManager.h"
#include "driver/ui/PrivateEscape.h"
#include "win32.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/cups.h>
#include <cups/ppd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using DriverBench::Wide;

constexpr int kRounds = 9;
constexpr double kRoundSeconds = 0.1;

BenchRounds::Rounds Compare(const std::function<void()>& ours, const std::function<void()>& theirs) {
    return BenchRounds::CompareCalls(ours, theirs, kRounds, kRoundSeconds);
}

void PrintComparison(const char* what, const BenchRounds::Rounds& r, double goal) {
    const double ratio = BenchRounds::Median(r.ratios);
    std::printf("%-40s ours %9.2f us  libcups %9.2f us  ratio %5.2f (rounds %.2f-%.2f, %d)  (goal <= %.1f: %s)\n",
                what, BenchRounds::Median(r.ours) * 1e6, BenchRounds::Median(r.theirs) * 1e6, ratio,
                BenchRounds::Lowest(r.ratios), BenchRounds::Highest(r.ratios), kRounds, goal,
                ratio <= goal ? "met" : "NOT met");
    std::fflush(stdout);
}

// The driver core's services: answers each feature with the PPD's default choice and keeps the
// stream's bytes.
class BenchCore : public IPrintOemDriverPS {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IPrintOemDriverPS) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP DrvGetDriverSetting(PVOID, PCSTR feature, PVOID output, DWORD size, PDWORD needed,
                                     PDWORD returned) override {
        const auto answer = defaults.find(feature);
        if (answer == defaults.end())
            return E_INVALIDARG;
        *needed = DWORD(answer->second.size() + 1);
        if (size < *needed)
            return E_OUTOFMEMORY;
        std::memcpy(output, answer->second.c_str(), *needed);
        *returned = 1;
        return S_OK;
    }
    STDMETHODIMP DrvWriteSpoolBuf(PDEVOBJ, PVOID buffer, DWORD size, DWORD* written) override {
        stream.append(static_cast<const char*>(buffer), size);
        *written = size;
        return S_OK;
    }

    std::map<std::string, std::string> defaults;
    std::string stream;
};

int RunOne(const std::string& source, const fs::path& folder) {
    const fs::path ppd = folder / fs::path(source).filename();
    fs::copy_file(source, ppd, fs::copy_options::overwrite_existing);
    fs::path module = ppd;
    module.replace_extension(".UI");
    fs::copy_file(QMXDRVUI_EXTENSIONS, module, fs::copy_options::overwrite_existing);
    const std::u16string driverName = u"Bench Driver " + Wide(ppd.stem().string());
    const std::u16string printerName = u"Bench Printer " + Wide(ppd.stem().string());
    if (!W32SpoolAddDriver(driverName.c_str(), Wide(ppd.string()).c_str(), Wide(QMXDRVUI_MODULE).c_str(),
                           Wide(DAKPSR_MODULE).c_str()) ||
        !W32SpoolAddPrinter(printerName.c_str(), u"BenchPort:", driverName.c_str())) {
        std::fprintf(stderr, "drvrender_bench: cannot add the printer (%u)\n", unsigned(GetLastError()));
        return 1;
    }
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(const_cast<LPWSTR>(printerName.c_str()), &printer, &defaults))
        return 1;
    ResourceModuleExtension(u"UI");
    const std::u16string ppdPath = Wide(ppd.string());
    // The model is built and cached once, as the printer's installation does.
    CfgSettings* model = GetCfgSettings(nullptr, ppdPath.c_str());
    if (!model || !model->GetDefaults())
        return 1;
    ReleaseCfgSettings(nullptr, ppdPath.c_str(), model);

    BenchCore core;
    const std::string path = ppd.string();
    ppd_file_t* file = ppdOpenFile(path.c_str());
    if (!file)
        return 1;
    ppdMarkDefaults(file);
    for (int g = 0; g < file->num_groups; ++g)
        for (int o = 0; o < file->groups[g].num_options; ++o) {
            const ppd_option_t& option = file->groups[g].options[o];
            if (const ppd_choice_t* marked = ppdFindMarkedChoice(file, option.keyword))
                core.defaults[option.keyword] = marked->choice;
        }
    ppdClose(file);

    static const ULONG kNoFunctions = 0;
    DRVENABLEDATA coreTable{PRINTER_OEMINTF_VERSION, kNoFunctions, nullptr};
    DEVMODEW devmode{};
    devmode.dmSize = sizeof devmode;
    devmode.dmCopies = 2;
    devmode.dmOrientation = 1;
    bool ok = true;
    size_t streamBytes = 0;
    auto enable = [&](DEVOBJ& device) {
        device = DEVOBJ{};
        device.dwSize = sizeof device;
        device.hPrinter = printer;
        device.pPublicDM = &devmode;
        auto* pdev = new OemPDev(nullptr, &coreTable, &core, &device);
        device.pdevOEM = pdev;
        ok &= pdev->GetDrvState() != nullptr && pdev->GetDrvState()->IsReady();
        return pdev;
    };
    auto ours = [&] {
        DEVOBJ device;
        OemPDev* pdev = enable(device);
        pdev->Job().processId = 0x1234;
        pdev->SetDocumentName(u"Quarterly report");
        core.stream.clear();
        ok &= pdev->Command(&device, PSINJECT_BEGINSTREAM) == 1;
        pdev->Command(&device, PSINJECT_COMMENTS);
        pdev->Command(&device, PSINJECT_BEGINSETUP);
        streamBytes = core.stream.size();
        delete pdev;
    };
    std::string emitted;
    auto theirs = [&] {
        ppd_file_t* ppdFile = ppdOpenFile(path.c_str());
        if (!ppdFile) {
            ok = false;
            return;
        }
        ppdMarkDefaults(ppdFile);
        char* document = ppdEmitString(ppdFile, PPD_ORDER_DOCUMENT, 0.0f);
        char* any = ppdEmitString(ppdFile, PPD_ORDER_ANY, 0.0f);
        emitted = std::string(document ? document : "") + (any ? any : "");
        std::free(document);
        std::free(any);
        ppdClose(ppdFile);
    };
    ours();  // the first state starts the wxWidgets thread of the process; keep it running
    CDAKWXManager::Instance().Acquire();
    const char* only = std::getenv("DRVRENDER_BENCH_ONLY");
    const bool coreOnly = only && std::strcmp(only, "core") == 0;
    const BenchRounds::Rounds plugIn = coreOnly ? BenchRounds::Rounds{} : Compare(ours, theirs);
    const double enableSeconds = coreOnly ? 0.0 : Bench::SecondsPerCall([&] {
        DEVOBJ device;
        delete enable(device);
    });
    // The same through the driver core, as an application's job goes: the device context
    // (the core's device and the plug-in's), the document (the user-interface plug-in's event;
    // nothing is installed to start, so it reports that), the job options by escape, and the
    // first page, where the core writes the stream's start with the plug-in's header, comments
    // and set-up; then the job is dropped.
    auto throughCore = [&] {
        HDC dc = CreateDCW(nullptr, printerName.c_str(), nullptr, nullptr);
        if (!dc) {
            ok = false;
            return;
        }
        DOCINFOW doc{sizeof(DOCINFOW), u"Quarterly report", nullptr, nullptr, 0};
        const int job = StartDocW(dc, &doc);
        PrivateEscapeRecord options{};
        options.code = ESCAPE_SET_JOB_OPTIONS;
        options.size = kEscapeTextSize;
        options.magic = ESCAPE_MAGIC;
        std::strcpy(options.payload.text, "{\"uri\":\"ipp://printer.local/ipp/print\"}");
        ok &= job > 0 && ExtEscape(dc, int(options.code), int(sizeof options), reinterpret_cast<LPCSTR>(&options),
                                   0, nullptr) == 1;
        ok &= StartPage(dc) > 0;
        AbortDoc(dc);
        DeleteDC(dc);
    };
    throughCore();
    // For a profiler: DRVRENDER_BENCH_ONLY=core runs the job through the core alone for a while.
    if (coreOnly) {
        std::printf("through the core alone: %.2f us\n", Bench::SecondsPerCall(throughCore, 0.5, 10) * 1e6);
        CDAKWXManager::Instance().Release();
        ClosePrinter(printer);
        return ok ? 0 : 1;
    }
    const BenchRounds::Rounds wholeJob = Compare(throughCore, theirs);
    CDAKWXManager::Instance().Release();
    std::printf("%s: %zu KB, %zu core features; our stream start %zu bytes, libcups' set-up %zu bytes\n",
                ppd.filename().c_str(), size_t(fs::file_size(ppd) / 1024), core.defaults.size(), streamBytes,
                emitted.size());
    std::printf("  device enable alone %.2f us\n", enableSeconds * 1e6);
    PrintComparison("plug-in: enable + stream start / libcups", plugIn, 1.0);
    PrintComparison("through the core (DC, document, page 1)", wholeJob, 1.2);
    ClosePrinter(printer);
    if (!ok) {
        std::fprintf(stderr, "drvrender_bench: a step failed\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return DriverBench::Main(argc, argv, "drvrender_bench", kBenchAbout, RunOne);
}
