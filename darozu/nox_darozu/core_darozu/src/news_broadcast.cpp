// News broadcasts and the start/stop protocol: one news item travels its route through the
// consumer tree in consumer order, and the consumers' answers steer it. The library starts,
// readies, stops and shuts down through the five news of category 1; the news state object made
// at static construction shuts the system down at process exit.
#include <cstdlib>
#include <cstring>

#include "int_darozu.h"
#include "news_system.h"
#include "nox_darozu.h"
#include "nox_news.h"

#define NEWS_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))
#define NEWS_WARN(message) nox_AssertWarn(__LINE__, __FILE_NAME__, (message))

// The widths the news records and the client record are laid out with.
static_assert(sizeof(int8_t) == 1 && sizeof(int16_t) == 2 && sizeof(int32_t) == 4 && sizeof(int64_t) == 8,
              "integer widths");
static_assert(sizeof(uint8_t) == 1 && sizeof(uint16_t) == 2 && sizeof(uint32_t) == 4 && sizeof(uint64_t) == 8,
              "unsigned integer widths");
static_assert(sizeof(nox_NewsDeliveryProc) == sizeof(void *), "procedure pointers are pointer-sized");
static_assert(offsetof(nox_NewsConnectReq_t, count) == 3 * sizeof(void *) &&
                  offsetof(nox_NewsConnectReq_t, licence) == 3 * sizeof(void *) + 4,
              "connect request layout");
static_assert(offsetof(nox_NewsConsumerAccount_s, system) == 64 &&
                  offsetof(nox_NewsConsumerAccount_s, changeCount) == 64 + 2 * sizeof(void *),
              "account layout");

namespace _nox {
namespace news {

namespace {

// Whether the system is shut down at process exit, and by whom the client stops it.
struct NewsStateObject {
  uint32_t expectShutdownNews;  // the client broadcasts the stop news itself
  bool exitHandlerRegistered;
  NewsStateObject();
  ~NewsStateObject();
};

NewsStateObject &StateObject();

// The next consumer after from that takes the route bit; a consumer that left meanwhile is placed
// by its order key and identity.
ConsumerRecord *OnRoute(System *s, ConsumerRecord *from, int direction, uint32_t bit) {
  const uint32_t word = bit / 32, mask = 1u << (bit % 32);
  while (from != nullptr && !from->linked) {
    from = NextConsumer(s, from, direction);
    if (from != nullptr && from->Takes(bit)) return from;
  }
  if (from == nullptr) return nullptr;
  _nox_MrBSTNode *node = nox_MrBSTRouteNodeNext(s->Tree(), from->Node(), direction, word, mask);
  return node != nullptr ? ConsumerRecord::OfNode(node) : nullptr;
}

// The first or last consumer on a route. The lock's holder reads the tree's ends itself: taking
// the lock checked the root already, and this runs once per broadcast.
ConsumerRecord *RouteEnd(System *s, int side, uint32_t bit) {
  _nox_BSTNode *edge = side == NOX_BST_FIRST ? s->Tree()->base.first : s->Tree()->base.last;
  if (edge == nullptr) return nullptr;
  ConsumerRecord *record = ConsumerRecord::OfNode(reinterpret_cast<_nox_MrBSTNode *>(edge));
  if (record->Takes(bit)) return record;
  return OnRoute(s, record, side == NOX_BST_FIRST ? NOX_BST_NEXT : NOX_BST_PREV, bit);
}

const char *WhatFailed(uint32_t type) {
  return type == kReady ? "handle \"system ready\"" : type == kShutDown ? "shut down" : "start";
}

// Leaves an account at a consumer; one that left keeps only its identity, so that a walk from it
// finds its follower.
void PlaceAccount(System *s, nox_NewsConsumerAccount_s *account, ConsumerRecord *record) {
  if (record->linked) {
    FillAccount(s, account, record);
    return;
  }
  _nox_NewsAcctClear(account);
  std::memcpy(account->name, record->identity, sizeof account->name);
  account->system = reinterpret_cast<nox_NewsSystem *>(s);
  account->priority = record->Priority();
}

// Disconnects every consumer that takes none of the given types.
void DisconnectAllBut(System *s, const uint32_t *types, int count) {
  Route routes[2];
  for (int i = 0; i < count; ++i) s->routes.Decode(types[i], &routes[i]);
  ConsumerRecord *record = FirstConsumer(s, NOX_BST_FIRST);
  while (record != nullptr) {
    ConsumerRecord *next = NextConsumer(s, record, NOX_BST_NEXT);
    bool takes = false;
    for (int i = 0; i < count; ++i) takes = takes || record->Takes(routes[i]);
    if (!takes && Disconnect(s, record) != 0) NEWS_ASSERT("");
    record = next;
  }
}

int BroadcastStartStop(System *s, uint32_t type) {
  static const int32_t kZero = 0;
  Route route;
  s->routes.Decode(type, &route);
  const bool stop = type == kStop || type == kShutDown;
  const Actions &actions = stop ? kStopNewsActions : type == kReady ? kPlainActions : kStartNewsActions;
  const BroadcastContext context = {s, &kZero, !stop, false};
  uint32_t sent = type;
  return Broadcast(context, &sent, route, actions, nullptr);
}

// The protocol of the five start/stop news; the result is the broadcast's (for the stop and
// shut-down news the number of consumers that refused).
int StartOrStop(System *s, uint32_t type) {
  if (type < kStart || type > kShutDown) {
    NEWS_ASSERT("s_BroadcastStartOrStop(): Not startup/shutdown report!");
    return -1;
  }
  const bool phase2 = type == kStartPhase2 || type == kReady || type == kShutDown;
  const bool ready = type == kReady;
  const uint8_t needed = type == kStart ? kStarting : type == kShutDown ? kShuttingDown : kRunning;
  if (s->state != needed || !((s->phase2Done != 0) != phase2 || (ready && !s->readySent))) {
    NEWS_ASSERT("Wrong time for startup/shutdown report!");
    return -1;
  }
  if (!phase2) s->state = static_cast<uint8_t>(s->state + 1);
  s->phase2Done = phase2;
  if (type == kStop) {
    const uint32_t kept[2] = {kStop, kShutDown};
    DisconnectAllBut(s, kept, 2);
  } else if (type == kShutDown) {
    DisconnectAllBut(s, &type, 1);
  }
  if (ready) s->readySent = 1;
  int result = BroadcastStartStop(s, type);
  uint32_t last = type;
  if (result >= 0 && ((type == kStart && !s->noAutoStartPhase2) || (type == kStop && !s->noAutoShutdownPhase))) {
    last = type == kStart ? kStartPhase2 : kShutDown;
    s->phase2Done = 1;
    result = BroadcastStartStop(s, last);
  }
  if (last == kStartPhase2) {
    s->started = 1;
    if (result >= 0 && !s->noReadyNews) {
      Route route;
      s->routes.Decode(kReady, &route);
      const BroadcastContext context = {s, nullptr, true, false};
      uint32_t sent = kReady;
      s->readySent = 1;
      if (Broadcast(context, &sent, route, kPlainActions, nullptr) != 0)
        NEWS_ASSERT("Basic News: System ready broadcast failed!");
    }
  }
  if (last == kShutDown && s->Count() != 0) NEWS_WARN("@5:CONSUMER(S) NOT SUBSCRIBED TO SHUTDOWN: NOT AUTO-DISCONNECTED YET!");
  return result;
}

void AtExit() { _nox_NewsAtExit("atexit()"); }

void RegisterExitHandler(NewsStateObject &object) {
  if (object.exitHandlerRegistered) return;
  object.exitHandlerRegistered = true;
  std::atexit(AtExit);
}

NewsStateObject::NewsStateObject() : expectShutdownNews(0), exitHandlerRegistered(false) {
  if (Instance() == nullptr) NEWS_ASSERT("");
  RegisterExitHandler(*this);
}

// Runs first at exit: the handler above was registered while this object was being made.
NewsStateObject::~NewsStateObject() {
  if (Shutdown("~_nox_NewsState()") < 0) NEWS_ASSERT("NOX/Darozu shutdown failed!");
  const uint8_t state = StateNow();
  if (state == kRunning || state == kShuttingDown)
    NEWS_ASSERT(nox_AssertStr("Shutdown incomplete (stage=%d)!", static_cast<int>(state)));
}

NewsStateObject &StateObject() {
  static NewsStateObject object;
  return object;
}

// Made during static construction, before any client thread can exist.
[[maybe_unused]] NewsStateObject &g_stateObject = StateObject();

}  // namespace

int Broadcast(const BroadcastContext &context, uint32_t *type, const Route &route, const Actions &actions,
              nox_NewsConsumerAccount_s *account) {
  System *s = context.system;
  const uint32_t bit = route.first;
  const bool survey = s->routes.isSurvey[route.category];
  const int direction = context.ascending ? NOX_BST_NEXT : NOX_BST_PREV;
  DeliveryScope scope(s);
  ConsumerRecord *current;
  if (account != nullptr && account->name[0] != '\0')
    current = Resolve(s, account, context.ascending ? 2 : 1);
  else
    current = RouteEnd(s, context.ascending ? NOX_BST_FIRST : NOX_BST_LAST, bit);
  if (current != nullptr && (!current->Takes(bit) || (survey && (*type & kNextConsumerLine) == kNextConsumerLine))) {
    *type &= ~kNextConsumerLine;
    current = OnRoute(s, current, direction, bit);
  }
  int count = 0;
  ConsumerRecord *stopped = nullptr;
  int32_t stopAnswer = 0;
  while (current != nullptr) {
    const nox_NewsAddress_t address = current->table[route.category];
    int32_t answer = 0;
    if (address.proc == nullptr)
      NEWS_ASSERT("NewsBroadcast(): NULL DeliveryProc!");
    else
      answer = Deliver(address, current, *type, context.data);
    if (answer != 0) {
      ++count;
      if (route.category == 1 && *type != kStop)
        NEWS_WARN(nox_AssertStr("Basic News: \"%s\" failed to %s (code=%li)", current->identity, WhatFailed(*type),
                                static_cast<long>(answer)));
    }
    switch (actions.For(answer)) {
      case kGoOn:
        break;
      case kDisconnectIt:
        if (current->linked && Disconnect(s, current) != 0) NEWS_ASSERT("s_NewsDisconnect() failed!");
        break;
      case kClearLine:
        if (!survey) NEWS_ASSERT("NewsBroadcast(): not a survey!");
        *type &= ~kNextConsumerLine;
        break;
      case kStopHere:
        stopped = current;
        stopAnswer = answer;
        break;
    }
    if (stopped != nullptr) break;
    current = OnRoute(s, current, direction, bit);
  }
  if (account != nullptr) {
    if (stopped != nullptr)
      PlaceAccount(s, account, stopped);
    else
      _nox_NewsAcctClear(account);
    return stopped != nullptr ? stopAnswer : count;
  }
  if (stopped == nullptr) return count;
  if (context.stopAtFirst) return stopAnswer;
  NEWS_ASSERT(nox_AssertStr("NewsBroadcast(): Broadcast aborted (at \"%s\")!", stopped->identity));
  return -1;
}

int Shutdown(const char *reason) {
  System *s = Instance();
  if (s == nullptr || s->state > kRunning) return 0;
  // Before the library's core ever started no one used the system: nothing to shut down (and no
  // core to start for the report at process exit).
  if (s->state == kStarting && s->Count() == 0 && !_nox_DarozuCoreStartedDone()) return 0;
  nox_AssertSometimes(nullptr, 0, nox_LVL_SYS_EVT, __LINE__, __FILE_NAME__,
                      nox_AssertStr("%s_nox_NewsState::Shutdown() invoked [from %s]", _nox_ProcIDStr(),
                                    reason != nullptr ? reason : ""));
  // The library lives at least its minimum lifespan before it goes.
  s_EnsureMinLibLifespan(-1);
  s = Lock(nullptr, LockOp(kOpShutdown, kStarting));
  if (s == nullptr) return -1;
  int result = 0;
  NewsStateObject &object = StateObject();
  if (s->state == kStarting) {
    DisconnectAllBut(s, nullptr, 0);
    s->state = kShuttingDown;
  } else if (s->state == kRunning) {
    if (!s->started) {
      s->noAutoShutdownPhase = 0;
      object.expectShutdownNews = 0;
      // The start stopped before its phase 2 (aborted, or its phase 2 left to a client that never
      // sent it): the stop news must still be allowed, or the system could never be shut down.
      s->phase2Done = 1;
    }
    if (object.expectShutdownNews) {
      NEWS_WARN("@5:Basic News Shutdown: Client hasn't broadcast the expected shutdown report!");
    } else {
      result = StartOrStop(s, kStop);
      if (result > 0)
        NEWS_WARN(nox_AssertStr("Basic News Shutdown: %d subscriber%s refused to shut down!", result,
                                result == 1 ? "" : "s"));
      if (result > 0) result = 0;
    }
  }
  if (Unlock(s, result) < 0) {
    NEWS_ASSERT("");
    return -1;
  }
  return result;
}

}  // namespace news
}  // namespace _nox

using namespace _nox::news;

int nox_NewsBroadcastReportEx(nox_NewsSystem *system, uint32_t licence, uint32_t newsType, const void *data,
                              uint32_t flags) {
  if ((flags & ~NOX_NEWS_BROADCAST_FIRST_ANSWER) != 0) return -1;
  const uint8_t needed = newsType == kStart ? kStarting : newsType == kShutDown ? kShuttingDown : kRunning;
  System *s = Lock(system, LockOp(kOpBroadcast, needed));
  if (s == nullptr) return -1;
  Route route;
  if (!DecodeReported(s, newsType, &route)) return Unlock(s, -1);
  // News travels one route: a whole category is no news type to send.
  if (s->routes.IndexOf(newsType) == 0) {
    NEWS_ASSERT("Bad report route!");
    return Unlock(s, -1);
  }
  if ((route.category == 1) != (data == nullptr) || Licensed(s, licence, route) == nullptr) return Unlock(s, -1);
  if (route.category == 1) return Unlock(s, StartOrStop(s, newsType));
  UseCategory(route.category);
  const bool first = (flags & NOX_NEWS_BROADCAST_FIRST_ANSWER) != 0;
  const BroadcastContext context = {s, data, true, first};
  uint32_t sent = newsType;
  return Unlock(s, Broadcast(context, &sent, route, first ? kFirstAnswerActions : kPlainActions, nullptr));
}

int _nox_NewsInit(const nox_DarozuInit_t *init) {
  System *s = Lock(nullptr, LockOp(kOpInit, kStarting));
  if (s == nullptr) return -1;
  // The records the client and the library exchange must have the widths this build expects.
  if (sizeof(nox_DarozuInit_t) != static_cast<size_t>(NOX_DAROZU_INIT_SIZE) ||
      sizeof(nox_NewsConnectReq_t) != 3 * sizeof(void *) + 8) {
    NEWS_ASSERT("NOX-DAROZU: FATAL MISCONFIGURATION OF TYPES!");
    return Unlock(s, -1);
  }
  nox_DarozuInit_t none;
  std::memset(&none, 0, sizeof none);
  if (init == nullptr) init = &none;
  NewsStateObject &object = StateObject();
  object.expectShutdownNews = init->clientStopsNews;
  RegisterExitHandler(object);
  s->noAutoStartPhase2 = init->noAutoStartPhase2;
  s->noReadyNews = init->noReadyNews;
  s->noAutoShutdownPhase = init->noAutoShutdownPhase;
  if (s->state != kStarting) {
    NEWS_ASSERT("_nox_NewsInit(): can't call after startup!");
    return Unlock(s, -1);
  }
  int result = 0;
  if (!init->clientStartsNews) {
    result = StartOrStop(s, kStart);
    if (result > 0) result = 0;
  }
  if (result >= 0 && init->mainConnect != nullptr) {
    auto *request = static_cast<nox_NewsConnectReq_t *>(const_cast<void *>(init->mainConnect));
    static const nox_NewsSubscriber_t kMainEntry = {0x1000000u, nullptr, _s_FakeNewsProc, nullptr};
    if (request->count == 0 || request->subscribers == nullptr) {
      request->subscribers = &kMainEntry;
      request->count = 1;
      if (request->flags == 0 && (init->clientStartsNews || init->noReadyNews || init->clientStopsNews))
        request->flags = NOX_NEWS_CONNECT_LICENCE;
    }
    const nox_NewsConsumer_t main = {"main()", "NOX Product:Application"};
    if (_nox_NewsConnectEx(NOX_DAROZU_INTERFACE_VERSION, NOX_NEWS_VERSION, NOX_NEWS_LAYOUT_CHECK, &main, request) != 0)
      NEWS_ASSERT("Basic News: MainClient's defaultConnection failed!");
  }
  result = Unlock(s, result);
  // The setup-parameter reader answers the diagnostics survey from the start on.
  _nox_SetupParamsAttach();
  return result;
}

int _nox_NewsAtExit(const char *reason) {
  const int result = Shutdown(reason);
  if (result < 0)
    NEWS_ASSERT(nox_AssertStr("News Shutdown [from %s] failed at exit!", reason != nullptr ? reason : ""));
  return result;
}

int32_t _s_FakeNewsProc(void * /*context*/, uint32_t newsType, const void * /*data*/) {
  return newsType == kStop ? 1 : 0;
}
