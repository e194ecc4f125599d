// The plug-in on real PPDs of many makers, each with the driver's ".UI" module beside it: the
// driver event, the devmode section, and a driver state that equals the PPD's defaults.
#include "driver/framework/Soup.h"
#include "driver/ui/DrvStates.h"
#include "driver/ui/PrivateDevmode.h"
#include "ModelUtil.h"
#include "tests/support/PpdSample.h"
#include "UiFixture.h"
#include "UiTestUtil.h"
#include "platform/drvhost/DriverUI.h"
#include "winddiui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The feature order problem of each sample PPD, as the first test found it.
std::vector<std::string>& Orders() {
    static std::vector<std::string> orders;
    return orders;
}

// The first problem met with one PPD, empty when there was none.
std::string CheckPpd(const std::string& source, std::string* orderProblem) {
    uitest::TestPrinter printer("real", source);
    if (!printer.Ok())
        return "no printer";
    if (printer.Data(u"PrinterID").empty())
        return "no printer id";
    DWORD error = 0;
    auto driver = DrvHost::DriverUI::ForPrinter(printer.Handle(), &error);
    if (!driver)
        return "no driver: " + std::to_string(error);
    DRIVER_INFO_2W info{};
    info.pDataFile = const_cast<LPWSTR>(printer.Folder().Ppd().c_str());
    if (driver->DriverEvent(DRIVER_EVENT_INITIALIZE, 2, reinterpret_cast<LPBYTE>(&info), 0) != S_OK)
        return "driver event";
    uitest::HeldModel model(printer.Folder().Ppd());
    if (!model.Get() || !model->GetDefaults())
        return "no model";
    const DWORD blob = model->GetBufferSize(kCfgBlobDevmode);
    if (driver->PluginSectionSize() != blob + 16)
        return "section size " + std::to_string(driver->PluginSectionSize()) + " for a blob of " + std::to_string(blob);

    // The core driver's features are key table 3 of the model, in the same order.
    std::vector<SoupSlotID> keys;
    if (!model->GetKeyOrder(3, &keys))
        return "no key order";
    std::vector<std::string> ours;
    for (const SoupSlotID key : keys)
        ours.push_back(uitest::Narrow(model->GetSoup()->GetString(key)).substr(1));
    std::vector<std::string> host;
    for (const auto& feature : driver->Features().Features())
        host.push_back(feature.keyword);
    if (ours != host) {
        std::string ourText, hostText;
        for (const std::string& k : ours)
            ourText += k + " ";
        for (const std::string& k : host)
            hostText += k + " ";
        *orderProblem = "model [" + ourText + "] host [" + hostText + "]";
    }

    // SIZE, DEFAULT and CONVERT.
    std::vector<BYTE> devmode(driver->DevmodeSize(), 0);
    if (!driver->WriteDefault(reinterpret_cast<DEVMODEW*>(devmode.data()), DWORD(devmode.size())))
        return "default devmode";
    BYTE* section = devmode.data() + driver->CoreEnd();
    const CDevmode defaults(section, 0, model.Get());
    DWORD size = 0;
    const BYTE* buffer9 = model->GetBuffer(kCfgBlobDevmode, &size);
    if (!defaults.IsValid() || (blob && std::memcmp(defaults.GetBlob(), buffer9, blob) != 0))
        return "default section";
    std::vector<BYTE> converted(driver->DevmodeSize(), 0);
    if (!driver->Convert(reinterpret_cast<DEVMODEW*>(devmode.data()), DWORD(devmode.size()),
                         reinterpret_cast<DEVMODEW*>(converted.data()), DWORD(converted.size()), false) ||
        converted != devmode)
        return "conversion of the defaults changed them";

    // A state from every source of a default devmode holds the PPD's defaults.
    driver->Attach(reinterpret_cast<DEVMODEW*>(devmode.data()), DWORD(devmode.size()));
    OEMUIPSPARAM param{};
    param.cbSize = sizeof param;
    param.poemuiobj = driver->Session();
    param.hPrinter = printer.Handle();
    param.pPublicDM = reinterpret_cast<DEVMODEW*>(devmode.data());
    param.pOEMDM = section;
    CDrvStateUI state(model.Get(), driver->Core(), &param, driver->Session());
    if (!state.IsValid())
        return "state not valid";
    const KVCache* current = state.GetCurrent();
    const KVCache* expected = model->GetDefaults();
    for (auto it = current->Begin(); it != current->End(); ++it) {
        const CKeySetting* setting = current->At(it);
        const CKeySetting* fallback = setting ? expected->Find(setting->GetKey()) : nullptr;
        if (setting && fallback && !setting->IsEqual(fallback))
            return "state differs from the defaults at " +
                   uitest::Narrow(model->GetSoup()->GetString(setting->GetKey()));
    }
    return std::string();
}

TEST(RealPpd, PluginOnTheSample) {
    const std::vector<std::string> ppds = TestSupport::SamplePpds();
    if (ppds.empty())
        GTEST_SKIP() << "the openprinting-ppds sample is not installed";
    size_t checked = 0;
    for (const std::string& ppd : ppds) {
        std::string order;
        const std::string problem = CheckPpd(ppd, &order);
        EXPECT_EQ(problem, "") << std::filesystem::path(ppd).filename().string();
        Orders().push_back(order);
        ++checked;
    }
    EXPECT_EQ(checked, ppds.size());
}

// The host's option array must follow the model's key table 3, or the option indexes that one
// side writes mean other features to the other.
TEST(RealPpd, HostFeatureOrderIsKeyTable3) {
    const std::vector<std::string> ppds = TestSupport::SamplePpds();
    if (ppds.empty())
        GTEST_SKIP() << "the openprinting-ppds sample is not installed";
    if (Orders().size() != ppds.size()) {
        Orders().clear();
        for (const std::string& ppd : ppds) {
            std::string order;
            CheckPpd(ppd, &order);
            Orders().push_back(order);
        }
    }
    size_t differing = 0;
    for (size_t i = 0; i < ppds.size(); ++i) {
        if (Orders()[i].empty())
            continue;
        if (++differing <= 3)
            ADD_FAILURE() << std::filesystem::path(ppds[i]).filename().string() << ": " << Orders()[i];
    }
    EXPECT_EQ(differing, 0u) << "of " << ppds.size() << " PPDs";
}

}  // namespace
