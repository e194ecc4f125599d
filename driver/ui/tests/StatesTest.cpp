// The driver states: loading from every source in order, the public devmode rows, the option
// list, and the commit to every place.
#include "driver/ui/DAKWXManager.h"
#include "driver/ui/DrvStates.h"
#include "driver/ui/PrivateDevmode.h"
#include "driver/framework/KeyOptSetting.h"
#include "driver/framework/KeyRangeSetting.h"
#include "driver/framework/Soup.h"
#include "ModelUtil.h"
#include "PrinterSessionFixture.h"
#include "UiFixture.h"
#include "UiTestUtil.h"
#include "platform/drvhost/DriverUI.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Keys and options are looked up by slot, and the slot is taken from the soup of the state under
// test. Pass the same state whose settings are being read or changed.
SoupSlotID Slot(CDrvState& state, const char16_t* text) {
    return state.GetSoup()->Find(text);
}

// Goes from keyword to slot, to the setting in the cache, to the text of its option. The two
// bracketed results keep a key that is not in the cache apart from a setting whose option has no
// text, so a failed comparison tells which step gave nothing.
std::u16string Selected(CDrvState& state, const KVCache* cache, const char16_t* keyword) {
    const CKeySetting* setting = cache->Find(Slot(state, keyword));
    if (!setting)
        return u"(none)";
    const WCHAR* text = state.GetSoup()->GetString(setting->GetOptionID());
    return text ? text : u"(no text)";
}

// Puts a setting with the given option into the cache, whether or not the key was there before. A
// failed ASSERT leaves only this helper and the calling test runs on, so the message names the
// keyword.
void Select(CDrvState& state, KVCache* cache, const char16_t* keyword, const char16_t* option) {
    const CKeySettingsUtility utility(&state);
    std::unique_ptr<CKeySetting> clone(utility.CloneWithOption(Slot(state, keyword), Slot(state, option)));
    ASSERT_TRUE(clone) << uitest::Narrow(keyword);
    // The clone is freed when this function returns, so the helper works only as long as Set keeps
    // a copy and not the pointer.
    cache->Set(clone.get());
}

// Gives -1 both when the key is missing and when its setting is not a range, since dynamic_cast
// turns either into null. No test expects -1 copies, so the value cannot pass for a real count.
double Copies(CDrvState& state, const KVCache* cache) {
    const auto* range = dynamic_cast<const CKeyRangeSetting*>(cache->Find(Slot(state, u"*num copies")));
    return range ? range->GetValueInUnit(RangeUnitTable::kNoUnits) : -1;
}

TEST(DrvState, PublicDevmodeRows) {
    const uitest::PpdFolder folder;
    uitest::HeldModel model(folder.Ppd());
    CDrvState state(model.Get());
    ASSERT_TRUE(state.IsValid());
    KVCache cache;
    cache.Assign(state.GetDefaults());
    DEVMODEW devmode{};
    DrvStateRecord record;
    record.pPublicDM = &devmode;

    struct Row {
        short orientation;
        const char16_t* orientationOption;
        short tt;
        const char16_t* ttOption;
    };
    // The order of the rows matters, because one cache goes through all of them. The last row has
    // orientation 7 and TrueType option 5, which match no option, so it must still show Portrait
    // and DMTT_SUBDEV as left by the row before it.
    const Row rows[] = {
        {2, u"Landscape", 1, u"DMTT_BITMAP"},
        {1, u"Portrait", 2, u"DMTT_DOWNLOAD"},
        {2, u"Landscape", 4, u"DMTT_DOWNLOAD_OUTLINE"},
        {1, u"Portrait", 3, u"DMTT_SUBDEV"},
        {7, u"Portrait", 5, u"DMTT_SUBDEV"},  // values without a row change nothing
    };
    for (const Row& row : rows) {
        devmode.dmOrientation = row.orientation;
        devmode.dmTTOption = row.tt;
        devmode.dmCopies = 4;
        ASSERT_TRUE(state.ReadPublicDevmode(model.Get(), &record, &cache));
        EXPECT_EQ(Selected(state, &cache, u"*!dmOrientation"), row.orientationOption) << row.orientation;
        EXPECT_EQ(Selected(state, &cache, u"*!dmTTOption"), row.ttOption) << row.tt;
        EXPECT_DOUBLE_EQ(Copies(state, &cache), 4);
    }
    // And back.
    Select(state, &cache, u"*!dmOrientation", u"Landscape");
    Select(state, &cache, u"*!dmTTOption", u"DMTT_DOWNLOAD_OUTLINE");
    // The target is a second, zeroed devmode, so the values 2, 4 and 4 checked below can only come
    // from the cache. The copy count was not selected again; it is the 4 that the last read left
    // there.
    DEVMODEW written{};
    record.pPublicDM = &written;
    ASSERT_TRUE(state.WritePublicDevmode(model.Get(), &record, &cache));
    EXPECT_EQ(written.dmOrientation, 2);
    EXPECT_EQ(written.dmTTOption, 4);
    EXPECT_EQ(written.dmCopies, 4);

    // A missing record, a record without a public devmode and a missing change cache are each
    // refused with false.
    EXPECT_FALSE(state.ReadPublicDevmode(model.Get(), nullptr, &cache));
    record.pPublicDM = nullptr;
    EXPECT_FALSE(state.WritePublicDevmode(model.Get(), &record, &cache));
    EXPECT_FALSE(state.MergeCurrent(nullptr));
}

TEST(DrvState, MergeCurrentReplacesOnly) {
    const uitest::PpdFolder folder;
    uitest::HeldModel model(folder.Ppd());
    CDrvState state(model.Get());
    ASSERT_TRUE(state.IsValid());
    // Duplex is put into the current settings first, while InputSlot is left out. The merge then
    // has one key to replace, None by DuplexTumble, and one that it must drop although the changes
    // hold it.
    Select(state, state.GetCurrent(), u"*Duplex", u"None");
    KVCache changes;
    Select(state, &changes, u"*Duplex", u"DuplexTumble");
    Select(state, &changes, u"*InputSlot", u"Tray2");
    ASSERT_TRUE(state.MergeCurrent(&changes));
    EXPECT_EQ(Selected(state, state.GetCurrent(), u"*Duplex"), u"DuplexTumble");
    EXPECT_EQ(state.GetCurrent()->Find(Slot(state, u"*InputSlot")), nullptr);
}

TEST(DrvState, InvalidModelGivesAnInvalidState) {
    CDrvState none(nullptr);
    EXPECT_FALSE(none.IsValid());
    const uitest::PpdFolder folder;
    const std::u16string missing = folder.Ppd() + u".missing.ppd";
    uitest::HeldModel model(missing);
    // Two outcomes are accepted for a PPD that does not exist: no model at all, or a model whose
    // state is invalid and has no watermark store.
    if (model.Get()) {
        CBaseDrvState state(model.Get());
        EXPECT_FALSE(state.IsValid());
        EXPECT_EQ(state.GetWatermarkStore(), nullptr);
    }
}

TEST(DrvState, OptionListSizes) {
    const uitest::PpdFolder folder;
    uitest::HeldModel model(folder.Ppd());
    CBaseDrvState state(model.Get());
    ASSERT_TRUE(state.IsValid());
    KVCache cache;
    // With nothing to list the size is 0, not 1: an empty or missing cache does not even count the
    // final terminator.
    EXPECT_EQ(state.BuildOptionList(state.GetSoup(), &cache, nullptr, 0), 0u);
    EXPECT_EQ(state.BuildOptionList(state.GetSoup(), nullptr, nullptr, 0), 0u);
    Select(state, &cache, u"*Duplex", u"DuplexTumble");
    Select(state, &cache, u"*InputSlot", u"Tray2");
    // Each pair is the key without its asterisk and the option, both with a terminator: 6 + 12 + 2
    // = 20 bytes for Duplex and 9 + 5 + 2 = 16 for InputSlot. One more terminator ends the list,
    // which makes 37.
    const DWORD expected = DWORD(std::strlen("Duplex") + std::strlen("DuplexTumble") + 2 + std::strlen("InputSlot") +
                                 std::strlen("Tray2") + 2 + 1);
    ASSERT_EQ(state.BuildOptionList(state.GetSoup(), &cache, nullptr, 0), expected);
    // The 0xEE filling makes a byte that was counted but not written show up in the comparison
    // below.
    std::vector<BYTE> buffer(expected, 0xEE);
    EXPECT_EQ(state.BuildOptionList(state.GetSoup(), &cache, buffer.data(), expected), expected);
    // Keys are in slot order; compare as a set of pairs.
    const std::string list(reinterpret_cast<const char*>(buffer.data()), expected);
    // The length has to be given, because a string built from the literal alone would end at the
    // first embedded zero.
    const std::string a = std::string("Duplex\0DuplexTumble\0", 20);
    const std::string b = std::string("InputSlot\0Tray2\0", 16);
    EXPECT_TRUE(list == a + b + '\0' || list == b + a + '\0');
    // Too small a buffer: only the pairs that fit, the count as before.
    std::vector<BYTE> small(12, 0xEE);
    // Neither the 20-byte nor the 16-byte pair fits into 12 bytes, yet the result is still the
    // full 37. A caller can compare it with its buffer size and call again with enough room.
    EXPECT_EQ(state.BuildOptionList(state.GetSoup(), &cache, small.data(), DWORD(small.size())), expected);
}

// A printer with a devmode that the host's core works on, and a UI state over it.
class UiStateTest : public uitest::PrinterSessionTest {
protected:
    UiStateTest() : PrinterSessionTest("states") {}

    // Sets options in the core's devmode through IPrintCoreUI2::SetOptions.
    void CoreSet(const std::string& pairs) {
        DWORD result = 0;
        // The size is taken from the string, so pairs must hold its embedded zeros and the extra
        // one that ends the list. A string made from a plain literal would lose everything after
        // the first key.
        ASSERT_EQ(driver->Core()->SetOptions(driver->Session(), SETOPTIONS_FLAG_KEEP_CONFLICT, pairs.data(),
                                             DWORD(pairs.size()), &result),
                  S_OK);
    }

};

TEST_F(UiStateTest, LaterSourcesWin) {
    uitest::HeldModel model(printer.Folder().Ppd());
    ASSERT_NE(model.Get(), nullptr);
    // Core driver: duplex; user store: the tray alert; private devmode: orientation and 5 copies;
    // public devmode: landscape and 3 copies, which override the private section's count.
    CoreSet(std::string("Duplex\0DuplexTumble\0InputSlot\0Tray2\0", 36) + '\0');
    uitest::SetRegString(HKEY_CURRENT_USER, Location(), u"*NXTrayAlert", u"On");
    // A value under a keyword that the model does not know must not stop the rest of the store
    // from loading.
    uitest::SetRegString(HKEY_CURRENT_USER, Location(), u"*NoSuchKey", u"x");
    {
        // This state only prepares the private section of the devmode and is gone before the state
        // under test is made. What that one reports therefore has to come from the sources and not
        // from changes held in memory.
        CDrvStateUI writer(model.Get(), driver->Core(), &param, driver->Session());
        ASSERT_TRUE(writer.IsValid());
        KVCache changes;
        Select(writer, &changes, u"*NXOrientation", u"Landscape");
        writer.GetCurrent()->Merge(&changes, true);
        const CKeySettingsUtility utility(&writer);
        utility.SetRangeValue(writer.GetCurrent(), 5132, 5, RangeUnitTable::kNoUnits);
        DrvStateRecord record;
        // Only the private devmode is set in the record, so the public fields are left to the
        // assignments after this block.
        record.pOEMDM = param.pOEMDM;
        ASSERT_TRUE(writer.WriteToDevmode(model.Get(), &record, writer.GetCurrent()));
    }
    EXPECT_TRUE(CDevmode(param.pOEMDM, 0, model.Get()).IsValid());
    // The public fields are changed after the private section has been written, so the two now
    // disagree about the copies: 5 in the private section and 3 here.
    Devmode()->dmOrientation = 2;
    Devmode()->dmCopies = 3;

    CDrvStateUI state(model.Get(), driver->Core(), &param, driver->Session());
    ASSERT_TRUE(state.IsValid());
    const KVCache* current = state.GetCurrent();
    EXPECT_EQ(Selected(state, current, u"*Duplex"), u"DuplexTumble");
    EXPECT_EQ(Selected(state, current, u"*InputSlot"), u"Tray2");
    EXPECT_EQ(Selected(state, current, u"*NXTrayAlert"), u"On");
    EXPECT_EQ(Selected(state, current, u"*NXOrientation"), u"Landscape");
    EXPECT_EQ(Selected(state, current, u"*!dmOrientation"), u"Landscape");
    // A result of 5 would mean that the private section was read after the public devmode and had
    // overridden it.
    EXPECT_DOUBLE_EQ(Copies(state, current), 3);
    // The options that came from the core are also kept in a cache of their own, next to the
    // merged current settings.
    EXPECT_EQ(Selected(state, state.GetCoreOptions(), u"*Duplex"), u"DuplexTumble");
}

TEST_F(UiStateTest, CoreOptionCases) {
    uitest::HeldModel model(printer.Folder().Ppd());
    CDrvStateUI state(model.Get(), driver->Core(), &param, driver->Session());
    ASSERT_TRUE(state.IsValid());
    struct Case {
        std::string pairs;
        const char16_t* inputSlot;
        const char16_t* duplex;
    };
    const Case cases[] = {
        {std::string("InputSlot\0Tray2\0Duplex\0None\0\0", 30), u"Tray2", u"None"},
        {std::string("InputSlot\0Envelope\0Duplex\0DuplexNoTumble\0\0", 42), u"Envelope", u"DuplexNoTumble"},
    };
    for (const Case& c : cases) {
        CoreSet(c.pairs);
        // A new, empty cache for each case keeps the options of the case before from hiding a
        // failed read. It also shows that this read adds keys, where MergeCurrent only replaces
        // those already present.
        KVCache target;
        ASSERT_TRUE(state.ReadCoreOptions(model.Get(), driver->Session(), &target));
        EXPECT_EQ(Selected(state, &target, u"*InputSlot"), c.inputSlot);
        EXPECT_EQ(Selected(state, &target, u"*Duplex"), c.duplex);
        // The driver's own features that are not PPD keywords of the model are skipped.
        EXPECT_EQ(target.Find(Slot(state, u"*NoSuchFeature")), nullptr);
    }
    // A missing session or target cache is refused with false, and so is a write without a
    // session.
    EXPECT_FALSE(state.ReadCoreOptions(model.Get(), nullptr, state.GetCurrent()));
    EXPECT_FALSE(state.ReadCoreOptions(model.Get(), driver->Session(), nullptr));
    EXPECT_FALSE(state.WriteCoreOptions(model.Get(), nullptr, state.GetCurrent()));
    // A state without the core interface is not valid and reads nothing.
    CDrvStateUI without(model.Get(), nullptr, &param, driver->Session());
    EXPECT_FALSE(without.IsValid());
    // The cache starts empty and has to stay so: a refused read may not leave some of the options
    // behind.
    KVCache target;
    EXPECT_FALSE(without.ReadCoreOptions(model.Get(), driver->Session(), &target));
    EXPECT_TRUE(target.IsEmpty());
}

TEST_F(UiStateTest, CommitWritesAllFivePlaces) {
    uitest::HeldModel model(printer.Folder().Ppd());
    CDrvStateUI state(model.Get(), driver->Core(), &param, driver->Session());
    ASSERT_TRUE(state.IsValid());
    KVCache changes;
    Select(state, &changes, u"*Duplex", u"DuplexNoTumble");
    Select(state, &changes, u"*NXTrayAlert", u"On");
    Select(state, &changes, u"*NXOrientation", u"RotatedLandscape");
    Select(state, &changes, u"*!dmOrientation", u"Landscape");
    Select(state, &changes, u"*!dmTTOption", u"DMTT_BITMAP");
    // MergeCurrent drops keys that are not in the current settings, so this commit can only work
    // if loading the state has already put all five keys there. The checks below would fail for
    // any key that was missing.
    ASSERT_TRUE(state.MergeCurrent(&changes));
    // The watermark entry does not go through the change cache. It is set in the store that the
    // state owns, and the last of the five checks looks for it in the registry.
    state.GetWatermarkStore()->SetEntry(u"Mark", u"Draft");
    ASSERT_TRUE(state.Commit(model.Get(), &param, driver->Session()));

    // 1. the core driver
    DWORD needed = 0;
    std::vector<char> options(4096, 0);
    ASSERT_EQ(driver->Core()->GetOptions(driver->Session(), 0, nullptr, 0, options.data(), DWORD(options.size()),
                                         &needed),
              S_OK);
    // The list has zeros inside it, so it is searched as a string of the reported length. The
    // zeros in the pattern make sure that the whole option name matches and not just the start of
    // a longer one.
    EXPECT_NE(std::string(options.data(), needed).find(std::string("Duplex\0DuplexNoTumble\0", 22)), std::string::npos);
    // 2. the user's store
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_TRUE(uitest::ReadValue(HKEY_CURRENT_USER, Location(), u"*NXTrayAlert", &type, &data));
    EXPECT_EQ(uitest::TextOf(data), u"On");
    EXPECT_EQ(type, DWORD(REG_SZ));
    // 3. the private devmode
    const CDevmode section(param.pOEMDM, 0, model.Get());
    EXPECT_TRUE(section.IsValid());
    // The private section is decoded here directly through the model, with no UI state that could
    // mix in the core's options or the user's store. The reader state only supplies the soup for
    // turning slots into text.
    CDrvState reader(model.Get());
    KVCache fromDevmode;
    ASSERT_TRUE(model->LoadKeyBuffer(5, &fromDevmode, nullptr, nullptr));
    model->ReadSettingsBlob(&fromDevmode, 5, section.GetBlob(), section.GetBlobSize());
    EXPECT_EQ(Selected(reader, &fromDevmode, u"*NXOrientation"), u"RotatedLandscape");
    // 4. the public devmode
    EXPECT_EQ(Devmode()->dmOrientation, 2);
    EXPECT_EQ(Devmode()->dmTTOption, 1);
    // 5. the watermark store
    ASSERT_TRUE(uitest::ReadValue(HKEY_CURRENT_USER, CBaseDrvState::kWatermarkKey, u"Mark", &type, &data));
    EXPECT_EQ(uitest::TextOf(data), u"Draft");

    // A reload sees what was committed.
    CDrvStateUI again(model.Get(), driver->Core(), &param, driver->Session());
    ASSERT_TRUE(again.IsValid());
    EXPECT_EQ(Selected(again, again.GetCurrent(), u"*Duplex"), u"DuplexNoTumble");
    EXPECT_EQ(Selected(again, again.GetCurrent(), u"*NXTrayAlert"), u"On");
    EXPECT_EQ(Selected(again, again.GetCurrent(), u"*NXOrientation"), u"RotatedLandscape");
}

TEST_F(UiStateTest, PrinterWithoutStorageOrIdLoadsWithoutAStore) {
    ASSERT_EQ(SetPrinterDataW(printer.Handle(), const_cast<LPWSTR>(u"PrinterID"), REG_SZ,
                              reinterpret_cast<BYTE*>(const_cast<char16_t*>(u"")), 2),
              DWORD(ERROR_SUCCESS));
    ASSERT_EQ(SetPrinterDataW(printer.Handle(), const_cast<LPWSTR>(u"PrinterStorage"), REG_SZ,
                              reinterpret_cast<BYTE*>(const_cast<char16_t*>(u"")), 2),
              DWORD(ERROR_SUCCESS));
    uitest::HeldModel model(printer.Folder().Ppd());
    CDrvStateUI state(model.Get(), driver->Core(), &param, driver->Session());
    ASSERT_TRUE(state.IsValid());
    DrvStateRecord record;
    record.hPrinter = printer.Handle();
    // Having no store is no error: loading and saving both report success, and the tray alert
    // stays at Off.
    EXPECT_TRUE(state.LoadUserStore(model.Get(), &record, state.GetCurrent()));
    EXPECT_TRUE(state.SaveUserStore(model.Get(), &record, state.GetCurrent()));
    EXPECT_EQ(Selected(state, state.GetCurrent(), u"*NXTrayAlert"), u"Off");
}

TEST_F(UiStateTest, TwoStatesShareTheWxThread) {
    uitest::HeldModel model(printer.Folder().Ppd());
    CDAKWXManager& manager = CDAKWXManager::Instance();
    {
        // The inner block ends both states before the manager is looked at again. Each live state
        // counts once, so the count goes from 2 to 0, and the shared thread stops when no state is
        // left.
        CDrvStateUI first(model.Get(), driver->Core(), &param, driver->Session());
        CDrvStateUI second(model.Get(), driver->Core(), &param, driver->Session());
        EXPECT_TRUE(manager.IsRunning());
        EXPECT_EQ(manager.GetCount(), 2);
    }
    EXPECT_FALSE(manager.IsRunning());
    EXPECT_EQ(manager.GetCount(), 0);
}

}  // namespace
