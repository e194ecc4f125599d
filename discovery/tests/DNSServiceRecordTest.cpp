#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/DNSMakerMarks.h"
#include "discovery/DNSServiceRecord.h"
#include "TestUtil.h"

using DiscoveryTest::TXT;
using Items = std::map<std::string, std::string>;

namespace {

DNSServiceRecord WithTXT(const std::string& txt, const std::string& address = "10.0.0.5",
                         uint16_t port = 631) {
    return DNSServiceRecord("printer.local.", address, "Printer", "local.", txt, port);
}

} // namespace

TEST(DNSServiceRecordTest, TXTItems) {
    const std::string key255(255, 'k');
    struct Case {
        const char* what;
        std::string txt;
        Items expected;
    };
    const std::vector<Case> cases = {
        {"empty record", "", {}},
        {"key and value", TXT({"rp=ipp/print", "note=2nd floor"}),
         {{"rp", "ipp/print"}, {"note", "2nd floor"}}},
        {"item without =", TXT({"Duplex", "rp=x"}), {{"Duplex", ""}, {"rp", "x"}}},
        {"item with empty value", TXT({"air="}), {{"air", ""}}},
        {"value holding =", TXT({"air=a=b,c"}), {{"air", "a=b,c"}}},
        {"later duplicate replaces", TXT({"rp=first", "note=n", "rp=second"}),
         {{"rp", "second"}, {"note", "n"}}},
        {"empty item", TXT({"", "rp=x"}), {{"rp", "x"}}},
        {"item without key", TXT({"=value", "rp=x"}), {{"rp", "x"}}},
        {"255-byte key", TXT({key255}), {{key255, ""}}},
        {"binary value", TXT({std::string("bin=\x01\x00\xff", 7)}),
         {{"bin", std::string("\x01\x00\xff", 3)}}},
        {"item longer than the record", TXT({"rp=x"}) + std::string("\x20note=cut", 9),
         {{"rp", "x"}}},
        {"length byte alone at the end", TXT({"rp=x"}) + std::string("\x05", 1), {{"rp", "x"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithTXT(c.txt).GetTXTRecords(), c.expected) << c.what;
    }
}

TEST(DNSServiceRecordTest, RecordLongerThanATXTRecordIsReadUpToItsLimit) {
    // 300 items of 255 bytes: more than the 65535 bytes a TXT record can hold.
    std::string txt;
    for (int i = 0; i < 300; ++i) {
        std::string item = "k" + std::to_string(i) + "=";
        item.resize(255, 'v');
        txt += static_cast<char>(item.size()) + item;
    }
    const Items items = WithTXT(txt).GetTXTRecords();
    EXPECT_GE(items.size(), 250u);
    EXPECT_LT(items.size(), 300u);
    EXPECT_EQ(items.count("k0"), 1u);
    EXPECT_EQ(items.count("k299"), 0u);
}

TEST(DNSServiceRecordTest, URIs) {
    struct Case {
        const char* what;
        std::string address;
        uint16_t port;
        std::string txt;
        std::string key;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"rp path", "10.0.0.5", 631, TXT({"rp=ipp/print"}), "", "http://10.0.0.5:631/ipp/print"},
        {"rp with slash", "10.0.0.5", 631, TXT({"rp=/ipp/print"}), "",
         "http://10.0.0.5:631/ipp/print"},
        {"no rp", "10.0.0.5", 631, TXT({"note=x"}), "", "http://10.0.0.5:631"},
        {"rp without value", "10.0.0.5", 631, TXT({"rp"}), "", "http://10.0.0.5:631"},
        {"empty record", "10.0.0.5", 8631, "", "", "http://10.0.0.5:8631"},
        {"missing port", "10.0.0.5", 0, TXT({"rp=ipp/print"}), "", "http://10.0.0.5/ipp/print"},
        {"default port", "10.0.0.5", 80, TXT({"rp=p"}), "", "http://10.0.0.5/p"},
        {"other key", "10.0.0.5", 631, TXT({"rp=a", "adminurl=admin/index"}), "adminurl",
         "http://10.0.0.5:631/admin/index"},
        {"reserved characters stay in the path", "10.0.0.5", 631, TXT({"rp=a b?c#d"}), "",
         "http://10.0.0.5:631/a%20b%3Fc%23d"},
        {"no address", "", 631, TXT({"rp=ipp/print"}), "", "http://:631/ipp/print"},
        {"escape in the path", "10.0.0.5", 631, TXT({"rp=queue%201"}), "", "http://10.0.0.5:631/queue%201"},
        // A '%' that begins no escape stands for itself, as a printer announcing a queue name
        // unescaped means it; it must not make the URI throw.
        {"stray percent", "10.0.0.5", 631, TXT({"rp=pri%nters/queue%201"}), "",
         "http://10.0.0.5:631/pri%25nters/queue%201"},
        {"percent at the end", "10.0.0.5", 631, TXT({"rp=50%"}), "", "http://10.0.0.5:631/50%25"},
        {"percent with one hex digit", "10.0.0.5", 631, TXT({"rp=a%2"}), "", "http://10.0.0.5:631/a%252"},
        {"percent before non-hex", "10.0.0.5", 631, TXT({"rp=%zz%41"}), "", "http://10.0.0.5:631/%25zzA"},
    };
    for (const Case& c : cases) {
        const Poco::URI uri = WithTXT(c.txt, c.address, c.port).GetURI(c.key);
        EXPECT_EQ(uri.toString(), c.expected) << c.what;
        EXPECT_EQ(uri.getScheme(), "http") << c.what;
        EXPECT_EQ(uri.getHost(), c.address) << c.what;
    }
}

TEST(DNSServiceRecordTest, NeedsCredentials) {
    struct Case {
        std::string txt;
        bool expected;
    };
    const std::vector<Case> cases = {
        {TXT({"air=username,password"}), true},
        {TXT({"rp=x", "air=username,password", "note=y"}), true},
        {TXT({"air=username"}), false},
        {TXT({"air=none"}), false},
        {TXT({"air=username,password,"}), false},
        {TXT({"air="}), false},
        {TXT({"air"}), false},
        {TXT({"rp=x"}), false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithTXT(c.txt).NeedsCredentials(), c.expected) << '"' << c.txt << '"';
    }
}

TEST(DNSServiceRecordTest, CopiesKeepEveryField) {
    const DNSServiceRecord record("host.local.", "192.168.1.7", "Office", "local.",
                                  TXT({"rp=ipp"}), 8631);
    DNSServiceRecord copy;
    copy = record;
    EXPECT_EQ(copy.GetHostName(), "host.local.");
    EXPECT_EQ(copy.GetHostAddress(), "192.168.1.7");
    EXPECT_EQ(copy.GetServiceName(), "Office");
    EXPECT_EQ(copy.GetDomain(), "local.");
    EXPECT_EQ(copy.GetTXTRecord(), TXT({"rp=ipp"}));
    EXPECT_EQ(copy.GetPort(), 8631);
}

TEST(DNSMakerMarksTest, MakerPrinters) {
    using namespace DNSMakerMarks;
    struct Case {
        Items items;
        bool expected;
    };
    const std::string family = kDefaultControllerFamilyKey;
    const std::vector<Case> cases = {
        {{{"product", "(QMX)"}}, true},
        {{{"product", "(QMX) Controller"}}, false},
        {{{"product", "(qmx)"}}, false},
        {{{"product", "(Other)"}, {family, "E-200"}}, true},
        {{{family, "E-200"}}, true},
        {{{family, ""}}, false},
        {{{"note", "(QMX)"}}, false},
        {{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsMakerPrinter(c.items), c.expected);

    SetProductMarker("(Acme)");
    SetControllerFamilyKey("acmectl");
    EXPECT_TRUE(IsMakerPrinter({{"product", "(Acme)"}}));
    EXPECT_FALSE(IsMakerPrinter({{"product", "(QMX)"}}));
    EXPECT_TRUE(IsMakerPrinter({{"acmectl", "x"}}));
    EXPECT_FALSE(IsMakerPrinter({{family, "x"}}));

    SetProductMarker("");
    SetControllerFamilyKey("");
    EXPECT_EQ(ProductMarker(), kDefaultProductMarker);
    EXPECT_EQ(ControllerFamilyKey(), kDefaultControllerFamilyKey);
}
