// libFuzzer entry of the PPD statement reader: any bytes read as a PPD text, grouped into
// entries and written as key tables and the structure table must never crash, leak, meet
// undefined behaviour or run without bound. Every table must take the size it measured and read
// back through its view, since the settings model refuses a cache whose tables do not. The
// text may "*Include" one small text held beside it.
#include "driver/framework/CfgSettings.h"
#include "MemoryText.h"
#include "driver/framework/PPDKeyTable.h"
#include "driver/framework/PPDSettings.h"
#include "driver/framework/Soup.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const char kIncluded[] =
    "*OpenUI *InputSlot/Paper Source: PickOne\n"
    "*DefaultInputSlot: Auto\n"
    "*InputSlot Auto/Automatic: \"\"\n"
    "*InputSlot Manual/Manual Feed: \"<</ManualFeed true>>setpagedevice\"\n"
    "*CloseUI: *InputSlot\n";

// Writes one table as the model's build does: measure, then write into exactly that room.
template <class Write>
std::vector<BYTE> WriteTable(Write write) {
    const DWORD size = write(nullptr, 0);
    std::vector<BYTE> table(size);
    if (size && write(table.data(), size) != size) std::abort();
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > INT_MAX) return 0;
    const fuzzsupport::TextTable texts = {
        {u"fuzz.ppd", {data, int(size)}},
        {u"include.ppd", {reinterpret_cast<const BYTE*>(kIncluded), int(sizeof kIncluded - 1)}},
    };
    fuzzsupport::CMemoryTextPlugIn files(&texts);
    PPDParser::CPPDSettings settings(&files);
    settings.Read(u"fuzz.ppd");
    for (int id = 0; id < PPDParser::kKeywordSlots; ++id) settings.LastStatement(id);

    settings.BuildEntries(settings.Statements(), 1);
    for (int category = 0; category < PPDParser::kCategoryCount; ++category) settings.ExpandProxies(category);

    CStrSoupTmplt<LessSensitive> soup;
    for (int category = 0; category < PPDParser::kCategoryCount; ++category) {
        const std::vector<BYTE> table = WriteTable([&](BYTE* buffer, DWORD room) {
            return settings.WriteKeyTable(category, CfgSettings::InternText, &soup, buffer, room);
        });
        PPDParser::CKeyTableView view;
        if (!view.Attach(table.data(), DWORD(table.size())) || view.Category() != category) std::abort();
        for (DWORD i = 0; i < view.RecordCount(); ++i)
            if (!view.Record(i)) std::abort();
    }
    const std::vector<BYTE> structure = WriteTable([&](BYTE* buffer, DWORD room) {
        return settings.WriteStructureTable(CfgSettings::InternText, &soup, buffer, room);
    });
    PPDParser::CStructureTableView view;
    if (!view.Attach(structure.data(), DWORD(structure.size()))) std::abort();
    return 0;
}
