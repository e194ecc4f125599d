// The remote alert listener as the remote news service drives it: requests with value 2 carry an
// alert record (current layout, type 2; older layout, type 1; byte-swapped from a machine of the
// other byte order, types 512 and 256), which is checked before any length in it is believed and
// then shown here; the answer goes back as a 4-byte reply of type 1. The requests are broadcast
// here as the service would, so no socket is needed; each record lies in a block of exactly its
// size, so the address sanitizer sees a read past it.
#include <gtest/gtest.h>

#include "ChildFaults.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_internals.h"
#include "nox_news.h"
#include "nox_sock.h"
#include "nox_string.h"
#include "tests/support/Child.h"

namespace {

using darozu_test::Faults;

struct Shown {
  std::string title;
  std::string text;
  int level;
};
std::mutex g_lock;
std::vector<Shown> g_shown;
constexpr int kAnswer = 3;

constexpr uint8_t kAssertionDialog = 0x33;

// Records the boxes and answers them; an assertion's dialog is ignored (answer 0: go on).
int Record(const nox_AlertBoxParams_t *request, const char *text) {
  if (request->kind == kAssertionDialog) return 0;
  std::lock_guard<std::mutex> hold(g_lock);
  g_shown.push_back({request->title != nullptr ? request->title : "", text, request->level});
  return kAnswer;
}

std::vector<Shown> TakeShown() {
  std::lock_guard<std::mutex> hold(g_lock);
  std::vector<Shown> taken;
  taken.swap(g_shown);
  return taken;
}

using Bytes = std::vector<uint8_t>;

void Put16(Bytes &r, size_t at, uint16_t v) { std::memcpy(r.data() + at, &v, 2); }
void Put32(Bytes &r, size_t at, uint32_t v) { std::memcpy(r.data() + at, &v, 4); }
uint16_t Get16(const Bytes &r, size_t at) {
  uint16_t v;
  std::memcpy(&v, r.data() + at, 2);
  return v;
}
uint32_t Get32(const Bytes &r, size_t at) {
  uint32_t v;
  std::memcpy(&v, r.data() + at, 4);
  return v;
}

// A record of the current layout as this machine holds it.
Bytes Current(const char *title, const char *text, int level = 5, unsigned titleMax = 40) {
  AlertText box(level, titleMax, 64);
  box.SetTitle(title);
  box.AssignStr(text);
  Bytes r(sizeof box);
  std::memcpy(r.data(), static_cast<const void *>(&box), sizeof box);
  return r;
}

// The same record as a machine of the other byte order sends it: capacity, title length and
// message length swapped.
Bytes Swapped(Bytes r) {
  const uint16_t capacity = Get16(r, 3068);
  Put16(r, 3068, static_cast<uint16_t>((capacity >> 8) | (capacity << 8)));
  Put32(r, 4 + capacity, __builtin_bswap32(Get32(r, 4 + capacity)));
  Put32(r, 0, __builtin_bswap32(Get32(r, 0)));
  return r;
}

// A record of the older layout: the title from 0, the message from offset M.
Bytes Old(uint16_t offset, const std::string &title, const std::string &text, uint8_t level = 4) {
  Bytes r(3072, 0);
  std::memcpy(r.data(), title.data(), std::min<size_t>(title.size(), 3068));
  if (offset < 3068) std::memcpy(r.data() + offset, text.data(), std::min<size_t>(text.size(), 3068 - offset));
  Put16(r, 3068, offset);
  r[3070] = 64;
  r[3071] = level;
  return r;
}

// An older record from the other byte order: its one word, the message offset, swapped.
Bytes OldSwapped(Bytes r) {
  const uint16_t offset = Get16(r, 3068);
  Put16(r, 3068, static_cast<uint16_t>((offset >> 8) | (offset << 8)));
  return r;
}

struct Delivered {
  int result;        // the listener's answer to the news
  int32_t answer;    // the reply's payload
  uint32_t replyLen;
  uint16_t replyType;
};

// Broadcasts one request as the remote news service does: news 0x2000004, the reply record
// carrying the request's value.
Delivered Deliver(uint32_t licence, uint16_t type, uint32_t value, const Bytes &payload) {
  // An exact-size block of its own, so a read past the record is caught.
  void *block = payload.empty() ? nullptr : std::malloc(payload.size());
  if (block != nullptr) std::memcpy(block, payload.data(), payload.size());
  const nox_SockPeer_t sender = {htonl(0x7F000001), htons(40000)};
  nox_SockTalkMsg_t request = {block, static_cast<uint32_t>(payload.size()), value, type, 1, 0};
  nox_SockTalkMsg_t response = {};
  response.value = value;
  nox_SockTalkMsgInfo_t exchange = {&sender, &request, &response, {}};
  Delivered d = {};
  d.result = nox_NewsBroadcastReportEx(nullptr, licence, 0x2000004u, &exchange, NOX_NEWS_BROADCAST_FIRST_ANSWER);
  d.answer = 0x7F7F7F7F;
  if (response.data != nullptr && response.dataLen == 4) std::memcpy(&d.answer, response.data, 4);
  d.replyLen = response.dataLen;
  d.replyType = response.type;
  if (response.recvAlloc) std::free(response.data);
  std::free(block);
  return d;
}

int32_t Quiet(void *, uint32_t, const void *) { return 0; }

// Starts the library as a listener and connects a broadcaster of the remote news requests, whose
// licence the result is (0: none).
uint32_t StartListener(Faults &f, nox::NewsConsumerObj &broadcaster) {
  nox_DarozuInit_t init{};
  init.noBackgroundBoot = 1;
  init.remoteAlertListener = 1;
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  nox_AlertBoxProc_t record = Record;
  f.Check(nox_DarozuParamInstall(_nox_PARAM_ALERT_BOX_PROC, &record, sizeof record) == sizeof record, "recorder");
  const nox_NewsBroadcasterDef_t sends[] = {{"Remote news", "Test", {0x2000003u, 0x2000004u, 0}},
                                            {nullptr, nullptr, {0}}};
  f.Check(_nox_NewsExternalFundamentalsConfig(nullptr, sends) == 0, "broadcaster registered");
  const nox_NewsConsumer_t name = {"Remote news", "Test"};
  const nox_NewsAddress_t quiet = {Quiet, nullptr};
  const uint32_t none[] = {0x1000004u, 0};
  uint32_t licence = 0;
  f.Check(broadcaster.Connect(&name, &quiet, 0, none, &licence) == 0 && licence != 0, "licence");
  return licence;
}

int RunChild(const char *name) {
  TestSupport::Child child(name, {});
  if (!child.Started()) return -1;
  return static_cast<int>(child.End());
}

}  // namespace

// Sound records of every form are shown with their texts and answered; every unsound one is
// answered -1 and shows nothing.
TEST_CHILD(remote_alert_records) {
  Faults f;
  nox::NewsConsumerObj broadcaster;
  const uint32_t licence = StartListener(f, broadcaster);
  const Bytes sound = Current("From afar", "hello there", 6);
  auto withCapacity = [&](uint16_t capacity) {
    Bytes r = sound;
    Put16(r, 3068, capacity);
    return r;
  };
  // A bad capacity as a machine of the other byte order writes it, in an otherwise sound record.
  auto swappedCapacity = [&](uint16_t capacity) {
    Bytes r = Swapped(sound);
    Put16(r, 3068, static_cast<uint16_t>((capacity >> 8) | (capacity << 8)));
    return r;
  };
  auto with = [&](size_t at, uint32_t value, bool word) {
    Bytes r = sound;
    if (word) Put32(r, at, value);
    else r[at] = static_cast<uint8_t>(value);
    return r;
  };
  const uint16_t capacity = Get16(sound, 3068);
  const std::string title99(99, 't');
  const struct {
    const char *name;
    uint16_t type;
    Bytes record;
    const char *title;  // nullptr: refused
    const char *text;
  } cases[] = {
      {"current layout", 2, sound, "From afar", "hello there"},
      {"from the other byte order", 512, Swapped(sound), "From afar", "hello there"},
      {"capacity 0", 2, withCapacity(0), nullptr, nullptr},
      {"capacity 2", 2, withCapacity(2), nullptr, nullptr},
      {"capacity 3060", 2, withCapacity(3060), nullptr, nullptr},
      {"capacity 0xFFFC", 2, withCapacity(0xFFFC), nullptr, nullptr},
      {"swapped capacity 0", 512, swappedCapacity(0), nullptr, nullptr},
      {"swapped capacity 3060", 512, swappedCapacity(3060), nullptr, nullptr},
      {"swapped capacity 0xFFFC", 512, swappedCapacity(0xFFFC), nullptr, nullptr},
      {"swapped record sent as native", 2, Swapped(sound), nullptr, nullptr},
      {"message length at its capacity", 2, with(0, capacity, true), nullptr, nullptr},
      {"message length 0xFFFFFFFF", 2, with(0, 0xFFFFFFFF, true), nullptr, nullptr},
      {"message without its NUL", 2, with(4 + 11, 'x', false), nullptr, nullptr},
      {"title length past its area", 2, with(4 + capacity, 3060 - capacity, true), nullptr, nullptr},
      {"title without its NUL", 2, with(8 + capacity + 9, 'x', false), nullptr, nullptr},
      {"level byte bit 4", 2, with(3071, 0x16, false), nullptr, nullptr},
      {"level byte bit 5", 2, with(3071, 0x26, false), nullptr, nullptr},
      {"level 10", 2, with(3071, 10, false), nullptr, nullptr},
      {"old layout, M 100", 1, Old(100, title99, "old text"), title99.c_str(), "old text"},
      {"old layout swapped", 256, OldSwapped(Old(100, "T", "swapped old")), "T", "swapped old"},
      {"old layout, M 2811", 1, Old(2811, "at the end", "short"), "at the end", "short"},
      {"old layout, M 0", 1, Old(0, "", "none"), nullptr, nullptr},
      {"old layout, M 2812", 1, Old(2812, "x", "y"), nullptr, nullptr},
      {"old title without NUL", 1, Old(100, std::string(100, 't'), "m"), nullptr, nullptr},
      {"old message without NUL", 1, Old(100, "t", std::string(2968, 'm')), nullptr, nullptr},
      {"old level 10", 1, Old(100, "t", "m", 10), nullptr, nullptr},
      {"other type", 3, sound, nullptr, nullptr},
      {"short payload", 2, Bytes(sound.begin(), sound.end() - 1), nullptr, nullptr},
      {"no payload", 2, Bytes(), nullptr, nullptr},
  };
  for (const auto &c : cases) {
    const std::string at = c.name;
    testing::internal::CaptureStderr();
    const Delivered d = Deliver(licence, c.type, 2, c.record);
    const std::string reports = testing::internal::GetCapturedStderr();
    f.Check(d.result == 1 && d.replyType == 1 && d.replyLen == 4, at + ": a reply of type 1 with 4 bytes");
    const std::vector<Shown> shown = TakeShown();
    if (c.title != nullptr) {
      f.Check(d.answer == kAnswer, at + ": answer " + std::to_string(d.answer));
      f.Check(shown.size() == 1 && shown[0].title == c.title && shown[0].text == c.text,
              at + ": shown " + (shown.empty() ? "nothing" : shown[0].title + "/" + shown[0].text));
    } else {
      f.Check(d.answer == -1, at + ": answer " + std::to_string(d.answer));
      f.Check(shown.empty(), at + ": nothing shown");
      f.Check(reports.find("Invalid") == std::string::npos, at + ": refused before the route: " + reports);
    }
  }
  testing::internal::CaptureStderr();
  Deliver(licence, 1, 2, Old(0, "", "none"));
  f.Check(testing::internal::GetCapturedStderr().find("Bad oldBox!") != std::string::npos, "a bad old record is reported");

  // Another value is no alert box: the listener leaves the request to the service.
  const Delivered other = Deliver(licence, 2, 3, sound);
  f.Check(other.result == 0 && other.replyType == 0 && other.replyLen == 0, "value 3 is not answered here");
  f.Check(TakeShown().empty(), "value 3 shows nothing");
  return f.count;
}

TEST(RemoteAlert, TheListenerChecksEveryRecordBeforeShowingIt) { EXPECT_EQ(RunChild("remote_alert_records"), 0); }
