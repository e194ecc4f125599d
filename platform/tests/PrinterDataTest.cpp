// Printer data in the spooler's database, seen by every process; drivers of printers; deleting
// a printer. The driver core's own part (events, devmodes) is tested with it in
// platform/drvhost.
#include "KernelTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "winddiui.h"

using w32test::Wide;

namespace {

HANDLE OpenNamed(const std::u16string& name) {
    HANDLE h = nullptr;
    std::u16string copy = name;
    return OpenPrinterW(copy.data(), &h, nullptr) ? h : nullptr;
}

}  // namespace

// Sets the printer's value args[1] to the text args[2] (REG_SZ, its terminator included).
TEST_CHILD(printer_data_set) {
    HANDLE h = OpenNamed(Wide(args.at(0)));
    if (!h) return 1;
    std::u16string name = Wide(args.at(1)), text = Wide(args.at(2));
    DWORD err = SetPrinterDataW(h, name.data(), REG_SZ, reinterpret_cast<LPBYTE>(text.data()),
                                DWORD((text.size() + 1) * sizeof(WCHAR)));
    ClosePrinter(h);
    return int(err);
}

TEST(PrinterData, RoundTripAcrossProcessesWithTypeAndSize) {
    const std::u16string printer = Wide(TestSupport::UniqueName("data"));
    ASSERT_TRUE(W32SpoolAddPrinter(printer.c_str(), u"LPT1:", u"No Such Driver"));
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(TestSupport::StartChild("printer_data_set",
                                        {w32test::ToUtf8(printer), "PrinterID", "{1b4e28ba-2fa1-11d2-883f-0016d3cca427}"},
                                        &pi));
    ASSERT_EQ(TestSupport::EndChild(pi), 0u);

    HANDLE h = OpenNamed(printer);
    ASSERT_NE(h, nullptr);
    std::u16string value = u"printerid";  // names compare without case
    DWORD type = 0, needed = 0;
    EXPECT_EQ(GetPrinterDataW(h, value.data(), &type, nullptr, 0, &needed), DWORD(ERROR_MORE_DATA));
    const std::u16string expected = u"{1b4e28ba-2fa1-11d2-883f-0016d3cca427}";
    ASSERT_EQ(needed, (expected.size() + 1) * sizeof(WCHAR));
    std::vector<WCHAR> text(needed / 2);
    EXPECT_EQ(GetPrinterDataW(h, value.data(), &type, reinterpret_cast<LPBYTE>(text.data()), needed - 1, &needed),
              DWORD(ERROR_MORE_DATA));
    ASSERT_EQ(GetPrinterDataW(h, value.data(), &type, reinterpret_cast<LPBYTE>(text.data()), needed, &needed),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(std::u16string(text.data()), expected);

    // Binary data, empty data, a value written again.
    std::u16string bin = u"Blob";
    BYTE bytes[] = {0, 1, 2, 0xFF};
    ASSERT_EQ(SetPrinterDataW(h, bin.data(), REG_BINARY, bytes, sizeof bytes), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(SetPrinterDataW(h, bin.data(), REG_BINARY, bytes, 2), DWORD(ERROR_SUCCESS));
    BYTE back[4] = {};
    ASSERT_EQ(GetPrinterDataW(h, bin.data(), &type, back, sizeof back, &needed), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(needed, 2u);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(back[1], 1);
    std::u16string empty = u"Empty";
    ASSERT_EQ(SetPrinterDataW(h, empty.data(), REG_BINARY, nullptr, 0), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(GetPrinterDataW(h, empty.data(), nullptr, nullptr, 0, &needed), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(needed, 0u);
    std::u16string missing = u"Missing";
    EXPECT_EQ(GetPrinterDataW(h, missing.data(), &type, nullptr, 0, &needed), DWORD(ERROR_FILE_NOT_FOUND));

    // The print server's handle has no printer data; a driver that is not registered is unknown.
    HANDLE server = nullptr;
    ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr));
    EXPECT_EQ(GetPrinterDataW(server, value.data(), &type, nullptr, 0, &needed), DWORD(ERROR_INVALID_HANDLE));
    ClosePrinter(server);
    EXPECT_FALSE(GetPrinterDriverW(h, nullptr, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PRINTER_DRIVER));

    // Deleting the printer takes its data; a printer of the same name starts without any.
    ASSERT_TRUE(DeletePrinter(h));
    EXPECT_EQ(GetPrinterDataW(h, value.data(), &type, nullptr, 0, &needed), DWORD(ERROR_INVALID_PRINTER_NAME));
    EXPECT_FALSE(DeletePrinter(h));
    ClosePrinter(h);
    EXPECT_EQ(OpenNamed(printer), nullptr);
    ASSERT_TRUE(W32SpoolAddPrinter(printer.c_str(), u"LPT1:", u""));
    h = OpenNamed(printer);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetPrinterDataW(h, value.data(), &type, nullptr, 0, &needed), DWORD(ERROR_FILE_NOT_FOUND));
    ClosePrinter(h);
}
