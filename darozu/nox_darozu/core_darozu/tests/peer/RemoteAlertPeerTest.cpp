// Remote alert boxes between two processes: a listener (the remote news service on offset 10,
// port 0xB3AA, and the listener flag) shows the boxes another process sends it and answers for
// them; a sender whose listener does not answer retries, 250 ms apart, within its time-out and
// then shows the box itself. Boxes are seen through a display procedure that writes each one to
// a file of the process's folder, or through the substitute's scripted message boxes.
#include <gtest/gtest.h>

#include "RemotePeerSupport.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_internals.h"
#include "nox_sock.h"
#include "nox_string.h"
#include "nox_task.h"
#include "winuser.h"

namespace {

using darozu_test::Faults;
using remote_test::PeerProcess;

constexpr uint8_t kAssertionDialog = 0x33;
std::string g_shownFile;
thread_local int t_depth = 0;
bool g_nested = false;

// Writes "title|text" for each box and answers 2 (No); in the nested mode it raises a box of its
// own while showing one that came from afar.
int Record(const nox_AlertBoxParams_t *request, const char *text) {
  if (request->kind == kAssertionDialog) return 0;
  remote_test::AppendLine(g_shownFile, std::string(request->title) + "|" + text);
  if (g_nested && t_depth == 0) {
    ++t_depth;
    const nox_AlertBoxParams_t inner = {"Inner", 64, 4, -1};
    const int answer = nox_AlertBoxEx(&inner, "raised while showing %s", text);
    remote_test::AppendLine(g_shownFile, "inner answer " + std::to_string(answer));
    --t_depth;
  }
  return 2;
}

void RecordInto(Faults &f, const std::string &dir) {
  g_shownFile = dir + "/shown";
  nox_AlertBoxProc_t record = Record;
  f.Check(nox_DarozuParamInstall(_nox_PARAM_ALERT_BOX_PROC, &record, sizeof record) == sizeof record, "recorder");
}

// args: folder, display ("script": message boxes answering No; "record"; "nested": record, and
// send boxes to ourselves, so that one raised while showing a remote box would come back).
TEST_CHILD(alert_listener) {
  Faults f;
  const std::string dir = args.at(0), display = args.at(1);
  nox_DarozuInit_t init{};
  init.noBackgroundBoot = 1;
  init.remoteNewsEnable = 1;
  init.remoteNewsPortOffset = 10;
  init.remoteAlertListener = 1;
  init.quietRemoteAlerts = 1;
  if (display == "nested") init.remoteIpAddr = INADDR_LOOPBACK;
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  if (display == "script") {
    static const int answers[] = {IDNO, IDNO, IDNO, IDNO};
    W32SetMessageBoxAnswers(answers, 4);
  } else {
    RecordInto(f, dir);
    g_nested = display == "nested";
  }
  // The service listens from the library's start on; a box that came before this point would
  // meet the default display rather than the one chosen above.
  remote_test::Touch(dir + "/ready");
  remote_test::WaitForStop(dir);
  const nox_DarozuExit_t stay = {1, 0};
  _nox_DarozuExit(&stay);
  return f.count;
}

// args: folder, time-out (ms, -1 for ever), the answer expected, the boxes expected here.
TEST_CHILD(alert_sender) {
  Faults f;
  const std::string dir = args.at(0);
  nox_DarozuInit_t init{};
  init.noBackgroundBoot = 1;
  init.remoteIpAddr = INADDR_LOOPBACK;
  init.quietRemoteAlerts = 1;
  init.remoteAlertTimeout = static_cast<uint32_t>(std::stol(args.at(1)));
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  uint32_t timeout = 0;
  nox_DarozuParamInstall(nox_DAROZU_REMOTE_ALERT_TIMEOUT, &init.remoteAlertTimeout, 4);
  f.Check(nox_DarozuParamLookup(nox_DAROZU_REMOTE_ALERT_TIMEOUT, &timeout, 4) > 0 && timeout == init.remoteAlertTimeout,
          "time-out " + std::to_string(timeout));
  RecordInto(f, dir);
  const nox_AlertBoxParams_t params = {"From the sender", 64 | 0x20, 5, -1};
  const int answer = nox_AlertBoxEx(&params, "Shall we go on?");
  f.Check(answer == std::stoi(args.at(2)), "answer " + std::to_string(answer));
  const std::string shown = remote_test::ReadFile(g_shownFile);
  const size_t here = shown.empty() ? 0u : static_cast<size_t>(std::count(shown.begin(), shown.end(), '\n'));
  f.Check(here == std::stoul(args.at(3)), "boxes shown here: " + shown);
  const nox_DarozuExit_t stay = {1, 0};
  _nox_DarozuExit(&stay);
  return f.count;
}

// Runs a sender to its end: its exit code (its faults).
DWORD Send(const std::string &timeout, int answer, int shownHere) {
  PeerProcess sender("alert_sender", {timeout, std::to_string(answer), std::to_string(shownHere)});
  return sender.Started() ? sender.Stop() : 0xDEAD;
}

// A listener that is not one: accepts on the alert port, counts the connections and closes each
// without a reply.
class Mute {
 public:
  Mute() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(NOX_REMOTE_ALERT_PORT);
    ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && listen(fd_, 16) == 0;
    thread_ = std::thread([this] {
      for (;;) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) break;
        ++count_;
        close(c);
      }
    });
  }
  ~Mute() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  bool Ok() const { return ok_; }
  int Count() const { return count_.load(); }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<int> count_{0};
  std::thread thread_;
};

// A current-layout record as this machine holds it.
std::string CurrentRecord(const char *title, const char *text) {
  AlertText box(5, 40, 64);
  box.SetTitle(title);
  box.AssignStr(text);
  return std::string(reinterpret_cast<const char *>(static_cast<const void *>(&box)), sizeof box);
}

// The same as a machine of the other byte order sends it.
std::string SwappedRecord(const char *title, const char *text) {
  std::string r = CurrentRecord(title, text);
  uint16_t capacity;
  std::memcpy(&capacity, r.data() + 3068, 2);
  uint32_t word;
  std::memcpy(&word, r.data() + 4 + capacity, 4);
  word = __builtin_bswap32(word);
  std::memcpy(r.data() + 4 + capacity, &word, 4);
  std::memcpy(&word, r.data(), 4);
  word = __builtin_bswap32(word);
  std::memcpy(r.data(), &word, 4);
  capacity = static_cast<uint16_t>((capacity >> 8) | (capacity << 8));
  std::memcpy(r.data() + 3068, &capacity, 2);
  return r;
}

// The older layout: the title from 0, the message from offset M.
std::string OldRecord(uint16_t offset, const std::string &title, const std::string &text) {
  std::string r(3072, '\0');
  r.replace(0, title.size(), title);
  r.replace(offset, text.size(), text);
  std::memcpy(r.data() + 3068, &offset, 2);
  r[3070] = 64;
  r[3071] = 4;
  return r;
}

// Sends a record to the listener as the sender would, with the message type given; its answer.
int32_t Offer(uint16_t type, const std::string &record) {
  const nox_SockPeer_t listener = {INADDR_LOOPBACK, NOX_REMOTE_ALERT_PORT};
  nox_SockTalkMsg_t request = {const_cast<char *>(record.data()), static_cast<uint32_t>(record.size()), 2, type, 0, 0};
  int32_t answer = 0x7FFFFFFF;
  nox_SockTalkMsg_t reply = {&answer, sizeof answer, 2, 1, 0, 0};
  return nox_SockTalkTo(&listener, &request, &reply) == 0 && reply.dataLen == 4 ? answer : -100;
}

}  // namespace

TEST(RemoteAlertPeer, TheListenersBoxAnswersForTheSender) {
  PeerProcess listener("alert_listener", {"script"});
  ASSERT_TRUE(listener.Started());
  ASSERT_TRUE(listener.WaitReady());
  ASSERT_TRUE(remote_test::WaitForListener(NOX_REMOTE_ALERT_PORT));
  // Without a time-out the sender waits for the listener's answer however long a busy machine
  // takes to give it; the sender's end bounds the test.
  EXPECT_EQ(Send("-1", 2, 0), 0u) << "the listener's No, nothing shown at the sender";
  EXPECT_EQ(listener.Stop(), 0u);
}

TEST(RemoteAlertPeer, WithoutAnAnswerTheSenderRetriesWithinItsTimeOutThenShowsTheBox) {
  EXPECT_EQ(Send("0", 2, 1), 0u) << "no listener at all";
  Mute mute;
  ASSERT_TRUE(mute.Ok());
  EXPECT_EQ(Send("0", 2, 1), 0u);
  EXPECT_EQ(mute.Count(), 1) << "time-out 0: one attempt";
  const int before = mute.Count();
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(Send("1000", 2, 1), 0u);
  const int attempts = mute.Count() - before;
  EXPECT_GE(attempts, 2);
  EXPECT_LE(attempts, 5) << "paced 250 ms apart";
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(700));
}

TEST(RemoteAlertPeer, RecordsOfTheOtherByteOrderAndTheOlderLayoutShowTheirTexts) {
  PeerProcess listener("alert_listener", {"record"});
  ASSERT_TRUE(listener.Started());
  ASSERT_TRUE(listener.WaitReady());
  ASSERT_TRUE(remote_test::WaitForListener(NOX_REMOTE_ALERT_PORT));
  EXPECT_EQ(Offer(512, SwappedRecord("Swapped title", "swapped text")), 2);
  const std::string title99(99, 'T');
  EXPECT_EQ(Offer(1, OldRecord(100, title99, "old text")), 2);
  EXPECT_EQ(Offer(1, OldRecord(0, "", "bad")), -1) << "a bad record is answered -1";
  EXPECT_EQ(listener.Stop(), 0u);
  EXPECT_EQ(remote_test::ReadFile(listener.Dir() + "/shown"),
            "Swapped title|swapped text\n" + title99 + "|old text\n");
}

TEST(RemoteAlertPeer, ABoxRaisedWhileShowingARemoteOneIsNotSentOn) {
  PeerProcess listener("alert_listener", {"nested"});
  ASSERT_TRUE(listener.Started());
  ASSERT_TRUE(listener.WaitReady());
  ASSERT_TRUE(remote_test::WaitForListener(NOX_REMOTE_ALERT_PORT));
  EXPECT_EQ(Offer(2, CurrentRecord("Remote", "outer")), 2);
  EXPECT_EQ(listener.Stop(), 0u);
  EXPECT_EQ(remote_test::ReadFile(listener.Dir() + "/shown"),
            "Remote|outer\nInner|raised while showing outer\ninner answer 2\n");
}
