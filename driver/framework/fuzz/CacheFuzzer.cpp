// libFuzzer entry of the ".PBJ" cache reader: any bytes taken as the cache file of a fixed small
// PPD must be used only as far as they check out, refused, or replaced by a rebuild, without a
// crash, a leak, undefined behaviour or unbounded time, whatever the model is asked for next.
//
// The fuzzer makes its own folder with the PPD in it, and names its machine root (W32_ROOT) there
// for the substitute to make: a machine root holds nothing else. The PPD's modification time is
// written into every input long enough to hold it, since a cache of another time is refused before
// anything else in it is looked at.
#include "driver/framework/CfgSettings.h"
#include "driver/framework/KVCache.h"
#include "driver/framework/KeyData.h"
#include "MemoryText.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char kPPD[] =
    "*PPD-Adobe: \"4.3\"\n"
    "*FormatVersion: \"4.3\"\n"
    "*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n"
    "*ModelName: \"Fuzz Printer\"\n"
    "*OpenGroup: InstallableOptions/Options Installed\n"
    "*OpenUI *Duplexer/Duplex Unit: Boolean\n"
    "*DefaultDuplexer: False\n"
    "*Duplexer True/Installed: \"\"\n"
    "*Duplexer False/Not Installed: \"\"\n"
    "*CloseUI: *Duplexer\n"
    "*CloseGroup: InstallableOptions\n"
    "*OpenUI *PageSize/Page Size: PickOne\n"
    "*DefaultPageSize: Letter\n"
    "*PageSize Letter/US Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
    "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
    "*CloseUI: *PageSize\n"
    "*OpenUI *Duplex/Two-Sided: PickOne\n"
    "*DefaultDuplex: None\n"
    "*Duplex None/Off: \"\"\n"
    "*Duplex DuplexNoTumble/Long Edge: \"\"\n"
    "*CloseUI: *Duplex\n"
    "*UIConstraints: *Duplexer False *Duplex DuplexNoTumble\n"
    "*NonUIConstraints: *PageSize A4 *Duplex DuplexNoTumble\n";

const char kExtensions[] =
    "*%NOXUI_OpenGroup: NOXSettings/Driver Settings\n"
    "*%Range *NXScale/Scale: (25;400;100;100;1):\"/NXScale exch def\"\n"
    "*%NOXUI_StringSoup *NXLocalSoup:1000:\n"
    "*%JobNote *DAKTemplateName/Template Name:256:\n"
    "*%NOXDefaultDAKTemplateName: \"\"\n"
    "*%MixedMedia *NXMixed/Mixed Media: (3;7):Tray\n"
    "*%NOXUI_UIProxy: *Booklet Duplex\n"
    "*%NOXUI_CloseGroup: NOXSettings\n"
    "*%NOXNONUI_UIActions: *NXScale 100 *PageSize A4\n";

constexpr int64_t kPPDTime = 1700000000;

fs::path g_root;
std::u16string g_ppd;
std::string g_cache;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void RemoveRoot() {
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (fs::temp_directory_path() / "w32-cache-fuzz.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    g_root = pattern;
    std::atexit(RemoveRoot);
    fs::create_directories(g_root / "tmp");
    ::setenv("W32_ROOT", (g_root / "root").c_str(), 1);
    ::setenv("TMPDIR", (g_root / "tmp").c_str(), 1);
    const fs::path ppd = g_root / "model.ppd";
    std::ofstream(ppd, std::ios::binary) << kPPD;
    const struct utimbuf times = {kPPDTime, kPPDTime};
    if (::utime(ppd.c_str(), &times) != 0) std::abort();
    g_ppd = Wide(ppd.string());
    g_cache = (g_root / "model.PBJ").string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // The stored time is the PPD's, so that the cache is not refused for being stale alone.
    if (bytes.size() >= CfgCacheFile::Time::kEnd)
        CfgCacheFile::Time::Put(reinterpret_cast<BYTE*>(bytes.data()), kPPDTime);
    std::ofstream(g_cache, std::ios::binary | std::ios::trunc) << bytes;

    const fuzzsupport::TextTable extension = {
        {u"IDR_PPDEXTENSIONS", {reinterpret_cast<const BYTE*>(kExtensions), int(sizeof kExtensions - 1)}}};
    fuzzsupport::CMemoryTextPlugIn resources(&extension);
    PPDParser::CFileIOPlugIn files;
    PPDParser::CFileIOPlugIn cacheFile(Wide(g_cache).c_str());
    CfgSettings model(g_ppd.c_str(), &files, &cacheFile, u"IDR_PPDEXTENSIONS", &resources);

    // The demands of a driver plug-in: the defaults, the trees, the stored settings blobs.
    for (int n = 0; n < kCfgBufferCount; ++n) model.GetBufferSize(n);
    KVCache* defaults = model.GetDefaults();
    model.GetKeyDefinitions();
    for (int n = kCfgConstraintsPageSize; n <= kCfgProxies; ++n) model.GetConstraintTree(n);
    for (int n = kCfgKeyTableFirst; n <= kCfgKeyTableLast; ++n) {
        KeyOptionLists lists;
        model.LoadKeyBuffer(n, nullptr, nullptr, &lists);
        std::vector<SoupSlotID> keys;
        model.GetKeyOrder(n, &keys);
    }
    if (defaults) {
        const std::pair<int, int> blobs[] = {{kCfgBlobCategory3, 3}, {kCfgBlobCategory4, 4}, {kCfgBlobDevmode, 5}};
        for (const auto& [n, table] : blobs) {
            DWORD stored = 0;
            const BYTE* blob = model.GetBuffer(n, &stored);
            if (!model.GetBuffer(table, nullptr)) continue;
            KVCache settings(*defaults);
            if (blob) model.ReadSettingsBlob(&settings, table, blob, stored);
            std::vector<BYTE> written(model.WriteSettingsBlob(&settings, table, nullptr, 0));
            model.WriteSettingsBlob(&settings, table, written.data(), DWORD(written.size()));
            model.ReadSettingsBlob(&settings, table, written.data(), DWORD(written.size()));
        }
    }
    return 0;
}
