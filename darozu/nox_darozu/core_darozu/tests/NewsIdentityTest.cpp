// News consumer identities: the rules for names and families, the keys and order built on the
// identity text, family priorities, and how connect applies them (refusals leave nothing behind).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "int_darozu.h"
#include "news_identity.h"
#include "nox_darozu.h"
#include "NewsTestSupport.h"
#include "tests/support/Child.h"

namespace {

using news_test::Faults;
using news_test::Quiet;

using namespace _nox::news;

// Both parts need 3 to 31 characters. A comma is refused because it separates the parts in the
// joined text. Spaces are allowed inside a part but not at the edges tried here; a tab and bytes
// from 0x80 up are refused, while 0x7f passes.
TEST(NewsIdentity, NameAndFamilyRules) {
  const std::string k31(31, 'x');
  struct Case {
    std::string name, family;
    bool valid;
  } cases[] = {
      {"abc", "Minor", true},           {"ab", "Minor", false},          {"abc", "Mi", false},
      {k31, k31, true},                 {k31 + "y", "Minor", false},     {"abc", k31 + "y", false},
      {"a,b", "Minor", false},          {"abc", "Min,or", false},        {"a\tb", "Minor", false},
      {"abc", "Min\x7fr", true},        {" abc", "Minor", false},        {"abc ", "Minor", false},
      {"abc", " Minor", false},         {"a b", "NOX/Darozu:Core", true}, {"main()", "NOX Product:Application", true},
      {"ab\xc3\xa9", "Minor", false},
  };
  for (const Case &c : cases) {
    const nox_NewsConsumer_t consumer = {c.name.c_str(), c.family.c_str()};
    char text[kIdentitySize];
    // The filler makes the empty text expected after a refusal meaningful: IdentityText has to
    // write the terminator itself, as nothing in the buffer would end the string otherwise.
    std::memset(text, 'Z', sizeof text);
    EXPECT_EQ(IdentityText(&consumer, text), c.valid) << "\"" << c.name << "\",\"" << c.family << "\"";
    // Accepted input gives name, comma and family unchanged, for example "abc,Minor".
    EXPECT_EQ(std::string(text), c.valid ? c.name + "," + c.family : "") << c.name;
  }
  char text[kIdentitySize];
  const nox_NewsConsumer_t twoLong = {k31.c_str(), k31.c_str()};
  ASSERT_TRUE(IdentityText(&twoLong, text));
  // The longest identity: 31 + 1 + 31 = 63 characters, which with the terminator needs a buffer of
  // 64 bytes.
  EXPECT_EQ(std::strlen(text), 63u);
  const nox_NewsConsumer_t missing = {nullptr, "Minor"};
  EXPECT_FALSE(IdentityText(&missing, text));
  EXPECT_FALSE(IdentityText(nullptr, text));
}

// The value a connect request carries to prove it was built with this header: the CRC of the news
// layout signature, an agreement between header and library.
TEST(NewsIdentity, LayoutCheckIsTheSignatureCrc) {
  const uint8_t signature[32] = {0x0A, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x01, 0x0F, 0x00, 0x00,
                                 0x02, 0x0D, 0x00, 0x00, 0x03, 0x0B, 0x00, 0x00, 0x04, 0x15, 0x05,
                                 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00};
  // The checksum starts from 0 and covers all 32 bytes. Changing the signature or the constant
  // without the other fails here.
  EXPECT_EQ(CalcMoreCRC32(0, signature, sizeof signature), NOX_NEWS_LAYOUT_CHECK);
}

TEST(NewsIdentity, KeysAndOrder) {
  // The key is the first four characters, the first in the highest byte: T, a, s, k are 0x54,
  // 0x61, 0x73, 0x6B.
  EXPECT_EQ(NameKey("Tasking,NOX/Darozu:Core"), 0x5461736Bu);
  // The priority takes the highest byte, 10 being 0x0A, which leaves room for three characters.
  // Names that differ only from the fourth on share an order key, so a comparison cannot stop at
  // equal keys.
  EXPECT_EQ(OrderKey(10, "Tasking,NOX/Darozu:Core"), 0x0A546173u);
  struct Case {
    uint8_t pa;
    const char *a;
    uint8_t pb;
    const char *b;
    int sign;
  } cases[] = {
      {1, "Zed,Minor", 2, "Abc,Minor", -1},            // priority first
      {240, "Alpha,Minor", 240, "Beta,Minor", -1},     // then the text
      {5, "Abcd,F1x", 5, "Abce,F1x", -1},              // same order key, differs at the fourth
      {5, "Abcd,Fb", 5, "Abcd,Fa", 1},                 // same name key, differs later
      {5, "Tasking,NOX/Darozu:Core", 5, "Tasking,NOX/Darozu:Core", 0},
      {5, "abc,Minor", 5, "Abc,Minor", 1},             // byte-wise
  };
  for (const Case &c : cases) {
    // Only the sign of the result is compared; it is reduced to -1, 0 or 1, so the size of the
    // number may vary.
    const int got = CompareConsumers(c.pa, c.a, c.pb, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    // The swapped call must give the opposite sign. An order that fails this would place consumers
    // differently depending on which one is compared first.
    const int back = CompareConsumers(c.pb, c.b, c.pa, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

// A listed family also covers what follows it after a colon, but not a longer word:
// "NOX/Darozu:Core:Sub" gets 10, "NOX/Darozu:Corex" falls to 255. A more specific entry wins over
// its parent, so "UPDL:DLC" gets 130 although "UPDL" alone gives 150.
TEST(NewsIdentity, FamilyPriorities) {
  struct Case {
    const char *family;
    uint8_t priority;
  } cases[] = {
      {"NOX/Darozu:Core", 10},   {"NOX/Darozu:Core:Sub", 10}, {"NOX/Darozu:Corex", 255},
      {"UPDL:XYZ", 150},         {"UPDL", 150},               {"UPDLX", 255},
      {"UPDL:DLC", 130},         {"UPDL:ACS:x", 130},         {"DLC", 130},
      {"Driver", 80},            {"Minor", 240},              {"NOX Internals:SE", 20},
      {"NOX/Darozu:Fundamentals", 30}, {"Halvo Fundamentals", 50}, {"NOX Tests", 255},
  };
  for (const Case &c : cases) EXPECT_EQ(DefaultPriority(c.family), c.priority) << c.family;

  // A priority is suspect when an unlisted family resembles a listed one and the value fits that
  // family. "UPDLX" with 145 is suspect, with 130 it is not. "NOX/Darozu:Core" is listed and may
  // take any value tried here, and "Anything" resembles no listed family.
  struct Explicit {
    const char *family;
    uint8_t priority;
    bool suspect;
  } explicitCases[] = {
      {"NOX/Darozu:Core", 1, false},  {"NOX/Darozu:Core", 200, false}, {"NOX/Darozu:Corex", 5, true},
      {"NOX/Darozu:Corex", 200, false}, {"UPDLX", 145, true},         {"UPDLX", 130, false},
      {"Minor", 240, false},          {"Minorx", 240, true},           {"Anything", 7, false},
  };
  for (const Explicit &c : explicitCases)
    EXPECT_EQ(PrioritySuspect(c.family, c.priority), c.suspect) << c.family << " " << int(c.priority);
}

// Runs a raw connect request and returns its result together with what it reported.
int RawConnect(const nox_NewsConsumer_t &consumer, nox_NewsConnectReq_t &request, std::string *reported,
               uint32_t layout = NOX_NEWS_LAYOUT_CHECK) {
  // Captures cannot be nested, so a caller must not have one open when it calls this helper.
  testing::internal::CaptureStderr();
  // The interface and news versions are fixed to the current ones; only the layout value can be
  // varied by the caller.
  const int result =
      _nox_NewsConnectEx(NOX_DAROZU_INTERFACE_VERSION, NOX_NEWS_VERSION, layout, &consumer, &request);
  *reported = testing::internal::GetCapturedStderr();
  return result;
}

// The steps build on each other: "Keeper" stays connected from its first connect until the
// disconnects near the end, while the refused requests in between must not disturb it.
TEST_CHILD(news_identity_connect) {
  Faults f;
  const nox_NewsSubscriber_t entry = {0x1000000u, nullptr, Quiet, nullptr};
  std::string reported;

  // Refused identities leave no consumer behind.
  const nox_NewsConsumer_t bad[] = {{"ab", "Minor"}, {" Lead", "Minor"}, {"Co,mma", "Minor"}};
  // Account and request are created anew in each round, because the library writes its answers
  // into them and expects the answer fields zeroed.
  for (const nox_NewsConsumer_t &consumer : bad) {
    nox_NewsConsumerAccount_s account;
    // The fifth value is the priority, where 0 asks for the family default; the last is the
    // licence field, which has to be 0 on entry.
    nox_NewsConnectReq_t request = {nullptr, &account, &entry, 1, 0, 0, 0};
    f.Check(RawConnect(consumer, request, &reported) == -1, std::string("refused: ") + consumer.name);
    f.Check(reported.find("Basic News System: invalid consumer name(s)!") != std::string::npos,
            "invalid name report: " + reported);
  }

  // The first of two identical identities stays connected and keeps its account.
  const nox_NewsConsumer_t first = {"Keeper", "UPDL:XYZ"};
  nox_NewsConsumerAccount_s kept;
  nox_NewsConnectReq_t request = {nullptr, &kept, &entry, 1, 0, 0, 0};
  f.Check(RawConnect(first, request, &reported) == 0, "first connect");
  f.Check(std::string(kept.name) == "Keeper,UPDL:XYZ", std::string("identity text: ") + kept.name);
  // "UPDL:XYZ" has no entry of its own, so it takes the 150 of "UPDL".
  f.Check(kept.priority == 150, "family default priority");
  nox_NewsConsumerAccount_s twin;
  // The second request asks for priority 7 and is still a duplicate: the identity text alone
  // decides. The different value also lets the later check show that the refused request did not
  // change the first consumer's priority.
  nox_NewsConnectReq_t again = {nullptr, &twin, &entry, 1, 7, 0, 0};
  f.Check(RawConnect(first, again, &reported) == -1, "duplicate refused");
  f.Check(reported.find("\"Keeper,UPDL:XYZ\" connection failed (duplicate connection)!") != std::string::npos,
          "duplicate report: " + reported);
  // With this flag and no identity the stored account itself is verified, not looked up by name.
  f.Check(nox_NewsConsumerAccountEx(nullptr, nullptr, nox_NEWS_CHECK_ACCOUNT, &kept) == 0, "first still there");
  nox::NewsConsumerInfo_t info;
  f.Check(nox_NewsConsumerInfoEx(&kept, &info) == 0 && info.priority == 150, "first keeps its priority");

  // A request must come zeroed where the library writes its answer.
  const nox_NewsConsumer_t other = {"Other", "Minor"};
  nox_NewsConsumerAccount_s account;
  // Everything but the final 5 is valid, so the refusal can only come from the licence field.
  nox_NewsConnectReq_t dirty = {nullptr, &account, &entry, 1, 0, 0, 5};
  f.Check(RawConnect(other, dirty, &reported) == -1, "non-zero licence field refused");
  f.Check(reported.find("Struct not pre-zeroed!") != std::string::npos, "pre-zeroed report: " + reported);
  // The lookup answers 1 for an identity that is not connected, as distinct from 0 for one that is
  // found.
  f.Check(nox_NewsConsumerAccountEx(&other, nullptr, 0, &account) == 1, "nothing connected");

  // The header probe answers with the library's versions.
  uint32_t words[2] = {0, 0};
  // A probe carries no account and no subscribers, and its first field points to two words for the
  // answer instead of a news system. It must therefore be recognised before the ordinary checks on
  // a request.
  nox_NewsConnectReq_t probe = {reinterpret_cast<nox_NewsSystem *>(words), nullptr, nullptr, 0, 0, 0xC0DE, 0};
  f.Check(static_cast<uint32_t>(RawConnect(other, probe, &reported)) == NOX_NEWS_HEADER_PROBE_ANSWER, "probe answer");
  // Both words started at 0, so matching values were written by the probe.
  f.Check(words[0] == NOX_NEWS_VERSION && words[1] == NOX_NEWS_LAYOUT_CHECK, "probe words");

  // An older interface is refused with the version report.
  nox_NewsConnectReq_t older = {nullptr, &account, &entry, 1, 0, 0, 0};
  testing::internal::CaptureStderr();
  // Called directly because RawConnect does not let the interface version vary. The report prints
  // the hexadecimal digits of the number: 0x21001 splits into 2, 10 and 01.
  const int oldResult = _nox_NewsConnectEx(0x21001u, NOX_NEWS_VERSION, NOX_NEWS_LAYOUT_CHECK, &other, &older);
  reported = testing::internal::GetCapturedStderr();
  f.Check(oldResult == -1 && reported.find("News Connect was called with wrong version 2.10.01") != std::string::npos,
          "version report: " + reported);

  // A different header is refused.
  nox_NewsConnectReq_t mismatch = {nullptr, &account, &entry, 1, 0, 0, 0};
  // Flipping the lowest bit gives a value that is sure to differ from the expected one, whatever
  // the constant is.
  f.Check(RawConnect(other, mismatch, &reported, NOX_NEWS_LAYOUT_CHECK ^ 1u) == -1, "header mismatch refused");
  f.Check(reported.find("header mismatch") != std::string::npos, "mismatch report: " + reported);

  // An explicit priority is kept; a misspelled family with a priority of its range is reported.
  const nox_NewsConsumer_t odd = {"Oddity", "UPDLX"};
  nox_NewsConnectReq_t oddRequest = {nullptr, &account, &entry, 1, 145, 0, 0};
  // A suspect priority is only reported; the connect succeeds and 145 stays, although the default
  // for this unlisted family would be 255.
  f.Check(RawConnect(odd, oddRequest, &reported) == 0 && account.priority == 145, "explicit priority kept");
  f.Check(reported.find("Basic News System: priority 145 invalid for family \"UPDLX\"!") != std::string::npos,
          "priority report: " + reported);
  // The account variable was shared by the refused requests for "Other", and by now it holds the
  // "Oddity" connection.
  f.Check(nox_NewsDisconnectEx(&account, 0) == 0 && nox_NewsDisconnectEx(&kept, 0) == 0, "disconnects");

  // The plain connect: one start/stop subscriber at the address.
  const nox_NewsConsumer_t plain = {"Plain", "Minor"};
  testing::internal::CaptureStderr();
  f.Check(nox_NewsConnect(&plain, nullptr, nullptr) == -1, "plain connect without an address refused");
  reported = testing::internal::GetCapturedStderr();
  f.Check(reported.find("nox_NewsConnect(): bad subscriber address!") != std::string::npos,
          "address report: " + reported);
  const nox_NewsAddress_t address = {Quiet, nullptr};
  // This call hands back no account, so the next steps find the consumer by its identity before
  // they can query or disconnect it.
  f.Check(nox_NewsConnect(&plain, &address, nullptr) == 0, "plain connect");
  nox_NewsConsumerAccount_s found;
  f.Check(nox_NewsConsumerAccountEx(&plain, nullptr, 0, &found) == 0, "plain consumer found");
  nox::NewsConsumerInfo_t plainInfo;
  f.Check(nox_NewsConsumerInfoEx(&found, &plainInfo) == 0 && std::string(found.name) == "Plain,Minor",
          std::string("plain identity: ") + found.name);
  f.Check(nox_NewsDisconnectEx(&found, 0) == 0, "plain disconnect");
  return f.count;
}

TEST(NewsIdentity, ConnectAppliesTheIdentityRules) {
  TestSupport::Child child("news_identity_connect", {});
  ASSERT_TRUE(child.Started());
  // A value other than 0 means that a check in the child failed or that it did not end normally.
  EXPECT_EQ(child.End(), 0u);
}

}  // namespace
