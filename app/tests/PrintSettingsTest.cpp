// The printer choice record and its JSON text.
#include "PrintSettings.h"

#include <gtest/gtest.h>

namespace {

// The travelling fields of a record in one line, for comparing whole records.
std::string Travelling(const PrintSettings& s)
{
    return "printer=" + s.printerName + " uri=" + s.printerURI + " sides=" + std::to_string(s.sides) +
           " copies=" + std::to_string(s.copies) + " auth=" + std::to_string(s.auth) +
           " reqcreds=" + std::to_string(s.reqcreds);
}

// What a record read from "{}" holds.
const std::string kEmpty = "printer= uri= sides=0 copies=1 auth=0 reqcreds=0";

TEST(PrintSettings, ReadsTheTextAsTheRecordsOfTheTable)
{
    struct Case {
        const char* text;
        std::string expected;
    };
    const Case cases[] = {
        {"{}", kEmpty},
        {R"({"auth":true,"copies":3,"printer":"Office","reqcreds":false,"sides":"two-sided-long-edge",)"
         R"("uri":"http://10.0.0.5:631/ipp/print"})",
         "printer=Office uri=http://10.0.0.5:631/ipp/print sides=2 copies=3 auth=1 reqcreds=0"},
        {R"({"sides":"one-sided","reqcreds":true})", "printer= uri= sides=1 copies=1 auth=0 reqcreds=1"},
        // Malformed texts read as "{}"; nothing read before the error survives.
        {"", kEmpty},
        {"{", kEmpty},
        {R"({"copies":4,)", kEmpty},
        {R"({"printer":"P","copies":5,})", kEmpty},
        {"[1,2]", kEmpty},
        {"42", kEmpty},
        {"null", kEmpty},
        // Text after the first complete value is ignored.
        {R"({"copies":3} trailing {"copies":9})", "printer= uri= sides=0 copies=3 auth=0 reqcreds=0"},
        // copies: the text form of the value, parsed as a whole decimal integer.
        {R"({"copies":"7"})", "printer= uri= sides=0 copies=7 auth=0 reqcreds=0"},
        {R"({"copies":7.5})", kEmpty},
        {R"({"copies":7.0})", "printer= uri= sides=0 copies=7 auth=0 reqcreds=0"},
        {R"({"copies":"7 pages"})", kEmpty},
        {R"({"copies":null})", kEmpty},
        {R"({"copies":99999999999})", kEmpty},
        // printer and uri: any value but null gives its text form.
        {R"({"printer":null,"uri":null})", kEmpty},
        {R"({"printer":12,"uri":true})", "printer=12 uri=true sides=0 copies=1 auth=0 reqcreds=0"},
        // sides: only the two exact strings count.
        {R"({"sides":"two-sided-short-edge"})", kEmpty},
        {R"({"sides":"One-Sided"})", kEmpty},
        {R"({"sides":2})", kEmpty},
        // auth and reqcreds take the truth of the value; null leaves them cleared.
        {R"({"auth":1,"reqcreds":"yes"})", "printer= uri= sides=0 copies=1 auth=1 reqcreds=1"},
        {R"({"auth":0,"reqcreds":""})", kEmpty},
        {R"({"auth":null,"reqcreds":null})", kEmpty},
        // Other keys are ignored.
        {R"({"username":"ann","password":"pw","secure":2,"copies":2})",
         "printer= uri= sides=0 copies=2 auth=0 reqcreds=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PrintSettings settings;
        EXPECT_TRUE(PrintSettings::FromJSON(c.text, settings));
        EXPECT_EQ(Travelling(settings), c.expected);
    }
}

TEST(PrintSettings, ReadingResetsEveryFieldFirst)
{
    PrintSettings settings;
    settings.printerName = "Old";
    settings.printerURI = "http://old/";
    settings.sides = 2;
    settings.copies = 9;
    settings.auth = true;
    settings.reqcreds = true;
    settings.secureMode = PrintSettings::SecureNo;
    settings.userName = "ann";
    settings.password = "secret";
    settings.serviceRecord = DNSServiceRecord("host", "10.0.0.5", "Office", "local.", std::string("\x05rp=ip", 6), 631);
    settings.rememberDisabled = true;

    ASSERT_TRUE(PrintSettings::FromJSON(R"({"printer":"New"})", settings));
    EXPECT_EQ(Travelling(settings), "printer=New uri= sides=0 copies=1 auth=0 reqcreds=0");
    EXPECT_EQ(settings.secureMode, PrintSettings::SecureAuto);
    EXPECT_EQ(settings.userName, "");
    EXPECT_EQ(settings.password, "");
    EXPECT_EQ(settings.serviceRecord.GetServiceName(), "");
    EXPECT_EQ(settings.serviceRecord.GetTXTRecord(), "");
    EXPECT_EQ(settings.serviceRecord.GetPort(), 0);
    EXPECT_FALSE(settings.rememberDisabled);
}

TEST(PrintSettings, WritesSixKeysInByteOrder)
{
    struct Case {
        int sides;
        const char* expected;
    };
    const Case cases[] = {
        {0, R"({"auth":true,"copies":2,"printer":"Office \"A\"","reqcreds":false,"uri":"http://10.0.0.5:631/ipp/print"})"},
        {1, R"({"auth":true,"copies":2,"printer":"Office \"A\"","reqcreds":false,"sides":"one-sided",)"
            R"("uri":"http://10.0.0.5:631/ipp/print"})"},
        {2, R"({"auth":true,"copies":2,"printer":"Office \"A\"","reqcreds":false,"sides":"two-sided-long-edge",)"
            R"("uri":"http://10.0.0.5:631/ipp/print"})"},
        {3, R"({"auth":true,"copies":2,"printer":"Office \"A\"","reqcreds":false,"uri":"http://10.0.0.5:631/ipp/print"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sides);
        // Fields set in another order than the keys are written.
        PrintSettings settings;
        settings.printerURI = "http://10.0.0.5:631/ipp/print";
        settings.reqcreds = false;
        settings.sides = c.sides;
        settings.auth = true;
        settings.copies = 2;
        settings.printerName = "Office \"A\"";
        settings.userName = "ann";
        settings.password = "secret";
        settings.secureMode = PrintSettings::SecureYes;
        EXPECT_EQ(PrintSettings::ToJSON(settings), c.expected);
    }
}

TEST(PrintSettings, RoundTripKeepsWhatTravelsAndDropsTheRest)
{
    for (int sides : {0, 1, 2}) {
        SCOPED_TRACE(sides);
        PrintSettings settings;
        settings.printerName = "Caf\u00e9 printer";
        settings.printerURI = "http://10.0.0.5:631/ipp/print";
        settings.sides = sides;
        settings.copies = 999;
        settings.auth = true;
        settings.reqcreds = true;
        settings.userName = "ann";
        settings.password = "secret";
        settings.secureMode = PrintSettings::SecureNo;
        settings.serviceRecord.SetServiceName("Caf\u00e9 printer");
        settings.rememberDisabled = true;

        PrintSettings read;
        ASSERT_TRUE(PrintSettings::FromJSON(PrintSettings::ToJSON(settings), read));
        EXPECT_EQ(Travelling(read), Travelling(settings));
        EXPECT_EQ(read.userName, "");
        EXPECT_EQ(read.password, "");
        EXPECT_EQ(read.secureMode, PrintSettings::SecureAuto);
        EXPECT_EQ(read.serviceRecord.GetServiceName(), "");
        EXPECT_FALSE(read.rememberDisabled);
    }
}

}  // namespace
