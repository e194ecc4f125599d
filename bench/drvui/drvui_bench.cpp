// drvui_bench: the plug-in's work for one document on a PPD of at least 600 KB whose settings
// model is already cached: the driver core converts the printer's devmode (CONVERT) and merges
// the application's (MERGE), both through the plug-in's DevMode, and a driver state is read from
// every source (core options, the user's store, the private and the public devmode). Beside it,
// what a libcups program does for the same document: ppdOpenFile, ppdMarkDefaults and
// cupsMarkOptions of the same choices. Goal: ours at most half of libcups' time (ratio <= 0.5).
//
// Without PPDs: the largest PPD of the test sample of at least
// 600 KB. Runs on a machine root of its own in a temporary folder.
#include "Bench.h"
#include "BenchAbout.h"
#include "BenchCommandLine.h"
#include "BenchRounds.h"
#include "DriverBenchSetup.h"

#include "driver/framework/CfgSettings.h"
#include "driver/ui/DAKWXManager.h"
#include "driver/ui/DrvStates.h"
#include "platform/drvhost/DriverUI.h"
#include "win32.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/cups.h>
#include <cups/ppd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using DriverBench::Wide;

// The feature and option pairs of a core option list ("feature NUL option NUL ... NUL").
std::vector<std::pair<std::string, std::string>> Pairs(const std::vector<char>& list) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t at = 0;
    while (at < list.size() && list[at]) {
        const std::string feature(&list[at]);
        at += feature.size() + 1;
        if (at >= list.size() || !list[at])
            break;
        const std::string option(&list[at]);
        at += option.size() + 1;
        pairs.emplace_back(feature, option);
    }
    return pairs;
}

int RunOne(const std::string& source, const fs::path& folder) {
    const fs::path ppd = folder / fs::path(source).filename();
    fs::copy_file(source, ppd, fs::copy_options::overwrite_existing);
    fs::path module = ppd;
    module.replace_extension(".UI");
    fs::copy_file(QMXDRVUI_EXTENSIONS, module, fs::copy_options::overwrite_existing);
    const std::u16string driverName = u"Bench Driver " + Wide(ppd.stem().string());
    const std::u16string printerName = u"Bench Printer " + Wide(ppd.stem().string());
    if (!W32SpoolAddDriver(driverName.c_str(), Wide(ppd.string()).c_str(), Wide(QMXDRVUI_MODULE).c_str(), nullptr) ||
        !W32SpoolAddPrinter(printerName.c_str(), u"BenchPort:", driverName.c_str())) {
        std::fprintf(stderr, "drvui_bench: cannot add the printer (%u)\n", unsigned(GetLastError()));
        return 1;
    }
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(const_cast<LPWSTR>(printerName.c_str()), &printer, &defaults))
        return 1;
    DWORD error = 0;
    auto driver = DrvHost::DriverUI::ForPrinter(printer, &error);
    if (!driver || driver->PluginSectionSize() == 0) {
        std::fprintf(stderr, "drvui_bench: the driver core did not load the plug-in (%u)\n", unsigned(error));
        return 1;
    }
    ResourceModuleExtension(u"UI");
    const std::u16string ppdPath = Wide(ppd.string());
    CfgSettings* model = GetCfgSettings(nullptr, ppdPath.c_str());
    if (!model || !model->GetDefaults())
        return 1;

    const DWORD size = driver->DevmodeSize();
    std::vector<BYTE> printerDevmode(size), converted(size), merged(size);
    driver->WriteDefault(reinterpret_cast<DEVMODEW*>(printerDevmode.data()), size);
    // The document's choices: the PPD's defaults, as the core driver lists them.
    driver->Attach(reinterpret_cast<DEVMODEW*>(printerDevmode.data()), size);
    DWORD needed = 0;
    driver->Core()->GetOptions(driver->Session(), 0, nullptr, 0, nullptr, 0, &needed);
    std::vector<char> list(needed + 1, 0);
    driver->Core()->GetOptions(driver->Session(), 0, nullptr, 0, list.data(), needed, &needed);
    const auto pairs = Pairs(list);
    cups_option_t* options = nullptr;
    int optionCount = 0;
    for (const auto& [feature, option] : pairs)
        optionCount = cupsAddOption(feature.c_str(), option.c_str(), optionCount, &options);

    bool ok = true;
    // A driver state read from every source of the merged devmode.
    auto uiState = [&] {
        OEMUIPSPARAM param{};
        param.cbSize = sizeof param;
        param.poemuiobj = driver->Session();
        param.hPrinter = printer;
        param.pPublicDM = reinterpret_cast<DEVMODEW*>(merged.data());
        param.pOEMDM = merged.data() + driver->CoreEnd();
        CDrvStateUI state(model, driver->Core(), &param, driver->Session());
        ok &= state.IsValid() == TRUE;
    };
    auto ours = [&] {
        ok &= driver->Convert(reinterpret_cast<DEVMODEW*>(printerDevmode.data()), size,
                              reinterpret_cast<DEVMODEW*>(converted.data()), size, false);
        ok &= driver->Convert(reinterpret_cast<DEVMODEW*>(converted.data()), size,
                              reinterpret_cast<DEVMODEW*>(merged.data()), size, true);
        driver->Attach(reinterpret_cast<DEVMODEW*>(merged.data()), size);
        uiState();
    };
    const std::string path = ppd.string();
    auto theirs = [&] {
        ppd_file_t* file = ppdOpenFile(path.c_str());
        if (!file) {
            ok = false;
            return;
        }
        ppdMarkDefaults(file);
        cupsMarkOptions(file, optionCount, options);
        ppdClose(file);
    };
    ours();  // the state's first use starts the wxWidgets thread of the process; keep it running
    CDAKWXManager::Instance().Acquire();
    const BenchRounds::Rounds rounds = BenchRounds::CompareCalls(ours, theirs, 9, 0.1);
    const double oursSeconds = BenchRounds::Median(rounds.ours);
    const double theirsSeconds = BenchRounds::Median(rounds.theirs);
    // Where our time goes.
    const double convertSeconds = Bench::SecondsPerCall([&] {
        ok &= driver->Convert(reinterpret_cast<DEVMODEW*>(printerDevmode.data()), size,
                              reinterpret_cast<DEVMODEW*>(converted.data()), size, false);
    });
    const double stateSeconds = Bench::SecondsPerCall(uiState);
    CDAKWXManager::Instance().Release();
    std::printf("%s: %zu KB, %zu core features, devmode %u bytes (plug-in section %u)\n", ppd.filename().c_str(),
                size_t(fs::file_size(ppd) / 1024), pairs.size(), unsigned(size), unsigned(driver->PluginSectionSize()));
    std::printf("  one conversion %.2f us, one UI state %.2f us\n", convertSeconds * 1e6, stateSeconds * 1e6);
    const double ratio = oursSeconds / theirsSeconds;
    Bench::PrintRatio("CONVERT + MERGE + UI state / libcups", oursSeconds, theirsSeconds, "<= 0.5", ratio <= 0.5);
    cupsFreeOptions(optionCount, options);
    ReleaseCfgSettings(nullptr, ppdPath.c_str(), model);
    driver.reset();
    ClosePrinter(printer);
    if (!ok) {
        std::fprintf(stderr, "drvui_bench: a step failed\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return DriverBench::Main(argc, argv, "drvui_bench", kBenchAbout, RunOne);
}
