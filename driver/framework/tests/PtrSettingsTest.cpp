/*
 * Checks how CPtrSettings turns a block of key:value lines, given as a pointer and a length, into
 * a map of UTF-16 texts. One table of blocks covers splitting, repeated keys, skipped lines and
 * zero fill; a second test covers absent data and the lifetime of the block. A mismatch is printed
 * with the whole map as bracketed pairs.
 */
#include "driver/framework/CPtrSettings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Map = std::map<std::u16string, std::u16string>;

// Units outside ASCII print as a question mark, and a CR in a value prints as a visible \r, so
// "12" and "12" plus CR differ in a message.
std::string Show(const Map& map) {
    std::string s;
    for (const auto& [key, value] : map) {
        s += "[";
        for (char16_t c : key) s += c < 0x80 ? static_cast<char>(c) : '?';
        s += "] = [";
        for (char16_t c : value) s += c == u'\r' ? std::string("\\r") : std::string(1, c < 0x80 ? static_cast<char>(c) : '?');
        s += "]\n";
    }
    return s;
}

TEST(CPtrSettingsTest, ReadsKeyAndValueLines) {
    // 6 + 300 + 1 = 307 bytes. Placed between two short lines, it shows that reading resumes after
    // its line end.
    const std::string longLine = "*Long:" + std::string(300, 'v') + "\n";
    struct Case {
        const char* what;
        std::string block;
        Map expected;
    };
    const Case cases[] = {
        {"status record", "*JobID:12\n*Status:Printing\n", {{u"*JobID", u"12"}, {u"*Status", u"Printing"}}},
        {"later line wins", "*K:first\n*K:second\n", {{u"*K", u"second"}}},
        {"lines without key, colon or value", ":\nnocolon\n:value\n*Empty:\n*K:v\n", {{u"*K", u"v"}}},
        {"only the first colon splits", "time:12:30:00\n", {{u"time", u"12:30:00"}}},
        {"CR LF keeps the CR", "*JobID:12\r\n", {{u"*JobID", u"12\r"}}},
        {"blanks belong to key and value", "  *JobID: 12 \n*JobID:1\n", {{u"  *JobID", u" 12 "}, {u"*JobID", u"1"}}},
        {"keys are case-sensitive", "*key:a\n*Key:b\n", {{u"*key", u"a"}, {u"*Key", u"b"}}},
        {"last line without a line end", "*A:1\n*B:2", {{u"*A", u"1"}, {u"*B", u"2"}}},
        {"a long line is skipped, the rest is read", "*A:1\n" + longLine + "*B:2\n", {{u"*A", u"1"}, {u"*B", u"2"}}},
        {"UTF-8", "*Printer:K\xC3\xBC" "che\n", {{u"*Printer", u"Küche"}}},
        {"zero fill after the text", std::string("*JobID:5\n") + std::string(100, '\0'), {{u"*JobID", u"5"}}},
        {"zero fill longer than a line", std::string("*JobID:5\n") + std::string(1000, '\0'), {{u"*JobID", u"5"}}},
        {"query", "*?Query:PrinterID\n", {{u"*?Query", u"PrinterID"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The length is passed on its own because the zero-fill cases hold NUL bytes inside the
        // block.
        CPtrSettings settings(c.block.data(), c.block.size());
        const Map& got = settings;
        EXPECT_EQ(got, c.expected) << Show(got);
    }
}

TEST(CPtrSettingsTest, NoDataGivesAnEmptyMap) {
    // The null pointer must win over the length of 10, and the length of 0 over readable text.
    EXPECT_TRUE(CPtrSettings(nullptr, 10).empty());
    EXPECT_TRUE(CPtrSettings("*A:1\n", 0).empty());
    // The block may go as soon as the map is made.
    std::string* block = new std::string("*A:1\n");
    CPtrSettings settings(block->data(), block->size());
    delete block;
    EXPECT_EQ(settings[u"*A"], u"1");
}

}  // namespace
