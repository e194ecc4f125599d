// A test printer of the plug-in with the host's core working on its devmode: the default devmode
// written and attached, and the plug-in's parameter record pointing at both devmode sections.
#pragma once

#include "UiFixture.h"
#include "platform/drvhost/DriverUI.h"
#include "printoem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace uitest {

class PrinterSessionTest : public ::testing::Test {
protected:
    explicit PrinterSessionTest(const char* stem) : printer(stem) {}

    void SetUp() override {
        ASSERT_TRUE(printer.Ok());
        DWORD error = 0;
        driver = DrvHost::DriverUI::ForPrinter(printer.Handle(), &error);
        ASSERT_TRUE(driver) << error;
        devmode.assign(driver->DevmodeSize(), 0);
        ASSERT_TRUE(driver->WriteDefault(Devmode(), DWORD(devmode.size())));
        driver->Attach(Devmode(), DWORD(devmode.size()));
        param.cbSize = sizeof param;
        param.poemuiobj = driver->Session();
        param.hPrinter = printer.Handle();
        param.pPublicDM = Devmode();
        param.pOEMDM = devmode.data() + driver->CoreEnd();
    }

    DEVMODEW* Devmode() { return reinterpret_cast<DEVMODEW*>(devmode.data()); }
    // The registry key of the printer's user settings.
    std::u16string Location() { return u"Software\\NOX\\DAK\\" + printer.Data(u"PrinterID") + u"\\PtrSettings"; }

    TestPrinter printer;
    std::unique_ptr<DrvHost::DriverUI> driver;
    std::vector<BYTE> devmode;
    OEMUIPSPARAM param{};
};

}  // namespace uitest
