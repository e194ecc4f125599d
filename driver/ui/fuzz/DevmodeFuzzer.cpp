// libFuzzer entry of the devmode conversions: a devmode of any driver (or any bytes claiming to
// be one) converted or merged into a devmode of this driver, as the spooler and applications hand
// them in. The core reads the public fields and, for a devmode of the same PPD, its option array
// and hands the plug-in its private section only when the section lies wholly inside the input
// (DriverUI::Convert); the plug-in then keeps a valid section or writes its defaults. Nothing may
// crash, leak, meet undefined behaviour or read outside the input, and the result must always be
// a whole devmode of this driver with a valid section.
//
// The first byte steers the run:
//   bit 0  MERGE instead of CONVERT;
//   bit 1  the rest is the text of an outside overrides buffer, applied to the default devmode;
//   bit 2  the input's PPD fingerprint is set to this PPD's, so that its option array is read;
//   bit 3  the input's section is given this model's size and its checksum, so that it is kept.
#include "FuzzFixtures.h"
#include "driver/framework/CfgSettings.h"
#include "Overrides.h"
#include "driver/ui/PrivateDevmode.h"
#include "platform/drvhost/CoreDevmode.h"
#include "platform/drvhost/DriverUI.h"
#include "printoem.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace CD = DrvHost::CoreDevmode;
namespace fs = std::filesystem;

fs::path g_folder;
std::u16string g_ppd;
CfgSettings* g_model = nullptr;
std::unique_ptr<DrvHost::DriverUI> g_core;
DWORD g_sectionSize = 0;

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

void Cleanup() {
    g_core.reset();
    if (g_model) ReleaseCfgSettings(nullptr, g_ppd.c_str(), g_model);
    std::error_code ignored;
    fs::remove_all(g_folder, ignored);
}

// The section that DriverUI::Convert hands the plug-in: only one whose declared size lies inside
// the input's dmSize + dmDriverExtra and inSize, behind a core part of this layout.
const BYTE* HandedSection(const std::vector<BYTE>& in, DWORD* size) {
    if (in.size() < offsetof(DEVMODEW, dmFields) + 4) return nullptr;
    const BYTE* src = in.data();
    const DWORD inTotal = std::min<DWORD>(
        DWORD(CD::Get16(src, offsetof(DEVMODEW, dmSize))) + CD::Get16(src, offsetof(DEVMODEW, dmDriverExtra)),
        DWORD(in.size()));
    const bool ours = inTotal >= CD::kEnd && CD::Get16(src, offsetof(DEVMODEW, dmSize)) == CD::kPublicSize &&
                      CD::Get32(src, CD::kSignatureOffset) == CD::kSignature &&
                      CD::Get32(src, CD::kVersionOffset) == CD::kVersion;
    if (!ours || inTotal < CD::kEnd + sizeof(OEM_DMEXTRAHEADER)) return nullptr;
    const DWORD declared = CD::Get32(src, CD::kEnd);
    if (declared < sizeof(OEM_DMEXTRAHEADER) || declared > inTotal - CD::kEnd) return nullptr;
    *size = declared;
    return src + CD::kEnd;
}

void Convert(std::vector<BYTE> in, unsigned steer) {
    const bool merge = steer & 1;
    if ((steer & 4) && in.size() >= CD::kFingerprintOffset + 4)
        CD::Put32(in.data(), CD::kFingerprintOffset, g_core->Features().Fingerprint());
    if ((steer & 8) && in.size() >= CD::kEnd + g_sectionSize) {
        BYTE* section = in.data() + CD::kEnd;
        OemPrivateDevmode::SectionSize::Put(section, g_sectionSize);
        CDevmode(section, 0, g_model).UpdateChecksum();
    }
    // The input at its exact size, so that a read past it is caught.
    std::unique_ptr<BYTE[]> exact(new BYTE[in.empty() ? 1 : in.size()]);
    if (!in.empty()) std::memcpy(exact.get(), in.data(), in.size());

    // The core: public fields and option array into a whole devmode of this PPD.
    std::vector<BYTE> out(g_core->DevmodeSize() + g_sectionSize);
    auto* outDevmode = reinterpret_cast<DEVMODEW*>(out.data());
    if (!g_core->Convert(reinterpret_cast<const DEVMODEW*>(exact.get()), DWORD(in.size()), outDevmode,
                         DWORD(out.size()), merge))
        std::abort();
    if (!g_core->IsCoreOf(out.data(), DWORD(out.size()))) std::abort();
    g_core->Attach(outDevmode, DWORD(out.size()));
    const auto& features = g_core->Features().Features();
    for (size_t f = 0; f < features.size() && f < CD::kMaxFeatures; ++f) {
        const int option = g_core->SelectedOption(int(f));
        if (option < -1 || option > int(features[f].options.size())) std::abort();
    }
    g_core->Attach(nullptr, 0);

    // The plug-in: its section of the input, as the core hands it, into the output's section.
    DWORD handedSize = 0;
    const BYTE* handed = HandedSection(in, &handedSize);
    std::unique_ptr<BYTE[]> section;
    if (handed) {
        section.reset(new BYTE[handedSize]);
        std::memcpy(section.get(), exact.get() + (handed - in.data()), handedSize);
    }
    OEMDMPARAM param{};
    param.cbSize = sizeof param;
    param.pPublicDMIn = reinterpret_cast<DEVMODEW*>(exact.get());
    param.pPublicDMOut = outDevmode;
    param.pOEMDMIn = section.get();
    param.pOEMDMOut = out.data() + CD::kEnd;
    param.cbBufSize = g_sectionSize;
    if (HandleOemDevMode(merge ? OEMDM_MERGE : OEMDM_CONVERT, &param, g_model) != S_OK) std::abort();
    const CDevmode written(out.data() + CD::kEnd, g_sectionSize, g_model);
    if (param.cbBufSize != g_sectionSize || !written.IsValid()) std::abort();
    const CDevmode given(section.get(), 0, g_model);
    if (section && given.IsValid() && std::memcmp(section.get(), out.data() + CD::kEnd, g_sectionSize) != 0)
        std::abort();
}

// An outside overrides buffer's text applied to the default devmode, and its queries answered.
void Overrides(const std::uint8_t* data, std::size_t size) {
    std::vector<BYTE> devmode(g_core->DevmodeSize() + g_sectionSize);
    if (!g_core->WriteDefault(reinterpret_cast<DEVMODEW*>(devmode.data()), DWORD(devmode.size()))) std::abort();
    std::unique_ptr<BYTE[]> text(new BYTE[size ? size : 1]);
    if (size) std::memcpy(text.get(), data, size);
    PSDevmode copy(g_model, reinterpret_cast<const DEVMODEW*>(devmode.data()), DWORD(devmode.size()));
    copy.ApplyOverrides(text.get(), DWORD(size));
    if (copy.GetSize() != devmode.size()) std::abort();
    delete[] AnswerOverridesQueries(nullptr, text.get(), DWORD(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The PPD and its extension module in a folder of the run's own, where the model may write
    // its cache.
    std::string pattern = (fs::temp_directory_path() / "devmode-fuzz.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    g_folder = pattern;
    const fs::path ppd = g_folder / "uitest.ppd";
    fs::copy_file(DevmodeFuzzPpd(), ppd);
    fs::copy_file(DevmodeFuzzExtensions(), g_folder / "uitest.UI");
    g_ppd = Wide(ppd.string());
    std::atexit(Cleanup);

    ResourceModuleExtension(u"UI");
    g_model = GetCfgSettings(nullptr, g_ppd.c_str());
    if (!g_model) std::abort();
    g_sectionSize = g_model->GetBufferSize(kCfgBlobDevmode) + OemPrivateDevmode::kHeaderSize;
    DWORD error = 0;
    g_core = DrvHost::DriverUI::Open(g_ppd, std::u16string(), nullptr, &error);
    if (!g_core) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned steer = data[0];
    if (steer & 2)
        Overrides(data + 1, size - 1);
    else
        Convert(std::vector<BYTE>(data + 1, data + size), steer);
    return 0;
}
