// Outside overrides: a program of its own makes the buffer of this process, the plug-in applies
// the custom page size during a conversion and answers the printer id query.
#include "Overrides.h"
#include "ModelUtil.h"
#include "UiFixture.h"
#include "UiTestUtil.h"
#include "monitor/CSharedBuffer.h"
#include "platform/drvhost/CoreDevmode.h"
#include "platform/drvhost/DriverUI.h"
#include "tests/support/Child.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using TestSupport::Wide;

// The outside program: makes the buffer named for the parent's process id, fills it, tells the
// parent, then waits for the reply and checks it (args: parent pid, ready event, lines, reply).
TEST_CHILD(overrides_writer) {
    // Each way of failing has an exit code of its own, and the parent expects 0 from End(), so the
    // code tells which step went wrong.
    if (args.size() != 4)
        return 2;
    const unsigned long pid = std::stoul(args[0]);
    char name[96];
    // The buffer is found by name alone: the parent's process id in upper-case hex, so id 4660
    // gives a name ending in {1234}.
    std::snprintf(name, sizeof name, "{32DF2FD9-2703-489d-89F4-A6C91A691815}+{%lX}", pid);
    std::string lines = args[2];
    // The parent passes line ends as a backslash and an "n"; this turns each pair into a real
    // newline before the text goes into the buffer.
    for (size_t at; (at = lines.find("\\n")) != std::string::npos;)
        lines.replace(at, 2, "\n");
    // Zero-filled to the full buffer size, so the text is followed by zeros and nothing undefined
    // is shared.
    std::vector<char> content(CSharedBuffer::kDefaultSize, 0);
    std::memcpy(content.data(), lines.data(), lines.size());
    CSharedBuffer buffer(Wide(name).c_str(), content.data(), DWORD(content.size()));
    if (buffer.GetSize() == 0)
        return 3;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(args[1]).c_str());
    if (!ready)
        return 4;
    // Signalled only after the buffer exists and is filled; the parent converts as soon as it
    // wakes and would otherwise find nothing.
    SetEvent(ready);
    CloseHandle(ready);
    const std::string expected = args[3];
    // The buffer's event announces the reply. A timeout counts as success only when no reply was
    // expected.
    if (WaitForSingleObject(buffer.GetEvent(), 15000) != WAIT_OBJECT_0)
        return expected.empty() ? 0 : 5;
    if (expected.empty())
        return 6;  // no reply was due
    // One byte more than the buffer holds, so the reply ends in a zero even if it fills the
    // buffer.
    std::vector<char> reply(buffer.GetSize() + 1, 0);
    DWORD count = 0;
    buffer.Read(reply.data(), buffer.GetSize(), &count);
    if (std::string(reply.data()) != expected) {
        std::fprintf(stderr, "reply '%s', expected '%s'\n", reply.data(), expected.c_str());
        return 1;
    }
    return 0;
}

TEST(Overrides, CustomPageSizeAndPrinterIdAcrossProcesses) {
    uitest::TestPrinter printer("overrides");
    ASSERT_TRUE(printer.Ok());
    const std::u16string id = printer.Data(u"PrinterID");
    ASSERT_FALSE(id.empty());
    DWORD error = 0;
    auto driver = DrvHost::DriverUI::ForPrinter(printer.Handle(), &error);
    ASSERT_TRUE(driver) << error;

    const std::string readyName = TestSupport::UniqueName("overrides-ready");
    // Created before the child starts, because the child only opens the event and gives up if it
    // does not exist.
    HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, Wide(readyName).c_str());
    ASSERT_NE(ready, nullptr);
    TestSupport::Child writer("overrides_writer",
                              {std::to_string(GetCurrentProcessId()), readyName,
                               "*CustomPageSize: 8.5x11\\n*?Query: PrinterID\\n",
                               "*PrinterID: " + uitest::Narrow(id) + "\n"});
    ASSERT_TRUE(writer.Started());
    // From here on the buffer is known to be in place. The child keeps it open while it waits for
    // the reply, which covers the conversion below.
    ASSERT_EQ(WaitForSingleObject(ready, 15000), WAIT_OBJECT_0);
    CloseHandle(ready);

    std::vector<BYTE> in(driver->DevmodeSize(), 0);
    ASSERT_TRUE(driver->WriteDefault(reinterpret_cast<DEVMODEW*>(in.data()), DWORD(in.size())));
    std::vector<BYTE> out(driver->DevmodeSize(), 0);
    ASSERT_TRUE(driver->Convert(reinterpret_cast<DEVMODEW*>(in.data()), DWORD(in.size()),
                                reinterpret_cast<DEVMODEW*>(out.data()), DWORD(out.size()), false));
    using namespace DrvHost::CoreDevmode;
    // Sizes are given in inches and stored in thousandths of a millimetre: 8.5 x 25400 = 215900
    // and 11 x 25400 = 279400.
    EXPECT_EQ(Get32(out.data(), kCustomWidthOffset), 215900u);
    EXPECT_EQ(Get32(out.data(), kCustomHeightOffset), 279400u);
    const DEVMODEW* devmode = reinterpret_cast<const DEVMODEW*>(out.data());
    EXPECT_EQ(WORD(devmode->dmPaperSize), 0x7FFF);
    EXPECT_EQ(std::u16string(devmode->dmFormName), u"Custom");
    // The option that follows the PPD's own page sizes, in the feature's place.
    const int pageSize = driver->Features().Find("PageSize");
    ASSERT_GE(pageSize, 0);
    // Option indexes start at 0, so index 3 comes after three page sizes of the PPD.
    EXPECT_EQ(Get16(out.data(), OptionOffset(DWORD(pageSize))), 3);
    // Exit code 0 shows that the child received the printer id line exactly as expected.
    EXPECT_EQ(writer.End(), 0u);
}

TEST(Overrides, NoBufferLeavesTheDevmodeAsConverted) {
    uitest::TestPrinter printer("overrides-none");
    ASSERT_TRUE(printer.Ok());
    DWORD error = 0;
    auto driver = DrvHost::DriverUI::ForPrinter(printer.Handle(), &error);
    ASSERT_TRUE(driver) << error;
    // Makes sure that the plug-in contributes a section; without it, equal devmodes would say
    // nothing about overrides.
    ASSERT_GT(driver->PluginSectionSize(), 16u);
    std::vector<BYTE> in(driver->DevmodeSize(), 0);
    ASSERT_TRUE(driver->WriteDefault(reinterpret_cast<DEVMODEW*>(in.data()), DWORD(in.size())));
    std::vector<BYTE> out(driver->DevmodeSize(), 0);
    ASSERT_TRUE(driver->Convert(reinterpret_cast<DEVMODEW*>(in.data()), DWORD(in.size()),
                                reinterpret_cast<DEVMODEW*>(out.data()), DWORD(out.size()), true));
    // The input holds the defaults and no override applies, so the conversion has to reproduce it
    // in full.
    EXPECT_EQ(in, out);
}

// Texts that must change nothing of the devmode.
TEST(Overrides, BadEntriesWriteNothing) {
    const uitest::PpdFolder folder;
    uitest::HeldModel model(folder.Ppd());
    ASSERT_NE(model.Get(), nullptr);
    std::vector<BYTE> devmode(1024, 0);
    // Covers zero, negative, non-finite, huge and just too large sizes (1001), a decimal comma, a
    // missing value and a missing colon. The printf directives must be taken as plain text.
    const char* texts[] = {
        "*CustomPageSize: 0x11\n",        "*CustomPageSize: NaNx11\n",  "*CustomPageSize: 1e30x11\n",
        "*CustomPageSize: 8,5x11\n",      "*CustomPageSize: %s\n",      "*CustomPageSize: %n%n%n\n",
        "*CustomPageSize: %X%X\n",        "*CustomPageSize: -1x-1\n",   "*CustomPageSize: 1001x5\n",
        "*CustomPageSize: infxinf\n",     "*CustomPageSize:\n",         "*CustomPageSize 8.5x11\n",
    };
    for (const char* text : texts) {
        // A new copy for each text, so that a write caused by one cannot show up under another.
        PSDevmode copy(model.Get(), reinterpret_cast<DEVMODEW*>(devmode.data()), DWORD(devmode.size()));
        ASSERT_NE(copy.GetDevmode(), nullptr);
        copy.ApplyOverrides(text, DWORD(std::strlen(text)));
        // PSDevmode works on its own copy, so the untouched source buffer serves as the reference.
        EXPECT_EQ(std::memcmp(copy.GetDevmode(), devmode.data(), devmode.size()), 0) << text;
    }
    // A good entry beside a bad one still applies; the answer tells that not all did.
    const char mixed[] = "*CustomPageSize: 4x6\n*Other: x\n";
    PSDevmode copy(model.Get(), reinterpret_cast<DEVMODEW*>(devmode.data()), DWORD(devmode.size()));
    // The length leaves out the terminating zero, as the text is passed by pointer and count.
    EXPECT_TRUE(copy.ApplyOverrides(mixed, sizeof mixed - 1));
    int32_t width = 0;
    // Copied byte by byte because a position in a byte buffer need not be aligned for a 32-bit
    // read. The 4 inches of the entry give 4 x 25400 = 101600.
    std::memcpy(&width, copy.GetDevmode() + PSDevmodeLayout::kCustomWidth, 4);
    EXPECT_EQ(width, 101600);
    EXPECT_FALSE(copy.ApplyOverrides(nullptr, 5));
    // A copy too short for the driver's part writes only what fits.
    PSDevmode shortCopy(model.Get(), reinterpret_cast<DEVMODEW*>(devmode.data()), 100);
    // Setting the size still succeeds at 100 bytes, and the copy must not grow to make room.
    EXPECT_TRUE(shortCopy.SetCustomPageSize(8.5, 11));
    EXPECT_EQ(shortCopy.GetSize(), 100u);
    PSDevmode none(model.Get(), nullptr, 100);
    // Without a source devmode there is nothing to write to, whatever length is stated.
    EXPECT_FALSE(none.SetCustomPageSize(8.5, 11));
}

TEST(Overrides, QueriesAreAnsweredOnlyWithAnId) {
    uitest::TestPrinter printer("overrides-query");
    ASSERT_TRUE(printer.Ok());
    const std::string id = uitest::Narrow(printer.Data(u"PrinterID"));
    // The page size line before the query must be passed over, and the query is accepted without a
    // space after the colon and with a carriage return at its end.
    const char query[] = "*CustomPageSize: 1x1\n*?Query:PrinterID\r\n";
    // The caller owns the returned array, and the unique_ptr frees it with delete[].
    std::unique_ptr<char[]> reply(AnswerOverridesQueries(printer.Handle(), query, sizeof query - 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::string(reply.get()), "*PrinterID: " + id + "\n");
    const char other[] = "*?Query: PrinterID\n*?Query: Other\n*PrinterID: x\n";  // the later query line wins
    EXPECT_EQ(AnswerOverridesQueries(printer.Handle(), other, sizeof other - 1), nullptr);
    EXPECT_EQ(AnswerOverridesQueries(printer.Handle(), nullptr, 4), nullptr);
    // The text is a valid query, so the length of 0 alone has to prevent an answer.
    EXPECT_EQ(AnswerOverridesQueries(printer.Handle(), query, 0), nullptr);
    // Without a "PrinterID" value nothing is answered.
    ASSERT_EQ(SetPrinterDataW(printer.Handle(), const_cast<LPWSTR>(u"PrinterID"), REG_SZ,
                              reinterpret_cast<BYTE*>(const_cast<char16_t*>(u"")), 2),
              DWORD(ERROR_SUCCESS));
    // The same query was answered above, so the changed printer data is what makes the difference.
    EXPECT_EQ(AnswerOverridesQueries(printer.Handle(), query, sizeof query - 1), nullptr);
}

}  // namespace
