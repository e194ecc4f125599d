// The Qt start-up: the language from the registry, the translation from "qm" beside the program,
// and texts looked up in the empty context whatever context the caller names.
#include "QTInitializator.h"
#include "win32.h"

#include <QCoreApplication>
#include <QObject>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

const char16_t* const kAppKey = u"Software\\NOX\\QMX_Printing";

// Sets (or, with no value, removes) the "Language" value for one test.
class LanguageValue {
public:
    explicit LanguageValue(const std::optional<std::u16string>& language)
    {
        if (!language) {
            return;
        }
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAppKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const DWORD size = static_cast<DWORD>((language->size() + 1) * sizeof(char16_t));
        EXPECT_EQ(RegSetValueExW(key, u"Language", 0, REG_SZ, reinterpret_cast<const BYTE*>(language->c_str()), size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    ~LanguageValue() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, kAppKey); }
};

std::string Tr(const char* key)
{
    return QObject::tr(key).toUtf8().toStdString();
}

const char* const kStatusKeys[] = {"drvWaitInput", "drvPrint",    "drvBusy",     "drvJobSubPend", "drvJobHold",
                                   "drvPrntStop",  "drvJobCanel", "drvJobAbort", "drvPrintEnd"};

TEST(QTInitializatorTest, DefaultLanguageTranslatesEveryStatusKey)
{
    LanguageValue none(std::nullopt);
    QTInitializator qt("QMXPrint");
    ASSERT_TRUE(qt.TranslationLoaded());
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(QCoreApplication::arguments().value(0).toStdString(), "QMXPrint");

    EXPECT_EQ(Tr("drvPrint"), "Printing");
    EXPECT_EQ(QCoreApplication::translate("QTPrintDlg", "drvJobAbort").toStdString(), "Job aborted");
    for (const char* key : kStatusKeys) {
        const std::string text = Tr(key);
        EXPECT_FALSE(text.empty()) << key;
        EXPECT_NE(text, key);
    }
    EXPECT_EQ(Tr("drvNoSuchKey"), "drvNoSuchKey");
    EXPECT_EQ(Tr("Failed to print, please cancel"), "Failed to print, please cancel");
}

TEST(QTInitializatorTest, LanguageFromTheRegistry)
{
    struct Case {
        const char16_t* language;
        bool loaded;
    } cases[] = {
        {u"en_us", true},
        {u"en_us_oxford", true},  // falls back to the shorter name
        {u"fr_fr", false},
        {u"", false},
    };
    for (const Case& c : cases) {
        LanguageValue value(std::u16string(c.language));
        QTInitializator qt("QMXPrint");
        SCOPED_TRACE(QString::fromUtf16(c.language).toStdString());
        EXPECT_EQ(qt.TranslationLoaded(), c.loaded);
        for (const char* key : kStatusKeys) {
            EXPECT_EQ(Tr(key) == key, !c.loaded) << key;
        }
    }
}

}  // namespace
