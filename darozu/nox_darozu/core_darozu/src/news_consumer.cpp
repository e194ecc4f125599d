// The news connection as an object. nox::NewsConsumerObj holds one account and forwards every news
// call with it; it is the base of the library's modules. nox::_NewsConsumer adds a second
// delivery path: an internal address that always receives the start/stop news, and a client
// procedure for categories 2..9 that derived classes attach and detach while the object stays
// connected.
#include <cstring>

#include "news_identity.h"
#include "news_routes.h"
#include "news_system.h"
#include "nox_news.h"
#include "nox_strings.h"

#define CONSUMER_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace news = _nox::news;

namespace {

// The state of a system after its tear-down.
constexpr uint8_t kTornDown = 4;
// Names category 1 as a whole; the five types in the table below carry the same leading part with
// 1 to 5 added.
constexpr uint32_t kWholeStartStop = 0x1000000u;
// The start/stop types in the order of _NewsConsumer::ownSubscription.
constexpr uint32_t kStartStopTypes[5] = {0x1000004u, 0x1000005u, 0x1000001u, 0x1000002u, 0x1000003u};
// InternalNotify acts on this pair alone. The first comes before a change of a consumer's
// subscriptions and the second after it, and each brings the consumer's record as its data.
constexpr uint32_t kChangeBegins = news::kSubscriptionsChanging;
constexpr uint32_t kChangeEnds = news::kSubscriptionsChanged;

// Every route bit of a category (none for a category without sections).
void CategoryRoutes(news::System *system, uint32_t category, news::RouteSet *routes) {
  // Neighbouring offsets bound the category's bits, so two equal offsets give an empty range.
  // _Disconnect calls this for categories 2 to 9 on one set and counts on the ranges adding up.
  routes->SetRange(system->routes.offset[category], system->routes.offset[category + 1]);
}

nox_NewsSystem *Handle(news::System *system) { return reinterpret_cast<nox_NewsSystem *>(system); }
news::System *SystemOf(nox_NewsSystem *system) {
  return system != nullptr ? reinterpret_cast<news::System *>(system) : news::Instance();
}

// The same procedure with another context counts as a different address. InternalNotify needs this
// to notice a client address that differs from the internal one in its context alone.
bool SameAddress(const nox_NewsAddress_t &a, const nox_NewsAddress_t &b) {
  return a.proc == b.proc && a.context == b.context;
}

// Bounded copy into a 32-byte text field; a text that does not fit is cut and reported.
void CopyField(char *field, const char *text) {
  if (nox_StrNCopy(field, text, 32) != 1) CONSUMER_ASSERT("");
}

}  // namespace

namespace nox {

/* ---- NewsConsumerObj -------------------------------------------------------------------- */

NewsConsumerObj::NewsConsumerObj() { _nox_NewsAcctClear(&account); }

// The copy starts with a cleared account. If it took over the name, its destructor would
// disconnect the consumer that the source object still uses.
NewsConsumerObj::NewsConsumerObj(const NewsConsumerObj & /*other*/) { _nox_NewsAcctClear(&account); }

NewsConsumerObj &NewsConsumerObj::operator=(const NewsConsumerObj &other) {
  account = other.account;
  return *this;
}

NewsConsumerObj::~NewsConsumerObj() {
  // The check comes first so that an unnamed account, or a system already torn down, ends the
  // destructor quietly instead of raising the assertion for a disconnect that cannot work.
  if (Check(nullptr) == 0 && Disconnect(0) != 0) CONSUMER_ASSERT("");
  account.name[0] = '\0';
}

int NewsConsumerObj::AddressChange(uint32_t newsType, const nox_NewsAddress_t *address) {
  return nox_NewsAddressChangeEx(&account, newsType, address, nullptr);
}

const NewsConsumerAccount_t &NewsConsumerObj::operator*() const { return account; }

int NewsConsumerObj::Connect(const nox_NewsConsumer_t *consumer, const nox_NewsAddress_t *address, unsigned priority,
                             const uint32_t *types, uint32_t *licence) {
  if (address == nullptr || address->proc == nullptr) {
    CONSUMER_ASSERT("nox_NewsConnect(): bad subscriber address!");
    return -1;
  }
  // Wraps the address in a single subscriber entry for category 1. The type list is passed on as
  // it is and may be null, as it is when Initialize connects.
  const nox_NewsSubscriber_t entry = {kWholeStartStop, types, address->proc, address->context};
  return Connect(consumer, &entry, 1, priority, licence, 0, nullptr);
}

int NewsConsumerObj::Connect(const nox_NewsConsumer_t *consumer, const nox_NewsSubscriber_t *subscribers,
                             unsigned count, unsigned priority, uint32_t *licence, unsigned flags,
                             nox_NewsSystem *system) {
  // Tested before the casts below, which would otherwise cut the values: a count of 256 would
  // become 0 in its 8-bit field.
  if (count > 255 || priority > 255 || flags > 63) return -1;
  if (licence != nullptr) flags |= NOX_NEWS_CONNECT_LICENCE;
  nox_NewsConnectReq_t request = {system, &account, subscribers, static_cast<uint8_t>(count),
                                  static_cast<uint8_t>(priority), static_cast<uint16_t>(flags), 0};
  const int result = _nox_NewsConnectEx(NOX_DAROZU_INTERFACE_VERSION, NOX_NEWS_VERSION, NOX_NEWS_LAYOUT_CHECK,
                                        consumer, &request);
  // Written back on failure too. The request starts with licence 0, so the caller reads 0 unless
  // the connect call has filled it in.
  if (licence != nullptr) *licence = request.licence;
  return result;
}

int NewsConsumerObj::Disconnect(uint32_t flags) { return nox_NewsDisconnectEx(&account, flags); }

// A result of 0 means that the account has a name, belongs to the given system (null: the
// process's) and that this system is not torn down. The consumer itself is not looked up and no
// lock is taken, so the answer can be out of date by the time it is used.
int NewsConsumerObj::Check(nox_NewsSystem *system) const {
  // The check only reads the account.
  return nox_NewsConsumerAccountEx(nullptr, system, nox_NEWS_CHECK_ACCOUNT,
                                   const_cast<NewsConsumerAccount_t *>(&account));
}

int NewsConsumerObj::Subscribe(const uint32_t *add, const uint32_t *remove, uint32_t flags) {
  return nox_NewsSubscribeEx(&account, add, remove, flags);
}

int NewsConsumerObj::Subscribe(const uint32_t *types, int subscribe) {
  return subscribe ? Subscribe(types, nullptr, 0) : Subscribe(nullptr, types, 0);
}

int NewsConsumerObj::Subscribe(uint32_t newsType, int subscribe) {
  // The 0 ends the list. Subscribe(0x1000001, 0) therefore hands over the list {0x1000001, 0} as
  // the types to remove.
  const uint32_t types[2] = {newsType, 0};
  return Subscribe(types, subscribe);
}

int NewsConsumerObj::Unsubscribe(const uint32_t *types) { return Subscribe(types, 0); }

int NewsConsumerObj::Unsubscribe(uint32_t newsType) { return Subscribe(newsType, 0); }

int NewsConsumerObj::SubscriberUpdate(const nox_NewsSubscriber_t *subscribers, uint32_t count, int add) {
  return nox_NewsSubscriberUpdateEx(&account, subscribers, count, add);
}

// The account supplies the system and nothing else. The right to send rests on the licence, which
// the broadcast checks against the route of the news type.
int NewsConsumerObj::BroadcastReportEx(uint32_t licence, uint32_t newsType, const void *data, uint32_t flags) {
  return nox_NewsBroadcastReportEx(account.system, licence, newsType, data, flags);
}

// Outside category 1, a broadcast that a consumer stops returns that consumer's answer when
// stopAtFirst is set. One that runs to its end returns the number of consumers that answered with
// something other than 0.
int NewsConsumerObj::BroadcastReport(uint32_t licence, uint32_t newsType, const void *data, bool stopAtFirst) {
  return BroadcastReportEx(licence, newsType, data, stopAtFirst ? NOX_NEWS_BROADCAST_FIRST_ANSWER : 0);
}

int NewsConsumerObj::BroadcastSurveySection(uint32_t licence, _nox_NewsSurveyState *state, uint32_t newsType,
                                            nox_NewsSurveyBroadcast *broadcast, NewsConsumerAccount_t &resume,
                                            uint32_t flags) {
  return nox_NewsBroadcastSurveySectionEx(account.system, licence, state, newsType, broadcast, &resume, flags);
}

int NewsConsumerObj::BroadcastSurvey(uint32_t licence, uint32_t newsType, nox_NewsSurveyBroadcast *broadcast,
                                     NewsConsumerAccount_t &resume) {
  return BroadcastSurveySection(licence, nullptr, newsType, broadcast, resume, 0);
}

int NewsConsumerObj::Info(NewsConsumerInfo_t *info) const { return nox_NewsConsumerInfoEx(&account, info); }

// The search for an address runs from firstCategory up to 9 and leaves the category it found in
// info->addrIndex, so a caller can go on with addrIndex + 1. An empty text in addrBuf means that
// no further address was found. Buffer and size must be given together or both left out, or the
// result is -3.
int NewsConsumerObj::Info(NewsConsumerInfo_t *info, char *addrBuf, unsigned addrSize, unsigned firstCategory) const {
  if (info == nullptr) return -1;
  // Both values go into 16-bit fields; without this test a size of 0x10000 would arrive as 0.
  if (addrSize > 0xFFFFu || firstCategory > 0xFFFFu) {
    CONSUMER_ASSERT("range!");
    return -1;
  }
  info->addrBuf = addrBuf;
  info->addrSize = static_cast<uint16_t>(addrSize);
  info->addrIndex = static_cast<uint16_t>(firstCategory);
  return nox_NewsConsumerInfoEx(&account, info);
}

// Each output may be null. name and family must have room for 32 bytes. On failure name becomes
// empty, while family keeps what it held.
int NewsConsumerObj::Info(char *name, char *family, uint8_t *priority) const {
  NewsConsumerInfo_t info;
  const int result = nox_NewsConsumerInfoEx(&account, &info);
  if (name != nullptr) {
    if (result == 0)
      CopyField(name, info.name);
    else
      name[0] = '\0';
  }
  if (family != nullptr && result == 0) CopyField(family, info.family);
  if (priority != nullptr) *priority = info.priority;
  return result;
}

int NewsConsumerObj::Info(uint8_t *priority) const { return Info(nullptr, nullptr, priority); }

/* ---- _NewsConsumer ---------------------------------------------------------------------- */

_NewsConsumer::_NewsConsumer()
    : clientProc(nullptr),
      inUpdate(0),
      terminateShutsDown(0),
      ownSubscription(),
      deepConnected(0),
      internalAddress(),
      lockedSystem(nullptr) {}

// The copy is not connected: only the base's copy runs; the members start as a new object's.
_NewsConsumer::_NewsConsumer(const _NewsConsumer &other)
    : NewsConsumerObj(other),
      clientProc(nullptr),
      inUpdate(0),
      terminateShutsDown(0),
      ownSubscription(),
      deepConnected(0),
      internalAddress(),
      lockedSystem(nullptr) {}

_NewsConsumer &_NewsConsumer::operator=(const _NewsConsumer &other) {
  NewsConsumerObj::operator=(other);
  clientProc = other.clientProc;
  inUpdate = other.inUpdate;
  terminateShutsDown = other.terminateShutsDown;
  std::memcpy(ownSubscription, other.ownSubscription, sizeof ownSubscription);
  deepConnected = other.deepConnected;
  internalAddress = other.internalAddress;
  lockedSystem = other.lockedSystem;
  return *this;
}

_NewsConsumer::~_NewsConsumer() = default;

// Takes the way through _AddrChange so that a category 1 address becomes the client procedure and
// does not displace the internal address in the consumer's table.
int _NewsConsumer::AddressChange(uint32_t newsType, const nox_NewsAddress_t *address) {
  return _AddrChange(newsType, address);
}

void _NewsConsumer::Initialize(const char *name, const char *family, nox_NewsDeliveryProc internalProc,
                               void *context, unsigned priority, int (*failureProc)(_NewsConsumer *object)) {
  // Must be set before connecting: it is the address the connection is made with, and
  // InternalNotify later compares the table's category 1 entry with it.
  internalAddress = {internalProc, context};
  const nox_NewsConsumer_t consumer = {name, family};
  if (Connect(&consumer, &internalAddress, priority, nullptr, nullptr) != 0) {
    // A failureProc that returns 0 has dealt with the failure and suppresses the assertion; any
    // other value, or no failureProc, raises it.
    if (failureProc == nullptr || failureProc(this) != 0)
      CONSUMER_ASSERT(nox_AssertStr("NewsConsumer: Connect() failed! [to %s:%s]", name != nullptr ? name : "",
                                    family != nullptr ? family : ""));
    return;
  }
  if (_DeepConnect() != 0)
    CONSUMER_ASSERT(
        nox_AssertStr("Internal failure to [%s:%s]!", name != nullptr ? name : "", family != nullptr ? family : ""));
}

void _NewsConsumer::Terminate() {
  // With this flag set, ending the object shuts down the whole news system. The object's identity
  // serves as the reason text, and the separate disconnect and _Terminated are skipped.
  if (terminateShutsDown) {
    _nox_NewsAtExit(account.name[0] != '\0' ? account.name : "::Terminate()");
    return;
  }
  if (news::StateNow() < kTornDown) {
    Disconnect(0);
    _Terminated();
  }
}

// The sign of phase picks the operation the lock is taken for: above 0 startup, 0 unknown, below 0
// shutdown. The locked system is kept in the object, so a second Lock before Unlock returns -1.
int _NewsConsumer::Lock(int phase) {
  if (lockedSystem != nullptr) return -1;
  const int operation = phase > 0 ? news::kOpCppLockStartup : phase == 0 ? news::kOpCppLockUnknown
                                                                         : news::kOpCppLockShutdown;
  news::System *system = news::Lock(account.system, news::LockOp(static_cast<news::Operation>(operation), 0));
  if (system == nullptr) return -1;
  lockedSystem = Handle(system);
  return 0;
}

int _NewsConsumer::Unlock() {
  if (lockedSystem == nullptr) return -1;
  news::System *system = SystemOf(lockedSystem);
  // Cleared while the lock is still held. After the release another thread could lock through this
  // object, and a late clearing would wipe out its entry.
  lockedSystem = nullptr;
  return news::Unlock(system, 0);
}

// Adds the routes of category 0 to the consumer and points that category at InternalNotify, so
// that this object hears of each subscription change. A repeated call returns 0 at once. It has to
// come before a client procedure is attached, otherwise it returns -1.
int _NewsConsumer::_DeepConnect() {
  if (deepConnected) return 0;
  if (clientProc != nullptr) return -1;
  news::System *system = news::Lock(account.system, news::LockOp(news::kOpCppDeepConnect, 1));
  if (system == nullptr) return -1;
  news::ConsumerRecord *record = news::Resolve(system, &account, 0);
  news::RouteSet internal;
  CategoryRoutes(system, 0, &internal);
  int result = -1;
  if (record != nullptr && news::AddRoutes(system, record, internal) == 0) {
    // The table now holds this object's address as context, so the object must not move or go away
    // while it is connected.
    record->table[0] = {InternalNotify, this};
    deepConnected = 1;
    result = 0;
  }
  result = news::Unlock(system, result);
  // Handing category 1 back passes through InternalNotify, which keeps the five start/stop types
  // subscribed for the internal address.
  if (result == 0) result = Unsubscribe(kWholeStartStop);
  return result;
}

// Hides the library's own start/stop subscriptions while a change is applied, then restores them.
// Example: the client takes only 0x1000002. At the start the types marked 0, at first all five,
// are cleared; the change adds 0x1000002; at the end that type is marked 1 and the other four are
// added back with mark 0. The next change clears just those four.
int32_t _NewsConsumer::InternalNotify(void *context, uint32_t newsType, const void *data) {
  _NewsConsumer *self = static_cast<_NewsConsumer *>(context);
  news::ConsumerRecord *record = static_cast<news::ConsumerRecord *>(const_cast<void *>(data));
  if (self == nullptr || record == nullptr) return -1;
  if (newsType != kChangeBegins && newsType != kChangeEnds) return 0;
  news::System *system = SystemOf(self->account.system);
  int32_t result = 0;

  // A client that set its own category-1 address becomes the client procedure; the internal
  // address stays where category 1 is delivered.
  nox_NewsAddress_t &startStop = record->table[1];
  if (!SameAddress(startStop, self->internalAddress)) {
    void *clientContext = self->_ClientContext();
    // Without a client context any address is accepted. With one, the address must carry it, or
    // the change is answered with -1. The internal address is put back in both cases.
    if (clientContext == nullptr || startStop.context == clientContext)
      self->clientProc = startStop.proc;
    else
      result = -1;
    startStop = self->internalAddress;
  }
  // Lets through a beginning when no update is open and an end when one is. A second beginning or
  // a stray end stops here, after the category 1 address has been put right.
  if ((newsType == kChangeBegins) == (self->inUpdate != 0)) return result;

  news::RouteSet collected;
  for (int i = 0; i < 5; ++i) {
    news::Route route;
    if (!news::DecodeReported(system, kStartStopTypes[i], &route)) {
      CONSUMER_ASSERT("");
      continue;
    }
    bool take;
    if (newsType == kChangeBegins) {
      // Mark 0 means that the client did not ask for this type, so it is taken away for the length
      // of the change. Types marked 1 stay, and the change itself can remove them.
      take = self->ownSubscription[i] == 0;
    } else {
      // A type missing after the change is one the client does not want. It is marked 0 and added
      // back for the internal address.
      take = !record->Takes(route);
      self->ownSubscription[i] = take ? 0 : 1;
    }
    if (take) collected.SetRange(route.first, route.end);
  }
  if (!collected.Empty()) {
    const int changed = newsType == kChangeBegins ? news::ClearRoutes(system, record, collected)
                                                  : news::AddRoutes(system, record, collected);
    if (changed != 0) {
      CONSUMER_ASSERT("Internal error!");
      result |= changed;
    }
  }
  // Set even if the routes could not be changed, so that the matching end still runs and restores
  // the five types.
  self->inUpdate = newsType == kChangeBegins ? 1 : 0;
  return result;
}

// Attaches a client procedure to a connected object. Category 1 is subscribed as a whole, but for
// categories 2 to 9 only the addresses are set; the client still has to subscribe to their types.
int _NewsConsumer::_Connect(nox_NewsDeliveryProc proc, uint32_t *licence) {
  if (clientProc != nullptr || (licence != nullptr && _GetLicense(licence) != 0)) return -1;
  news::System *system = news::Lock(account.system, news::LockOp(news::kOpCppConnect, 1));
  if (system == nullptr) return -1;
  int result = news::Resolve(system, &account, 0) != nullptr ? Subscribe(kWholeStartStop, 1) : -1;
  if (result == 0) {
    clientProc = proc;
    // Looked up afresh, since the Subscribe call above has changed the consumer in the meantime.
    news::ConsumerRecord *record = news::Resolve(system, &account, 0);
    if (record != nullptr) {
      const nox_NewsAddress_t client = {proc, _ClientContext()};
      for (unsigned category = 2; category <= 9; ++category) record->table[category] = client;
    } else {
      result = -1;
    }
  }
  return news::Unlock(system, result);
}

int _NewsConsumer::_Connect(const nox_NewsSubscriber_t *subscribers, unsigned count, uint32_t *licence) {
  if (clientProc != nullptr || (licence != nullptr && _GetLicense(licence) != 0)) return -1;
  const int result = SubscriberUpdate(subscribers, count, 1);
  // A category 1 entry in the list may already have set clientProc through InternalNotify, and
  // that choice stands. Otherwise the first entry's procedure is noted, because _Disconnect
  // refuses to work while clientProc is null.
  if (result == 0 && clientProc == nullptr && subscribers != nullptr && count > 0 && subscribers[0].proc != nullptr)
    clientProc = subscribers[0].proc;
  return result;
}

int _NewsConsumer::_GetLicense(uint32_t *licence) {
  if (licence == nullptr) {
    CONSUMER_ASSERT("NULL pointer!");
    return -1;
  }
  *licence = 0;
  news::System *system = news::Lock(account.system, news::LockOp(news::kOpCppConnect, 1));
  if (system == nullptr) return -1;
  news::ConsumerRecord *record = news::Resolve(system, &account, 0);
  // The licence is granted to the record's identity. It was zeroed at the start, so 0 tells the
  // caller that none was given, whichever step failed.
  if (record != nullptr) *licence = news::GrantLicence(system, record->identity);
  const int result = *licence != 0 ? 0 : -1;
  return news::Unlock(system, result);
}

// Takes the client off while the consumer stays connected: categories 2 to 9 lose their routes,
// and category 1 is handed back, with InternalNotify keeping the five types for the internal
// address.
int _NewsConsumer::_Disconnect() {
  if (clientProc == nullptr) return -1;
  news::System *system = news::Lock(account.system, news::LockOp(news::kOpCppDisconnect, 0));
  if (system == nullptr) return -1;
  int result = -1;
  if (news::ConsumerRecord *record = news::Resolve(system, &account, 0)) {
    news::RouteSet client;
    for (uint32_t category = 2; category <= 9; ++category) {
      // Done before the routes are cleared, so that if the clearing fails, remaining news reaches
      // the internal procedure and not the detached client.
      record->table[category] = internalAddress;
      CategoryRoutes(system, category, &client);
    }
    result = news::ClearRoutes(system, record, client);
    clientProc = nullptr;
    // Runs even when clearing the routes failed; the results are joined, so either failure makes
    // the total nonzero.
    result |= Unsubscribe(kWholeStartStop);
  }
  return news::Unlock(system, result);
}

int _NewsConsumer::_FixClientContexts() {
  // Room for an identity of up to 63 characters, two quotes and the closing NUL: 66 bytes.
  char quoted[news::kIdentitySize + 2];  // the identity in quotes
  news::System *system = news::Lock(account.system, news::LockOp(news::kOpCppFixClientContexts, 1));
  news::ConsumerRecord *record = system != nullptr ? news::Resolve(system, &account, 0) : nullptr;
  if (record == nullptr) {
    CONSUMER_ASSERT(nox_AssertStr("_NewsConsumer::_FixClientContext(%s): Acct %s failed!",
                                  _nox_NewsAcctQuoteName(account.name, quoted), system != nullptr ? "Lookup" : "Lock"));
    if (system != nullptr) news::Unlock(system, -1);
    return -1;
  }
  int result = 0;
  void *clientContext = _ClientContext();
  if (clientContext == nullptr) {
    CONSUMER_ASSERT("new failed!");
    result = -1;
  } else {
    for (unsigned category = 2; category <= 9; ++category) {
      nox_NewsAddress_t &address = record->table[category];
      // Fills in only the contexts left null, such as those stored by _Connect when
      // _ClientContext() had nothing to give yet. A context that is already set is kept.
      if (address.context == nullptr) address.context = clientContext;
    }
  }
  // Reports an unlock that failed after successful work. If the work itself had failed, that
  // result is returned instead.
  if (news::Unlock(system, result) != result && result == 0) {
    CONSUMER_ASSERT(nox_AssertStr("_NewsConsumer::_FixClientContext(%s): Unlock failed!",
                                  _nox_NewsAcctQuoteName(account.name, quoted)));
    return -1;
  }
  return result;
}

int _NewsConsumer::_AddrChange(uint32_t newsType, const nox_NewsAddress_t *address) {
  if (_nox::news::RouteTable::CategoryOf(newsType) == 1) {
    if (address == nullptr || address->proc == nullptr) return -1;
    void *clientContext = _ClientContext();
    // A client context, if there is one, must be the one in the address; if there is none, the
    // address must bring its own. The consumer's table is not touched for category 1, only
    // clientProc changes.
    if (clientContext != nullptr ? address->context != clientContext : address->context == nullptr) return -1;
    clientProc = address->proc;
    return 0;
  }
  return nox_NewsAddressChangeEx(&account, newsType, address, nullptr);
}

int _NewsConsumer::_AddrChange(uint32_t newsType, nox_NewsDeliveryProc proc) {
  if (_nox::news::RouteTable::CategoryOf(newsType) == 1) {
    if (proc == nullptr) return -1;
    clientProc = proc;
    return 0;
  }
  // This form supplies the client context itself, so the caller gives just the procedure.
  const nox_NewsAddress_t address = {proc, _ClientContext()};
  return nox_NewsAddressChangeEx(&account, newsType, &address, nullptr);
}

}  // namespace nox

/* ---- Discovery questions from word lists ------------------------------------------------ */

int nox_NewsDiscoveryWords(void *answer, uint32_t wordCount, const uint32_t *words) {
  // A question has 1 to 10 words and its first word must not be 0. The upper limit also bounds the
  // copy below to 40 bytes.
  if (wordCount < 1 || wordCount > 10 || words == nullptr || words[0] == 0) return -1;
  if (reinterpret_cast<uintptr_t>(words) % 4 != 0) {
    CONSUMER_ASSERT("nox_Mem32Copy(): unaligned data!");
    return -1;
  }
  // Stands in when the caller passes no answer area, so the report still points at a valid word;
  // the caller then learns only the return value.
  uint32_t local = 0;
  nox_NewsDiscoveryReport_t report = {answer != nullptr ? answer : &local, wordCount, {}};
  std::memcpy(report.words, words, wordCount * sizeof(uint32_t));
  return nox_NewsDiscoveryEx(&report, 0, 0);
}
