// Remote alert boxes. The sender offers every box of this machine to the listener at the remote
// alert address (port 0xB3AA) as the raw 3072-byte alert record in our byte order, and takes the
// listener's answer; it retries, 250 ms apart, for as long as the remote alert time-out allows.
// The listener takes the records out of the remote news requests, checks them before it believes
// a single length in them, and routes the sound ones like its own boxes.
#include <atomic>
#include <cstring>

#include "alert_remote.h"
#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_internals.h"
#include "nox_news.h"
#include "nox_sem.h"
#include "nox_string.h"
#include "nox_task.h"
#include "platform/bytes/ByteOrder.h"
#include "tcp_talk.h"
#include "win32.h"

#define REMOTE_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

constexpr uint32_t kRecordSize = 3072;
constexpr uint32_t kAlertValue = 2;  // the request value that marks an alert box
constexpr uint16_t kCurrentLayout = 2;
constexpr uint16_t kOldLayout = 1;
constexpr uint16_t kReplyType = 1;
constexpr uint32_t kForever = 0xFFFFFFFFu;
constexpr uint32_t kRetryPauseMs = 250;
constexpr uint32_t kNegativeNews = 0x2000003u;
constexpr uint32_t kRequestNews = 0x2000004u;
constexpr uint32_t kRemoteNewsCategory = 0x2000000u;

// Offsets in the wire records (current layout: AlertText as it lies in memory).
constexpr unsigned kCapacityAt = 3068;  // current: message capacity C; old: message offset M
constexpr unsigned kKindAt = 3070;
constexpr unsigned kLevelAt = 3071;
constexpr unsigned kTitleEnd = 3060;     // the title area of the current layout ends here
constexpr unsigned kOldMessageEnd = 3068;
constexpr unsigned kOldOffsetMax = 2811;

static_assert(sizeof(AlertText) == kRecordSize, "the record travels as it lies in memory");
static_assert(AlertText::kTitleEnd == kTitleEnd, "the title area of the wire record");

// The listener's receiving thread, set by the first box that arrives: a box raised while one is
// handled is never sent on (it could come straight back).
std::atomic<DWORD> s_receivingThread{0};

uint16_t Get16(const uint8_t *at) { return w32bytes::LoadNative<uint16_t>(at); }
uint32_t Get32(const uint8_t *at) { return w32bytes::LoadNative<uint32_t>(at); }

// A current-layout record in our byte order that can be shown: its capacity, both lengths with
// their NULs inside their areas, and the level byte.
bool CurrentRecordSound(const uint8_t *r) {
  const uint32_t capacity = Get16(r + kCapacityAt);
  if (capacity == 0 || capacity % 4 != 0 || capacity >= kTitleEnd) return false;
  const uint32_t messageLength = Get32(r);
  if (messageLength >= capacity || r[4 + messageLength] != 0) return false;
  const uint32_t titleLength = Get32(r + 4 + capacity);
  if (titleLength >= kTitleEnd - capacity || r[8 + capacity + titleLength] != 0) return false;
  const uint8_t level = r[kLevelAt];
  return (level & 0x30) == 0 && (level & AlertText::kLevelMask) <= 9;
}

// Shows a received box here: marked as remote (so it is never sent on) and as logged already.
int RouteRemoteBox(AlertText &box) {
  box.SetRemoteMark(true);
  box.SetLevelFlag(false);
  return s_AlertBoxRoute(box, -1, 0);
}

// A record of the current layout; swapped: from a machine of the other byte order. The capacity
// is made ours and checked before it places the title's length word.
int ReceiveCurrent(const uint8_t *payload, bool swapped) {
  AlertText box(0, 0, 0);
  uint8_t *r = reinterpret_cast<uint8_t *>(static_cast<void *>(&box));
  std::memcpy(r, payload, kRecordSize);
  if (swapped) {
    w32bytes::SwapInPlace<uint16_t>(r + kCapacityAt);
    const uint32_t capacity = Get16(r + kCapacityAt);
    if (capacity == 0 || capacity % 4 != 0 || capacity >= kTitleEnd) return -1;
    w32bytes::SwapInPlace<uint32_t>(r + 4 + capacity);
    w32bytes::SwapInPlace<uint32_t>(r);
  }
  if (!CurrentRecordSound(r)) return -1;
  return RouteRemoteBox(box);
}

// The length of the NUL-terminated text in [from, end), or -1 without a NUL there.
int TextIn(const uint8_t *r, unsigned from, unsigned end) {
  const void *nul = std::memchr(r + from, 0, end - from);
  return nul == nullptr ? -1 : static_cast<int>(static_cast<const uint8_t *>(nul) - (r + from));
}

// A record of the older layout (title from 0, message from offset M) becomes a current one.
int ReceiveOld(const uint8_t *payload, bool swapped) {
  uint16_t offset = Get16(payload + kCapacityAt);
  if (swapped) offset = w32bytes::ByteSwap(offset);
  const uint8_t kind = payload[kKindAt];
  const uint8_t levelByte = payload[kLevelAt];
  const int magnitude = levelByte & 0x7F;
  const int titleLength = offset >= 1 && offset <= kOldOffsetMax ? TextIn(payload, 0, offset) : -1;
  const int messageLength = titleLength >= 0 ? TextIn(payload, offset, kOldMessageEnd) : -1;
  if (titleLength < 0 || messageLength < 0 || magnitude > 9) {
    REMOTE_ASSERT("Bad oldBox!");
    return -1;
  }
  AlertText box((levelByte & 0x80) ? -magnitude : magnitude, offset - 1u, kind);
  if (!box.Assign(reinterpret_cast<const char *>(payload + offset), static_cast<unsigned>(messageLength)))
    REMOTE_ASSERT("Message truncated!");
  if (!box.SetTitleN(reinterpret_cast<const char *>(payload), static_cast<unsigned>(titleLength)))
    REMOTE_ASSERT("Title truncated!");
  if (!box.IsValid()) {
    REMOTE_ASSERT("Bad _TransitionBox!");
    return -1;
  }
  return RouteRemoteBox(box);
}

}  // namespace

/* ---- Sending ---------------------------------------------------------------------------- */

int s_RemoteAlertBox(const AlertText &box) {
  const DWORD receiver = s_receivingThread.load();
  if (receiver != 0 && receiver == GetCurrentThreadId()) return -1;
  const nox_SockPeer_t listener = {_nox_RemoteAlertAddr(), NOX_REMOTE_ALERT_PORT};
  uint32_t timeout = 0;
  if (nox_DarozuParamLookup(nox_DAROZU_REMOTE_ALERT_TIMEOUT, &timeout, sizeof timeout) <= 0) {
    REMOTE_ASSERT("nox_DAROZU_REMOTE_ALERT_TIMEOUT lookup failed!");
    return -1;
  }
  // A time-out of T ms allows attempts during T ms from the first one, each bounded by the time
  // left; 0 allows one attempt, -1 attempts for ever. The time-out may change meanwhile.
  uint32_t current = timeout;
  uint32_t deadline = nox_MsCount() + timeout;
  uint32_t bound = timeout == kForever ? 0 : timeout;
  for (;;) {
    int32_t answer = 0x7FFFFFFF;
    nox_SockTalkMsg_t request = {const_cast<AlertText *>(&box), kRecordSize, kAlertValue, kCurrentLayout, 0, 0};
    nox_SockTalkMsg_t reply = {&answer, sizeof answer, kAlertValue, 0, 0, 0};
    if (_nox_SockTalkToWithin(&listener, &request, &reply, bound) == 0 && reply.dataLen == sizeof answer && answer < 4)
      return answer;
    if (nox_DarozuParamLookup(nox_DAROZU_REMOTE_ALERT_TIMEOUT, &timeout, sizeof timeout) <= 0) {
      REMOTE_ASSERT("nox_DAROZU_REMOTE_ALERT_TIMEOUT lookup failed!");
      return -1;
    }
    if (timeout == kForever) {
      current = kForever;
      bound = 0;
      nox_TaskSleep(kRetryPauseMs);
      continue;
    }
    if (current == kForever) deadline = nox_MsCount() + timeout;
    else if (timeout != current) deadline += timeout - current;
    current = timeout;
    int32_t left = static_cast<int32_t>(deadline - nox_MsCount());
    if (left <= 0) return -1;
    nox_TaskSleep(left < static_cast<int32_t>(kRetryPauseMs) ? static_cast<uint32_t>(left) : kRetryPauseMs);
    left = static_cast<int32_t>(deadline - nox_MsCount());
    if (left <= 0) return -1;
    bound = static_cast<uint32_t>(left);
  }
}

/* ---- Receiving -------------------------------------------------------------------------- */

int32_t s_RemoteAlertBoxNews(void *, uint32_t newsType, const void *data) {
  DWORD none = 0;
  s_receivingThread.compare_exchange_strong(none, GetCurrentThreadId());
  if (newsType != kNegativeNews && newsType != kRequestNews) {
    REMOTE_ASSERT("UNEXPECTED NEWS TYPE!");
    return 0;
  }
  if (data == nullptr) {
    REMOTE_ASSERT("NULL dataPtr!");
    return 0;
  }
  nox_SockTalkMsgInfo_t *exchange = static_cast<nox_SockTalkMsgInfo_t *>(const_cast<void *>(data));
  const nox_SockTalkMsg_t *request = exchange->request;
  if (request == nullptr || request->value != kAlertValue) return 0;  // not a box: the service answers

  int32_t answer = -1;
  if (request->dataLen == kRecordSize && request->data != nullptr) {
    const uint8_t *payload = static_cast<const uint8_t *>(request->data);
    switch (request->type) {
      case kCurrentLayout: answer = ReceiveCurrent(payload, false); break;
      case kCurrentLayout << 8: answer = ReceiveCurrent(payload, true); break;
      case kOldLayout: answer = ReceiveOld(payload, false); break;
      case kOldLayout << 8: answer = ReceiveOld(payload, true); break;
      default: break;
    }
  }
  if (exchange->response == nullptr) return -1;
  exchange->response->type = kReplyType;
  return nox_SockTalkMsgCreateResponse(exchange, &answer, sizeof answer) == 0 ? 1 : -1;
}

int _nox_RemoteAlertListen(_nox::InternalModule *module) {
  if (module == nullptr) return -1;
  const nox_NewsAddress_t address = {s_RemoteAlertBoxNews, nullptr};
  if (module->AddressChange(kRemoteNewsCategory, &address) != 0) return -1;
  static const uint32_t kTypes[] = {kNegativeNews, kRequestNews, 0};
  return module->Subscribe(kTypes, nullptr, 0) == 0 ? 0 : -1;
}
