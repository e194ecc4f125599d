// The driver state as the setting keys see it, the utilities made over it, and the OEM manager.
#include "driver/framework/DrvState.h"
#include "KeyCoreTestUtil.h"
#include "driver/framework/KeyOptSetting.h"
#include "OEMManager.h"
#include "driver/framework/OptionUtil.h"
#include "tests/support/Child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

class DrvStateTest : public keytest::KeyFixture {
protected:
    void SetUp() override { state.SetSoup(&soup); }

    // Fills the key option lists as the settings model does for the flags key "*NOXFlags": its
    // data and its listed texts, each a keyword, a separator and a flag list.
    SoupSlotID ListFlags(std::initializer_list<const char16_t*> texts) {
        const SoupSlotID flagsKey = S(u"*NOXFlags");
        state.GetKeyOptionLists()->SetKeyData(flagsKey, CKeyData(flagsKey, S(u"Flags"), -1));
        for (const char16_t* text : texts)
            state.GetKeyOptionLists()->AddOption(flagsKey, S(text));
        return flagsKey;
    }

    CDrvState state;
};

TEST_F(DrvStateTest, StateIsValidWhileItHasASoup) {
    CDrvState empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.GetSoup(), nullptr);
    EXPECT_EQ(empty.GetCodePage(), UINT(CP_THREAD_ACP));

    EXPECT_TRUE(state.IsValid());
    const CKeyOptSetting duplex(S(u"*Duplex"), S(u"None"));
    state.GetDefaults()->Set(&duplex);
    state.GetCurrent()->Set(&duplex);
    state.Clear();
    EXPECT_FALSE(state.IsValid());
    EXPECT_TRUE(state.GetDefaults()->IsEmpty());
    EXPECT_TRUE(state.GetCurrent()->IsEmpty());
}

TEST_F(DrvStateTest, FlagsKeyGetsOneOptionPerListedKeyword) {
    const SoupSlotID flagsKey = ListFlags({u"*Duplex:NoSetupTxt", u"*SecureNote SecPrint|Encrypt", u"*Alone"});
    ASSERT_TRUE(state.AddFlagsKeyOptions());
    ASSERT_NE(state.GetKeyDefinitions()->FindKey(flagsKey), nullptr);
    EXPECT_EQ(state.GetKeyDefinitions()->FindKey(flagsKey)->GetTranslation(), S(u"Flags"));
    ASSERT_NE(state.GetKeyDefinitions()->Find(flagsKey), nullptr);
    EXPECT_EQ(state.GetKeyDefinitions()->Find(flagsKey)->size(), 2u);

    const CNOXOptionUtility util(&state);
    EXPECT_EQ(util.HasFlag(u"*NOXFlags", u"*Duplex", u"NoSetupTxt"), 1);
    EXPECT_EQ(util.HasFlag(u"*NOXFlags", u"*SecureNote", u"Encrypt"), 1);
    EXPECT_EQ(util.HasFlag(u"*NOXFlags", u"*SecureNote", u"NoSetupTxt"), 0);
    EXPECT_EQ(util.HasFlag(u"*NOXFlags", u"*Alone", u"NoSetupTxt"), 0);
}

TEST_F(DrvStateTest, FlagsKeyNeedsItsListAndASoup) {
    EXPECT_FALSE(state.AddFlagsKeyOptions());  // nothing listed

    const SoupSlotID flagsKey = S(u"*NOXFlags");
    state.GetKeyOptionLists()->SetKeyData(flagsKey, CKeyData(flagsKey, -1, -1));
    EXPECT_FALSE(state.AddFlagsKeyOptions());  // data without a list

    ListFlags({u"*Duplex:UTF8"});
    state.SetSoup(nullptr);
    EXPECT_FALSE(state.AddFlagsKeyOptions());
    EXPECT_TRUE(state.GetKeyDefinitions()->IsEmpty());
}

TEST_F(DrvStateTest, SettingsUtilityReadsTheDefaults) {
    const CKeyOptSetting byDefault(S(u"*Duplex"), S(u"None"));
    const CKeyOptSetting current(S(u"*Duplex"), S(u"DuplexNoTumble"));
    const CKeyOptSetting onlyCurrent(S(u"*InputSlot"), S(u"Tray2"));
    state.GetDefaults()->Set(&byDefault);
    state.GetCurrent()->Set(&current);
    state.GetCurrent()->Set(&onlyCurrent);

    const CKeySettingsUtility util(&state);
    ASSERT_TRUE(util.IsValid());
    EXPECT_EQ(util.GetSelectedOption(u"*Duplex"), S(u"None"));
    EXPECT_EQ(util.FindSetting(u"*InputSlot"), nullptr);

    CDrvState withoutSoup;
    EXPECT_FALSE(CKeySettingsUtility(&withoutSoup).IsValid());
    EXPECT_FALSE(CKeySettingsUtility(nullptr).IsValid());
}

TEST_F(DrvStateTest, OptionUtilityOverTheStateRemembersIt) {
    Define(u"*Duplex", {u"None"});
    state.GetKeyDefinitions()->SetKeyData(S(u"*Duplex"), *definitions.FindKey(S(u"*Duplex")));
    state.GetKeyDefinitions()->AddOptions(S(u"*Duplex"), *definitions.Find(S(u"*Duplex")));

    const CNOXOptionUtility util(&state);
    EXPECT_TRUE(util.IsValid());
    EXPECT_EQ(util.GetDrvState(), &state);
    EXPECT_EQ(util.GetKeyDefinitions(), state.GetKeyDefinitions());
    EXPECT_EQ(std::u16string(util.GetOptionInvocation(u"*Duplex", u"None")), u"I:None");

    CDrvState withoutSoup;
    const CNOXOptionUtility invalid(&withoutSoup);
    EXPECT_FALSE(invalid.IsValid());
    EXPECT_EQ(invalid.GetDrvState(), &withoutSoup);
    EXPECT_EQ(invalid.FindKey(u"*Duplex"), nullptr);
    EXPECT_FALSE(CNOXOptionUtility(nullptr).IsValid());
}

// ---------------------------------------------------------------------------------------------
// The OEM manager. This process names no library, as the framework's callers do.

TEST(OEMManagerTest, WithoutLibraryAnswersNullButLocksForTheCaller) {
    EXPECT_EQ(OEMManager::AcquireInterface(nullptr, nullptr), nullptr);
    EXPECT_EQ(OEMManager::AcquireInterface(nullptr, nullptr), nullptr);  // the owner enters again
    EXPECT_EQ(OEMManager::Instance(nullptr), OEMManager::Instance(u"ignored.so"));

    std::atomic<bool> entered{false};
    std::thread other([&] {
        OEMManager::AcquireInterface(nullptr, nullptr);
        entered = true;
        OEMManager::ReleaseInterface(nullptr, nullptr, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(entered);
    OEMManager::ReleaseInterface(nullptr, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered) << "one acquisition is still held";
    OEMManager::ReleaseInterface(nullptr, nullptr, nullptr);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!entered && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(entered);
    if (entered)
        other.join();
    else
        other.detach();
}

bool IsMapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(path) != std::string::npos)
            return true;
    return false;
}

// The first call of this process names the library given as argument.
TEST_CHILD(oem_library) {
    if (args.size() != 1)
        return 10;
    const std::u16string library(args[0].begin(), args[0].end());
    COEMInterface* oemInterface = OEMManager::AcquireInterface(nullptr, library.c_str());
    OEMManager::ReleaseInterface(nullptr, library.c_str(), oemInterface);
    if (oemInterface)
        return 1;
    if (IsMapped(args[0]))
        return 2;
    return 0;
}

TEST(OEMManagerTest, LibraryWithoutItsRequiredEntryIsUnloaded) {
    // The fixture's resource module exports no "OEMGetPrinterBitmapInfo".
    for (const std::string& library : {std::string(PPD_FIXTURE_MODULE), std::string("/nonexistent/oem.so")}) {
        SCOPED_TRACE(library);
        PROCESS_INFORMATION pi;
        ASSERT_TRUE(TestSupport::StartChild("oem_library", {library}, &pi));
        EXPECT_EQ(TestSupport::EndChild(pi), 0u);
    }
}

}  // namespace
