// The news service: consumers connect under an identity, subscribe to news types by route bits and
// receive news through their delivery procedures; registered broadcasters get a licence. The
// consumers live in a multi-root tree ordered by (priority, identity text) with one route bit per
// section of every category, so that a broadcast visits only the subscribers of its route. All
// news of all threads runs under that tree's mutex, which is re-entrant for its holder: delivery
// procedures may themselves connect, subscribe or broadcast.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "int_darozu.h"
#include "news_system.h"
#include "nox_internals.h"
#include "nox_news.h"

#define NEWS_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))
#define NEWS_WARN(message) nox_AssertWarn(__LINE__, __FILE_NAME__, (message))

namespace _nox {
namespace news {

namespace {

// The connect flags of a header probe: the request's system field points to two words that
// receive the library's news version and layout check.
constexpr uint16_t kHeaderProbe = 0xC0DEu;
// Type lists end at a 0 entry or after this many entries.
constexpr int kListLimit = 106;

const char *const kOperationNames[] = {"INIT", "SHUTDOWN", "NEWS_CONNECT", "NEWS_DISCONNECT",
                                       "CONSUMER_ACCT_TRAVERSE", "CONSUMER_ACCT_LOOKUP", "CONSUMER_ACCT_INFO",
                                       "NEWS_SUBSCRIBE", "SUBSCRIBER_UPDATE", "ADDRESS_CHANGE", "NEWS_BROADCAST",
                                       "SURVEY_BROADCAST", "EXTERN_FUNDAMENTALS_CONFIG", "CPP_LOCK_STARTUP",
                                       "CPP_LOCK_UNKNOWN", "CPP_LOCK_SHUTDOWN", "CPP_DEEP_CONNECT",
                                       "CPP_FIX_CLIENT_CONTEXTS", "CPP_CONNECT", "CPP_DISCONNECT"};

// The news state object may make the system during static construction, before this file's own
// statics would be initialised: everything here is initialised as constant.
constinit System *s_system = nullptr;  // made once, never freed: threads may still take its lock at exit

// The registered broadcasters, in static storage; entries are never removed.
constinit BroadcasterEntry s_Broadcasters[kBroadcasterSlots];
constinit unsigned s_BroadcasterCount = 0;

const nox_NewsBroadcasterDef_t s_DefaultBroadcasters[] = {
    {"main()", "NOX Product:Application", {kStart, kStartPhase2, kReady, kStop, kShutDown, 0x2000001u, 0}},
    {"Diagnostics", "UPDL:DLC", {0x5000000u, 0}},
    {"Diagnostics", "UPDL:ACS", {0x5000000u, 0}},
    {"TCP Darozu", "NOX/Darozu:Core", {0x2000003u, 0x2000004u, 0}},
    {"Darozu Core", "NOX/Darozu:Core", {0x2000002u, 0}},
    {nullptr, nullptr, {0}},
};

// One past the highest category any list, registration or broadcast has used; external survey
// sections can only be added at or above it. Raised under the library's shared lock, read without.
constinit std::atomic<uint32_t> s_usedCategories{0};

// Consumer order on equal order keys: the identity texts from their fourth character.
int OrderTie(const _nox_BSTNode *a, const _nox_BSTNode *b) {
  return std::strcmp(ConsumerRecord::OfNode(reinterpret_cast<_nox_MrBSTNode *>(const_cast<_nox_BSTNode *>(a)))->identity + 3,
                     ConsumerRecord::OfNode(reinterpret_cast<_nox_MrBSTNode *>(const_cast<_nox_BSTNode *>(b)))->identity + 3);
}

// Name index order on equal name keys: the identity texts from their fifth character.
int NameTie(const _nox_BSTNode *a, const _nox_BSTNode *b) {
  return std::strcmp(ConsumerRecord::OfName(a)->identity + 4, ConsumerRecord::OfName(b)->identity + 4);
}

int BroadcasterNameTie(const _nox_BSTNode *a, const _nox_BSTNode *b) {
  return std::strcmp(BroadcasterEntry::OfName(a)->identity + 4, BroadcasterEntry::OfName(b)->identity + 4);
}

void FreeRecord(ConsumerRecord *record) {
  std::memset(record, 0, sizeof *record);
  std::free(record);
}

BroadcasterEntry *FindBroadcaster(System *s, const char *identity) {
  BroadcasterEntry probe = BroadcasterEntry();
  std::memcpy(probe.identity, identity, sizeof probe.identity);
  nox_BSTNodeInit(&probe.name, NameKey(identity));
  _nox_BSTNode *found = nox_BSTFindNodeEx(&s->broadcasterNames, &probe.name, nullptr);
  return found != nullptr ? BroadcasterEntry::OfName(found) : nullptr;
}

}  // namespace

// Grants the identity's broadcaster a licence: the next counter value, never 0, that is no
// licence yet. 0 when the identity is not registered or its entry holds one already.
uint32_t GrantLicence(System *s, const char *identity) {
  BroadcasterEntry *entry = FindBroadcaster(s, identity);
  if (entry == nullptr) {
    NEWS_WARN(nox_AssertStr("@5:Basic News: \"%s\" not allowed to broadcast!", identity));
    return 0;
  }
  if (entry->Licence() != 0) return 0;
  for (;;) {
    if (++s->licenceCounter == 0) continue;
    if (nox_BSTNodeInsert(&s->licences, &entry->licence, s->licenceCounter) == 0) break;
  }
  s->lastBroadcaster = entry;
  return entry->Licence();
}

namespace {

void ReleaseLicence(System *s, BroadcasterEntry *entry) {
  if (entry == nullptr || entry->Licence() == 0) return;
  if (nox_BSTNodeRemove(&s->licences, &entry->licence) != 0) NEWS_ASSERT("License-tree error!");
  nox_BSTNodeInit(&entry->licence, 0);
}

// Adds broadcaster registrations (NULL: the defaults, once, while the table is empty); the first
// failure stops the list and is returned.
int AddBroadcasters(System *s, const nox_NewsBroadcasterDef_t *list) {
  if (list == nullptr) {
    if (s_BroadcasterCount != 0) {
      NEWS_ASSERT("");
      return -1;
    }
    list = s_DefaultBroadcasters;
  }
  int result = 0;
  for (; list->name != nullptr && list->family != nullptr; ++list) {
    if (s_BroadcasterCount == kBroadcasterSlots) {
      NEWS_ASSERT("s_AddBroadcasters(): can't add any more!");
      result = -1;
      break;
    }
    BroadcasterEntry &entry = s_Broadcasters[s_BroadcasterCount];
    entry = BroadcasterEntry();
    const nox_NewsConsumer_t identity = {list->name, list->family};
    bool sound = IdentityText(&identity, entry.identity);
    for (unsigned i = 0; sound && i < kBroadcasterTypes && list->types[i] != 0; ++i) {
      Route route;
      sound = DecodeReported(s, list->types[i], &route);
      if (sound) entry.permitted.SetRange(route.first, route.end);
    }
    if (!sound) {
      NEWS_ASSERT(nox_AssertStr("Bad broadcaster name \"%s,%s\"!", list->name, list->family));
      result = -1;
      break;
    }
    if (nox_BSTNodeInsert(&s->broadcasterNames, &entry.name, NameKey(entry.identity)) != 0) {
      NEWS_ASSERT(nox_AssertStr("s_AddBroadcasters(): \"%s\" is registered already!", entry.identity));
      entry = BroadcasterEntry();
      result = -1;
      break;
    }
    ++s_BroadcasterCount;
  }
  if (s_BroadcasterCount != 0) s->lastBroadcaster = &s_Broadcasters[0];
  return result;
}

void DestroyIndexes(System *s) {
  nox_BSTDestroy(&s->licences, NOX_BST_FORCE);
  nox_BSTDestroy(&s->broadcasterNames, NOX_BST_FORCE);
  for (BroadcasterEntry &entry : s_Broadcasters) entry = BroadcasterEntry();
  s_BroadcasterCount = 0;
  s->lastBroadcaster = nullptr;
  nox_BSTDestroy(&s->names, NOX_BST_FORCE);
}

int Make() {
  auto *s = new (std::nothrow) System();
  if (s == nullptr) return -1;
  if (nox_MrBSTCreate(s->Tree(), kRouteCount, OrderTie, NOX_BST_OWN_MUTEX) != 0) {
    delete s;
    return -1;
  }
  if (nox_BSTCreate(&s->names, NameTie, 0) != 0 || s->routes.Total() != kFixedRoutes ||
      nox_BSTCreate(&s->broadcasterNames, BroadcasterNameTie, 0) != 0 || nox_BSTCreate(&s->licences, nullptr, 0) != 0) {
    nox_MrBSTDestroy(s->Tree(), NOX_BST_FORCE);
    delete s;
    return -1;
  }
  // Categories 0..5 have their sections from the start. (No lock: nothing else runs yet, and the
  // library's locks would start its core.)
  if (s_usedCategories.load(std::memory_order_relaxed) < 6) s_usedCategories.store(6, std::memory_order_relaxed);
  // A start that differs between processes, its low six bits set.
  s->changeCount = (reinterpret_cast<uintptr_t>(s) + reinterpret_cast<uintptr_t>(&Make)) | 63u;
  s->licenceCounter = static_cast<uint32_t>(s->changeCount);
  s->lastBroadcaster = nullptr;
  if (AddBroadcasters(s, nullptr) != 0) {
    DestroyIndexes(s);
    nox_MrBSTDestroy(s->Tree(), NOX_BST_FORCE);
    delete s;
    return -1;
  }
  s->started = 0;
  s->state = kStarting;
  s->phase2Done = 1;
  s_system = s;
  return 0;
}

// The last consumer left after the shut-down news: the state says so to every later caller (and,
// after the pause, to threads that were about to lock), the indexes go, and so do the library's
// modules. The consumer tree stays with its mutex, the news lock: a thread that was waiting for it
// takes it, finds the system shut down and fails.
void TearDown(System *s) {
  s->state = kTornDown;
  nox_TaskSleep(50);
  DestroyIndexes(s);
  --s->lockDepth;
  if (nox_MrBSTBatchEnd(s->Tree(), 0) != 0) NEWS_ASSERT("");
  _nox_InternalModulesDestroy();
}

// Parses one group of a type list from *cursor: the routes go into *routes. Without a category of
// interest (0) every entry is taken. With one, single types must belong to it, and a whole-category
// entry of another category ends the group after it; a whole-category entry followed by a single
// report opens a new group for its category before setting any bit. Gives 0 at the end of the
// list, the category of the next group, or -1 for a bad entry.
int ParseGroup(System *s, const uint32_t *list, int *cursor, uint32_t interest, RouteSet *routes) {
  while (*cursor < kListLimit && list[*cursor] != 0) {
    Route route;
    if (!DecodeReported(s, list[*cursor], &route)) return -1;
    UseCategory(route.category);
    const bool single = s->routes.IndexOf(list[*cursor]) != 0;
    ++*cursor;
    if (single) {
      if (interest != 0 && route.category != interest) return -1;
      routes->SetRange(route.first, route.end);
      continue;
    }
    // A report type with its index: the whole-category entry only names the next group's category.
    if (interest != 0 && *cursor < kListLimit && list[*cursor] != 0 && s->routes.IndexOf(list[*cursor]) != 0 &&
        !s->routes.isSurvey[RouteTable::CategoryOf(list[*cursor])])
      return static_cast<int>(route.category);
    routes->SetRange(route.first, route.end);
    if (interest != 0 && route.category != interest) return static_cast<int>(route.category);
  }
  return 0;
}

bool ParseTypes(System *s, const uint32_t *list, RouteSet *routes) {
  int cursor = 0;
  return list == nullptr || ParseGroup(s, list, &cursor, 0, routes) == 0;
}

// Parses subscriber entries: each entry's list group by group, with its category as the first
// category of interest; before each group the entry's address is noted for the group's category.
// An entry of a bad category fails the whole call (-1); a bad group only ends its entry's list.
// Gives the number of groups that had types or stood for a whole category.
int ParseSubscribers(System *s, const nox_NewsSubscriber_t *entries, unsigned count, RouteSet *routes,
                     nox_NewsAddress_t *table) {
  int groups = 0;
  for (unsigned i = 0; i < count; ++i) {
    const nox_NewsSubscriber_t &entry = entries[i];
    uint32_t category = RouteTable::CategoryOf(entry.type);
    if (category < 1 || category > 9) {
      NEWS_ASSERT("Basic News: bad subscriberInfo[].subscriptions.*!");
      return -1;
    }
    if (entry.proc == nullptr) NEWS_WARN("@4:Basic News: empty address ignored.");
    if (entry.subscriptions == nullptr) {
      if (entry.proc != nullptr) table[category] = {entry.proc, entry.context};
      Route route;
      if (DecodeReported(s, category, &route)) {
        UseCategory(category);
        routes->SetRange(route.first, route.end);
        ++groups;
      }
      continue;
    }
    int cursor = 0;
    for (;;) {
      if (entry.proc != nullptr) table[category] = {entry.proc, entry.context};
      if (cursor < kListLimit && entry.subscriptions[cursor] != 0) ++groups;
      const int next = ParseGroup(s, entry.subscriptions, &cursor, category, routes);
      if (next <= 0) break;
      category = static_cast<uint32_t>(next);
    }
  }
  return groups;
}

// The internal news around a subscription change, to the consumer alone when it takes it.
void NotifyChange(System *s, ConsumerRecord *record, uint32_t type) {
  if (!record->linked || !record->Takes(type - 1)) return;
  const nox_NewsAddress_t address = record->table[0];
  if (address.proc == nullptr) {
    NEWS_ASSERT("");
    return;
  }
  DeliveryScope scope(s);
  Deliver(address, record, type, record);
}

const char *WhatFailed(uint32_t type) {
  return type == kReady ? "handle \"system ready\"" : type == kShutDown || type == kStop ? "shut down" : "start";
}

// A consumer that connects while the system runs gets the start news that went out before it.
int32_t BringUp(System *s, ConsumerRecord *record) {
  uint32_t type = kStart;
  int32_t answer = DeliverOne(s, record, kStart);
  if (answer == 0 && s->phase2Done) answer = DeliverOne(s, record, type = kStartPhase2);
  if (answer == 0 && s->readySent && record->linked) {
    const int32_t ready = DeliverOne(s, record, kReady);
    if (ready != 0)
      NEWS_WARN(nox_AssertStr("Basic News: \"%s\" failed to %s (code=%li)", record->identity, WhatFailed(kReady),
                              static_cast<long>(ready)));
  }
  if (answer != 0)
    NEWS_WARN(nox_AssertStr("Basic News: \"%s\" failed to %s (code=%li)", record->identity, WhatFailed(type),
                            static_cast<long>(answer)));
  return answer;
}

// A consumer that leaves while the system runs (both phases) or shuts down gets the stop news.
int32_t TakeDown(System *s, ConsumerRecord *record, bool bothPhases) {
  uint32_t type = bothPhases ? kStop : kShutDown;
  int32_t answer = DeliverOne(s, record, type);
  if (answer != 0 && bothPhases && record->linked) answer = DeliverOne(s, record, type = kShutDown);
  if (answer != 0)
    NEWS_WARN(nox_AssertStr("Basic News: \"%s\" failed to %s (code=%li)", record->identity, WhatFailed(type),
                            static_cast<long>(answer)));
  return answer;
}

}  // namespace

/* ---- The system and its lock ------------------------------------------------------------ */

// Made on first use (at the latest by the news state object during static construction); a
// failure is final.
System *Instance() {
  static System *const made = [] {
    if (Make() == 0) return s_system;
    NEWS_ASSERT("Darozu News System: Initialization failed!");
    return static_cast<System *>(nullptr);
  }();
  return made;
}

uint8_t StateNow() {
  System *s = Instance();
  return s != nullptr ? s->state.load() : static_cast<uint8_t>(kTornDown);
}

System *Lock(nox_NewsSystem * /*system*/, uint32_t operation) {
  System *s = Instance();
  if (s == nullptr) return nullptr;
  const uint32_t number = operation >> 16;
  const uint8_t required = static_cast<uint8_t>(operation & 0xFFu);
  bool locked = false;
  if (s->state != kTornDown) {
    if (nox_MrBSTBatchBegin(s->Tree(), 0) != 0) return nullptr;
    locked = true;
    ++s->lockDepth;
  }
  const uint8_t state = s->state;
  if (state == kRunning || state == required || (required == 0 && state < kTornDown)) return s;
  const size_t names = sizeof kOperationNames / sizeof kOperationNames[0];
  NEWS_ASSERT(nox_AssertStr("Basic News System: %s illegal %s system %s!",
                            number < names ? kOperationNames[number] : "<UNKNOWN>",
                            state == kTornDown ? "after" : "during", state == kStarting ? "startup" : "shutdown"));
  if (locked) {
    --s->lockDepth;
    nox_MrBSTBatchEnd(s->Tree(), 0);
  }
  return nullptr;
}

int Unlock(System *s, int status) {
  if (s == nullptr) return status == 0 ? -1 : status;
  if (s->state == kTornDown) return status;  // the lock was not taken
  if (s->state == kShuttingDown && s->phase2Done && s->Count() == 0 && s->lockDepth == 1 && s->deliveries == 0) {
    TearDown(s);
    return status;
  }
  --s->lockDepth;
  if (nox_MrBSTBatchEnd(s->Tree(), 0) != 0) NEWS_ASSERT("");
  return status;
}

DeliveryScope::DeliveryScope(System *system) : system_(system) { ++system_->deliveries; }

DeliveryScope::~DeliveryScope() {
  if (--system_->deliveries != 0) return;
  while (ConsumerRecord *record = system_->retired) {
    system_->retired = record->retired;
    FreeRecord(record);
  }
}

/* ---- Records and accounts --------------------------------------------------------------- */

ConsumerRecord *FindIdentity(System *s, const char *identity) {
  ConsumerRecord probe;
  std::memset(&probe, 0, sizeof probe);
  std::strncpy(probe.identity, identity, sizeof probe.identity - 1);
  nox_BSTNodeInit(&probe.name, NameKey(probe.identity));
  _nox_BSTNode *found = nox_BSTFindNodeEx(&s->names, &probe.name, nullptr);
  return found != nullptr ? ConsumerRecord::OfName(found) : nullptr;
}

void FillAccount(System *s, nox_NewsConsumerAccount_s *account, ConsumerRecord *record) {
  _nox_NewsAcctClear(account);
  std::memcpy(account->name, record->identity, sizeof account->name);
  account->system = reinterpret_cast<nox_NewsSystem *>(s);
  account->record = record;
  account->changeCount = s->changeCount;
  account->priority = record->Priority();
}

ConsumerRecord *FirstConsumer(System *s, int side) {
  _nox_BSTNode *node = nox_BSTNodeRoot(&s->Tree()->base, side);
  return node != nullptr ? ConsumerRecord::OfNode(reinterpret_cast<_nox_MrBSTNode *>(node)) : nullptr;
}

// The consumer next to a record in the given direction; a record no longer in the tree is placed
// by its order key and identity.
ConsumerRecord *NextConsumer(System *s, ConsumerRecord *record, int direction) {
  _nox_BSTNode *node;
  if (record->linked) {
    node = nox_BSTNodeNext(&record->Node()->base, direction);
  } else {
    _nox_BSTNode *neighbours[2] = {nullptr, nullptr};
    _nox_BSTNode *same = nox_BSTFindNodeEx(&s->Tree()->base, &record->Node()->base, neighbours);
    // Around an equal node [1] is its predecessor and [0] its successor; else the other way.
    if (same != nullptr)
      node = direction == NOX_BST_NEXT ? neighbours[0] : neighbours[1];
    else
      node = direction == NOX_BST_NEXT ? neighbours[1] : neighbours[0];
  }
  return node != nullptr ? ConsumerRecord::OfNode(reinterpret_cast<_nox_MrBSTNode *>(node)) : nullptr;
}

ConsumerRecord *Resolve(System *s, nox_NewsConsumerAccount_s *account, int direction) {
  if (account == nullptr) return nullptr;
  if (account->changeCount != s->changeCount) account->record = nullptr;
  auto *record = static_cast<ConsumerRecord *>(account->record);
  if (record == nullptr && account->name[0] != '\0') {
    record = FindIdentity(s, account->name);
    if (record != nullptr) {
      FillAccount(s, account, record);
    } else if (direction != 0) {
      // Walking from a consumer that left: its follower or predecessor takes its place.
      ConsumerRecord probe;
      std::memset(&probe, 0, sizeof probe);
      std::memcpy(probe.identity, account->name, sizeof probe.identity);
      probe.identity[sizeof probe.identity - 1] = '\0';
      probe.Node()->base.key = OrderKey(account->priority, probe.identity);
      record = NextConsumer(s, &probe, direction == 2 ? NOX_BST_NEXT : NOX_BST_PREV);
      if (record != nullptr) {
        FillAccount(s, account, record);
        account->walkStep = direction == 2 ? 1 : -1;
      }
    }
  }
  if (record == nullptr) _nox_NewsAcctClear(account);
  return record;
}

int Disconnect(System *s, ConsumerRecord *record) {
  if (record == nullptr || !record->linked) return -1;
  if (nox_MrBSTNodeRemove(s->Tree(), record->Node()) != 0 || nox_BSTNodeRemove(&s->names, &record->name) != 0) {
    NEWS_ASSERT("s_NewsDisconnect(): corrupted tree state!");
    return -1;
  }
  record->linked = 0;
  ++s->changeCount;
  ReleaseLicence(s, FindBroadcaster(s, record->identity));
  if (s->deliveries != 0) {
    record->retired = s->retired;
    s->retired = record;
  } else {
    FreeRecord(record);
  }
  return 0;
}

int AddRoutes(System *s, ConsumerRecord *record, const RouteSet &routes) {
  if (routes.Empty()) return 0;
  return _nox_MrBSTNodeAddRoutes(s->Tree(), record->Node(), routes.words) == 0 ? 0 : -1;
}

int ClearRoutes(System *s, ConsumerRecord *record, const RouteSet &routes) {
  if (routes.Empty()) return 0;
  return _nox_MrBSTNodeClearRoutes(s->Tree(), record->Node(), routes.words) == 0 ? 0 : -1;
}

bool DecodeReported(System *s, uint32_t type, Route *route) {
  switch (s->routes.Decode(type, route)) {
    case Decoded::kOk:
      return true;
    case Decoded::kBadCategory:
      NEWS_ASSERT("Bad news category/report!");
      return false;
    case Decoded::kBadRoute:
      NEWS_ASSERT("Bad report route!");
      return false;
  }
  return false;
}

RouteSet CategoryRoutes(System *s, uint32_t category) {
  RouteSet routes;
  if (category < kCategories) routes.SetRange(s->routes.offset[category], s->routes.offset[category + 1]);
  return routes;
}

void UseCategory(uint32_t category) {
  if (category + 1 <= s_usedCategories.load(std::memory_order_relaxed)) return;
  _nox_GeneralSharedProtect(1);
  if (category + 1 > s_usedCategories.load(std::memory_order_relaxed))
    s_usedCategories.store(category + 1, std::memory_order_relaxed);
  _nox_GeneralSharedProtect(0);
}

BroadcasterEntry *Licensed(System *s, uint32_t licence, const Route &route) {
  if (licence == 0) return nullptr;
  BroadcasterEntry *entry = s->lastBroadcaster;
  if (entry == nullptr || entry->Licence() != licence) {
    _nox_BSTNode probe;
    nox_BSTNodeInit(&probe, licence);
    _nox_BSTNode *found = nox_BSTFindNodeEx(&s->licences, &probe, nullptr);
    if (found == nullptr) return nullptr;
    entry = BroadcasterEntry::OfLicence(found);
    s->lastBroadcaster = entry;
  }
  for (uint32_t bit = route.first; bit < route.end; ++bit)
    if (!entry->permitted.Test(bit)) return nullptr;
  return entry;
}

int32_t DeliverOne(System *s, ConsumerRecord *record, uint32_t type) {
  Route route;
  if (!record->linked || s->routes.Decode(type, &route) != Decoded::kOk || !record->Takes(route)) return 0;
  const nox_NewsAddress_t address = record->table[route.category];
  if (address.proc == nullptr) {
    NEWS_ASSERT("NewsBroadcast(): NULL DeliveryProc!");
    return 0;
  }
  static const int32_t kOne = 1;
  DeliveryScope scope(s);
  return Deliver(address, record, type, &kOne);
}

int32_t Deliver(const nox_NewsAddress_t &address, const ConsumerRecord *record, uint32_t type, const void *data) {
  try {
    return address.proc(address.context, type, data);
  } catch (...) {
    NEWS_ASSERT(nox_AssertStr("Basic News: \"%s\" threw from its delivery procedure (news 0x%08x)!", record->identity,
                              static_cast<unsigned>(type)));
    return -1;
  }
}

}  // namespace news
}  // namespace _nox

using namespace _nox::news;

/* ---- Connections ------------------------------------------------------------------------ */

void _nox_NewsAcctClear(nox_NewsConsumerAccount_s *account) {
  if (account == nullptr) return;
  std::memset(account, 0, sizeof *account);
}

int _nox_NewsConnectEx(uint32_t interfaceVersion, uint32_t newsVersion, uint32_t layoutCheck,
                       const nox_NewsConsumer_t *consumer, nox_NewsConnectReq_t *request) {
  if (interfaceVersion != NOX_DAROZU_INTERFACE_VERSION)
    return _nox_DarozuVersionAssert(interfaceVersion, "News Connect", __FILE_NAME__, __LINE__);
  if (request == nullptr) {
    NEWS_ASSERT("nox_NewsConnectEx(): bad deliveryAddresses!");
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
  if (request->count == 0 || request->subscribers == nullptr || request->subscribers[0].proc == nullptr ||
      request->flags > NOX_NEWS_CONNECT_LICENCE) {
    NEWS_ASSERT("nox_NewsConnectEx(): bad deliveryAddresses!");
    return -1;
  }
  // The library asks its own header for the versions and compares them with the caller's.
  uint32_t own[2] = {0, 0};
  nox_NewsConnectReq_t probe = {reinterpret_cast<nox_NewsSystem *>(own), nullptr, nullptr, 0, 0, kHeaderProbe, 0};
  if (_nox_NewsConnectEx(NOX_DAROZU_INTERFACE_VERSION, NOX_NEWS_VERSION, NOX_NEWS_LAYOUT_CHECK, nullptr, &probe) !=
          static_cast<int>(NOX_NEWS_HEADER_PROBE_ANSWER) ||
      own[0] != newsVersion || own[1] != layoutCheck) {
    NEWS_ASSERT("nox_NewsConnectEx(): nox_news.h header mismatch!");
    return -1;
  }
  auto *record = static_cast<ConsumerRecord *>(std::calloc(1, sizeof(ConsumerRecord)));
  if (record == nullptr) {
    NEWS_ASSERT("nox_NewsConnectEx(): malloc() failed!");
    return -1;
  }
  if (!IdentityText(consumer, record->identity)) {
    NEWS_ASSERT("Basic News System: invalid consumer name(s)!");
    std::free(record);
    return -1;
  }
  nox_NewsConsumerAccount_s *account = request->account;
  if (account != nullptr) {
    _nox_NewsAcctClear(account);
    std::memcpy(account->name, record->identity, sizeof account->name);
  }
  System *s = Instance();
  RouteSet routes;
  if (s == nullptr || ParseSubscribers(s, request->subscribers, request->count, &routes, record->table) < 0) {
    _nox_NewsAcctClear(account);
    std::free(record);
    return -1;
  }
  for (nox_NewsAddress_t &address : record->table)
    if (address.proc == nullptr) address = {request->subscribers[0].proc, request->subscribers[0].context};

  s = Lock(request->system, LockOp(kOpConnect, kStarting));
  if (s == nullptr) {
    _nox_NewsAcctClear(account);
    std::free(record);
    return -1;
  }
  ++s->changeCount;
  int result = 0;
  uint32_t licence = 0;
  if (request->flags & NOX_NEWS_CONNECT_LICENCE) {
    licence = GrantLicence(s, record->identity);
    if (licence == 0) result = -1;
  }
  bool named = false;
  if (result == 0) {
    if (nox_BSTNodeInsert(&s->names, &record->name, NameKey(record->identity)) == 0) {
      named = true;
    } else {
      NEWS_WARN(nox_AssertStr("@5:Basic News: \"%s\" connection failed (%s)!", record->identity,
                              FindIdentity(s, record->identity) != nullptr ? "duplicate connection" : "reason unknown"));
      result = -1;
    }
  }
  if (result == 0) {
    const char *family = std::strchr(record->identity, ',') + 1;
    uint8_t priority = request->priority;
    if (priority == 0) {
      priority = DefaultPriority(family);
    } else if (PrioritySuspect(family, priority)) {
      NEWS_ASSERT(nox_AssertStr("Basic News System: priority %u invalid for family \"%s\"!",
                                static_cast<unsigned>(priority), family));
    }
    if (nox_MrBSTNodeInsert(s->Tree(), record->Node(), OrderKey(priority, record->identity)) != 0) {
      NEWS_ASSERT("Partial list membership detected!");
      result = -1;
    } else if (AddRoutes(s, record, routes) != 0) {
      NEWS_ASSERT("Subscription selection failed!");
      nox_MrBSTNodeRemove(s->Tree(), record->Node());
      result = -1;
    }
  }
  if (result != 0) {
    if (named) nox_BSTNodeRemove(&s->names, &record->name);
    if (licence != 0) ReleaseLicence(s, FindBroadcaster(s, record->identity));
    request->licence = 0;
    _nox_NewsAcctClear(account);
    std::free(record);
    return Unlock(s, -1);
  }
  record->linked = 1;
  request->licence = licence;
  if (account != nullptr) FillAccount(s, account, record);
  if (s->state == kRunning) {
    const int32_t answer = BringUp(s, record);
    if (answer != 0) {
      if (record->linked && Disconnect(s, record) != 0) NEWS_ASSERT("s_NewsDisconnect() failed!");
      request->licence = 0;
      _nox_NewsAcctClear(account);
      result = answer;
    }
  }
  return Unlock(s, result);
}

int nox_NewsConnect(const nox_NewsConsumer_t *consumer, const nox_NewsAddress_t *address, uint32_t *licence) {
  if (address == nullptr || address->proc == nullptr) {
    NEWS_ASSERT("nox_NewsConnect(): bad subscriber address!");
    return -1;
  }
  const nox_NewsSubscriber_t entry = {0x1000000u, nullptr, address->proc, address->context};
  nox_NewsConnectReq_t request = {nullptr, nullptr, &entry, 1, 0,
                                  static_cast<uint16_t>(licence != nullptr ? NOX_NEWS_CONNECT_LICENCE : 0u), 0};
  const int result =
      _nox_NewsConnectEx(NOX_DAROZU_INTERFACE_VERSION, NOX_NEWS_VERSION, NOX_NEWS_LAYOUT_CHECK, consumer, &request);
  if (licence != nullptr) *licence = request.licence;
  return result;
}

int nox_NewsDisconnectEx(nox_NewsConsumerAccount_s *account, uint32_t flags) {
  if (flags != 0 || account == nullptr || account->name[0] == '\0') return -1;
  System *s = Lock(account->system, LockOp(kOpDisconnect, 0));
  if (s == nullptr) return -1;
  ConsumerRecord *record = Resolve(s, account, 0);
  if (record == nullptr) return Unlock(s, -1);
  int32_t answer = 0;
  if (s->state == kRunning)
    answer = TakeDown(s, record, true);
  else if (s->state == kShuttingDown && !s->phase2Done)
    answer = TakeDown(s, record, false);
  if (answer != 0) return Unlock(s, answer);
  // The procedure may have left on its own meanwhile.
  if (record->linked && Disconnect(s, record) != 0) return Unlock(s, -1);
  _nox_NewsAcctClear(account);
  return Unlock(s, 0);
}

/* ---- Subscriptions ---------------------------------------------------------------------- */

// Flag of nox_NewsSubscribeEx: apply the removals before the additions.
constexpr uint32_t kRemoveFirst = 0x02u;

int nox_NewsSubscribeEx(nox_NewsConsumerAccount_s *account, const uint32_t *add, const uint32_t *remove,
                        uint32_t flags) {
  if (account == nullptr || (flags & ~kRemoveFirst) != 0 || (add == nullptr && remove == nullptr)) return -1;
  System *s = Instance();
  if (s == nullptr) return -1;
  RouteSet added, removed;
  if (!ParseTypes(s, add, &added) || !ParseTypes(s, remove, &removed)) return -1;
  s = Lock(account->system, LockOp(kOpSubscribe, added.Empty() ? 0 : kStarting));
  if (s == nullptr) return -1;
  ConsumerRecord *record = Resolve(s, account, 0);
  if (record == nullptr) return Unlock(s, -1);
  NotifyChange(s, record, kSubscriptionsChanging);
  if (!record->linked) return Unlock(s, -1);
  int result;
  if (flags & kRemoveFirst) {
    result = ClearRoutes(s, record, removed);
    if (result == 0) result = AddRoutes(s, record, added);
  } else {
    result = AddRoutes(s, record, added);
    if (result == 0) result = ClearRoutes(s, record, removed);
  }
  if (result != 0) {
    NEWS_ASSERT("Failure after partial update!");
    return Unlock(s, -1);
  }
  NotifyChange(s, record, kSubscriptionsChanged);
  return Unlock(s, 0);
}

int nox_NewsSubscriberUpdateEx(nox_NewsConsumerAccount_s *account, const nox_NewsSubscriber_t *subscribers,
                               uint32_t count, int add) {
  if (account == nullptr || subscribers == nullptr || count == 0) return -1;
  System *s = Instance();
  if (s == nullptr) return -1;
  RouteSet routes;
  nox_NewsAddress_t table[kCategories] = {};
  const int groups = ParseSubscribers(s, subscribers, count, &routes, table);
  if (groups < 0) return -1;
  s = Lock(account->system, LockOp(kOpSubscriberUpdate, add ? kStarting : 0));
  if (s == nullptr) return -1;
  ConsumerRecord *record = Resolve(s, account, 0);
  if (record == nullptr) return Unlock(s, -1);
  NotifyChange(s, record, kSubscriptionsChanging);
  if (!record->linked) return Unlock(s, -1);
  int result = 0;
  if (groups > 0) result = add ? AddRoutes(s, record, routes) : ClearRoutes(s, record, routes);
  if (result == 0 && add)
    for (uint32_t category = 0; category < kCategories; ++category)
      if (table[category].proc != nullptr) record->table[category] = table[category];
  NotifyChange(s, record, kSubscriptionsChanged);
  return Unlock(s, result);
}

int nox_NewsAddressChangeEx(nox_NewsConsumerAccount_s *account, uint32_t newsType, const nox_NewsAddress_t *newAddress,
                            nox_NewsAddress_t *oldAddress) {
  if (oldAddress != nullptr) {
    if (account == nullptr) return -1;
    System *s = Lock(account->system, LockOp(kOpAddressChange, 0));
    if (s == nullptr) return -1;
    const uint32_t category = RouteTable::CategoryOf(newsType);
    if (category < 1 || category > 9) {
      NEWS_ASSERT("Basic News: bad newsCategory!");
      return Unlock(s, -1);
    }
    ConsumerRecord *record = Resolve(s, account, 0);
    if (record == nullptr) return Unlock(s, -1);
    *oldAddress = record->table[category];
    Unlock(s, 0);
  } else if (newAddress == nullptr) {
    return -1;
  }
  if (newAddress == nullptr) return 0;
  // The same as an update of one entry that names no types: only the address changes.
  static const uint32_t kNoTypes[1] = {0};
  const nox_NewsSubscriber_t entry = {newsType, kNoTypes, newAddress->proc, newAddress->context};
  return nox_NewsSubscriberUpdateEx(account, &entry, 1, 1);
}

/* ---- Registrations ---------------------------------------------------------------------- */

namespace {

// Gives an external survey category its sections; false after the refusal report.
bool ConfigureSurveyCategory(System *s, const nox_NewsSurveyCatDef_t &row) {
  const uint32_t category = RouteTable::CategoryOf(row.category);
  if (category < 6 || category > 8 || row.sections == 0) {
    NEWS_ASSERT("s_ConfigureClientSurveyCat(): bad input parameter!");
    return false;
  }
  if (s->routes.Sections(category) != 0) {
    NEWS_ASSERT("s_ConfigureClientSurveyCat(): duplicate config call!");
    return false;
  }
  const uint32_t used = s_usedCategories.load(std::memory_order_relaxed);
  if (category < used) {
    NEWS_WARN(nox_AssertStr("@6:s_ConfigureClientSurveyCat(): Too late to configure external survey %u (after survey "
                            "%u accessed)",
                            category, used - 1));
    return false;
  }
  if (!s->routes.AddSections(category, row.sections)) {
    NEWS_ASSERT("s_ConfigureClientSurveyCat(): section-count overflow!");
    return false;
  }
  return true;
}

}  // namespace

int _nox_NewsExternalFundamentalsConfig(const nox_NewsSurveyCatDef_t *categories,
                                        const nox_NewsBroadcasterDef_t *broadcasters) {
  System *s = Lock(nullptr, LockOp(kOpExternConfig, 0));
  if (s == nullptr) return -1;
  // A list with a bad terminator is refused before any of its rows is applied.
  const nox_NewsSurveyCatDef_t *end = categories;
  while (end != nullptr && end->category != 0) ++end;
  if (end != nullptr && end->sections != 0) {
    NEWS_ASSERT("Bad terminator");
    return Unlock(s, -1);
  }
  for (const nox_NewsSurveyCatDef_t *row = categories; row != end; ++row)
    if (!ConfigureSurveyCategory(s, *row)) return Unlock(s, -1);
  return Unlock(s, broadcasters != nullptr ? AddBroadcasters(s, broadcasters) : 0);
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
