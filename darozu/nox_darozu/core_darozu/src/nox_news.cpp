// The news service as far as the library's frame needs it: consumers connect with an identity,
// a priority and subscriptions, news goes to them in priority order, and the start/stop protocol
// carries the library's start and shutdown. All news of all threads runs under one lock that is
// re-entrant for its holder, so a delivery procedure may itself connect, subscribe or broadcast.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "int_darozu.h"
#include "nox_internals.h"
#include "news_identity.h"
#include "news_routes.h"
#include "nox_news.h"
#include "pending.h"

#define NEWS_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

constexpr uint32_t kStart = 0x1000001u;
constexpr uint32_t kStartPhase2 = 0x1000002u;
constexpr uint32_t kReady = 0x1000003u;
constexpr uint32_t kStop = 0x1000004u;
constexpr uint32_t kShutDown = 0x1000005u;
// The connect flags of a header probe: the request's system field points to two words that
// receive the library's news version and layout check.
constexpr uint16_t kHeaderProbe = 0xC0DEu;

struct Consumer {
  char identity[_nox::news::kIdentitySize];  // "name,family"
  char name[32];
  char family[32];
  uint8_t priority;
  nox_NewsAddress_t table[_nox::news::kCategories];  // where each category is delivered
  _nox::news::RouteSet routes;
  uint32_t licence;             // 0: none
  uint64_t serial;
};

struct NewsState {
  std::recursive_mutex lock;
  _nox::news::RouteTable routes;
  std::vector<Consumer *> consumers;  // in ascending (priority, identity text)
  int state = 1;                      // 1 made, 2 started, 3 stopping, 4 torn down
  uint8_t noAutoStartPhase2 = 0;
  uint8_t noReadyNews = 0;
  uint8_t noAutoShutdownPhase = 0;
  uint8_t started = 0;
  // Raised at every connect and disconnect; an account whose count differs looks its consumer
  // up again by identity. It starts at a value that differs between processes.
  uint64_t changeCount;
  uint32_t licenceCounter;  // the last licence granted
  uint64_t nextSerial = 1;

  NewsState();
};

NewsState &News();

NewsState::NewsState()
    : changeCount((reinterpret_cast<uintptr_t>(this) + reinterpret_cast<uintptr_t>(&News)) | 63u),
      licenceCounter(static_cast<uint32_t>(changeCount)) {}

NewsState &News() {
  static NewsState *state = new NewsState;  // lives to the end of the process, past every static
  return *state;
}

// Made during static construction, before any client thread can exist.
[[maybe_unused]] NewsState &g_builtEarly = News();

const char *const kOperationNames[] = {"INIT", "SHUTDOWN", "NEWS_CONNECT", "NEWS_DISCONNECT",
                                       "CONSUMER_ACCT_TRAVERSE", "CONSUMER_ACCT_LOOKUP", "CONSUMER_ACCT_INFO",
                                       "NEWS_SUBSCRIBE", "SUBSCRIBER_UPDATE", "ADDRESS_CHANGE", "NEWS_BROADCAST",
                                       "SURVEY_BROADCAST", "EXTERN_FUNDAMENTALS_CONFIG", "CPP_LOCK_STARTUP",
                                       "CPP_LOCK_UNKNOWN", "CPP_LOCK_SHUTDOWN", "CPP_DEEP_CONNECT",
                                       "CPP_FIX_CLIENT_CONTEXTS", "CPP_CONNECT", "CPP_DISCONNECT"};
enum Operation {
  kOpConnect = 2,
  kOpDisconnect = 3,
  kOpSubscribe = 7,
  kOpSubscriberUpdate = 8,
  kOpAddressChange = 9,
  kOpBroadcast = 10
};

// Whether the system's state allows an operation that needs the given state (0: any state before
// the tear-down); reports the refusal. Running (2) allows everything.
bool Allowed(const NewsState &news, int operation, int required) {
  if (news.state == 2 || news.state == required || (required == 0 && news.state < 4)) return true;
  const size_t names = sizeof kOperationNames / sizeof kOperationNames[0];
  const char *name = operation >= 0 && static_cast<size_t>(operation) < names ? kOperationNames[operation] : "<UNKNOWN>";
  nox_Assert(__LINE__, __FILE_NAME__,
             nox_AssertStr("Basic News System: %s illegal %s system %s!", name, news.state == 4 ? "after" : "during",
                           news.state == 1 ? "startup" : "shutdown"));
  return false;
}

// A licence no connected consumer holds, never 0.
uint32_t NextLicence(NewsState &news);

bool Before(const Consumer *a, const Consumer *b) {
  return _nox::news::CompareConsumers(a->priority, a->identity, b->priority, b->identity) < 0;
}

Consumer *FindIdentity(NewsState &news, const char *identity) {
  for (Consumer *c : news.consumers)
    if (std::strcmp(c->identity, identity) == 0) return c;
  return nullptr;
}

bool Subscribed(const NewsState &news, const Consumer *consumer, uint32_t type) {
  _nox::news::Route route;
  if (news.routes.Decode(type, &route) != _nox::news::Decoded::kOk) return false;
  for (uint32_t bit = route.first; bit < route.end; ++bit)
    if (consumer->routes.Test(bit)) return true;
  return false;
}

// Checks one type and reports a bad one.
bool DecodeReported(const NewsState &news, uint32_t type, _nox::news::Route *route) {
  switch (news.routes.Decode(type, route)) {
    case _nox::news::Decoded::kOk:
      return true;
    case _nox::news::Decoded::kBadCategory:
      NEWS_ASSERT("Bad news category/report!");
      return false;
    case _nox::news::Decoded::kBadRoute:
      NEWS_ASSERT("Bad report route!");
      return false;
  }
  return false;
}

// Parses subscriber entries: the routes of their lists into *routes (an entry without a list takes
// its whole category) and their addresses into table. A bad type ends its entry's list, the routes
// before it staying; an entry of a bad category fails the whole call (-1). Gives the number of
// entries that named types.
bool ParseTypes(const NewsState &news, const uint32_t *types, _nox::news::RouteSet *routes);
int ParseSubscribers(const NewsState &news, const nox_NewsSubscriber_t *entries, unsigned count,
                     _nox::news::RouteSet *routes, nox_NewsAddress_t *table) {
  int groups = 0;
  for (unsigned i = 0; i < count; ++i) {
    const nox_NewsSubscriber_t &entry = entries[i];
    const uint32_t category = _nox::news::RouteTable::CategoryOf(entry.type);
    if (category < 1 || category > 9) {
      NEWS_ASSERT("Basic News: bad subscriberInfo[].subscriptions.*!");
      return -1;
    }
    if (entry.proc != nullptr)
      table[category] = {entry.proc, entry.context};
    else
      nox_AssertWarn(__LINE__, __FILE_NAME__, "@4:Basic News: empty address ignored.");
    const uint32_t whole[2] = {category, 0};
    if (entry.subscriptions == nullptr || entry.subscriptions[0] != 0) ++groups;
    ParseTypes(news, entry.subscriptions != nullptr ? entry.subscriptions : whole, routes);
  }
  return groups;
}

// Adds the routes of a 0-ended list of types (at most kListLimit) to *routes; false at the first
// bad type, with the routes before it added.
constexpr int kListLimit = 106;
bool ParseTypes(const NewsState &news, const uint32_t *types, _nox::news::RouteSet *routes) {
  for (int i = 0; types != nullptr && i < kListLimit && types[i] != 0; ++i) {
    _nox::news::Route route;
    if (!DecodeReported(news, types[i], &route)) return false;
    routes->SetRange(route.first, route.end);
  }
  return true;
}

Consumer *Find(NewsState &news, const void *record) {
  for (Consumer *c : news.consumers)
    if (c == record) return c;
  return nullptr;
}

void FillAccount(const NewsState &news, nox_NewsConsumerAccount_s *account, const Consumer *consumer) {
  _nox_NewsAcctClear(account);
  std::memcpy(account->name, consumer->identity, sizeof account->name);
  account->record = const_cast<Consumer *>(consumer);
  account->changeCount = news.changeCount;
  account->priority = consumer->priority;
}

// The cached record serves while nothing connected or disconnected since it was taken; otherwise
// the identity is looked up again.
Consumer *AccountConsumer(NewsState &news, const nox_NewsConsumerAccount_s *account) {
  if (account == nullptr || account->name[0] == '\0') return nullptr;
  if (account->changeCount == news.changeCount && account->record != nullptr) return Find(news, account->record);
  return FindIdentity(news, account->name);
}

void Remove(NewsState &news, Consumer *consumer) {
  news.consumers.erase(std::remove(news.consumers.begin(), news.consumers.end(), consumer), news.consumers.end());
  ++news.changeCount;
  delete consumer;
}

uint32_t NextLicence(NewsState &news) {
  for (;;) {
    if (++news.licenceCounter == 0) continue;
    bool taken = false;
    for (const Consumer *c : news.consumers) taken = taken || c->licence == news.licenceCounter;
    if (!taken) return news.licenceCounter;
  }
}

void TearDownIfEmpty(NewsState &news) {
  if (news.state == 3 && news.consumers.empty()) {
    news.state = 4;
    _nox_InternalModulesDestroy();
  }
}

// Sends one news item to every consumer subscribed to it, ascending or descending. answers:
// what a negative, zero and positive answer do: 'c' go on, 'd' disconnect and go on, 's' stop.
int Broadcast(NewsState &news, uint32_t type, const void *data, bool ascending, const char answers[3],
              bool stopAtFirst) {
  // Take the delivery list first: procedures may connect and disconnect as they run.
  std::vector<Consumer *> list;
  for (Consumer *c : news.consumers)
    if (Subscribed(news, c, type)) list.push_back(c);
  if (!ascending) std::reverse(list.begin(), list.end());
  std::vector<uint64_t> serials;
  for (Consumer *c : list) serials.push_back(c->serial);
  int count = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    Consumer *c = Find(news, list[i]);
    if (c == nullptr || c->serial != serials[i]) continue;
    const nox_NewsAddress_t &address = c->table[_nox::news::RouteTable::CategoryOf(type)];
    if (address.proc == nullptr) {
      NEWS_ASSERT("NewsBroadcast(): NULL DeliveryProc!");
      continue;
    }
    int32_t answer = address.proc(address.context, type, data);
    if (answer != 0) ++count;
    if ((type >> 24) == 1 && type != kStop && answer != 0) {
      const char *what = type == kReady ? "handle \"system ready\"" : type == kShutDown ? "shut down" : "start";
      nox_Assert(__LINE__, __FILE_NAME__,
                 nox_AssertStr("Basic News: \"%s\" failed to %s (code=%li)", c->name, what, static_cast<long>(answer)));
    }
    char action = answers[answer < 0 ? 0 : answer == 0 ? 1 : 2];
    if (stopAtFirst && answer != 0) return answer;
    if (action == 'd') {
      if (Find(news, c) != nullptr) Remove(news, c);
    } else if (action == 's') {
      nox_Assert(__LINE__, __FILE_NAME__, nox_AssertStr("NewsBroadcast(): Broadcast aborted (at \"%s\")!", c->name));
      return -1;
    }
  }
  return count;
}

int StartOrStop(NewsState &news, uint32_t type) {
  static const char kStartTable[3] = {'s', 'c', 'd'};
  static const char kStopTable[3] = {'c', 'd', 'c'};
  static const char kPlainTable[3] = {'c', 'c', 'c'};
  int32_t zero = 0;
  if (type == kStart) {
    if (news.state != 1) {
      NEWS_ASSERT("Wrong time for startup/shutdown report!");
      return -1;
    }
    news.state = 2;
    int result = Broadcast(news, kStart, &zero, true, kStartTable, false);
    if (result < 0) return result;
    if (!news.noAutoStartPhase2) result = Broadcast(news, kStartPhase2, &zero, true, kStartTable, false);
    news.started = 1;
    if (result >= 0 && !news.noReadyNews) {
      if (Broadcast(news, kReady, nullptr, true, kPlainTable, false) != 0)
        NEWS_ASSERT("Basic News: System ready broadcast failed!");
    }
    return result;
  }
  if (type == kStop) {
    if (news.state != 2) {
      NEWS_ASSERT("Wrong time for startup/shutdown report!");
      return -1;
    }
    news.state = 3;
    // Whoever takes neither the stop nor the shut-down news leaves now.
    for (Consumer *c : std::vector<Consumer *>(news.consumers))
      if (!Subscribed(news, c, kStop) && !Subscribed(news, c, kShutDown)) Remove(news, c);
    int result = Broadcast(news, kStop, &zero, false, kStopTable, false);
    if (result >= 0 && !news.noAutoShutdownPhase) {
      result = Broadcast(news, kShutDown, &zero, false, kStopTable, false);
      if (!news.consumers.empty())
        nox_AssertWarn(__LINE__, __FILE_NAME__, "@5:CONSUMER(S) NOT SUBSCRIBED TO SHUTDOWN: NOT AUTO-DISCONNECTED YET!");
    }
    return result;
  }
  NEWS_ASSERT("s_BroadcastStartOrStop(): Not startup/shutdown report!");
  return -1;
}

}  // namespace

/* ---- Accounts --------------------------------------------------------------------------- */

void _nox_NewsAcctClear(nox_NewsConsumerAccount_s *account) {
  if (account == nullptr) return;
  std::memset(account, 0, sizeof *account);
}

int nox_NewsConsumerAccountEx(const nox_NewsConsumer_t *consumer, nox_NewsSystem * /*system*/, uint32_t flags,
                              nox_NewsConsumerAccount_s *account) {
  if (account == nullptr) return -1;
  NewsState &news = News();
  std::lock_guard<std::recursive_mutex> hold(news.lock);
  if (flags == nox_NEWS_NEXT_ACCOUNT || flags == nox_NEWS_PREV_ACCOUNT) {
    const bool forward = flags == nox_NEWS_NEXT_ACCOUNT;
    Consumer *current = AccountConsumer(news, account);
    Consumer *next = nullptr;
    if (account->name[0] == '\0') {
      if (!news.consumers.empty()) next = forward ? news.consumers.front() : news.consumers.back();
    } else if (current != nullptr) {
      auto at = std::find(news.consumers.begin(), news.consumers.end(), current);
      if (forward && at + 1 != news.consumers.end()) next = *(at + 1);
      if (!forward && at != news.consumers.begin()) next = *(at - 1);
    }
    if (next == nullptr) {
      _nox_NewsAcctClear(account);
      return -1;
    }
    FillAccount(news, account, next);
    return 0;
  }
  if (flags == nox_NEWS_CHECK_ACCOUNT) return AccountConsumer(news, account) != nullptr ? 0 : -1;
  char identity[_nox::news::kIdentitySize];
  if (flags != 0 || !_nox::news::IdentityText(consumer, identity)) return -1;
  if (Consumer *c = FindIdentity(news, identity)) {
    FillAccount(news, account, c);
    return 0;
  }
  _nox_NewsAcctClear(account);
  return -1;
}

int nox_NewsConsumerInfoEx(const nox_NewsConsumerAccount_s *account, nox_NewsConsumerInfo_s *info) {
  if (info == nullptr) return -1;
  NewsState &news = News();
  std::lock_guard<std::recursive_mutex> hold(news.lock);
  Consumer *c = AccountConsumer(news, account);
  if (c == nullptr) return -1;
  std::memcpy(info->name, c->name, sizeof info->name);
  std::memcpy(info->family, c->family, sizeof info->family);
  info->priority = c->priority;
  return 0;
}

/* ---- Connections ------------------------------------------------------------------------ */

int _nox_NewsConnectEx(uint32_t interfaceVersion, uint32_t newsVersion, uint32_t layoutCheck,
                       const nox_NewsConsumer_t *consumer, nox_NewsConnectReq_t *request) {
  if (interfaceVersion != NOX_DAROZU_INTERFACE_VERSION || newsVersion != NOX_NEWS_VERSION ||
      layoutCheck != NOX_NEWS_LAYOUT_CHECK) {
    NEWS_ASSERT("_nox_NewsConnectEx(): header mismatch!");
    return -1;
  }
  if (request == nullptr) {
    NEWS_ASSERT("_nox_NewsConnectEx(): bad arguments!");
    return -1;
  }
  if (request->licence != 0) {
    NEWS_ASSERT("Struct not pre-zeroed!");
    return -1;
  }
  if (request->flags == kHeaderProbe && request->system != nullptr) {
    uint32_t *answer = reinterpret_cast<uint32_t *>(request->system);
    answer[0] = NOX_NEWS_VERSION;
    answer[1] = NOX_NEWS_LAYOUT_CHECK;
    return static_cast<int>(NOX_NEWS_HEADER_PROBE_ANSWER);
  }
  if (request->account == nullptr || request->count == 0 || request->subscribers == nullptr ||
      request->subscribers[0].proc == nullptr || request->flags > NOX_NEWS_CONNECT_LICENCE) {
    NEWS_ASSERT("nox_NewsConnectEx(): bad deliveryAddresses!");
    return -1;
  }
  char identity[_nox::news::kIdentitySize];
  if (!_nox::news::IdentityText(consumer, identity)) {
    NEWS_ASSERT("Basic News System: invalid consumer name(s)!");
    return -1;
  }
  NewsState &news = News();
  std::lock_guard<std::recursive_mutex> hold(news.lock);
  if (!Allowed(news, kOpConnect, 1)) return -1;
  if (FindIdentity(news, identity) != nullptr) {
    nox_AssertWarn(__LINE__, __FILE_NAME__,
                   nox_AssertStr("@5:Basic News: \"%s\" connection failed (duplicate connection)!", identity));
    return -1;
  }
  auto *record = new Consumer();
  std::memcpy(record->identity, identity, sizeof record->identity);
  std::snprintf(record->name, sizeof record->name, "%s", consumer->name);
  std::snprintf(record->family, sizeof record->family, "%s", consumer->family);
  if (request->priority == 0) {
    record->priority = _nox::news::DefaultPriority(record->family);
  } else {
    record->priority = request->priority;
    if (_nox::news::PrioritySuspect(record->family, record->priority))
      nox_Assert(__LINE__, __FILE_NAME__,
                 nox_AssertStr("Basic News System: priority %u invalid for family \"%s\"!",
                               static_cast<unsigned>(record->priority), record->family));
  }
  if (ParseSubscribers(news, request->subscribers, request->count, &record->routes, record->table) < 0) {
    delete record;
    return -1;
  }
  for (nox_NewsAddress_t &address : record->table)
    if (address.proc == nullptr) address = {request->subscribers[0].proc, request->subscribers[0].context};
  if (request->flags & NOX_NEWS_CONNECT_LICENCE) record->licence = NextLicence(news);
  record->serial = news.nextSerial++;
  ++news.changeCount;
  news.consumers.insert(std::upper_bound(news.consumers.begin(), news.consumers.end(), record, Before), record);
  FillAccount(news, request->account, record);
  request->licence = record->licence;
  return 0;
}

int nox_NewsConnect(nox_NewsConnectReq_t *request, const nox_NewsAddress_t *address, uint32_t *licence) {
  if (address == nullptr || address->proc == nullptr) {
    NEWS_ASSERT("nox_NewsConnect(): bad subscriber address!");
    return -1;
  }
  (void)request;
  (void)licence;
  // A connect record without a consumer identity is not served by this build.
  nox_internal::NotAvailable("nox_NewsConnect");
  return -1;
}

int nox_NewsDisconnectEx(nox_NewsConsumerAccount_s *account, uint32_t /*flags*/) {
  NewsState &news = News();
  std::lock_guard<std::recursive_mutex> hold(news.lock);
  if (!Allowed(news, kOpDisconnect, 0)) return -1;
  Consumer *c = AccountConsumer(news, account);
  if (c == nullptr) return -1;
  Remove(news, c);
  _nox_NewsAcctClear(account);
  TearDownIfEmpty(news);
  return 0;
}

int nox_NewsDisconnect(const nox_NewsConsumer_t *consumer) {
  nox_NewsConsumerAccount_s account;
  if (nox_NewsConsumerAccountEx(consumer, nullptr, 0, &account) != 0) return -1;
  return nox_NewsDisconnectEx(&account, 0);
}

// Flag of nox_NewsSubscribeEx: apply the removals before the additions.
constexpr uint32_t kRemoveFirst = 0x02u;

int nox_NewsSubscribeEx(nox_NewsConsumerAccount_s *account, const uint32_t *add, const uint32_t *remove,
                        uint32_t flags) {
  if (account == nullptr || (flags & ~kRemoveFirst) != 0 || (add == nullptr && remove == nullptr)) return -1;
  NewsState &news = News();
  std::lock_guard<std::recursive_mutex> hold(news.lock);
  _nox::news::RouteSet added, removed;
  if (!ParseTypes(news, add, &added) || !ParseTypes(news, remove, &removed)) return -1;
  if (!Allowed(news, kOpSubscribe, added.Empty() ? 0 : 1)) return -1;
  Consumer *c = AccountConsumer(news, account);
  if (c == nullptr) return -1;
  if (flags & kRemoveFirst) {
    c->routes.Remove(removed);
    c->routes.Add(added);
  } else {
    c->routes.Add(added);
    c->routes.Remove(removed);
  }
  return 0;
}

int nox_NewsSubscriberUpdateEx(nox_NewsConsumerAccount_s *account, const nox_NewsSubscriber_t *subscribers,
                               uint32_t count, int add) {
  if (account == nullptr || subscribers == nullptr || count == 0) return -1;
  NewsState &news = News();
  std::lock_guard<std::recursive_mutex> hold(news.lock);
  _nox::news::RouteSet routes;
  nox_NewsAddress_t table[_nox::news::kCategories] = {};
  const int groups = ParseSubscribers(news, subscribers, count, &routes, table);
  if (groups < 0) return -1;
  if (!Allowed(news, kOpSubscriberUpdate, add ? 1 : 0)) return -1;
  Consumer *c = AccountConsumer(news, account);
  if (c == nullptr) return -1;
  if (groups > 0) {
    if (add)
      c->routes.Add(routes);
    else
      c->routes.Remove(routes);
  }
  if (add)
    for (uint32_t category = 0; category < _nox::news::kCategories; ++category)
      if (table[category].proc != nullptr) c->table[category] = table[category];
  return 0;
}

int nox_NewsAddressChangeEx(nox_NewsConsumerAccount_s *account, uint32_t newsType, const nox_NewsAddress_t *newAddress,
                            nox_NewsAddress_t *oldAddress) {
  if (oldAddress != nullptr) {
    NewsState &news = News();
    std::lock_guard<std::recursive_mutex> hold(news.lock);
    if (!Allowed(news, kOpAddressChange, 0)) return -1;
    const uint32_t category = _nox::news::RouteTable::CategoryOf(newsType);
    if (category < 1 || category > 9) {
      NEWS_ASSERT("Basic News: bad newsCategory!");
      return -1;
    }
    Consumer *c = AccountConsumer(news, account);
    if (c == nullptr) return -1;
    *oldAddress = c->table[category];
  } else if (newAddress == nullptr) {
    return -1;
  }
  if (newAddress == nullptr) return 0;
  // The same as an update of one entry that names no types: only the address changes.
  static const uint32_t kNoTypes[1] = {0};
  const nox_NewsSubscriber_t entry = {newsType, kNoTypes, newAddress->proc, newAddress->context};
  return nox_NewsSubscriberUpdateEx(account, &entry, 1, 1);
}

/* ---- Broadcasts and the start/stop protocol --------------------------------------------- */

int nox_NewsBroadcastReportEx(nox_NewsSystem * /*system*/, uint32_t licence, uint32_t newsType, const void *data,
                              uint32_t flags) {
  static const char kPlainTable[3] = {'c', 'c', 'c'};
  static const char kFirstTable[3] = {'s', 'c', 's'};
  if ((flags & ~NOX_NEWS_BROADCAST_FIRST_ANSWER) != 0 || licence == 0) return -1;
  NewsState &news = News();
  std::lock_guard<std::recursive_mutex> hold(news.lock);
  if (news.state == 4 && !Allowed(news, kOpBroadcast, 2)) return -1;
  _nox::news::Route route;
  if (!DecodeReported(news, newsType, &route)) return -1;
  const uint32_t category = route.category;
  if ((category == 1) != (data == nullptr)) return -1;
  bool licensed = false;
  for (Consumer *c : news.consumers) licensed = licensed || c->licence == licence;
  if (!licensed) return -1;
  if (category == 1) return StartOrStop(news, newsType);
  if (!Allowed(news, kOpBroadcast, 2)) return -1;
  const bool first = (flags & NOX_NEWS_BROADCAST_FIRST_ANSWER) != 0;
  return Broadcast(news, newsType, data, true, first ? kFirstTable : kPlainTable, first);
}

int _nox_NewsInit(const nox_DarozuInit_t *init) {
  NewsState &news = News();
  std::lock_guard<std::recursive_mutex> hold(news.lock);
  if (init != nullptr) {
    news.noAutoStartPhase2 = init->noAutoStartPhase2;
    news.noReadyNews = init->noReadyNews;
    news.noAutoShutdownPhase = init->noAutoShutdownPhase;
  }
  if (news.state != 1) {
    NEWS_ASSERT("_nox_NewsInit(): can't call after startup!");
    return -1;
  }
  if (init != nullptr && init->clientStartsNews) return 0;
  int result = StartOrStop(news, kStart);
  return result < 0 ? result : 0;
}

int _nox_NewsAtExit(const char *reason) {
  NewsState &news = News();
  std::lock_guard<std::recursive_mutex> hold(news.lock);
  if (news.state > 2) return 0;
  nox_AssertSometimes(nullptr, 0, nox_LVL_SYS_EVT, __LINE__, __FILE_NAME__,
                      nox_AssertStr("%s_nox_NewsState::Shutdown() invoked [from %s]", _nox_ProcIDStr(),
                                    reason != nullptr ? reason : ""));
  int result = 0;
  if (news.state == 1) {
    for (Consumer *c : std::vector<Consumer *>(news.consumers)) Remove(news, c);
    news.state = 3;
  } else {
    result = StartOrStop(news, kStop);
    if (result > 0)
      nox_Assert(__LINE__, __FILE_NAME__,
                 nox_AssertStr("Basic News Shutdown: %d subscriber%s refused to shut down!", result, result == 1 ? "" : "s"));
  }
  TearDownIfEmpty(news);
  if (result < 0) {
    nox_Assert(__LINE__, __FILE_NAME__,
               nox_AssertStr("News Shutdown [from %s] failed at exit!", reason != nullptr ? reason : ""));
    return result;
  }
  return 0;
}

int32_t _s_FakeNewsProc(void * /*context*/, uint32_t newsType, const void * /*data*/) {
  return newsType == kStop ? 1 : 0;
}

/* ---- Survey news as a news procedure sees it -------------------------------------------- */

NewsReportView::NewsReportView(uint32_t newsType, void *data)
    : type_(newsType), data_(data), lineIndex_(static_cast<int>(newsType & 0x7FFFu)) {}

uint32_t NewsReportView::Category() const { return type_ & 0xFF000000u; }

uint32_t NewsReportView::SectionType() const { return type_ & ~0x7FFFu; }

int &NewsReportView::LineIndex() { return lineIndex_; }

char *NewsReportView::Line() const {
  return data_ != nullptr ? static_cast<nox_NewsSurveyBroadcast *>(data_)->line : nullptr;
}

int NewsReportView::Result() const {
  const char *line = Line();
  return (line != nullptr && line[0] != '\0') ? lineIndex_ : -1;
}

/* ---- The consumer base of every module -------------------------------------------------- */

namespace nox {

NewsConsumerObj::NewsConsumerObj() { _nox_NewsAcctClear(&account); }

NewsConsumerObj::NewsConsumerObj(const NewsConsumerObj & /*other*/) { _nox_NewsAcctClear(&account); }

NewsConsumerObj &NewsConsumerObj::operator=(const NewsConsumerObj &other) {
  if (this != &other && account.name[0] != '\0') Disconnect(0);
  return *this;
}

NewsConsumerObj::~NewsConsumerObj() {
  if (account.name[0] == '\0') return;
  // After the tear-down no consumer is left to take down.
  NewsState &news = News();
  std::lock_guard<std::recursive_mutex> hold(news.lock);
  if (news.state != 4) Disconnect(0);
}

int NewsConsumerObj::AddressChange(uint32_t /*newsType*/, const nox_NewsAddress_t * /*address*/) {
  nox_internal::NotAvailable("nox::NewsConsumerObj::AddressChange");
  return -1;
}

const NewsConsumerAccount_t &NewsConsumerObj::operator*() const { return account; }

int NewsConsumerObj::Connect(const nox_NewsConsumer_t *consumer, const nox_NewsAddress_t *address, unsigned priority,
                             const uint32_t *types, uint32_t *licence) {
  if (address == nullptr || address->proc == nullptr) return -1;
  const nox_NewsSubscriber_t entry = {0x1000000u, types, address->proc, address->context};
  return Connect(consumer, &entry, 1, priority, licence, licence != nullptr ? NOX_NEWS_CONNECT_LICENCE : 0, nullptr);
}

int NewsConsumerObj::Connect(const nox_NewsConsumer_t *consumer, const nox_NewsSubscriber_t *subscribers,
                             unsigned count, unsigned priority, uint32_t *licence, unsigned flags,
                             nox_NewsSystem *system) {
  if (account.name[0] != '\0' || count > 255 || priority > 255) return -1;
  nox_NewsConnectReq_t request = {system, &account, subscribers, static_cast<uint8_t>(count),
                                  static_cast<uint8_t>(priority), static_cast<uint16_t>(flags), 0};
  int result = _nox_NewsConnectEx(NOX_DAROZU_INTERFACE_VERSION, NOX_NEWS_VERSION, NOX_NEWS_LAYOUT_CHECK, consumer,
                                  &request);
  if (result == 0 && licence != nullptr) *licence = request.licence;
  return result;
}

int NewsConsumerObj::Disconnect(uint32_t flags) { return nox_NewsDisconnectEx(&account, flags); }

int NewsConsumerObj::Check(nox_NewsSystem *system) const {
  NewsConsumerAccount_t copy = account;
  return nox_NewsConsumerAccountEx(nullptr, system, nox_NEWS_CHECK_ACCOUNT, &copy);
}

int NewsConsumerObj::Subscribe(const uint32_t *add, const uint32_t *remove, uint32_t flags) {
  return nox_NewsSubscribeEx(&account, add, remove, flags);
}

int NewsConsumerObj::Subscribe(const uint32_t *types, int subscribe) {
  return subscribe ? Subscribe(types, nullptr, 0) : Subscribe(nullptr, types, 0);
}

int NewsConsumerObj::Subscribe(uint32_t newsType, int subscribe) {
  const uint32_t types[2] = {newsType, 0};
  return Subscribe(types, subscribe);
}

int NewsConsumerObj::Unsubscribe(const uint32_t *types) { return Subscribe(types, 0); }

int NewsConsumerObj::Unsubscribe(uint32_t newsType) { return Subscribe(newsType, 0); }

int NewsConsumerObj::SubscriberUpdate(const nox_NewsSubscriber_t * /*subscribers*/, uint32_t /*count*/, int /*add*/) {
  nox_internal::NotAvailable("nox::NewsConsumerObj::SubscriberUpdate");
  return -1;
}

int NewsConsumerObj::BroadcastReportEx(uint32_t licence, uint32_t newsType, const void *data, uint32_t flags) {
  return nox_NewsBroadcastReportEx(account.system, licence, newsType, data, flags);
}

int NewsConsumerObj::BroadcastReport(uint32_t licence, uint32_t newsType, const void *data, bool stopAtFirst) {
  return BroadcastReportEx(licence, newsType, data, stopAtFirst ? NOX_NEWS_BROADCAST_FIRST_ANSWER : 0);
}

int NewsConsumerObj::BroadcastSurveySection(uint32_t /*licence*/, _nox_NewsSurveyState * /*state*/,
                                            uint32_t /*newsType*/, nox_NewsSurveyBroadcast * /*broadcast*/,
                                            NewsConsumerAccount_t & /*resume*/, uint32_t /*flags*/) {
  nox_internal::NotAvailable("nox::NewsConsumerObj::BroadcastSurveySection");
  return -1;
}

int NewsConsumerObj::BroadcastSurvey(uint32_t /*licence*/, uint32_t /*newsType*/,
                                     nox_NewsSurveyBroadcast * /*broadcast*/, NewsConsumerAccount_t & /*resume*/) {
  nox_internal::NotAvailable("nox::NewsConsumerObj::BroadcastSurvey");
  return -1;
}

int NewsConsumerObj::Info(NewsConsumerInfo_t *info) const { return nox_NewsConsumerInfoEx(&account, info); }

int NewsConsumerObj::Info(NewsConsumerInfo_t *info, char *addrBuf, unsigned addrSize, unsigned firstCategory) const {
  if (info == nullptr) return -1;
  info->addrBuf = addrBuf;
  info->addrSize = static_cast<uint16_t>(addrSize);
  info->addrIndex = static_cast<uint16_t>(firstCategory);
  return nox_NewsConsumerInfoEx(&account, info);
}

int NewsConsumerObj::Info(char *name, char *family, uint8_t *priority) const {
  NewsConsumerInfo_t info;
  int result = nox_NewsConsumerInfoEx(&account, &info);
  if (result != 0) return result;
  if (name != nullptr) std::memcpy(name, info.name, sizeof info.name);
  if (family != nullptr) std::memcpy(family, info.family, sizeof info.family);
  if (priority != nullptr) *priority = info.priority;
  return 0;
}

int NewsConsumerObj::Info(uint8_t *priority) const { return Info(nullptr, nullptr, priority); }

}  // namespace nox
