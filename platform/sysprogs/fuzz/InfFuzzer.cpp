// libFuzzer entry of the driver package INF reader: any text must read, or be refused with a
// message, without a crash, a leak, undefined behaviour or a run without bound. A text that reads
// is then asked for every model it lists, and whatever model it gives must hold what the set-up
// command relies on before it copies anything: plain file names only, and the named PPD and
// plug-ins among the files copied.
#include "platform/sysprogs/InfReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void CheckModel(const sysprogs::InfModel& model) {
    if (model.installSection.empty() || model.dataFile.empty() || model.files.empty()) std::abort();
    for (const std::string& file : model.files)
        if (!sysprogs::IsPlainFileName(file)) std::abort();
    for (const std::string* named : {&model.dataFile, &model.uiPlugin, &model.renderPlugin})
        if (!named->empty() && std::find(model.files.begin(), model.files.end(), *named) == model.files.end())
            std::abort();
    if (!model.sourceFolder.empty() && !sysprogs::IsPlainFileName(model.sourceFolder)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sysprogs::Inf inf;
    std::string error;
    if (!inf.Parse(std::string(reinterpret_cast<const char*>(data), size), &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    // The model names of every section that a maker line may point at, and one that no INF has.
    std::vector<std::string> names = {"no such model"};
    if (const auto* makers = inf.Section("Manufacturer"))
        for (const auto& maker : *makers)
            for (const std::string& section : maker.values)
                for (const std::string& decorated : {section, section + ".NTamd64"})
                    if (const auto* models = inf.Section(decorated))
                        for (const auto& line : *models) names.push_back(line.key);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // Each search walks the whole INF: a bounded number keeps a run fast.
    if (names.size() > 64) names.resize(64);
    for (const std::string& name : names) {
        sysprogs::InfModel model;
        error.clear();
        if (sysprogs::FindModel(inf, name, &model, &error))
            CheckModel(model);
        else if (error.empty())
            std::abort();
    }
    return 0;
}
