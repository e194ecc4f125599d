/*
 * Sets up disposable printers for the tests, each on a PPD folder of its own. PpdFolder copies a
 * PPD and the extension module into a new temporary folder and removes it when destroyed.
 * TestPrinter owns such a folder and adds a spool printer over it; its destructor closes the
 * handle before the folder goes.
 */
#include "UiFixture.h"

#include "UiTestUtil.h"
#include "tests/support/Child.h"
#include "tests/support/SpoolPrinter.h"

#include <filesystem>
#include <memory>

namespace uitest {

namespace fs = std::filesystem;

std::u16string PluginPath() {
    return TestSupport::Wide(QMXDRVUI_MODULE);
}

std::string PpdFolder::DataPath(const std::string& name) {
    return std::string(DRIVER_UI_TEST_DATA) + "/" + name;
}

PpdFolder::PpdFolder(const std::string& sourcePpd) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = fs::path(tmp && *tmp ? tmp : "/tmp") / TestSupport::UniqueName("ppd");
    fs::create_directories(folder);
    m_folder = folder.string();
    const fs::path ppd = folder / fs::path(sourcePpd).filename();
    fs::copy_file(sourcePpd, ppd, fs::copy_options::overwrite_existing);
    // The module has to share the PPD's name: "model.ppd" gets "model.UI" beside it.
    fs::path module = ppd;
    module.replace_extension(".UI");
    fs::copy_file(QMXDRVUI_EXTENSIONS, module, fs::copy_options::overwrite_existing);
    m_ppdNarrow = ppd.string();
    m_ppd = TestSupport::Wide(m_ppdNarrow);
}

PpdFolder::~PpdFolder() {
    // With an error code remove_all does not throw for file errors, which would end the program
    // inside a destructor.
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
}

std::string PpdFolder::CachePath() const {
    fs::path cache = m_ppdNarrow;
    cache.replace_extension(".PBJ");
    return cache.string();
}

TestPrinter::TestPrinter(const std::string& stem, const std::string& sourcePpd) : m_folder(sourcePpd) {
    m_name = TestSupport::Wide(TestSupport::UniqueName(stem + "-printer"));
    m_driver = TestSupport::Wide(TestSupport::UniqueName(stem + "-driver"));
    m_printer = TestSupport::AddSpoolPrinter(m_name, m_driver, m_folder.Ppd(), PluginPath(), u"", u"UiTestPort:");
}

TestPrinter::~TestPrinter() {
    if (m_printer)
        ClosePrinter(m_printer);
}

std::u16string TestPrinter::Data(const char16_t* name) const {
    DWORD type = 0;
    DWORD needed = 0;
    if (GetPrinterDataW(m_printer, const_cast<LPWSTR>(name), &type, nullptr, 0, &needed) != ERROR_MORE_DATA)
        return std::u16string();
    // Two spare zero bytes end the text even if it was stored without a terminator.
    std::vector<BYTE> data(needed + 2, 0);
    if (GetPrinterDataW(m_printer, const_cast<LPWSTR>(name), &type, data.data(), needed, &needed) != ERROR_SUCCESS)
        return std::u16string();
    return TextOf(data);
}

}  // namespace uitest
