// The private devmode section: its sizes, defaults, conversions and the copy rules.
#include "driver/ui/PrivateDevmode.h"
#include "ModelUtil.h"
#include "UiFixture.h"
#include "platform/drvhost/CoreDevmode.h"
#include "platform/drvhost/DriverUI.h"
#include "printoem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using uitest::PluginPath;

// Checks the plug-in's private devmode section at two levels: first by calling HandleOemDevMode
// and CDevmode directly, then by driving the built plug-in through DrvHost::DriverUI. Each section
// is a 16-byte header followed by a copy of the model's devmode template, and the tests take the
// template's size from the model instead of fixing it. Default sections serve as the reference:
// they are altered, converted and compared byte for byte. The model must be held as long as a
// section object refers to it.
TEST(PrivateDevmode, ChecksumOfTheFormat) {
    const BYTE abc[] = {'a', 'b', 'c'};
    // The value starts at 0, and each byte multiplies it by 9 and is then XORed in: 0x61, then
    // 0x369 ^ 0x62 = 0x30B, then 0x1B63 ^ 0x63 = 0x1B00.
    EXPECT_EQ(BlobChecksum(abc, 3), 0x1B00u);
    EXPECT_EQ(BlobChecksum(nullptr, 0), 0u);
    const BYTE high[] = {0xFF, 0x80};
    // Bytes from 0x80 up must count as unsigned; sign extension would turn 0xFF into 0xFFFFFFFF
    // and change the result.
    EXPECT_EQ(BlobChecksum(high, 2), (0xFFu * 9) ^ 0x80u);
}

TEST(PrivateDevmode, SizeOfAFortyByteTemplate) {
    // Ten settings of four bytes: the driver's three (eight bytes of copies among them) and six
    // option keys of the PPD.
    const uitest::PpdFolder folder(uitest::PpdFolder::DataPath("uitest-extra.ppd"));
    uitest::HeldModel model(folder.Ppd());
    ASSERT_NE(model.Get(), nullptr);
    // Two four-byte settings and eight bytes of copies make 16, and the six option keys add 24.
    ASSERT_EQ(model->GetBufferSize(kCfgBlobDevmode), 40u);
    OEMDMPARAM param{};
    param.cbSize = sizeof param;
    ASSERT_EQ(HandleOemDevMode(OEMDM_SIZE, &param, model.Get()), S_OK);
    // The 40 bytes of the template plus the 16-byte header.
    EXPECT_EQ(param.cbBufSize, 56u);
}

class DevmodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // model without checking it again.
        ASSERT_NE(model.Get(), nullptr);
        blobSize = model->GetBufferSize(kCfgBlobDevmode);
        ASSERT_GT(blobSize, 0u);
    }

    // The 0xCC fill makes bytes that the code under test leaves unwritten stand out, and it is no
    // valid section by itself. "extra" adds room beyond the exact section size.
    std::vector<BYTE> Section(DWORD extra = 0) { return std::vector<BYTE>(blobSize + 16 + extra, 0xCC); }

    // Must stay declared before the model, whose initializer reads the PPD path from it;
    // destruction in reverse order then releases the model first.
    uitest::PpdFolder folder;
    uitest::HeldModel model{folder.Ppd()};
    DWORD blobSize = 0;
};

TEST_F(DevmodeTest, SizeDefaultAndTheRefusals) {
    OEMDMPARAM param{};
    param.cbSize = sizeof param;
    ASSERT_EQ(HandleOemDevMode(OEMDM_SIZE, &param, model.Get()), S_OK);
    EXPECT_EQ(param.cbBufSize, blobSize + 16);

    std::vector<BYTE> out = Section();
    param.pOEMDMOut = out.data();
    param.cbBufSize = DWORD(out.size());
    ASSERT_EQ(HandleOemDevMode(OEMDM_DEFAULT, &param, model.Get()), S_OK);
    const CDevmode section(out.data(), DWORD(out.size()), model.Get());
    EXPECT_TRUE(section.IsValid());
    DWORD size = 0;
    const BYTE* defaults = model->GetBuffer(kCfgBlobDevmode, &size);
    ASSERT_EQ(size, blobSize);
    // The blob behind the header must be the model's template itself, byte for byte.
    EXPECT_EQ(std::memcmp(section.GetBlob(), defaults, blobSize), 0);

    // Too small a buffer, no parameter or no model: E_FAIL with ERROR_INVALID_PARAMETER.
    param.cbBufSize = blobSize + 15;
    // Clears the thread's last error so that a value left by an earlier call cannot satisfy the
    // check below. The buffer is one byte short of header plus blob.
    SetLastError(0);
    EXPECT_EQ(HandleOemDevMode(OEMDM_DEFAULT, &param, model.Get()), E_FAIL);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(HandleOemDevMode(OEMDM_CONVERT, &param, model.Get()), E_FAIL);
    EXPECT_EQ(HandleOemDevMode(OEMDM_SIZE, nullptr, model.Get()), E_FAIL);
    EXPECT_EQ(HandleOemDevMode(OEMDM_SIZE, &param, nullptr), E_FAIL);
    // The default section cannot be written without a place for it.
    param.cbBufSize = blobSize + 16;
    // The size is sufficient again, so the null output pointer is the only reason left for a
    // refusal.
    param.pOEMDMOut = nullptr;
    SetLastError(0);
    EXPECT_EQ(HandleOemDevMode(OEMDM_DEFAULT, &param, model.Get()), E_FAIL);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // Unknown modes are let through.
    EXPECT_EQ(HandleOemDevMode(9, &param, model.Get()), S_OK);
}

TEST_F(DevmodeTest, ConvertKeepsAValidInputAndReplacesABadOne) {
    std::vector<BYTE> in = Section();
    ASSERT_TRUE(CDevmode::WriteDefault(in.data(), DWORD(in.size()), model.Get()));
    // Offset 16 is the first byte after the header. The change makes this blob differ from the
    // defaults, without which a kept input and a replaced one would look the same.
    in[16] ^= 0x01;  // a changed setting with its checksum updated is a valid section
    // A capacity of 0 means that none is stated: the section is still usable, whereas a stated
    // capacity that is too small is refused.
    CDevmode inSection(in.data(), 0, model.Get());
    ASSERT_TRUE(inSection.UpdateChecksum());
    ASSERT_TRUE(inSection.IsValid());

    // "spoil" damages a fresh copy of the input, and "kept" says whether the output must then hold
    // the input's blob or the defaults. The lambdas capture nothing, so they convert to plain
    // function pointers.
    struct Case {
        const char* name;
        void (*spoil)(std::vector<BYTE>&);
        bool kept;
    };
    // The spoiled offsets follow the header: size at 0, signature at 4, version at 8, checksum at
    // 12. One field is damaged per case, so each check is tested alone.
    const Case cases[] = {
        {"valid", [](std::vector<BYTE>&) {}, true},
        {"checksum", [](std::vector<BYTE>& s) { s[12] ^= 0xFF; }, false},
        {"signature", [](std::vector<BYTE>& s) { s[4] = 'X'; }, false},
        {"version", [](std::vector<BYTE>& s) { s[8] = 2; }, false},
        {"size of another model", [](std::vector<BYTE>& s) { s[0] += 4; }, false},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> input = in;
        c.spoil(input);
        std::vector<BYTE> out = Section(8);
        OEMDMPARAM param{};
        param.cbSize = sizeof param;
        param.pOEMDMIn = input.data();
        param.pOEMDMOut = out.data();
        param.cbBufSize = DWORD(out.size());
        // A bad input is not an error to the caller: the conversion succeeds and delivers
        // defaults.
        ASSERT_EQ(HandleOemDevMode(OEMDM_CONVERT, &param, model.Get()), S_OK) << c.name;
        // The buffer was offered with 8 spare bytes, so this shows that the size is set to what
        // the section really takes.
        EXPECT_EQ(param.cbBufSize, blobSize + 16) << c.name;
        const CDevmode section(out.data(), 0, model.Get());
        EXPECT_TRUE(section.IsValid()) << c.name;
        DWORD size = 0;
        const BYTE* defaults = model->GetBuffer(kCfgBlobDevmode, &size);
        EXPECT_EQ(std::memcmp(section.GetBlob(), c.kept ? in.data() + 16 : defaults, blobSize), 0) << c.name;
    }
}

TEST_F(DevmodeTest, CopyRules) {
    std::vector<BYTE> a = Section();
    std::vector<BYTE> b = Section();
    ASSERT_TRUE(CDevmode::WriteDefault(a.data(), DWORD(a.size()), model.Get()));
    CDevmode first(a.data(), 0, model.Get());
    // Large enough to be usable but still filled with 0xCC, so it can receive a copy and cannot
    // serve as a source.
    CDevmode second(b.data(), DWORD(b.size()), model.Get());
    EXPECT_FALSE(first.CopyFrom(first));    // itself
    EXPECT_FALSE(first.CopyFrom(second));   // the other is not valid
    EXPECT_TRUE(second.CopyFrom(first));
    // Both buffers have exactly the section's size, so equality covers the header as well as the
    // blob.
    EXPECT_EQ(a, b);
    // A different object over the same bytes, which shows that the test for self-copy looks at the
    // memory and not only at the object's address.
    CDevmode same(a.data(), 0, model.Get());
    EXPECT_FALSE(same.CopyFrom(first));     // the same memory
    // A capacity below the section makes an unusable section.
    const CDevmode small(b.data(), blobSize + 15, model.Get());
    EXPECT_FALSE(small.IsUsable());
    EXPECT_EQ(small.GetSectionSize(), 0u);
    EXPECT_EQ(small.GetBlob(), nullptr);
    EXPECT_FALSE(CDevmode(a.data(), 0, nullptr).IsUsable());
}

TEST(DevmodeHost, SizesDefaultsAndConvertsThroughThePlugin) {
    uitest::TestPrinter printer("devmode");
    ASSERT_TRUE(printer.Ok());
    // This model is built in the test process and gives sizes and validity to hold the plug-in's
    // answers against.
    uitest::HeldModel model(printer.Folder().Ppd());
    ASSERT_NE(model.Get(), nullptr);
    const DWORD blobSize = model->GetBufferSize(kCfgBlobDevmode);
    DWORD error = 0;
    auto driver = DrvHost::DriverUI::ForPrinter(printer.Handle(), &error);
    ASSERT_TRUE(driver) << error;
    ASSERT_EQ(driver->PluginSectionSize(), blobSize + 16);
    std::vector<BYTE> devmode(driver->DevmodeSize(), 0);
    ASSERT_TRUE(driver->WriteDefault(reinterpret_cast<DEVMODEW*>(devmode.data()), DWORD(devmode.size())));
    // The plug-in's section begins where the core's part of the devmode ends.
    const CDevmode section(devmode.data() + driver->CoreEnd(), 0, model.Get());
    EXPECT_TRUE(section.IsValid());

    // A devmode whose section has a bad checksum converts to the defaults.
    std::vector<BYTE> bad = devmode;
    // Changes the first blob byte and leaves the stored checksum alone, so only the checksum
    // reveals the damage.
    bad[driver->CoreEnd() + 16] ^= 0x5A;
    std::vector<BYTE> out(driver->DevmodeSize(), 0);
    ASSERT_TRUE(driver->Convert(reinterpret_cast<DEVMODEW*>(bad.data()), DWORD(bad.size()),
                                reinterpret_cast<DEVMODEW*>(out.data()), DWORD(out.size()), false));
    EXPECT_EQ(std::memcmp(out.data() + driver->CoreEnd(), devmode.data() + driver->CoreEnd(), blobSize + 16), 0);
    ASSERT_TRUE(driver->Convert(reinterpret_cast<DEVMODEW*>(bad.data()), DWORD(bad.size()),
                                reinterpret_cast<DEVMODEW*>(out.data()), DWORD(out.size()), true));
    EXPECT_TRUE(CDevmode(out.data() + driver->CoreEnd(), 0, model.Get()).IsValid());
}

TEST(DevmodeHost, SectionOfAnotherPpdGivesTheDefaults) {
    uitest::TestPrinter mine("devmode-mine");
    uitest::TestPrinter other("devmode-other", uitest::PpdFolder::DataPath("uitest-extra.ppd"));
    ASSERT_TRUE(mine.Ok() && other.Ok());
    DWORD error = 0;
    auto driver = DrvHost::DriverUI::ForPrinter(mine.Handle(), &error);
    auto otherDriver = DrvHost::DriverUI::ForPrinter(other.Handle(), &error);
    ASSERT_TRUE(driver && otherDriver) << error;
    ASSERT_GT(driver->PluginSectionSize(), 16u);
    // The refusal tested here rests on the size, so two PPDs with templates of equal size would
    // make the test meaningless.
    ASSERT_NE(driver->PluginSectionSize(), otherDriver->PluginSectionSize());
    std::vector<BYTE> foreign(otherDriver->DevmodeSize(), 0);
    ASSERT_TRUE(otherDriver->WriteDefault(reinterpret_cast<DEVMODEW*>(foreign.data()), DWORD(foreign.size())));
    std::vector<BYTE> defaults(driver->DevmodeSize(), 0);
    ASSERT_TRUE(driver->WriteDefault(reinterpret_cast<DEVMODEW*>(defaults.data()), DWORD(defaults.size())));
    std::vector<BYTE> out(driver->DevmodeSize(), 0);
    ASSERT_TRUE(driver->Convert(reinterpret_cast<DEVMODEW*>(foreign.data()), DWORD(foreign.size()),
                                reinterpret_cast<DEVMODEW*>(out.data()), DWORD(out.size()), false));
    // Only the plug-in's section is compared, since the core converts its own part by its own
    // rules.
    EXPECT_EQ(std::memcmp(out.data() + driver->CoreEnd(), defaults.data() + driver->CoreEnd(),
                          driver->PluginSectionSize()),
              0);
}

}  // namespace
