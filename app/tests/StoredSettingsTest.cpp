// The stored printer choice ("CurrentSettings") and the registry key class under it, on the
// test's private machine root.
#include "PrintSettings.h"
#include "StoredSettings.h"
#include "WinRegistryKey.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

namespace {

const std::string kDefaultKey = "HKEY_CURRENT_USER\\Software\\NOX\\IppPrinting";

PrintSettings Chosen()
{
    PrintSettings settings;
    settings.printerName = "Office";
    settings.printerURI = "http://10.0.0.5:631/ipp/print";
    settings.sides = PrintSettings::TwoSidedLongEdge;
    settings.copies = 3;
    settings.auth = true;
    settings.reqcreds = true;
    settings.userName = "ann";
    settings.password = "s3cret-pw";
    settings.secureMode = PrintSettings::SecureNo;
    return settings;
}

class StoredSettings : public testing::Test {
protected:
    void TearDown() override
    {
        for (const char* path : {"HKEY_CURRENT_USER\\Software\\NOX", "HKEY_LOCAL_MACHINE\\Software\\StoredTest"}) {
            WinRegistryKey key(path, true);
            if (key.exists()) {
                WinRegistryKey(path).deleteKey();
            }
        }
    }
};

TEST_F(StoredSettings, SaveAndLoadGiveBackTheChoiceWithoutCredentials)
{
    for (const std::string& path : {kDefaultKey, std::string("HKEY_LOCAL_MACHINE\\Software\\StoredTest\\Deep\\Key")}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(SaveCurrentSettings(path, Chosen()));

        // The value is the record's JSON text as a string value; no credential is in it.
        WinRegistryKey key(path, true);
        EXPECT_EQ(key.type("CurrentSettings"), WinRegistryKey::REGT_STRING);
        const std::string text = key.getString("CurrentSettings");
        EXPECT_EQ(text, PrintSettings::ToJSON(Chosen()));
        EXPECT_EQ(text.find("ann"), std::string::npos);
        EXPECT_EQ(text.find("s3cret-pw"), std::string::npos);

        PrintSettings loaded;
        loaded.userName = "kept?";
        ASSERT_TRUE(LoadCurrentSettings(path, loaded));
        EXPECT_EQ(loaded.printerName, "Office");
        EXPECT_EQ(loaded.printerURI, "http://10.0.0.5:631/ipp/print");
        EXPECT_EQ(loaded.sides, PrintSettings::TwoSidedLongEdge);
        EXPECT_EQ(loaded.copies, 3);
        EXPECT_TRUE(loaded.auth);
        EXPECT_TRUE(loaded.reqcreds);
        EXPECT_EQ(loaded.userName, "");  // the whole record is replaced
        EXPECT_EQ(loaded.password, "");
        EXPECT_EQ(loaded.secureMode, PrintSettings::SecureAuto);
    }
}

TEST_F(StoredSettings, LoadFailuresLeaveTheRecordAlone)
{
    {
        WinRegistryKey key(kDefaultKey);
        key.setString("Other", "{}");
        WinRegistryKey empty(kDefaultKey + "\\Empty");
        empty.setString("CurrentSettings", "");
        WinRegistryKey binary(kDefaultKey + "\\Binary");
        binary.setBinary("CurrentSettings", {'{', '}'});
    }
    const std::string cases[] = {
        "HKEY_CURRENT_USER\\Software\\NOX\\Missing",  // no key
        kDefaultKey,                                 // no value
        kDefaultKey + "\\Empty",                     // an empty text
        kDefaultKey + "\\Binary",                    // not a string value
        "HKEY_NOWHERE\\Software",                    // no such root key
        "",
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        PrintSettings settings = Chosen();
        EXPECT_FALSE(LoadCurrentSettings(path, settings));
        EXPECT_EQ(PrintSettings::ToJSON(settings), PrintSettings::ToJSON(Chosen()));
        EXPECT_EQ(settings.password, "s3cret-pw");
    }
    // Loading never creates the key it looks at.
    EXPECT_FALSE(WinRegistryKey("HKEY_CURRENT_USER\\Software\\NOX\\Missing", true).exists());
    EXPECT_FALSE(SaveCurrentSettings("HKEY_NOWHERE\\Software", Chosen()));
}

TEST_F(StoredSettings, TextThatIsNoJSONLoadsAsAnEmptyObject)
{
    WinRegistryKey(kDefaultKey).setString("CurrentSettings", "not json at all");
    PrintSettings settings = Chosen();
    ASSERT_TRUE(LoadCurrentSettings(kDefaultKey, settings));
    EXPECT_EQ(settings.printerName, "");
    EXPECT_EQ(settings.printerURI, "");
    EXPECT_EQ(settings.copies, 1);
    EXPECT_EQ(settings.sides, 0);
    EXPECT_FALSE(settings.auth);
    EXPECT_FALSE(settings.reqcreds);
}

TEST_F(StoredSettings, RegistryKeyKeepsTypedValues)
{
    const std::string path = "HKEY_LOCAL_MACHINE\\Software\\StoredTest\\Typed";
    {
        WinRegistryKey key(path);
        key.setString("text", "caf\u00e9 \u4e2d");
        key.setString("", "default value");
        key.setStringExpand("expand", "%TEMP%\\x");
        key.setBinary("bytes", {'\0', '\x7f', '\xff'});
        key.setInt("int", -5);
        key.setInt64("int64", 1LL << 40);
        WinRegistryKey(path + "\\Child A").setInt("n", 1);
        WinRegistryKey(path + "\\Child B\\Grandchild").setInt("n", 2);
    }
    WinRegistryKey key(path, true);
    EXPECT_TRUE(key.isReadOnly());
    EXPECT_EQ(key.getString("text"), "caf\u00e9 \u4e2d");
    EXPECT_EQ(key.getString("TEXT"), "caf\u00e9 \u4e2d");
    EXPECT_EQ(key.getString(""), "default value");
    EXPECT_EQ(key.getStringExpand("expand"), "%TEMP%\\x");
    EXPECT_EQ(key.getString("expand"), "%TEMP%\\x");
    EXPECT_EQ(key.getBinary("bytes"), std::vector<char>({'\0', '\x7f', '\xff'}));
    EXPECT_EQ(key.getInt("int"), -5);
    EXPECT_EQ(key.getInt64("int64"), 1LL << 40);
    EXPECT_EQ(key.type("bytes"), WinRegistryKey::REGT_BINARY);
    EXPECT_EQ(key.type("int"), WinRegistryKey::REGT_DWORD);
    EXPECT_TRUE(key.exists("int"));
    EXPECT_FALSE(key.exists("nothing"));

    WinRegistryKey::Values values;
    key.values(values);
    EXPECT_EQ(values, WinRegistryKey::Values({"text", "", "expand", "bytes", "int", "int64"}));
    WinRegistryKey::Keys keys;
    key.subKeys(keys);
    EXPECT_EQ(keys, WinRegistryKey::Keys({"Child A", "Child B"}));

    // A value of another type, a missing value, and writing through a read-only key.
    EXPECT_THROW(key.getString("int"), Poco::NotFoundException);
    EXPECT_THROW(key.getInt("text"), Poco::NotFoundException);
    EXPECT_THROW(key.getString("nothing"), Poco::NotFoundException);
    EXPECT_THROW(key.type("nothing"), Poco::NotFoundException);
    EXPECT_THROW(key.setString("text", "x"), Poco::IllegalStateException);
    EXPECT_THROW(WinRegistryKey(path + "\\Missing", true).getString("x"), Poco::NotFoundException);
    EXPECT_THROW(WinRegistryKey("HKEY_NOWHERE\\x"), Poco::InvalidArgumentException);

    // deleteKey takes the subkeys along.
    WinRegistryKey(path).deleteKey();
    EXPECT_FALSE(WinRegistryKey(path, true).exists());
    EXPECT_FALSE(WinRegistryKey(path + "\\Child B\\Grandchild", true).exists());
}

}  // namespace
