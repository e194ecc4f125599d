// libFuzzer entry of the driver core's own PPD reader: any text must read into features without
// a crash, a leak, undefined behaviour or a read outside the text, and what it read must hold
// together as the core's devmode relies on it: one code per option, a default that names one of
// the feature's options or none, and every feature found again under its own keyword.
#include "platform/drvhost/PpdFeatures.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DrvHost::PpdFeatures features;
    features.Parse(std::string(reinterpret_cast<const char*>(data), size));
    const auto& list = features.Features();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const DrvHost::PpdFeature& f = list[i];
        if (f.code.size() != f.options.size()) std::abort();
        if (f.defaultOption < -1 || (f.defaultOption >= 0 && std::size_t(f.defaultOption) >= f.options.size()))
            std::abort();
        // A keyword of its own leading '*' ("**Name") is looked up without it, as the callers ask.
        if (f.keyword.empty() || f.keyword[0] != '*')
            if (features.Find(f.keyword) != int(i) || features.Find("*" + f.keyword) != int(i)) std::abort();
        for (std::size_t o = 0; o < f.options.size(); ++o)
            if (features.FindOption(int(i), f.options[o]) != int(o)) std::abort();
    }
    if (features.FindOption(int(list.size()), "x") != -1 || features.FindOption(-1, "x") != -1) std::abort();
    features.Fingerprint();
    return 0;
}
